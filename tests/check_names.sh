#!/bin/sh
# check_names.sh CTEST: run in the build folder; fails when a test name holds a
# dumped parameter or ends in a bare index (a TEST_P without a name generator).
set -eu
names=$("$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "test_names: ctest lists no tests" >&2; exit 1; }
bad=$(printf '%s\n' "$names" | grep -E 'GetParam|TypeParam|/[0-9]+$' || true)
if [ -n "$bad" ]; then
  echo "test_names: these names carry parameter bytes or a bare index:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
echo "test_names: $(printf '%s\n' "$names" | wc -l) names, all plain"
