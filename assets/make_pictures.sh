#!/usr/bin/env bash
# Draws the window icon and the two logos (ImageMagick 6). The PNG files are kept
# in the repository; run this only to change the pictures.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# The mark: an orange rounded square with a white play triangle and three rank bars.
mark() {  # size output
  local s=$1 out=$2
  convert -size 256x256 xc:none \
    -fill '#EA580C' -draw 'roundrectangle 8,8 247,247 56,56' \
    -fill white -draw 'polygon 84,62 84,150 160,106' \
    -fill '#FFEDD5' -draw 'roundrectangle 70,176 100,206 6,6' \
    -fill '#FED7AA' -draw 'roundrectangle 113,166 143,206 6,6' \
    -fill white -draw 'roundrectangle 156,150 186,206 6,6' \
    -resize "${s}x${s}" "PNG32:$out"
}

mark 256 icon.png
mark 104 /tmp/velmora_mark.png

logo() {  # text-colour accent-colour output
  convert -size 504x120 xc:none \
    /tmp/velmora_mark.png -geometry +8+8 -composite \
    -font "$font" -pointsize 64 -fill "$1" -annotate +128+82 'Velmora' \
    -fill "$2" -draw 'roundrectangle 132,96 250,102 3,3' \
    "PNG32:$3"
}

logo '#F6EDE4' '#FB923C' logo_dark.png
logo '#1E2226' '#C2410C' logo_light.png
rm -f /tmp/velmora_mark.png
