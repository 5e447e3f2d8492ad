#!/usr/bin/env bash
# The program starts without libcurl and the dozens of libraries it pulls in: the HTTP
# library is opened when a request first needs it, so none of them delays the window.
set -uo pipefail
bin=$1
libs=$(ldd "$bin") || { echo "FAIL: ldd could not read $bin"; exit 1; }
if grep -q 'libcurl' <<<"$libs"; then
  echo "FAIL: the program loads libcurl at start:"
  echo "$libs"
  exit 1
fi
echo "ok: $(wc -l <<<"$libs") libraries at start, libcurl not among them"
