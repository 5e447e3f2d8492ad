#!/usr/bin/env bash
# velmora.exe under Wine, inside a virtual display (see scripts/test-windows): started with
# no configuration file, its window must open with the exact title, and the program must
# write %APPDATA%\Velmora\config.json with a device id; then it is asked to close and must
# end with status 0.
set -uo pipefail
wine=$1
exe=$2
helper=$3
appdata=$4
title='Velmora — YouTube Search, Target Video Finder & Rank Monitor'
log=$(mktemp)
fail() {
  echo "FAIL (velmora.exe under Wine): $*" >&2
  cat "$log" >&2
  kill "$pid" 2>/dev/null
  exit 1
}

[ ! -e "$appdata/Velmora/config.json" ] || fail "a configuration file is there before the start"
# Wine starts its desktop process when the first window is made and gives it ten seconds;
# on a cold, loaded machine that can run out, and the program is told that no window can be
# made. Only that case is tried again, on the desktop that has started meanwhile.
id=""
for attempt in 1 2 3; do
  "$wine" "$exe" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null && break
  if [ "$attempt" -lt 3 ] && grep -q "Failed to create helper window" "$log"; then
    echo "velmora.exe under Wine: Wine's desktop was not ready (attempt $attempt), starting again" >&2
    # Again as a new user: whatever the ended start wrote goes.
    rm -rf "$appdata/Velmora"
    sleep 5
    continue
  fi
  fail "the program ended before its window showed"
done
[ -n "$id" ] || fail "no window titled '$title'"
name=$(xprop -id "$id" _NET_WM_NAME)
[ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] || fail "title is: $name"

config=$appdata/Velmora/config.json
for _ in $(seq 1 100); do
  [ -s "$config" ] && grep -Eq '"device_id": "vl-[0-9a-f]{32}"' "$config" && break
  sleep 0.1
done
[ -s "$config" ] || fail "no $config"
grep -Eq '"device_id": "vl-[0-9a-f]{32}"' "$config" || fail "no device id in $config: $(cat "$config")"
# Written in binary mode: line ends stay LF.
! grep -q $'\r' "$config" || fail "CR LF line ends in $config"

# Frames with input, then the window manager's close request.
"$helper" move "$id" || fail "could not move the pointer"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
"$helper" close "$id" || fail "could not ask the window to close"
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after the close"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
rm -f "$log"
echo "velmora.exe under Wine: window '$title' shown, $config written with a device id, closed, exit 0"
