#!/usr/bin/env bash
# Installs what is needed, builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan) and runs every test through ctest: the suites pass,
# and nothing in them reads or writes memory it should not or meets undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
