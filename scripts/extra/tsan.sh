#!/usr/bin/env bash
# The tests that share state between threads, once more under
# ThreadSanitizer, in one build of their own (build/tsan):
# - the recorder's, beside a private PulseAudio server like the ordinary run;
# - the sealing tests (shared keys' caches and their one fetch for
#   overlapping first calls, keys shared between threads);
# - the session's, HTTP client's, network's and hand-off's (one refresh at a
#   time, pooled connections). The keychain is left out: GLib's own threads
#   are not instrumented and read as races.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_TSAN_BUILD:-$root/build/tsan}"
source="${TAVO_TSAN_SOURCE:-$root}"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVO_TSAN=ON -DTAVO_WERROR=ON >/dev/null
cmake --build "$build" --parallel "${TAVO_JOBS:-$(nproc)}" --target \
  test_ZorurAza_Recorder test_ZorurAza_Seal \
  test_Platform_Http test_ZorurAza_Network test_ZorurAza_Session test_ZorurAza_Handoff

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt}
"$root/scripts/with-pulseaudio" "$build/tests/ZorurAza/Recorder/test_ZorurAza_Recorder" --gtest_brief=1
"$build/tests/ZorurAza/Seal/test_ZorurAza_Seal" --gtest_brief=1
for test in Platform/Http/test_Platform_Http ZorurAza/Network/test_ZorurAza_Network \
            ZorurAza/Session/test_ZorurAza_Session ZorurAza/Handoff/test_ZorurAza_Handoff; do
  "$build/tests/$test" --gtest_brief=1
done
