#!/usr/bin/env bash
# The program under Xvfb: its window shows with the exact title and size, survives a few
# seconds of frames (input included), closes on the window manager's request and exits 0.
set -euo pipefail
bin=$1
helper=$2
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A private configuration folder, and a server address nothing listens on.
export APPDATA="$home" VELMORA_API_URL="http://127.0.0.1:9" LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1400x900x24" bash "$here/window_session.sh" "$bin" "$helper" "$home"
