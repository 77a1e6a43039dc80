#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (build/fuzz: only those
# targets and the libraries they read with) and replays each seed corpus
# once: every seed must pass. scripts/fuzz fuzzes for longer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TAVO_FUZZ_BUILD:-$root/build/fuzz}"

CC="${TAVO_FUZZ_CC:-clang-14}" CXX="${TAVO_FUZZ_CXX:-clang++-14}" \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTAVO_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${TAVO_JOBS:-$(nproc)}" --target fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  seeds=("$corpus"*)
  if "$build/fuzz/fuzz_$name" -timeout=60 -rss_limit_mb=2048 "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz: $name: ${#seeds[@]} seeds pass"
  else
    echo "fuzz: $name: a seed fails" >&2
    grep -v '^INFO:' "$log" >&2 || true
    failed=1
  fi
done
exit "$failed"
