#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test; then builds the integrity tool for i386 and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --workflow --preset test
# The 32-bit x86 build: the integrity tool and its end-to-end tests.
cmake --preset i386
cmake --build --preset i386 --target wickmor torq-machine tools_wickmor_tests
ctest --preset i386 -L '^tools/wickmor/tests$'
