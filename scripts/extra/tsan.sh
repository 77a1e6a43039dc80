#!/usr/bin/env bash
# The tests that share state between threads, once more under
# ThreadSanitizer, in one build of their own (build/tsan). Their CMakeLists.txt
# give them the "tsan" label; they run through CTest as in the ordinary run
# (the recorder's beside a private PulseAudio server). The keychain's are left
# out: GLib's own threads are not instrumented and read as races.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_TSAN_BUILD:-$root/build/tsan}"
source="${TAVO_TSAN_SOURCE:-$root}"
jobs="${TAVO_JOBS:-$(nproc)}"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-g1 -DTAVO_TSAN=ON -DTAVO_WERROR=ON >/dev/null
# A tavo_test's test is named after its executable's target.
mapfile -t targets < <(ctest --test-dir "$build" --show-only -L tsan | sed -n 's/^ *Test *#[0-9]*: //p')
if [ ${#targets[@]} -eq 0 ]; then
  echo "tsan: no test carries the tsan label" >&2
  exit 1
fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt}
ctest --test-dir "$build" -L tsan --output-on-failure --parallel "$jobs"
