#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, the build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzzing run of every reader
# (FUZZ_SECONDS per target, 30 by default; see scripts/fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

echo "== normal build"
scripts/build.sh "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j2

echo "== sanitizer build (address, undefined)"
scripts/build.sh "$root/build-asan" -DTICKET_SANITIZE=ON -DTICKET_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
# Qt and fontconfig keep process-lifetime allocations that LeakSanitizer would report as leaks.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j2

echo "== fuzzing every reader"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}" scripts/fuzz.sh "$root/build-fuzz"

echo "== all tests passed"
