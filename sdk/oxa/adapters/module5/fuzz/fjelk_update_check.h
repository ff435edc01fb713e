// The check behind the 40G update fuzz target (and its seed replay test):
// an image handed to an update, laid out as the image target lays it (see
// FjelkImageLayout), goes through the routines that judge it before any
// write: the validation against the device's modules (the checks chosen by
// the input), the adaptive-NVM test, the required update type and the
// module-wise comparison with the device. Nothing may read outside the
// image (the buffer ends where the image ends, and what lies before it is
// poisoned), and:
// - a validation succeeds only when the image holds every signed module of
//   the device, wholly inside the image, whichever checks were asked;
// - the adaptive-NVM test, the update type and the comparison need the
//   image's Shadow RAM: without one they fail; their answers are one of
//   their values (adaptive 0 or 1, update type 1-4, the Dervosk class
//   always structured) and a failed comparison names a module of the device;
// - none of them changes the device: the Shadow RAM the model holds stays
//   as it was.
//
// Input: byte 0 as the image target's (bit 0 the class, bit 1 the payload
// in the second bank), bits 2-7 the validation checks; bytes 1-3 the image
// length in 4 KB units; the rest the payload.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_i_update.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_image_check.h"
#include "sdk/oxa/src/oxaflash.h"

struct FjelkUpdateCheckResult {
  const char* failure = nullptr;  // null when every check held
  bool validated = false;
  bool shadow_ram = false;  // the image holds a Shadow RAM module
  bool typed = false;       // the update type was found
};

// The signed modules an adapter supports, asked once per adapter: the
// answer comes from the device, which no input changes.
struct FjelkSignedModules {
  bool known = false;
  bool signed_module[27] = {};
};

inline FjelkUpdateCheckResult CheckFjelkUpdate(fjelk_fuzz::Rig& rig, const std::uint8_t* data, std::size_t size) {
  FjelkUpdateCheckResult result;
  bool roskim = false;
  std::size_t at = 0;
  const std::size_t length_bytes = FjelkImageLayout(data, size, &roskim, &at);
  const auto function = roskim ? fjelk_fuzz::Rig::kRoskim : fjelk_fuzz::Rig::kDervosk;
  OXA_ADAPTER_HANDLE handle = FjelkHeldAdapter(rig, function);
  if (handle == nullptr) {
    result.failure = "the adapter did not open";
    return result;
  }
  static FjelkImageBuffer buffer;
  std::uint8_t* base = buffer.Lay(data, size, length_bytes, at);
  const auto length = static_cast<std::uint32_t>(length_bytes);
  const std::uint32_t checks = size > 0 ? (data[0] >> 2) & FJELK_VALIDATE_ALL : 0;

  static FjelkSignedModules modules[2];
  FjelkSignedModules& device = modules[function];
  if (!device.known) {
    for (OXA_FLASH_MODULE_ID id = 0; id <= 26; ++id)
      device.signed_module[id] = OxaIsFlashModuleSupported(handle, id) && OxaIsFlashModuleSigned(handle, id);
    device.known = true;
  }
  // The Shadow RAM in effect, as the model holds it.
  static std::vector<std::uint16_t> before;
  const std::span<const std::uint16_t> shadow = rig.model(function).nvm().shadow_ram();
  before.assign(shadow.begin(), shadow.end());

  std::uint8_t* sr = nullptr;
  std::uint32_t sr_bytes = 0;
  result.shadow_ram = _OxaFjelkGetModuleFromComboImage(handle, 0, base, length, &sr, &sr_bytes) == OXA_SUCCESS;

  if (_OxaFjelkValidateImageForUpdate(handle, checks, base, length) == OXA_SUCCESS) {
    result.validated = true;
    for (OXA_FLASH_MODULE_ID id = 0; id <= 26; ++id) {
      if (!device.signed_module[id]) continue;
      std::uint8_t* module = nullptr;
      std::uint32_t module_size = 0;
      if (_OxaFjelkGetModuleFromComboImage(handle, id, base, length, &module, &module_size) != OXA_SUCCESS ||
          module == nullptr || module < base || static_cast<std::uint64_t>(module - base) + module_size > length) {
        result.failure = "an image without a signed module of the device was validated";
        return result;
      }
    }
    if ((checks & FJELK_VALIDATE_AREA_SIZES) != 0 && !result.shadow_ram) {
      result.failure = "area sizes were validated without the image's Shadow RAM";
      return result;
    }
  }

  std::uint8_t image_has = 0xEE;
  std::uint8_t device_has = 0xEE;
  const OXA_STATUS adaptive = _OxaFjelkIsAdaptiveNvmEnabled(handle, base, length, &image_has, &device_has);
  if (adaptive == OXA_SUCCESS && (image_has > 1 || device_has > 1)) {
    result.failure = "the adaptive-NVM test answered something else than 0 or 1";
    return result;
  }
  if ((adaptive == OXA_SUCCESS) != result.shadow_ram) {
    result.failure = result.shadow_ram ? "the adaptive-NVM test failed on an image with a Shadow RAM"
                                       : "the adaptive-NVM test passed without the image's Shadow RAM";
    return result;
  }

  std::uint32_t type = 0xEEEE;
  const OXA_STATUS typed = _OxaFjelkGetRequiredUpdateType(handle, &type, base, length);
  result.typed = typed == OXA_SUCCESS;
  if (typed == OXA_SUCCESS && (type < FJELK_UPDATE_FLAT || type > FJELK_UPDATE_TO_STRUCTURED)) {
    result.failure = "an update type outside its values";
    return result;
  }
  if (!roskim && (typed != OXA_SUCCESS || type != FJELK_UPDATE_STRUCTURED)) {
    result.failure = "a Dervosk-class update that is not structured";
    return result;
  }
  if (roskim && typed == OXA_SUCCESS && !result.shadow_ram) {
    result.failure = "an update type found without the image's Shadow RAM";
    return result;
  }

  std::uint32_t failed = 0xEEEEEEEE;
  std::uint32_t offset = 0;
  const OXA_STATUS verified = _OxaFjelkVerifyNvm(handle, base, length, &failed, &offset, nullptr);
  if (verified != OXA_SUCCESS && failed != 0xEEEEEEEE && (failed == 0 || failed > 26 || !OxaIsFlashModuleSupported(handle, failed))) {
    result.failure = "a failed comparison names no module of the device";
    return result;
  }
  if (verified == OXA_SUCCESS && !result.shadow_ram) {
    result.failure = "an image without a Shadow RAM compared equal to the device";
    return result;
  }

  const std::span<const std::uint16_t> after = rig.model(function).nvm().shadow_ram();
  if (!std::equal(after.begin(), after.end(), before.begin(), before.end())) {
    result.failure = "judging an image changed the device's Shadow RAM";
    return result;
  }
  return result;
}
