#!/usr/bin/env bash
# Times the expansion of a source over a generated tree of 100,000 empty
# files in 1,000 folders against find, and measures what the found list
# costs in memory:
#
#   1. kestril -nologo -r '<tree>/*.xyz' (matches nothing: the run ends
#      after the complaint) against find <tree> -iname '*.xyz';
#   2. kestril -nologo -r '<tree>/*.wav;<tree>/none.wav' answered N from
#      standard input (100,000 files found; -r makes the second part search
#      the whole tree again, for a name it does not hold; then the
#      question) against find <tree> -iname '*.wav';
#   3. kestril -nologo -r '<folders>/*.xyz' over a second tree of 40,200
#      empty folders (200 with 200 each) against find <folders> -iname
#      '*.xyz': the cost of entering a folder, which must not grow with the
#      number of folders already entered;
#   4. kestril -nologo -r '<chain>/*.xyz' over a chain of 2,000 nested
#      folders (paths up to 6,000 bytes) against find <chain> -iname
#      '*.xyz': the cost of depth, which must grow linearly.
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
folders="$work/folders"
for ((d = 0; d < 200; d++)); do
  mkdir -p "$folders/$d"
  (cd "$folders/$d" && mkdir sub{000..199})
done
chain="$work/chain"
mkdir "$chain"
# Made 100 levels at a time, each step relative to the one before, since
# a path of the whole chain is longer than the system takes.
(cd "$chain" && for ((i = 0; i < 20; i++)); do
  step="$(printf 'dd/%.0s' {1..100})"
  mkdir -p "$step" && cd "$step"
done) 2> /dev/null
echo n > "$work/no"

find "$tree" "$folders" "$chain" -iname '*.wav' > /dev/null  # warm-up
for ((i = 0; i < runs; i++)); do
  run k1 "$kestril" -nologo -r "$tree/*.xyz"
  run f1 find "$tree" -iname '*.xyz'
  input="$work/no" run k2 "$kestril" -nologo -r "$tree/*.wav;$tree/none.wav"
  run f2 find "$tree" -iname '*.wav'
  run k0 "$kestril" -nologo "$tree/none.wav"
  run k3 "$kestril" -nologo -r "$folders/*.xyz"
  run f3 find "$folders" -iname '*.xyz'
  run k4 "$kestril" -nologo -r "$chain/*.xyz"
  run f4 find "$chain" -iname '*.xyz'
done
found=$(find "$tree" -iname '*.wav' | wc -l)

peak() { sort -n | tail -1; }
for name in k0 k1 f1 k2 f2 k3 f3 k4 f4; do
  declare "t_$name=$(cut -d' ' -f1 "$work/$name" | median)"
  declare "m_$name=$(cut -d' ' -f2 "$work/$name" | peak)"
done
echo "runs:                $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "1. nothing found:    kestril ${t_k1} s, find ${t_f1} s"
echo "2. $found found:    kestril ${t_k2} s, find ${t_f2} s"
echo "3. 40,200 folders:   kestril ${t_k3} s, find ${t_f3} s"
echo "4. 2,000 levels:     kestril ${t_k4} s, find ${t_f4} s"
awk -v k1="$t_k1" -v f1="$t_f1" -v k2="$t_k2" -v f2="$t_f2" -v k3="$t_k3" -v f3="$t_f3" \
  -v k4="$t_k4" -v f4="$t_f4" \
  'BEGIN {printf "time ratios:         %.2f (goal 1.2), %.2f (goal 1.5), %.2f, %.2f (goal 2)\n",
          k1 / f1, k2 / f2, k3 / f3, k4 / f4}'
echo "peak memory:         empty run ${m_k0} KB, run 1 ${m_k1} KB, run 2 ${m_k2} KB"
awk -v k2="$m_k2" -v k0="$m_k0" -v n="$found" \
  'BEGIN {printf "per file found:      %.0f bytes (goal 300)\n", (k2 - k0) * 1024 / n}'
