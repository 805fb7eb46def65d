#!/usr/bin/env bash
# Tries python3 -m release make, as HACKING runs it from the source folder,
# where it must refuse or survive:
# a folder of the user's, bad options and dates, an unwritable parent, a key
# that needs a person, uncommitted changes (staged, or hidden from git
# status), a checkout git will not read,
# what a killed run left, and with a stand-in for the root a failed build,
# a full disk, files put into DIR meanwhile, untracked files and local git
# state that git archive would follow; then
# SIGTERM, SIGINT, SIGHUP and SIGKILL while its root is being made, to it,
# to mmdebstrap alone and to the rebuild. Nothing
# of the user's may change, and nothing of the tool's may stay behind.
#
#   tests/release/check-release-tool.sh
#
# As root (CI) it also mounts a read-only parent and a small file system.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/tests/release/checks.sh"
make_release=(env -C "$source_dir" python3 -m release make)
# README's rebuild command, from the source folder.
rebuild=(env -C "$source_dir" python3 -m release rebuild)
version=$(env -C "$source_dir" python3 -m release query version)

work=$(mktemp -d)
mounted=()
# shellcheck disable=SC2317 # run by the EXIT trap
clean_up() {
  local point session
  # A build that a failed case left running.
  for session in $([[ ${TMPDIR:-} != "$work/tmp" ]] || sessions); do
    kill -KILL -- "-$session" 2>/dev/null || true
  done
  for point in ${mounted[@]+"${mounted[@]}"}; do
    umount -l "$point" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap clean_up EXIT
# Stopped itself, it stops the run it started (which cleans up after
# itself) and cleans up too.
running="" running_group=""
stop() {
  if [[ -n $running ]]; then
    kill -TERM -- "-$running_group" 2>/dev/null || true
    wait "$running" 2>/dev/null || true
  fi
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
# The runs' own TMPDIR, which must be as empty afterwards as before.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# state DIR: every path under DIR with its type and checksum.
state() {
  (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
# mounts: every mount under TMPDIR that any process sees, in any mount
# namespace. (A process may end while it is read, and none may be there.)
mounts() {
  { cat /proc/[0-9]*/mountinfo 2>/dev/null || true; } | cut -d ' ' -f 5 | { grep -F "$TMPDIR/" || true; } | sort -u
}
# root_mounted: a root's /proc is mounted under TMPDIR. (grep -c reads all
# of its input, so that nothing before it dies of SIGPIPE.)
root_mounted() {
  local count
  count=$(mounts | { grep -c "/tmp/mmdebstrap\.[^/]*/proc\$" || true; })
  ((count > 0))
}
# builders: the mmdebstrap processes with a TMPDIR in this check's, each
# as "SESSION PID": the build's session of its own, and mmdebstrap in it.
builders() {
  local process
  for process in /proc/[0-9]*; do
    [[ $(cat "$process/comm" 2>/dev/null) == mmdebstrap ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -q "^TMPDIR=$TMPDIR/"; then
      sed -nE "s/^(${process#/proc/}) \(.*\) [A-Za-z] [0-9]+ [0-9]+ ([0-9]+) .*/\2 \1/p" "$process/stat" 2>/dev/null
    fi
  done
}
# ours PATTERN: the processes whose command line matches PATTERN, with a
# TMPDIR in this check's (another run's are not its concern).
ours() {
  local pid
  for pid in $(pgrep -f -- "$1" || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -q "^TMPDIR=$TMPDIR"; then
      echo "$pid"
    fi
  done
}
# sessions: the builds' sessions.
sessions() {
  builders | cut -d ' ' -f 1 | sort -u
}
# leftovers: what the runs left in their TMPDIR but kept logs, every mount
# there, any folder they put together a release in, and any process of a
# build session the check saw (in build_session).
build_session=""
leftovers() {
  find "$TMPDIR" -mindepth 1 -maxdepth 1 ! -name 'elaborazioni-release-logs.*'
  mounts | sed 's/^/mounted: /'
  find "$work" -mindepth 1 -maxdepth 1 -name '.*.new.*'
  [[ -z $build_session ]] || in_session "$build_session" | sed 's/^/running: /'
}
# in_session SESSION: every process of the session, as "PID (NAME)", one
# that is still exiting too, but not a zombie (Z), which has ended and
# waits for its parent, or, orphaned, for an init that reaps (a
# container's may not).
in_session() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } |
    sed -nE "s/^([0-9]+ \(.*\)) [A-WYa-z] [0-9]+ [0-9]+ $1 .*/\1/p"
}

# refuses NAME STATUS MESSAGE DIR COMMAND...: the command stops with STATUS
# before it starts a root, and says MESSAGE, and DIR is as it was. One that
# goes on is killed after a minute.
refuses() {
  local name=$1 want=$2 message=$3 dir=$4 before status=0
  shift 4
  before=$(state "$dir")
  timeout -s KILL 60 "$@" >"$work/$name.log" 2>&1 </dev/null || status=$?
  if ((status != want)); then
    fail "$name: status $status, not $want: $(tail -n 3 "$work/$name.log")"
  elif ! grep -qF -- "$message" "$work/$name.log"; then
    fail "$name: does not say '$message': $(tail -n 3 "$work/$name.log")"
  elif grep -qF "== the release in a new Debian" "$work/$name.log"; then
    fail "$name: refused only after the root was begun"
  fi
  [[ $(state "$dir") == "$before" ]] || fail "$name: $dir changed"
  [[ -z $(leftovers) ]] || fail "$name: left $(leftovers)"
  echo "  $name: $(grep -F -- "$message" "$work/$name.log" | head -n 1)"
}

echo "== refusals"
# A folder of the user's, with a checksum list as sha256sum makes one.
user="$work/userfolder"
mkdir -p "$user/photos" && echo thesis >"$user/thesis.txt" && echo jpeg >"$user/photos/1.jpg"
(cd "$user" && sha256sum thesis.txt >SHA256SUMS)
refuses user-folder 1 "is not empty" "$user" "${make_release[@]}" "$user"
# A folder that holds only dot-files is not empty either.
mkdir "$work/dot-files" && echo "[core]" >"$work/dot-files/.config"
refuses dot-files 1 "is not empty" "$work/dot-files" "${make_release[@]}" "$work/dot-files"
release="$work/release"
mkdir "$release"
# A command it runs is missing: it says so before anything, not once the
# release is made.
mkdir "$work/no-mountpoint"
for command in /usr/bin/* /bin/*; do
  [[ ${command##*/} == mountpoint || -e $work/no-mountpoint/${command##*/} ]] || ln -s "$command" "$work/no-mountpoint/"
done
refuses no-mountpoint 1 "needs mountpoint" "$release" env PATH="$work/no-mountpoint" "${make_release[@]}" "$release"
refuses option-after-folder 2 "unrecognized arguments: --bogus" "$release" \
  "${make_release[@]}" "$release" --sign-with no-such-key --bogus
refuses no-value 2 "argument --sign-with: expected one argument" "$release" "${make_release[@]}" "$release" --sign-with
refuses value-an-option 2 "argument --target: expected one argument" "$release" "${make_release[@]}" --target --no-check "$release"
refuses two-folders 2 "name one folder, not 2" "$release" "${make_release[@]}" "$release" "$work/other"
for epoch in garbage 1.5 -100 100000000000000 0 0315532800; do
  refuses "epoch-$epoch" 2 "SOURCE_DATE_EPOCH must be a whole number" "$release" \
    env SOURCE_DATE_EPOCH="$epoch" "${make_release[@]}" "$release"
done
echo file >"$work/a-file"
refuses parent-a-file 1 "is not a folder" "$release" "${make_release[@]}" "$work/a-file/dist"
mkdir "$work/read-only"
if (($(id -u) == 0)); then
  mount -t tmpfs -o ro tmpfs "$work/read-only" && mounted+=("$work/read-only")
else
  chmod 0555 "$work/read-only"
fi
refuses parent-read-only 1 "cannot write in $work/read-only" "$release" "${make_release[@]}" "$work/read-only/dist"
refuses tmpdir-read-only 1 "TMPDIR ($work/read-only) is not a folder this can write in" "$release" \
  env TMPDIR="$work/read-only" "${make_release[@]}" "$release"
# DIR as a mount point, here a folder of the same file system bound onto
# it: the release could not be renamed onto it at the end.
if (($(id -u) == 0)); then
  mkdir "$work/bound" "$work/bound-source"
  mount --bind "$work/bound-source" "$work/bound" && mounted+=("$work/bound")
  refuses mount-point 1 "is a mount point" "$work/bound" "${make_release[@]}" "$work/bound"
fi

# A key with a passphrase that nobody unlocked: refused before the build.
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --pinentry-mode loopback --passphrase secret --quick-gen-key "locked <locked@example.invalid>" \
  ed25519 sign 1d 2>/dev/null
gpgconf --kill gpg-agent
locked=$(gpg --batch --with-colons --list-secret-keys | grep '^fpr:' | cut -d : -f 10 | sed -n 1p)
refuses locked-key 1 "gpg-agent" "$release" "${make_release[@]}" --sign-with "$locked" "$release"
gpgconf --kill all
# A revoked and an expired key: refused for what they are, with no word of
# a passphrase.
gpg --batch --passphrase '' --quick-gen-key "revoked <revoked@example.invalid>" ed25519 sign 1d 2>/dev/null
revoked=$(gpg --batch --with-colons --list-secret-keys revoked@example.invalid 2>/dev/null | sed -n 's/^fpr:\{9\}\([0-9A-F]*\):.*/\1/p' | head -n 1)
sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/$revoked.rev" | gpg --batch --import 2>/dev/null
refuses revoked-key 1 "is revoked" "$release" "${make_release[@]}" --sign-with "$revoked" "$release"
gpg --batch --passphrase '' --quick-gen-key "expired <expired@example.invalid>" ed25519 sign 1d 2>/dev/null
expired=$(gpg --batch --with-colons --list-secret-keys expired@example.invalid 2>/dev/null | sed -n 's/^fpr:\{9\}\([0-9A-F]*\):.*/\1/p' | head -n 1)
gpg --batch --quick-set-expire "$expired" seconds=1 2>/dev/null
sleep 2
refuses expired-key 1 "has expired" "$release" "${make_release[@]}" --sign-with "$expired" "$release"
gpgconf --kill all
unset GNUPGHOME

# Uncommitted changes would run without being in the archive or the record.
git clone --quiet "$source_dir" "$work/clone"
echo "# changed" >>"$work/clone/release/hook.py"
refuses uncommitted 1 "uncommitted changes" "$release" env -C "$work/clone" python3 -m release make "$release"
git -C "$work/clone" add release/hook.py
refuses staged 1 "uncommitted changes" "$release" env -C "$work/clone" python3 -m release make "$release"
git -C "$work/clone" reset --quiet --hard
# An edit git status does not show: the file is marked assume-unchanged.
echo "# changed" >>"$work/clone/release/hook.py"
git -C "$work/clone" update-index --assume-unchanged release/hook.py
refuses assume-unchanged 1 "uncommitted changes" "$release" env -C "$work/clone" python3 -m release make "$release"
git -C "$work/clone" update-index --no-assume-unchanged release/hook.py
git -C "$work/clone" checkout --quiet -- release/hook.py
# A checkout of another user's, which git will not read, is not a commit it
# vouches for.
if (($(id -u) == 0)); then
  cp -a "$work/clone" "$work/not-mine"
  chown -R nobody "$work/not-mine"
  refuses not-mine 1 "not a git checkout that git will read" "$release" \
    env -u GIT_CONFIG_GLOBAL -C "$work/not-mine" HOME="$work" python3 -m release make "$release"
fi

echo "== what a killed run left"
# A work folder and a stage, each marked by a process that is gone.
true &
gone=$!
wait "$gone"
stale="$TMPDIR/elaborazioni-release.stale"
mkdir -p "$stale/tmp/mmdebstrap.root/proc"
echo "$gone 1" >"$stale/.made-by-make-release"
moved="$work/.release.new.stale"
mkdir -p "$moved/release"
echo "$gone 1" >"$moved/.made-by-make-release"
SOURCE_DATE_EPOCH=garbage "${make_release[@]}" "$release" >"$work/stale.log" 2>&1 || true
grep -qF "removed $stale, which an earlier run left" "$work/stale.log" || fail "the stale work folder: $(cat "$work/stale.log")"
grep -qF "removed $moved, which an earlier run left" "$work/stale.log" || fail "the stale stage: $(cat "$work/stale.log")"
[[ -z $(leftovers) ]] || fail "a killed run's leftovers stay: $(leftovers)"
# A folder that a live run marked stays.
mkdir "$TMPDIR/elaborazioni-release.live"
echo "$$ $(cut -d ' ' -f 22 /proc/$$/stat)" >"$TMPDIR/elaborazioni-release.live/.made-by-make-release"
SOURCE_DATE_EPOCH=garbage "${make_release[@]}" "$release" >/dev/null 2>&1 || true
[[ -d $TMPDIR/elaborazioni-release.live ]] || fail "a running make-release's work folder was removed"
rm -r "$TMPDIR/elaborazioni-release.live"
echo "  removed"

echo "== whole or nothing, with a stand-in for the root"
# mmdebstrap replaced by tests/release/fake-mmdebstrap.sh, on PATH.
mkdir -p "$work/fake-bin"
ln -s "$source_dir/tests/release/fake-mmdebstrap.sh" "$work/fake-bin/mmdebstrap"
fake_release() {
  PATH="$work/fake-bin:$PATH" "${make_release[@]}" "$@"
}
# A failed build, check or download in the root leaves DIR as it was, and
# the message names the root's first error, not mmdebstrap's last words.
before=$(state "$release")
if FAKE_FAIL="Failed to fetch libc6_2.41_armel.deb  404  Not Found" fake_release "$release" >"$work/fake-checks.log" 2>&1; then
  fail "a release whose checks failed in the root was made"
fi
[[ $(state "$release") == "$before" ]] || fail "a failed check changed DIR"
grep -qF "no release was made" "$work/fake-checks.log" || fail "a failed check: $(tail -n 3 "$work/fake-checks.log")"
grep -qF "root failed: Failed to fetch libc6_2.41_armel.deb  404  Not Found" "$work/fake-checks.log" ||
  fail "a failed download in the root is not named: $(tail -n 3 "$work/fake-checks.log")"
[[ -z $(leftovers) ]] || fail "a failed check left $(leftovers)"
echo "  failed checks: $(grep -F "no release was made" "$work/fake-checks.log")"
# A release that does not fit beside DIR leaves it as it was.
if (($(id -u) == 0)); then
  mkdir "$work/small"
  mount -t tmpfs -o size=4m tmpfs "$work/small" && mounted+=("$work/small")
  mkdir "$work/small/dist"
  if FAKE_RELEASE_MEGABYTES=8 fake_release --no-check "$work/small/dist" >"$work/fake-full.log" 2>&1; then
    fail "a release that does not fit was made"
  fi
  [[ -d $work/small/dist && -z $(find "$work/small" -mindepth 1 ! -path "$work/small/dist") ]] ||
    fail "a full file system left $(find "$work/small" -mindepth 1)"
  [[ -z $(leftovers) ]] || fail "a full file system left $(leftovers)"
  echo "  full file system: $(grep -F "No space left" "$work/fake-full.log" | head -n 1)"
fi
# TMPDIR that fills while the root is made: the message says so.
if (($(id -u) == 0)); then
  mkdir "$work/small-tmp"
  mount -t tmpfs -o size=16m tmpfs "$work/small-tmp" && mounted+=("$work/small-tmp")
  if TMPDIR="$work/small-tmp" FAKE_FILL_TMPDIR=1 fake_release --no-check "$release" >"$work/fake-tmpdir.log" 2>&1; then
    fail "a release whose TMPDIR filled was made"
  fi
  grep -qF "TMPDIR ($work/small-tmp) ran out of space" "$work/fake-tmpdir.log" ||
    fail "a full TMPDIR is not named: $(tail -n 3 "$work/fake-tmpdir.log")"
  [[ -z $(find "$work/small-tmp" -mindepth 1) ]] || fail "a full TMPDIR left $(find "$work/small-tmp" -mindepth 1)"
  echo "  full TMPDIR: $(grep -F "ran out of space" "$work/fake-tmpdir.log")"
fi
# A file put into DIR while the release is built stays, and no release is
# put over it.
if FAKE_PUT_INTO="$release" fake_release --no-check "$release" >"$work/fake-put.log" 2>&1; then
  fail "a release was made over a file put into DIR meanwhile"
fi
[[ $(cat "$release/notes.txt" 2>/dev/null) == note && $(find "$release" -mindepth 1) == "$release/notes.txt" ]] ||
  fail "the file put into DIR meanwhile: $(find "$release" -mindepth 1 | paste -sd ' ')"
grep -qF "it is no longer empty" "$work/fake-put.log" || fail "a file put into DIR: $(tail -n 3 "$work/fake-put.log")"
[[ -z $(leftovers) ]] || fail "a file put into DIR left $(leftovers)"
echo "  a file put into DIR: $(grep -F "no longer empty" "$work/fake-put.log")"
rm "$release/notes.txt"
# A whole release goes into the empty DIR; the source archive holds the
# commit's files, and not an untracked one beside them, whatever the
# checkout's own git state: a replaced blob, an attribute that would leave
# a file out of git archive, end-of-line conversion.
echo "SECRET=1" >"$work/clone/.env.local"
clone_git=(git -C "$work/clone")
"${clone_git[@]}" replace "$("${clone_git[@]}" rev-parse HEAD:LICENSE)" "$(echo changed | "${clone_git[@]}" hash-object -w --stdin)"
echo "README.md export-ignore" >"$work/clone/.git/info/attributes"
"${clone_git[@]}" config core.autocrlf true
PATH="$work/fake-bin:$PATH" env -C "$work/clone" python3 -m release make --no-check "$release" \
  >"$work/fake-made.log" 2>&1 || fail "the stand-in release was not made: $(tail -n 3 "$work/fake-made.log")"
[[ -f $release/elaborazioni_${version}_amd64.deb ]] || fail "the release is not in DIR"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "the new release does not check out"
mkdir "$work/archived"
tar -xzf "$release/elaborazioni-$version.tar.gz" -C "$work/archived"
[[ $(cd "$work/archived/elaborazioni-$version" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) == \
  $("${clone_git[@]}" ls-tree -r --name-only HEAD | LC_ALL=C sort) ]] ||
  fail "the source archive holds other files than the commit"
while read -r path; do
  "${clone_git[@]}" --no-replace-objects cat-file blob "HEAD:$path" | cmp -s - "$work/archived/elaborazioni-$version/$path" ||
    fail "the source archive's $path is not the commit's"
done < <("${clone_git[@]}" ls-tree -r --name-only HEAD)
"${clone_git[@]}" replace -d "$("${clone_git[@]}" rev-parse HEAD:LICENSE)" >/dev/null
rm "$work/clone/.git/info/attributes"
"${clone_git[@]}" config --unset core.autocrlf
[[ -z $(leftovers) ]] || fail "a release made left $(leftovers)"
grep -qx "Package checks: none (--no-check)" "$work/fake-made.log" || fail "a release without checks does not say so"
echo "  made: $(grep -c . "$release/SHA256SUMS") files, the source archive the commit's files alone"
# Kept, for the rebuild to rebuild.
made="$work/made"
mv "$release" "$made"
mkdir "$release"
# Signed with a key whose passphrase was typed once, which gpg-agent keeps
# 40 s after its last use, by a build of 50 s: signed all the same.
export GNUPGHOME="$work/gnupg-typed"
mkdir -m 700 "$GNUPGHOME"
echo "default-cache-ttl 40" >"$GNUPGHOME/gpg-agent.conf"
gpg --batch --pinentry-mode loopback --passphrase secret --quick-gen-key "typed <typed@example.invalid>" \
  ed25519 sign 1d 2>/dev/null
typed=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | sed -n 's/^fpr:\{9\}\([0-9A-F]*\):.*/\1/p' | head -n 1)
echo typed | gpg --batch --pinentry-mode loopback --passphrase secret --local-user "$typed" --sign >/dev/null
if FAKE_SECONDS=50 fake_release --no-check --sign-with "$typed" "$release" >"$work/fake-typed.log" 2>&1 &&
  gpg --batch --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null; then
  echo "  a passphrase typed once: $(grep -F "signed with the OpenPGP key" "$work/fake-typed.log")"
else
  fail "a build longer than gpg-agent keeps a typed passphrase: $(tail -n 3 "$work/fake-typed.log")"
fi
gpgconf --kill all
unset GNUPGHOME
rm -rf "$release" && mkdir "$release"

# The rebuild judges a folder as sha256sum -c and README's per-file lines
# do. folder NAME MESSAGE CHANGE: a copy of the stand-in release, changed by
# the shell command CHANGE in it; with a MESSAGE the folder must be refused
# with it before anything is rebuilt, without one it must pass.
deb=elaborazioni_${version}_amd64.deb archive=elaborazioni-$version.tar.gz
folder() {
  local copy="$work/folder-$1" log="$work/folder-$1.log"
  cp -a "$made" "$copy" && (cd "$copy" && eval "$3")
  PATH="$work/fake-bin:$PATH" timeout 60 "${rebuild[@]}" "$copy" >"$log" 2>&1 || true
  if [[ -z $2 ]]; then
    grep -qF "every file matches SHA256SUMS and the record" "$log" || fail "folder $1 is refused: $(tail -n 3 "$log")"
  elif ! grep -qF "nothing was rebuilt" "$log" || ! grep -qF -- "$2" "$log"; then
    fail "folder $1: not refused with '$2': $(tail -n 3 "$log")"
  fi
  rm -rf "$copy"
}
echo "== a release folder as sha256sum -c and README's lines judge it"
failed=$failures
folder crlf "" "sed -i 's/\$/\r/' SHA256SUMS"
folder binary-mode "" "sed -i 's/  / */' SHA256SUMS"
folder doubled-spaces "which SHA256SUMS lists, is not in the folder" "sed -i 's/  /   /' SHA256SUMS"
folder other-file "$deb.sha256 does not hold" "sha256sum $archive >$deb.sha256"
folder two-lines "$deb.sha256 does not hold" "sha256sum $archive >>$deb.sha256"
folder no-sha256 "$deb has no $deb.sha256" "rm $deb.sha256"
folder sha256-link "$deb.sha256 is in the folder, but is not a plain file" "mv $deb.sha256 real.sha && ln -s real.sha $deb.sha256"
folder link "extra.deb is in the folder, but is not a plain file" "ln -s $deb extra.deb"
folder fifo "pipe is in the folder, but is not a plain file" "mkfifo pipe"
folder listed-fifo "$deb is not a plain file" "rm $deb && mkfifo $deb"
folder empty-folder "empty/ is a folder that SHA256SUMS lists nothing in" "mkdir empty"
# resize: the record says the .deb has 7 bytes, and its checksums follow.
resize() {
  local record
  record=$(echo ./*.buildinfo) record=${record#./}
  sed -i -E "s/^( [0-9a-f]{64}) [0-9]+ ($deb)\$/\1 7 \2/" "$record"
  sha256sum "$record" >"$record.sha256"
  sed -i "s/^[0-9a-f]\{64\}  $record\$/$(cut -d ' ' -f 1 "$record.sha256")  $record/" SHA256SUMS
}
folder size "another size" resize
((failures > failed)) || echo "  judged: CRLF and *name lines taken; doubled spaces, a .sha256 of another file or of two, none, a link, a FIFO, a listed file replaced by a FIFO, a .sha256 that is a link, an empty folder and a size changed in the record refused"

# interrupt SIGNAL [pipe|alone|rebuild]: a run into the empty DIR, with a
# real root of the smallest size (fake-mmdebstrap.sh's FAKE_ROOT), stopped
# by SIGNAL once that root has mounts; it must end within 30 s (SIGKILL: the
# next run cleans up), say so, and leave nothing. With "pipe", its output
# goes through a pipe and the signal to the whole group, as in a terminal
# or CI: what reads the output dies with it. With "alone", the signal goes
# to mmdebstrap alone; with "rebuild", to the rebuild, rebuilding the
# stand-in release, alone.
interrupt() {
  local signal=$1 log="$work/interrupt-$1-${2:-}.log" pid status=0 start before failed=$failures
  local run=("${make_release[@]}" --no-check "$release")
  [[ ${2:-} != rebuild ]] || run=("${rebuild[@]}" "$made")
  before=$(state "$release")
  # With job control, as from a terminal, and every signal as a terminal
  # gives it: bash cannot trap a signal it was started with ignored, as a
  # job in the background of a script is.
  set -m
  if [[ ${2:-} == pipe ]]; then
    env --default-signal FAKE_ROOT=1 PATH="$work/fake-bin:$PATH" "${run[@]}" 2>&1 </dev/null |
      env --default-signal cat >"$log" &
  else
    env --default-signal FAKE_ROOT=1 PATH="$work/fake-bin:$PATH" "${run[@]}" >"$log" 2>&1 </dev/null &
  fi
  pid=$!
  set +m
  # The job's group, which its first process leads.
  running_group=$(sed -E 's/^[0-9]+ \(.*\) [A-Za-z] [0-9]+ ([0-9]+) .*/\1/' "/proc/$pid/stat")
  running=$pid
  for _ in $(seq 600); do
    root_mounted && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if ! root_mounted; then
    fail "SIG$signal: no root was mounted within 300 s, or before the run ended: $(tail -n 5 "$log")"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
    return 0
  fi
  read -r build_session builder < <(builders | sed -n 1p) || true
  [[ -n $build_session ]] || fail "SIG$signal: no mmdebstrap is seen building in $TMPDIR"
  start=$SECONDS
  case ${2:-} in
  pipe) kill "-$signal" -- "-$running_group" ;;
  alone) kill "-$signal" "$builder" ;;
  *) kill "-$signal" "$pid" ;;
  esac
  # It must end within 30 s; if not, it is killed, group and all.
  for _ in $(seq 60); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "SIG$signal: still running after 30 s: $(tail -n 3 "$log")"
    kill -KILL -- "-$running_group" 2>/dev/null || true
  fi
  { wait "$pid"; } 2>/dev/null || status=$?
  running=""
  # The build's processes are gone once the kernel has taken down their
  # namespaces, which under load takes a moment after the signal: within
  # the 30 s all the same.
  for _ in $(seq 60); do
    [[ -z $(in_session "$build_session") ]] && break
    sleep 0.5
  done
  if [[ ${2:-} == pipe ]]; then
    # The log is cut where its reader died; the run must still clean up.
    for _ in $(seq 60); do
      [[ -z $(leftovers) ]] && break
      sleep 0.5
    done
  elif [[ ${2:-} == alone ]]; then
    grep -qF "no release was made" "$log" || fail "mmdebstrap killed: does not say no release was made: $(tail -n 5 "$log")"
    ((status != 0)) || fail "mmdebstrap killed: status 0"
  elif [[ $signal == KILL ]]; then
    # What the rebuild started stops by itself, cleaning up as it goes,
    # and leaves the rebuild's folder.
    if [[ ${2:-} == rebuild ]]; then
      for _ in $(seq 60); do
        [[ -z $(sessions) && -z $(ours "-m release (make|rebuild)") ]] && break
        sleep 0.5
      done
    fi
    SOURCE_DATE_EPOCH=garbage "${make_release[@]}" "$release" >>"$log" 2>&1 || true
    grep -qF "which an earlier run left" "$log" || fail "after SIGKILL, the next run did not clean up: $(tail -n 5 "$log")"
  else
    grep -qF "interrupted by SIG$signal" "$log" || fail "SIG$signal: does not say it was interrupted: $(tail -n 5 "$log")"
    ((status > 128)) || fail "SIG$signal: status $status"
  fi
  ((SECONDS - start <= 30)) || fail "SIG$signal: took $((SECONDS - start)) s to stop"
  [[ $(state "$release") == "$before" ]] || fail "SIG$signal: DIR changed"
  [[ -z $(leftovers) ]] || fail "SIG$signal: left $(leftovers)"
  ((failures > failed)) || echo "  SIG$signal${2:+ ($2)}: stopped in $((SECONDS - start)) s, status $status, nothing left"
  build_session=""
}
if (($(id -u) == 0)); then
  echo "== signals while the root is made"
  for signal in TERM INT HUP KILL; do
    interrupt "$signal"
  done
  interrupt TERM pipe
  interrupt KILL alone
  interrupt KILL rebuild
fi

finish "make-release refuses, cleans up and stops as it must"
