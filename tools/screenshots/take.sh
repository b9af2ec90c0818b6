#!/usr/bin/env bash
# Screenshots of the running program for the README, taken from the real
# windows under Xvfb: the account server with its demo accounts, the demo
# buddy bob (talvo-buddy), and the client logged in as alice, who starts a
# chat with bob through the buddy menu and types two lines; bob answers and
# the avatars move.
#
#   tools/screenshots/take.sh <build dir> <output dir> [display]
#
# Needs Xvfb, ImageMagick's import and trayer (a tray for the icon). The
# programs run on copies of the build's program tree.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:97}
bin=$build/bin
work=$(mktemp -d)
mkdir -p "$out"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
if command -v trayer >/dev/null; then
  trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
  pids+=($!)
fi

login=21100
"$bin/talvo-server" --demo --db "$work/accounts.db" --bind 127.0.0.1 --login-port $login --main-port 21101 \
  >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$login) 2>/dev/null && break; sleep 0.1; done

setup() {  # dir tid nick password bind avatar buddy...
  local dir=$1 tid=$2 nick=$3 pw=$4 bind=$5 avatar=$6
  shift 6
  mkdir -p "$dir"
  cp -r "$bin/." "$dir/"
  rm -f "$dir/talvo.lock" "$dir/db/userlist.dat"
  cp "$(dirname "$0")/../../data/talvo.ini" "$dir/talvo.ini"
  local buddies=()
  for b in "$@"; do buddies+=(--buddy "$b"); done
  "$bin/talvo-setup" --appdir "$dir" --tid "$tid" --nick "$nick" --password "$pw" --server 127.0.0.1 \
    --port $login --bind "$bind" --autoconnect --avatar "$avatar" --buddy-interval 2000 --allow-plain "${buddies[@]}"
}
setup "$work/bob" 100001 bob bob123 127.0.0.6 Robo alice:100000
setup "$work/alice" 100000 alice alice1 127.0.0.5 Sunny bob:100001 carol:100002 dave:100003 erin:100004

"$bin/talvo-buddy" --appdir "$work/bob" --reply-delay 700 >"$work/bob.log" 2>&1 &
pids+=($!)
# As scripts/run does: as root the web engine needs its sandbox off, or the
# client warns at start that pages open in the HTML window.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
TALVO_SPLASH_MS=0 TALVO_TEST_HOOKS=1 "$bin/talvo" --appdir "$work/alice" >"$work/alice.log" 2>&1 &
pids+=($!)

remote() { "$bin/talvo-remote" --appdir "$work/alice" "$@"; }
for _ in $(seq 1 100); do
  remote buddies 2>/dev/null | grep -q '^100001@127.0.0.6:N' && break
  sleep 0.3
done
sleep 1
# Alice's memos waiting on the server are announced; the picture shows the
# notice, the chat below does without it.
import -window root "$out/client-logged-in-with-tray.png"
remote hook ok >/dev/null

remote hook chat 100001 >/dev/null
sleep 3
remote hook type 100001 "Hi bob, how are you?" >/dev/null
sleep 2.5
remote hook type 100001 "lol, you always say that" >/dev/null
sleep 1.6
remote hook ok >/dev/null
sleep 0.3
import -window root "$out/peer-chat-with-demo-buddy.png"
echo "screenshots in $out"
