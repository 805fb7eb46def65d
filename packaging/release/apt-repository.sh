#!/usr/bin/env bash
# The release folder as a flat apt repository, its index in apt/, which
# apt reads as
#   Types: deb / URIs: ADDRESS / Suites: apt/ / Signed-By: KEY
# where ADDRESS serves the newest release's files as they are: a flat
# index names its packages from ADDRESS, so the .debs stay where they are.
#
#   packaging/release/apt-repository.sh index DIR
#   packaging/release/apt-repository.sh sign DIR KEY
#
# index writes apt/Packages (also .gz and .xz) for the .debs at the top of DIR,
# one by one (sources/ holds Debian's .debs of a C library's source, which
# users must not be offered), and Release, dated by SOURCE_DATE_EPOCH:
# apt-ftparchive (Debian: apt-utils) reads the date from its option only.
# Release has no Valid-Until, which a folder signed once would outlive.
# sign writes apt/InRelease and apt/Release.gpg with gpg's KEY.
set -euo pipefail
die() {
  echo "apt-repository: $*" >&2
  exit 1
}
[[ $# -ge 2 && -d $2 ]] || die "usage: apt-repository.sh index DIR | sign DIR KEY"
cd "$2"

case $1 in
index)
  [[ -n ${SOURCE_DATE_EPOCH:-} ]] || die "SOURCE_DATE_EPOCH must be set"
  shopt -s nullglob
  debs=(*.deb)
  ((${#debs[@]})) || die "$2 holds no .deb"
  rm -rf apt && mkdir apt
  for deb in "${debs[@]}"; do
    apt-ftparchive packages "$deb"
  done >apt/Packages
  gzip -9n <apt/Packages >apt/Packages.gz
  xz -T1 -6 <apt/Packages >apt/Packages.xz
  architectures=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Architecture; done | LC_ALL=C sort -u | xargs)
  # Suite: apt matches the index's folder, as apt expects of a flat one.
  release=(-o APT::FTPArchive::Release::Origin=elaborazioni -o APT::FTPArchive::Release::Label=elaborazioni
    -o APT::FTPArchive::Release::Suite=apt
    -o "APT::FTPArchive::Release::Architectures=$architectures"
    -o "APT::FTPArchive::Release::Description=elaborazioni, as each release publishes it"
    -o "APT::FTPArchive::Release::Date=$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")")
  apt-ftparchive "${release[@]}" release apt >.Release
  mv .Release apt/Release
  ;;
sign)
  [[ -f apt/Release && -n ${3:-} ]] || die "sign needs a DIR with apt/Release, and a KEY"
  cd apt
  sign=(gpg --batch --yes --pinentry-mode error --local-user "$3")
  "${sign[@]}" --clearsign --output InRelease Release </dev/null
  "${sign[@]}" --armor --detach-sign --output Release.gpg Release </dev/null
  ;;
*) die "unknown command $1" ;;
esac
