#!/bin/sh
# The program's output as a shell programmer would write it.
value=$((-5 + 1))
if [ "$value" -lt 0 ]; then
  value=$((-value))
fi
value=$((value + 10))
printf "Il numero risultante dalle elaborazioni e':  %d\n" "$value"
printf "Il numero risultante della seconda elaborazione e':  %d" "$((value + 10))"
read -r _line || true
