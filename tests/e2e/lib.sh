# Helpers for the desktop tests: a private X server, windows waited for by
# name, keys typed as a user types them, files polled for, screenshots checked
# not to be blank. Sourced by the test scripts (bash, set -euo pipefail).

E2E_TIMEOUT=${E2E_TIMEOUT:-60}   # seconds any single wait may take
E2E_PIDS=()                      # processes this test started, ended on exit

# Qt's X11 platform hands libxkbcommon keymap names that are not zero-terminated
# within the length it passes to strndup; the strict string checks of the
# sanitizer build would take that library's reading for ours.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}
fi

e2e_log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }
e2e_fail() {
  e2e_log "FAIL: $*"
  # What the program under test said, so that a failure far away can be read.
  if [ -n "${E2E_PROGRAM_LOG:-}" ] && [ -s "$E2E_PROGRAM_LOG" ]; then
    e2e_log "last lines of $E2E_PROGRAM_LOG:"
    tail -n 40 "$E2E_PROGRAM_LOG" >&2
  fi
  exit 1
}

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  E2E_PIDS=()
}
trap e2e_cleanup EXIT

# e2e_start_display WORKDIR: starts Xvfb on the first free display, with a
# cookie of its own, and exports DISPLAY and XAUTHORITY for it.
e2e_start_display() {
  local work=$1 auth=$1/Xauthority numberFile=$1/display cookie
  rm -f "$numberFile"
  : >"$auth"
  cookie=$(mcookie)
  # The server takes every cookie of its file, whatever display it is listed for;
  # the display number is known only once the server has chosen it.
  xauth -q -f "$auth" add ":0" MIT-MAGIC-COOKIE-1 "$cookie"
  # Only the abstract socket: a server that ends elsewhere unlinks its socket
  # file by display number, which could be a newer server's by then.
  # -noreset: the server would reset, and refuse clients for a moment, each time its last client leaves.
  Xvfb -displayfd 3 -auth "$auth" -noreset -nolisten tcp -nolisten unix -screen 0 1280x1024x24 3>"$numberFile" >"$work/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  local waited=0
  until [ -s "$numberFile" ]; do
    kill -0 "${E2E_PIDS[-1]}" 2>/dev/null || e2e_fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] || e2e_fail "Xvfb chose no display"
    sleep 0.1
    waited=$((waited + 1))
  done
  export DISPLAY=":$(tr -d '\n' <"$numberFile")"
  xauth -q -f "$auth" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
  export XAUTHORITY=$auth
  xdotool getmouselocation >/dev/null || e2e_fail "cannot reach the X server on $DISPLAY"
  e2e_log "X server on $DISPLAY"
}

# e2e_visible REGEX: the ids of the visible windows whose names match. A search
# can come back short when a window goes while it is looked at, so two searches
# in a row must agree.
e2e_visible() {
  local last now
  last=$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)
  while now=$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true) && [ "$now" != "$last" ]; do
    last=$now
  done
  printf '%s' "$now"
}

# e2e_wait_window REGEX: waits until a visible window's name matches, prints its id.
e2e_wait_window() {
  local ids waited=0
  until ids=$(e2e_visible "$1") && [ -n "$ids" ]; do
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] ||
      e2e_fail "no window named /$1/ within ${E2E_TIMEOUT}s; windows: $(e2e_window_names)"
    sleep 0.1
    waited=$((waited + 1))
  done
  head -n 1 <<<"$ids"
}

# e2e_wait_no_window REGEX: waits until no visible window's name matches.
e2e_wait_no_window() {
  local waited=0
  while [ -n "$(e2e_visible "$1")" ]; do
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] || e2e_fail "window /$1/ still open after ${E2E_TIMEOUT}s"
    sleep 0.1
    waited=$((waited + 1))
  done
}

e2e_window_names() { xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | paste -sd '|' || true; }
e2e_window_gone() { ! grep -qx "$1" <<<"$(e2e_visible '.')"; }

# e2e_focus REGEX: waits for the window and gives it the keyboard, prints its id.
e2e_focus() {
  local id
  id=$(e2e_wait_window "$1")
  xdotool windowfocus --sync "$id" || e2e_fail "cannot focus /$1/"
  printf '%s\n' "$id"
}

# e2e_keys REGEX KEY...: presses the keys in the window named REGEX.
e2e_keys() {
  local name=$1
  shift
  e2e_focus "$name" >/dev/null
  xdotool key --clearmodifiers --delay 60 "$@"
}

# e2e_answer REGEX KEY...: presses the keys in the dialog named REGEX and waits
# until that very window has gone, so that a next dialog of the same name
# cannot be taken for it.
e2e_answer() {
  local name=$1 id
  shift
  id=$(e2e_focus "$name")
  xdotool key --clearmodifiers --delay 60 "$@"
  e2e_wait_for e2e_window_gone "$id"
}

# e2e_type REGEX TEXT: types TEXT into the focused field of the window.
e2e_type() {
  e2e_focus "$1" >/dev/null
  xdotool type --clearmodifiers --delay 15 -- "$2"
}

# e2e_wait_for COMMAND...: runs COMMAND until it succeeds.
e2e_wait_for() {
  local waited=0
  until "$@" >/dev/null 2>&1; do
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] || e2e_fail "waited ${E2E_TIMEOUT}s for: $*"
    sleep 0.1
    waited=$((waited + 1))
  done
}

# e2e_wait_exit PID: waits until the process has ended, returns its status.
e2e_wait_exit() {
  local pid=$1 waited=0
  while kill -0 "$pid" 2>/dev/null; do
    [ $waited -lt $((E2E_TIMEOUT * 10)) ] || e2e_fail "process $pid still running after ${E2E_TIMEOUT}s"
    sleep 0.1
    waited=$((waited + 1))
  done
  local status=0
  wait "$pid" || status=$?
  local kept=() p
  for p in "${E2E_PIDS[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  E2E_PIDS=("${kept[@]}")
  return $status
}

# e2e_not_blank PNG: fails unless the picture has real content (more than a
# few colours, and contrast).
e2e_not_blank() {
  local colors deviation
  colors=$(identify -format '%k' "$1") || e2e_fail "$1 is no picture"
  deviation=$(convert "$1" -colorspace Gray -format '%[fx:int(standard_deviation*1000)]' info:)
  [ "$colors" -ge 8 ] && [ "$deviation" -ge 20 ] ||
    e2e_fail "$1 looks blank ($colors colours, deviation $deviation/1000)"
}

# e2e_screenshot DIR NAME [WINDOW]: the whole screen, or what the screen shows
# where WINDOW lies (dialogs over it included), into DIR/NAME.png, checked not
# to be blank.
e2e_screenshot() {
  local crop=()
  mkdir -p "$1"
  if [ -n "${3:-}" ]; then
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$3")"
    crop=(-crop "${WIDTH}x$HEIGHT+$X+$Y" +repage)
  fi
  import -window root "${crop[@]}" "$1/$2.png" || e2e_fail "screenshot $2 failed"
  e2e_not_blank "$1/$2.png"
  e2e_log "screenshot $1/$2.png"
}

# e2e_url_path URL: the local path of a file:// URL, percent escapes decoded.
e2e_url_path() {
  local path=${1#file://}
  printf '%b' "${path//%/\\x}"
}
