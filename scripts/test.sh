#!/usr/bin/env bash
# Installs what is missing; builds the fuzz targets and runs each for a few
# seconds; builds the integrity tool for i386 and runs its tests; then builds
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The libFuzzer targets (clang): built, then each run briefly from its seeds.
# New inputs go to a scratch folder, never into the seed folders.
cmake --preset fuzz
cmake --build --preset fuzz --target fparts_fuzz header_fuzz image_fuzz
for pair in fparts_fuzz:sdk/oxa/fuzz/corpus/fparts header_fuzz:sigcheck/fuzz/corpus \
            image_fuzz:sigcheck/fuzz/image_corpus; do
  scratch=$(mktemp -d)
  "build/fuzz/${pair%%:*}" -max_total_time=15 "$scratch" "${pair#*:}" 2>&1 | tail -n 3
  rm -rf "$scratch"
done
# The 32-bit x86 build: the integrity tool and its end-to-end tests.
cmake --preset i386
cmake --build --preset i386 --target wickmor torq-machine tools_wickmor_tests
ctest --preset i386 -L '^tools/wickmor/tests$'
# Every test, under the sanitizers.
cmake --workflow --preset test
