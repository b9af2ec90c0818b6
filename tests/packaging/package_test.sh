#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR
# Packs BUILD_DIR into the two Debian packages, inspects them, installs them
# with apt-get, starts the programs from /usr/bin, removes and purges them.
# Nothing stays installed, whatever the outcome.
set -uo pipefail
src=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root"
  exit 77
fi
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

export DEBIAN_FRONTEND=noninteractive
purge() { apt-get purge -y -qq talvo talvo-server >/dev/null 2>&1 || dpkg --purge talvo talvo-server >/dev/null 2>&1; }
cleanup() {
  purge
  rm -rf "$work"
}
trap cleanup EXIT
# A run stopped half-way left its packages behind.
purge

# --- making them (the suite's own build, light compression) ------------------
if ! "$src/scripts/package" --build-dir "$build" --out "$work/out" --fast >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  fail "scripts/package makes the packages and lintian finds no error"
  exit 1
fi
echo "ok: scripts/package makes the packages and lintian finds no error"
client=$(ls "$work"/out/talvo_*_amd64.deb)
server=$(ls "$work"/out/talvo-server_*_amd64.deb)

# --- what they hold ----------------------------------------------------------
dpkg-deb -c "$client" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's|^\./|/|' >"$work/client.lst"
dpkg-deb -c "$server" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's|^\./|/|' >"$work/server.lst"
for f in /usr/bin/talvo /usr/bin/talvo-remote /usr/bin/talvo-setup /usr/lib/talvo/talvo /usr/lib/talvo/talvo.ini \
  /usr/lib/talvo/packaged-version /usr/lib/talvo/lang/english.tli /usr/lib/talvo/libTalvoRes.so \
  /usr/share/applications/talvo.desktop /usr/share/mime/packages/talvo.xml \
  /usr/share/icons/hicolor/48x48/apps/talvo.png /usr/share/icons/hicolor/256x256/apps/talvo.png \
  /usr/share/metainfo/org.talvo.Talvo.metainfo.xml /usr/share/man/man1/talvo.1.gz /usr/share/doc/talvo/copyright; do
  check "talvo holds $f" grep -q "^$f\( \|$\)" "$work/client.lst"
done
check "/usr/bin/talvo starts the installed program" grep -q "^/usr/bin/talvo -> ../lib/talvo/talvo$" "$work/client.lst"
check "talvo holds no user data" bash -c "! grep -E '^/usr/lib/talvo/(Cache/|accountcerts.ini|talvo.lock|kc.319|shipped-files.txt)' '$work/client.lst'"
for f in /usr/bin/talvo-server /lib/systemd/system/talvo-server.service /etc/talvo-server/talvo-server.conf \
  /usr/share/man/man1/talvo-server.1.gz; do
  check "talvo-server holds $f" grep -q "^$f$" "$work/server.lst"
done
check "the server is not in the client's package" bash -c "! grep -q talvo-server '$work/client.lst'"
for deb in "$client" "$server"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  check "$(basename "$deb") depends on run-time libraries only" bash -c "[ -n '$depends' ] && ! grep -q -- '-dev\b' <<<'$depends'"
done
check "the server's settings are a conffile" bash -c "dpkg-deb -I '$server' conffiles | grep -qx /etc/talvo-server/talvo-server.conf"
mkdir -p "$work/ctl"
dpkg-deb -e "$server" "$work/ctl"
check "the server's postinst makes the system user" grep -q "adduser --system" "$work/ctl/postinst"
check "the server's unit is not enabled by the package" bash -c "! grep -q 'systemctl enable' '$work/ctl/postinst'"
check "the menu entry starts /usr/bin/talvo" bash -c "dpkg-deb --fsys-tarfile '$client' | tar -xO ./usr/share/applications/talvo.desktop | grep -qx 'Exec=/usr/bin/talvo %F'"

# --- installing them ---------------------------------------------------------
if ! apt-get install -y -qq "$client" "$server" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "apt-get installs both packages"
  exit 1
fi
echo "ok: apt-get installs both packages"
version=$(dpkg-deb -f "$client" Version)
check "talvo --version from /usr/bin" bash -c "/usr/bin/talvo --version | grep -q '^talvo $version'"
check "talvo-server --version from /usr/bin" bash -c "/usr/bin/talvo-server --version | grep -q '$version'"
check "the system user exists" getent passwd talvo-server
check "the server's data directory is the service user's" bash -c "[ \"\$(stat -c %U /var/lib/talvo-server)\" = talvo-server ]"
check "the service keeps its accounts from other users" bash -c \
  "grep -qx 'StateDirectoryMode=07[0-5]0' /lib/systemd/system/talvo-server.service && grep -qx 'UMask=00[0-7]7' /lib/systemd/system/talvo-server.service"
check "the unit is not enabled" bash -c "[ ! -e /etc/systemd/system/multi-user.target.wants/talvo-server.service ]"
check "the installed tree is read-only for users" bash -c "[ \"\$(stat -c %a /usr/lib/talvo/talvo.ini)\" = 644 ] && [ \"\$(stat -c %U /usr/lib/talvo/talvo.ini)\" = root ]"

# The first start makes the user's own program directory from the
# installed tree (talvo-setup, as a user setting up without an account).
home=$work/home
mkdir -p "$home"
if HOME=$home XDG_DATA_HOME= /usr/bin/talvo-setup --no-account >"$work/setup.log" 2>&1; then
  echo "ok: talvo-setup runs from /usr/bin"
else
  cat "$work/setup.log"
  fail "talvo-setup runs from /usr/bin"
fi
user=$home/.local/share/talvo
check "the first start makes ~/.local/share/talvo" test -f "$user/talvo.ini"
check "it holds the shipped data" test -f "$user/lang/english.tli"
check "it records what was shipped" test -f "$user/shipped-files.txt"
check "the programs stay installed" bash -c "[ ! -e '$user/talvo' ] && [ ! -e '$user/libTalvoRes.so' ]"
check "it is the user's alone" bash -c "[ \"\$(stat -c %a '$user')\" = 700 ]"
echo "my note" >"$user/db/note.txt"

# The client starts from /usr/bin on that directory: its resource library
# comes from the installed tree, and it reaches its main window.
HOME=$home XDG_DATA_HOME= /usr/bin/talvo-setup --tid 100000 --nick alice --password alice1 --server 127.0.0.1 \
  --port 9 --allow-plain >>"$work/setup.log" 2>&1
runtime=$(mktemp -d -p "$work")
chmod 700 "$runtime"
HOME=$home XDG_DATA_HOME= XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen TALVO_NO_BROWSER=1 TALVO_SPLASH_MS=0 \
  TALVO_STARTUP_REPORT=1 /usr/bin/talvo /background >"$work/client.log" 2>&1 &
client_pid=$!
for _ in $(seq 1 120); do
  grep -q "main window shown" "$work/client.log" && break
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.5
done
if grep -q "main window shown" "$work/client.log"; then
  echo "ok: talvo from /usr/bin reaches its main window"
else
  cat "$work/client.log"
  fail "talvo from /usr/bin reaches its main window"
fi
kill "$client_pid" 2>/dev/null
for _ in $(seq 1 40); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.25; done
kill -9 "$client_pid" 2>/dev/null
wait "$client_pid" 2>/dev/null
check "the client keeps no desktop files of its own" bash -c "[ ! -e '$home/.local/share/applications/talvo.desktop' ]"

# --- removing and purging ----------------------------------------------------
apt-get remove -y -qq talvo talvo-server >/dev/null 2>&1
check "removal leaves the user's data" test -f "$user/db/note.txt"
check "removal keeps the server's accounts directory" test -d /var/lib/talvo-server
check "removal takes the program away" test ! -e /usr/bin/talvo
purge
check "purging removes the server's data" test ! -e /var/lib/talvo-server
check "purging leaves the user's data" test -f "$user/db/note.txt"
check "nothing stays installed" bash -c "! dpkg-query -W -f='\${Status}\n' talvo talvo-server 2>/dev/null | grep -q 'ok installed'"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
