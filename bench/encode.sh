#!/usr/bin/env bash
# Compares kestril with flac 1.5.0 (flac -8) on generated stereo 44.1 kHz
# 16-bit WAVs of noise, 60 seconds and 10 minutes long, each run alternating
# with the others: kestril on every CPU (the default) against flac -8 on as
# many threads (-j<cpus>) for the wall time and against flac -8 on one
# thread (-j1) for the CPU time, and kestril on one thread
# (KESTRIL_THREADS=1) against flac -8 -j1; the system's flac -8 too, when it
# is another release. Each figure is the median of the runs, with their
# range; the peak memory is the largest. Checks that kestril's frames
# (everything after the last metadata block) are byte for byte those of
# flac -8 --no-seektable --no-padding, and that both of kestril's outputs
# are the same file. Other work on the machine skews the times: the load
# average is shown before and after.
#
#   bench/encode.sh [RUNS]      (default 7; builds build/kestril first)
runs="${1:-7}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cpus="$(nproc)"
system_flac="$(command -v flac || true)"
[ "$("$system_flac" --version 2> /dev/null)" != "$("$flac" --version)" ] || system_flac=""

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

# row LABEL NAME: one line of figures of the runs in $work/NAME.
row() {
  printf '%-22s wall %s s, CPU %s s, peak %s KB\n' "$1" "$(range "$2" 1)" "$(range "$2" 3)" \
    "$(cut -d' ' -f2 "$work/$2" | sort -n | tail -1)"
}

echo "load before:     $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cpus:            $cpus"
echo "runs:            $runs"
echo "flac:            $("$flac" --version) ($flac)"
echo "file system:     $file_system"
for seconds in 60 600; do
  rm -f "$work"/one "$work"/all "$work"/flac1 "$work"/flacj "$work"/system
  sox -n -r 44100 -b 16 -c 2 "$work/noise.wav" synth "$seconds" whitenoise vol 0.5
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/*.flac
    run all "$kestril" -nologo "$work/noise.wav" "$work/all.flac"
    run flacj "$flac" -8 -j"$cpus" -f -s -o "$work/f.flac" "$work/noise.wav"
    run one env KESTRIL_THREADS=1 "$kestril" -nologo "$work/noise.wav" "$work/one.flac"
    run flac1 "$flac" -8 -j1 -f -s -o "$work/f.flac" "$work/noise.wav"
    [ -z "$system_flac" ] || run system "$system_flac" -8 -f -s -o "$work/f.flac" "$work/noise.wav"
  done
  "$flac" -8 -f -s --no-seektable --no-padding -o "$work/reference.flac" "$work/noise.wav"
  same="no"
  cmp -s <(frames "$work/all.flac") <(frames "$work/reference.flac") && same="yes"
  identical="no"
  cmp -s "$work/one.flac" "$work/all.flac" && identical="yes"
  echo "--- $seconds s of stereo noise, $(stat -c %s "$work/noise.wav") bytes"
  row "kestril" all
  row "flac -8 -j$cpus" flacj
  row "kestril, one thread" one
  row "flac -8 -j1" flac1
  [ -z "$system_flac" ] || row "$("$system_flac" --version) -8" system
  echo "kestril: wall $(ratio all flacj 1) of flac -j$cpus's (goal 0.95)," \
    "CPU $(ratio all flac1 3) of flac -j1's (goal 1.05), peak $(ratio all flacj 2) of flac's (goal 2.5)"
  echo "one thread: wall $(ratio one flac1 1), CPU $(ratio one flac1 3) of flac -j1's"
  echo "frames as flac's: $same; one thread and every CPU identical: $identical"
done
echo "load after:      $(cut -d' ' -f1-3 /proc/loadavg)"
