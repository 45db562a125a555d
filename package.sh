#!/usr/bin/env bash
# Builds build/kestril in Release mode and packs it with its manual page, the
# README, the copyright notices and the changelog into a Debian package,
# build/kestril_<version>_<arch>.deb, which lintian then checks when it is
# installed (apt-get install lintian): an error fails the script.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$here/build" --target kestril -j "$(nproc)"
cd "$here/build"
rm -f kestril_*.deb
cpack -G DEB
if command -v lintian > /dev/null; then
  # lintian leaves files in its temporary folder: it gets one of its own.
  lintian_tmp="$(mktemp -d)"
  trap 'rm -rf "$lintian_tmp"' EXIT
  TMPDIR="$lintian_tmp" lintian --info kestril_*.deb
fi
