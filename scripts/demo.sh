#!/usr/bin/env bash
# Installs what is missing, builds the programs and verifies the signed flash
# modules of the default simulated machine's 40G adapter with wickmor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
build/release/torq-machine create
exec build/release/wickmor /NIC=1 /VERIFY
