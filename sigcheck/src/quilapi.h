// The signature check library: a context bound to one open adapter caches
// every signed flash module of that adapter (or, after a replacement, of an
// NVM image file taken in reference to it) and runs, per module id, the
// manifest check of the signed header, the comparison of the header's public
// key with the key expected for the adapter's MAC type, and the RSA-2048
// signature check over a SHA-256 digest. It only reads.
//
// Calling order: QuilInitializeAdapterCtx; optionally
// QuilReplaceQuilCtxBufferedModulesWithImageFileModules; the checks and
// QuilGetModuleManifest per module id; QuilReleaseAdapterCtx before the
// adapter itself is released.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sigcheck/src/quil_public_keys.h"
#include "sigcheck/src/quilcore.h"

// The context; it owns its arrays and every module buffer.
struct QUIL_ADAPTER_CTX {
    std::uint32_t magic;           // QUIL_CONTEXT_MAGIC once creation succeeded
    std::uint8_t caching;          // 1: modules read once and kept here
    OXA_ADAPTER_HANDLE adapter;    // borrowed, never released here
    std::uint32_t count;           // cached modules
    std::uint32_t* ids;            // module ids, increasing
    std::uint8_t** data;           // one buffer per module, the whole module
    std::uint32_t* sizes;          // byte length of each buffer
};

// One module found in an image file (list in increasing id order).
struct QUIL_MODULE_NODE {
    std::uint8_t* buffer;          // a copy of the module's bytes
    std::uint32_t size;
    std::uint32_t moduleId;
    QUIL_MODULE_NODE* next;
};

// Module ids the library asks the adapter about: 0 to 35.
inline constexpr std::uint32_t QUIL_MODULE_ID_COUNT = 36;

// Init flags of which the adapter must have been opened with at least one.
inline constexpr std::uint32_t QUIL_INIT_FLAG_EEPROM = 0x20000000;
inline constexpr std::uint32_t QUIL_INIT_FLAG_FLASH = 0x40000000;

// ---------------------------------------------------------------------------
// Public interface. Every check requires a context with its adapter and its
// magic, and a module id the context lists; otherwise 0xC86D0003.

// Creates the context and, with caching 1, reads every signed and supported
// module. 0, 1 (init flags unreadable), or 0xC86D0002/3/4/5/B/C.
OXA_STATUS QuilInitializeAdapterCtx(OXA_ADAPTER_HANDLE adapter, std::uint8_t caching,
                                    QUIL_ADAPTER_CTX** context);
// Frees the module buffers, the arrays and the context; 0xC86D0003 for null.
OXA_STATUS QuilReleaseAdapterCtx(QUIL_ADAPTER_CTX* context);
OXA_STATUS QuilVerifyModuleManifest(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
OXA_STATUS QuilVerifyPublicKey(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
OXA_STATUS QuilVerifySignature(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
// Copies the module's 644-byte header.
OXA_STATUS QuilGetModuleManifest(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                 VODRUM_HEADER* header);
// Text of a library status, or null.
const char* QuilGetStatusString(OXA_STATUS status);
// Replaces the cached modules by those the adapter's family finds in the
// image file (for the ids the adapter reports supported and signed).
OXA_STATUS QuilReplaceQuilCtxBufferedModulesWithImageFileModules(QUIL_ADAPTER_CTX* context,
                                                                 const char* path);
// Informational pre-check of the Option ROM module (id 7): 0 when its NVM
// pointer is consistent with the LOM bit; 0xC86D000A (after a console
// notice) when both are set; 0xC86D000A at once for any other id.
OXA_STATUS _QuilCheckOptionRomPointer(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);

// ---------------------------------------------------------------------------
// Internal interface.

std::uint32_t _QuilGetSignedModulesNumber(OXA_ADAPTER_HANDLE adapter);
// Position of the id in the context's list, or -1.
std::int32_t _QuilGetFlashModuleIndex(const QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
// The module's data size; 0 when the module cannot hold its header.
std::uint32_t _QuilGetSecuredModuleDataSize(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
// The module's data: the cached buffer, or without caching a buffer read
// from the adapter that the caller frees with OxaFreeMemory.
OXA_STATUS _QuilGetSecuredModuleData(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                     std::uint32_t size, std::uint8_t** data);
OXA_STATUS _QuilGetExpectedPublicKey(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                     const QUIL_PUBLIC_KEY** key);
OXA_STATUS _QuilGetModuleManifestGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId,
                                         VODRUM_HEADER* header);
OXA_STATUS _QuilVerifyModuleManifestGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
OXA_STATUS _QuilVerifyPublicKeyGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
OXA_STATUS _QuilVerifySignatureGeneric(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);

// Image file operations.
// Reads the file whole; buffer and length must be (null, 0) on entry.
OXA_STATUS _QuilLoadImageFileToBuffer(const char* path, std::uint8_t** buffer,
                                      std::uint32_t* length);
// Copies the adapter's signed modules found in the image into a new list;
// list and count must be empty on entry. A module the family reports outside
// the image is refused with 0xC86D0007.
OXA_STATUS _QuilExtractSignedModulesBufferToList(std::uint8_t* image, std::uint32_t length,
                                                 OXA_ADAPTER_HANDLE adapter,
                                                 QUIL_MODULE_NODE** list, std::uint32_t* count);
OXA_STATUS _QuilFreeDataCache(QUIL_ADAPTER_CTX* context);
OXA_STATUS _QuilAllocateMemoryForDataCache(QUIL_ADAPTER_CTX* context, std::uint32_t count);
OXA_STATUS _QuilRecreateQuilCtxDataCacheListToCache(QUIL_ADAPTER_CTX* context,
                                                    const QUIL_MODULE_NODE* list,
                                                    std::uint32_t count);
OXA_STATUS _QuilFreeModuleNodeList(QUIL_MODULE_NODE** list);
