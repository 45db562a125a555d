#!/usr/bin/env bash
# Builds libFLAC 1.5.0, once, into build-flac/ for a system whose own libFLAC
# is older: the static library that the program links, the shared library
# that the tests link (they hook its functions), and the flac and metaflac
# tools of the same release, which the tests and benchmarks compare with.
# The source is Debian's source package flac_1.5.0+ds, whose upstream
# tarball is fetched with apt-get source from Debian 13's archive at the
# address this machine's apt configuration uses, through a source list and
# state of its own under build-flac/: the system's apt configuration and
# packages stay as they are. The tarball must have the SHA-256 below,
# whether fetched or placed by hand in sources/.
#
#   KESTRIL_SOURCES and KESTRIL_FLAC_BUILD name other folders for the
#   tarball and the build (the tests use them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sources="${KESTRIL_SOURCES:-$here/sources}"
build="${KESTRIL_FLAC_BUILD:-$here/build-flac}"
suite="trixie"
tarball="flac_1.5.0+ds.orig.tar.xz"
sha256="51d6a5bf5a37b67f9af847daa07c07091f6bf1583d5abb7fbb064bc68428b0f1"
prefix="$build/prefix"
stamp="$build/built-$sha256"

[ -f "$stamp" ] && exit 0

# The address of the Debian archive that apt uses for this release.
archive_address() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  list() { apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2> /dev/null | sort -u; }
  local targets
  targets="$(list)"
  if [ -z "$targets" ]; then
    # apt knows its sources' addresses only once it has read their lists.
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq >&2 || true
    targets="$(list)"
  fi
  awk -v release="$codename" '$2 == release { print $1; exit }' <<< "$targets"
}

# Fetches the tarball into $sources with apt-get source, through a source
# list that names only Debian 13's archive.
fetch() {
  local address apt_dir
  address="$(archive_address)"
  apt_dir="$build/apt"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download" "$sources"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -n "$address" ] && echo "deb-src [signed-by=$keyring] $address $suite main" > "$apt_dir/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                 -o Dir::State::status=/dev/null -o APT::Sandbox::User=root -qq)
  if [ -z "$address" ] ||
     ! apt-get "${options[@]}" update >&2 ||
     ! (cd "$apt_dir/download" && apt-get "${options[@]}" source --download-only flac >&2) ||
     [ ! -f "$apt_dir/download/$tarball" ]; then
    cat >&2 << EOF
libFLAC 1.5.0 is needed and its source could not be fetched: apt-get source
flac from Debian's "$suite" suite at "${address:-(no Debian archive in apt's sources)}"
did not give $tarball.
Place that file, whose SHA-256 is
  $sha256
in $sources/ and run this again.
EOF
    exit 1
  fi
  mv "$apt_dir/download/$tarball" "$sources/$tarball"
  rm -rf "$apt_dir"
}

[ -f "$sources/$tarball" ] || fetch
if ! echo "$sha256  $sources/$tarball" | sha256sum --check --status; then
  cat >&2 << EOF
$sources/$tarball is not the expected file: its SHA-256 is
  $(sha256sum "$sources/$tarball" | cut -d' ' -f1)
where
  $sha256
is expected. Remove it to have it fetched again, or replace it.
EOF
  exit 1
fi

echo "Building libFLAC 1.5.0 in $build" >&2
rm -rf "$build/src" "$build/static" "$build/shared" "$prefix"
mkdir -p "$build/src"
tar -xJf "$sources/$tarball" -C "$build/src" --strip-components=1
# Position-independent code, so that the static library links into the
# position-independent program; no Ogg, which the program does not read.
common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF
        -DINSTALL_CMAKE_CONFIG_MODULE=OFF)
# The tools link the static library, so they run without it installed.
cmake -S "$build/src" -B "$build/static" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=ON > /dev/null
cmake --build "$build/static" -j "$(nproc)" > /dev/null
cmake --install "$build/static" > /dev/null
cmake -S "$build/src" -B "$build/shared" "${common[@]}" -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF > /dev/null
cmake --build "$build/shared" -j "$(nproc)" > /dev/null
cmake --install "$build/shared" > /dev/null
rm -rf "$build/src" "$build/static" "$build/shared"
touch "$stamp"
