#!/usr/bin/env bash
# ocr_batch.sh [BUILD]: text recognition of a batch, whole process.
#   one page's time, ten pages' time against one page x 10 / cores (goal at
#   most 1.3), and the PDF's size with text against the same PDF without
#   (goal at most 1.15). Needs the build's kivrel-convert and virtual_pages.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/virtual_pages" "$work" 10 300
pages=()
for n in $(seq 1 10); do pages+=("$work/page$n.bmp"); done
cores=$(nproc)
now() { date +%s.%N; }
best() { sort -g | head -n 1; }

one=$(for run in 1 2 3; do
  t0=$(now); "$build/bin/kivrel-convert" "$work/page1.bmp" "$work/one.pdf" --ocr; t1=$(now)
  echo "$t1 - $t0" | bc -l
done | best)
ten=$(for run in 1 2 3; do
  t0=$(now); "$build/bin/kivrel-convert" "${pages[@]}" "$work/ten.pdf" --ocr; t1=$(now)
  echo "$t1 - $t0" | bc -l
done | best)
"$build/bin/kivrel-convert" "${pages[@]}" "$work/plain.pdf"
# Ten pages cannot take less than one page's time: the ideal uses at most ten cores.
used=$((cores < 10 ? cores : 10))
ideal=$(echo "$one * 10 / $used" | bc -l)
with=$(stat -c %s "$work/ten.pdf") without=$(stat -c %s "$work/plain.pdf")
printf 'cores %d\none page %.2f s, ten pages %.2f s, ideal %.2f s: ratio %.2f (goal <= 1.3)\n' \
  "$cores" "$one" "$ten" "$ideal" "$(echo "$ten / $ideal" | bc -l)"
printf 'PDF with text %d bytes, without %d bytes: ratio %.3f (goal <= 1.15)\n' \
  "$with" "$without" "$(echo "$with / $without" | bc -l)"
