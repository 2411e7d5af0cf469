#!/usr/bin/env bash
# Builds the program and starts the service on 127.0.0.1:8124 with the default base
# directory (~/Documents/MossletMd, or $MOSSLET_BASE_DIR). Extra arguments go to `serve`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mosslet mosslet-preview -- --quiet
exec build/mosslet serve "$@"
