#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need.
# Only what is missing is installed; nothing comes from anywhere but apt.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config ccache
  qt6-base-dev libgtk-3-dev libsane-dev
  libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libtiff-tools
  qt6-translations-l10n
  sane-utils xvfb xauth xdotool imagemagick poppler-utils desktop-file-utils
  # searchable PDF: the text layer deflated, the recognition engine and its German and English data
  zlib1g-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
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
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
