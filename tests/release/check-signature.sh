#!/usr/bin/env bash
# Checks a signed release as README tells users to: the commands of README
# that verify SHA256SUMS.asc with the project's public key and then the
# files with SHA256SUMS, as they are written there, in a copy of the release
# with the key file beside it. They must pass; they must fail when one byte
# of SHA256SUMS changes (the signature), when one byte of a package changes
# (the checksum), and for a key that was revoked, as the rebuild's --key must;
# a signature made while its key was valid must pass after the key expired.
#
#   tests/release/check-signature.sh RELEASE_DIR KEYS
#
# KEYS is the public key that SHA256SUMS.asc was made with, armoured, as the
# project's KEYS file holds it.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/release/checks.sh
source "$source_dir/tests/release/checks.sh"

dist=$(realpath "${1:?name a release folder}")
keys=$(realpath "${2:?name the public key file}")
[[ -f "$dist/SHA256SUMS.asc" ]] || { echo "check-signature: $dist holds no SHA256SUMS.asc" >&2 && exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# README's commands: its sh lines that verify the signature, then the one
# that checks the files a user has against SHA256SUMS.
mapfile -t verify < <(env -C "$source_dir" python3 -m release readme --sh | grep -E '^(gpg|gpgv) ')
((${#verify[@]})) || fail "README gives no gpg or gpgv command"
checksums="sha256sum --ignore-missing -c SHA256SUMS"
grep -qF -- "$checksums" "$source_dir/README.md" || fail "README does not give '$checksums'"

# user_runs DIR COMMAND...: the commands in DIR, in turn, as a user runs
# them, up to the first that fails; their output.
user_runs() {
  local dir=$1 command
  shift
  rm -rf "$work/user-home"
  for command; do
    as_user "$dir" "$command" 2>&1 || return 1
  done
}

# copy NAME: a copy of the release, with the key beside it, as a user has it.
copy() {
  rm -rf "${work:?}/$1" && cp -r "$dist" "$work/$1" && cp "$keys" "$work/$1/KEYS"
  echo "$work/$1"
}

echo "== README's commands on the release as published"
release=$(copy release)
output=$(user_runs "$release" "${verify[@]}") || fail "README's '${verify[*]}' fails: $output"
fingerprint=$(gpg --with-colons --show-keys "$keys" 2>/dev/null | grep '^fpr:' | cut -d : -f 10 | sed -n 1p)
[[ $output == *"Good signature"* && $output == *"$fingerprint"* ]] ||
  fail "gpgv does not say the signature is good and made with $fingerprint: $output"
output=$(user_runs "$release" "$checksums") || fail "README's '$checksums' fails: $output"
echo "$output" | tail -n 1

echo "== one byte of SHA256SUMS changed"
changed=$(copy changed-sums)
change_byte "$changed/SHA256SUMS"
if output=$(user_runs "$changed" "${verify[@]}"); then
  fail "README's commands accept a changed SHA256SUMS: $output"
fi

echo "== one byte of a package changed"
changed=$(copy changed-package)
debs=("$changed"/*.deb)
package=${debs[0]}
change_byte "$package"
user_runs "$changed" "${verify[@]}" >/dev/null || fail "README's commands reject SHA256SUMS itself"
if output=$(user_runs "$changed" "$checksums"); then
  fail "README's '$checksums' accepts a changed $(basename "$package")"
fi

# signed_by NAME [GPG OPTION...]: a copy of the release signed by a new key
# of its own, made and used with the options, and its GnuPG home; KEYS
# beside it holds the key as its home has it then.
signed_by() {
  local name=$1 copy home="$work/gnupg-$1" fingerprint
  shift
  copy=$(copy "$name")
  mkdir -m 700 "$home"
  GNUPGHOME=$home gpg --batch --passphrase '' "$@" --quick-gen-key "$name <$name@example.invalid>" ed25519 sign 1d 2>/dev/null
  fingerprint=$(GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys | grep '^fpr:' | cut -d : -f 10 | sed -n 1p)
  GNUPGHOME=$home gpg --batch --yes "$@" --armor --detach-sign -u "$fingerprint" -o "$copy/SHA256SUMS.asc" \
    "$copy/SHA256SUMS" 2>/dev/null
  # The revocation that gpg made with the key, ready to import.
  sed 's/^:-----BEGIN/-----BEGIN/' "$home/openpgp-revocs.d/$fingerprint.rev" >"$home/revocation.asc"
  GNUPGHOME=$home gpg --batch --armor --export >"$copy/KEYS" 2>/dev/null
  echo "$copy"
}

echo "== a key revoked after it signed"
revoked=$(signed_by revoked)
GNUPGHOME="$work/gnupg-revoked" gpg --batch --import "$work/gnupg-revoked/revocation.asc" 2>/dev/null
GNUPGHOME="$work/gnupg-revoked" gpg --batch --armor --export >"$revoked/KEYS" 2>/dev/null
if output=$(user_runs "$revoked" "${verify[@]}"); then
  fail "README's commands accept a signature by a revoked key: $output"
fi
mv "$revoked/KEYS" "$work/revoked-KEYS"
if env -C "$source_dir" python3 -m release rebuild --key "$work/revoked-KEYS" "$revoked" >"$work/revoked.log" 2>&1 ||
  ! grep -qF "that is not revoked" "$work/revoked.log"; then
  fail "the rebuild's --key does not refuse a revoked key: $(tail -n 3 "$work/revoked.log")"
fi

echo "== a key that expired after it signed"
expired=$(signed_by expired --faked-system-time 20200101T000000)
output=$(user_runs "$expired" "${verify[@]}") ||
  fail "README's commands refuse a signature made while its key was valid: $output"
echo "$output" | tail -n 1

finish "the signature and the checksums check out, and catch a changed byte and a revoked key"
