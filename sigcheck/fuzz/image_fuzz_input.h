// The image-file path's fuzz input: byte 0 picks the adapter's MAC type,
// bytes 1-5 the modules the adapter reports signed (36 bits), the rest is the
// image file in the stand-in family's directory format. Each input builds a
// signature check context on the stand-in adapter, replaces its modules by
// the image's and runs every check on every module id. Shared by the fuzz
// target and the test that replays its seed files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sigcheck/fuzz/quil_fake_adapter.h"
#include "sigcheck/src/quilapi.h"

namespace quil_image_fuzz {

// MAC types with their own placement, key or code-point rules, and one
// without an expected key.
inline constexpr std::uint32_t kMacTypes[] = {0x50001, 0x50003, 0x70002, 0x30004, 68, 0x90001};
inline constexpr std::size_t kPrefixBytes = 6;
inline constexpr OXA_STATUS kBrokenPromise = 0xFFFFFFFFu;

inline bool IsLibraryStatus(OXA_STATUS status) {
    return status == OXA_SUCCESS || status == QUIL_STATUS_INVALID_PARAMETER ||
           status == QUIL_STATUS_RESOURCE_NOT_AVAILABLE || status == QUIL_STATUS_VERIFICATION_FAILED ||
           status == QUIL_STATUS_ADAPTER_NOT_SUPPORTED || status == QUIL_STATUS_CRYPTO_MODULE_ERROR ||
           status == QUIL_STATUS_MEMORY_ALLOCATION_FAILED;
}

// Runs one input with the image written to imagePath; returns the
// replacement's status, or kBrokenPromise when the library broke one of its
// promises (a status outside its set, a module the adapter does not sign,
// ids out of order, a check answering on a module the context lacks).
inline OXA_STATUS RunImageInput(const std::uint8_t* input, std::size_t length, const std::string& imagePath) {
    if (length < kPrefixBytes) {
        return QUIL_STATUS_INVALID_PARAMETER;
    }
    const std::uint32_t macType = kMacTypes[input[0] % (sizeof(kMacTypes) / sizeof(kMacTypes[0]))];
    std::uint64_t signedMask = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        signedMask |= static_cast<std::uint64_t>(input[1 + i]) << (8 * i);
    }
    signedMask &= (1ull << quil_fake::kModuleIds) - 1;
    if (signedMask == 0) {
        signedMask = 1ull << 8;
    }

    quil_fake::FakeAdapter adapter(macType, 0x40000000);
    if (!adapter.ok()) {
        return kBrokenPromise;
    }
    for (std::uint32_t id = 0; id < quil_fake::kModuleIds; ++id) {
        if ((signedMask >> id) & 1u) {
            adapter.AddSignedModule(id, std::vector<std::uint8_t>(700, 0));
        }
    }
    // A supported module without a signed header, which the image may hold too.
    adapter.family().supported |= 1ull << 35;

    std::FILE* file = std::fopen(imagePath.c_str(), "wb");
    if (file == nullptr) {
        return kBrokenPromise;
    }
    const std::size_t imageLength = length - kPrefixBytes;
    const bool written = imageLength == 0 || std::fwrite(input + kPrefixBytes, 1, imageLength, file) == imageLength;
    std::fclose(file);
    if (!written) {
        return kBrokenPromise;
    }

    QUIL_ADAPTER_CTX* context = nullptr;
    if (QuilInitializeAdapterCtx(adapter.handle(), 1, &context) != OXA_SUCCESS) {
        return kBrokenPromise;
    }
    OXA_STATUS result = QuilReplaceQuilCtxBufferedModulesWithImageFileModules(context, imagePath.c_str());
    if (result != OXA_SUCCESS && (result != QUIL_STATUS_RESOURCE_NOT_AVAILABLE || context->count != 0)) {
        result = kBrokenPromise;
    }
    for (std::uint32_t i = 0; result != kBrokenPromise && i < context->count; ++i) {
        if (((signedMask >> context->ids[i]) & 1u) == 0 || (i > 0 && context->ids[i] <= context->ids[i - 1])) {
            result = kBrokenPromise;
        }
    }
    for (std::uint32_t id = 0; result != kBrokenPromise && id < quil_fake::kModuleIds; ++id) {
        VODRUM_HEADER header;
        const OXA_STATUS statuses[] = {QuilVerifyModuleManifest(context, id), QuilVerifyPublicKey(context, id),
                                       QuilVerifySignature(context, id), QuilGetModuleManifest(context, id, &header)};
        const bool listed = _QuilGetFlashModuleIndex(context, id) >= 0;
        for (const OXA_STATUS status : statuses) {
            if (!IsLibraryStatus(status) || (!listed && status != QUIL_STATUS_INVALID_PARAMETER)) {
                result = kBrokenPromise;
            }
        }
    }
    QuilReleaseAdapterCtx(context);
    return result;
}

}  // namespace quil_image_fuzz
