#!/usr/bin/env bash
# Signs a Windows build with a throwaway self-signed certificate and checks
# that osslsigncode accepts the signed program (in the ZIP) and installer, and
# rejects each once one byte of it is changed.
#
#   packaging/checks/check-signing.sh
#
# Needs the mingw preset's compilers, nsis, openssl, osslsigncode and unzip.
cd "$(dirname "$0")/../.."
source packaging/checks/checks.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=elaborazioni signing test" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/certificate.pem" 2>/dev/null

cmake --preset mingw -B "$work/build" -DBUILD_TESTING=OFF \
  -DELABORAZIONI_SIGN_CERTIFICATE="$work/certificate.pem" -DELABORAZIONI_SIGN_KEY="$work/key.pem" >/dev/null
cmake --build "$work/build" --target elaborazioni >/dev/null
(cd "$work/build" && cpack >/dev/null)

shopt -s nullglob
installers=("$work/build"/*.exe)
zips=("$work/build"/*.zip)
shopt -u nullglob
((${#installers[@]} == 1 && ${#zips[@]} == 1)) || { echo "FAIL: cpack made no installer and ZIP" >&2 && exit 1; }
unzip -q "${zips[0]}" -d "$work/zip"
signed=("${installers[0]}" "$work/zip"/*/bin/elaborazioni.exe)

(cd "$work/build" && sha256sum --quiet -c "$(basename "${installers[0]}").sha256") ||
  fail "the installer's .sha256 is not that of the signed installer"

verify() {
  osslsigncode verify -CAfile "$work/certificate.pem" -in "$1" >"$work/verify.log" 2>&1
}
for file in "${signed[@]}"; do
  echo "== $(basename "$file")"
  verify "$file" || fail "$file: the signature does not verify: $(tail -n 3 "$work/verify.log")"
  cp "$file" "$work/changed.exe"
  change_byte "$work/changed.exe"
  ! cmp -s "$file" "$work/changed.exe" || fail "could not change a byte of $file"
  if verify "$work/changed.exe"; then
    fail "$file: still verifies with a byte changed"
  fi
done

finish "the signed program and installer verify, and changed copies do not"
