#!/bin/sh
# Rewrites packages so that their bytes depend on nothing but what is in them:
# entries in sorted order, owned by root, rwxr-xr-x for folders and programs
# and rw-r--r-- for other files, every time SOURCE_DATE_EPOCH when that is set,
# DOS times in UTC, and a Debian package's Installed-Size counted from its
# files, not from the folder sizes of the file system it was staged on.
#
#   repack.sh WORK_DIR PACKAGE...
#
# With BUILT_USING set, a Debian package gets a Built-Using field of that value.
# Run by packaging/cpack/after-package.cmake; needs tar, gzip, zip and unzip,
# dpkg-deb.
set -eu
work=$1
shift
umask 022
export LC_ALL=C TZ=UTC

# normalise DIR: modes as above, and every time SOURCE_DATE_EPOCH.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -path '*/bin/*' -exec chmod 0755 {} +
  find "$1" -type f ! -path '*/bin/*' -exec chmod 0644 {} +
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  fi
}

# entries DIR: every entry below DIR, relative to it, sorted.
entries() {
  (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | sort)
}

repack_tgz() {
  tar -xzf "$1" -C "$tree"
  normalise "$tree"
  entries "$tree" | tar -cf - -C "$tree" --no-recursion --owner=0 --group=0 --numeric-owner \
    --format=gnu -T - | gzip -9n >"$1"
}

repack_zip() {
  unzip -q "$1" -d "$tree"
  normalise "$tree"
  rm "$1"
  entries "$tree" | (cd "$tree" && zip -q -X -9 -@ "$1")
}

repack_deb() {
  dpkg-deb -R "$1" "$tree"
  control="$tree/DEBIAN/control"
  # md5sums in sorted order.
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
    xargs -r md5sum) >"$tree/DEBIAN/md5sums"
  # Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up,
  # and one for each folder or link.
  size=$(cd "$tree" && find . -path ./DEBIAN -prune -o -mindepth 1 -printf '%y %s\n' |
    awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total + 0 }')
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$control"
  if [ -n "${BUILT_USING:-}" ]; then
    sed -i '/^Built-Using:/d' "$control"
    sed -i "/^Description:/i Built-Using: $BUILT_USING" "$control"
  fi
  normalise "$tree"
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$1" >/dev/null
}

for package; do
  package=$(cd "$(dirname "$package")" && pwd)/$(basename "$package")
  tree="$work/repack"
  rm -rf "$tree"
  mkdir -p "$tree"
  case $package in
  *.tar.gz) repack_tgz "$package" ;;
  *.zip) repack_zip "$package" ;;
  *.deb) repack_deb "$package" ;;
  *) ;; # An installer is built reproducibly as it is.
  esac
  rm -rf "$tree"
done
