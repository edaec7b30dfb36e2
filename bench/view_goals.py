#!/usr/bin/env python3
"""Runs the view's and the raster codec's benchmarks of kivrel_bench once and
prints their ratios against the peers timed in the same run (medians of the
repetitions): painting against a blit, the 100 % display against a memcpy of
the page, the reductions against the 17 % step and the noise page against
the text page, and rotation by 90 against a memcpy, beside the
stores alone that the band walk needs.

    bench/view_goals.py [BUILD_DIR] [REPETITIONS]     (defaults: build, 9)
"""
import json
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
repetitions = sys.argv[2] if len(sys.argv) > 2 else "9"
env = dict(os.environ)
env.setdefault("QT_QPA_PLATFORM", "offscreen")
run = subprocess.run(
    [os.path.join(build, "bin", "kivrel_bench"),
     "--benchmark_filter=PaintWindow|BlitWindow|DisplayScale|PageMemcpy|RebuildDisplay|Reduce_Brenza|Rotate90",
     f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
     # Repetitions of all benchmarks shuffled: a machine whose load drifts
     # slows the contenders alike.
     "--benchmark_enable_random_interleaving=true",
     "--benchmark_format=json"],
    env=env, check=True, capture_output=True, text=True)
median = {}
for b in json.loads(run.stdout)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["real_time"]  # all in milliseconds

def t(name):
    return median[name]

rows = [
    ("Paint of a 1000 x 800 window at 100 % / blit of a same-sized image",
     t("BM_PaintWindow/real_time") / t("BM_BlitWindow/real_time"), "at most 2"),
    ("Display at 100 % (scaling) / memcpy of the page",
     t("BM_DisplayScale/100") / t("BM_PageMemcpy"), "at most 4"),
    ("Display rebuild at 100 % (scaling and device-ready copy) / memcpy of the page",
     t("BM_RebuildDisplay/1") / t("BM_PageMemcpy"), "(for information)"),
]
steps = [70, 50, 35, 24, 16, 11, 8, 6]
text = {z: t(f"BM_Reduce_Brenza/{z}/0") for z in steps + [17]}
noise = {z: t(f"BM_Reduce_Brenza/{z}/1") for z in steps + [17]}
slowest = max(steps, key=lambda z: text[z])
rows.append((f"Slowest reduction step ({slowest} %) / the 17 % step, A4 text page",
             text[slowest] / text[17], "at most 1.3"))
worst = max(steps + [17], key=lambda z: noise[z] / text[z])
rows.append((f"Reductions on the noise page / the same step on the text page (worst: {worst} %)",
             noise[worst] / text[worst], "at most 2"))
rows.append(("Rotation by 90 of the A4 page / memcpy of the page",
             t("BM_Rotate90_Brenza") / t("BM_Rotate90_Memcpy"), "at most 20"))
rows.append(("Rotation's stores alone (one byte into every destination row per band) / memcpy",
             t("BM_Rotate90_StoresAlone") / t("BM_Rotate90_Memcpy"), "(the floor of the band walk)"))

print(f"medians of {repetitions} repetitions, ms:")
for name in sorted(median):
    print(f"  {name:<40} {median[name]:8.3f}")
print()
print(f"{'work':<88} {'ratio':>7}  goal")
for name, ratio, goal in rows:
    print(f"{name:<88} {ratio:7.2f}  {goal}")
print()
print("step  " + "  ".join(f"{z:>5}" for z in [17] + steps))
print("text  " + "  ".join(f"{text[z]:5.2f}" for z in [17] + steps))
print("noise " + "  ".join(f"{noise[z]:5.2f}" for z in [17] + steps))
