#include "sdk/oxa/adapters/module0/ombel_pembrix.h"

#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {
constexpr std::uint32_t kInvmData = 0x12120;
constexpr std::uint32_t kInvmEntries = 64;
}  // namespace

bool ombel_get_flash_presence_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return (ombel_rd32(hw, OMBEL_EECD) & 0x80000) != 0;
}

OMBEL_STATUS ombel_read_invm_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version) {
  OMBEL_ENTER();
  std::uint32_t r[kInvmEntries];
  for (std::uint32_t n = 0; n < kInvmEntries; ++n) r[n] = ombel_rd32(hw, kInvmData + 4 * n);
  OMBEL_STATUS result = OMBEL_ERR_INVM_VALUE_NOT_FOUND;
  for (std::uint32_t i = 1; i <= 61; ++i) {
    const std::uint32_t x = r[62 - i];
    const std::uint32_t y = r[63 - i];
    bool found = true;
    std::uint32_t value = 0;
    if (i == 1 && (x & 0x1FF8) == 0) {
      value = 0;
    } else if (i == 1 && (x & 0x7FE000) == 0) {
      value = (x & 0x1FF8) >> 3;
    } else if (((x & 0x1FF8) == 0 && (x & 3) == 0) || ((x & 3) != 0 && i != 1)) {
      value = (y & 0x7FE000) >> 13;
    } else if ((x & 0x7FE000) == 0 && (x & 3) == 0) {
      value = (x & 0x1FF8) >> 3;
    } else {
      found = false;
    }
    if (found) {
      result = OMBEL_SUCCESS;
      version->invm_major = static_cast<std::uint8_t>((value & 0x3F0) >> 4);
      version->invm_minor = static_cast<std::uint8_t>(value & 0xF);
      break;
    }
  }
  for (std::uint32_t i = 1; i <= 61; ++i) {
    const std::uint32_t x = r[62 - i];
    const std::uint32_t y = r[63 - i];
    if (i == 1 && (x & 0x1F800000) == 0) {
      version->invm_image_type = 0;
      result = OMBEL_SUCCESS;
      break;
    }
    if (((x & 3) == 0 && (x & 0x1F800000) == 0) || ((x & 3) != 0 && i != 1)) {
      version->invm_image_type = static_cast<std::uint8_t>((y & 0x1F800000) >> 23);
      result = OMBEL_SUCCESS;
      break;
    }
  }
  return result;
}
