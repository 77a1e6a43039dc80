// Wrapping and opening the person key at the set-up round count, next to the
// openssl command line deriving the same wrapping key. Each of the three
// costs one PBKDF2-HMAC-SHA256 of 600000 rounds; the key wrap itself is
// measured apart to show that it adds nothing worth counting.
#include "ZorurAza/Keys/PersonKey.h"

#include "Platform/Crypto/AesKeyWrap.h"
#include "Platform/Crypto/Pbkdf2.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "tests/Support/RunTool.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace ZorurAza;

namespace {

const std::string phrase = "correct horse battery staple";

void wrapAtSetUpRounds(benchmark::State& state) {
    const auto key = PersonKey::generate();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PersonKey::wrap(key, phrase, PersonKey::kdfIterations));
    }
}

void unwrapAtSetUpRounds(benchmark::State& state) {
    const auto record = PersonKey::wrap(PersonKey::generate(), phrase, PersonKey::kdfIterations);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PersonKey::unwrap(record, phrase));
    }
}

void pbkdf2AtSetUpRounds(benchmark::State& state) {
    const auto salt = Platform::toBytes("0123456789abcdef");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Platform::pbkdf2HmacSha256(Platform::asBytes(phrase), salt, PersonKey::kdfIterations, 32));
    }
}

// The same derivation by the openssl command line (process start included,
// a few milliseconds).
void opensslKdfCommandAtSetUpRounds(benchmark::State& state) {
    const std::vector<std::string> command{"openssl",
                                           "kdf",
                                           "-binary",
                                           "-keylen",
                                           "32",
                                           "-kdfopt",
                                           "digest:SHA256",
                                           "-kdfopt",
                                           "hexpass:" + Platform::hexEncode(Platform::asBytes(phrase)),
                                           "-kdfopt",
                                           "salt:0123456789abcdef",
                                           "-kdfopt",
                                           "iter:" + std::to_string(PersonKey::kdfIterations),
                                           "PBKDF2"};
    for (auto _ : state) {
        if (!TestSupport::toolSucceeds(command)) {
            state.SkipWithError("openssl kdf failed");
            break;
        }
    }
}

void aesKeyWrapAlone(benchmark::State& state) {
    const auto kek = PersonKey::generate();
    const auto key = PersonKey::generate();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::aesKeyWrap(kek.bytes(), key.bytes()));
    }
}

}  // namespace

BENCHMARK(wrapAtSetUpRounds)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(unwrapAtSetUpRounds)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(pbkdf2AtSetUpRounds)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(opensslKdfCommandAtSetUpRounds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(aesKeyWrapAlone)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
