#!/bin/sh
# Draws the window's own pictures with ImageMagick: the photograph of the
# meter (a 401 x 380 JPEG) and the window icon (32 x 32, 16 colours).
# Usage: tools/artwork/draw.sh [output folder]   (default: app/images)
# tools/artwork/icons.sh then draws the desktop icons after the window icon.
set -eu

out=${1:-$(dirname "$0")/../../app/images}
mkdir -p "$out"
mono=$(fc-match -f '%{file}' 'Liberation Mono:bold')
sans=$(fc-match -f '%{file}' 'Liberation Sans:bold')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The board: green with copper traces under the solder mask, mounting holes,
# silkscreen, a controller chip and a few small parts.
convert -size 401x380 gradient:'#d9d4c8'-'#b9b3a6' \
    -fill '#00000040' -draw 'roundrectangle 40,40 392,352 14,14' -blur 0x6 \
    -fill '#1f6b32' -stroke '#15501f' -strokewidth 2 -draw 'roundrectangle 30,30 384,344 12,12' \
    -stroke '#2e8a45' -strokewidth 3 -fill none \
    -draw 'polyline 70,190 104,190 104,120 140,120' \
    -draw 'polyline 70,200 110,200 110,240 150,240' \
    -draw 'line 250,236 250,262' -draw 'line 300,236 300,262' \
    -draw 'polyline 118,300 118,338 360,338' \
    -draw 'polyline 350,90 368,90 368,300' \
    -stroke '#c8a85a' -strokewidth 3 -fill '#2a2a2a' \
    -draw 'circle 46,46 53,46' -draw 'circle 368,46 375,46' -draw 'circle 46,328 53,328' -draw 'circle 368,328 375,328' \
    -stroke none -fill '#101010' -draw 'rectangle 66,232 110,276' \
    -fill '#b8b8b8' \
    -draw 'rectangle 62,236 66,239' -draw 'rectangle 62,246 66,249' -draw 'rectangle 62,256 66,259' -draw 'rectangle 62,266 66,269' \
    -draw 'rectangle 110,236 114,239' -draw 'rectangle 110,246 114,249' -draw 'rectangle 110,256 114,259' -draw 'rectangle 110,266 114,269' \
    -fill '#3a2a1c' -draw 'rectangle 80,140 94,147' -draw 'rectangle 80,160 94,167' -draw 'rectangle 340,120 354,127' \
    -fill '#c9c0a8' -draw 'rectangle 78,140 81,147' -draw 'rectangle 93,140 96,147' \
    -draw 'rectangle 78,160 81,167' -draw 'rectangle 93,160 96,167' \
    -draw 'rectangle 338,120 341,127' -draw 'rectangle 353,120 356,127' \
    -font "$sans" -fill '#f2f2f2' -pointsize 13 -draw "text 140,222 'RF Corvane  0-8000MHz'" \
    -pointsize 9 -draw "text 58,292 'MCU'" -draw "text 44,110 'RF IN'" \
    -draw "text 134,330 'GND  VCC   TX    RX   DTR   5V'" \
    "$tmp/board.png"

# The OLED module: glass in a dark frame, four lines of blue-white text.
convert -size 214x132 xc:'#1b1b1e' \
    -fill '#050608' -draw 'rectangle 8,12 205,118' \
    -font "$mono" -fill '#bfe6ff' -pointsize 20 \
    -draw "text 20,38 '2400 MHz'" \
    -draw "text 20,62 '-15.3 dBm'" \
    -draw "text 20,86 '56.0 uVpp'" \
    -draw "text 20,110 'Off 30 dB'" \
    -fill '#ffffff18' -draw 'polygon 8,12 120,12 60,118 8,118' \
    "$tmp/oled.png"

# The RF connector: a gold SMA jack with its hex nut, sticking out on the left.
convert -size 80x70 xc:none \
    -fill '#b08d3a' -stroke '#6e5520' -strokewidth 1 -draw 'rectangle 44,8 78,62' \
    -fill '#d8b45a' -draw 'polygon 20,14 40,14 46,35 40,56 20,56 14,35' \
    -fill '#e8c86a' -draw 'rectangle 0,22 22,48' \
    -fill '#f0f0f0' -stroke '#999999' -draw 'circle 8,35 12,35' \
    -fill '#fff4c0' -stroke none -draw 'rectangle 2,24 20,28' \
    "$tmp/sma.png"

# A push-button: a black round cap on a silver square body.
convert -size 40x40 xc:none \
    -fill '#c8c8c8' -stroke '#7a7a7a' -draw 'roundrectangle 2,2 37,37 3,3' \
    -fill '#202020' -stroke '#000000' -draw 'circle 20,20 20,7' \
    -fill '#50505080' -stroke none -draw 'circle 16,15 16,11' \
    "$tmp/key.png"

# The header: a black plastic strip with six gold pins seen end-on.
convert -size 222x22 xc:'#111111' \
    -fill '#d4af37' -stroke '#8a6d1c' \
    -draw 'rectangle 12,6 22,16' -draw 'rectangle 48,6 58,16' -draw 'rectangle 84,6 94,16' \
    -draw 'rectangle 120,6 130,16' -draw 'rectangle 156,6 166,16' -draw 'rectangle 192,6 202,16' \
    "$tmp/pins.png"

convert "$tmp/board.png" \
    "$tmp/oled.png" -geometry +140+52 -composite \
    "$tmp/sma.png" -geometry +0+160 -composite \
    "$tmp/key.png" -geometry +130+244 -composite \
    "$tmp/key.png" -geometry +180+244 -composite \
    "$tmp/key.png" -geometry +230+244 -composite \
    "$tmp/key.png" -geometry +280+244 -composite \
    "$tmp/key.png" -geometry +330+244 -composite \
    "$tmp/pins.png" -geometry +128+294 -composite \
    -attenuate 0.25 +noise Gaussian -blur 0x0.6 \
    -strip -quality 90 "$out/meter.jpg"

# The window icon: a yellow degree sign and a capital C on black.
convert -size 32x32 xc:black -fill none -stroke '#ffff00' -strokewidth 2 -draw 'circle 6,7 6,3' \
    -stroke none -font "$sans" -fill '#ffff00' -pointsize 30 -draw "text 11,29 'C'" \
    -colors 16 -strip PNG8:"$out/icon.png"
