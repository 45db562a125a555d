# What the benchmarks share. Sourced once RUNS is set, with the Debian
# packages a benchmark needs beyond the build's as arguments: builds
# build/kestril (Release) as $kestril, names flac 1.5.0's tool (the one
# built beside libFLAC 1.5.0, else the system's) as $flac, makes the work
# folder $work (removed at exit) and names its file system, where both
# programs read and write, as $file_system; gives run, median, range and
# nosync.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/deps.sh" time "$@" >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$here/build" --target kestril -j "$(nproc)" >&2
kestril="$here/build/kestril"
flac="$here/build-flac/prefix/bin/flac"
[ -x "$flac" ] || flac="$(command -v flac)"
case "$("$flac" --version)" in
  "flac 1.5."*) ;;
  *) echo "No flac 1.5 tool: $flac is $("$flac" --version)" >&2; exit 1 ;;
esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file_system="$(df --output=source,fstype "$work" | tail -1 | tr -s ' ')"

# run NAME COMMAND...: appends "seconds kilobytes cpu-seconds" of one run,
# with standard input from $input (else /dev/null), to $work/NAME. The wall
# time is taken around /usr/bin/time, whose own figure has only hundredths
# of a second; the CPU time is user and system time together.
run() {
  local name="$1"; shift
  local start="$EPOCHREALTIME"
  /usr/bin/time -f "%M %U %S" -o "$work/time" "$@" < "${input:-/dev/null}" > /dev/null 2>&1 ||
    true
  local end="$EPOCHREALTIME"
  # A command that fails has a line of its own before the figure.
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')" \
    "$(tail -1 "$work/time" | awk '{print $1, $2 + $3}')" >> "$work/$name"
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# range NAME COLUMN: the median of that column of $work/NAME (1 wall
# seconds, 2 peak kilobytes, 3 CPU seconds), then its smallest and largest
# value, as "median (min-max)".
range() {
  local values
  values="$(cut -d' ' -f"$2" "$work/$1" | sort -n)"
  echo "$(median <<< "$values") ($(head -1 <<< "$values")-$(tail -1 <<< "$values"))"
}

# ratio NAME OTHER COLUMN: the medians of that column in $work/NAME and
# $work/OTHER, divided.
ratio() {
  awk -v a="$(cut -d' ' -f"$3" "$work/$1" | median)" -v b="$(cut -d' ' -f"$3" "$work/$2" | median)" \
    'BEGIN {printf "%.3f", a / b}'
}

# nosync: builds $work/nosync.so, which makes fsync and fdatasync do nothing
# when preloaded (LD_PRELOAD): a run with it shows what the flushes cost.
nosync() {
  printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' \
    > "$work/nosync.c"
  cc -shared -fPIC -o "$work/nosync.so" "$work/nosync.c"
}
