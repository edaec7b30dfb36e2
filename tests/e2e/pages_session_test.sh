#!/usr/bin/env bash
# pages_session_test.sh PROGRAM WORK SHOTS
#
# A batch as a user keeps it, with the real program on a private X server,
# driven with keys: three pages from the virtual scanner (Ctrl+B), saved with
# "Datei › Alle Seiten speichern..." as one PDF file and as one G3 TIFF file,
# the program quit without a question, started again, and the TIFF file opened
# with "Datei › Alle Seiten öffnen..." as three windows. The files are checked
# with qpdf, poppler and libtiff's tools; the windows the manual shows are kept
# in SHOTS as manual-*.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
program=$1 work=$2 shots=$3

rm -rf "$work" "$shots"
mkdir -p "$work" "$shots" "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
shot() { e2e_screenshot "$shots" "$@"; }
tiff_pages() { tiffinfo "$1" 2>/dev/null | grep -c '^TIFF Directory'; }
tiff_complete() { tiffcp -c none "$1" "$work/decoded.tif" 2>/dev/null; }   # every strip of every page decodes

e2e_start_display "$work"
cd "$HOME"
E2E_PROGRAM_LOG=$work/kivrel.log
start_program() {
  QT_QPA_PLATFORM=xcb "$program" >>"$work/kivrel.log" 2>&1 &
  E2E_PIDS+=($!)
  kivrel=$!
}
main='^Corvane Twain Reader'
box='^Corvane Twain Reader$'   # message boxes carry the program's name only
start_program
mainwin=$(e2e_wait_window "$main")

# --- Three pages from the virtual scanner --------------------------------------
e2e_keys "$main" ctrl+b
e2e_keys '^Virtueller Scanner$' alt+s ctrl+a 3
e2e_keys '^Virtueller Scanner$' Return
e2e_wait_window 'Tavek3' >/dev/null
e2e_wait_no_window '^Virtueller Scanner$'

# --- All pages as one PDF file --------------------------------------------------
e2e_keys Tavek3 alt+d a                 # "Alle Seiten speichern..."
save=$(e2e_wait_window '^Alle Seiten speichern$')
shot manual-seiten "$save"
e2e_keys '^Alle Seiten speichern$' ctrl+a
e2e_type '^Alle Seiten speichern$' "$work/stapel.pdf"
e2e_answer '^Alle Seiten speichern$' Return
e2e_wait_for pdfinfo "$work/stapel.pdf"
qpdf --check "$work/stapel.pdf" >/dev/null || e2e_fail "qpdf finds faults in stapel.pdf"
[ "$(pdfinfo "$work/stapel.pdf" | sed -n 's/^Pages: *//p')" = 3 ] || e2e_fail "stapel.pdf has not three pages"
[ "$(pdfinfo "$work/stapel.pdf" | sed -n 's/^Title: *//p')" = Tavek1 ] || e2e_fail "stapel.pdf is not titled Tavek1"
encodings=$(pdfimages -list "$work/stapel.pdf" | awk 'NR > 2 { print $9 $8 }' | sort | uniq -c | tr -s ' ')
[ "$encodings" = ' 3 ccitt1' ] || e2e_fail "stapel.pdf does not hold three 1-bit CCITT images: $encodings"

# --- All pages as one G3 TIFF file ----------------------------------------------
e2e_keys Tavek3 alt+d a
e2e_wait_window '^Alle Seiten speichern$' >/dev/null
e2e_keys '^Alle Seiten speichern$' ctrl+a
e2e_type '^Alle Seiten speichern$' "$work/stapel.tif"
e2e_answer '^Alle Seiten speichern$' Return
e2e_wait_window "$box" >/dev/null      # "Bild mit Verwendung der G3-Kompression speichern?"
e2e_answer "$box" alt+j
e2e_wait_for tiff_complete "$work/stapel.tif"
[ "$(tiff_pages "$work/stapel.tif")" = 3 ] || e2e_fail "stapel.tif has not three pages"
[ "$(tiffinfo "$work/stapel.tif" 2>/dev/null | grep -c 'Compression Scheme: CCITT Group 3')" = 3 ] ||
  e2e_fail "not every page of stapel.tif is G3"
# The TIFF pages are the PDF's pages: the same pixels, the TIFF's white padding aside.
for k in 0 1 2; do
  tiffcp -c none "$work/stapel.tif,$k" "$work/page$k.tif"
  pdftoppm -gray -singlefile -f $((k + 1)) -l $((k + 1)) -r "$(pdfimages -list "$work/stapel.pdf" | awk -v n=$((k + 3)) 'NR == n { print $13 }')" \
    "$work/stapel.pdf" "$work/pdfpage$k"
  geometry=$(identify -format '%wx%h' "$work/pdfpage$k.pgm")
  convert "$work/page$k.tif" -crop "$geometry+0+0" +repage "$work/tiffpage$k.pgm"
  differing=$({ compare -metric AE "$work/tiffpage$k.pgm" "$work/pdfpage$k.pgm" null: 2>&1 || true; })
  [ "$differing" = 0 ] || e2e_fail "page $((k + 1)) differs between stapel.tif and stapel.pdf in $differing pixels"
done

# --- Quitting asks nothing: every page is kept -----------------------------------
e2e_keys Tavek3 alt+d b                 # "Beenden"
e2e_wait_exit "$kivrel" || e2e_fail "the program did not end cleanly"

# --- Every page of the TIFF file in a window of its own --------------------------
start_program
mainwin=$(e2e_wait_window "$main")
e2e_keys "$main" alt+d f                # "Alle Seiten öffnen..."
e2e_wait_window '^Alle Seiten öffnen$' >/dev/null
e2e_keys '^Alle Seiten öffnen$' ctrl+a
e2e_type '^Alle Seiten öffnen$' "$work/stapel.tif"
e2e_answer '^Alle Seiten öffnen$' Return
e2e_wait_window 'stapel\.tif - Seite 3' >/dev/null   # the main window names the active page
e2e_keys 'stapel\.tif - Seite 3' alt+f t   # "Fenster" > "Teilen"
sleep 0.5
shot manual-seitenfenster "$mainwin"
# The document windows live inside the main window, which names the active one;
# that every page has its window with the right pixels the program tests show.
e2e_keys 'stapel\.tif - Seite 3' alt+d b
e2e_wait_exit "$kivrel" || e2e_fail "the program did not end cleanly"
e2e_log "ok"
