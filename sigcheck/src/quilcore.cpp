// Signed module header: placement inside a module and the manifest check.
#include "sigcheck/src/quilcore.h"

#include <bit>
#include <cstring>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sigcheck/src/quil_public_keys.h"
#include "sigcheck/src/quilmisc.h"

// The header is copied field for field as it lies in the module.
static_assert(std::endian::native == std::endian::little);

namespace {

// MAC types whose modules deviate from the general placement rules.
constexpr std::uint32_t kMacType100G = 0x70002;  // module 14 has a leading header
constexpr std::uint32_t kMacType40G = 0x50003;   // module 20 gives its entry in bytes

constexpr std::uint32_t kModuleWithMacSpecificPlacement = 14;
constexpr std::uint32_t kModuleWithByteEntryOffset = 20;

// Modules whose header sits before a 16-byte tail at the module's end.
constexpr std::uint32_t kTrailingHeaderModules[] = {1, 2, 7, 16, 17, 18, 19};

}  // namespace

// The ids in the table are trailing on every MAC type, so macType matters for module 14 alone: its
// header leads on 0x70002 and trails elsewhere. An id found in neither case counts as leading; no
// id is refused here.
BOOLEAN _QuilIsHeaderTrailing(std::uint32_t moduleId, std::uint32_t macType) {
    for (const std::uint32_t id : kTrailingHeaderModules) {
        if (id == moduleId) {
            return TRUE;
        }
    }
    if (moduleId == kModuleWithMacSpecificPlacement) {
        return macType != kMacType100G ? TRUE : FALSE;
    }
    return FALSE;
}

std::uint32_t _QuilGetHeaderExtent(std::uint32_t moduleId, std::uint32_t macType) {
    return _QuilIsHeaderTrailing(moduleId, macType) ? VODRUM_TRAILING_EXTENT : VODRUM_HEADER_SIZE;
}

OXA_STATUS _QuilLocateModuleHeader(std::uint32_t size, std::uint32_t moduleId,
                                   std::uint32_t macType, std::uint32_t* offset) {
    if (offset == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // The extent comes from the same placement test as the offset below, so the length check and
    // the offset cannot disagree.
    const std::uint32_t extent = _QuilGetHeaderExtent(moduleId, macType);
    // This test must come before the subtraction, which would wrap for a trailing module shorter
    // than 660 bytes. With size 1000 a trailing header starts at 340 and ends at 983, and the tail
    // fills 984 to 999. On failure the caller's offset stays unwritten.
    if (size < extent) {
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    *offset = _QuilIsHeaderTrailing(moduleId, macType) ? size - VODRUM_TRAILING_EXTENT : 0;
    return OXA_SUCCESS;
}

OXA_STATUS _QuilReadModuleHeader(const std::uint8_t* data, std::uint32_t size,
                                 std::uint32_t moduleId, std::uint32_t macType,
                                 VODRUM_HEADER* header) {
    if (data == nullptr || header == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    std::uint32_t offset = 0;
    const OXA_STATUS status = _QuilLocateModuleHeader(size, moduleId, macType, &offset);
    if (status != OXA_SUCCESS) {
        return status;
    }
    // A byte copy, because the header may start at an address not aligned for 32-bit fields. The
    // 644 bytes lie inside the extent that the locate step has just checked.
    std::memcpy(header, data + offset, sizeof(VODRUM_HEADER));
    return OXA_SUCCESS;
}

// The fields are tested in a fixed order and the first mismatch ends the check, so a refused
// header leaves one reason in the log.
OXA_STATUS _QuilCheckModuleManifest(const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t moduleId, std::uint32_t macType) {
    // Tested before the pointer, so that an empty module reports 0xC86D0007 even when its data is
    // null.
    if (size == 0) {
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    VODRUM_HEADER header;
    const OXA_STATUS status = _QuilReadModuleHeader(data, size, moduleId, macType, &header);
    if (status != OXA_SUCCESS) {
        return status;
    }

    if (header.moduleType != VODRUM_MODULE_TYPE_SIGNED) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header module type %d",
                      static_cast<int>(header.moduleType));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    // The field counts 32-bit words: 161 * 4 = 644.
    if (header.headerLen * 4u != VODRUM_HEADER_SIZE) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header length %d DWORDS",
                      static_cast<int>(header.headerLen));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    // This and the next two tests tie the header to the fixed arrays of VODRUM_HEADER. With other
    // sizes the modulus, exponent and signature would not lie where the struct reads them.
    if (header.keySize != VODRUM_KEY_WORDS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header key size %d DWORDS",
                      static_cast<int>(header.keySize));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    if (header.modulusSize != VODRUM_KEY_WORDS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header key modulus size %d DWORDS",
                      static_cast<int>(header.modulusSize));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    if (header.exponentSize != VODRUM_EXPONENT_WORDS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header key exponent size %d DWORDS",
                      static_cast<int>(header.exponentSize));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    if (header.moduleVendor != OXA_MAKER_VENDOR_ID) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Unexpected VODRUM Header vendor 0x%08x", header.moduleVendor);
        return QUIL_STATUS_VERIFICATION_FAILED;
    }

    // 32-bit arithmetic: bits 31:30 of the size drop out.
    const std::uint32_t moduleLength = header.size * 4u;
    // The buffer may be longer than the declared length but not shorter. A size field of
    // 0x40000100 gives 0x400 here. From this point on the code points are bounded by the declared
    // length, not by the buffer.
    if (moduleLength > size) {
        OxaDebugPrint(QUIL_DEBUG_ERROR,
                      "Module size from VODRUM Header 0x%08x is greater than max expected 0x%08x",
                      moduleLength, size);
        return QUIL_STATUS_VERIFICATION_FAILED;
    }

    // Code points are taken in 64 bits so that a huge offset cannot wrap
    // into the module.
    if (header.lad_fl_dev_offset != 0) {
        // The offset counts 16-bit words, so 322 (byte 644, just past a leading header) is the
        // lowest value accepted and 321 (byte 642) is refused.
        const std::uint64_t flashPoint = static_cast<std::uint64_t>(header.lad_fl_dev_offset) * 2u;
        if (flashPoint < VODRUM_HEADER_SIZE || flashPoint > moduleLength) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header, flash code point outside of module");
            return QUIL_STATUS_VERIFICATION_FAILED;
        }
    }
    // Module 20 on MAC type 0x50003 is the one case where the entry is not doubled: a field of 644
    // means byte 644 there and byte 1288 elsewhere.
    const bool entryInBytes = moduleId == kModuleWithByteEntryOffset && macType == kMacType40G;
    const std::uint64_t entryPoint =
        static_cast<std::uint64_t>(header.lad_fw_entry_offset) * (entryInBytes ? 1u : 2u);
    // Zero has no special meaning for the firmware entry, unlike the flash code point above: it
    // gives byte 0, which is below 644 and fails.
    if (entryPoint < VODRUM_HEADER_SIZE || entryPoint > moduleLength) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header, firmware code point outside of module");
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Public key and signature checks

namespace {

constexpr std::uint32_t kMacType1GFirst = 68;
constexpr std::uint32_t kMacType1GSecond = 69;
constexpr std::uint32_t kModuleWithOwnKey = 7;   // on kMacType100G

// MAC types with one expected key each.
struct ExpectedKeyRow {
    std::uint32_t macType;
    const QUIL_PUBLIC_KEY* key;
};
// MAC type 0x70002 is absent because its key also depends on the module id; the lookup handles it
// before reading this table. A new MAC type needs a row here, or its modules end with 0xC86D000C.
constexpr ExpectedKeyRow kExpectedKeys[] = {
    {kMacType1GFirst, &QUIL_PUBLIC_KEY_1G},
    {kMacType1GSecond, &QUIL_PUBLIC_KEY_1G},
    {0x30004, &QUIL_PUBLIC_KEY_MAC_30004},
    {0x30005, &QUIL_PUBLIC_KEY_MAC_30005},
    {0x30006, &QUIL_PUBLIC_KEY_MAC_30006},
    {0x50001, &QUIL_PUBLIC_KEY_MAC_50001},
    {0x50003, &QUIL_PUBLIC_KEY_MAC_50003},
};

// The PKCS#1 v1.5 DigestInfo prefix of SHA-256, most significant byte first.
constexpr std::uint8_t kSha256DigestInfo[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                0x01, 0x05, 0x00, 0x04, 0x20};

// Positions in the decrypted block, least significant byte first.
constexpr std::uint32_t kBlockSize = VODRUM_KEY_BYTES;
// The block is kept in reverse of the order PKCS#1 writes it, so its leading bytes 00 01 sit at
// the top, at 255 and 254, and the digest sits at the bottom, at 0 to 31.
constexpr std::uint32_t kBlockTypeHigh = kBlockSize - 1;   // 0x00
constexpr std::uint32_t kBlockTypeLow = kBlockSize - 2;    // 0x01
constexpr std::uint32_t kDigestInfoStart = QUIL_DIGEST_SIZE;
// 32 digest bytes plus the 19 prefix bytes give 51.
constexpr std::uint32_t kSeparator = kDigestInfoStart + sizeof(kSha256DigestInfo);   // 51: 0x00
constexpr std::uint32_t kPaddingStart = kSeparator + 1;                              // 52..253: 0xFF

// The header bytes that carry the key and the signature; the signed input
// holds everything else of the header's extent except these.
constexpr std::uint32_t kUnsignedHeaderBytes = VODRUM_HEADER_SIZE - VODRUM_SIGNED_PREFIX_SIZE;

}  // namespace

// The result points at a shared constant key, so the caller must not free it. The output is left
// unwritten when no key is found.
OXA_STATUS _QuilFindExpectedPublicKey(std::uint32_t macType, std::uint32_t moduleId,
                                      const QUIL_PUBLIC_KEY** key) {
    if (key == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    if (macType == kMacType100G) {
        *key = moduleId == kModuleWithOwnKey ? &QUIL_PUBLIC_KEY_MAC_70002_MODULE_7 : &QUIL_PUBLIC_KEY_MAC_70002;
        return OXA_SUCCESS;
    }
    for (const ExpectedKeyRow& row : kExpectedKeys) {
        if (row.macType == macType) {
            *key = row.key;
            return OXA_SUCCESS;
        }
    }
    return QUIL_STATUS_ADAPTER_NOT_SUPPORTED;
}

// Both keys are compared as stored bytes, so the expected key arrays must be held least
// significant byte first, like the header's.
OXA_STATUS _QuilComparePublicKey(const VODRUM_HEADER* header, const QUIL_PUBLIC_KEY* expected) {
    if (header == nullptr || expected == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    if (std::memcmp(header->modulus, expected->modulus, sizeof(header->modulus)) != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Public Key Modulus verification failed.");
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    if (std::memcmp(header->exponent, expected->exponent, sizeof(header->exponent)) != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Public Key Exponent verification failed.");
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    return OXA_SUCCESS;
}

void _QuilSwapByteOrderInPlace(std::uint8_t* bytes, std::int32_t length) {
    if (bytes == nullptr || length <= 0) {
        return;
    }
    // The two indexes meet in the middle, so an odd length leaves its centre byte in place: 01 02
    // 03 becomes 03 02 01.
    for (std::int32_t low = 0, high = length - 1; low < high; ++low, --high) {
        const std::uint8_t byte = bytes[low];
        bytes[low] = bytes[high];
        bytes[high] = byte;
    }
}

OXA_STATUS _QuilEncryptSha256(const std::uint8_t* data, std::uint32_t length,
                              std::uint8_t digest[QUIL_DIGEST_SIZE]) {
    // Cleared first, so that a failed init or update leaves zeros for the caller instead of stack
    // contents.
    std::memset(digest, 0, QUIL_DIGEST_SIZE);
    OXA_STATUS status = OXA_SUCCESS;
    SHA256_CONTEXT context;
    int result = Sha256Init(&context);
    if (result != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Sha256 init returned %d", result);
        status = QUIL_STATUS_CRYPTO_MODULE_ERROR;
    }
    // The update takes a signed 32-bit length: feed large inputs in pieces.
    constexpr std::uint32_t kPiece = 1u << 30;
    std::uint32_t done = 0;
    // The body runs at least once, so empty input still makes one zero-length update, which
    // Sha256Update accepts. A failed step sets status, and that ends the loop and skips the final
    // step.
    while (status == OXA_SUCCESS) {
        // Comparing what is left, rather than adding to done, keeps the sum from wrapping. A
        // length of 0xA0000000 is fed as 0x40000000, 0x40000000 and 0x20000000.
        const std::uint32_t piece = length - done < kPiece ? length - done : kPiece;
        result = Sha256Update(data + done, static_cast<std::int32_t>(piece), &context);
        if (result != 0) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Sha256 update returned %d", result);
            status = QUIL_STATUS_CRYPTO_MODULE_ERROR;
        }
        done += piece;
        if (done >= length) {
            break;
        }
    }
    if (status == OXA_SUCCESS) {
        result = Sha256Final(digest, &context);
        if (result != 0) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Sha256 final returned %d", result);
            status = QUIL_STATUS_CRYPTO_MODULE_ERROR;
        }
    }
    // SHA-256 delivers its most significant byte first, while the decrypted block starts with the
    // least significant one. After the swap the two can be compared directly: the digest of "abc",
    // which ends in 15 ad, then starts with ad 15.
    _QuilSwapByteOrderInPlace(digest, QUIL_DIGEST_SIZE);
    return status;
}

// The bytes are printed in stored order. The signature check passes digests held least significant
// byte first, so its lines read backwards compared with the usual SHA-256 notation.
void _QuilDebugPrintHash(const char* label, const std::uint8_t hash[QUIL_DIGEST_SIZE]) {
    // Two hex digits for each byte and the terminator: 65 characters.
    char text[2 * QUIL_DIGEST_SIZE + 1];
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::uint32_t i = 0; i < QUIL_DIGEST_SIZE; ++i) {
        text[2 * i] = kHex[hash[i] >> 4];
        text[2 * i + 1] = kHex[hash[i] & 0xF];
    }
    text[2 * QUIL_DIGEST_SIZE] = '\0';
    OxaDebugPrint(QUIL_DEBUG_HASH, "%s: %s", label != nullptr ? label : "", text);
}

// Hashes the data, raises the signature to the header's exponent modulo the header's modulus, then
// compares the resulting block piece by piece. The key is the one in the header itself, so success
// says nothing about whose key it is; that is settled by _QuilComparePublicKey.
OXA_STATUS _QuilVerifyRsaSignature(const VODRUM_HEADER* header, const std::uint8_t* data,
                                   std::uint32_t length) {
    if (header == nullptr || data == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    std::uint8_t digest[QUIL_DIGEST_SIZE];
    OXA_STATUS status = _QuilEncryptSha256(data, length, digest);
    if (status != OXA_SUCCESS) {
        return status;
    }

    // The block as words, least significant first (the header's byte order).
    std::uint32_t block[VODRUM_KEY_WORDS];
    std::memcpy(block, header->signature, sizeof(block));
    std::uint32_t modulus[VODRUM_KEY_WORDS];
    std::memcpy(modulus, header->modulus, sizeof(modulus));
    std::uint32_t exponent[VODRUM_EXPONENT_WORDS];
    std::memcpy(exponent, header->exponent, sizeof(exponent));

    // The four buffers back the numbers and the work area, which hold pointers into their own
    // storage, and rsa points into the first two. They must stay in place until the result has
    // been read. RsaInitializeContext refuses misaligned key storage or a misaligned work area.
    alignas(RSA_NUMBER) std::uint8_t keyStorage[RsaKeyStorageBytes(VODRUM_KEY_WORDS)];
    alignas(RSA_MONT_WORK) std::uint8_t workArea[MontWorkAreaBytes(VODRUM_KEY_WORDS)];
    alignas(RSA_NUMBER) std::uint8_t xStorage[BigNumStorageBytes(VODRUM_KEY_WORDS)];
    alignas(RSA_NUMBER) std::uint8_t yStorage[BigNumStorageBytes(VODRUM_KEY_WORDS)];
    auto* x = reinterpret_cast<RSA_NUMBER*>(xStorage);
    auto* y = reinterpret_cast<RSA_NUMBER*>(yStorage);
    RSA_CONTEXT rsa;
    constexpr std::int32_t kWords = static_cast<std::int32_t>(VODRUM_KEY_WORDS);

    // In public mode the half size and the null private data are not looked at; they matter for
    // private mode only.
    int result = RsaInitializeContext(nullptr, 2048, 1024, RSA_MODE_PUBLIC, keyStorage, nullptr, workArea, &rsa);
    // Each step runs only if the one before returned 0 and sets its own message, so after the
    // chain failedStep names the last step that ran, which is the one that failed.
    const char* failedStep = "Rsa init returned %d";
    if (result == 0) {
        result = RsaSetKeyComponent(modulus, kWords, RSA_COMPONENT_MODULUS, &rsa);
        failedStep = "Rsa set modulus returned %d";
    }
    if (result == 0) {
        result = RsaSetKeyComponent(exponent, VODRUM_EXPONENT_WORDS, RSA_COMPONENT_PUBLIC_EXPONENT, &rsa);
        failedStep = "Rsa set exponent returned %d";
    }
    if (result == 0) {
        result = BigNumInit(kWords, x);
        failedStep = "Rsa init x returned %d";
    }
    if (result == 0) {
        result = BigNumInit(kWords, y);
        failedStep = "Rsa init y returned %d";
    }
    if (result == 0) {
        result = BigNumSetWords(1, kWords, block, x);
        failedStep = "Rsa set x returned %d";
    }
    if (result == 0) {
        // The modulus is inverted modulo 2^32 only at this step, so an even modulus fails here and
        // ends as 0xC86D000A, not as a mismatch. The call also overwrites x, leaving 1 in it.
        result = RsaEncrypt(x, y, &rsa);
        failedStep = "Rsa encrypt returned %d";
    }
    if (result == 0) {
        // The block still holds the signature, and BigNumGetWords writes only as many words as the
        // result has. Without clearing, a short result would keep signature words above it.
        std::memset(block, 0, sizeof(block));
        std::int32_t sign = 0;
        // On entry this is the room in block, on return the length of the result.
        std::uint32_t words = VODRUM_KEY_WORDS;
        result = BigNumGetWords(&sign, &words, block, y);
        failedStep = "Rsa get y returned %d";
    }
    if (result != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, failedStep, result);
        return QUIL_STATUS_CRYPTO_MODULE_ERROR;
    }

    std::uint8_t decrypted[kBlockSize];
    std::memcpy(decrypted, block, sizeof(decrypted));
    // A wrong marker byte ends the check at once, since the block then does not have the expected
    // layout.
    if (decrypted[kBlockTypeHigh] != 0x00 || decrypted[kBlockTypeLow] != 0x01 || decrypted[kSeparator] != 0x00) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Decrypted signature id incorrect");
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    status = OXA_SUCCESS;
    // From here on a mismatch only marks the failure and the later parts are still compared, so
    // the log can show padding, hash id and digest errors together. Status is not set back to
    // success.
    for (std::uint32_t i = kPaddingStart; i < kBlockTypeLow; ++i) {
        if (decrypted[i] != 0xFF) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Decrypted signature padding incorrect");
            status = QUIL_STATUS_VERIFICATION_FAILED;
            break;
        }
    }
    for (std::uint32_t i = 0; i < sizeof(kSha256DigestInfo); ++i) {
        // The prefix table runs the other way round from the block: byte 32 is compared with the
        // table's last entry, 0x20, and byte 50 with its first, 0x30.
        if (decrypted[kDigestInfoStart + i] != kSha256DigestInfo[sizeof(kSha256DigestInfo) - 1 - i]) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Decrypted signature Hash id incorrect");
            status = QUIL_STATUS_VERIFICATION_FAILED;
            break;
        }
    }
    if (std::memcmp(decrypted, digest, QUIL_DIGEST_SIZE) != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Decrypted signature Hash does not match valid data");
        _QuilDebugPrintHash("Calculated Hash ", digest);
        _QuilDebugPrintHash("Signature  Hash ", decrypted);
        status = QUIL_STATUS_VERIFICATION_FAILED;
    }
    return status;
}

// Rebuilds the byte sequence that was signed in a temporary buffer and passes it on with the
// header. It validates the declared length itself and so does not depend on an earlier manifest
// check.
OXA_STATUS _QuilCheckModuleSignature(const std::uint8_t* data, std::uint32_t size,
                                     std::uint32_t moduleId, std::uint32_t macType) {
    if (size == 0) {
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    if (data == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    std::uint32_t offset = 0;
    OXA_STATUS status = _QuilLocateModuleHeader(size, moduleId, macType, &offset);
    if (status != OXA_SUCCESS) {
        return status;
    }
    VODRUM_HEADER header;
    std::memcpy(&header, data + offset, sizeof(header));

    const bool trailing = _QuilIsHeaderTrailing(moduleId, macType) == TRUE;
    const std::uint32_t extent = _QuilGetHeaderExtent(moduleId, macType);
    // Masking first keeps the product within 32 bits, at most 0xFFFFFFFC, and gives the same
    // length as the manifest check.
    const std::uint32_t length = (header.size & 0x3FFFFFFFu) * 4u;
    // The lower bound on length keeps the subtractions below from wrapping; the upper bound keeps
    // the copies inside the buffer.
    if (length == 0 || length > size || length < extent) {
        OxaDebugPrint(QUIL_DEBUG_ERROR,
                      "Module size from VODRUM Header 0x%08x is null or is greater than max expected 0x%08x",
                      length, size);
        return QUIL_STATUS_VERIFICATION_FAILED;
    }

    // The modulus, exponent and signature take 256 + 4 + 256 = 516 bytes. A module of 1000 bytes
    // gives 484 bytes of input: 128 + 356 with a leading header, 128 + 16 + 340 with a trailing
    // one.
    const std::uint32_t inputLength = length - kUnsignedHeaderBytes;
    auto* input = static_cast<std::uint8_t*>(OxaAllocateMemory(inputLength, __FILE__, __LINE__));
    if (input == nullptr) {
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    // These 128 bytes include the size and code point fields, so the signature covers them too.
    std::memcpy(input, &header, VODRUM_SIGNED_PREFIX_SIZE);
    std::uint8_t* next = input + VODRUM_SIGNED_PREFIX_SIZE;
    if (trailing) {
        // The tail that follows the header is signed before the body.
        std::memcpy(next, data + length - VODRUM_TRAILING_TAIL_SIZE, VODRUM_TRAILING_TAIL_SIZE);
        next += VODRUM_TRAILING_TAIL_SIZE;
        std::memcpy(next, data, length - VODRUM_TRAILING_EXTENT);
    } else {
        std::memcpy(next, data + VODRUM_HEADER_SIZE, length - VODRUM_HEADER_SIZE);
    }
    status = _QuilVerifyRsaSignature(&header, input, inputLength);
    // The buffer belongs to this function and is released whether the signature matched or not.
    OxaFreeMemory(input, __FILE__, __LINE__);
    return status;
}
