#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need.
# Only what is missing is installed; nothing comes from anywhere but apt.
# Packages are installed without their recommendations, so everything a test
# relies on is named here, also where a recommended package would have brought it.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang pkg-config ccache
  qt6-base-dev libgtk-3-dev libsane-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libtiff-tools
  python3-pil   # Pillow writes TIFF files for the reader's tests
  # the program at run time: Qt's German texts, the help command's xdg-open
  qt6-translations-l10n xdg-utils
  # the desktop tests: a private X server, keys and clicks, pictures compared
  # (with ImageMagick's SVG reader for the scalable icon), PDF output checked
  sane-utils xvfb xauth xdotool imagemagick libmagickcore-6.q16-6-extra poppler-utils qpdf
  desktop-file-utils
  # the package and the files beside the program: .deb build and checks,
  # manual pages, AppStream metadata
  dpkg-dev fakeroot file lintian groff-base man-db appstream
  # volmer's chooser test: GTK's German texts, xprop keeping the X server up
  libgtk-3-common x11-utils
  # network scanners (eSCL and WSD) through SANE
  sane-airscan
  # searchable PDF: the text layer deflated, the recognition engine and its German and English data
  zlib1g-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng
  # the fonts the virtual scanner's pages and the text recognition tests are drawn in
  fonts-dejavu-core
)

# A package counts as present once it is unpacked and configured; one that only
# waits for its triggers ("triggers-pending"/"triggers-awaited") is installed too.
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [[ $status =~ ^(install|hold)\ ok\ (installed|triggers-pending|triggers-awaited)$ ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# apt-get, with the one failure a user can act on said plainly: another package
# manager holds apt's lock. Nothing is retried behind the user's back.
apt() {
  local log status=0
  log=$(mktemp)
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=0 "$@" 2>"$log" || status=$?
  cat "$log" >&2
  if [ $status -ne 0 ] && grep -q -i -E 'could not get lock|unable to lock|unable to acquire' "$log"; then
    rm -f "$log"
    echo "setup-deps: apt is locked by another package manager (an update or installation is running)." >&2
    echo "setup-deps: wait until it has finished, then run this again. Missing: ${missing[*]}" >&2
    exit 75
  fi
  rm -f "$log"
  return $status
}
apt update -q
apt install -y -q --no-install-recommends "${missing[@]}"
