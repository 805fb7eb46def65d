#!/usr/bin/env bash
# Stands in for mmdebstrap in tests/release/check-release-tool.sh: makes
# no root, and leaves in the folder of its sync-out hook a release of
# FAKE_RELEASE_MEGABYTES of data, the source archive it was given, its
# SHA256SUMS and a build record. FAKE_FAIL=ERROR fails as a failed build,
# check or download in the root does; FAKE_PUT_INTO=DIR puts a file of "the
# user's" into DIR meanwhile; FAKE_FILL_TMPDIR=1 fills TMPDIR, then fails;
# FAKE_SECONDS=N takes N seconds.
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
out="" archive=""
for argument; do
  case $argument in
  "--customize-hook=sync-out /release "*) out=${argument#--customize-hook=sync-out /release } ;;
  --customize-hook=*" --archive "*) archive=${argument#* --archive } archive=${archive%% *} ;;
  esac
done
[[ -n $out && -n $archive ]] || { echo "fake-mmdebstrap: no sync-out hook, or no hook given --archive" >&2 && exit 1; }
echo "== fake build"
sleep "${FAKE_SECONDS:-0}"
[[ -z ${FAKE_PUT_INTO:-} ]] || echo note >"$FAKE_PUT_INTO/notes.txt"
# As mmdebstrap fails when TMPDIR fills while it downloads: its log cut.
if [[ -n ${FAKE_FILL_TMPDIR:-} ]]; then
  printf 'I: downloading packages with apt...\nGet:1 ' >&2
  head -c 1G /dev/zero >"$TMPDIR/fill" 2>/dev/null || true
  sleep 3
  rm -f "$TMPDIR/fill"
  exit 1
fi
# As mmdebstrap fails: the error first, then that it stopped.
if [[ -n ${FAKE_FAIL:-} ]]; then
  printf 'E: %s\nI: main() received signal PIPE: waiting for setup...\nE: mmdebstrap failed to run\n' "$FAKE_FAIL" >&2
  exit 1
fi
# The version, from the source archive's name.
version=${archive##*/elaborazioni-} version=${version%.tar.gz}
deb=elaborazioni_${version}_amd64.deb record=elaborazioni-$version.buildinfo
head -c "$((${FAKE_RELEASE_MEGABYTES:-1} * 1048576))" /dev/zero >"$out/$deb"
cp "$archive" "$out/"
# A record that the rebuild takes.
cd "$out"
made() { echo " $(sha256sum "$1" | cut -d ' ' -f 1) $(stat -c %s "$1") $1"; }
printf 'Format: 1.0\nVersion: %s\nBuild-Origin: Debian GNU/Linux 13 (trixie)\nSource-Date-Epoch: %s\nSource-Archive: %s %s\n' \
  "$version" "$SOURCE_DATE_EPOCH" "$(sha256sum "${archive##*/}" | cut -d ' ' -f 1)" "${archive##*/}" >"$record"
printf 'Installed-Build-Depends:\n base-files (= 1)\nChecksums-Sha256:\n%s\n%s\n' \
  "$(made "$deb")" "$(made "${archive##*/}")" >>"$record"
printf 'Tests:\n amd64: 100%% tests passed, 0 tests failed out of 1\n' >>"$record"
sha256sum "$record" "${archive##*/}" "$deb" >SHA256SUMS
for file in "$record" "${archive##*/}" "$deb"; do
  sha256sum "$file" >"$file.sha256"
done
