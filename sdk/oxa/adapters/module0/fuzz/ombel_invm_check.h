// The check behind the fuzz target of the iNVM of flashless Pembrix and
// Zorpa parts: 64 fuzzed dwords become the iNVM records of a simulated
// controller, and the word walk (every word address), the version search and
// the flashless word map (Pembrix and Zorpa readers) run over them. The walk
// must stay within the 64 entries, a word it finds must be the value of a
// word record for that address, the map must store no more than it was
// asked for (the buffer is exactly that long) and must give the PCI ids.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace ombel_invm_fuzz {

inline constexpr std::uint32_t kInvmFirst = 0x12120;
inline constexpr std::uint32_t kInvmEntries = 64;

struct CheckResult {
  const char* failure = nullptr;
};

namespace detail {

struct Bench {
  sim::TolvaModel* model = nullptr;
  std::uint32_t stray_invm_reads = 0;  // reads just past the 64 entries
};

inline Bench& Current() {
  static Bench bench;
  return bench;
}

inline OXA_STATUS Read(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t* value) {
  if (offset >= kInvmFirst + 4 * kInvmEntries && offset < kInvmFirst + 4 * 4 * kInvmEntries)
    ++Current().stray_invm_reads;
  *value = static_cast<std::uint32_t>(Current().model->Read(0, offset, 4));
  return OXA_SUCCESS;
}

inline OXA_STATUS Write(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint32_t value) {
  Current().model->Write(0, offset, 4, value);
  return OXA_SUCCESS;
}

// Whether some record is a word record of the address with this value.
inline bool IsWordRecord(const std::vector<std::uint32_t>& records, std::uint32_t address, std::uint16_t value) {
  for (std::uint32_t r : records)
    if ((r & 7) == 1 && ((r >> 9) & 0x7F) == address && (r >> 16) == value) return true;
  return false;
}

}  // namespace detail

inline CheckResult CheckInvmRecords(const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  std::vector<std::uint32_t> records(kInvmEntries, 0);
  for (std::size_t i = 0; i < size && i < 4 * kInvmEntries; ++i)
    records[i / 4] |= static_cast<std::uint32_t>(data[i]) << (8 * (i % 4));

  sim::TolvaModelConfig config;
  config.device_id = OMBEL_DEV_ID_ZORPA_BLANK_NVM;
  config.shadow_ram.flash = false;
  config.shadow_ram.invm = records;
  auto model = std::make_unique<sim::TolvaModel>(config);
  detail::Current() = detail::Bench{model.get(), 0};

  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000B00;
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
  hw->mac.type = OMBEL_MAC_ZORPA;
  hw->device_id = 0x1D01;
  hw->vendor_id = 0x1D02;
  hw->subsystem_device_id = 0x1D03;
  hw->subsystem_vendor_id = 0x1D04;

  // The walk for every address the low byte can name.
  for (std::uint32_t address = 0; address < 0x100 && result.failure == nullptr; ++address) {
    for (bool zorpa : {false, true}) {
      std::uint16_t value = 0;
      const auto a = static_cast<std::uint8_t>(address);
      const OMBEL_STATUS status =
          zorpa ? ombel_read_invm_word_zorpa(hw.get(), a, &value) : ombel_read_invm_word_pembrix(hw.get(), a, &value);
      if (status == OMBEL_SUCCESS && !detail::IsWordRecord(records, address, value))
        result.failure = "a found word is no word record of its address";
      else if (status != OMBEL_SUCCESS && status != OMBEL_ERR_INVM_VALUE_NOT_FOUND)
        result.failure = "the walk answered neither a word nor not-found";
    }
  }
  OMBEL_FW_VERSION version{};
  const OMBEL_STATUS version_status = ombel_read_invm_version(hw.get(), &version);
  if (version_status != OMBEL_SUCCESS && version_status != OMBEL_ERR_INVM_VALUE_NOT_FOUND)
    result.failure = "the version search answered neither a version nor not-found";
  if (version.invm_major > 0x3F || version.invm_minor > 0xF || version.invm_image_type > 0x3F)
    result.failure = "a version field wider than its bits";

  // The flashless map from every start, with a buffer exactly as long as asked.
  for (std::uint16_t offset = 0; offset < 0x24 && result.failure == nullptr; ++offset) {
    for (bool zorpa : {false, true}) {
      const auto count = static_cast<std::uint16_t>(0x24 - offset);
      std::vector<std::uint16_t> words(count, 0xEEEE);
      const OMBEL_STATUS status = zorpa ? ombel_read_invm_zorpa(hw.get(), offset, count, words.data())
                                        : ombel_read_invm_pembrix(hw.get(), offset, count, words.data());
      if (status != OMBEL_SUCCESS && status != OMBEL_ERR_INVM_VALUE_NOT_FOUND) {
        result.failure = "the map answered neither success nor not-found";
      } else if (status == OMBEL_SUCCESS && offset <= 0x0B &&
                 (words[0x0B - offset] != 0x1D03 || words[0x0E - offset] != 0x1D02)) {
        result.failure = "the map lost the PCI ids";
      }
    }
  }
  if (detail::Current().stray_invm_reads != 0) result.failure = "the walk read past the 64 entries";

  (void)_OxaFreeAdapterStructure(adapter);
  detail::Current() = detail::Bench{};
  return result;
}

}  // namespace ombel_invm_fuzz
