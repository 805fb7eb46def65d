#!/bin/sh
# Stands in for apt-get, first on PATH, in .ci/run's checks that the
# release's build stops when apt fails it to fetch a source. FAKE_APT says how:
#   fail        fetching a source fails, as when apt itself is broken;
#   no-source   the mirror has no source package for glibc.
# Every other command (the download of libc++ among them) goes to the real
# apt-get.
case ${FAKE_APT:-} in
fail | no-source) ;;
*)
  echo "fake-apt-get: FAKE_APT must be fail or no-source" >&2
  exit 2
  ;;
esac
for argument; do
  case $argument in
  source | glibc-source=*)
    [ "$FAKE_APT" = fail ] || echo "E: Unable to find a source package for glibc"
    exit 100
    ;;
  esac
done
exec /usr/bin/apt-get "$@"
