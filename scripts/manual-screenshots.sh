#!/usr/bin/env bash
# Retakes the manual's pictures: runs the desktop session test and copies the
# windows it keeps (build/screenshots/e2e/manual-*.png) into kivrel/res/manual/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build
ctest --test-dir build -R '^desktop_(pages_)?session$' --output-on-failure
for shot in build/screenshots/e2e/manual-*.png build/screenshots/pages/manual-*.png; do
  cp "$shot" "kivrel/res/manual/${shot##*/manual-}"
done
ls -l kivrel/res/manual/*.png
