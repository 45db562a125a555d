#!/usr/bin/env bash
# Builds build/kestril in Release mode and packs it with its manual page and
# the README into a Debian package, build/kestril_<version>_<arch>.deb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$here/build" --target kestril -j "$(nproc)"
cd "$here/build"
cpack -G DEB
