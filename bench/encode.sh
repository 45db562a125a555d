#!/usr/bin/env bash
# Compares kestril with the reference encoder (flac -8) on generated stereo
# 44.1 kHz 16-bit WAVs of noise, 60 seconds and 10 minutes long: kestril on
# one thread (KESTRIL_THREADS=1) and on every CPU (the default), each run
# alternating with flac. Reports the median wall time of each, the ratios
# to flac's, each one's peak memory, and checks that kestril's frames
# (everything after the last metadata block) are byte for byte those of
# flac -8 --no-seektable --no-padding, and that both of kestril's outputs
# are the same file. Other work on the machine skews the times: the load
# average is shown before and after.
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

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# frames FILE: the bytes after the last metadata block of a FLAC file.
frames() {
  local offset=4 header
  while :; do
    read -r -a header <<< "$(od -An -tu1 -j "$offset" -N4 "$1")"
    offset=$((offset + 4 + (header[1] << 16 | header[2] << 8 | header[3])))
    ((header[0] & 128)) && break
  done
  tail -c +"$((offset + 1))" "$1"
}

echo "load before:     $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cpus:            $(nproc)"
echo "runs:            $runs"
for seconds in 60 600; do
  rm -f "$work"/one "$work"/all "$work"/flac
  sox -n -r 44100 -b 16 -c 2 "$work/noise.wav" synth "$seconds" whitenoise vol 0.5
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/*.flac
    run one env KESTRIL_THREADS=1 "$here/build/kestril" -nologo "$work/noise.wav" "$work/one.flac"
    run flac flac -8 -f -s -o "$work/f.flac" "$work/noise.wav"
    run all "$here/build/kestril" -nologo "$work/noise.wav" "$work/all.flac"
  done
  flac -8 -f -s --no-seektable --no-padding -o "$work/reference.flac" "$work/noise.wav"
  same="no"
  cmp -s <(frames "$work/all.flac") <(frames "$work/reference.flac") && same="yes"
  identical="no"
  cmp -s "$work/one.flac" "$work/all.flac" && identical="yes"
  ft=$(cut -d' ' -f1 "$work/flac" | median)
  fm=$(cut -d' ' -f2 "$work/flac" | sort -n | tail -1)
  echo "--- $seconds s of stereo noise, $(stat -c %s "$work/noise.wav") bytes"
  echo "flac -8:         ${ft} s, peak ${fm} KB, $(stat -c %s "$work/f.flac") bytes"
  for path in one all; do
    t=$(cut -d' ' -f1 "$work/$path" | median)
    m=$(cut -d' ' -f2 "$work/$path" | sort -n | tail -1)
    label="one thread:"
    [ "$path" = all ] && label="every CPU:"
    awk -v l="$label" -v t="$t" -v m="$m" -v f="$ft" -v fm="$fm" -v s="$(stat -c %s "$work/$path.flac")" \
      'BEGIN {printf "%-16s %s s, peak %s KB, %s bytes; time ratio %.3f, memory ratio %.3f\n",
              l, t, m, s, t / f, m / fm}'
  done
  echo "frames as flac's: $same; one thread and every CPU identical: $identical"
done
echo "load after:      $(cut -d' ' -f1-3 /proc/loadavg)"
