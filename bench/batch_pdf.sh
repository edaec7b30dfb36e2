#!/bin/sh
# Ten A4 text pages at 300 dpi as BMP files into one PDF file, whole process:
# kivrel-convert against ImageMagick's convert with Group 4 compression, run
# alternately by hyperfine; and the PDF's size against tiff2pdf's PDF of a
# Group 4 TIFF file of the same pages.
#
#   bench/batch_pdf.sh [BUILD_DIR]      (default: build)
#
# Prints both times, the ratio and both sizes. Needs hyperfine, ImageMagick,
# libtiff-tools and python3-pil (for the pages).
set -eu

build=${1:-build}
convert_tool=$(readlink -f "$build/bin/kivrel-convert")
# ImageMagick's own program, not a wrapper that may stand before it in PATH.
# Debian's policy for it refuses the coder named PDF; PDFA is the same PDF
# writer (with a metadata stream more), so it stands in for it.
magick=/usr/bin/convert-im6.q16
[ -x "$magick" ] || magick=$(command -v convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pages: a heading and paragraphs of body text at about 11 points, each
# page with its own text, saved both as 1-bit BMP and as 1-bit TIFF.
/usr/bin/python3 - "$work" <<'EOF'
import struct, sys
from PIL import Image, ImageDraw, ImageFont
work = sys.argv[1]
words = ("Der Scanner liefert jede Seite als Schwarzweißbild; die Seiten eines Stapels "
         "werden gemeinsam als ein Dokument gespeichert, Seite für Seite in ihrer Reihenfolge. "
         "Rechnung Lieferschein Angebot Vertrag Protokoll Bescheid Antrag Quittung 2026 "
         "Straße Größe Übersicht Prüfung 12,50 EUR 1.234,00 Nr. 4711").split()
body = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 46)
head = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 80)
for page in range(10):
    im = Image.new("1", (2480, 3508), 1)
    d = ImageDraw.Draw(im)
    d.text((236, 236), "Seite %d von 10" % (page + 1), font=head, fill=0)
    d.rectangle((236, 360, 2244, 366), fill=0)
    y, k = 440, page * 7
    while y < 3508 - 300:
        line, x = [], 0
        while True:
            w = words[k % len(words)]
            width = d.textlength(w + " ", font=body)
            if x + width > 2008:
                break
            line.append(w)
            x += width
            k += 3
        d.text((236, y), " ".join(line), font=body, fill=0)
        y += 64 if k % 11 else 128  # now and then a paragraph break
    im.save("%s/seite%02d.bmp" % (work, page), dpi=(300, 300))
    # The TIFF page written here: Pillow stores 1-bit pages BlackIsZero, which
    # libtiff's Group 4 coder would code with the colours swapped.
    rows = bytes(255 - b for b in im.tobytes())  # 1 = black, WhiteIsZero
    w, h = im.size
    entries = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8),
               (277, 3, 1), (278, 4, h), (279, 4, len(rows)), (282, 5, 8 + len(rows)),
               (283, 5, 8 + len(rows)), (296, 3, 2)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in entries)
    with open("%s/seite%02d.tif" % (work, page), "wb") as f:
        f.write(struct.pack("<2sHI", b"II", 42, 8 + len(rows) + 8) + rows + struct.pack("<II", 300, 1))
        f.write(ifd + struct.pack("<I", 0))
EOF

cd "$work"
# ImageMagick takes about a minute for the ten pages here (Debian's policy
# keeps its pixel cache small), so it runs three times against our fifteen.
hyperfine --style basic --warmup 2 --runs 15 --export-json ours.json \
    -n kivrel-convert "$convert_tool seite*.bmp ours.pdf" >/dev/null
hyperfine --style basic --runs 3 --export-json magick.json \
    -n imagemagick "$magick seite*.bmp -compress Group4 PDFA:magick.pdf" >/dev/null
# One strip per page, as the PDF holds one image per page (each strip starts its
# coding afresh, which would cost tiff2pdf size for nothing).
tiffcp -c g4 -r 99999 seite*.tif g4.tif
tiff2pdf -o tiff2pdf.pdf g4.tif
qpdf --check ours.pdf >/dev/null

/usr/bin/python3 - <<'EOF'
import json, os
ours = json.load(open("ours.json"))["results"][0]
magick = json.load(open("magick.json"))["results"][0]
print("ten A4 pages at 300 dpi, BMP -> one PDF, whole process (medians):")
print("  kivrel-convert %10.1f ms  (15 runs)" % (ours["median"] * 1000))
print("  ImageMagick    %10.1f ms  (3 runs, -compress Group4)" % (magick["median"] * 1000))
print("  ImageMagick / kivrel-convert: %.1f x faster" % (magick["median"] / ours["median"]))
a, b = os.path.getsize("ours.pdf"), os.path.getsize("tiff2pdf.pdf")
print("PDF size: kivrel-convert %d bytes, tiff2pdf of the Group 4 TIFF %d bytes: %+.2f %%" % (a, b, (a - b) * 100.0 / b))
EOF
