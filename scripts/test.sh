#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration against private Dovecot and
# SMTP servers on 127.0.0.1, and the offscreen widget tests).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
build_dir=${SIFTGATE_BUILD_DIR:-build}
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 900
