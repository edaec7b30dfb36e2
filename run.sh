#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on its embedded
# defaults (the virtual scanner as the TWAIN source). Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup-deps.sh
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
# Only what the program needs to run: not the tests, benchmarks and fuzz replayers.
cmake --build build --target kivrel_program

# The Source Manager and the virtual scanner lie beside the program
# (build/lib/kivrel); with no source chosen yet the virtual scanner is the default.
program=build/bin/kivrel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display. Run it under a virtual one:  xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec "$program" "$@"
