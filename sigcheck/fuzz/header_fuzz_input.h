// The header parser's fuzz input: byte 0 picks the module id, byte 1 the
// MAC type, the rest is the module data. Shared by the fuzz target and the
// test that replays its seed files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sigcheck/src/quilcore.h"

namespace quil_fuzz {

// MAC types with placement or code-point rules of their own, and a plain one.
inline constexpr std::uint32_t kMacTypes[] = {0x50001, 0x50003, 0x70002, 0x30004};

// Runs the header parser over one input; returns the manifest check's
// status, or 0xFFFFFFFF when the parser broke one of its own promises.
inline OXA_STATUS RunHeaderInput(const std::uint8_t* input, std::size_t length) {
    if (length < 2) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    const std::uint32_t moduleId = input[0] % 36u;
    const std::uint32_t macType = kMacTypes[input[1] % (sizeof(kMacTypes) / sizeof(kMacTypes[0]))];
    // An exact-size copy, so any read past the module data is caught.
    std::vector<std::uint8_t> data(input + 2, input + length);
    const auto size = static_cast<std::uint32_t>(data.size());

    const OXA_STATUS status = _QuilCheckModuleManifest(data.data(), size, moduleId, macType);
    VODRUM_HEADER header;
    const OXA_STATUS readStatus = _QuilReadModuleHeader(data.data(), size, moduleId, macType, &header);
    const bool fits = size >= _QuilGetHeaderExtent(moduleId, macType);
    if ((readStatus == OXA_SUCCESS) != fits) {
        return 0xFFFFFFFFu;
    }
    if (status == OXA_SUCCESS) {
        // A passing header describes a module inside the data, with its
        // firmware entry after the header.
        if (!fits || header.moduleType != VODRUM_MODULE_TYPE_SIGNED || header.size * 4u > size ||
            header.lad_fw_entry_offset == 0) {
            return 0xFFFFFFFFu;
        }
    } else if (status != QUIL_STATUS_VERIFICATION_FAILED && status != QUIL_STATUS_RESOURCE_NOT_AVAILABLE) {
        return 0xFFFFFFFFu;
    }
    return status;
}

}  // namespace quil_fuzz
