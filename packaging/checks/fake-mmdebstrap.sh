#!/usr/bin/env bash
# Stands in for mmdebstrap in packaging/checks/check-release-tool.sh: makes
# no root, and leaves in the folder of its sync-out hook a release of
# FAKE_RELEASE_MEGABYTES of data, the source archive it was given, its
# SHA256SUMS and a build record. FAKE_FAIL=ERROR fails as a failed build,
# check or download in the root does; FAKE_PUT_INTO=DIR puts a file of "the
# user's" into DIR meanwhile.
set -euo pipefail
# FAKE_ROOT=1: a real root, with its mounts, but of Debian's smallest set
# of packages and with a hook that only waits, for the signals' checks.
if [[ -n ${FAKE_ROOT:-} ]]; then
  options=() words=()
  for argument; do
    case $argument in
    --include=* | --customize-hook=*) ;;
    --*) options+=("$argument") ;;
    *) words+=("$argument") ;;
    esac
  done
  exec /usr/bin/mmdebstrap "${options[@]}" --customize-hook='sleep 600' "${words[@]}"
fi
out=""
for argument; do
  if [[ $argument == "--customize-hook=sync-out /release "* ]]; then
    out=${argument#--customize-hook=sync-out /release }
  fi
done
[[ -n $out ]] || { echo "fake-mmdebstrap: no sync-out hook" >&2 && exit 1; }
echo "== fake build"
[[ -z ${FAKE_PUT_INTO:-} ]] || echo note >"$FAKE_PUT_INTO/notes.txt"
# As mmdebstrap fails: the error first, then that it stopped.
if [[ -n ${FAKE_FAIL:-} ]]; then
  printf 'E: %s\nI: main() received signal PIPE: waiting for setup...\nE: mmdebstrap failed to run\n' "$FAKE_FAIL" >&2
  exit 1
fi
head -c "$((${FAKE_RELEASE_MEGABYTES:-1} * 1048576))" /dev/zero >"$out/elaborazioni_1.0.0_amd64.deb"
cp "${ELABORAZIONI_ARCHIVE:?}" "$out/"
# A record that rebuild.sh takes.
cd "$out"
sha256sum elaborazioni_1.0.0_amd64.deb >elaborazioni_1.0.0_amd64.deb.sha256
made() { echo " $(sha256sum "$1" | cut -d ' ' -f 1) $(stat -c %s "$1") $1"; }
printf 'Format: 1.0\nVersion: 1.0.0\nBuild-Origin: Debian GNU/Linux 13 (trixie)\nSource-Date-Epoch: %s\nSource-Archive: %s elaborazioni-1.0.0.tar.gz\n' "$SOURCE_DATE_EPOCH" \
  "$(sha256sum elaborazioni-1.0.0.tar.gz | cut -d ' ' -f 1)" >elaborazioni-1.0.0.buildinfo
printf 'Installed-Build-Depends:\n base-files (= 1)\nChecksums-Sha256:\n%s\n%s\n' \
  "$(made elaborazioni_1.0.0_amd64.deb)" "$(made elaborazioni-1.0.0.tar.gz)" >>elaborazioni-1.0.0.buildinfo
printf 'Tests:\n release: 100%% tests passed, 0 tests failed out of 1\n' >>elaborazioni-1.0.0.buildinfo
sha256sum elaborazioni-1.0.0.buildinfo elaborazioni-1.0.0.tar.gz elaborazioni_1.0.0_amd64.deb >SHA256SUMS
