#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs them.
#
#   fuzz/run.sh --build                       build only
#   fuzz/run.sh --smoke [SECONDS]             each target for SECONDS (default 60), as CI does;
#                                             fails on any crash, leak, timeout or sanitizer report
#   fuzz/run.sh --campaign TARGET SECONDS WORKERS [LIBFUZZER FLAGS...]
#                                             a long run of one target on WORKERS cores, keeping
#                                             its corpus in BUILD/campaign/TARGET
#
# BUILD is build-fuzz in the repository unless XMLKIT_FUZZ_BUILD names another folder;
# XMLKIT_FUZZ_NO_BUILD=1 uses the targets already built there (for parallel campaigns).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${XMLKIT_FUZZ_BUILD:-$root/build-fuzz}
fuzz=$root/fuzz
dict=$fuzz/xml.dict

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

targets() {
  local src
  for src in "$fuzz"/*_fuzz.cpp; do
    basename "$src" .cpp
  done
}

build() {
  [ -z "${XMLKIT_FUZZ_NO_BUILD:-}" ] || return 0
  if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
  fi
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DXMLKIT_FUZZ=ON -DXMLKIT_TESTS=OFF -DXMLKIT_WERROR=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
  # shellcheck disable=SC2046
  cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target $(targets)
}

# The options every run shares; the reader's targets also get the XML dictionary.
options() {
  local target=$1
  echo "-rss_limit_mb=2048 -print_final_stats=1"
  case $target in
    read_fuzz | roundtrip_fuzz | canonical_fuzz | pull_fuzz) echo "-dict=$dict -max_len=65536" ;;
    xpath_fuzz) echo "-dict=$fuzz/xpath.dict -max_len=2048" ;;
    valid_fuzz) echo "-dict=$dict -max_len=16384" ;;
    *) echo "-max_len=4096" ;;
  esac
}

seeds() {
  case $1 in
    # (pull_fuzz takes its settings from the first four bytes: any XML will do.)
    read_fuzz | roundtrip_fuzz | canonical_fuzz | pull_fuzz) echo "$fuzz/corpus/xml" ;;
    *) [ -d "$fuzz/corpus/$1" ] && echo "$fuzz/corpus/$1" || true ;;
  esac
}

smoke() {
  local seconds=${1:-60} target work status failed=0
  build
  for target in $(targets); do
    work=$(mktemp -d)
    echo "fuzz: $target for ${seconds}s"
    status=0
    # shellcheck disable=SC2046
    mkdir "$work/corpus"
    (cd "$work" && "$build/fuzz/$target" $(options "$target") -timeout=3 \
      -max_total_time="$seconds" -artifact_prefix="$work/" "$work/corpus" $(seeds "$target")) \
      >"$work/log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$work/log" || true
    if [ "$status" -ne 0 ]; then
      failed=1
      echo "fuzz: $target FAILED (exit $status)"
      tail -n 60 "$work/log"
      for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -e "$f" ] || continue
        echo "fuzz: input $f:"
        od -c "$f" | head -n 40
      done
    else
      rm -rf "$work"
    fi
  done
  [ "$failed" -eq 0 ] || exit 1
  echo "fuzz: smoke runs done, no failure"
}

campaign() {
  [ $# -ge 3 ] || usage
  local target=$1 seconds=$2 workers=$3
  shift 3
  build
  local dir=$build/campaign/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cd "$dir"
  # shellcheck disable=SC2046
  exec "$build/fuzz/$target" $(options "$target") -timeout=1 -max_total_time="$seconds" \
    -jobs="$workers" -workers="$workers" -artifact_prefix="$dir/artifacts/" "$@" \
    "$dir/corpus" $(seeds "$target")
}

case ${1:-} in
  --build) build ;;
  --smoke) smoke "${2:-60}" ;;
  --campaign) shift; campaign "$@" ;;
  *) usage ;;
esac
