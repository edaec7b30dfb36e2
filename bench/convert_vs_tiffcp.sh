#!/bin/sh
# kivrel-convert against tiffcp, each as a whole process (start-up, loading,
# coding, writing), on the A4 text page:
#   G3 -> BMP  against  tiffcp -c none  (G3 TIFF -> uncompressed TIFF)
#   BMP -> G3  against  tiffcp -c g3    (uncompressed TIFF -> G3 TIFF)
# The two contenders alternate, run after run, so that a busy machine slows
# both alike; the medians and their ratio (ours / tiffcp) are printed.
#
#   bench/convert_vs_tiffcp.sh [BUILD_DIR] [PAIRS]     (defaults: build, 41)
# CPU=n pins both contenders to core n.
set -eu
build=${1:-build}
pairs=${2:-41}
bin=$build/bin
[ -x "$bin/kivrel-convert" ] && [ -x "$bin/text_page_bmp" ] || { echo "build $bin/kivrel-convert and $bin/text_page_bmp first" >&2; exit 2; }
command -v tiffcp >/dev/null || { echo "tiffcp (libtiff-tools) is missing" >&2; exit 2; }
[ "$pairs" -ge 21 ] || { echo "at least 21 pairs" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$bin/text_page_bmp" "$work/page.bmp"
"$bin/kivrel-convert" "$work/page.bmp" "$work/page-g3.tif" --g3
"$bin/kivrel-convert" "$work/page.bmp" "$work/page-plain.tif"

pin=""
[ -n "${CPU:-}" ] && pin="taskset -c $CPU"

exec python3 - "$pairs" "$work" "$bin/kivrel-convert" $pin <<'PY'
import os, statistics, sys, time

pairs, work, convert = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pin = sys.argv[4:]
w = lambda name: os.path.join(work, name)
tasks = [
    ("G3 -> BMP", [convert, w("page-g3.tif"), w("out.bmp")],
                  ["tiffcp", "-c", "none", w("page-g3.tif"), w("out-plain.tif")]),
    ("BMP -> G3", [convert, w("page.bmp"), w("out-g3.tif"), "--g3"],
                  ["tiffcp", "-c", "g3", w("page-plain.tif"), w("out-tiffcp-g3.tif")]),
]

def run(argv):
    argv = pin + argv
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return elapsed

print(f"{pairs} alternating pairs, medians in ms")
print(f"{'work':<10} {'kivrel-convert':>15} {'tiffcp':>8} {'ratio':>7}")
worst = 0.0
for name, ours, peer in tasks:
    run(ours), run(peer)  # warm the page cache
    a, b = [], []
    for _ in range(pairs):
        a.append(run(ours))
        b.append(run(peer))
    ma, mb = statistics.median(a) * 1e3, statistics.median(b) * 1e3
    worst = max(worst, ma / mb)
    print(f"{name:<10} {ma:>15.2f} {mb:>8.2f} {ma / mb:>7.2f}")
print(f"goal: at most 1.2; worst ratio {worst:.2f}")
PY
