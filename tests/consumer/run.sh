#!/usr/bin/env bash
# The consumer test: installs xmlkit (static, then shared) into prefixes in a
# temporary folder and builds and runs tests/consumer/main.cpp (and
# no_exceptions.cpp, built with -fno-exceptions) against each with
# find_package and with pkg-config; then uses the source tree directly
# with add_subdirectory and with FetchContent. Everything happens in a
# temporary folder that is removed at the end.
#   tests/consumer/run.sh [XMLKIT_SOURCE_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd)
jobs=${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
# The version, from the one place it is written.
version=$(sed -n 's/^project(xmlkit VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "consumer: no version in $src/CMakeLists.txt" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "consumer: $*"; }
fail() {
  echo "consumer: FAILED: $*" >&2
  exit 1
}
quiet() {  # runs a command, showing its output only when it fails
  local log="$work/log"
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
run_consumer() {  # run_consumer BINARY: runs it on a folder of its own
  local out="$work/out-$RANDOM"
  mkdir "$out"
  "$1" "$out" || fail "$1"
}

for kind in static shared; do
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  prefix="$work/prefix-$kind"
  step "$kind: build and install xmlkit"
  quiet cmake -S "$src" -B "$work/build-$kind" -DCMAKE_BUILD_TYPE=Release -DXMLKIT_WERROR=ON \
    -DBUILD_SHARED_LIBS=$shared -DXMLKIT_TESTS=OFF -DXMLKIT_EXAMPLES=OFF
  quiet cmake --build "$work/build-$kind" -j "$jobs"
  quiet cmake --install "$work/build-$kind" --prefix "$prefix"

  step "$kind: what was installed"
  libdir=$(cd "$prefix" && ls -d lib*/ | head -1)
  libdir=${libdir%/}
  for f in bin/xmlkit include/xmlkit/xmlkit.h include/xmlkit/version.h \
    include/xmlkit/dom/dom.h include/xmlkit/runtime/domstring.h include/xmlkit/runtime/export.h \
    include/xmlkit/xmlread/xmlread.h include/xmlkit/xmlwriter/xmlwriter.h \
    share/man/man1/xmlkit.1 share/doc/xmlkit/LICENSE share/doc/xmlkit/guide.md \
    "$libdir/pkgconfig/xmlkit.pc" "$libdir/cmake/xmlkit/xmlkitConfig.cmake" \
    "$libdir/cmake/xmlkit/xmlkitConfigVersion.cmake"; do
    [ -e "$prefix/$f" ] || fail "$kind: $f was not installed"
  done
  if find "$prefix/include" -name '*_internal.h' | grep -q .; then
    fail "$kind: an internal header was installed"
  fi
  if [ "$kind" = static ]; then
    [ -e "$prefix/$libdir/libxmlkit.a" ] || fail "static: no libxmlkit.a"
  else
    so="$prefix/$libdir/libxmlkit.so"
    [ -e "$so" ] || fail "shared: no libxmlkit.so"
    # Only the public interface is exported: every dynamic symbol is xmlkit's.
    others=$(nm -D --defined-only "$so" | c++filt | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
      grep -v -E '^((typeinfo|typeinfo name|vtable) for )?xmlkit::' || true)
    [ -z "$others" ] || fail "shared: libxmlkit.so exports more than xmlkit's interface:
$others"
    if nm -D --defined-only "$so" | c++filt | grep -q -E 'DOMAccess|TXMLReader::|TWriterSink|TWriter(::| |$)'; then
      fail "shared: libxmlkit.so exports internals"
    fi
  fi
  # The installed tool runs, the shared one finding its library beside it.
  [ "$("$prefix/bin/xmlkit" --version)" = "xmlkit $version" ] || fail "$kind: xmlkit --version"
  grep -q "^#define XMLKIT_VERSION \"$version\"$" "$prefix/include/xmlkit/version.h" ||
    fail "$kind: version.h does not say $version"
  grep -q "\"xmlkit $version\"" "$prefix/share/man/man1/xmlkit.1" ||
    fail "$kind: the man page does not say xmlkit $version"
  # The package accepts the same major.minor: the guide's find_package asks for it.
  grep -q "find_package(xmlkit ${version%.*} CONFIG REQUIRED)" "$prefix/share/doc/xmlkit/guide.md" ||
    fail "$kind: the guide's find_package does not ask for xmlkit ${version%.*}"

  step "$kind: find_package(xmlkit CONFIG)"
  quiet cmake -S "$here" -B "$work/consumer-$kind" -DCMAKE_BUILD_TYPE=Release \
    -DXMLKIT_USE=package -DXMLKIT_VERSION="$version" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
  quiet cmake --build "$work/consumer-$kind" -j "$jobs"
  run_consumer "$work/consumer-$kind/consumer"
  "$work/consumer-$kind/no_exceptions" || fail "$kind: no_exceptions"

  step "$kind: pkg-config xmlkit, from a moved prefix"
  mv "$prefix" "$prefix-moved"
  prefix="$prefix-moved"
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion xmlkit)" = "$version" ] || fail "$kind: pkg-config --modversion"
  flags=$(pkg-config --cflags --libs xmlkit)
  # A static xmlkit needs no library beyond the C++ standard library.
  [ "$kind" = static ] && flags=$(pkg-config --static --cflags --libs xmlkit)
  # shellcheck disable=SC2086  # the flags are words
  quiet c++ -std=c++17 -Wall -Wextra -Werror "$here/main.cpp" -o "$work/pc-$kind" $flags \
    -Wl,-rpath,"$prefix/$libdir"
  run_consumer "$work/pc-$kind"
  # shellcheck disable=SC2086
  quiet c++ -std=c++17 -Wall -Wextra -Werror -fno-exceptions "$here/no_exceptions.cpp" \
    -o "$work/pc-noexc-$kind" $flags -Wl,-rpath,"$prefix/$libdir"
  "$work/pc-noexc-$kind" || fail "$kind: pkg-config no_exceptions"
  [ "$("$prefix/bin/xmlkit" --version)" = "xmlkit $version" ] || fail "$kind: moved xmlkit --version"
  unset PKG_CONFIG_PATH
done

for use in subdirectory fetchcontent; do
  step "$use: xmlkit from the source tree"
  quiet cmake -S "$here" -B "$work/consumer-$use" -DCMAKE_BUILD_TYPE=Release -DXMLKIT_USE=$use \
    -DXMLKIT_SOURCE_DIR="$src" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
  quiet cmake --build "$work/consumer-$use" -j "$jobs"
  run_consumer "$work/consumer-$use/consumer"
  "$work/consumer-$use/no_exceptions" || fail "$use: no_exceptions"
done
step "all passed"
