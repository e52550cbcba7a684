#!/usr/bin/env bash
# Sets the machine up, builds every configuration and runs every test in each.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
status=0

run_suite() {
    local name=$1 dir=$2
    shift 2
    echo "=== ${name}: configure and build (${dir})"
    cmake -S . -B "${dir}" "$@" >"${dir}.configure.log" 2>&1 || { cat "${dir}.configure.log"; return 1; }
    cmake --build "${dir}" -j"${jobs}"
    echo "=== ${name}: tests"
    (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 600)
}

run_suite native build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite sanitizers build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCHMARKS=OFF || status=1

if [ "$status" -ne 0 ]; then
    echo "=== some suites failed"
fi
exit "$status"
