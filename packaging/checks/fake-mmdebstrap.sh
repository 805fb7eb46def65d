#!/usr/bin/env bash
# Stands in for mmdebstrap in packaging/checks/check-release-tool.sh: makes
# no root, and leaves in the folder of its sync-out hook a release of
# FAKE_RELEASE_MEGABYTES of data, its SHA256SUMS and a build record.
set -euo pipefail
out=""
for argument; do
  if [[ $argument == "--customize-hook=sync-out /release "* ]]; then
    out=${argument#--customize-hook=sync-out /release }
  fi
done
[[ -n $out ]] || { echo "fake-mmdebstrap: no sync-out hook" >&2 && exit 1; }
echo "== fake build"
head -c "$((${FAKE_RELEASE_MEGABYTES:-1} * 1048576))" /dev/zero >"$out/elaborazioni_1.0.0_amd64.deb"
printf 'Format: 1.0\nTests:\n release: 100%% tests passed, 0 tests failed out of 1\n' >"$out/elaborazioni-1.0.0.buildinfo"
(cd "$out" && sha256sum elaborazioni_1.0.0_amd64.deb >elaborazioni_1.0.0_amd64.deb.sha256 &&
  sha256sum elaborazioni-1.0.0.buildinfo elaborazioni_1.0.0_amd64.deb >SHA256SUMS)
