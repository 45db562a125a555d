#!/usr/bin/env bash
# Builds the fuzzers with clang in build-fuzz/ and runs each one for the
# given number of seconds (default 30) over its seeds in fuzz/NAME/: the
# files there, and those that fuzz/NAME/seeds.sh writes. The seeds are
# copied into a working corpus, so that they stay as they are. A crash,
# leak, hang or sanitizer report fails the run and leaves the input that
# caused it in build-fuzz/; so does a fuzzer that leaves files in its
# temporary folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
"$here/deps.sh"

names=()
for source in "$here"/*/*_fuzzer.cc; do
  names+=("$(basename "$source" _fuzzer.cc)")
done
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRIL_FUZZ=ON
cmake --build "$here/build-fuzz" -j "$(nproc)" --target "${names[@]/%/_fuzzer}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for name in "${names[@]}"; do
  corpus="$work/$name/corpus" temp="$work/$name/tmp"
  mkdir -p "$corpus" "$temp"
  seeds="$here/fuzz/$name"
  if [ -d "$seeds" ]; then
    find "$seeds" -maxdepth 1 -type f ! -name seeds.sh -exec cp {} "$corpus" \;
    [ ! -x "$seeds/seeds.sh" ] || "$seeds/seeds.sh" "$corpus"
  fi
  echo "Fuzzing $name for $seconds seconds" >&2
  TMPDIR="$temp" "$here/build-fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$here/build-fuzz/$name-" "$corpus"
  leftovers="$(ls -A "$temp")"
  if [ -n "$leftovers" ]; then
    echo "The $name fuzzer left files in its temporary folder:" $leftovers >&2
    exit 1
  fi
done
