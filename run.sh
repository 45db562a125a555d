#!/usr/bin/env bash
# Builds build/kestril in Release mode and runs it with the given arguments.
# Everything but the program's own report goes to standard error.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/deps.sh" >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$here/build" --target kestril -j "$(nproc)" >&2
exec "$here/build/kestril" "$@"
