#!/usr/bin/env bash
# Builds the libFuzzer target of the JSON reader and writer and runs it for a while.
#
#   scripts/fuzz.sh [build-dir]        (default: <repo>/build-fuzz)
#
# FUZZ_SECONDS (default 60) bounds the run. The corpus is seeded from the JSONTestSuite files in
# $TICKET_SHARED_DATA, or ../shared/data beside the repository. Exits non-zero when the fuzzer
# finds a crash, a hang, a leak or a broken invariant; the reproducer lands in the build dir.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-fuzz}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

shared="${TICKET_SHARED_DATA:-$repo/../shared/data}"
suite="$shared/jsontestsuite/test_parsing"

cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fPIC
       -I"$repo/src/json")
# shellcheck disable=SC2207
qt_cflags=($(pkg-config --cflags Qt6Core))
# shellcheck disable=SC2207
qt_libs=($(pkg-config --libs Qt6Core))

echo "Building $build/fuzz_json"
"$cxx" "${flags[@]}" "${qt_cflags[@]}" \
    "$repo/src/json/JsonValue.cpp" "$repo/src/json/JsonReader.cpp" "$repo/src/json/JsonWriter.cpp" \
    "$repo/fuzz/fuzz_json.cpp" \
    "${qt_libs[@]}" -o "$build/fuzz_json"

corpus="$build/corpus"
mkdir -p "$corpus"
if [[ -d "$suite" ]]; then
    cp -f "$suite"/*.json "$corpus"/
else
    echo "warning: no JSONTestSuite at $suite; starting from an empty corpus" >&2
fi

cd "$build"
echo "Fuzzing for ${FUZZ_SECONDS:-60} s"
./fuzz_json "$corpus" \
    -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1
