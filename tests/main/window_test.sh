#!/usr/bin/env bash
# The program under Xvfb: its window shows with the exact title and size, survives a few
# seconds of frames (input included), closes on the window manager's request and exits 0,
# although its account refresh is still waiting on a server that never answers.
set -euo pipefail
bin=$1
helper=$2
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
"$helper" hang "$home/port" &
hanger=$!
trap 'kill $hanger 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 1 50); do [ -s "$home/port" ] && break; sleep 0.1; done
port=$(cat "$home/port")
# A private configuration folder, signed in, pointed at the silent server.
mkdir -p "$home/Velmora"
printf '{"auth_token": "test-token", "api_url": "http://127.0.0.1:%s", "device_id": "vl-0123456789abcdef0123456789abcdef"}\n' \
  "$port" >"$home/Velmora/config.json"
export APPDATA="$home" LIBGL_ALWAYS_SOFTWARE=1
xvfb-run -a -s "-screen 0 1400x900x24" bash "$here/window_session.sh" "$bin" "$helper" "$home"
