#!/usr/bin/env bash
# Sets the machine up, builds every configuration and runs every test in each.
set -euo pipefail

# Network namespaces need root; a user who may use sudo gets it here.
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
status=0
# CI shows only the end of what this prints, so the end names whatever failed.
failures=()

run_suite() {
    local name=$1 dir=$2
    shift 2
    echo "=== ${name}: configure and build (${dir})"
    cmake -S . -B "${dir}" "$@" >"${dir}.configure.log" 2>&1 ||
        { cat "${dir}.configure.log"; failures+=("${name}: the configuration failed"); return 1; }
    # Called on the left of ||, where set -e does not stop a failed build.
    cmake --build "${dir}" -j"${jobs}" || { failures+=("${name}: the build failed"); return 1; }
    echo "=== ${name}: tests"
    if ! (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 600); then
        local failed=${dir}/Testing/Temporary/LastTestsFailed.log
        failures+=("${name}: $(cut -d: -f2- "${failed}" 2>/dev/null | tr '\n' ' ' || true)")
        # The lines that say why, from each failed test's output.
        failures+=("$(grep -E -A4 ': Failure$|\[  FAILED  \]|ERROR: [A-Za-z]+Sanitizer|runtime error:' \
            "${dir}/Testing/Temporary/LastTest.log" 2>/dev/null | head -60 || true)")
        return 1
    fi
}

run_suite native build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
# The sanitizer suite is built with clang, so both compilers see every change. Named on the
# command line rather than through CC and CXX, which a build directory made before ignores.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite sanitizers build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCHMARKS=OFF || status=1

# Every fuzz target for a bounded time, all at once; scripts/fuzz.sh SECONDS runs them longer.
fuzz_start=${SECONDS}
if ! bash scripts/fuzz.sh 60 | tee build-fuzz.log; then
    status=1
    failures+=("$(grep -A1 -E '^fuzz .*: FAILED' build-fuzz.log || echo "fuzz: failed")")
fi
echo "=== fuzz: $((SECONDS - fuzz_start)) s"

# The host's own platform: the library must be a 32-bit ARM one that exports the seven entry
# points and nothing else.
check_armhf_library() {
    local so=$1 header exports
    echo "=== armhf: ${so}"
    header=$(readelf -h "${so}")
    if ! grep -Eq 'Class:[[:space:]]+ELF32' <<<"${header}" || ! grep -Eq 'Machine:[[:space:]]+ARM$' <<<"${header}"; then
        failures+=("armhf: not a 32-bit ARM library")
        echo "not a 32-bit ARM library:"
        echo "${header}"
        return 1
    fi
    exports=$(arm-linux-gnueabihf-nm -D --defined-only "${so}" | awk '{print $NF}' | LC_ALL=C sort | tr '\n' ' ')
    if [ "${exports}" != "Close IOCTL Load Open Read Unload Write " ]; then
        failures+=("armhf: exports are not exactly the seven entry points")
        echo "exports are not exactly the seven entry points: ${exports}"
        return 1
    fi
    echo "ELF32 ARM, exports: ${exports}"
}

armhf_start=${SECONDS}
run_suite armhf build-armhf -DCMAKE_TOOLCHAIN_FILE="${PWD}/cmake/armhf-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo && check_armhf_library build-armhf/libQuillonPI.so || status=1
echo "=== armhf: $((SECONDS - armhf_start)) s"

if [ "$status" -ne 0 ]; then
    echo "=== some suites failed"
    printf '    %s\n' "${failures[@]}"
fi
exit "$status"
