#!/usr/bin/env bash
# Builds the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# and the Release configuration (program and tests, warnings as errors: the
# optimiser finds warnings of its own), then runs the suite in both: the
# Release build is the one that ships.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DKESTRIL_TESTS=ON -DKESTRIL_SANITIZE=ON
cmake --build "$here/build-test" -j "$(nproc)"
cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DKESTRIL_TESTS=ON
cmake --build "$here/build-release" -j "$(nproc)"

# Runs the suite in a build with a temporary folder of its own, which the
# tests must leave empty; false when a test failed or left something.
run_suite() {
  local build="$1" temp="$2" result=0
  echo "== The suite in $build"
  (cd "$here/$build" && TMPDIR="$temp" ctest --output-on-failure -j "$(nproc)") || result=1
  local leftovers
  leftovers="$(ls -A "$temp")"
  if [ -n "$leftovers" ]; then
    echo "The tests in $build left files in the temporary folder:" $leftovers >&2
    result=1
  fi
  return "$result"
}

temp_test="$(mktemp -d)"
temp_release="$(mktemp -d)"
trap 'rm -rf "$temp_test" "$temp_release"' EXIT
failed=0
run_suite build-test "$temp_test" || failed=1
run_suite build-release "$temp_release" || failed=1
exit "$failed"
