// Signed module header: placement inside a module and the manifest check.
#include "sigcheck/src/quilcore.h"

#include <bit>
#include <cstring>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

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
    const std::uint32_t extent = _QuilGetHeaderExtent(moduleId, macType);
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
    std::memcpy(header, data + offset, sizeof(VODRUM_HEADER));
    return OXA_SUCCESS;
}

OXA_STATUS _QuilCheckModuleManifest(const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t moduleId, std::uint32_t macType) {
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
    if (header.headerLen * 4u != VODRUM_HEADER_SIZE) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header length %d DWORDS",
                      static_cast<int>(header.headerLen));
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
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
    if (moduleLength > size) {
        OxaDebugPrint(QUIL_DEBUG_ERROR,
                      "Module size from VODRUM Header 0x%08x is greater than max expected 0x%08x",
                      moduleLength, size);
        return QUIL_STATUS_VERIFICATION_FAILED;
    }

    // Code points are taken in 64 bits so that a huge offset cannot wrap
    // into the module.
    if (header.lad_fl_dev_offset != 0) {
        const std::uint64_t flashPoint = static_cast<std::uint64_t>(header.lad_fl_dev_offset) * 2u;
        if (flashPoint < VODRUM_HEADER_SIZE || flashPoint > moduleLength) {
            OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header, flash code point outside of module");
            return QUIL_STATUS_VERIFICATION_FAILED;
        }
    }
    const bool entryInBytes = moduleId == kModuleWithByteEntryOffset && macType == kMacType40G;
    const std::uint64_t entryPoint =
        static_cast<std::uint64_t>(header.lad_fw_entry_offset) * (entryInBytes ? 1u : 2u);
    if (entryPoint < VODRUM_HEADER_SIZE || entryPoint > moduleLength) {
        OxaDebugPrint(QUIL_DEBUG_ERROR, "Invalid VODRUM Header, firmware code point outside of module");
        return QUIL_STATUS_VERIFICATION_FAILED;
    }
    return OXA_SUCCESS;
}
