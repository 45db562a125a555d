#!/usr/bin/env bash
# Builds the test suite under AddressSanitizer and UndefinedBehaviorSanitizer and runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DKESTRIL_TESTS=ON -DKESTRIL_SANITIZE=ON
cmake --build "$here/build-test" -j "$(nproc)"
cd "$here/build-test"
ctest --output-on-failure -j "$(nproc)"
