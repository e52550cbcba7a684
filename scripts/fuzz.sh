#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) into build-fuzz and runs every
# target at once for the given number of seconds (default 60), each on a scratch copy of its
# seeds, so the tree's corpus is never changed. Fails when any target finds an input that
# fails; the input is kept under build-fuzz/findings/<target>/. Once understood and mended,
# copy it to fuzz/regressions/<target>/ so every suite replays it from then on.
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${PWD}

seconds=${1:-60}
shift || true

build=build-fuzz
echo "=== fuzz: configure and build (${build})"
cmake -S . -B "${build}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF \
    -DQUILLON_BENCHMARKS=OFF >"${build}.configure.log" 2>&1 || { cat "${build}.configure.log"; exit 1; }
cmake --build "${build}" --target quillon-fuzz -j"$(nproc)"

if [ "$#" -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets <"${build}/fuzz/targets.txt"
fi

# The targets save files at every input; on a memory file system those saves cost nothing.
scratch_base=/dev/shm
[ -d "${scratch_base}" ] && [ -w "${scratch_base}" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "${scratch_base}/quillon-fuzz-run.XXXXXX")
trap 'rm -rf "${scratch}"' EXIT

findings=${root}/${build}/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${targets[@]}"; do
    rm -rf "${findings:?}/${target}"
done

echo "=== fuzz: ${#targets[@]} targets, ${seconds} s each, in parallel"
declare -A pids
for target in "${targets[@]}"; do
    work=${scratch}/${target}
    mkdir -p "${work}/corpus" "${work}/tmp" "${work}/artifacts"
    if [ -d "fuzz/corpus/${target}" ]; then
        cp -r "fuzz/corpus/${target}/." "${work}/corpus/"
    fi
    args=(-max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="${work}/artifacts/")
    [ -f "fuzz/dict/${target}.dict" ] && args+=(-dict="${root}/fuzz/dict/${target}.dict")
    # A target whose input must exceed libFuzzer's default length names its own options.
    if [ -f "fuzz/options/${target}" ]; then
        read -ra extra <"fuzz/options/${target}"
        args+=("${extra[@]}")
    fi
    inputs=("${work}/corpus")
    [ -d "fuzz/regressions/${target}" ] && inputs+=("${root}/fuzz/regressions/${target}")
    (cd "${work}" && TMPDIR="${work}/tmp" exec "${root}/${build}/fuzz/quillon-fuzz-${target}" \
        "${args[@]}" "${inputs[@]}" >"${work}/log" 2>&1) &
    pids[${target}]=$!
done

status=0
for target in "${targets[@]}"; do
    work=${scratch}/${target}
    rc=0
    wait "${pids[${target}]}" || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${work}/log" | tail -1)
    corpus=$(find "${work}/corpus" -type f | wc -l)
    found=$(find "${work}/artifacts" -type f | wc -l)
    if [ "${rc}" -eq 0 ] && [ "${found}" -eq 0 ]; then
        echo "fuzz ${target}: ok, ${runs:-0} runs, ${corpus} inputs in the corpus"
        continue
    fi
    status=1
    mkdir -p "${findings}/${target}"
    cp "${work}/log" "${findings}/${target}/log"
    find "${work}/artifacts" -type f -exec cp {} "${findings}/${target}/" \;
    echo "fuzz ${target}: FAILED (exit ${rc}), ${runs:-0} runs; inputs and log in ${findings}/${target}/"
    grep -m1 -E 'ERROR: |fuzz check failed' "${work}/log" | sed 's/^/    /' || true
done
exit "${status}"
