#!/usr/bin/env bash
# end_test.sh PROGRAM WORK
#
# The program ended from outside, on a private X server: by SIGTERM, SIGHUP
# and SIGINT, and by the X server going away. Each time a scanned page has
# just been sent, so a temporary "Bild senden" file exists; it must be gone
# when the program is; a signal ends the program with 128 + its number, the
# lost X server with the status 1 the platform ends it with (not a crash).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
program=$1 work=$2

rm -rf "$work"
mkdir -p "$work/bin" "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
# The forward target records the file it was given.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/sent"\n' "$work" >"$work/bin/protokoll"
chmod +x "$work/bin/protokoll"
settings="$XDG_CONFIG_HOME/TORV/Selvane/Corvane Twain Reader.conf"
mkdir -p "$(dirname "$settings")"
printf '[Settings]\nFwTitle1=Protokoll\nFwCommand1=protokoll\nReferNum=0\n' >"$settings"
printf 'auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n' >"$work/scenario.txt"
unset TMP   # temporary files then go to TMPDIR

sent_lines() { if [ -f "$work/sent" ]; then wc -l <"$work/sent"; else echo 0; fi; }
more_sent() { [ "$(sent_lines)" -gt "$1" ]; }

# start_and_send: starts the program in the background (pid in $pid), scans a
# page and sends it; the temporary file it wrote is in $temp.
start_and_send() {
  local before main='^Corvane Twain Reader'
  before=$(sent_lines)
  E2E_PROGRAM_LOG=$work/kivrel.log
  PATH=$work/bin:$PATH KIVREL_VIRTUAL_SCANNER_SCENARIO=$work/scenario.txt QT_QPA_PLATFORM=xcb \
    "$program" >"$work/kivrel.log" 2>&1 &
  pid=$!
  E2E_PIDS+=("$pid")
  e2e_wait_window "$main" >/dev/null
  e2e_keys "$main" ctrl+b
  e2e_wait_window 'Tavek1' >/dev/null
  e2e_keys Tavek1 alt+b Return
  e2e_wait_for more_sent "$before"
  temp=$(tail -n 1 "$work/sent")
  case $temp in
    "$TMPDIR"/*.bmp) ;;
    *) e2e_fail "the page was sent as $temp, not as a temporary BMP file" ;;
  esac
  [ -f "$temp" ] || e2e_fail "the sent file $temp does not exist"
}

for signal in TERM HUP INT; do
  e2e_log "--- SIG$signal"
  e2e_start_display "$work"
  start_and_send
  kill -s "$signal" "$pid"
  status=0
  e2e_wait_exit "$pid" || status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" = "$expected" ] || e2e_fail "SIG$signal: the program ended with $status, not $expected"
  [ ! -e "$temp" ] || e2e_fail "SIG$signal: the temporary file $temp outlived the program"
  e2e_cleanup
done

e2e_log "--- the X server goes"
e2e_start_display "$work"
xvfb=${E2E_PIDS[-1]}
start_and_send
kill "$xvfb"
status=0
e2e_wait_exit "$pid" || status=$?
[ "$status" = 1 ] || e2e_fail "without its X server the program ended with status $status, not 1"
[ ! -e "$temp" ] || e2e_fail "the temporary file $temp outlived the program and its X server"
e2e_log "ending done"
