// An adapter record opened without hardware whose operation table holds a
// stand-in family for the signature check library: flash modules kept in
// memory, which of them are supported and signed, the flash protection mode,
// a few NVM words, and a module finder for image files.
//
// The stand-in's image format is a directory of 36 (offset, size) pairs of
// 32-bit little-endian words, one per module id (size 0: absent), followed
// by the module bytes. Like a real family, the finder trusts the offsets and
// sizes it reads from the image: it hands them back without checking that
// the module lies inside the image, so the library's own bounds are tested.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace quil_fake {

inline constexpr std::uint32_t kModuleIds = 36;
inline constexpr std::uint32_t kDirectoryBytes = kModuleIds * 8;
inline constexpr OXA_STATUS kNotFound = 0xC86A201F;

struct FakeFamily {
    std::map<std::uint32_t, std::vector<std::uint8_t>> flash;   // module id -> bytes
    std::uint64_t supported = 0;                                // bit per module id
    std::uint64_t signedModules = 0;                            // bit per module id
    std::uint32_t protectionMode = 0;
    OXA_STATUS sizeStatus = 0;
    OXA_STATUS readStatus = 0;
    std::map<std::uint32_t, std::uint16_t> eeprom;              // NVM word offset -> value
    OXA_STATUS eepromStatus = 0;
    std::uint32_t optionRomPointer = 0;                         // word locating module 7
    OXA_STATUS pointerStatus = 0;
    int moduleReads = 0;
};

inline FakeFamily& FamilyOf(OXA_ADAPTER_HANDLE handle) {
    return *static_cast<FakeFamily*>(OxaGetAdapterStructure(handle)->FamilyRecord);
}

inline std::uint32_t Read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline void Write32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The finder of the stand-in family.
inline OXA_STATUS FindModuleInDirectoryImage(OXA_ADAPTER_HANDLE, std::uint32_t id, std::uint8_t* image,
                                             std::uint32_t imageSize, std::uint8_t** module,
                                             std::uint32_t* moduleSize) {
    if (module == nullptr || moduleSize == nullptr || id >= kModuleIds || imageSize < kDirectoryBytes) {
        return kNotFound;
    }
    const std::uint32_t offset = Read32(image + 8 * id);
    const std::uint32_t size = Read32(image + 8 * id + 4);
    if (size == 0) {
        return kNotFound;
    }
    // The address is formed without reading it; it may lie past the image.
    *module = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(image) + offset);
    *moduleSize = size;
    return OXA_SUCCESS;
}

// An image holding the given modules in id order after the directory.
inline std::vector<std::uint8_t> BuildDirectoryImage(const std::map<std::uint32_t, std::vector<std::uint8_t>>& modules) {
    std::vector<std::uint8_t> image(kDirectoryBytes, 0);
    for (const auto& [id, bytes] : modules) {
        Write32(image.data() + 8 * id, static_cast<std::uint32_t>(image.size()));
        Write32(image.data() + 8 * id + 4, static_cast<std::uint32_t>(bytes.size()));
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

inline void InstallFakeFamily(OXA_ADAPTER_OPERATIONS& table) {
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSupported>(
        table, [](OXA_ADAPTER_HANDLE h, OXA_FLASH_MODULE_ID id) -> BOOLEAN {
            return ((FamilyOf(h).supported >> id) & 1u) != 0 ? TRUE : FALSE;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::IsFlashModuleSigned>(
        table, [](OXA_ADAPTER_HANDLE h, OXA_FLASH_MODULE_ID id) -> BOOLEAN {
            return ((FamilyOf(h).signedModules >> id) & 1u) != 0 ? TRUE : FALSE;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashProtectionMode>(
        table, [](OXA_ADAPTER_HANDLE h) -> std::uint32_t { return FamilyOf(h).protectionMode; });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModuleSize>(
        table, [](OXA_ADAPTER_HANDLE h, OXA_FLASH_MODULE_ID id, std::uint32_t* size) -> OXA_STATUS {
            FakeFamily& family = FamilyOf(h);
            if (family.sizeStatus != OXA_SUCCESS) return family.sizeStatus;
            const auto found = family.flash.find(id);
            if (found == family.flash.end()) return kNotFound;
            *size = static_cast<std::uint32_t>(found->second.size());
            return OXA_SUCCESS;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(
        table, [](OXA_ADAPTER_HANDLE h, OXA_FLASH_MODULE_ID id, std::uint32_t offset, std::uint8_t* buffer,
                  std::uint32_t size) -> OXA_STATUS {
            FakeFamily& family = FamilyOf(h);
            ++family.moduleReads;
            if (family.readStatus != OXA_SUCCESS) return family.readStatus;
            const auto found = family.flash.find(id);
            if (found == family.flash.end() || offset > found->second.size() ||
                size > found->second.size() - offset) {
                return kNotFound;
            }
            std::memcpy(buffer, found->second.data() + offset, size);
            return OXA_SUCCESS;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetModuleFromComboImage>(table, FindModuleInDirectoryImage);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(
        table, [](OXA_ADAPTER_HANDLE h, std::uint32_t offset, std::uint16_t* value) -> OXA_STATUS {
            FakeFamily& family = FamilyOf(h);
            if (family.eepromStatus != OXA_SUCCESS) return family.eepromStatus;
            const auto found = family.eeprom.find(offset);
            *value = found == family.eeprom.end() ? 0xFFFF : found->second;
            return OXA_SUCCESS;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashModulePointerOffset>(
        table, [](OXA_ADAPTER_HANDLE h, OXA_FLASH_MODULE_ID, std::uint32_t* offset) -> OXA_STATUS {
            FakeFamily& family = FamilyOf(h);
            *offset = family.optionRomPointer;
            return family.pointerStatus;
        });
}

// One open adapter record with the stand-in family, released with the object.
class FakeAdapter {
 public:
    FakeAdapter(std::uint32_t macType, std::uint32_t initFlags) {
        OXA_DEVICE_LOCATION location{};
        location.LocationWord = 0x00000300;
        if (_OxaAllocateAdapterStructure(&location, &record_) != OXA_SUCCESS || record_ == nullptr) {
            record_ = nullptr;
            return;
        }
        record_->MacType = macType;
        record_->InitFlags = initFlags;
        record_->FamilyRecord = &family_;
        InstallFakeFamily(record_->Operations);
    }
    ~FakeAdapter() {
        if (record_ != nullptr) _OxaFreeAdapterStructure(record_);
    }
    FakeAdapter(const FakeAdapter&) = delete;
    FakeAdapter& operator=(const FakeAdapter&) = delete;

    bool ok() const { return record_ != nullptr; }
    OXA_ADAPTER_HANDLE handle() const { return _OxaAdapterHandleFromStructure(record_); }
    FakeFamily& family() { return family_; }

    // Puts a module into the flash as supported and signed.
    void AddSignedModule(std::uint32_t id, std::vector<std::uint8_t> bytes) {
        family_.flash[id] = std::move(bytes);
        family_.supported |= 1ull << id;
        family_.signedModules |= 1ull << id;
    }

 private:
    OXA_ADAPTER_STRUCTURE* record_ = nullptr;
    FakeFamily family_;
};

}  // namespace quil_fake
