#!/usr/bin/env bash
# The desktop's file chooser for real, as a user meets it: one private X server,
# the chooser probe started once per case, keys and clicks from xdotool, and the
# record the export hands back compared with what the user chose.
#   chooser_test.sh PROBE WORKDIR
set -euo pipefail
probe=$1 work=$2
source "$(dirname "$0")/../e2e/lib.sh"

rm -rf "$work"
mkdir -p "$work"
e2e_start_display "$work"

# Xvfb resets when its last client leaves and refuses connections while it
# does, which a probe starting just then would take for no display at all. One
# client held for the whole run keeps the server from resetting between the
# short-lived probes; xprop prints the root's properties once it is connected.
for ((tries = 0; ; tries++)); do
  [ $tries -lt 50 ] || e2e_fail "no client stays connected to the X server"
  rm -f "$work/held"
  xprop -root -spy >"$work/held" 2>&1 &
  holder=$!
  until [ -s "$work/held" ] || ! kill -0 "$holder" 2>/dev/null; do sleep 0.1; done
  if kill -0 "$holder" 2>/dev/null && grep -q '^_\?[A-Z]' "$work/held"; then break; fi
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  sleep 0.2
done
E2E_PIDS+=("$holder")

# GTK's replace question: a dialog window of the probe not named as the
# chooser (a chooser shown a second time would be). Completion popups, menus
# and tooltips are windows of other types.
question() {
  local id
  for id in $(xdotool search --onlyvisible --class '^volmer_chooser_probe$' 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null || true)" != "$caption" ] || continue
    if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG'; then
      echo "$id"
      return
    fi
  done
}
asked() { [ -n "$(question)" ]; }
answered() { ! asked; }

# Waits for the probe to end; a replace question on the way fails the case
# unless it was answered by a step already.
wait_for_answer() {
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    [ -z "$(question)" ] || e2e_fail "$what: a replace question was asked"
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] || e2e_fail "$what: the chooser is still open; windows: $(e2e_window_names)"
    sleep 0.1
    waited=$((waited + 1))
  done
  e2e_wait_exit "$pid" || e2e_fail "$what: the probe failed: $(cat "$folder.log")"
}

# Steps:
#   type:TEXT    replaces the name field's text with TEXT
#   key:KEYS     presses KEYS (xdotool names) in the chooser
#   filter:N     picks the N-th entry of the type list (1 = the first)
#   first        opens the first file of the list; the folder loads on its own
#                time, so this is tried again until the chooser has closed
#   question:KEY waits for the replace question and presses KEY in it
run_case() {
  local mode=$1 title=$2 files=$4 steps=$5 expected=$6 step
  caption=$3
  folder=$work/case$((++number))
  mkdir -p "$folder"
  for f in $files; do echo old >"$folder/$f"; done
  e2e_log "case $number: $what"
  export E2E_PROGRAM_LOG=$folder.log  # shown when the case fails
  "$probe" "$mode" "$folder" "$title" >"$folder.out" 2>"$folder.log" &
  pid=$!
  E2E_PIDS+=("$pid")
  chooser=$(e2e_wait_window "^$caption\$")
  # The chooser takes the focus for its name field just after it is mapped.
  e2e_wait_for timeout 5 xdotool windowfocus --sync "$chooser"
  for step in $steps; do
    case $step in
      type:*)
        xdotool key --clearmodifiers ctrl+a
        xdotool type --clearmodifiers --delay 30 -- "${step#type:}" ;;
      key:*) xdotool key --clearmodifiers --delay 60 "${step#key:}" ;;
      filter:*)
        # The type list sits at the right end of the row above the buttons.
        local X Y WIDTH HEIGHT SCREEN WINDOW
        eval "$(xdotool getwindowgeometry --shell "$chooser")"
        xdotool mousemove --window "$chooser" $((WIDTH - 60)) $((HEIGHT - 69)) click 1
        sleep 0.5
        for ((i = 1; i < ${step#filter:}; i++)); do xdotool key Down; done
        xdotool key Return ;;
      first)
        local tries=0
        while kill -0 "$pid" 2>/dev/null && [ $tries -lt "$E2E_TIMEOUT" ]; do
          xdotool key --clearmodifiers Home Return
          sleep 1
          tries=$((tries + 1))
        done ;;
      question:*)
        local id
        e2e_wait_for asked
        id=$(question)
        e2e_wait_for timeout 5 xdotool windowfocus --sync "$id"
        xdotool key --clearmodifiers "${step#question:}"
        e2e_wait_for answered ;;
    esac
  done
  wait_for_answer
  local got
  got=$(cat "$folder.out")
  [ "$got" = "${expected//@/$folder}" ] || e2e_fail "$what: got '$got', expected '${expected//@/$folder}'"
}

number=0
# what | export | title | caption shown | files in the folder | steps | record handed back
# The probe offers "Windows-Bitmap (*.bmp)" (type 2) and "Alle Dateien (*.*)"
# (untyped), starts in the case's folder with alt.bmp as the current name, and
# prints the result, the type and the name (@ = the folder).
while IFS='|' read -r what mode title caption files steps expected; do
  [ -n "$what" ] || continue
  run_case "$mode" "$title" "$caption" "$files" "$steps" "$expected"
done <<'CASES'
a bare name gets the default extension|savenc|Volmer Probe|Volmer Probe||type:neu key:Return|result=0 type=2 name=@/neu.bmp
a bare name whose file exists is asked about at the first press|save|Volmer Probe|Volmer Probe|old.bmp|type:old key:Return question:Return|result=0 type=2 name=@/old.bmp
the save export asks before replacing|save|Volmer Probe|Volmer Probe|alt.bmp|key:Return question:Return|result=0 type=2 name=@/alt.bmp
the save export without the check does not ask|savenc|Volmer Probe|Volmer Probe|alt.bmp|key:Return|result=0 type=2 name=@/alt.bmp
the filter in force when the user accepts is the one reported|savenc|Volmer Probe|Volmer Probe||filter:2 type:scan.tif key:Return|result=0 type=255 name=@/scan.tif
patterns match names regardless of case|open|Volmer Probe|Volmer Probe|A.BMP b.bmp a.txt|first|result=0 type=2 name=@/A.BMP
an empty title shows the desktop's caption; Escape cancels|open||Datei öffnen||key:Escape|result=249 type=99 name=@/alt.bmp
the cancel button cancels|save||Datei speichern||key:alt+a|result=249 type=99 name=@/alt.bmp
CASES
e2e_log "all $number cases passed"
