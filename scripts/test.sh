#!/usr/bin/env bash
# Installs what is missing; builds the fuzz targets and runs each for a few
# seconds; builds the i386 programs and runs their tests (natively, or under
# qemu-i386 where the kernel cannot run 32-bit programs); then builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# TORQ_I386_EMULATE=1 runs the i386 programs under emulation on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s)"; }

phase "dependencies"
bash scripts/deps.sh

# Every sanitizer report ends the program with a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

phase "fuzz targets (in the sanitizer build)"
bash scripts/fuzz.sh 10

phase "i386 build"
# The tools' end-to-end tests, and the tests whose code or answers differ on a
# 32-bit machine: the big-number arithmetic, the OS layer's pointer-sized
# services and the simulated machine's address space.
i386_tests=(tools/wickmor/tests tools/zemlo/tests sigcheck/src/tests sdk/oxa/src/winnt_wdm/library/tests sim/tests)
i386_targets=(wickmor zemlo torq-machine)
for t in "${i386_tests[@]}"; do i386_targets+=("${t//\//_}"); done
i386_labels=$(printf '|^%s$' "${i386_tests[@]}")
i386_options=()
[ "${TORQ_I386_EMULATE:-0}" = 1 ] && i386_options+=(-DTORQ_I386_EMULATE=ON)
cmake --preset i386 "${i386_options[@]}"
cmake --build --preset i386 --target "${i386_targets[@]}"
echo "i386: $(cat build/i386/i386-runner.txt)"
ctest --preset i386 -L "${i386_labels#|}"

phase "sanitizer build and all tests"
cmake --workflow --preset test
phase "done"
