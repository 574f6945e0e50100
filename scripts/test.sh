#!/usr/bin/env bash
# Installs what is missing, checks the code format, builds with warnings as errors, and runs every test
# (unit, integration against private Dovecot and SMTP servers on 127.0.0.1, and the offscreen widget tests).
# The tests then run a second time in a build with AddressSanitizer and UndefinedBehaviorSanitizer, since
# most of the code reads bytes from servers and files nobody vouches for, and the tests of the check on its
# own thread (label threads) a third time under ThreadSanitizer. SIFTGATE_SKIP_SANITIZERS=1 leaves both
# passes out (for quick local runs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

./scripts/check-format.sh

# Warnings are errors here, so that the code stays free of them.
build_dir=${SIFTGATE_BUILD_DIR:-build}
./scripts/build.sh -DSIFTGATE_WERROR=ON
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 900

if [ "${SIFTGATE_SKIP_SANITIZERS:-0}" != "1" ]; then
    sanitize_dir="${build_dir}-sanitize"
    SIFTGATE_BUILD_DIR="$sanitize_dir" ./scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DSIFTGATE_WERROR=ON \
        -DSIFTGATE_SANITIZE="address;undefined" -DSIFTGATE_BUILD_BENCH=OFF
    QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$sanitize_dir" --output-on-failure --parallel "$(nproc)" --timeout 900

    # Qt's libraries come from the distribution, not instrumented, and order their own helper threads by
    # futexes ThreadSanitizer cannot see: what they do inside is not tracked (ignore_noninstrumented_modules;
    # no suppressions are needed). Our code hands data between threads only through std::mutex and thread
    # starts and waits, which it does see. The test servers are started by fork and exec from a process with
    # threads (die_after_fork=0).
    tsan_dir="${build_dir}-tsan"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 die_after_fork=0"
    SIFTGATE_BUILD_DIR="$tsan_dir" ./scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DSIFTGATE_WERROR=ON \
        -DSIFTGATE_SANITIZE=thread -DSIFTGATE_BUILD_BENCH=OFF
    QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$tsan_dir" -L threads --output-on-failure --parallel "$(nproc)" --timeout 900
fi
