#!/usr/bin/env bash
# Compares a batch run of kestril with flac 1.5.0 on 200
# generated WAV files of 2 seconds each (stereo, 44.1 kHz, 16-bit noise) in
# one folder, one process each:
#
#   kestril -nologo '<dir>/*.wav'   against   flac -8 -s -f <dir>/*.wav
#
# Median wall time of several alternating runs (the outputs deleted before
# each), and their ratio. What kestril does per file beyond the encoding
# (source details, tags, flushing to disk, the report) is what this
# measures; the flushes alone are timed by running kestril once more with
# fsync and fdatasync made to do nothing (LD_PRELOAD), which shows how
# much of the time they take, and once with KESTRIL_THREADS=1, which shows
# what encoding each short file on several threads costs or saves.
#
#   bench/batch.sh [RUNS]      (default 5; builds build/kestril first)
runs="${1:-5}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" gcc

mkdir "$work/wav"
for ((i = 0; i < 200; i++)); do
  sox -q -n -r 44100 -b 16 -c 2 "$work/wav/$(printf 'take%03d' "$i").wav" \
    synth 2 whitenoise vol 0.5
done
nosync

# fresh: no output left from the run before.
fresh() { rm -f "$work"/wav/*.flac; }

for ((i = 0; i < runs; i++)); do
  fresh
  run kestril "$kestril" -nologo "$work/wav/*.wav"
  fresh
  run flac "$flac" -8 -s -f "$work"/wav/*.wav
  fresh
  run nosync env LD_PRELOAD="$work/nosync.so" "$kestril" -nologo "$work/wav/*.wav"
  fresh
  run one env KESTRIL_THREADS=1 "$kestril" -nologo "$work/wav/*.wav"
done

echo "runs:                  $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "flac:                  $("$flac" --version), file system: $file_system"
echo "kestril:               $(range kestril 1) s"
echo "flac -8:               $(range flac 1) s"
echo "kestril without flush: $(range nosync 1) s"
echo "kestril on one thread: $(range one 1) s"
awk -v k="$(cut -d' ' -f1 "$work/kestril" | median)" -v n="$(cut -d' ' -f1 "$work/nosync" | median)" \
  -v r="$(ratio kestril flac 1)" \
  'BEGIN {printf "time ratio:            %s of flac (goal 0.60)\nflushes:               %.3f s of kestril'"'"'s time\n", r, k - n}'
