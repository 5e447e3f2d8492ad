#!/usr/bin/env bash
# Wraps a PNG (up to 256 x 256) in a one-image ICO file, as Windows reads icons since Vista:
#   png-to-ico.sh <in.png> <out.ico>
set -euo pipefail
size=$(stat -c %s "$1")
byte() { printf "\\x$(printf %02x "$1")"; }
{
  printf '\x00\x00\x01\x00\x01\x00'                  # reserved, type 1 (icon), one image
  printf '\x00\x00\x00\x00\x01\x00\x20\x00'          # 256 x 256, no palette, 1 plane, 32 bits
  for shift in 0 8 16 24; do byte $(((size >> shift) & 255)); done  # the image's size
  printf '\x16\x00\x00\x00'                          # it starts after these 22 bytes
  cat "$1"
} >"$2"
