# shellcheck shell=bash
# The scripts' queries of release.json, through its one reader,
# cmake/manifest.cmake: targets or artefacts [FIELD=VALUE...] -- FIELD...,
# one matching row a line, its fields tab-separated.
manifest_reader="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/manifest.cmake"
targets() { cmake -P "$manifest_reader" targets "$@"; }
artefacts() { cmake -P "$manifest_reader" artefacts "$@"; }
manifest() { cmake -P "$manifest_reader" "$@"; }
