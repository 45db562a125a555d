#!/usr/bin/env bash
# Compares kestril with the reference encoder (flac -8) on a generated
# 60-second stereo 44.1 kHz 16-bit WAV of noise: median wall time of each
# over several alternating runs, their ratio, and each one's peak memory.
#
#   bench/encode.sh [RUNS]      (default 7; builds build/kestril first)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-7}"
"$here/deps.sh" time >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$here/build" --target kestril -j "$(nproc)" >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/noise.wav" synth 60 whitenoise vol 0.5

# run NAME COMMAND...: appends "seconds kilobytes" of one run to $work/NAME;
# the wall time is taken around /usr/bin/time, whose own figure has only
# hundredths of a second.
run() {
  local name="$1"; shift
  local start="$EPOCHREALTIME"
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1
  local end="$EPOCHREALTIME"
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}') $(cat "$work/time")" \
    >> "$work/$name"
}

for ((i = 0; i < runs; i++)); do
  rm -f "$work/k.flac" "$work/f.flac"
  run kestril "$here/build/kestril" -nologo "$work/noise.wav" "$work/k.flac"
  run flac flac -8 -f -s -o "$work/f.flac" "$work/noise.wav"
done

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
kt=$(cut -d' ' -f1 "$work/kestril" | median)
ft=$(cut -d' ' -f1 "$work/flac" | median)
km=$(cut -d' ' -f2 "$work/kestril" | sort -n | tail -1)
fm=$(cut -d' ' -f2 "$work/flac" | sort -n | tail -1)
echo "runs:            $runs"
echo "kestril median:  ${kt} s, peak ${km} KB, $(stat -c %s "$work/k.flac") bytes"
echo "flac -8 median:  ${ft} s, peak ${fm} KB, $(stat -c %s "$work/f.flac") bytes"
awk -v k="$kt" -v f="$ft" -v km="$km" -v fm="$fm" \
  'BEGIN {printf "time ratio:      %.3f\nmemory ratio:    %.3f\n", k / f, km / fm}'
