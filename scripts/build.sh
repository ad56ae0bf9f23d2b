#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh [build-folder] [extra CMake options...]
# The default folder is build/. Under CI (CI=true) warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${CI:-}" = "true" ]; then
    options+=(-DTICKET_WERROR=ON)
fi
cmake -S "$root" -B "$build" "${options[@]}" "$@"
cmake --build "$build" -j"$(nproc)"
