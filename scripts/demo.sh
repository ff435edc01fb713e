#!/usr/bin/env bash
# Installs what is missing, builds the programs and shows the default simulated
# machine that the tools run against.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/torq-machine show
