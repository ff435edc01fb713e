// The check behind the 10G image fuzz target (and its seed replay test): the
// image-buffer routines of the 10G hardware code run on arbitrary words (the
// Mendo checksum over a buffer, protected-block selection, sizes, reads and
// merges, the raw PBA routines). NVM words come from the same words held in
// memory; the routines must stay inside the buffers and answer with one of
// their status codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_fuzz {

struct ImageCheckResult {
  const char* failure = nullptr;  // null: every answer was allowed
  bool checksum_computed = false;
  std::uint16_t blocks = 0;
};

inline std::vector<std::uint16_t>& Nvm() {
  static std::vector<std::uint16_t> words;
  return words;
}

inline VARN_STATUS NvmRead(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  if (offset >= Nvm().size()) return VARN_ERR_EEPROM;
  *data = Nvm()[offset];
  return VARN_SUCCESS;
}
inline VARN_STATUS NvmReadBuffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint32_t i = 0; i < words; ++i) {
    if (NvmRead(hw, static_cast<std::uint16_t>(offset + i), data + i) != VARN_SUCCESS) return VARN_ERR_EEPROM;
  }
  return VARN_SUCCESS;
}
inline VARN_STATUS NvmWrite(VARN_HW*, std::uint16_t offset, std::uint16_t data) {
  if (offset >= Nvm().size()) return VARN_ERR_EEPROM;
  Nvm()[offset] = data;
  return VARN_SUCCESS;
}
inline VARN_STATUS NvmWriteBuffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint32_t i = 0; i < words; ++i) {
    if (NvmWrite(hw, static_cast<std::uint16_t>(offset + i), data[i]) != VARN_SUCCESS) return VARN_ERR_EEPROM;
  }
  return VARN_SUCCESS;
}

inline bool Allowed(VARN_STATUS status, std::initializer_list<VARN_STATUS> allowed) {
  for (VARN_STATUS a : allowed)
    if (status == a) return true;
  return false;
}

// Input: byte 0 picks the NVM size (in 256-word steps, at least the image),
// the rest are the image's little-endian words.
inline ImageCheckResult CheckVarnImage(const std::uint8_t* data, std::size_t size) {
  ImageCheckResult result;
  if (size < 1) return result;
  // One spare word past the image keeps the buffer pointer non-null (an
  // absent buffer means "read the NVM"); the routines are told `words`.
  const auto words = static_cast<std::uint32_t>((size - 1) / 2);
  std::vector<std::uint16_t> image(words + 1, 0);
  for (std::size_t i = 0; i < words; ++i) image[i] = static_cast<std::uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  Nvm().assign(image.begin(), image.begin() + words);

  VARN_HW hw;
  std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
  hw.mac.type = VARN_MAC_MENDO;
  hw.eeprom.type = VARN_EEPROM_FLASH;
  const std::uint32_t nvm_words = std::max<std::uint32_t>(words, (data[0] + 1u) * 256u);
  hw.eeprom.size_words = static_cast<std::uint16_t>(std::min<std::uint32_t>(nvm_words, 0xFFFF));
  hw.eeprom.ops.read = &NvmRead;
  hw.eeprom.ops.read_buffer = &NvmReadBuffer;
  hw.eeprom.ops.write = &NvmWrite;
  hw.eeprom.ops.write_buffer = &NvmWriteBuffer;
  hw.eeprom.ops.get_protected_block_size = varn_get_protected_block_size_generic;
  hw.eeprom.ops.read_protected_blocks = varn_read_protected_blocks_generic;
  hw.eeprom.ops.write_protected_blocks = varn_write_protected_blocks_generic;

  // The Mendo checksum over the buffer.
  const std::int32_t checksum = varn_calc_checksum_Mendo(&hw, image.data(), words);
  if (checksum < 0 && checksum != VARN_ERR_PARAM) {
    result.failure = "Mendo checksum: unexpected status";
    return result;
  }
  if (checksum > 0xFFFF) {
    result.failure = "Mendo checksum: value beyond 16 bits";
    return result;
  }
  result.checksum_computed = checksum >= 0;
  if (words < 66 && checksum >= 0) {
    result.failure = "Mendo checksum: computed over a buffer shorter than its area";
    return result;
  }

  // Protected blocks of the two tables, from and into the image.
  for (auto select : {&varn_get_protected_blocks_Mendo, &varn_get_protected_blocks_Yarvel}) {
    std::uint16_t count = 0;
    VARN_STATUS status = select(&hw, nullptr, &count, 0xFFFFFFFF, image.data(), words);
    if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_EEPROM, VARN_ERR_INVALID_ARGUMENT})) {
      result.failure = "protected blocks: unexpected status of the count";
      return result;
    }
    if (status != VARN_SUCCESS || count == 0) continue;
    std::vector<VARN_PROTECTED_BLOCK> blocks(count);
    status = select(&hw, blocks.data(), &count, 0xFFFFFFFF, image.data(), words);
    if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_EEPROM, VARN_ERR_INVALID_ARGUMENT})) {
      result.failure = "protected blocks: unexpected status of the fetch";
      return result;
    }
    if (status != VARN_SUCCESS) continue;
    result.blocks = static_cast<std::uint16_t>(result.blocks + count);
    std::vector<std::vector<std::uint16_t>> saved(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      saved[i].assign(std::max<std::uint32_t>(blocks[i].size, 1), 0);
      blocks[i].data = saved[i].data();
    }
    status = varn_read_protected_blocks_generic(&hw, blocks.data(), count, image.data(), words);
    if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_EEPROM, VARN_ERR_INVALID_ARGUMENT})) {
      result.failure = "protected blocks: unexpected status of the read";
      return result;
    }
    std::vector<std::uint16_t> target = image;
    status = varn_write_protected_blocks_generic(&hw, blocks.data(), count, target.data(), words);
    if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_EEPROM, VARN_ERR_INVALID_ARGUMENT})) {
      result.failure = "protected blocks: unexpected status of the merge";
      return result;
    }
  }

  // The raw PBA routines.
  std::uint16_t pba_size = 0;
  VARN_STATUS status = varn_get_pba_block_size(&hw, image.data(), words, &pba_size);
  if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_PARAM, VARN_ERR_PBA_SECTION})) {
    result.failure = "PBA block size: unexpected status";
    return result;
  }
  std::vector<std::uint16_t> block(0x10000, 0);
  VARN_PBA_RAW raw = {{0, 0}, block.data()};
  status = varn_read_pba_raw(&hw, image.data(), words, 0xFFFF, &raw);
  if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_PARAM, VARN_ERR_PBA_SECTION})) {
    result.failure = "PBA raw read: unexpected status";
    return result;
  }
  std::vector<std::uint16_t> target = image;
  status = varn_write_pba_raw(&hw, target.data(), words, &raw);
  if (!Allowed(status, {VARN_SUCCESS, VARN_ERR_PARAM})) {
    result.failure = "PBA raw write: unexpected status";
    return result;
  }
  return result;
}

}  // namespace varn_fuzz
