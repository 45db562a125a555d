#!/usr/bin/env bash
# Compares kestril on a whole library with the reference encoder run the two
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
  run "$1-flac" flac -8 -s -f "$dir"/*.wav
  rm -f "$dir"/*.flac
  run "$1-xargs" sh -c 'ls "$1"/*.wav | xargs -P"$2" -n1 flac -8 -s -f' sh "$dir" "$cpus"
}

for ((i = 0; i < runs; i++)); do
  convert short
  convert mixed
done

# report LIBRARY TITLE GOALS: the figures of one library.
report() {
  local way
  for way in kestril flac xargs; do
    declare "t_$way=$(cut -d' ' -f1 "$work/$1-$way" | median)"
    declare "m_$way=$(cut -d' ' -f2 "$work/$1-$way" | sort -n | tail -1)"
  done
  echo "--- $2"
  echo "kestril:         ${t_kestril} s, peak ${m_kestril} KB"
  echo "flac -8:         ${t_flac} s, peak ${m_flac} KB"
  echo "xargs -P$cpus flac: ${t_xargs} s, peak ${m_xargs} KB"
  awk -v k="$t_kestril" -v f="$t_flac" -v x="$t_xargs" -v km="$m_kestril" -v fm="$m_flac" \
    -v goals="$3" \
    'BEGIN {printf "time ratios:     %.3f of flac, %.3f of xargs (%s)\nmemory ratio:    %.2f of flac (goal 2.5)\n",
            k / f, k / x, goals, km / fm}'
}
echo "runs:            $runs, cpus: $cpus, load: $(cut -d' ' -f1-3 /proc/loadavg)"
report short "200 files of 2 s, $(du -sh "$work/short" | cut -f1)" \
  "goals 0.60 of flac, below 1 of xargs"
report mixed "40 files of 1 s to 4 min, $(du -sh "$work/mixed" | cut -f1)" "goal 0.90 of xargs"
