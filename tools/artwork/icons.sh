#!/bin/sh
# Draws the desktop icon for the hicolor theme at 32, 64, 128 and 256 pixels:
# the window icon (a yellow degree sign and a capital C on black) drawn anew
# at each size rather than scaled up. The 32-pixel one is the window icon itself.
# Usage: tools/artwork/icons.sh [output folder]   (default: packaging/icons)
set -eu

here=$(dirname "$0")
out=${1:-$here/../../packaging/icons}
sans=$(fc-match -f '%{file}' 'Liberation Sans:bold')

mkdir -p "$out/32x32/apps"
cp "$here/../../app/images/icon.png" "$out/32x32/apps/corvanerf.png"
for size in 64 128 256; do
    s=$((size / 32))
    mkdir -p "$out/${size}x${size}/apps"
    convert -size "${size}x${size}" xc:black -fill none -stroke '#ffff00' -strokewidth $((2 * s)) \
        -draw "circle $((6 * s)),$((7 * s)) $((6 * s)),$((3 * s))" \
        -stroke none -font "$sans" -fill '#ffff00' -pointsize $((30 * s)) -draw "text $((11 * s)),$((29 * s)) 'C'" \
        -strip PNG24:"$out/${size}x${size}/apps/corvanerf.png"
done
