#!/usr/bin/env bash
# Closes the program's window many times while its workers are still busy: each round starts
# it signed in against a server that accepts and never answers (its account refresh still in
# flight at the close), moves the pointer across it, asks it to close and checks
# that it ends with status 0 and says nothing of a crash. Not part of the suite (it takes
# minutes); run by hand after changes to the exit path:
#
#   xvfb-run -a -s "-screen 0 1400x900x24" tests/main/close_hunt.sh ROUNDS HELPER PROGRAM [ARGS...]
#
# PROGRAM is build/src/main/velmora, or Wine with velmora.exe (then set WINE_APPDATA to the
# Wine prefix's Roaming folder, as a Linux path).
set -uo pipefail
rounds=$1
helper=$2
shift 2
title='Velmora — YouTube Search, Target Video Finder & Rank Monitor'
export LIBGL_ALWAYS_SOFTWARE=1
if [ -n "${WINE_APPDATA:-}" ]; then
  home=$WINE_APPDATA
else
  home=$(mktemp -d)
  export APPDATA=$home
fi
work=$(mktemp -d)
"$helper" hang "$work/port" &
hanger=$!
trap 'kill $hanger 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
failures=0
for round in $(seq 1 "$rounds"); do
  mkdir -p "$home/Velmora"
  printf '{"auth_token": "test-token", "api_url": "http://127.0.0.1:%s", "device_id": "vl-0123456789abcdef0123456789abcdef", "load_thumbnails": true}\n' \
    "$port" >"$home/Velmora/config.json"
  "$@" >"$work/log" 2>&1 &
  pid=$!
  id=""
  for _ in $(seq 1 600); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "round $round: no window" >&2
    cat "$work/log" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    failures=$((failures + 1))
    continue
  fi
  "$helper" move "$id" >/dev/null 2>&1
  # Close at a different point of the session each round.
  [ $((round % 3)) -eq 0 ] || sleep "0.$((round % 10))"
  "$helper" close "$id" >/dev/null 2>&1
  wait "$pid"
  status=$?
  if [ "$status" -ne 0 ] || grep -Eqi "page fault|sanitizer|segmentation|abort|wine: unhandled" "$work/log"; then
    echo "round $round: exit status $status" >&2
    cat "$work/log" >&2
    failures=$((failures + 1))
  fi
done
echo "close hunt: $rounds rounds, $failures failed"
[ "$failures" -eq 0 ]
