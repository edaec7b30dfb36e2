#!/usr/bin/env bash
# install_multiarch.sh SOURCE BUILD WORK GENERATOR CC CXX
#
# Configures the tree for the prefix /usr, where GNUInstallDirs on Debian picks
# the library folder lib/<triplet>, builds only what is installed, stages the
# install under WORK (DESTDIR) and checks it as install_test.sh does: the
# program's own folder must stay lib/kivrel, and every run path must reach the
# libraries in lib/<triplet>. Then builds the Debian packages from the same
# tree and inspects them: file lists, control fields, conffiles, and lintian.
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
bash "$here/install_test.sh" "$build" "$work" --destdir

# --- The Debian packages ------------------------------------------------------------
debs=$work/debs
rm -rf "$debs" && mkdir -p "$debs"
(cd "$build" && cpack -G DEB -B "$debs") >"$work/cpack.log" 2>&1 || e2e_fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
main=$(ls "$debs"/scanning-suite_*.deb) dev=$(ls "$debs"/scanning-suite-dev_*.deb)
files=$(dpkg-deb -c "$main" | awk '{print $6}' | sed 's|^\./|/|')
devfiles=$(dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./|/|')
for file in /usr/bin/kivrel /usr/bin/kivrel-convert /usr/bin/torv1284d /usr/bin/torv1284ctl \
  /usr/lib/kivrel/libbrenza.so /usr/lib/kivrel/libwin32.so /usr/lib/kivrel/libwin32_memory.so /usr/lib/kivrel/libtwain_32.so \
  /usr/lib/kivrel/sources/libtwain_virtual.so /usr/lib/kivrel/sources/libtwain_sane.so \
  "/usr/$libdir/libvolmer.so.1" "/usr/$libdir/libtorv1284client.so.1" \
  /usr/share/applications/kivrel.desktop /usr/share/metainfo/de.selvane.kivrel.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/kivrel.svg /usr/share/kivrel/manual/index.html \
  /usr/share/man/man1/kivrel.1.gz /usr/share/man/man8/torv1284d.8.gz \
  /usr/lib/systemd/system/torv1284d.service /etc/torv1284/torv1284d.conf \
  /usr/share/doc/scanning-suite/copyright; do
  grep -qxF "$file" <<<"$files" || e2e_fail "the package lacks $file"
done
for file in /usr/include/volmer.h /usr/include/torv1284/torv1284_client.h "/usr/$libdir/libvolmer.so" \
  "/usr/$libdir/libtorv1284client.so" "/usr/$libdir/pkgconfig/volmer.pc"; do
  grep -qxF "$file" <<<"$devfiles" || e2e_fail "the development package lacks $file"
  ! grep -qxF "$file" <<<"$files" || e2e_fail "$file belongs in the development package only"
done
! grep -qE "^/usr/$libdir/lib(brenza|win32|twain)" <<<"$files" || e2e_fail "a private library is in /usr/$libdir"
control() { dpkg-deb -f "$1" "$2"; }
[ "$(control "$main" Package)" = scanning-suite ] || e2e_fail "package name $(control "$main" Package)"
[ "$(control "$main" Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")" ] ||
  e2e_fail "package version $(control "$main" Version)"
depends=$(control "$main" Depends)
for needed in libqt6widgets6 libqt6printsupport6 libgtk-3-0 libsane1 libc6 qt6-qpa-plugins; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || e2e_fail "the package does not depend on $needed: $depends"
done
grep -q 'xdg-utils' <<<"$(control "$main" Recommends)" || e2e_fail "the package does not recommend xdg-utils"
grep -q 'scanning-suite (= ' <<<"$(control "$dev" Depends)" || e2e_fail "the development package: $(control "$dev" Depends)"
dpkg-deb --ctrl-tarfile "$main" | tar -xO ./conffiles | grep -qx /etc/torv1284/torv1284d.conf ||
  e2e_fail "the example configuration is no conffile"
dpkg-deb --ctrl-tarfile "$main" | tar -xO ./shlibs | grep -q '^libvolmer 1 scanning-suite' ||
  e2e_fail "no shlibs entry for libvolmer"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$main" "$dev" >"$work/lintian.log" 2>&1 || true
  ! grep -q '^E:' "$work/lintian.log" || e2e_fail "lintian finds errors: $(grep '^E:' "$work/lintian.log")"
  e2e_log "lintian: $(grep -c '^W:' "$work/lintian.log") warnings"
fi
e2e_log "the Debian packages hold the suite"
