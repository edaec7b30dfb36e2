#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on its embedded
# defaults (the virtual scanner as the TWAIN source). Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup-deps.sh
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build

program=build/bin/kivrel
if [ ! -x "$program" ]; then
  echo "kivrel is not built yet: the program's shell does not exist in this tree." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display. Run it under a virtual one:  xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec "$program" "$@"
