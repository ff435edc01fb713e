// Runs an update image through the Mendo parts' check before an update
// (OxaValidateImageForUpdate: the free area's size, and per signed module its
// id, size, security revision, device id and key against the device's own),
// on a simulated Mendo adapter opened for NVM access, and checks what must
// hold for any image: the check writes nothing to the flash, reads nothing
// outside the image (the image ends where its allocation ends) and leaves the
// image as it was; and (once, when the rig is made) the device's own flash
// contents pass every check.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0 the checks to make (bits 0-5); byte 1 bit 0 starts from the
// device's own flash contents (else from erased flash), bit 1 cuts the image
// where the patch ends; bytes 2-4 (little endian) where the patch goes
// (modulo the flash size); the rest is the patch.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/nvm_image.h"

namespace varn_update_fuzz {

// The checks a caller can ask for (all six).
inline constexpr std::uint32_t kAllChecks = 0x3F;

class Rig {
 public:
  Rig() : rig_(VARN_DEV_ID_MENDO_SFP, {{"image", {{"layout", "full"}}}}) {
    rig_.SetLogMask(0);
    open_ = rig_.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH);
    sim::VarnFlash* flash = rig_.model().adapter().flash();
    own_.resize(flash->size());
    flash->Read(0, own_.data(), own_.size());
    // Every store into the flash's backing image is counted.
    rig_.model().adapter().image()->SetBeforeWrite([this](std::size_t, std::size_t) { ++writes_; });
    if (open_ == OXA_SUCCESS) {
      std::vector<std::uint8_t> copy = own_;
      own_status_ = OxaValidateImageForUpdate(rig_.handle(), 0x3F, copy.data(), static_cast<std::uint32_t>(copy.size()));
    }
  }
  // What the check answered for the device's own flash contents.
  OXA_STATUS own_status() const { return own_status_; }
  OXA_STATUS open_status() const { return open_; }
  OXA_ADAPTER_HANDLE handle() const { return rig_.handle(); }
  const std::vector<std::uint8_t>& own() const { return own_; }
  std::uint64_t writes() const { return writes_; }

 private:
  varn_test::ModuleRig rig_;
  OXA_STATUS open_ = 0;
  OXA_STATUS own_status_ = 0;
  std::vector<std::uint8_t> own_;
  std::uint64_t writes_ = 0;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

struct Result {
  const char* failure;  // null when every check held
  OXA_STATUS status;
};

// The image an input describes, in an allocation of exactly its length.
inline std::unique_ptr<std::uint8_t[]> ImageOf(const Rig& rig, const std::uint8_t* data, std::size_t size,
                                               std::uint32_t* length) {
  const std::vector<std::uint8_t>& own = rig.own();
  const bool from_own = size > 1 && (data[1] & 1) != 0;
  const bool cut = size > 1 && (data[1] & 2) != 0;
  const std::size_t at = size > 4 ? (data[2] | data[3] << 8 | static_cast<std::size_t>(data[4]) << 16) % own.size() : 0;
  const std::size_t patch = size > 5 ? std::min(size - 5, own.size() - at) : 0;
  *length = static_cast<std::uint32_t>(cut ? at + patch : own.size());
  auto image = std::make_unique<std::uint8_t[]>(*length == 0 ? 1 : *length);
  if (from_own) {
    std::memcpy(image.get(), own.data(), *length);
  } else {
    std::memset(image.get(), 0xFF, *length);
  }
  if (patch != 0) std::memcpy(image.get() + at, data + 5, patch);
  return image;
}

inline Result CheckUpdateImage(Rig& rig, const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  if (rig.open_status() != OXA_SUCCESS) {
    result.failure = "the adapter did not open";
    return result;
  }
  if (rig.own_status() != OXA_SUCCESS) {
    result.failure = "the device's own flash contents failed the check";
    return result;
  }
  const std::uint32_t checks = size > 0 ? data[0] & kAllChecks : kAllChecks;
  std::uint32_t length = 0;
  std::unique_ptr<std::uint8_t[]> image = ImageOf(rig, data, size, &length);
  const std::vector<std::uint8_t> before(image.get(), image.get() + length);
  const std::uint64_t writes = rig.writes();
  result.status = OxaValidateImageForUpdate(rig.handle(), checks, image.get(), length);
  if (rig.writes() != writes) {
    result.failure = "checking an image wrote to the flash";
    return result;
  }
  if (!std::equal(before.begin(), before.end(), image.get())) {
    result.failure = "checking an image changed the image";
    return result;
  }
  if (result.status != OXA_SUCCESS && (result.status & 0xFFFF0000u) != 0xC86A0000u) {
    result.failure = "a failure outside the adapter layer's statuses";
    return result;
  }
  return result;
}

}  // namespace varn_update_fuzz
