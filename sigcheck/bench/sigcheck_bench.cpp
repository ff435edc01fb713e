// Throughput of the signature check's SHA-256 and the cost of one RSA-2048
// public-key operation, each beside OpenSSL's own implementation in the same
// binary so that the ratios come from one run.
//
// BM_Sha256Engine times every SHA-256 engine the processor has. To compare
// with OpenSSL as on a processor without the SHA instructions, hide them from
// OpenSSL (bit 29 of the second capability word) and read the vector
// engines' rows:
//   OPENSSL_ia32cap=":~0x20000000" sigcheck_bench --benchmark_filter=Sha256
// and as on one without AVX2 and BMI as well (SSSE3 class):
//   OPENSSL_ia32cap="~0x1000000000000000:~0x20000128" sigcheck_bench ...
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sigcheck/src/quilmisc.h"

namespace {

constexpr std::int64_t kSha256Sizes[] = {64, 4096, 16384, 1 << 20};

void Sha256Sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : kSha256Sizes) {
        b->Arg(size);
    }
}

// Word-aligned data, as the module buffers are.
std::vector<std::uint32_t> AlignedMessage(std::size_t length) { return std::vector<std::uint32_t>(length / 4 + 1, 0x5A5A5A5Au); }

void HashLoop(benchmark::State& state, const std::uint8_t* data, std::size_t length) {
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

void BM_Sha256(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const auto words = AlignedMessage(length);
    HashLoop(state, reinterpret_cast<const std::uint8_t*>(words.data()), length);
}
BENCHMARK(BM_Sha256)->Apply(Sha256Sizes);

// The portable rounds, with the processor's SHA instructions forbidden.
void BM_Sha256Portable(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const auto words = AlignedMessage(length);
    _Sha256AllowProcessorExtensions(false);
    HashLoop(state, reinterpret_cast<const std::uint8_t*>(words.data()), length);
    _Sha256AllowProcessorExtensions(true);
}
BENCHMARK(BM_Sha256Portable)->Arg(16384)->Arg(1 << 20);

// Each engine by number (SHA256_ENGINE_*); one the processor lacks is
// reported as skipped.
void BM_Sha256Engine(benchmark::State& state) {
    const auto engine = static_cast<std::uint32_t>(state.range(0));
    const auto length = static_cast<std::size_t>(state.range(1));
    if (_Sha256UseEngine(engine) != engine) {
        _Sha256AllowProcessorExtensions(true);
        state.SkipWithError("the processor lacks this engine");
        return;
    }
    state.SetLabel(_Sha256EngineName(engine));
    const auto words = AlignedMessage(length);
    HashLoop(state, reinterpret_cast<const std::uint8_t*>(words.data()), length);
    _Sha256AllowProcessorExtensions(true);
}
BENCHMARK(BM_Sha256Engine)
    ->ArgsProduct({{SHA256_ENGINE_PORTABLE, SHA256_ENGINE_SHA_EXTENSIONS, SHA256_ENGINE_SSSE3, SHA256_ENGINE_AVX2},
                   {64, 16384, 1 << 20}})
    ->ArgNames({"engine", "bytes"});

void BM_Sha256Unaligned(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes(length + 1, 0x5A);
    HashLoop(state, bytes.data() + 1, length);
}
BENCHMARK(BM_Sha256Unaligned)->Arg(16384)->Arg(1 << 20);

// OpenSSL's SHA-256 through EVP with the algorithm fetched once.
void BM_OpenSslSha256(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const auto words = AlignedMessage(length);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, words.data(), length);
        EVP_DigestFinal_ex(ctx, digest, &digestLength);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_OpenSslSha256)->Apply(Sha256Sizes);

// ---------------------------------------------------------------------------
// RSA-2048 with e = 65537: one key made by OpenSSL, one PKCS#1 v1.5
// signature over a SHA-256 digest, checked by both sides.

struct RsaFixture {
    EVP_PKEY* key = nullptr;
    std::uint8_t digest[32] = {};
    std::vector<std::uint8_t> signature;   // most significant byte first
    std::uint32_t modulus[64] = {};        // least significant word first
    std::uint32_t signatureWords[64] = {};

    RsaFixture() {
        key = EVP_RSA_gen(2048);
        if (key == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < sizeof(digest); ++i) {
            digest[i] = static_cast<std::uint8_t>(i * 13 + 1);
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        std::size_t length = 256;
        signature.resize(length);
        if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx, signature.data(), &length, digest, sizeof(digest)) != 1 || length != 256) {
            signature.clear();
        }
        EVP_PKEY_CTX_free(ctx);
        BIGNUM* n = nullptr;
        std::uint8_t bytes[256] = {};
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1) {
            BN_bn2lebinpad(n, bytes, sizeof(bytes));
        }
        BN_free(n);
        std::memcpy(modulus, bytes, sizeof(bytes));
        std::vector<std::uint8_t> reversed(signature.rbegin(), signature.rend());
        if (reversed.size() == sizeof(signatureWords)) {
            std::memcpy(signatureWords, reversed.data(), sizeof(signatureWords));
        }
    }
    ~RsaFixture() { EVP_PKEY_free(key); }
    bool ok() const { return key != nullptr && signature.size() == 256; }
};

const RsaFixture& Rsa() {
    static const RsaFixture fixture;
    return fixture;
}

// One public-key operation set up as the signature check does it: context,
// key components and numbers in the caller's frame. Returns the top word of
// the result (0x0001FFFF for a good PKCS#1 v1.5 block), or 0 on failure.
std::uint32_t Rsa2048PublicOnce(const RsaFixture& f) {
    constexpr std::uint32_t k = 64;
    const std::uint32_t exponent[1] = {65537};
    alignas(RSA_NUMBER) std::uint8_t keyStorage[RsaKeyStorageBytes(k)];
    alignas(RSA_MONT_WORK) std::uint8_t workArea[MontWorkAreaBytes(k)];
    alignas(RSA_NUMBER) std::uint8_t xStorage[BigNumStorageBytes(k)];
    alignas(RSA_NUMBER) std::uint8_t yStorage[BigNumStorageBytes(k)];
    auto* x = reinterpret_cast<RSA_NUMBER*>(xStorage);
    auto* y = reinterpret_cast<RSA_NUMBER*>(yStorage);
    RSA_CONTEXT context;
    int status = RsaInitializeContext(nullptr, 2048, 1024, RSA_MODE_PUBLIC, keyStorage, nullptr, workArea, &context);
    status |= RsaSetKeyComponent(f.modulus, k, RSA_COMPONENT_MODULUS, &context);
    status |= RsaSetKeyComponent(exponent, 1, RSA_COMPONENT_PUBLIC_EXPONENT, &context);
    status |= BigNumInit(k, x);
    status |= BigNumInit(k, y);
    status |= BigNumSetWords(1, k, f.signatureWords, x);
    status |= RsaEncrypt(x, y, &context);
    if (status != 0) {
        return 0;
    }
    return y->length == k ? y->digits[k - 1] : 0;
}

void BM_Rsa2048Public(benchmark::State& state) {
    const RsaFixture& f = Rsa();
    if (!f.ok() || Rsa2048PublicOnce(f) != 0x0001FFFFu) {
        state.SkipWithError("RSA set-up or result wrong");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Rsa2048PublicOnce(f));
    }
}
BENCHMARK(BM_Rsa2048Public);

// OpenSSL's PKCS#1 v1.5 verification of the same signature.
void BM_OpenSslRsa2048Verify(benchmark::State& state) {
    const RsaFixture& f = Rsa();
    EVP_PKEY_CTX* ctx = f.ok() ? EVP_PKEY_CTX_new(f.key, nullptr) : nullptr;
    if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1 ||
        EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.digest, sizeof(f.digest)) != 1) {
        EVP_PKEY_CTX_free(ctx);
        state.SkipWithError("OpenSSL set-up or verification failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.digest, sizeof(f.digest)));
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_OpenSslRsa2048Verify);

// OpenSSL's raw public-key operation (no padding check) on the same value.
void BM_OpenSslRsa2048PublicRaw(benchmark::State& state) {
    const RsaFixture& f = Rsa();
    EVP_PKEY_CTX* ctx = f.ok() ? EVP_PKEY_CTX_new(f.key, nullptr) : nullptr;
    if (ctx == nullptr || EVP_PKEY_verify_recover_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
        EVP_PKEY_CTX_free(ctx);
        state.SkipWithError("OpenSSL set-up failed");
        return;
    }
    std::uint8_t out[256];
    for (auto _ : state) {
        std::size_t length = sizeof(out);
        benchmark::DoNotOptimize(EVP_PKEY_verify_recover(ctx, out, &length, f.signature.data(), f.signature.size()));
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_OpenSslRsa2048PublicRaw);

}  // namespace
