#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and is missing,
# plus the packages named as arguments; where the system's libFLAC is older
# than 1.5.0, libflac.sh builds that release from Debian's source package.
set -euo pipefail
# dpkg-dev and file make the Debian package (its dependencies come from the
# libraries the program links), groff-base checks the manual page, clang
# builds the fuzzers, parallel runs the many-machines recipe in a test,
# ffmpeg writes float and multichannel WAV files for the tests.
packages=(cmake g++ make pkg-config libgtest-dev libflac-dev libtag1-dev nettle-dev flac sox e2fsprogs
          dpkg-dev file groff-base clang parallel ffmpeg "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi
pkg-config --atleast-version=1.5.0 flac || "$(dirname "${BASH_SOURCE[0]}")/libflac.sh"
