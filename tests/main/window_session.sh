#!/usr/bin/env bash
# Runs inside the virtual display (see window_test.sh).
set -uo pipefail
bin=$1
helper=$2
home=$3
title='Velmora — YouTube Search, Target Video Finder & Rank Monitor'
fail() { echo "FAIL: $*" >&2; cat "$home/stderr" >&2 2>/dev/null; kill "$pid" 2>/dev/null; exit 1; }

# Under load the display may take a moment after xvfb-run hands it over: wait until it
# answers, so that only the program's own failures fail the test.
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

"$bin" 2>"$home/stderr" &
pid=$!

id=""
for _ in $(seq 1 150); do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n1)
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
  sleep 0.2
done
[ -n "$id" ] || fail "no window titled '$title'"

# GLFW sets the size limits and the icon just after the window appears: read until they
# are all there, for up to ten seconds, then judge what was read last.
check_window() {
  name=$(xprop -id "$id" _NET_WM_NAME)
  size=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
  hints=$(xprop -id "$id" WM_NORMAL_HINTS)
  icon=$(xprop -id "$id" -notype 32c _NET_WM_ICON | head -c 40)
  class=$(xprop -id "$id" WM_CLASS)
  [ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] && [ "$size" = "1240x820" ] &&
    [[ "$hints" == *"program specified minimum size: 920 by 620"* ]] &&
    [[ "$icon" == "_NET_WM_ICON = 256, 256,"* ]] && [[ "$class" == *'"Velmora"'* ]]
}
for _ in $(seq 1 100); do
  check_window && break
  sleep 0.1
done
[ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] || fail "title is: $name"
[ "$size" = "1240x820" ] || fail "size is $size"
[[ "$hints" == *"program specified minimum size: 920 by 620"* ]] || fail "no minimum size: $hints"
[[ "$icon" == "_NET_WM_ICON = 256, 256,"* ]] || fail "no 256 x 256 icon: $icon"
[[ "$class" == *'"Velmora"'* ]] || fail "application name is: $class"

# A few seconds of life with input, so frames are drawn; the program must still be there.
"$helper" move "$id" || fail "could not move the pointer"
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"

"$helper" close "$id" || fail "could not ask the window to close"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "still running 10 s after the close"
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
echo "window shown, closed, exit 0"
