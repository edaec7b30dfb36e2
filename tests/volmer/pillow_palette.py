"""Writes a palette ("P") BMP of 37 x 11 pixels with COLOURS entries through
Pillow, opens it again with Pillow and prints the palette Pillow reports, one
"red green blue" line per entry. Pixel (x, y) holds index (3x + 5y) % COLOURS.

    pillow_palette.py OUT.bmp COLOURS
"""
import sys

from PIL import Image

path, colours = sys.argv[1], int(sys.argv[2])
image = Image.new("P", (37, 11))
palette = []
for i in range(colours):
    palette += [i * 255 // max(colours - 1, 1), (255 - 3 * i) & 255, (7 * i + 40) & 255]
image.putpalette(palette)
image.putdata([(3 * x + 5 * y) % colours for y in range(11) for x in range(37)])
image.save(path)

reported = Image.open(path).getpalette()
for i in range(0, len(reported), 3):
    print(*reported[i:i + 3])
