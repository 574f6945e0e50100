#!/usr/bin/env bash
# Installs what is missing, builds, places the delivered configuration beside the program (only when the
# user has none yet) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
build_dir=${SIFTGATE_BUILD_DIR:-build}
bin="$build_dir/bin"

delivered="$build_dir/data/siftgate_config.sif"
if [ -f "$delivered" ] && [ ! -e "$bin/siftgate_config.sif" ]; then
    install -m 600 "$delivered" "$bin/siftgate_config.sif"
fi

if [ -x "$bin/siftgate" ]; then
    exec "$bin/siftgate"
elif [ -x "$bin/siftgate-check" ]; then
    echo "The tray program is not part of this build yet; running the headless check as a dry run instead."
    exec "$bin/siftgate-check" --data-dir "$bin" --dry-run
else
    echo "Built the libraries in $build_dir; this build has no program to start yet."
fi
