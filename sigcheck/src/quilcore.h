// The signed module header: its format, where it lies inside a module and
// the field checks made before the key or the signature is looked at. All
// functions here work on a module buffer already read; the signature check
// context passes in its cached data, its size, the module id and the
// adapter's MAC type.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

// Statuses of the signature check library (facility 13).
inline constexpr OXA_STATUS QUIL_STATUS_ADAPTER_NOT_INITIALIZED = 0xC86D0001;
inline constexpr OXA_STATUS QUIL_STATUS_INSUFFICIENT_INIT_LEVEL = 0xC86D0002;
inline constexpr OXA_STATUS QUIL_STATUS_INVALID_PARAMETER = 0xC86D0003;
inline constexpr OXA_STATUS QUIL_STATUS_MEMORY_ALLOCATION_FAILED = 0xC86D0004;
inline constexpr OXA_STATUS QUIL_STATUS_INITIALIZATION_FAILED = 0xC86D0005;
inline constexpr OXA_STATUS QUIL_STATUS_NOT_IMPLEMENTED = 0xC86D0006;
inline constexpr OXA_STATUS QUIL_STATUS_RESOURCE_NOT_AVAILABLE = 0xC86D0007;
inline constexpr OXA_STATUS QUIL_STATUS_VERIFICATION_FAILED = 0xC86D0008;
inline constexpr OXA_STATUS QUIL_STATUS_CRYPTO_MODULE_ERROR = 0xC86D000A;
inline constexpr OXA_STATUS QUIL_STATUS_SECURITY_NOT_ACTIVE = 0xC86D000B;
inline constexpr OXA_STATUS QUIL_STATUS_ADAPTER_NOT_SUPPORTED = 0xC86D000C;

// Debug-log mask of the library's error lines.
inline constexpr std::uint32_t QUIL_DEBUG_ERROR = 0x800000;

inline constexpr std::uint32_t VODRUM_HEADER_SIZE = 644;
// A trailing header is followed by a 16-byte tail.
inline constexpr std::uint32_t VODRUM_TRAILING_TAIL_SIZE = 16;
inline constexpr std::uint32_t VODRUM_TRAILING_EXTENT = VODRUM_HEADER_SIZE + VODRUM_TRAILING_TAIL_SIZE;
inline constexpr std::uint32_t VODRUM_MODULE_TYPE_SIGNED = 6;
inline constexpr std::uint32_t VODRUM_KEY_WORDS = 64;
inline constexpr std::uint32_t VODRUM_EXPONENT_WORDS = 1;
inline constexpr std::uint32_t VODRUM_KEY_BYTES = VODRUM_KEY_WORDS * 4;
inline constexpr std::uint32_t VODRUM_EXPONENT_BYTES = VODRUM_EXPONENT_WORDS * 4;
// The signed part starts with the header bytes before the modulus.
inline constexpr std::uint32_t VODRUM_SIGNED_PREFIX_SIZE = 128;

// The 644-byte signed header of a signed flash module; 32-bit fields are
// little-endian, the key fields least significant byte first.
struct VODRUM_HEADER {
    std::uint32_t moduleType;            // 6 for a signed flash module
    std::uint32_t headerLen;             // in 32-bit words: 161
    std::uint32_t headerVersion;
    std::uint32_t moduleID;
    std::uint32_t moduleVendor;          // the maker's PCI vendor id
    std::uint32_t date;
    std::uint32_t size;                  // module length in words; bits 31:30 ignored
    std::uint32_t keySize;               // 64
    std::uint32_t modulusSize;           // 64
    std::uint32_t exponentSize;          // 1
    std::uint32_t lad_srev;
    std::uint32_t reserved;
    std::uint32_t lad_fw_entry_offset;   // firmware entry, 16-bit words (see below)
    std::uint32_t lad_fl_dev_offset;     // flash device code point, 16-bit words; 0 none
    std::uint32_t reserved2[18];
    std::uint8_t modulus[VODRUM_KEY_BYTES];
    std::uint8_t exponent[VODRUM_EXPONENT_BYTES];
    std::uint8_t signature[VODRUM_KEY_BYTES];
};
static_assert(sizeof(VODRUM_HEADER) == VODRUM_HEADER_SIZE);
static_assert(offsetof(VODRUM_HEADER, modulus) == VODRUM_SIGNED_PREFIX_SIZE);
static_assert(offsetof(VODRUM_HEADER, exponent) == 384);
static_assert(offsetof(VODRUM_HEADER, signature) == 388);

// TRUE when the module's header lies at its end (body, header, 16-byte
// tail); FALSE when it is the module's first 644 bytes.
BOOLEAN _QuilIsHeaderTrailing(std::uint32_t moduleId, std::uint32_t macType);

// Bytes a module needs to carry its header: 644 leading, 660 trailing.
std::uint32_t _QuilGetHeaderExtent(std::uint32_t moduleId, std::uint32_t macType);

// Offset of the header inside size bytes of module data. 0xC86D0007 when
// the data is too short to hold it, 0xC86D0003 for a null offset.
OXA_STATUS _QuilLocateModuleHeader(std::uint32_t size, std::uint32_t moduleId,
                                   std::uint32_t macType, std::uint32_t* offset);

// Copies the module's header, found by the placement rule, into header.
// 0xC86D0007 when the data cannot hold one; 0xC86D0003 for null pointers.
OXA_STATUS _QuilReadModuleHeader(const std::uint8_t* data, std::uint32_t size,
                                 std::uint32_t moduleId, std::uint32_t macType,
                                 VODRUM_HEADER* header);

// The manifest check of one module's data: 0, 0xC86D0007 when the module
// has no readable header, or 0xC86D0008 with the reason in the debug log.
OXA_STATUS _QuilCheckModuleManifest(const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t moduleId, std::uint32_t macType);

// ---------------------------------------------------------------------------
// Public key and signature checks of one module buffer.

struct QUIL_PUBLIC_KEY;

// Debug-log masks of the digest dumps and of the entry lines.
inline constexpr std::uint32_t QUIL_DEBUG_HASH = 0x80000000;
inline constexpr std::uint32_t QUIL_DEBUG_ENTRY = 0x10000;

inline constexpr std::uint32_t QUIL_DIGEST_SIZE = 32;

// The expected public key of a MAC type (and, for 0x70002, module id);
// 0xC86D000C for a MAC type without one, 0xC86D0003 for a null output.
OXA_STATUS _QuilFindExpectedPublicKey(std::uint32_t macType, std::uint32_t moduleId,
                                      const QUIL_PUBLIC_KEY** key);

// Compares the header's modulus, then its exponent, with the expected key:
// 0 or 0xC86D0008 with the reason in the debug log.
OXA_STATUS _QuilComparePublicKey(const VODRUM_HEADER* header, const QUIL_PUBLIC_KEY* expected);

// Reverses length bytes in place; null or a length <= 0 does nothing.
void _QuilSwapByteOrderInPlace(std::uint8_t* bytes, std::int32_t length);

// SHA-256 of the data, held least significant byte first like the RSA block.
// 0, or 0xC86D000A when a digest step fails.
OXA_STATUS _QuilEncryptSha256(const std::uint8_t* data, std::uint32_t length,
                              std::uint8_t digest[QUIL_DIGEST_SIZE]);

// One debug line (mask 0x80000000): the label and the 32 bytes in hex.
void _QuilDebugPrintHash(const char* label, const std::uint8_t hash[QUIL_DIGEST_SIZE]);

// Decrypts the header's signature with the header's key and checks the
// PKCS#1 v1.5 block against the SHA-256 of length bytes of data: 0,
// 0xC86D0008 (reason in the debug log) or 0xC86D000A (a crypto step failed).
OXA_STATUS _QuilVerifyRsaSignature(const VODRUM_HEADER* header, const std::uint8_t* data,
                                   std::uint32_t length);

// The signature check of one module's data: locates the header, builds the
// digest input (header bytes 0-127, then the module outside the header, a
// trailing header's 16-byte tail first) and verifies it. 0xC86D0007 when the
// module has no readable header, 0xC86D0004 when the input cannot be
// allocated, else as _QuilVerifyRsaSignature.
OXA_STATUS _QuilCheckModuleSignature(const std::uint8_t* data, std::uint32_t size,
                                     std::uint32_t moduleId, std::uint32_t macType);
