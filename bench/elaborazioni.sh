#!/bin/sh
# The program's output as a shell programmer would write it. bench/run.sh
# gives the labels in ELABORAZIONI_LABEL_1 and ELABORAZIONI_LABEL_2.
value=$((-5 + 1))
if [ "$value" -lt 0 ]; then
  value=$((-value))
fi
value=$((value + 10))
printf '%s%d\n' "$ELABORAZIONI_LABEL_1" "$value"
printf '%s%d' "$ELABORAZIONI_LABEL_2" "$((value + 10))"
read -r _line || true
