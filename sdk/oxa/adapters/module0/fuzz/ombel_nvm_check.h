// The check behind the fuzz target of the 1G NVM contents: one NVM image fed
// to the part-number readers, the protected-block walk and the version
// record, once as the caller's image argument and once as the EEPROM of a
// simulated 1G controller read through EERD. Every value taken from the
// image is bounded by the image, the NVM or the caller's buffer; a read or
// write outside them is a fault the sanitizers report. The process must have
// the kernel-driver stand-in of a simulated machine open (virtual time).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace ombel_fuzz {

// Words of the simulated part's NVM; image words beyond it are left out.
inline constexpr std::uint32_t kModelWords = 0x400;
// The largest part-number block the raw block readers accept.
inline constexpr std::uint16_t kPbaBlockWords = 64;

struct CheckResult {
  const char* failure = nullptr;
};

namespace detail {

inline sim::TolvaModel*& Current() {
  static sim::TolvaModel* model = nullptr;
  return model;
}

inline OXA_STATUS Read(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  *value = static_cast<std::uint32_t>(Current()->Read(0, offset, 4));
  return OXA_SUCCESS;
}

inline OXA_STATUS Write(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  Current()->Write(0, offset, 4, value);
  return OXA_SUCCESS;
}

// The protected-block table the walk is given: pointer and plain blocks of
// both sized kinds and one kind the walk does not select.
inline const OMBEL_PROTECTED_BLOCK kTable[] = {
    {0x10, 0x1000, true, 0, 0, 0xFFFF, nullptr}, {0x11, 0x80, true, 2, 0, 0x00FF, nullptr},
    {0x30, 0x80, false, 0, 0, 0xFFFF, nullptr},  {0x12, 0x1000, true, 1, 0, 0xF0F0, nullptr},
    {0x13, 0x2, true, 0, 0, 0xFFFF, nullptr}};

// The walk, the reads and the merge of the blocks it selects.
inline void Blocks(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words) {
  std::uint16_t count = 0;
  if (ombel_get_protected_blocks_from_table(hw, kTable, 5, nullptr, &count, 0x1080, image, image_words) !=
      OMBEL_SUCCESS) {
    return;
  }
  std::vector<OMBEL_PROTECTED_BLOCK> blocks(count);
  if (count == 0 ||
      ombel_get_protected_blocks_from_table(hw, kTable, 5, blocks.data(), &count, 0x1080, image, image_words) !=
          OMBEL_SUCCESS) {
    return;
  }
  std::vector<std::vector<std::uint16_t>> data(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    // Exactly the block's size: a read past it is an overflow of this buffer.
    data[i].assign(blocks[i].size_words, 0);
    blocks[i].data = data[i].empty() ? nullptr : data[i].data();
    if (blocks[i].data == nullptr) return;
  }
  if (ombel_read_protected_blocks(hw, blocks.data(), count, image, image_words) != OMBEL_SUCCESS) return;
  if (image != nullptr) (void)ombel_write_protected_blocks(hw, blocks.data(), count, image, image_words);
}

inline void PartNumber(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words) {
  std::uint16_t size = 0;
  (void)ombel_get_pba_block_size(hw, image, image_words, &size);
  std::uint16_t block[kPbaBlockWords] = {};
  OMBEL_PBA_BLOCK_REF ref{};
  ref.pba_block = block;
  (void)ombel_load_pba_block(hw, image, image_words, kPbaBlockWords, &ref);
  if (image != nullptr) {
    std::vector<std::uint16_t> copy(image, image + image_words);
    (void)ombel_store_pba_block(hw, copy.data(), image_words, &ref);
  }
}

}  // namespace detail

inline CheckResult CheckNvmImage(const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  std::vector<std::uint16_t> image(size / 2);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  if (image.size() > 0x10000) image.resize(0x10000);

  sim::TolvaModelConfig config;
  config.device_id = OMBEL_DEV_ID_HOSMI_COPPER;
  config.nvm_words = kModelWords;
  config.spi_address_bits = 16;
  config.nvm_checksum = false;
  config.eerd_ns = 0;
  for (std::uint32_t i = 0; i < image.size() && i < kModelWords; ++i) config.nvm_contents[i] = image[i];
  auto model = std::make_unique<sim::TolvaModel>(config);
  detail::Current() = model.get();

  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000A00;
  OXA_ADAPTER_STRUCTURE* adapter = nullptr;
  if (_OxaAllocateAdapterStructure(&location, &adapter) != OXA_SUCCESS || adapter == nullptr) {
    result.failure = "no adapter record";
    return result;
  }
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(adapter->Operations, &detail::Read);
  _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(adapter->Operations, &detail::Write);

  auto hw = std::make_unique<OMBEL_HW>();
  std::memset(hw.get(), 0, sizeof(OMBEL_HW));
  hw->back = _OxaAdapterHandleFromStructure(adapter);
  hw->hw_addr = hw.get();
  hw->device_id = OMBEL_DEV_ID_HOSMI_COPPER;
  hw->mac.type = OMBEL_MAC_HOSMI;
  ombel_init_nvm_ops_generic(hw.get());
  hw->nvm.ops.read = &ombel_read_nvm_eerd;
  hw->nvm.ops.write = &ombel_null_write_nvm;
  hw->nvm.word_count = kModelWords;

  // The image as argument.
  const std::uint32_t image_words = static_cast<std::uint32_t>(image.size());
  std::uint16_t* image_data = image.empty() ? nullptr : image.data();
  if (image_data != nullptr) {
    detail::PartNumber(hw.get(), image_data, image_words);
    detail::Blocks(hw.get(), image_data, image_words);
  }
  // The image as the part's EEPROM.
  detail::PartNumber(hw.get(), nullptr, 0);
  detail::Blocks(hw.get(), nullptr, 0);
  std::uint32_t length = 0;
  const OMBEL_STATUS length_status = ombel_read_pba_length(hw.get(), &length);
  std::vector<std::uint8_t> text(length_status == OMBEL_SUCCESS ? length : 11, 0xEE);
  const OMBEL_STATUS text_status = ombel_read_pba_string(hw.get(), text.data(), static_cast<std::uint32_t>(text.size()));
  if (text_status == OMBEL_SUCCESS && std::memchr(text.data(), 0, text.size()) == nullptr) {
    result.failure = "part number string without its terminator";
  }
  if (length_status == OMBEL_SUCCESS && text_status == OMBEL_ERR_NO_SPACE) {
    result.failure = "the length the part number asks for is refused as too small";
  }
  std::uint32_t number = 0;
  (void)ombel_read_pba_num(hw.get(), &number);
  OMBEL_FW_VERSION version{};
  for (std::int32_t type : {OMBEL_MAC_HOSMI, OMBEL_MAC_FENNET, OMBEL_MAC_ZORPA, OMBEL_MAC_KALLUP}) {
    hw->mac.type = static_cast<OMBEL_MAC_TYPE>(type);
    ombel_get_fw_version(hw.get(), &version);
  }

  (void)_OxaFreeAdapterStructure(adapter);
  detail::Current() = nullptr;
  return result;
}

}  // namespace ombel_fuzz
