# What the benchmarks share. Sourced once RUNS is set, with the Debian
# packages a benchmark needs beyond the build's as arguments: builds
# build/kestril (Release) as $kestril, makes the work folder $work (removed
# at exit), and gives run, median and nosync.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/deps.sh" time "$@" >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$here/build" --target kestril -j "$(nproc)" >&2
kestril="$here/build/kestril"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: appends "seconds kilobytes" of one run, with standard
# input from $input (else /dev/null), to $work/NAME. The wall time is taken
# around /usr/bin/time, whose own figure has only hundredths of a second.
run() {
  local name="$1"; shift
  local start="$EPOCHREALTIME"
  /usr/bin/time -f "%M" -o "$work/time" "$@" < "${input:-/dev/null}" > /dev/null 2>&1 || true
  local end="$EPOCHREALTIME"
  # A command that fails has a line of its own before the figure.
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}') $(tail -1 "$work/time")" \
    >> "$work/$name"
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# nosync: builds $work/nosync.so, which makes fsync and fdatasync do nothing
# when preloaded (LD_PRELOAD): a run with it shows what the flushes cost.
nosync() {
  printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' \
    > "$work/nosync.c"
  cc -shared -fPIC -o "$work/nosync.so" "$work/nosync.c"
}
