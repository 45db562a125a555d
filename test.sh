#!/usr/bin/env bash
# Builds the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# and the Release configuration (program and tests, warnings as errors: the
# optimiser finds warnings of its own), then runs the suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DKESTRIL_TESTS=ON -DKESTRIL_SANITIZE=ON
cmake --build "$here/build-test" -j "$(nproc)"
cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DKESTRIL_TESTS=ON
cmake --build "$here/build-release" -j "$(nproc)"

# The tests get a temporary folder of their own, which they must leave empty.
temp="$(mktemp -d)"
trap 'rm -rf "$temp"' EXIT
cd "$here/build-test"
TMPDIR="$temp" ctest --output-on-failure -j "$(nproc)"
leftovers="$(ls -A "$temp")"
if [ -n "$leftovers" ]; then
  echo "The tests left files in the temporary folder:" $leftovers >&2
  exit 1
fi
