#!/usr/bin/env bash
# Times the expansion of a source over a generated tree of 100,000 empty
# files in 1,000 folders against find, and measures what the found list
# costs in memory:
#
#   1. kestril -nologo -r '<tree>/*.xyz' (matches nothing: the run ends
#      after the complaint) against find <tree> -iname '*.xyz';
#   2. kestril -nologo -r '<tree>/*.wav;<tree>/none.wav' answered N from
#      standard input (100,000 files found and tested for duplicates, then
#      the question) against find <tree> -iname '*.wav'.
#
# Median wall time of several alternating runs after a warm-up (the tree
# is in the cache), the ratios, and the peak memory of run 2 above that of
# an empty run (a source naming one missing file), per file found.
#
#   bench/expand.sh [RUNS]      (default 5; builds build/kestril first)
runs="${1:-5}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tree="$work/tree"
for ((d = 0; d < 1000; d++)); do
  folder="$tree/$(printf 'folder%03d' "$d")"
  mkdir -p "$folder"
  (cd "$folder" && touch track{000..099}.wav)
done
echo n > "$work/no"

find "$tree" -iname '*.wav' > /dev/null  # warm-up
for ((i = 0; i < runs; i++)); do
  run k1 "$kestril" -nologo -r "$tree/*.xyz"
  run f1 find "$tree" -iname '*.xyz'
  input="$work/no" run k2 "$kestril" -nologo -r "$tree/*.wav;$tree/none.wav"
  run f2 find "$tree" -iname '*.wav'
  run k0 "$kestril" -nologo "$tree/none.wav"
done
found=$(find "$tree" -iname '*.wav' | wc -l)

peak() { sort -n | tail -1; }
for name in k0 k1 f1 k2 f2; do
  declare "t_$name=$(cut -d' ' -f1 "$work/$name" | median)"
  declare "m_$name=$(cut -d' ' -f2 "$work/$name" | peak)"
done
echo "runs:                $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "1. nothing found:    kestril ${t_k1} s, find ${t_f1} s"
echo "2. $found found:    kestril ${t_k2} s, find ${t_f2} s"
awk -v k1="$t_k1" -v f1="$t_f1" -v k2="$t_k2" -v f2="$t_f2" \
  'BEGIN {printf "time ratios:         %.2f (goal 1.5), %.2f (goal 3)\n", k1 / f1, k2 / f2}'
echo "peak memory:         empty run ${m_k0} KB, run 1 ${m_k1} KB, run 2 ${m_k2} KB"
awk -v k2="$m_k2" -v k0="$m_k0" -v n="$found" \
  'BEGIN {printf "per file found:      %.0f bytes (goal 600)\n", (k2 - k0) * 1024 / n}'
