#!/usr/bin/env bash
# velmora.exe under Wine where no OpenGL context can be made (the virtual display runs
# without GLX, as a computer without OpenGL 3 has none; see scripts/test-windows): it must
# say so in a message box, since a Windows program
# started from Explorer has no console, and still write the error line to standard error
# and end with status 1. The box is saved as a picture beside the build (no_window_box.png),
# then closed as a user would.
#   no_window_session.sh <wine> <velmora.exe> <window helper> <picture path>
set -uo pipefail
wine=$1
exe=$2
helper=$3
picture=$4
log=$(mktemp)
pid=""
fail() {
  echo "FAIL (velmora.exe without OpenGL under Wine): $*" >&2
  cat "$log" >&2
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  exit 1
}

"$wine" "$exe" 2>"$log" >/dev/null &
pid=$!
id=""
for _ in $(seq 1 300); do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '"Velmora": (' | awk '{print $1}' | head -n1)
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$id" ] || fail "no message box titled 'Velmora' (the program ended or hung without one)"
grep -q "^Error: WGL: " "$log" || fail "no 'Error: WGL: ...' line on standard error before the box"
sleep 1  # the box paints its text after it maps
import -window "$id" "$picture" 2>/dev/null || echo "no picture of the box could be taken" >&2
# Closed as a user would: Enter presses its OK button.
xdotool key --window "$id" Return 2>/dev/null || "$helper" close "$id"
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after the box was closed"
wait "$pid"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "velmora.exe without OpenGL under Wine: message box shown ($(grep -m1 '^Error: ' "$log" | tr -d '\r')), closed, exit 1"
rm -f "$log"
