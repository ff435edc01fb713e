#!/usr/bin/env bash
# Remakes cmake/test_times.txt, from which each test's time limit is sized,
# out of the timings ctest kept of the last full test run of the sanitizer
# and the i386 builds (build/<preset>/Testing/Temporary/CTestCostData.txt).
# Run it after a full .ci/run on two cores (taskset -c 0,1 bash .ci/run).
#   bash scripts/test_times.sh [folder holding build/, default: this tree]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-.}
costs() {
  local file=$root/build/$1/Testing/Temporary/CTestCostData.txt
  [ -f "$file" ] || { echo "no timings in $file: run the $1 tests first" >&2; exit 1; }
  # Up to the line '---' each line is: name, runs, average seconds.
  awk '/^---/ { exit } NF == 3 { s = int($3); if (s < $3) s++; if (s < 1) s = 1; print $1, s }' "$file"
}
export LC_ALL=C
asan=$(costs asan-ubsan)
i386=$(costs i386)
{
  sed -n '/^#/p' cmake/test_times.txt
  join -a 1 -e - -o 0,1.2,2.2 <(sort <<<"$asan") <(sort <<<"$i386") | awk '{ printf "%-52s %5s %5s\n", $1, $2, $3 }'
} > cmake/test_times.txt.new
mv cmake/test_times.txt.new cmake/test_times.txt
echo "cmake/test_times.txt: $(grep -vc '^#' cmake/test_times.txt) tests"
