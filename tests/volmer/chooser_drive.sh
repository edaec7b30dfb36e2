#!/bin/sh
# Runs the chooser probe on the current X display, waits for its window, types
# a name into it and presses Enter; the probe's answer goes to <output>.
#   chooser_drive.sh <probe> <mode> <folder> <title> <typed> <output>
set -u
probe=$1 mode=$2 folder=$3 title=$4 typed=$5 out=$6

timeout 120 "$probe" "$mode" "$folder" "$title" >"$out.part" 2>"$out.log" &
pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" 2>>"$out.log" | head -n 1)
if [ -z "$win" ]; then
  echo "the chooser window did not appear" >>"$out.log"
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 3
fi
# The chooser loads its folder and takes the focus just after it is mapped.
sleep 1
timeout 20 xdotool windowfocus --sync "$win" 2>>"$out.log" || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "$typed"
sleep 0.3
xdotool key Return
wait "$pid"
status=$?
mv "$out.part" "$out"
exit $status
