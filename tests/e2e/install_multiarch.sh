#!/usr/bin/env bash
# install_multiarch.sh SOURCE BUILD WORK GENERATOR CC CXX
#
# Configures the tree for the prefix /usr, where GNUInstallDirs on Debian picks
# the library folder lib/<triplet>, builds only what is installed, stages the
# install under WORK (DESTDIR) and checks it as install_test.sh does: the
# program's own folder must stay lib/kivrel, and every run path must reach the
# libraries in lib/<triplet>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
source=$1 build=$2 work=$3 generator=$4 cc=$5 cxx=$6
mkdir -p "$build" "$work"

cmake -S "$source" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSUITE_BENCH=OFF "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=$cxx" >"$build.configure.log" 2>&1 ||
  e2e_fail "configuring for /usr failed: $(tail -n 20 "$build.configure.log")"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -f /etc/debian_version ]; then
  case $libdir in
    lib/*-linux-gnu*) ;;
    *) e2e_fail "expected a multiarch library folder for /usr on Debian, got $libdir" ;;
  esac
fi
cmake --build "$build" --target suite_installables -j 4 >"$build.build.log" 2>&1 ||
  e2e_fail "building for /usr failed: $(tail -n 30 "$build.build.log")"
exec bash "$here/install_test.sh" "$build" "$work" --destdir
