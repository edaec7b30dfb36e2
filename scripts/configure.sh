#!/usr/bin/env bash
# configure.sh <build-dir> [cmake options...]: configures the tree with Ninja once.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "$@"
else
  cmake "$dir" "$@" >/dev/null
fi
