// Throughput of the signature check's SHA-256 and the cost of one RSA-2048
// public-key operation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sigcheck/src/quilmisc.h"

namespace {

void BM_Sha256(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    // Word-aligned data, as the module buffers are.
    std::vector<std::uint32_t> words(length / 4 + 1, 0x5A5A5A5Au);
    const auto* data = reinterpret_cast<const std::uint8_t*>(words.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    SHA256_CONTEXT context;
    Sha256Init(&context);
    for (auto _ : state) {
        Sha256Update(data, static_cast<std::int32_t>(length), &context);
        Sha256Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Sha256Unaligned(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes(length + 1, 0x5A);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    SHA256_CONTEXT context;
    Sha256Init(&context);
    for (auto _ : state) {
        Sha256Update(bytes.data() + 1, static_cast<std::int32_t>(length), &context);
        Sha256Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_Sha256Unaligned)->Arg(1 << 20);

// One public-key operation with the exponent 65537, set up as the signature
// check does it: context, key components and numbers in the caller's frame.
void BM_Rsa2048Public(benchmark::State& state) {
    constexpr std::uint32_t k = 64;
    std::mt19937 rng(42);
    std::uint32_t modulus[k];
    std::uint32_t signature[k];
    for (std::uint32_t i = 0; i < k; ++i) {
        modulus[i] = static_cast<std::uint32_t>(rng());
        signature[i] = static_cast<std::uint32_t>(rng());
    }
    modulus[0] |= 1;
    modulus[k - 1] |= 0x80000000u;
    signature[k - 1] &= 0x7FFFFFFFu;
    const std::uint32_t exponent[1] = {65537};

    alignas(RSA_NUMBER) std::uint8_t keyStorage[RsaKeyStorageBytes(k)];
    alignas(RSA_MONT_WORK) std::uint8_t workArea[MontWorkAreaBytes(k)];
    alignas(RSA_NUMBER) std::uint8_t xStorage[BigNumStorageBytes(k)];
    alignas(RSA_NUMBER) std::uint8_t yStorage[BigNumStorageBytes(k)];
    auto* x = reinterpret_cast<RSA_NUMBER*>(xStorage);
    auto* y = reinterpret_cast<RSA_NUMBER*>(yStorage);
    RSA_CONTEXT context;
    for (auto _ : state) {
        int status = RsaInitializeContext(nullptr, 2048, 1024, RSA_MODE_PUBLIC, keyStorage, nullptr, workArea,
                                          &context);
        status |= RsaSetKeyComponent(modulus, k, RSA_COMPONENT_MODULUS, &context);
        status |= RsaSetKeyComponent(exponent, 1, RSA_COMPONENT_PUBLIC_EXPONENT, &context);
        status |= BigNumInit(k, x);
        status |= BigNumInit(k, y);
        status |= BigNumSetWords(1, k, signature, x);
        status |= RsaEncrypt(x, y, &context);
        if (status != 0) {
            state.SkipWithError("RSA operation failed");
            break;
        }
        benchmark::DoNotOptimize(y->digits[0]);
    }
}
BENCHMARK(BM_Rsa2048Public);

}  // namespace
