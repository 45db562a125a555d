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
runs="${1:-7}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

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
    run one env KESTRIL_THREADS=1 "$kestril" -nologo "$work/noise.wav" "$work/one.flac"
    run flac flac -8 -f -s -o "$work/f.flac" "$work/noise.wav"
    run all "$kestril" -nologo "$work/noise.wav" "$work/all.flac"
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
