#!/bin/sh
# Runs one test program on a private X display: Xvfb on the first free
# display number (it tells us which through -displayfd), Qt on xcb, and the
# server stopped by its PID and waited for when the program ends. No window
# manager: windows are placed and raised by the program itself.
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/talvo-xvfb.XXXXXX") || exit 1
fifo="$dir/display"
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$dir/log" 2>&1 &
xpid=$!
display=$(timeout 20 head -n 1 "$fifo")
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi

# libxkbcommon-x11 hands strndup() key names that are not NUL-terminated
# (allowed: strndup stops at n); ASan's strict string check flags that
# inside the system library, so it is off for programs on this display.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export ASAN_OPTIONS
fi
# No OpenGL on this display unless the test asks for it (TALVO_XVFB_GL=1,
# for windows with a web engine view, which composes with OpenGL as in the
# user's session): Mesa's GL driver would be loaded and unloaded again
# before the leak check runs, and what it keeps could then not be told from
# our own leaks.
if [ "${TALVO_XVFB_GL:-0}" != 1 ]; then
  QT_XCB_GL_INTEGRATION=none
  export QT_XCB_GL_INTEGRATION
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -rf "$dir"
exit $rc
