#!/bin/sh
# headers.sh CXX SOURCE_DIR GENERATED_INCLUDE HEADER...
# Compiles each public header alone as C++17 (it must include what it uses),
# the all-in-one header with -fno-exceptions, then as C++14 and C++11, where
# the first error must be the one that names C++17.
set -eu
cxx=$1 src=$2 gen=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-fsyntax-only -Wall -Wextra -Werror -I$src -I$src/include -I$gen"
fail() {
  echo "headers: $1" >&2
  exit 1
}
for header in "$@"; do
  echo "#include <xmlkit/$header>" >"$work/one.cpp"
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 $flags "$work/one.cpp" 2>"$work/err" || {
    cat "$work/err" >&2
    fail "$header does not compile alone as C++17"
  }
done
echo "#include <xmlkit/xmlkit.h>" >"$work/all.cpp"
# Programs built without exceptions include them too (ReadDocumentMemoryNoThrow).
# shellcheck disable=SC2086
"$cxx" -std=c++17 -fno-exceptions $flags "$work/all.cpp" 2>"$work/err" || {
  cat "$work/err" >&2
  fail "xmlkit.h does not compile with -fno-exceptions"
}
for std in c++14 c++11; do
  # shellcheck disable=SC2086
  if "$cxx" -std=$std $flags "$work/all.cpp" 2>"$work/err"; then
    fail "xmlkit.h compiles as $std"
  fi
  first=$(grep -m1 -E ': (fatal )?error: ' "$work/err" || true)
  case $first in
    *'xmlkit needs C++17 or later: compile with -std=c++17'*) ;;
    *) cat "$work/err" >&2; fail "as $std the first error is: $first" ;;
  esac
done
echo "headers: all passed"
