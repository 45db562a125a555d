#!/usr/bin/env bash
# Compares what one run of kestril on a tiny file costs with the reference
# encoder's: a generated WAV of one second (stereo, 44.1 kHz, 16-bit noise),
# one process each, the output deleted before each run:
#
#   kestril -nologo one.wav k.flac   against   flac -8 -s -f -o f.flac one.wav
#
# Median wall time of many alternating runs and their ratio. What makes up
# the difference is shown by running kestril also with fsync and fdatasync
# made to do nothing (LD_PRELOAD: the flushes that make the output durable,
# which flac does not do), with KESTRIL_THREADS set to the CPUs (the file
# encoded on every CPU, as the automatic choice does not for so short a
# file), and with -? alone against flac --version (loading the program and
# its libraries, without any file).
#
#   bench/startup.sh [RUNS]      (default 51; builds build/kestril first)
runs="${1:-51}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sox -q -n -r 44100 -b 16 -c 2 "$work/one.wav" synth 1 whitenoise vol 0.5
nosync
cpus="$(nproc)"

for ((i = 0; i < runs; i++)); do
  rm -f "$work"/*.flac
  run kestril "$kestril" -nologo "$work/one.wav" "$work/k.flac"
  run flac "$flac" -8 -s -f -o "$work/f.flac" "$work/one.wav"
  rm -f "$work"/*.flac
  run nosync env LD_PRELOAD="$work/nosync.so" "$kestril" -nologo "$work/one.wav" "$work/k.flac"
  rm -f "$work"/*.flac
  run every env KESTRIL_THREADS="$cpus" "$kestril" -nologo "$work/one.wav" "$work/k.flac"
  run usage "$kestril" -nologo -?
  run version "$flac" --version
done

for name in kestril flac nosync every usage version; do
  declare "t_$name=$(cut -d' ' -f1 "$work/$name" | median)"
done
ms() { awk -v t="$1" 'BEGIN {printf "%.1f ms", t * 1000}'; }
echo "runs:                   $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kestril median:         $(ms "$t_kestril")"
echo "flac -8 median:         $(ms "$t_flac")"
echo "kestril without flush:  $(ms "$t_nosync")"
echo "kestril on $cpus threads:   $(ms "$t_every")"
echo "start-up only:          kestril -? $(ms "$t_usage"), flac --version $(ms "$t_version")"
awk -v k="$t_kestril" -v f="$t_flac" -v n="$t_nosync" \
  'BEGIN {printf "time ratio:             %.3f (goal 1.2); without flush %.3f\n", k / f, n / f}'
