#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh [build-folder] [extra CMake options...] [--target NAME]...
# The default folder is build/. Without --target every target is built (tests and benchmarks
# included); with it only the named targets and what they need. Under CI (CI=true) warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

cmake_options=()
targets=()
while (($# > 0)); do
    case "$1" in
    --target)
        targets+=("$2")
        shift 2
        ;;
    *)
        cmake_options+=("$1")
        shift
        ;;
    esac
done

options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
# ccache, where installed, makes rebuilds and further build folders of the same tree cheap.
if command -v ccache >/dev/null 2>&1; then
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ "${CI:-}" = "true" ]; then
    options+=(-DTICKET_WERROR=ON)
fi
cmake -S "$root" -B "$build" "${options[@]}" "${cmake_options[@]}"
if ((${#targets[@]} > 0)); then
    cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
else
    cmake --build "$build" -j"$(nproc)"
fi
