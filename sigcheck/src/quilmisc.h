// Cryptographic helpers of the signature check library: a streaming SHA-256
// and the multi-precision arithmetic behind the RSA public-key operation.
// Neither part allocates; every buffer belongs to the caller.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// SHA-256
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t SHA256_BLOCK_SIZE = 64;
inline constexpr std::uint32_t SHA256_DIGEST_SIZE = 32;

// One digest in progress; storage belongs to the caller.
struct SHA256_CONTEXT {
    std::uint32_t initialised;              // 1 after Sha256Init
    std::uint32_t buffered;                 // bytes (0..63) waiting in block
    std::uint64_t bitCount;                 // message length so far, in bits
    std::uint8_t block[SHA256_BLOCK_SIZE];  // the partial block
    std::uint32_t state[8];                 // working hash value H0..H7
};

// Marks the context initialised and loads the initial hash value. Returns 0,
// or -1 for a null context.
int Sha256Init(SHA256_CONTEXT* context);

// Loads the initial hash value and clears the bit and buffered counts.
void Sha256ResetState(SHA256_CONTEXT* context);

// Adds length bytes to the message. A length of 0 does nothing. Returns 0;
// -1 (context untouched) for a null context, a negative length or null data
// with a non-zero length.
int Sha256Update(const void* data, std::int32_t length, SHA256_CONTEXT* context);

// Pads the message, writes the 32-byte digest (H0..H7, each most significant
// byte first) and resets the context for the next message. Returns 0, or -1
// for a null argument.
int Sha256Final(std::uint8_t* digest, SHA256_CONTEXT* context);

// The compression function over one 64-byte block (message words big-endian).
void Sha256ProcessBlock(const std::uint8_t* block, std::uint32_t* state);

// The compression function over length bytes (a multiple of 64).
void Sha256ProcessBlocks(std::uint32_t* state, const std::uint8_t* data, std::size_t length);

// The routines behind the compression function (engines). The fastest one
// the processor has is used unless a test or benchmark picks another.
inline constexpr std::uint32_t SHA256_ENGINE_PORTABLE = 0;        // plain C++ rounds
inline constexpr std::uint32_t SHA256_ENGINE_SHA_EXTENSIONS = 1;  // the x86 SHA instructions
inline constexpr std::uint32_t SHA256_ENGINE_SSSE3 = 2;           // message schedule four words at a time
inline constexpr std::uint32_t SHA256_ENGINE_AVX2 = 3;            // two blocks' schedules at once, BMI2 rounds
inline constexpr std::uint32_t SHA256_ENGINE_COUNT = 4;

// Processor features the choice depends on (bits of a feature mask). AVX
// means the processor has it and the operating system saves its registers.
inline constexpr std::uint32_t SHA256_CPU_SSSE3 = 1u << 0;
inline constexpr std::uint32_t SHA256_CPU_SSE41 = 1u << 1;
inline constexpr std::uint32_t SHA256_CPU_SHA = 1u << 2;
inline constexpr std::uint32_t SHA256_CPU_AVX = 1u << 3;
inline constexpr std::uint32_t SHA256_CPU_AVX2 = 1u << 4;
inline constexpr std::uint32_t SHA256_CPU_BMI1 = 1u << 5;
inline constexpr std::uint32_t SHA256_CPU_BMI2 = 1u << 6;

// The features of this processor (0 off x86).
std::uint32_t _Sha256ProcessorFeatures();

// The engine chosen for a processor with the given features: the SHA
// instructions, else AVX2, else SSSE3, else the portable rounds.
std::uint32_t _Sha256ChooseEngine(std::uint32_t features);

// The features an engine needs; 0 for the portable rounds, an impossible
// bit for an engine not built for this processor family.
std::uint32_t _Sha256EngineRequirements(std::uint32_t engine);

// A short name of the engine ("portable", "sha_instructions", "ssse3",
// "avx2"), or "unknown".
const char* _Sha256EngineName(std::uint32_t engine);

// The routine the compression function runs now.
std::uint32_t _Sha256GetEngine();

// Allows (the default: the chosen engine) or forbids (the portable rounds)
// the processor's extensions; returns the routine in use afterwards.
std::uint32_t _Sha256AllowProcessorExtensions(bool allow);

// Runs the given engine if the processor has it, so that every engine can be
// checked and timed on one machine; otherwise nothing changes. Returns the
// routine in use afterwards.
std::uint32_t _Sha256UseEngine(std::uint32_t engine);

// ---------------------------------------------------------------------------
// Big numbers and the RSA public-key operation
// ---------------------------------------------------------------------------

// Return codes of the big-number and RSA operations.
inline constexpr int RSA_SUCCESS = 0;
inline constexpr int RSA_ERROR_SETUP = -2;             // a sizing or set-up step failed
inline constexpr int RSA_ERROR_MODE = -5;              // mode, selector or private-key context
inline constexpr int RSA_ERROR_NULL_POINTER = -8;      // a required pointer is null
inline constexpr int RSA_ERROR_CAPACITY = -11;         // more words than the capacity
inline constexpr int RSA_ERROR_NO_INVERSE = -118;      // no modular inverse exists
inline constexpr int RSA_ERROR_WORD_COUNT = -119;      // a word count below 1
inline constexpr int RSA_ERROR_CLEARED = -120;         // the context has been cleared
inline constexpr int RSA_ERROR_KEY_SIZE = -9999;       // key size or exponent capacity

inline constexpr std::uint32_t RSA_NUMBER_TAG = 2;
inline constexpr std::uint32_t RSA_MONT_WORK_TAG = 3;
inline constexpr std::uint32_t RSA_CONTEXT_TAG = 4;

inline constexpr std::uint32_t RSA_MODE_PUBLIC = 0;
inline constexpr std::uint32_t RSA_MODE_PRIVATE = 1;
inline constexpr std::uint32_t RSA_MODE_CLEARED = 2;

// Component selectors of RsaSetKeyComponent.
inline constexpr std::uint32_t RSA_COMPONENT_CLEAR = 2;
inline constexpr std::uint32_t RSA_COMPONENT_MODULUS = 3;
inline constexpr std::uint32_t RSA_COMPONENT_PUBLIC_EXPONENT = 6;

inline constexpr std::int32_t RSA_MIN_KEY_BITS = 32;
inline constexpr std::int32_t RSA_MAX_KEY_BITS = 4096;
inline constexpr std::int32_t RSA_MAX_EXPONENT_WORDS = 512;

// One unsigned number of 32-bit words, least significant word first. The
// digits (capacity + 1 words) and the scratch area (capacity + 1 words)
// follow the record in the caller's storage.
struct RSA_NUMBER {
    std::uint32_t tag;       // RSA_NUMBER_TAG
    std::int32_t sign;       // 1 non-negative, 0 negative; zero has sign 1
    std::uint32_t length;    // words in use (0 right after BigNumInit)
    std::int32_t capacity;   // words the number may hold
    std::uint32_t* digits;
    std::uint32_t* scratch;  // accumulator of the exponentiation
};

// Montgomery work area of one modulus; the numbers and the inverse scratch
// words follow the record in the same buffer.
struct RSA_MONT_WORK {
    std::uint32_t tag;        // RSA_MONT_WORK_TAG
    std::uint32_t k;          // modulus length in words
    RSA_NUMBER* modulus;      // capacity k
    RSA_NUMBER* product;      // capacity 2k: the double-width product
    std::uint32_t nPrime;     // -n^-1 mod 2^32
    std::uint32_t* inverseScratch;
};

// Public-key RSA context; all storage belongs to the caller.
struct RSA_CONTEXT {
    std::uint32_t tag;        // RSA_CONTEXT_TAG
    std::int32_t keyBits;
    std::uint64_t reserved1[2];
    RSA_NUMBER* modulus;
    RSA_NUMBER* exponent;
    std::uint64_t reserved2[4];
    RSA_MONT_WORK* work;
    std::uint32_t mode;       // RSA_MODE_*
};

// Storage sizes, usable for buffers in the caller's frame.
constexpr std::size_t BigNumStorageBytes(std::uint32_t capacity) {
    return sizeof(RSA_NUMBER) + 2u * (static_cast<std::size_t>(capacity) + 1u) * sizeof(std::uint32_t);
}
constexpr std::size_t BigNumModInverseScratchWords(std::uint32_t la, std::uint32_t lm) {
    return 7u * ((la > lm ? la : lm) + 2u);
}
constexpr std::size_t MontWorkAreaBytes(std::uint32_t k) {
    return sizeof(RSA_MONT_WORK) + BigNumStorageBytes(k) + BigNumStorageBytes(2u * k) +
           BigNumModInverseScratchWords(1, 2) * sizeof(std::uint32_t);
}
// The buffer RsaInitializeContext takes for the modulus and the exponent.
constexpr std::size_t RsaKeyStorageBytes(std::uint32_t k) { return 2u * BigNumStorageBytes(k); }

// Word count of a key of the given size.
constexpr std::uint32_t RsaKeyWords(std::int32_t keyBits) {
    return (static_cast<std::uint32_t>(keyBits) + 31u) / 32u;
}

// --- context and key ---

// Sets up a public-key context (mode 0) over caller storage: numberStorage
// holds RsaKeyStorageBytes(k), workArea MontWorkAreaBytes(k), both aligned
// like the records. Mode 1 (private key) is refused with -5.
int RsaInitializeContext(const void* ignored, std::int32_t keyBits, std::int32_t halfBits,
                         std::uint32_t mode, void* numberStorage, void* privateData,
                         void* workArea, RSA_CONTEXT* context);

// Sets the modulus (selector 3) or public exponent (6) from count words, or
// clears the context (2), after which every call answers -120.
int RsaSetKeyComponent(const std::uint32_t* words, std::int32_t count, std::uint32_t selector,
                       RSA_CONTEXT* context);

// y = x^e mod n. x is consumed: on success it holds the value 1 spread over
// k words.
int RsaEncrypt(RSA_NUMBER* x, RSA_NUMBER* y, RSA_CONTEXT* context);

// --- numbers ---

int BigNumInit(std::int32_t capacity, RSA_NUMBER* number);
int BigNumGetStorageSize(std::int32_t words, std::uint32_t* size);
// Copies count words (high zero words dropped, length at least 1).
int BigNumSetWords(std::int32_t sign, std::int32_t count, const std::uint32_t* words,
                   RSA_NUMBER* number);
// length: on entry the words the buffer holds, on return the number's length.
int BigNumGetWords(std::int32_t* sign, std::uint32_t* length, std::uint32_t* words,
                   const RSA_NUMBER* number);
int BigNumGetCapacity(const RSA_NUMBER* number, std::int32_t* capacity);
int BigNumSetSmall(RSA_NUMBER* number, std::int32_t sign, std::uint32_t value);

void BigNumFillWords(std::uint32_t* words, std::uint32_t value, std::uint32_t count);
void BigNumCopyWords(std::uint32_t* destination, const std::uint32_t* source, std::uint32_t count);
// 1 if a > b, -1 if a < b, 0 if equal (arrays of equal length, from the top).
int BigNumCompareWords(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t count);
// The same for arrays of different lengths (high zero words do not count).
int BigNumCompare(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                  std::uint32_t lb);
// r = a + b + carry over count words; returns the carry out (0 or 1).
std::uint32_t BigNumAddWords(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* r,
                             std::uint32_t count, std::uint32_t carry);
// r = a - b - borrow over count words; returns the borrow out (0 or 1).
std::uint32_t BigNumSubtractWords(const std::uint32_t* a, const std::uint32_t* b,
                                  std::uint32_t* r, std::uint32_t count, std::uint32_t borrow);
// r = |a - b| (r holds max(la, lb) words); lr its trimmed length; sign 1
// when a >= b, else 0.
void BigNumSubtractSigned(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                          std::uint32_t lb, std::uint32_t* r, std::uint32_t* lr,
                          std::int32_t* sign);
// u -= q * v over count words (plus an incoming borrow); returns the borrow
// out of the top word.
std::uint32_t BigNumMultiplySubtractWord(const std::uint32_t* v, std::uint32_t* u,
                                         std::uint32_t count, std::uint32_t q,
                                         std::uint32_t borrow);
// r (la + lb words) = a * b; r must not overlap a or b.
void BigNumMultiplyWords(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                         std::uint32_t lb, std::uint32_t* r);
// r += a * b where r holds *lr words and may grow up to limit words; returns
// 1, or 0 (r then partly updated) when a carry would reach word limit.
int BigNumMultiplyAccumulate(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                             std::uint32_t lb, std::uint32_t* r, std::uint32_t* lr,
                             std::uint32_t limit);
std::uint32_t BigNumCountLeadingZeros(std::uint32_t word);
// Long division. u (room for ulen + 1 words) becomes the remainder of
// trimmed length *rlen; q (ulen - vlen + 1 words) receives the quotient of
// length *qlen when not null. v is shifted during the work and restored.
int BigNumDivide(std::uint32_t* u, std::uint32_t ulen, std::uint32_t* v, std::uint32_t vlen,
                 std::uint32_t* q, std::uint32_t* qlen, std::uint32_t* rlen);
// result (lm words, length *lr) = a^-1 mod m; -118 when gcd(a, m) != 1.
// scratch holds BigNumModInverseScratchWords(la, lm) words.
int BigNumModInverse(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* m,
                     std::uint32_t lm, std::uint32_t* result, std::uint32_t* lr,
                     std::uint32_t* scratch);

// --- Montgomery layer, R = 2^(32k) ---

int MontGetWorkAreaSize(std::uint32_t k, std::uint32_t* size);
int MontInitWorkArea(std::uint32_t k, RSA_MONT_WORK* area);
// Copies the modulus (zero-extended to k words) and computes n'.
int MontSetModulus(const std::uint32_t* modulus, std::uint32_t count, RSA_MONT_WORK* area);
// y = x * R mod n.
int MontToMontgomery(const RSA_NUMBER* x, RSA_MONT_WORK* area, RSA_NUMBER* y);
// r (k words, trimmed length *lr) = a * b * R^-1 mod n for a, b < n; scratch
// holds 2k + 1 words. r may be a or b.
int MontMultiply(const std::uint32_t* a, std::uint32_t la, const std::uint32_t* b,
                 std::uint32_t lb, const std::uint32_t* n, std::uint32_t k, std::uint32_t* r,
                 std::uint32_t* lr, std::uint32_t nPrime, std::uint32_t* scratch);
int MontMultiplyNumbers(const RSA_NUMBER* a, const RSA_NUMBER* b, RSA_MONT_WORK* area,
                        RSA_NUMBER* r);
// r (k words) = t * R^-1 mod n for a 2k-word t < n * R; t is overwritten.
void MontReduce(std::uint32_t* r, std::uint32_t* t, const std::uint32_t* n, std::uint32_t k,
                std::uint32_t nPrime);
// result = base^exponent in the Montgomery domain.
int MontExponentiate(const RSA_NUMBER* base, const RSA_NUMBER* exponent, RSA_MONT_WORK* area,
                     RSA_NUMBER* result);
