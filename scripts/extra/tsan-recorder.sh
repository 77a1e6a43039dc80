#!/usr/bin/env bash
# The recorder's tests once more under ThreadSanitizer: a build of its own
# (build/tsan) of just that test target, run beside a private PulseAudio
# server like the ordinary run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_TSAN_BUILD:-$root/build/tsan}"
source="${TAVO_TSAN_SOURCE:-$root}"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVO_TSAN=ON -DTAVO_WERROR=ON >/dev/null
cmake --build "$build" --target test_ZorurAza_Recorder --parallel "${TAVO_JOBS:-$(nproc)}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
"$root/scripts/with-pulseaudio" "$build/tests/ZorurAza/Recorder/test_ZorurAza_Recorder" --gtest_brief=1
