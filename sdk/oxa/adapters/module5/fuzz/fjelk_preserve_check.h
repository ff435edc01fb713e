// The image-side preservation routines of the 40G module run on a simulated
// adapter with an image taken from outside input: MAC-address locations and
// carrying, the protected-block merge, the PF allocation, the feature list
// and the preserved-fields area. None of them may read or write outside the
// image; the check also confirms that a located area lies inside it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_rig.h"

struct FjelkPreserveCheckResult {
  const char* failure = nullptr;  // null when every check held
  std::uint32_t words = 0;        // image words handed to the routines
  bool pfa = false;               // the image's preserved-fields area was found
};

// data[0] bit 0 picks the class (0 Dervosk, 1 Roskim); the rest is the image.
inline FjelkPreserveCheckResult CheckFjelkPreserve(fjelk_fuzz::Rig& rig, const std::uint8_t* data,
                                                   std::size_t size) {
  FjelkPreserveCheckResult result;
  if (size < 1) return result;
  const auto function = (data[0] & 1) != 0 ? fjelk_fuzz::Rig::kRoskim : fjelk_fuzz::Rig::kDervosk;
  if (rig.handle(function) == nullptr && rig.Open(function) != OXA_SUCCESS) {
    result.failure = "the adapter did not open";
    return result;
  }
  const OXA_ADAPTER_HANDLE handle = rig.handle(function);
  const std::size_t bytes = size - 1 > 0x20000 ? 0x20000 : size - 1;
  result.words = static_cast<std::uint32_t>(bytes / 2);
  // Exactly sized copies: any access past the image is a sanitizer report.
  auto fresh = [&] {
    std::vector<std::uint16_t> image(result.words);
    if (result.words != 0) std::memcpy(image.data(), data + 1, result.words * 2);
    return image;
  };
  std::vector<std::uint16_t> image = fresh();
  std::uint16_t* words = image.empty() ? nullptr : image.data();
  for (std::uint32_t kind = 0; kind <= 5; ++kind) {
    for (std::uint32_t index = 0; index < 4; ++index) {
      std::uint32_t first = 0, second = 0;
      (void)_OxaFjelkGetMacAddressWordOffset(handle, kind, index, &first, &second, words, result.words);
    }
  }
  std::uint32_t port = 0;
  (void)_OxaFjelkGetPfPortNumber(handle, 3, &port, words, result.words);
  if (words != nullptr) {
    (void)_OxaFjelkWriteMacAddressToImage(handle, words, result.words);
    image = fresh();
    (void)_OxaFjelkWriteShadowRamImageKeepConfig(handle, image.data(), result.words, FALSE, nullptr, 0xFFFFFFFF,
                                                 nullptr, 0);
    image = fresh();
    (void)_OxaFjelkPreserveMfpConfiguration(handle, image.data(), result.words);
    image = fresh();
    (void)_OxaFjelkPreserveFeatureConfig(handle, image.data(), result.words);
    image = fresh();
    (void)_OxaFjelkKeepConfigInTransitionToFlat(handle, image.data(), result.words, nullptr, 0x40);
    image = fresh();
    std::uint16_t* pfa = nullptr;
    std::uint32_t pfa_words = 0;
    if (_OxaFjelkLocatePfa(image.data(), result.words, &pfa, &pfa_words) == OXA_SUCCESS) {
      result.pfa = true;
      if (pfa < image.data() || pfa + pfa_words > image.data() + image.size()) {
        result.failure = "the located area leaves the image";
        return result;
      }
      for (std::uint16_t type : {0, 1, 15, 16, 17}) {
        std::uint32_t position = 0, length = 0;
        if (_OxaFjelkFindPfaTlv(type, pfa, pfa_words, &position, &length) == OXA_SUCCESS &&
            static_cast<std::uint64_t>(position) + 2 + length > pfa_words) {
          result.failure = "a found section leaves the area";
          return result;
        }
      }
      (void)_OxaFjelkSetPfaImmediateField(pfa, pfa_words, 0x4846, 0x1234);
      for (std::uint32_t kind = 1; kind <= 5; ++kind) (void)_OxaFjelkWriteMacToPfa(handle, kind, 1, pfa, pfa_words);
      (void)_OxaFjelkCopyFeatureConfigFromDeviceToPfaBuffer(handle, pfa, pfa_words);
    }
  }
  return result;
}
