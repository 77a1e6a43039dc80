#!/usr/bin/env bash
# The session's, HTTP client's and hand-off's tests once more under
# ThreadSanitizer (one refresh at a time, pooled connections), in the
# ThreadSanitizer build folder shared with the other extra runs. The keychain
# is left out: GLib's own threads are not instrumented and read as races.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_TSAN_BUILD:-$root/build/tsan}"
source="${TAVO_TSAN_SOURCE:-$root}"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVO_TSAN=ON -DTAVO_WERROR=ON >/dev/null
cmake --build "$build" --parallel "${TAVO_JOBS:-$(nproc)}" --target \
  test_Platform_Http test_ZorurAza_Network test_ZorurAza_Session test_ZorurAza_Handoff

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for test in Platform/Http/test_Platform_Http ZorurAza/Network/test_ZorurAza_Network \
            ZorurAza/Session/test_ZorurAza_Session ZorurAza/Handoff/test_ZorurAza_Handoff; do
  "$build/tests/$test" --gtest_brief=1
done
