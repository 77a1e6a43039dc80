#!/usr/bin/env bash
# The sealing tests once more under ThreadSanitizer (shared keys' caches and
# their one fetch for overlapping first calls, keys shared between threads),
# in the ThreadSanitizer build folder shared with the other extra runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_TSAN_BUILD:-$root/build/tsan}"
source="${TAVO_TSAN_SOURCE:-$root}"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVO_TSAN=ON -DTAVO_WERROR=ON >/dev/null
cmake --build "$build" --parallel "${TAVO_JOBS:-$(nproc)}" --target test_ZorurAza_Seal

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
"$build/tests/ZorurAza/Seal/test_ZorurAza_Seal" --gtest_brief=1
