#!/usr/bin/env bash
# Runs the benchmark of xmlkit against pugixml, RapidXML, tinyxml2, libxml2 and
# expat, installing what is missing with apt-get.
#
#   bench/run.sh           the 1, 10 and 100 MB files and the real files; writes
#                          docs/benchmarks.md and docs/benchmarks.svg
#   bench/run.sh --smoke   the 1 MB files and the real files, one repetition;
#                          prints the table and writes nothing under docs/ (CI)
#   bench/run.sh --xpath-only
#                          only the XPath part (xpathbench on the 10 and 100 MB
#                          files); rewrites the XPath section of docs/benchmarks.md
#
# Options: --reps N (repetitions per file; default: by file size),
#          --libs a,b (only these libraries), --build DIR, --corpus DIR,
#          --no-install (fail instead of installing), --pin CPU (run on that
#          CPU alone, with taskset; best on a machine nothing else uses).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
reps=""
libs=""
build="$root/build-bench"
corpus="$root/bench/corpus"
install=1
pin=""
xpath_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --reps) reps="$2"; shift ;;
    --libs) libs="$2"; shift ;;
    --build) build="$2"; shift ;;
    --corpus) corpus="$2"; shift ;;
    --no-install) install=0 ;;
    --pin) pin="$2"; shift ;;
    --xpath-only) xpath_only=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# The peers, the tools, and the packages that ship the real files.
packages=(cmake g++ make pkg-config python3 libpugixml-dev librapidxml-dev libtinyxml2-dev
          libxml2-dev libexpat1-dev shared-mime-info iso-codes)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$install" -eq 0 ]; then
    echo "run.sh: missing packages: ${missing[*]}" >&2
    exit 1
  fi
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "run.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$smoke" -eq 1 ]; then
  sizes="1"
  reps=${reps:-1}
else
  sizes="1,10,100"
fi

python3 "$root/bench/gen_corpus.py" "$corpus" --sizes "$sizes"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXMLKIT_BENCH=ON -DXMLKIT_TESTS=OFF >/dev/null
cmake --build "$build" --target xmlbench xpathbench -j "$(($(nproc) < 8 ? $(nproc) : 8))"

files=()
for shape in records prose deep mixed; do
  for size in ${sizes//,/ }; do
    files+=("$corpus/$shape-${size}mb.xml")
  done
done
for f in "$corpus"/real-*.xml; do
  [ -e "$f" ] && files+=("$f")
done

out="$build/bench-results"
mkdir -p "$out"

rel() { echo "${1#"$root"/}"; }
# What was measured: the commit, and whether the library had local changes.
revision=${XMLBENCH_REVISION:-}
if [ -z "$revision" ]; then
  revision=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$root" status --porcelain -- runtime dom xmlread xmlwriter xpath bench 2>/dev/null)" ]; then
    revision="$revision with uncommitted changes"
  fi
fi

# The XPath part: queries of each shape on the files of 10 MB and up (1 MB in
# the smoke run), against pugixml's and libxml2's XPath.
xpath_part() {
  local xfiles=() shape size xargs_=(--csv "$out/xpath.csv" --markdown "$out/xpath.md")
  local xsizes="10,100"
  [ "$smoke" -eq 1 ] && xsizes=1
  for shape in records prose deep mixed; do
    for size in ${xsizes//,/ }; do
      xfiles+=("$corpus/$shape-${size}mb.xml")
    done
  done
  [ -n "$reps" ] && xargs_+=(--reps "$reps")
  "${runner[@]}" "$build/bench/xpathbench" "${xargs_[@]}" "${xfiles[@]}"
  [ "$smoke" -eq 1 ] && return 0
  python3 "$root/bench/xpath_report.py" --csv "$out/xpath.csv" --table "$out/xpath.md" \
    --doc "$root/docs/benchmarks.md" --revision "$revision" \
    --command "bench/run.sh --xpath-only${reps:+ --reps $reps}" \
    --command "# which runs, after generating the corpus and building xpathbench:" \
    --command "${runner[*]}${runner:+ }$(rel "$build")/bench/xpathbench ${xargs_[*]//"$root"\//} $(for f in "${xfiles[@]}"; do printf '%s ' "$(rel "$f")"; done)"
  echo "run.sh: wrote the XPath section of docs/benchmarks.md"
}

runner=()
[ -n "$pin" ] && runner=(taskset -c "$pin")
if [ "$xpath_only" -eq 1 ]; then
  xpath_part
  exit 0
fi

args=(--csv "$out/results.csv" --markdown "$out/table.md")
[ -n "$reps" ] && args+=(--reps "$reps")
[ -n "$libs" ] && args+=(--libs "$libs")
# Not pinned by default: on a shared machine a pinned run waits whenever
# someone else's job lands on its CPU, while the scheduler finds an idle one.
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
"${runner[@]}" "$build/bench/xmlbench" "${args[@]}" "${files[@]}"

if [ "$smoke" -eq 1 ]; then
  xpath_part
  exit 0
fi

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
python3 "$root/bench/chart.py" "$out/results.csv" "$root/docs/benchmarks.svg"
python3 "$root/bench/report.py" --csv "$out/results.csv" --table "$out/table.md" \
  --chart "$root/docs/benchmarks.svg" --out "$root/docs/benchmarks.md" --compiler "${cxx:-c++}" --revision "$revision" \
  --load "$load_before" \
  --command "bench/run.sh${reps:+ --reps $reps}${libs:+ --libs $libs}${pin:+ --pin $pin}" \
  --command "# which runs:" \
  --command "python3 bench/gen_corpus.py $(rel "$corpus") --sizes $sizes" \
  --command "cmake -S . -B $(rel "$build") -DCMAKE_BUILD_TYPE=Release -DXMLKIT_BENCH=ON -DXMLKIT_TESTS=OFF" \
  --command "cmake --build $(rel "$build") --target xmlbench" \
  --command "${runner[*]}${runner:+ }$(rel "$build")/bench/xmlbench ${args[*]//"$root"\//} $(for f in "${files[@]}"; do printf '%s ' "$(rel "$f")"; done)"
echo "run.sh: wrote docs/benchmarks.md and docs/benchmarks.svg"
xpath_part
