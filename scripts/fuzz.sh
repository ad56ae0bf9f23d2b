#!/usr/bin/env bash
# Builds the libFuzzer targets of every reader and runs each of them for a while.
#
#   scripts/fuzz.sh [build-dir] [target...]      (default: <repo>/build-fuzz, every target)
#
# FUZZ_SECONDS (default 30) bounds the run of each target; FUZZ_JOBS (default: the number of
# cores) targets run side by side. Each target starts from its seeds in fuzz/corpus/<target>/ and
# the corpus it grew in earlier runs in the build dir; the JSON target also from the JSONTestSuite
# files and the station list target from the published station list, both read from
# $TICKET_SHARED_DATA (or ../shared/data beside the repository) at run time.
# Exits non-zero when a fuzzer finds a crash, a hang, a leak or a broken invariant; the reproducer
# lands in the build dir as <target>-crash-..., and `<build-dir>/<target> <file>` replays it.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-fuzz}"
shift || true
mkdir -p "$build"
build="$(cd "$build" && pwd)"
seconds="${FUZZ_SECONDS:-30}"
parallel="${FUZZ_JOBS:-$(nproc)}"
shared="${TICKET_SHARED_DATA:-$repo/../shared/data}"

# ---- The targets: name, sources (relative to the repository), -max_len.
# To add a target, add one line here and its seeds in fuzz/corpus/<name>/.
declare -A sources max_len
sources[fuzz_json]="fuzz/fuzz_json.cpp src/json/JsonValue.cpp src/json/JsonReader.cpp src/json/JsonWriter.cpp"
max_len[fuzz_json]=4096
settings="src/settings/IniFile.cpp src/files/WholeFile.cpp src/files/PrivateFiles.cpp"
sources[fuzz_ini_read]="fuzz/fuzz_ini_read.cpp $settings"
max_len[fuzz_ini_read]=4096
sources[fuzz_ini_write]="fuzz/fuzz_ini_write.cpp $settings"
max_len[fuzz_ini_write]=4096
sources[fuzz_station_list]="fuzz/fuzz_station_list.cpp $settings src/settings/StationListConverter.cpp
    src/settings/StationTable.cpp src/settings/TripSettings.cpp src/settings/ProgramFolder.cpp src/messages/Messages.cpp"
max_len[fuzz_station_list]=16384
sources[fuzz_decision]="fuzz/fuzz_decision.cpp src/booking/AvailabilityDecision.cpp src/booking/TextMatch.cpp"
max_len[fuzz_decision]=4096
sources[fuzz_text_match]="fuzz/fuzz_text_match.cpp src/booking/TextMatch.cpp"
max_len[fuzz_text_match]=2048
sources[fuzz_http_reply]="fuzz/fuzz_http_reply.cpp src/channel/HttpReplyParser.cpp src/channel/ContentDecoder.cpp
    src/channel/HttpAddress.cpp"
max_len[fuzz_http_reply]=8192
declare -A libs
libs[fuzz_http_reply]="-lz"
order=(fuzz_json fuzz_ini_read fuzz_ini_write fuzz_station_list fuzz_decision fuzz_text_match fuzz_http_reply)

if (($# > 0)); then
    order=("$@")
fi
for t in "${order[@]}"; do
    [[ -n "${sources[$t]:-}" ]] || { echo "fuzz: no target $t" >&2; exit 2; }
done

# ---- Build: every source compiled once, each target linked from the objects it needs.
cxx="${CXX_FUZZ:-clang++-14}"
sanitizers=address,undefined
flags=(-std=c++20 -g -O1 -fno-sanitize-recover=undefined -fPIC -Wall -Wextra)
for dir in src fuzz; do
    flags+=(-I"$repo/$dir")
done
# shellcheck disable=SC2207
qt_cflags=($(pkg-config --cflags Qt6Core))
# shellcheck disable=SC2207
qt_libs=($(pkg-config --libs Qt6Core))

mkdir -p "$build/obj"
declare -A wanted
for t in "${order[@]}"; do
    for s in ${sources[$t]}; do wanted[$s]=1; done
done
object_of() { echo "$build/obj/$(echo "$1" | tr '/' '_').o"; }
compile() {
    local src="$1" obj
    obj="$(object_of "$src")"
    # Only sources newer than their object (or headers newer than it) are compiled again.
    if [[ -f "$obj" && "$obj" -nt "$repo/$src" ]] &&
        [[ -z "$(find "$repo/src" "$repo/fuzz" -name '*.h' -newer "$obj" -print -quit)" ]]; then
        return 0
    fi
    echo "fuzz: compiling $src"
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link,$sanitizers "${qt_cflags[@]}" -c "$repo/$src" -o "$obj"
}
export -f compile object_of
export repo build cxx sanitizers
export flags_joined="${flags[*]}" qt_cflags_joined="${qt_cflags[*]}"
printf '%s\n' "${!wanted[@]}" | xargs -P "$parallel" -I{} bash -c '
    set -euo pipefail
    read -r -a flags <<<"$flags_joined"; read -r -a qt_cflags <<<"$qt_cflags_joined"
    compile "$1"' _ {}

for t in "${order[@]}"; do
    objects=()
    for s in ${sources[$t]}; do objects+=("$(object_of "$s")"); done
    # shellcheck disable=SC2086
    "$cxx" -fsanitize=fuzzer,$sanitizers "${objects[@]}" "${qt_libs[@]}" ${libs[$t]:-} -o "$build/$t"
done

# ---- Corpora: the repository's seeds, and what the shared data offers.
for t in "${order[@]}"; do
    mkdir -p "$build/corpus/$t"
    if [[ -d "$repo/fuzz/corpus/$t" ]]; then
        cp -f "$repo/fuzz/corpus/$t"/* "$build/corpus/$t"/
    fi
done
if [[ " ${order[*]} " == *" fuzz_json "* ]]; then
    suite="$shared/jsontestsuite/test_parsing"
    if [[ -d "$suite" ]]; then
        cp -f "$suite"/*.json "$build/corpus/fuzz_json"/
    else
        echo "fuzz: warning: no JSONTestSuite at $suite" >&2
    fi
fi
if [[ " ${order[*]} " == *" fuzz_station_list "* ]]; then
    list="$shared/station_name.js"
    if [[ -f "$list" ]]; then
        # The published list cut into pieces the fuzzer can take whole, each in the published form.
        tr '@' '\n' <"$list" | sed -e '1d' -e "s/';\$//" |
            split -l 60 - "$build/corpus/fuzz_station_list/published-"
        for piece in "$build/corpus/fuzz_station_list"/published-*; do
            { printf "var station_names ='"; tr '\n' '@' <"$piece" | sed 's/^/@/; s/@$//'; printf "';"; } \
                >"$piece.js"
            rm -f "$piece"
        done
    else
        echo "fuzz: warning: no station list at $list" >&2
    fi
fi

# ---- Runs: FUZZ_JOBS targets at a time, each for FUZZ_SECONDS.
cd "$build"
run() {
    local t="$1" rc=0
    "./$t" "corpus/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/$t-" -print_final_stats=1 >"$build/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$build/$t.rc"
}
echo "fuzz: running ${order[*]} for $seconds s each, $parallel at a time"
for ((i = 0; i < ${#order[@]}; i += parallel)); do
    for t in "${order[@]:i:parallel}"; do
        rm -f "$build/$t.rc"
        run "$t" &
    done
    wait
done
failed=()
for t in "${order[@]}"; do
    if [[ "$(cat "$build/$t.rc" 2>/dev/null)" == 0 ]]; then
        echo "fuzz: $t: $(awk '/^stat::number_of_executed_units/ {print $2}' "$build/$t.log") runs, no finding"
    else
        failed+=("$t")
        echo "fuzz: $t FAILED; the end of its log:" >&2
        tail -n 60 "$build/$t.log" >&2
    fi
done
if ((${#failed[@]} > 0)); then
    echo "fuzz: findings in ${failed[*]}; reproducers: $build/<target>-crash-* (or -timeout-, -leak-, -oom-)" >&2
    exit 1
fi
echo "fuzz: all targets ran without a finding"
