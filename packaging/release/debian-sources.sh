#!/usr/bin/env bash
# Prints the apt source lines of a Debian suite, its -updates and its
# -security suite, as mmdebstrap takes them, from the mirrors this machine's
# own apt uses for its Debian release: a machine that reaches Debian through
# a mirror or proxy of its own makes its roots from that too.
#
#   packaging/release/debian-sources.sh [--with-source] SUITE
#
# --with-source adds the deb-src line of each, for the suites' sources.
# ELABORAZIONI_MIRROR and ELABORAZIONI_SECURITY_MIRROR, where they are set,
# replace the two mirrors (for instance with Debian's snapshot archive of a
# given day, with apt's option "[check-valid-until=no]" before the address).
set -euo pipefail
types=(deb)
if [[ ${1:-} == --with-source ]]; then
  types+=(deb-src)
  shift
fi
suite=${1:?name the suite}

# shellcheck source=/dev/null # the machine's own file
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || { echo "debian-sources: this machine names no Debian release" >&2 && exit 1; }

# Every "deb" entry of the machine as "URI SUITE" lines: one-line lists and
# deb822 .sources files alike.
entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+).*/\2 \3/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk 'BEGIN { RS = "" }
      {
        types = uris = suites = ""
        count = split($0, lines, "\n")
        for (i = 1; i <= count; i++) {
          if (lines[i] ~ /^#/) continue
          if (sub(/^Types:[[:space:]]*/, "", lines[i])) types = lines[i]
          if (sub(/^URIs:[[:space:]]*/, "", lines[i])) uris = lines[i]
          if (sub(/^Suites:[[:space:]]*/, "", lines[i])) suites = lines[i]
          if (lines[i] ~ /^Enabled:[[:space:]]*no/) types = ""
        }
        if (types !~ /(^|[[:space:]])deb([[:space:]]|$)/) next
        split(uris, uri, /[[:space:]]+/)
        split(suites, suite, /[[:space:]]+/)
        for (u in uri) for (s in suite) if (uri[u] != "" && suite[s] != "") print uri[u], suite[s]
      }' "$file"
  done
}
mirror=${ELABORAZIONI_MIRROR:-$(entries | awk -v suite="$codename" '$2 == suite { print $1; exit }')}
security=${ELABORAZIONI_SECURITY_MIRROR:-$(entries | awk -v suite="$codename-security" '$2 == suite { print $1; exit }')}
[[ -n $mirror ]] || { echo "debian-sources: this machine's apt sources name no mirror of $codename" >&2 && exit 1; }
[[ -n $security ]] || { echo "debian-sources: this machine's apt sources name no mirror of $codename-security" >&2 && exit 1; }
for type in "${types[@]}"; do
  echo "$type $mirror $suite main"
  echo "$type $mirror $suite-updates main"
  echo "$type $security $suite-security main"
done
