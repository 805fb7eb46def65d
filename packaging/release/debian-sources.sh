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

# mirror_of SUITE: the first address this machine's apt reads the suite's
# packages from, as apt itself reads its sources (one-line and deb822 alike):
# by the codename of the Release files it fetched, else (no package lists
# yet, as on a new system before apt-get update) by the sources' own words.
mirror_of() {
  local uri release
  # shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
  while read -r uri release; do
    [[ $release == "$1" ]] && echo "${uri%/}" && return 0
  done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages'
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages')
  return 0
}
mirror=${ELABORAZIONI_MIRROR:-$(mirror_of "$codename")}
security=${ELABORAZIONI_SECURITY_MIRROR:-$(mirror_of "$codename-security")}
[[ -n $mirror ]] || { echo "debian-sources: this machine's apt sources name no mirror of $codename" >&2 && exit 1; }
[[ -n $security ]] || { echo "debian-sources: this machine's apt sources name no mirror of $codename-security" >&2 && exit 1; }
for type in "${types[@]}"; do
  echo "$type $mirror $suite main"
  echo "$type $mirror $suite-updates main"
  echo "$type $security $suite-security main"
done
