#!/usr/bin/env bash
# Sets the machine up, builds the plug-in and runs it under the stand-in host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target QuillonPI quillon-host
./build/tools/quillon-host --seconds "${SECONDS_TO_RUN:-3}" "$@"
