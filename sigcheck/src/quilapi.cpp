// Signature check context, its public checks and the replacement of its
// cached modules by those of an NVM image file.
#include "sigcheck/src/quilapi.h"

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sigcheck/src/quil_context_magic.h"

namespace {

// Statuses and their texts.
struct StatusText {
    OXA_STATUS status;
    const char* text;
};
// QuilGetStatusString scans this table from the top and returns the first match, so a status needs
// a row here to have a text; one without a row yields a null pointer.
constexpr StatusText kStatusTexts[] = {
    {OXA_SUCCESS, "Success"},
    {QUIL_STATUS_ADAPTER_NOT_INITIALIZED, "Adapter not initialized"},
    {QUIL_STATUS_INSUFFICIENT_INIT_LEVEL, "Insufficient init level"},
    {QUIL_STATUS_INVALID_PARAMETER, "Invalid parameter"},
    {QUIL_STATUS_MEMORY_ALLOCATION_FAILED, "Memory allocation failed"},
    {QUIL_STATUS_INITIALIZATION_FAILED, "Initialization failed"},
    {QUIL_STATUS_NOT_IMPLEMENTED, "Not implemented"},
    {QUIL_STATUS_RESOURCE_NOT_AVAILABLE, "Resource not available"},
    {QUIL_STATUS_VERIFICATION_FAILED, "Verification failed"},
    {QUIL_STATUS_CRYPTO_MODULE_ERROR, "Crypto module error"},
    {QUIL_STATUS_SECURITY_NOT_ACTIVE, "Security not active"},
    {QUIL_STATUS_ADAPTER_NOT_SUPPORTED, "Adapter not supported"},
};

// QuilInitializeAdapterCtx creates a context when OxaGetFlashProtectionMode returns this value;
// any other mode ends with QUIL_STATUS_SECURITY_NOT_ACTIVE.
constexpr std::uint32_t kProtectedFlash = 0;

// Option ROM pre-check: the module, the NVM word with the LOM bit, and the
// pointer values that mean "no Option ROM".
constexpr std::uint32_t kOptionRomModule = 7;
constexpr std::uint32_t kLomWord = 0x10;
// Mask for bit 11 of the word at kLomWord: a word of 0x0800 has it set, a word of 0x07FF does not.
constexpr std::uint16_t kLomBit = 0x800;
constexpr std::uint16_t kNoOptionRomPointer = 0x7FFF;
// _QuilCheckOptionRomPointer compares the adapter's MAC type with this list by exact value and
// answers QUIL_STATUS_ADAPTER_NOT_SUPPORTED for a type that is not in it.
constexpr std::uint32_t kOptionRomMacTypes[] = {0x30004, 0x30005, 0x50001, 0x50003, 0x70002};

// Dereferences the context without a test, so callers must have ruled out null first.
std::uint32_t MacTypeOf(const QUIL_ADAPTER_CTX* context) {
    return static_cast<std::uint32_t>(OxaGetMacType(context->adapter));
}

// Memory taken here has to go back through Free below, not through free or delete. __FILE__ and
// __LINE__ expand in these two wrappers, so the allocator is told this place and not the line of
// the caller.
void* Allocate(std::uint32_t size) { return OxaAllocateMemory(size, __FILE__, __LINE__); }
void Free(void* pointer) { OxaFreeMemory(pointer, __FILE__, __LINE__); }

// Frees the cached modules and the three arrays; the count becomes 0.
void ClearCache(QUIL_ADAPTER_CTX* context) {
    // The module buffers go first, because their addresses are held in the data array that is
    // freed next. A context whose setup stopped before the data array existed has null here, and
    // the loop is skipped even if count is already above zero.
    if (context->data != nullptr) {
        for (std::uint32_t i = 0; i < context->count; ++i) {
            Free(context->data[i]);
        }
    }
    Free(context->data);
    Free(context->ids);
    Free(context->sizes);
    // Null pointers and a zero count make a second call harmless to the loop above and let
    // _QuilAllocateMemoryForDataCache accept the context again. They also make
    // _QuilGetFlashModuleIndex return -1 for each id, so the public checks refuse the context
    // until the cache is rebuilt. Adapter, caching and magic stay as they were.
    context->data = nullptr;
    context->ids = nullptr;
    context->sizes = nullptr;
    context->count = 0;
}

// Also takes a context that is only partly built, which is how QuilInitializeAdapterCtx undoes its
// work after a failure.
void FreeContext(QUIL_ADAPTER_CTX* context) {
    if (context != nullptr) {
        ClearCache(context);
        Free(context);
    }
}

// The common entry test of the public checks.
bool IsUsable(const QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    // The order matters: && stops at the first failed test, so the fields are not read through a
    // null context. The last test requires the id to be in the context's own list, so an id that
    // was not cached is refused before its data is looked up.
    return context != nullptr && context->adapter != nullptr && context->magic == QUIL_CONTEXT_MAGIC &&
           _QuilGetFlashModuleIndex(context, moduleId) >= 0;
}

// Releases module data that the context does not keep.
void ReleaseModuleData(const QUIL_ADAPTER_CTX* context, std::uint8_t* data) {
    // Mirrors _QuilGetSecuredModuleData: with caching the pointer belongs to the context's data
    // array and must stay alive for the next check, without caching it is a buffer allocated for
    // this one call.
    if (context->caching == 0) {
        Free(data);
    }
}

// Reads every listed module of a caching context.
OXA_STATUS ReadListedModules(QUIL_ADAPTER_CTX* context) {
    // Fills data and sizes in step with ids, so index i means the same module in all three arrays.
    // A failure returns at once and leaves the entries done so far in place; the caller then frees
    // the whole context. That cleanup visits all count entries, so those not yet reached must
    // still be null.
    for (std::uint32_t i = 0; i < context->count; ++i) {
        const std::uint32_t id = context->ids[i];
        std::uint32_t size = 0;
        OXA_STATUS status = OxaGetFlashModuleSize(context->adapter, id, &size);
        if (status != OXA_SUCCESS) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Read flash module %d size failed, status = %X", id, status);
            return QUIL_STATUS_INITIALIZATION_FAILED;
        }
        context->data[i] = static_cast<std::uint8_t*>(Allocate(size));
        if (context->data[i] == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for module %d", id);
            return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        }
        context->sizes[i] = size;
        status = OxaReadFlashModule(context->adapter, id, 0, context->data[i], size);
        if (status != OXA_SUCCESS) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Read flash module %d data failed, status = %d", id,
                          static_cast<int>(status));
            return QUIL_STATUS_INITIALIZATION_FAILED;
        }
    }
    return OXA_SUCCESS;
}

// A PKCS#1 v1.5 signature is a number below the modulus. The RSA routine
// reduces its input first, so without this test the valid signature plus any
// multiple of the modulus would verify too. Both header fields are 2048-bit
// integers stored least significant byte first.
bool IsSignatureBelowModulus(const VODRUM_HEADER& header) {
    // Starts at the last byte, the most significant one, and the first difference decides. With
    // two bytes, signature {0xFF, 0x01} is 0x01FF and modulus {0x00, 0x02} is 0x0200: the top
    // bytes 0x01 and 0x02 differ, so the result is true and the larger low byte does not count.
    // The index is i - 1 because an unsigned counter tested with >= 0 would never end.
    for (std::uint32_t i = VODRUM_KEY_BYTES; i > 0; --i) {
        if (header.signature[i - 1] != header.modulus[i - 1]) {
            return header.signature[i - 1] < header.modulus[i - 1];
        }
    }
    return false;   // equal to the modulus
}

bool IsSignedModule(OXA_ADAPTER_HANDLE adapter, std::uint32_t id) {
    // Both answers must equal TRUE exactly; any other value counts as not signed. The same test
    // serves the count, the context's id list and the extraction from an image, so the three agree
    // on which ids matter.
    return OxaIsFlashModuleSigned(adapter, id) == TRUE && OxaIsFlashModuleSupported(adapter, id) == TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context

std::uint32_t _QuilGetSignedModulesNumber(OXA_ADAPTER_HANDLE adapter) {
    std::uint32_t count = 0;
    // Tries each id from 0 to QUIL_MODULE_ID_COUNT - 1. The result sizes the arrays in
    // QuilInitializeAdapterCtx, where 0 means that the adapter is not supported.
    for (std::uint32_t id = 0; id < QUIL_MODULE_ID_COUNT; ++id) {
        if (IsSignedModule(adapter, id)) {
            ++count;
        }
    }
    return count;
}

OXA_STATUS QuilInitializeAdapterCtx(OXA_ADAPTER_HANDLE adapter, std::uint8_t caching,
                                    QUIL_ADAPTER_CTX** context) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilInitializeAdapterCtx");
    if (adapter == nullptr || context == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // From here the adapter is judged in steps before anything is allocated: how it was
    // initialized, whether it has signed modules, and its protection mode. These early returns
    // therefore have nothing to free.
    std::uint32_t initFlags = 0;
    if (OxaGetAdapterInitFlags(adapter, &initFlags) != OXA_SUCCESS) {
        return OXA_INVALID_PARAMETER;
    }
    // One of the two flags is enough; the call is refused when neither the EEPROM nor the flash
    // flag is set.
    if ((initFlags & (QUIL_INIT_FLAG_EEPROM | QUIL_INIT_FLAG_FLASH)) == 0) {
        return QUIL_STATUS_INSUFFICIENT_INIT_LEVEL;
    }
    const std::uint32_t signedModules = _QuilGetSignedModulesNumber(adapter);
    if (signedModules == 0) {
        OxaDebugPrint(QUIL_DEBUG_HASH, "No modules with crypto header found on this device.");
        return QUIL_STATUS_ADAPTER_NOT_SUPPORTED;
    }
    if (OxaGetFlashProtectionMode(adapter) != kProtectedFlash) {
        return QUIL_STATUS_SECURITY_NOT_ACTIVE;
    }

    auto* created = static_cast<QUIL_ADAPTER_CTX*>(Allocate(sizeof(QUIL_ADAPTER_CTX)));
    if (created == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for QUIL Context");
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    // Count and the array pointers are not set here, although the loop below increments count and
    // FreeContext reads the pointers. The code therefore depends on OxaAllocateMemory handing out
    // zeroed memory.
    created->adapter = adapter;
    created->caching = caching;

    if (caching == 1) {
        created->ids = static_cast<std::uint32_t*>(Allocate(signedModules * sizeof(std::uint32_t)));
        if (created->ids == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules list");
            FreeContext(created);
            return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        }
        // The second condition keeps the write inside the array, which was sized by an earlier
        // pass over the same ids. If the adapter now reported more signed modules than before, the
        // surplus would be left out and not written past the end. The ids end up in ascending
        // order without duplicates.
        for (std::uint32_t id = 0; id < QUIL_MODULE_ID_COUNT && created->count < signedModules; ++id) {
            if (IsSignedModule(adapter, id)) {
                created->ids[created->count++] = id;
            }
        }
        created->data = static_cast<std::uint8_t**>(Allocate(signedModules * sizeof(std::uint8_t*)));
        if (created->data == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules data list");
            FreeContext(created);
            return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        }
        created->sizes = static_cast<std::uint32_t*>(Allocate(signedModules * sizeof(std::uint32_t)));
        if (created->sizes == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules size list");
            FreeContext(created);
            return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        }
        // Runs after all three arrays exist, since it reads ids and writes data and sizes. Its own
        // status is passed on, so the caller can tell a failed read from a lack of memory.
        const OXA_STATUS status = ReadListedModules(created);
        if (status != OXA_SUCCESS) {
            FreeContext(created);
            return status;
        }
    }

    // Stamped last, when nothing can fail any more, so a half-built context would not pass
    // IsUsable. The caller's pointer is also written only now: after a failure it still holds what
    // it held before, and there is no context to release.
    created->magic = QUIL_CONTEXT_MAGIC;
    *context = created;
    return OXA_SUCCESS;
}

OXA_STATUS QuilReleaseAdapterCtx(QUIL_ADAPTER_CTX* context) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilReleaseAdapterCtx");
    if (context == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // Frees the cached modules together with the context, so pointers obtained from the cache end
    // here too. The adapter handle is not closed and stays with the caller.
    FreeContext(context);
    return OXA_SUCCESS;
}

std::int32_t _QuilGetFlashModuleIndex(const QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    if (context == nullptr || context->ids == nullptr) {
        return -1;
    }
    // The position found is valid for ids, data and sizes alike, as the three arrays run in
    // parallel. With ids {2, 7, 9}, module 7 gives 1 and module 3 gives -1. Callers must test for
    // a negative result before they use it as an index.
    for (std::uint32_t i = 0; i < context->count; ++i) {
        if (context->ids[i] == moduleId) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// Returns 0 for each kind of failure: null context, id not cached, size not readable, or data too
// short for the header. WithSecuredModuleData turns that 0 into a status, so the causes cannot be
// told apart there.
std::uint32_t _QuilGetSecuredModuleDataSize(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    if (context == nullptr) {
        return 0;
    }
    std::uint32_t size = 0;
    // With caching the size comes from the array, so it matches the cached bytes even after they
    // were replaced from an image file. Asking the adapter here would give the size of the module
    // in flash, which may differ.
    if (context->caching != 0) {
        const std::int32_t index = _QuilGetFlashModuleIndex(context, moduleId);
        if (index < 0 || context->sizes == nullptr) {
            return 0;
        }
        size = context->sizes[index];
    } else if (OxaGetFlashModuleSize(context->adapter, moduleId, &size) != OXA_SUCCESS) {
        return 0;
    }
    // Data too short to hold the header counts as no data.
    return size < _QuilGetHeaderExtent(moduleId, MacTypeOf(context)) ? 0 : size;
}

OXA_STATUS _QuilGetSecuredModuleData(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                     std::uint32_t size, std::uint8_t** data) {
    if (context == nullptr || data == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // With caching the caller gets the context's own buffer: size is not used, and the pointer
    // must not be freed by the caller.
    if (context->caching != 0) {
        const std::int32_t index = _QuilGetFlashModuleIndex(context, moduleId);
        if (index < 0 || context->data == nullptr || context->data[index] == nullptr) {
            return QUIL_STATUS_INVALID_PARAMETER;
        }
        *data = context->data[index];
        return OXA_SUCCESS;
    }
    // Without caching a new buffer of the requested size is filled from flash, and the caller owns
    // it after success. Size should come from _QuilGetSecuredModuleDataSize, so that the buffer is
    // known to hold the header. On failure the buffer is freed here and the caller's pointer is
    // left unwritten.
    auto* buffer = static_cast<std::uint8_t*>(Allocate(size));
    if (buffer == nullptr) {
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    if (OxaReadFlashModule(context->adapter, moduleId, 0, buffer, size) != OXA_SUCCESS) {
        Free(buffer);
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    *data = buffer;
    return OXA_SUCCESS;
}

OXA_STATUS _QuilGetExpectedPublicKey(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                     const QUIL_PUBLIC_KEY** key) {
    if (context == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // The key is chosen by MAC type and module id, not by anything in the module's data, so a
    // module cannot name the key it is measured against.
    return _QuilFindExpectedPublicKey(MacTypeOf(context), moduleId, key);
}

// ---------------------------------------------------------------------------
// The checks over the context's module data

namespace {

// Reads the module's secured data, runs one check over it and gives the data back.
template <typename Check>
OXA_STATUS WithSecuredModuleData(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId, Check check) {
    // The size is fetched first because it serves three ends: it filters out modules without
    // usable data, it sizes the buffer of a context without caching, and it is the bound that the
    // check receives.
    const std::uint32_t size = _QuilGetSecuredModuleDataSize(context, moduleId);
    if (size == 0) {
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    std::uint8_t* data = nullptr;
    OXA_STATUS status = _QuilGetSecuredModuleData(context, moduleId, size, &data);
    if (status != OXA_SUCCESS) {
        return status;
    }
    // The check must not keep the data pointer: without caching the next line frees the buffer.
    // Its status is stored first so that the data is given back whether the check passes or fails.
    status = check(data, size);
    ReleaseModuleData(context, data);
    return status;
}

}  // namespace

OXA_STATUS _QuilGetModuleManifestGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                         VODRUM_HEADER* header) {
    if (context == nullptr || header == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // The lambda captures by reference, which is sound because WithSecuredModuleData calls it
    // before returning and does not store it.
    return WithSecuredModuleData(context, moduleId, [&](const std::uint8_t* data, std::uint32_t size) {
        return _QuilReadModuleHeader(data, size, moduleId, MacTypeOf(context), header);
    });
}

OXA_STATUS _QuilVerifyModuleManifestGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    if (context == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return WithSecuredModuleData(context, moduleId, [&](const std::uint8_t* data, std::uint32_t size) {
        return _QuilCheckModuleManifest(data, size, moduleId, MacTypeOf(context));
    });
}

OXA_STATUS _QuilVerifyPublicKeyGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    VODRUM_HEADER header;
    // Also covers a null context, which this call rejects. The header is read into a local, and
    // the module data has already been given back when the keys are compared.
    OXA_STATUS status = _QuilGetModuleManifestGeneric(context, moduleId, &header);
    if (status != OXA_SUCCESS) {
        return status;
    }
    const QUIL_PUBLIC_KEY* expected = nullptr;
    status = _QuilGetExpectedPublicKey(context, moduleId, &expected);
    if (status != OXA_SUCCESS) {
        return status;
    }
    // Compares the key in the module's header with the expected one. It says nothing about the
    // signature, which _QuilVerifySignatureGeneric checks separately, so success here alone does
    // not mean that the module is authentic.
    return _QuilComparePublicKey(&header, expected);
}

OXA_STATUS _QuilVerifySignatureGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    if (context == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return WithSecuredModuleData(context, moduleId, [&](const std::uint8_t* data, std::uint32_t size) {
        const std::uint32_t macType = MacTypeOf(context);
        // A header that cannot be read is left to the signature check, which
        // reports it.
        VODRUM_HEADER header;
        // The range test has to come before the RSA check, which would accept the reduced value.
        // In small numbers: with modulus 33 and valid signature 5, the value 38 also reduces to 5,
        // but 38 is not below 33 and is rejected here. Header and signature are read from the same
        // data pointer, so both tests see the same bytes.
        if (_QuilReadModuleHeader(data, size, moduleId, macType, &header) == OXA_SUCCESS &&
            !IsSignatureBelowModulus(header)) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Signature value is not below the modulus");
            return QUIL_STATUS_VERIFICATION_FAILED;
        }
        return _QuilCheckModuleSignature(data, size, moduleId, macType);
    });
}

OXA_STATUS QuilVerifyModuleManifest(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilVerifyModuleManifest");
    // The gate belongs to the public functions. The Generic functions test neither the magic nor
    // the adapter, so code that calls them directly must have established both.
    if (!IsUsable(context, moduleId)) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return _QuilVerifyModuleManifestGeneric(context, moduleId);
}

OXA_STATUS QuilVerifyPublicKey(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilVerifyPublicKey");
    if (!IsUsable(context, moduleId)) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return _QuilVerifyPublicKeyGeneric(context, moduleId);
}

OXA_STATUS QuilVerifySignature(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilVerifySignature");
    if (!IsUsable(context, moduleId)) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return _QuilVerifySignatureGeneric(context, moduleId);
}

OXA_STATUS QuilGetModuleManifest(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                 VODRUM_HEADER* header) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilGetModuleManifest");
    // The header pointer is tested before the context, and both failures give the same status. On
    // success the caller's structure holds the header that _QuilReadModuleHeader took from the
    // module data.
    if (header == nullptr || !IsUsable(context, moduleId)) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    return _QuilGetModuleManifestGeneric(context, moduleId, header);
}

const char* QuilGetStatusString(OXA_STATUS status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    // Callers must handle this null before passing the result to a %s format.
    return nullptr;
}

OXA_STATUS _QuilCheckOptionRomPointer(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId) {
    // The id is tested before the context, so module 3 with a null context gives
    // QUIL_STATUS_CRYPTO_MODULE_ERROR, while module 7 with a null context gives
    // QUIL_STATUS_INVALID_PARAMETER.
    if (moduleId != kOptionRomModule) {
        return QUIL_STATUS_CRYPTO_MODULE_ERROR;
    }
    if (context == nullptr || context->adapter == nullptr) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    const std::uint32_t macType = MacTypeOf(context);
    bool known = false;
    for (const std::uint32_t candidate : kOptionRomMacTypes) {
        known = known || candidate == macType;
    }
    if (!known) {
        return QUIL_STATUS_ADAPTER_NOT_SUPPORTED;
    }
    std::uint16_t lomWord = 0;
    if (OxaReadEeprom16(context->adapter, kLomWord, &lomWord) != OXA_SUCCESS) {
        return QUIL_STATUS_ADAPTER_NOT_SUPPORTED;
    }
    // A clear bit ends the check with success, and the pointer is not read at all. The rest
    // concerns words with the bit set, where an Option ROM pointer must be absent.
    if ((lomWord & kLomBit) == 0) {
        return OXA_SUCCESS;
    }
    // Two reads are needed: the adapter library first tells which EEPROM word holds the module's
    // pointer, then that word is read to get the pointer itself.
    std::uint32_t pointerWord = 0;
    if (OxaGetFlashModulePointerOffset(context->adapter, kOptionRomModule, &pointerWord) != OXA_SUCCESS) {
        return QUIL_STATUS_ADAPTER_NOT_SUPPORTED;
    }
    std::uint16_t pointer = 0;
    // The pointer word's offset is an 8-bit value.
    if (OxaReadEeprom16(context->adapter, pointerWord & 0xFFu, &pointer) != OXA_SUCCESS) {
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    // Both 0x7FFF and 0 stand for no Option ROM and agree with the set bit. Any other value, such
    // as 0x0040, contradicts it and leads to the message and the error below.
    if (pointer == kNoOptionRomPointer || pointer == 0) {
        return OXA_SUCCESS;
    }
    std::printf("Probably incorrect NVM - LomBit is set and Pointer to OROM is VALID!\n");
    return QUIL_STATUS_CRYPTO_MODULE_ERROR;
}

// ---------------------------------------------------------------------------
// Image file modules

OXA_STATUS _QuilLoadImageFileToBuffer(const char* path, std::uint8_t** buffer,
                                      std::uint32_t* length) {
    // The outputs must arrive as null and 0. A pointer that still held an earlier buffer would be
    // overwritten and that memory lost, so such a call is refused.
    if (path == nullptr || buffer == nullptr || length == nullptr || *buffer != nullptr || *length != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // Only a regular file holds an image; a FIFO or a device could block the open.
    struct stat fileStatus;
    // stat follows symbolic links, so a link to a regular file is accepted. A path that does not
    // exist, a directory and a failed open all end in the same null file and the same status.
    std::FILE* file = ::stat(path, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) ? OxaOpenFile(path, "rb") : nullptr;
    if (file == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Failed to load file.\n");
        return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    OXA_STATUS status = OXA_SUCCESS;
    // Starts at -1, the value ftell returns on failure, so a failed seek and a failed ftell are
    // both caught by the one test below.
    long fileLength = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        fileLength = std::ftell(file);
    }
    // The rewind is part of the test because the seek to the end left the position there; without
    // it fread would find no bytes.
    if (fileLength < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Failed to load file.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    } else if (fileLength == 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Loaded file contains no data.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    } else if (static_cast<unsigned long>(fileLength) > 0xFFFFFFFFul) {
        // More than a 32-bit length can describe.
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Failed to allocate memory for file buffer.\n");
        status = QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    } else {
        const auto size = static_cast<std::uint32_t>(fileLength);
        *buffer = static_cast<std::uint8_t*>(Allocate(size));
        if (*buffer == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Failed to allocate memory for file buffer.\n");
            status = QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        } else if (std::fread(*buffer, 1, size, file) != size) {
            // A short read (nothing, or a file that shrank) leaves no whole image.
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Failed to load file into buffer.\n");
            status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
        } else {
            *length = size;
        }
    }
    // Each branch after the open arrives here, so the file is closed in this one place.
    OxaCloseFile(file);
    // After a failure the outputs are null and 0 again, as the entry test demands, so the caller
    // can try once more with the same variables and has nothing to free.
    if (status != OXA_SUCCESS) {
        Free(*buffer);
        *buffer = nullptr;
        *length = 0;
    }
    return status;
}

OXA_STATUS _QuilFreeModuleNodeList(QUIL_MODULE_NODE** list) {
    // An empty list counts as success, so callers can clean up without knowing whether a list was
    // built.
    if (list == nullptr || *list == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ENTRY, "Warning - Module list is already empty.\n");
        return OXA_SUCCESS;
    }
    QUIL_MODULE_NODE* node = *list;
    while (node != nullptr) {
        // The link is saved first, because node->next may not be read once the node is freed.
        QUIL_MODULE_NODE* next = node->next;
        Free(node->buffer);
        Free(node);
        node = next;
    }
    *list = nullptr;
    return OXA_SUCCESS;
}

// Builds a list of copies, one node for each signed module found in the image, in ascending id
// order. The adapter decides which ids are looked for. An image with none of them is still a
// success with a count of 0, which the caller has to test. After a failure the list is empty, not
// partial.
OXA_STATUS _QuilExtractSignedModulesBufferToList(std::uint8_t* image, std::uint32_t length,
                                                 OXA_ADAPTER_HANDLE adapter,
                                                 QUIL_MODULE_NODE** list, std::uint32_t* count) {
    if (image == nullptr || length == 0 || adapter == nullptr || list == nullptr || count == nullptr ||
        *list != nullptr || *count != 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    OXA_STATUS status = OXA_SUCCESS;
    QUIL_MODULE_NODE* tail = nullptr;
    const auto imageStart = reinterpret_cast<std::uintptr_t>(image);
    for (std::uint32_t id = 0; id < QUIL_MODULE_ID_COUNT && status == OXA_SUCCESS; ++id) {
        if (!IsSignedModule(adapter, id)) {
            continue;
        }
        std::uint8_t* moduleStart = nullptr;
        std::uint32_t moduleSize = 0;
        if (OxaGetModuleFromComboImage(adapter, id, image, length, &moduleStart, &moduleSize) != OXA_SUCCESS ||
            moduleStart == nullptr || moduleSize == 0) {
            continue;   // not in the image
        }
        // The family found the module by pointers read from the image: the
        // module must lie wholly inside the image before a byte is copied.
        const auto start = reinterpret_cast<std::uintptr_t>(moduleStart);
        // The order of the tests keeps the unsigned subtractions from wrapping: the start is known
        // to be at or after the image, and the offset at most its length, before either is
        // subtracted. With a length of 0x1000 and an offset of 0xF00, 0x100 bytes remain, so a
        // module of 0x200 bytes is refused. Adding offset and size instead could overflow and let
        // a huge size pass.
        if (start < imageStart || start - imageStart > length || moduleSize > length - (start - imageStart)) {
            OxaDebugPrint(QUIL_DEBUG_ERROR,
                          "Error - module %u at offset 0x%llx, 0x%x bytes, lies outside the image of 0x%x bytes.\n",
                          id, static_cast<unsigned long long>(start - imageStart), moduleSize, length);
            status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
            break;
        }
        auto* node = static_cast<QUIL_MODULE_NODE*>(Allocate(sizeof(QUIL_MODULE_NODE)));
        if (node == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for module node.\n");
            status = QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
            break;
        }
        // The module gets its own buffer, so the list stays valid when the image is freed. If this
        // allocation fails, the node is not yet linked and the cleanup of the list would miss it,
        // which is why it is freed by hand.
        node->buffer = static_cast<std::uint8_t*>(Allocate(moduleSize));
        if (node->buffer == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for module buffer in node.\n");
            Free(node);
            status = QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
            break;
        }
        std::memcpy(node->buffer, moduleStart, moduleSize);
        node->size = moduleSize;
        node->moduleId = id;
        // The tail pointer appends without walking the list. The new node's next is not set here,
        // so the end of the list depends on zeroed memory from the allocator.
        if (tail == nullptr) {
            *list = node;
        } else {
            tail->next = node;
        }
        tail = node;
        ++*count;
    }
    // One bad module discards those already copied, so a caller does not get a mix of accepted
    // modules and silent gaps.
    if (status != OXA_SUCCESS) {
        _QuilFreeModuleNodeList(list);
        *count = 0;
    }
    return status;
}

OXA_STATUS _QuilFreeDataCache(QUIL_ADAPTER_CTX* context) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entered _QuilFreeDataCache.\n");
    if (context == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // A context without caching owns no arrays to clear, so the call is reported as an error and
    // changes nothing.
    if (context->caching == 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - data cache is not enabled.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    ClearCache(context);
    return OXA_SUCCESS;
}

OXA_STATUS _QuilAllocateMemoryForDataCache(QUIL_ADAPTER_CTX* context, std::uint32_t count) {
    if (context == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    if (context->caching == 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - data cache is not enabled.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    // The arrays must already be gone: writing new pointers over old ones would lose the old
    // memory, so _QuilFreeDataCache has to run first. The upper limit holds because a module id
    // appears at most once, and it also keeps the size multiplications below small.
    if (context->ids != nullptr || context->data != nullptr || context->sizes != nullptr || count == 0 ||
        count > QUIL_MODULE_ID_COUNT) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    context->ids = static_cast<std::uint32_t*>(Allocate(count * sizeof(std::uint32_t)));
    if (context->ids == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules list.\n");
        // Gives back whatever was allocated before the failure, so the context returns to the
        // empty state and not to one with some of its arrays.
        _QuilFreeDataCache(context);
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    context->data = static_cast<std::uint8_t**>(Allocate(count * sizeof(std::uint8_t*)));
    if (context->data == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules data list.\n");
        _QuilFreeDataCache(context);
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    context->sizes = static_cast<std::uint32_t*>(Allocate(count * sizeof(std::uint32_t)));
    if (context->sizes == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules size list.\n");
        _QuilFreeDataCache(context);
        return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
    }
    // Set once all three arrays exist, so a nonzero count implies that they can be indexed. The
    // entries are still unfilled, and the caller must write them.
    context->count = count;
    return OXA_SUCCESS;
}

OXA_STATUS _QuilRecreateQuilCtxDataCacheListToCache(QUIL_ADAPTER_CTX* context,
                                                    const QUIL_MODULE_NODE* list,
                                                    std::uint32_t count) {
    if (context == nullptr || list == nullptr || count == 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - incorrect parameters.\n");
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    OXA_STATUS status = _QuilAllocateMemoryForDataCache(context, count);
    if (status != OXA_SUCCESS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - failed to allocate memory for data cache.\n");
        return status;
    }
    const QUIL_MODULE_NODE* node = list;
    // Count decides how many nodes are taken: a shorter list is an error, and nodes beyond count
    // are ignored.
    for (std::uint32_t i = 0; i < count; ++i, node = node->next) {
        if (node == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Module node empty. Expected data.\n");
            return QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
        }
        context->ids[i] = node->moduleId;
        context->data[i] = static_cast<std::uint8_t*>(Allocate(node->size));
        // Returning here leaves the cache half filled with count already at its full value. The
        // caller must clear it with _QuilFreeDataCache, which relies on the unfilled data entries
        // being null.
        if (context->data[i] == nullptr) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Cannot allocate memory for flash modules data array.\n");
            return QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
        }
        // The bytes are copied again and not taken over from the node, so list and cache can be
        // freed independently of each other.
        std::memcpy(context->data[i], node->buffer, node->size);
        context->sizes[i] = node->size;
    }
    return OXA_SUCCESS;
}

// Swaps the cached modules for those of the file; the flash is not written. The new cache holds
// just what the image contains: if three modules were cached and the image has two of them, the
// public checks refuse the third afterwards. From then on the checks judge the file's bytes with
// the adapter's MAC type and expected keys.
OXA_STATUS QuilReplaceQuilCtxBufferedModulesWithImageFileModules(QUIL_ADAPTER_CTX* context,
                                                                 const char* path) {
    OxaDebugPrint(QUIL_DEBUG_ENTRY, "Entering function QuilReplaceQuilCtxBufferedModulesWithImageFileModules");
    OXA_STATUS status = OXA_SUCCESS;
    std::uint8_t* image = nullptr;
    std::uint32_t imageLength = 0;
    QUIL_MODULE_NODE* list = nullptr;
    std::uint32_t count = 0;

    if (context == nullptr || path == nullptr) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - NULL arguments detected.\n");
        status = QUIL_STATUS_INVALID_PARAMETER;
    } else if (context->caching == 0) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - Data caching is not enabled.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    // Each step from here runs only while status is still a success, so the first failure skips
    // the rest and control falls through to the cleanup at the end. The helpers' own statuses are
    // replaced by QUIL_STATUS_RESOURCE_NOT_AVAILABLE.
    if (status == OXA_SUCCESS && _QuilLoadImageFileToBuffer(path, &image, &imageLength) != OXA_SUCCESS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error when loading image into buffer.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    if (status == OXA_SUCCESS) {
        if (_QuilExtractSignedModulesBufferToList(image, imageLength, context->adapter, &list, &count) !=
            OXA_SUCCESS) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Error when extracting signed modules.\n");
            status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
        } else if (count == 0) {
            // Without this case an image that holds no signed module would go on to empty the
            // cache with nothing to put in its place.
            OxaDebugPrint(QUIL_DEBUG_ENTRY, "Warning - Found zero signed modules in image file.\n");
            status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
        }
    }
    // Must precede the rebuild, because _QuilAllocateMemoryForDataCache refuses a context that
    // still has its arrays.
    if (status == OXA_SUCCESS && _QuilFreeDataCache(context) != OXA_SUCCESS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - failed to free Quil Context data cache.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }
    if (status == OXA_SUCCESS && _QuilRecreateQuilCtxDataCacheListToCache(context, list, count) != OXA_SUCCESS) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Error - failed to recreate Quil Context data cache.\n");
        status = QUIL_STATUS_RESOURCE_NOT_AVAILABLE;
    }

    // Image and list are temporary on success as well, since the cache holds its own copies.
    Free(image);
    _QuilFreeModuleNodeList(&list);
    // A failure at any step empties the cache, even when the old modules were still intact.
    // Otherwise a caller that ignored the status could go on checking the old flash modules and
    // take the result for that of the file. The context itself survives and must still be
    // released. With a null context or without caching the call merely returns an error, which is
    // not used.
    if (status != OXA_SUCCESS) {
        _QuilFreeDataCache(context);
    }
    return status;
}
