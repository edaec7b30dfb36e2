#!/usr/bin/env bash
# install_test.sh BUILD WORK [--destdir]
#
# Installs the built tree BUILD as a user would and checks that the result
# stands on its own: the layout, the run paths of every program and library,
# the filled-in unit, pkg-config file and desktop entry, and that the installed
# programs run with no environment of ours: kivrel finds its Source Manager,
# the virtual scanner and its manual, kivrel-convert writes G3, the torv1284
# service answers its client, and a C program builds against volmer.
#
# Without --destdir the tree goes to WORK/prefix (cmake --install --prefix);
# with it, to the prefix it was configured for, staged under WORK/root
# (DESTDIR), as a package build does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

build=$1 work=$2 mode=${3:-}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)

rm -rf "$work"
mkdir -p "$work"
if [ "$mode" = --destdir ]; then
  prefix=$(cache CMAKE_INSTALL_PREFIX)
  stage=$work/root
  DESTDIR=$stage cmake --install "$build" >"$work/install.log"
else
  prefix=$work/prefix
  stage=
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
fi
root=$stage$prefix           # where the installed prefix lies on this machine
e2e_log "installed into $root (library folder $libdir)"

# --- Nothing outside the prefix, but the configuration for /usr in /etc ------
etc=$prefix/etc
[ "$prefix" != /usr ] || etc=/etc
sysconf=$stage$etc
while IFS= read -r file; do           # the manifest names files without DESTDIR
  case $file in
    "$prefix"/* | "$etc"/*) [ -e "$stage$file" ] || e2e_fail "listed as installed but missing: $file" ;;
    *) e2e_fail "installed outside the prefix: $file" ;;
  esac
done <"$build/install_manifest.txt"

# --- Layout -------------------------------------------------------------------
expected=(
  bin/kivrel bin/kivrel-convert bin/torv1284d bin/torv1284ctl
  "$libdir/libvolmer.so" "$libdir/libvolmer.so.1" "$libdir/libtorv1284client.so" "$libdir/libtorv1284client.so.1"
  "$libdir/pkgconfig/volmer.pc"
  lib/kivrel/libbrenza.so lib/kivrel/libwin32.so lib/kivrel/libwin32_memory.so lib/kivrel/libtwain_32.so lib/kivrel/sources/libtwain_virtual.so
  include/volmer.h include/torv1284/torv1284_client.h
  lib/systemd/system/torv1284d.service
  share/applications/kivrel.desktop share/icons/hicolor/scalable/apps/kivrel.svg
  share/kivrel/manual/index.html share/kivrel/manual/manual.css
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x$size/apps/kivrel.png")
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || e2e_fail "missing $file"
done
# Libraries only the suite's programs load stay in its own folder, where their
# generic names cannot clash with other software; the public ones carry a
# versioned SONAME.
for private in libbrenza libwin32 libwin32_memory libtwain_32; do
  ! compgen -G "$root/$libdir/$private.so*" >/dev/null || e2e_fail "$private is in the public library folder $libdir"
done
for public in libvolmer libtorv1284client; do
  soname=$(readelf -d "$root/$libdir/$public.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$public.so.1" ] || e2e_fail "$public.so has the SONAME '$soname', not $public.so.1"
done
[ -f "$sysconf/torv1284/torv1284d.conf" ] || e2e_fail "missing $sysconf/torv1284/torv1284d.conf"
# Every picture the manual shows is installed with it.
for picture in $(grep -o 'src="[^"]*"' "$root/share/kivrel/manual/index.html" | sed 's/src="//;s/"$//'); do
  [ -f "$root/share/kivrel/manual/$picture" ] || e2e_fail "the manual shows $picture, which is not installed"
  e2e_not_blank "$root/share/kivrel/manual/$picture"
done

# --- Run paths: relative to the file, inside the prefix, and sufficient -------
ours='libbrenza|libwin32|libwin32_memory|libvolmer|libtorv1284client'
elves=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  dir=$(dirname "$file")
  dynamic=$(readelf -d "$file")
  ! grep -q '(RPATH)' <<<"$dynamic" || e2e_fail "$file has an RPATH, not a RUNPATH"
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN' | '$ORIGIN'/*) ;;
      *) e2e_fail "$file: run path $entry does not start at \$ORIGIN" ;;
    esac
    resolved=$(cd "$dir/${entry#\$ORIGIN}" 2>/dev/null && pwd -P) || e2e_fail "$file: run path $entry leads nowhere"
    case $resolved/ in
      "$(cd "$root" && pwd -P)"/*) ;;
      *) e2e_fail "$file: run path $entry leaves the prefix ($resolved)" ;;
    esac
  done
  links=$(env -u LD_LIBRARY_PATH ldd "$file" 2>&1) || e2e_fail "ldd $file: $links"
  ! grep -q 'not found' <<<"$links" || e2e_fail "$file: $(grep 'not found' <<<"$links")"
  while read -r name _ path _; do
    case $path in
      "$root"/*) ;;
      *) e2e_fail "$file takes $name from $path, not from the prefix" ;;
    esac
  done < <(grep -E "^\s*($ours)\.so" <<<"$links" || true)
done < <(find "$root" -type f -print0)
[ $elves -ge 10 ] || e2e_fail "only $elves programs and libraries installed"

# --- Manual pages: render without warnings, name every option ------------------
version=$(cache CMAKE_PROJECT_VERSION)
for page in man1/kivrel.1 man1/kivrel-convert.1 man1/torv1284ctl.1 man8/torv1284d.8; do
  file=$root/share/man/$page.gz
  [ -f "$file" ] || e2e_fail "missing manual page share/man/$page.gz"
  warnings=$(zcat "$file" | groff -man -ww -z 2>&1) || e2e_fail "groff failed on $page: $warnings"
  [ -z "$warnings" ] || e2e_fail "groff warns on $page: $warnings"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$file" >/dev/null 2>"$work/man.err" || e2e_fail "man -l $page: $(cat "$work/man.err")"
    [ ! -s "$work/man.err" ] || e2e_fail "man -l $page warns: $(cat "$work/man.err")"
  fi
done
# Every program answers --help and --version on standard output with no
# display and no environment, and its manual page names every option --help
# lists (for kivrel also its /switches).
for program in kivrel kivrel-convert torv1284ctl torv1284d; do
  page=$(ls "$root"/share/man/man*/"$program".[18].gz)
  text=$(zcat "$page" | groff -man -Tascii -P-cbou 2>/dev/null)
  usage=$(env -i "PATH=/usr/bin:/bin" "$root/bin/$program" --help) || e2e_fail "$program --help failed"
  [ -n "$usage" ] || e2e_fail "$program --help printed nothing"
  [ "$(env -i "PATH=/usr/bin:/bin" "$root/bin/$program" --version)" = "$program $version" ] ||
    e2e_fail "$program --version: $(env -i "$root/bin/$program" --version 2>&1)"
  for option in $(grep -oE -- '(^|[ [|])(--[a-z][a-z0-9-]*|/[A-Za-z]+)' <<<"$usage" | sed 's/^[ [|]//' | sort -u); do
    grep -qF -- "$option" <<<"$text" || e2e_fail "the manual page of $program does not describe $option"
  done
done

# --- The AppStream description ----------------------------------------------------
metainfo=$root/share/metainfo/de.selvane.kivrel.metainfo.xml
[ -f "$metainfo" ] || e2e_fail "missing share/metainfo/de.selvane.kivrel.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
    e2e_fail "appstreamcli rejects the metainfo file: $(cat "$work/appstream.log")"
fi
grep -q '<launchable type="desktop-id">kivrel.desktop</launchable>' "$metainfo" ||
  e2e_fail "the metainfo file does not launch kivrel.desktop"

# --- Files filled in at install time name the prefix --------------------------
unit=$root/lib/systemd/system/torv1284d.service
grep -qx "ExecStart=$prefix/bin/torv1284d --config $etc/torv1284/torv1284d.conf" "$unit" ||
  e2e_fail "the unit does not name the installed service: $(grep ExecStart "$unit")"

desktop=$root/share/applications/kivrel.desktop
desktop-file-validate "$desktop" || e2e_fail "desktop-file-validate rejects $desktop"
grep -qx "Exec=$prefix/bin/kivrel %f" "$desktop" || e2e_fail "desktop entry: $(grep '^Exec=' "$desktop")"
grep -qx 'MimeType=image/bmp;image/tiff;' "$desktop" || e2e_fail "desktop entry: $(grep '^MimeType=' "$desktop")"
grep -qx 'Icon=kivrel' "$desktop" || e2e_fail "desktop entry: $(grep '^Icon=' "$desktop")"
grep -qx 'StartupWMClass=Kivrel' "$desktop" || e2e_fail "desktop entry: $(grep '^StartupWMClass=' "$desktop")"
if [ -z "$stage" ] && command -v update-desktop-database >/dev/null; then
  for type in image/bmp image/tiff; do
    grep -qx "$type=kivrel.desktop;" "$root/share/applications/mimeinfo.cache" ||
      e2e_fail "the MIME cache does not offer kivrel for $type"
  done
fi

# --- The installed programs at work --------------------------------------------
home=$work/home
mkdir -p "$home/config" "$home/tmp"
# Only what a desktop session has: no library path, no KIVREL_* settings.
clean_env=(env -i "HOME=$home" "XDG_CONFIG_HOME=$home/config" "TMPDIR=$home/tmp" "PATH=$work/bin:/usr/bin:/bin"
  "LC_ALL=C.UTF-8")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -z "${!name:-}" ] || clean_env+=("$name=${!name}")
done
# Under the sanitizers the machine's own SANE backends stay out: they leak, and
# are unloaded before the leak check, where no suppression can name them.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  mkdir -p "$home/sane"
  clean_env+=("SANE_CONFIG_DIR=$home/sane")
fi

# kivrel-convert: a bilevel BMP to a G3 TIFF, turned.
convert -size 200x100 xc:white -fill black -draw 'rectangle 20,10 60,90' -type bilevel BMP3:"$work/in.bmp"
"${clean_env[@]}" "$root/bin/kivrel-convert" "$work/in.bmp" "$work/out.tif" --g3 --rotate 90 ||
  e2e_fail "kivrel-convert failed"
info=$(tiffinfo "$work/out.tif" 2>&1)
grep -q 'CCITT Group 3' <<<"$info" || e2e_fail "kivrel-convert wrote no G3 TIFF: $info"
grep -Eq 'Image Width: (100|128) Image Length: 224' <<<"$info" || e2e_fail "kivrel-convert did not turn: $info"

# volmer through its pkg-config file: header, library and run path.
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
[ -z "$stage" ] || export PKG_CONFIG_SYSROOT_DIR=$stage
cat >"$work/caller.c" <<'EOF'
#include <stdio.h>
#include <string.h>
#include <volmer.h>
int main(int argc, char **argv) {
    ImageFileInfo info;
    memset(&info, 0, sizeof info);
    info.access = VOLMER_ACCESS_READ;
    info.fileType = VOLMER_TYPE_BMP;
    info.compression = VOLMER_COMPRESSION_NONE;
    strncpy(info.fileName, argv[argc - 1], sizeof info.fileName - 1);
    uint8_t handle = VolmerOpenFile(&info);
    if (handle > 9) return 1;
    printf("%ux%u\n", (unsigned)info.width, (unsigned)info.height);
    return VolmerCloseFile(handle) ? 0 : 1;
}
EOF
sanitize=$(cache SANITIZE)   # an instrumented library needs an instrumented caller
# shellcheck disable=SC2046
cc ${sanitize:+-fsanitize=$sanitize} -o "$work/caller" "$work/caller.c" $(pkg-config --cflags --libs volmer) \
  -Wl,-rpath,"$root/$libdir" ||
  e2e_fail "cannot build against volmer with pkg-config"
[ "$("${clean_env[@]}" "$work/caller" "$work/in.bmp")" = 200x100 ] || e2e_fail "volmer read the BMP wrongly"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

# torv1284: the service on its simulated port, and the client asking for ports.
socket=$work/run/torv1284.sock
"${clean_env[@]}" "$root/bin/torv1284d" --simulate --socket "$socket" >"$work/torv1284d.log" 2>&1 &
E2E_PIDS+=($!)
service=$!
e2e_wait_for test -S "$socket"
ports=$("${clean_env[@]}" "$root/bin/torv1284ctl" --socket "$socket" ports) || e2e_fail "torv1284ctl: $ports"
grep -q 0x378 <<<"$ports" || e2e_fail "torv1284ctl lists no simulated port: $ports"
kill "$service"
e2e_wait_exit "$service" || true

# kivrel on a display: scan from the virtual scanner, open the manual, quit.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"
e2e_start_display "$work"
E2E_PROGRAM_LOG=$work/kivrel.log
"${clean_env[@]}" "DISPLAY=$DISPLAY" "XAUTHORITY=$XAUTHORITY" QT_QPA_PLATFORM=xcb "$root/bin/kivrel" \
  >"$work/kivrel.log" 2>&1 &
E2E_PIDS+=($!)
kivrel=$!
main='^Corvane Twain Reader'
e2e_keys "$main" ctrl+b
e2e_keys '^Virtueller Scanner$' Return
e2e_wait_window 'Tavek1' >/dev/null
e2e_screenshot "${E2E_SCREENSHOTS:-$work/screenshots}" scanned
# The desktop entry's StartupWMClass is the class of the program's windows, so
# that the desktop groups them under its icon.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wmclass" ] || e2e_fail "the desktop entry names no StartupWMClass"
[ -n "$(xdotool search --class "^$wmclass\$" 2>/dev/null)" ] || e2e_fail "no window of class $wmclass"
e2e_keys "$main" alt+h i
e2e_wait_for test -s "$work/opened"
opened=$(e2e_url_path "$(head -n 1 "$work/opened")")
[ "$opened" -ef "$root/share/kivrel/manual/index.html" ] || e2e_fail "help opened $opened"
e2e_keys "$main" alt+d b
e2e_answer '^Corvane Twain Reader$' alt+n   # "Änderungen in Tavek1 speichern?" - Nein
e2e_wait_exit "$kivrel" || e2e_fail "kivrel ended with status $?: $(cat "$work/kivrel.log")"
e2e_log "the installed tree works"
