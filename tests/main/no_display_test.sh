#!/usr/bin/env bash
# Without a display the program cannot open its window: "Error: " and the toolkit's
# description on standard error, exit status 1.
set -uo pipefail
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
err=$(env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$home" "$bin" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status"; exit 1; }
case "$err" in
  "Error: "?*) echo "ok: $err" ;;
  *) echo "FAIL: standard error was: $err"; exit 1 ;;
esac
