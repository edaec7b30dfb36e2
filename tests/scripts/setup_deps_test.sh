#!/usr/bin/env bash
# setup_deps_test.sh SOURCE WORK
#
# The set-up script on a fresh machine: every outside program, module and data
# file the tests, benchmarks and the program use must come from a package the
# script installs, or from what such a package depends on (not what it merely
# recommends: the script installs without recommendations). And the script's
# own behaviour with a stand-in apt: packages waiting for their triggers count
# as installed, a held apt lock is said plainly, with a non-zero exit and no
# retry.
set -euo pipefail
source=$1 work=$2
script=$source/scripts/setup-deps.sh
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

mapfile -t listed < <(bash -c 'source <(sed -n "/^packages=(/,/^)/p" "$1"); printf "%s\n" "${packages[@]}"' _ "$script")
[ ${#listed[@]} -gt 10 ] || fail "could not read the package list of $script"

# --- What the listed packages bring without recommendations -------------------
if command -v apt-cache >/dev/null && command -v dpkg >/dev/null; then
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances --installed "${listed[@]}" 2>/dev/null |
    sed -n 's/^\(  [A-Za-z]*Depends: \)\{0,1\}\([a-z0-9][a-z0-9.+-]*\)\(:[a-z0-9]*\)\{0,1\}$/\2/p' |
    sort -u >"$work/closure"
  printf '%s\n' "${listed[@]}" >>"$work/closure"
  # A thing the suite uses, the file that stands for it, and where its use shows.
  #   kind name  file                   pattern searched in the tests
  checks=(
    "command convert       -"            '(^|[^A-Za-z_.])(convert|identify|compare) '
    "command xdotool       -"            'xdotool'
    "command Xvfb          -"            'Xvfb'
    "command xauth         -"            'xauth'
    "command scanimage     -"            'scanimage'
    "command tiffcp        -"            'tiffcp'
    "command tiffinfo      -"            'tiffinfo'
    "command pdfinfo       -"            'pdfinfo'
    "command pdfimages     -"            'pdfimages'
    "command pdftoppm      -"            'pdftoppm'
    "command pdftotext     -"            'pdftotext'
    "command qpdf          -"            'qpdf --check'
    "command desktop-file-validate -"    'desktop-file-validate'
    "command lintian       -"            'lintian'
    "command appstreamcli  -"            'appstreamcli'
    "command dpkg-shlibdeps -"           'dpkg-shlibdeps|cpack'
    "command groff         -"            'groff'
    "command man           -"            'man -l'
    "command xdg-open      -"            'xdg-open'
    "command tesseract     -"            'tesseract'
    "command pkg-config    -"            'pkg-config'
    "file    svg-reader    /usr/lib/x86_64-linux-gnu/ImageMagick-6.9.11/modules-Q16/coders/svg.so" '\.svg'
    "file    pillow        /usr/lib/python3/dist-packages/PIL/Image.py" 'from PIL|import PIL'
    "file    dejavu-fonts  /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf" 'DejaVu'
  )
  for ((i = 0; i < ${#checks[@]}; i += 2)); do
    read -r kind name file <<<"${checks[i]}"
    pattern=${checks[i + 1]}
    { grep -rlE --include='*.sh' --include='*.cpp' --include='*.py' --include='*.txt' --include='*.cmake' \
        --include='*.in' -- "$pattern" "$source/tests" "$source/bench" "$source/fuzz" "$source/run.sh" \
        "$source/test.sh" 2>/dev/null || true; } | grep -qv '/setup_deps_test\.sh$' || continue
    if [ "$kind" = command ]; then
      # The system's own folders first: a local wrapper may stand in front of a package's program.
      file=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$name") || fail "the tests use $name, which is not on this machine"
      file=$(readlink -f "$file")
    fi
    [ -e "$file" ] || fail "the tests use $name ($file), which is not on this machine"
    owner=$(dpkg -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1) ||
      owner=$(dpkg -S "$(realpath -s "$file")" 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [ -n "$owner" ] || { echo "note: $file belongs to no package; skipped"; continue; }
    grep -qx -- "$owner" "$work/closure" ||
      fail "the tests use $name from package $owner, which scripts/setup-deps.sh neither installs nor gets through a dependency"
    echo "ok: $name comes with $owner"
  done
fi

# --- The script itself, against a stand-in apt ------------------------------
stub=$work/stub
mkdir -p "$stub"
cat >"$stub/id" <<'S'
#!/bin/sh
echo 0
S
cat >"$stub/dpkg-query" <<'S'
#!/bin/sh
# Every package waits for its triggers, but the one named in $MISSING.
for last; do :; done
[ "$last" = "${MISSING:-}" ] && exit 1
printf 'install ok triggers-pending'
S
cat >"$stub/apt-get" <<'S'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
if [ -n "${LOCKED:-}" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
S
chmod +x "$stub"/*
run() { env PATH="$stub:$PATH" CALLS="$work/calls" "$@" bash "$script" >"$work/out" 2>&1; }

: >"$work/calls"
run || fail "packages waiting for their triggers were taken as missing: $(cat "$work/out")"
[ ! -s "$work/calls" ] || fail "apt-get was called although nothing is missing: $(cat "$work/calls")"

: >"$work/calls"
run MISSING=xdg-utils || fail "installing one missing package failed: $(cat "$work/out")"
grep -q -- 'install -y -q --no-install-recommends xdg-utils$' "$work/calls" ||
  fail "the missing package was not installed without recommendations: $(cat "$work/calls")"

: >"$work/calls"
status=0
run MISSING=xdg-utils LOCKED=1 || status=$?
[ $status -ne 0 ] || fail "a held apt lock was reported as success"
grep -q 'apt is locked by another package manager' "$work/out" || fail "the lock is not said plainly: $(cat "$work/out")"
[ "$(wc -l <"$work/calls")" -eq 1 ] || fail "apt-get was retried: $(cat "$work/calls")"
echo "setup-deps: all checks passed"
