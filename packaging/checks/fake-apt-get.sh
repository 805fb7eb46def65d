#!/bin/sh
# Stands in for apt-get, first on PATH, in .ci/run's checks that the
# release's build stops when apt fails it. FAKE_APT says how:
#   fail        every command fails, as when apt itself is broken;
#   no-source   the mirror has no source package for glibc; every other
#               command goes to the real apt-get.
case ${FAKE_APT:-} in
fail) exit 100 ;;
no-source)
  for argument; do
    case $argument in
    source | download)
      echo "E: Unable to find a source package for glibc"
      exit 100
      ;;
    esac
  done
  exec /usr/bin/apt-get "$@"
  ;;
esac
echo "fake-apt-get: FAKE_APT must be fail or no-source" >&2
exit 2
