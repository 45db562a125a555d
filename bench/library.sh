#!/usr/bin/env bash
# Compares kestril on a whole library with flac 1.5.0 run the two
# usual ways, on two generated libraries of WAV files (stereo, 44.1 kHz,
# 16-bit noise), each in one folder:
#
#   short: 200 files of 2 seconds;
#   mixed: 40 files from 1 second to 4 minutes, each about 15% longer than
#          the one before (about 30 minutes of audio in all).
#
# Each library is converted, the outputs deleted before each run, with
#
#   kestril -nologo '<dir>/*.wav'
#   flac -8 -s -f <dir>/*.wav                            (one process)
#   ls <dir>/*.wav | xargs -P<cpus> -n1 flac -8 -s -f    (a process per file)
#
# alternating, and reports the median wall time of each, kestril's ratios to
# both, and the peak memory of each (the largest process: for xargs, the
# largest flac it started).
#
#   bench/library.sh [RUNS]      (default 3; builds build/kestril first)
runs="${1:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cpus="$(nproc)"
mkdir "$work/short" "$work/mixed"
for ((i = 0; i < 200; i++)); do
  sox -q -n -r 44100 -b 16 -c 2 "$work/short/$(printf 'take%03d' "$i").wav" \
    synth 2 whitenoise vol 0.5
done
for ((i = 0; i < 40; i++)); do
  seconds=$(awk -v i="$i" 'BEGIN {printf "%d", 240 ^ (i / 39) + 0.5}')
  sox -q -n -r 44100 -b 16 -c 2 "$work/mixed/$(printf 'track%02d' "$i").wav" \
    synth "$seconds" whitenoise vol 0.5
done

# convert LIBRARY: runs the three ways on the folder LIBRARY, each from no
# output, into $work/LIBRARY-kestril, -flac and -xargs.
convert() {
  local dir="$work/$1"
  rm -f "$dir"/*.flac
  run "$1-kestril" "$kestril" -nologo "$dir/*.wav"
  rm -f "$dir"/*.flac
  run "$1-flac" "$flac" -8 -s -f "$dir"/*.wav
  rm -f "$dir"/*.flac
  run "$1-xargs" sh -c 'ls "$1"/*.wav | xargs -P"$2" -n1 "$3" -8 -s -f' sh "$dir" "$cpus" "$flac"
}

for ((i = 0; i < runs; i++)); do
  convert short
  convert mixed
done

# report LIBRARY TITLE GOALS: the figures of one library.
report() {
  echo "--- $2"
  echo "kestril:         $(range "$1-kestril" 1) s, peak $(range "$1-kestril" 2) KB"
  echo "flac -8:         $(range "$1-flac" 1) s, peak $(range "$1-flac" 2) KB"
  echo "xargs -P$cpus flac: $(range "$1-xargs" 1) s, peak $(range "$1-xargs" 2) KB"
  echo "time ratios:     $(ratio "$1-kestril" "$1-flac" 1) of flac," \
    "$(ratio "$1-kestril" "$1-xargs" 1) of xargs ($3)"
  echo "memory ratio:    $(ratio "$1-kestril" "$1-flac" 2) of flac (goal 2.5)"
}
echo "runs:            $runs, cpus: $cpus, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "flac:            $("$flac" --version), file system: $file_system"
report short "200 files of 2 s, $(du -sh "$work/short" | cut -f1)" \
  "goals 0.60 of flac, 0.55 of xargs"
report mixed "40 files of 1 s to 4 min, $(du -sh "$work/mixed" | cut -f1)" "goal 0.95 of xargs"
