#!/usr/bin/env bash
# session_test.sh PROGRAM WORK SHOTS
#
# A working session with the real program on a private X server, driven only
# with keys as a user drives it: three pages from the virtual scanner (Ctrl+B),
# one sent while untitled, saved as a G3 TIFF through the save dialog, closed
# and opened again from the recent-file list, rotated, printed to a PDF file
# through the print dialog, sent again, and the program quit answering its save
# questions. Every file is checked with libtiff's tools, ImageMagick or poppler;
# each main step leaves a screenshot in SHOTS (checked not to be blank), and
# the windows the manual shows are kept as manual-*.png.
#
# Printing: the program prints through Qt's print dialog. With no printer (the
# test points CUPS_SERVER nowhere, so the machine's printers cannot interfere)
# the dialog's printer is "In PDF-Datei drucken"; Alt+D ("Ausgabe&datei") reaches its output file
# field, and Return prints.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
program=$1 work=$2 shots=$3

rm -rf "$work" "$shots"
mkdir -p "$work/bin" "$shots" "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
shot() { e2e_screenshot "$shots" "$@"; }

# The forward target: a program that records what it was given, named by its
# bare name (looked up in PATH, as a user may enter it).
cat >"$work/bin/protokoll" <<EOF
#!/bin/sh
printf '%s\n' "\$#" "\$@" >>"$work/sent"
EOF
chmod +x "$work/bin/protokoll"
sent_argument() { # sent_argument N: the argument of the N-th send, which must have had one
  local count
  count=$(sed -n "$((2 * $1 - 1))p" "$work/sent")
  [ "$count" = 1 ] || e2e_fail "send $1 gave $count arguments"
  sed -n "$((2 * $1))p" "$work/sent"
}
sends() { [ -f "$work/sent" ] && [ $(($(wc -l <"$work/sent") / 2)) -ge "$1" ]; }

# The settings a user left from an earlier session: one target, the reference.
settings="$XDG_CONFIG_HOME/TORV/Selvane/Corvane Twain Reader.conf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<EOF
[Settings]
FwTitle1=Protokoll
FwCommand1=protokoll
ReferNum=0
EOF

tiff_field() { tiffinfo "$1" 2>/dev/null | sed -n "s|^ *$2: *||p" | head -n 1; }
tiff_size() { tiffinfo "$1" 2>/dev/null | sed -n 's/^ *Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1x\2/p'; }
tiff_complete() { tiffcp -c none "$1" "$work/decoded.tif" 2>/dev/null; }   # every strip decodes

e2e_start_display "$work"
unset TMP   # temporary files then go to TMPDIR
cd "$HOME"   # where the file dialogs start
E2E_PROGRAM_LOG=$work/kivrel.log
PATH=$work/bin:$PATH CUPS_SERVER=$work/no-cups QT_QPA_PLATFORM=xcb "$program" >"$work/kivrel.log" 2>&1 &
E2E_PIDS+=($!)
kivrel=$!
main='^Corvane Twain Reader'
box='^Corvane Twain Reader$'   # message boxes carry the program's name only
mainwin=$(e2e_wait_window "$main")
shot 01-start

# --- The options sheet shows the stored target --------------------------------
e2e_keys "$main" alt+a o
sheet=$(e2e_wait_window '^Optionen-Einstellung\.$')
e2e_keys '^Optionen-Einstellung\.$' ctrl+Tab
shot 02-options
shot manual-optionen "$sheet"
e2e_answer '^Optionen-Einstellung\.$' Escape

# --- Three pages from the virtual scanner --------------------------------------
e2e_keys "$main" ctrl+b
e2e_keys '^Virtueller Scanner$' alt+s ctrl+a 3
shot 03-scanner
shot manual-scannen "$mainwin"
e2e_keys '^Virtueller Scanner$' Return
e2e_wait_window 'Tavek3' >/dev/null
e2e_wait_no_window '^Virtueller Scanner$'
shot 04-scanned
shot manual-hauptfenster "$mainwin"

# --- Sending the untitled page writes a temporary BMP file ---------------------
e2e_keys Tavek3 alt+b Return            # "Bild senden" - Protokoll
e2e_wait_for sends 1
temp=$(sent_argument 1)
case $temp in
  "$TMPDIR"/*.bmp) ;;
  *) e2e_fail "the untitled page was sent as $temp, not as a BMP file in TMPDIR" ;;
esac
[ "$(identify -format '%m %z' "$temp")" = 'BMP3 1' ] || e2e_fail "$temp is no 1-bit BMP file"
page=$(identify -format '%wx%h' "$temp")

# --- Saved as a G3 TIFF through the save dialog --------------------------------
e2e_keys Tavek3 ctrl+f
save=$(e2e_wait_window '^Speichern$')
shot 05-save-dialog
shot manual-speichern "$save"
e2e_keys '^Speichern$' ctrl+a
e2e_type '^Speichern$' "$work/seite.tif"
e2e_answer '^Speichern$' Return
e2e_wait_window "$box" >/dev/null      # "Bild mit Verwendung der G3-Kompression speichern?"
shot 06-g3-question
e2e_answer "$box" alt+j
e2e_wait_for tiff_complete "$work/seite.tif"
[ "$(tiff_field "$work/seite.tif" 'Compression Scheme')" = 'CCITT Group 3' ] ||
  e2e_fail "seite.tif is not G3: $(tiffinfo "$work/seite.tif" 2>&1)"
[ "$(tiff_field "$work/seite.tif" 'Bits/Sample')" = 1 ] || e2e_fail "seite.tif is not bilevel"
[ "$(tiff_size "$work/seite.tif")" = "$page" ] || e2e_fail "seite.tif is $(tiff_size "$work/seite.tif"), the page $page"
# Decoded by libtiff (through ImageMagick), it is the very page that was sent.
differing=$({ compare -metric AE "$work/seite.tif" "$temp" null: 2>&1 || true; })
[ "$differing" = 0 ] || e2e_fail "seite.tif differs from the scanned page in $differing pixels"
e2e_wait_window 'seite\.tif' >/dev/null
shot 07-saved

# --- Closed, and opened again from the recent-file list ------------------------
e2e_keys 'seite\.tif' alt+d s           # "Schließen": saved, so no question
e2e_wait_no_window 'seite\.tif'
e2e_keys "$main" alt+d 1                # "1 seite.tif"
e2e_wait_window 'seite\.tif' >/dev/null
shot 08-reopened

# --- Rotated a quarter turn clockwise ------------------------------------------
e2e_keys 'seite\.tif' alt+a Right Return   # "Anzeigen" > "Drehen" > "90 Grad"
shot 09-rotated

# --- Printed into a PDF file through the print dialog ---------------------------
e2e_keys 'seite\.tif' ctrl+p
e2e_wait_window '^Drucken$' >/dev/null   # Qt's own dialog, in German like the program
shot 10-print-dialog
e2e_keys '^Drucken$' alt+d ctrl+a
e2e_type '^Drucken$' "$work/seite.pdf"
e2e_answer '^Drucken$' Return
e2e_wait_for pdfinfo "$work/seite.pdf"
[ "$(pdfinfo "$work/seite.pdf" | sed -n 's/^Pages: *//p')" = 1 ] || e2e_fail "the PDF file has not one page"
# The page carries the turned image: its sides swapped.
printed=$(pdfimages -list "$work/seite.pdf" | awk 'NR > 2 { print $4 "x" $5; exit }')
[ "$printed" = "${page#*x}x${page%x*}" ] || e2e_fail "printed an image of $printed, the turned page is ${page#*x}x${page%x*}"

# --- Sending the file sends it as stored ----------------------------------------
e2e_keys 'seite\.tif' alt+b Return
e2e_wait_for sends 2
[ "$(sent_argument 2)" = "$work/seite.tif" ] || e2e_fail "sent $(sent_argument 2), not the document's file"

# --- Quit, answering the save questions -----------------------------------------
# Three documents are changed, asked about in the order they came: Tavek1
# (saved now, as a name without extension and the preset "Bitmap-Datei"),
# Tavek2 and the rotated seite.tif (both not saved).
e2e_keys 'seite\.tif' alt+d b           # "Beenden"
e2e_wait_window "$box" >/dev/null
shot 11-save-question
e2e_answer "$box" alt+j
e2e_wait_window '^Speichern$' >/dev/null
e2e_keys '^Speichern$' ctrl+a
e2e_type '^Speichern$' "$work/tavek1"
e2e_answer '^Speichern$' Return
e2e_wait_for test -s "$work/tavek1.bmp"
e2e_answer "$box" alt+n
e2e_answer "$box" alt+n
e2e_wait_exit "$kivrel" || e2e_fail "kivrel ended with status $?: $(cat "$work/kivrel.log")"

[ "$(identify -format '%m %z %wx%h' "$work/tavek1.bmp")" = "BMP3 1 $page" ] ||
  e2e_fail "tavek1.bmp: $(identify "$work/tavek1.bmp" 2>&1)"
[ "$(tiff_size "$work/seite.tif")" = "$page" ] || e2e_fail "seite.tif changed though its question was answered No"
[ ! -e "$temp" ] || e2e_fail "the temporary file $temp outlived the program"
e2e_log "session done"
