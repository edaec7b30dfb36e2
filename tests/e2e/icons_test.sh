#!/usr/bin/env bash
# icons_test.sh HICOLOR: the program icon as the build renders it for the icon
# theme: every size there, square, drawn on a transparent ground, and the
# scalable SVG showing the same picture as the program's own drawing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
icons=$1 work=$2
mkdir -p "$work"

for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x$size/apps/kivrel.png
  [ "$(identify -format '%w %h' "$png")" = "$size $size" ] || e2e_fail "$png is not $size x $size"
  [ "$(identify -format '%[opaque]' "$png")" = false ] || e2e_fail "$png has no transparent ground"
  e2e_not_blank "$png"
done

# The SVG rasterised (ImageMagick's own renderer) against the rendering of the
# program's drawing; a mirrored icon is about 0.16 off, the twins about 0.03.
for size in 64 256; do
  convert -background none -density 768 "$icons/scalable/apps/kivrel.svg" -resize "${size}x$size" "$work/svg$size.png"
  # compare exits 1 whenever the pictures differ at all; the distance decides.
  distance=$({ compare -metric RMSE "$icons/${size}x$size/apps/kivrel.png" "$work/svg$size.png" null: 2>&1 || true; } |
    sed 's/.*(\(.*\))/\1/')
  awk -v d="$distance" 'BEGIN { exit !(d < 0.08) }' ||
    e2e_fail "the scalable icon differs from the drawn one at $size pixels (RMSE $distance)"
done
e2e_log "icons fine"
