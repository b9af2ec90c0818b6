#!/bin/sh
# Talvo installer for Linux: installs a program archive over an existing
# Talvo program directory. The client's Update window downloads this script
# from the product site and starts it with the switches
#
#   talvo-setup.sh /SP- /DIR="<program directory>" /SHA256=<hex>
#
# after the user agreed, then ends itself. The script waits for the client
# to end, fetches the program archive talvo-linux.tar.gz published beside it
# on the product site (the site's address comes from the program
# directory's talvo.ini, Web/Host), checks it and copies it into the
# program directory. What the program writes there (the user's settings,
# data and keys, as userfiles.txt in the new program lists them, and the old
# program's list besides) is kept where it exists.
#
# The client has ended by the time the outcome is known, so it goes into
# update-result.txt in the program directory: "ok" or "failed" on the first
# line, what happened on the second. The client shows it at its next start
# and removes it.
#
# /SHA256= is the archive's SHA-256 from the site's signed update
# description (the client checked the signature): an archive with another
# one, or a start without it, installs nothing.
#
# Other switches: /ARCHIVE=<file or http(s) address> (or --archive=...)
# installs that archive instead (its SHA-256 is needed all the same:
# sha256sum prints it); --dir=<directory> is /DIR=, --sha256=<hex> is
# /SHA256=.
# TALVO_SETUP_WAIT: how many seconds to wait for the client to end (60).
set -eu

say() { printf '%s\n' "talvo-setup: $*" >&2; }
# The outcome for the client's next start, once the program directory is
# known (written aside and renamed, so the client never reads half of it).
result_dir=""
reported=""
report() {
  reported=1
  [ -n "$result_dir" ] || return 0
  note="$result_dir/.update-result.$$"
  if printf '%s\n%s\n' "$1" "$(printf '%s' "$2" | tr -d '\000-\037')" >"$note" 2>/dev/null; then
    mv -f "$note" "$result_dir/update-result.txt" 2>/dev/null || rm -f "$note"
  else
    rm -f "$note"
  fi
}
fail() { say "$*"; report failed "$*"; exit 1; }
work=""
finish() {
  status=$?
  [ -z "$work" ] || rm -rf "$work"
  # Whatever stopped the installer, the client learns that it did.
  if [ "$status" -ne 0 ] && [ -z "$reported" ]; then
    report failed "the installer stopped unexpectedly (status $status); the program may be incomplete: install it again"
  fi
}
trap finish EXIT
trap 'exit 1' INT TERM

dir=""
archive=""
sha256=""
for arg in "$@"; do
  case "$arg" in
    /SP-) ;;
    /DIR=*) dir=${arg#/DIR=} ;;
    --dir=*) dir=${arg#--dir=} ;;
    /ARCHIVE=*|--archive=*) archive=${arg#*=} ;;
    /SHA256=*|--sha256=*) sha256=${arg#*=} ;;
    *) fail "unknown switch: $arg" ;;
  esac
done
[ -n "$dir" ] || fail "usage: talvo-setup.sh /DIR=<program directory> /SHA256=<hex> [/ARCHIVE=<file or address>]"
dir=${dir%/}
[ -d "$dir" ] && [ -f "$dir/talvo.ini" ] || fail "$dir is not a Talvo program directory"
result_dir=$dir
# Nothing is fetched or unpacked without the signed hash to check it by.
sha256=$(printf '%s' "$sha256" | tr 'A-F' 'a-f')
case "$sha256" in
  '') fail "no SHA-256 of the program archive was given (/SHA256=): refused, nothing was changed" ;;
  *[!0-9a-f]*) fail "/SHA256= is not a SHA-256 (64 hex digits): refused, nothing was changed" ;;
esac
[ ${#sha256} -eq 64 ] || fail "/SHA256= is not a SHA-256 (64 hex digits): refused, nothing was changed"
command -v sha256sum >/dev/null 2>&1 || fail "sha256sum is missing: the archive cannot be checked, nothing was changed"

if [ -z "$archive" ]; then
  host=$(awk -F= '
    /^\[/ { web = (tolower($0) ~ /^\[web\][ \t\r]*$/) ; next }
    web && tolower($1) == "host" { sub(/^[^=]*=/, ""); sub(/\r$/, ""); print; exit }
  ' "$dir/talvo.ini")
  host=${host:-http://127.0.0.1:20080}
  archive="${host%/}/bin/setup/talvo-linux.tar.gz"
fi

work=$(mktemp -d "$dir/.talvo-setup.XXXXXX") || fail "can not write in $dir; nothing was changed"
file="$work/talvo-linux.tar.gz"

case "$archive" in
  http://*|https://*)
    # A deployment publishes the archive beside this script; the sample site
    # leaves it out (build one with: tar -C build/bin -czf talvo-linux.tar.gz .).
    if command -v curl >/dev/null 2>&1; then
      curl -fsSL -o "$file" "$archive" || fail "the site publishes no program archive at $archive"
    elif command -v wget >/dev/null 2>&1; then
      wget -q -O "$file" "$archive" || fail "the site publishes no program archive at $archive"
    else
      python3 -c 'import shutil, sys, urllib.request
with urllib.request.urlopen(sys.argv[1]) as r, open(sys.argv[2], "wb") as f: shutil.copyfileobj(r, f)' \
        "$archive" "$file" 2>/dev/null || fail "the site publishes no program archive at $archive"
    fi
    ;;
  *)
    [ -f "$archive" ] || fail "no archive at $archive"
    cp "$archive" "$file"
    ;;
esac

# The archive must be the one the signed update description names.
actual=$(sha256sum "$file" | cut -d ' ' -f 1)
[ "$actual" = "$sha256" ] ||
  fail "$archive is not the signed program archive (SHA-256 $actual, signed $sha256): refused, nothing was changed"

# Only plain files and directories, each inside the program directory.
listing=$(tar -tvzf "$file" 2>/dev/null) || fail "$archive is not a program archive"
printf '%s\n' "$listing" | awk '{ t = substr($1, 1, 1); if (t != "-" && t != "d") bad = 1 } END { exit bad }' ||
  fail "$archive holds links or devices: refused"
# tar lists a line break or a control character in a name as a backslash
# escape: such a name would read as two names further down, so it is refused.
tar -tzf "$file" | while IFS= read -r name; do
  case "/$name/" in
    //*|*/../*|*\\*) exit 1 ;;
  esac
done || fail "$archive names files outside the program directory: refused"
mkdir "$work/tree"
tar -xzf "$file" -C "$work/tree" --no-same-owner --no-same-permissions ||
  fail "$archive could not be unpacked"
[ -f "$work/tree/talvo" ] || fail "$archive holds no Talvo program"
# The user's files: what the new program writes in its directory and what
# the old one listed. Only plain relative names count; they are compared as
# they stand, never taken as patterns.
[ -f "$work/tree/userfiles.txt" ] ||
  fail "$archive holds no list of the user's files (userfiles.txt): refused, nothing was changed"
keep=$( { cat "$work/tree/userfiles.txt"; [ -f "$dir/userfiles.txt" ] && head -c 65536 "$dir/userfiles.txt"; } |
  tr -d '\r' | grep -E '^[A-Za-z0-9._-][A-Za-z0-9._/-]*$' | grep -v -E '(^|/)\.\.?(/|$)' || true)
kept() {
  printf '%s\n' "$keep" | {
    while IFS= read -r name; do
      case "$name" in
        '') ;;
        */) case "$1" in "$name"*) exit 0 ;; esac ;;
        *) [ "$1" = "$name" ] && exit 0 ;;
      esac
    done
    exit 1
  }
}

# The client ends after starting us; its lock file names its process.
wait=${TALVO_SETUP_WAIT:-60}
while [ -f "$dir/talvo.lock" ]; do
  pid=$(head -n 1 "$dir/talvo.lock" 2>/dev/null || true)
  case "$pid" in ''|*[!0-9]*) break ;; esac
  kill -0 "$pid" 2>/dev/null || break
  [ "$wait" -gt 0 ] || fail "Talvo is still running; close it and start the installer again"
  wait=$((wait - 1))
  sleep 1
done

# Every name is checked again as it will be copied, all before the first
# file is replaced.
files=$(cd "$work/tree" && find . -type f)
printf '%s\n' "$files" | while IFS= read -r rel; do
  rel=${rel#./}
  case "/$rel/" in
    //|*/../*|*/./*) exit 1 ;;
  esac
  [ -f "$work/tree/$rel" ] || exit 1
done || fail "$archive names files outside the program directory: refused"

# Which files go in: the user's files that exist are kept.
install=$(printf '%s\n' "$files" | while IFS= read -r rel; do
  rel=${rel#./}
  if [ -e "$dir/$rel" ] && kept "$rel"; then
    continue
  fi
  printf '%s\n' "$rel"
done)

# First every new file is copied beside the one it replaces; when one copy
# fails (a full disk), the copies made are removed and the old program is
# left as it was. Only then are they renamed over the old files, which
# needs no space.
printf '%s\n' "$install" | while IFS= read -r rel; do
  [ -n "$rel" ] || continue
  mkdir -p "$dir/$(dirname "$rel")" && cp "$work/tree/$rel" "$dir/$rel.talvo-new" || exit 1
done || {
  printf '%s\n' "$install" | while IFS= read -r rel; do
    [ -n "$rel" ] && rm -f "$dir/$rel.talvo-new"
  done
  fail "the new program could not be copied into $dir (is the disk full?); nothing was changed"
}
printf '%s\n' "$install" | while IFS= read -r rel; do
  [ -n "$rel" ] || continue
  mv -f "$dir/$rel.talvo-new" "$dir/$rel"
done
chmod +x "$dir/talvo"
say "Talvo is up to date in $dir"
report ok "Talvo is up to date in $dir"
