// The 1G controller's interrupt block and its MSI and MSI-X capabilities.
#include "sim/devices/tolva_interrupts.h"

#include "sim/devices/tolva_model.h"
#include "sim/machine.h"

namespace sim {

namespace {
constexpr std::uint32_t kIcrRegister = 0x00C0;
constexpr std::uint32_t kIcs = 0x00C8;
constexpr std::uint32_t kIms = 0x00D0;
constexpr std::uint32_t kImc = 0x00D8;
constexpr std::uint16_t kMsiEnable = 0x0001;
constexpr std::uint16_t kMsixEnable = 0x8000;
constexpr std::uint16_t kMsixFunctionMask = 0x4000;
constexpr std::uint32_t kEntryDwords = 4;
constexpr std::uint32_t kVectorMasked = 1;
}  // namespace

void ParseTolvaInterrupts(const Fields& f, TolvaInterruptConfig& c) {
  f.Allow({"dead_causes", "message_data_xor", "control_sticks"});
  c.dead_causes = static_cast<std::uint32_t>(f.Unsigned("dead_causes", 0, 0xFFFFFFFFu));
  c.message_data_xor = static_cast<std::uint32_t>(f.Unsigned("message_data_xor", 0, 0xFFFFFFFFu));
  c.control_sticks = f.Boolean("control_sticks", true);
}

void AddTolvaInterruptCapabilities(ConfigSpace& c, std::uint32_t last, bool with_msix,
                                   const TolvaInterruptConfig& config) {
  c.Set8(last + 1, static_cast<std::uint8_t>(kTolvaMsiCapability));
  // MSI: 64-bit address, one message.
  const std::uint32_t msi = kTolvaMsiCapability;
  c.Set8(msi, 0x05);
  c.Set8(msi + 1, with_msix ? static_cast<std::uint8_t>(kTolvaMsixCapability) : 0);
  c.Set16(msi + 2, 0x0080);
  c.SetWriteMask(msi + 2, 2, config.control_sticks ? 0x0071 : 0x0070);
  c.SetWriteMask(msi + 4, 4, 0xFFFFFFFCu);
  c.SetWriteMask(msi + 8, 4, 0xFFFFFFFFu);
  c.SetWriteMask(msi + 12, 2, 0xFFFF);
  if (!with_msix) return;
  const std::uint32_t msix = kTolvaMsixCapability;
  c.Set8(msix, 0x11);
  c.Set8(msix + 1, 0);
  c.Set16(msix + 2, static_cast<std::uint16_t>(kTolvaMsixVectors - 1));
  c.SetWriteMask(msix + 2, 2, config.control_sticks ? 0xC000 : 0x0000);
  c.Set32(msix + 4, 0x00000000u | TolvaModel::kMsixBar);
  c.Set32(msix + 8, kTolvaMsixPendingOffset | TolvaModel::kMsixBar);
}

void TolvaModel::BuildInterruptRegions() {
  interrupts_ = {};
  for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v)
    interrupts_.msix_table[kEntryDwords * v + 3] = kVectorMasked;
  AddRegion(kIcs, kIcs, "ICS", &TolvaModel::ReadIms, &TolvaModel::WriteIcs);
  AddRegion(kIms, kIms, "IMS", &TolvaModel::ReadIms, &TolvaModel::WriteIms);
  AddRegion(kImc, kImc, "IMC", &TolvaModel::ReadIms, &TolvaModel::WriteImc);
}

bool TolvaModel::HasMsixTable() const {
  return row_->bus == TolvaBus::kPciExpress && HasSerialFlash(config_, *row_);
}

std::uint32_t TolvaModel::ReadIms(std::uint32_t) { return interrupts_.mask; }

void TolvaModel::WriteIcs(std::uint32_t, std::uint32_t value) {
  const std::uint32_t set = value & ~config_.interrupts.dead_causes;
  const std::uint32_t fresh = set & ~regs_[kIcrRegister];
  regs_[kIcrRegister] |= set;
  SignalCauses(fresh & interrupts_.mask);
}

void TolvaModel::WriteIms(std::uint32_t, std::uint32_t value) {
  const std::uint32_t unmasked = value & ~interrupts_.mask;
  interrupts_.mask |= value;
  SignalCauses(unmasked & regs_[kIcrRegister]);
}

void TolvaModel::WriteImc(std::uint32_t, std::uint32_t value) { interrupts_.mask &= ~value; }

void TolvaModel::SignalCauses(std::uint32_t causes) {
  if (causes == 0 || function_ == nullptr || machine_ == nullptr) return;
  const ConfigSpace& c = function_->config;
  const std::uint32_t xor_data = config_.interrupts.message_data_xor;
  if (c.Read(kTolvaMsiCapability, 1) == 0x05 && (c.Read(kTolvaMsiCapability + 2, 2) & kMsiEnable) != 0) {
    const std::uint64_t address = c.Read(kTolvaMsiCapability + 4, 4) |
                                  static_cast<std::uint64_t>(c.Read(kTolvaMsiCapability + 8, 4)) << 32;
    const std::uint32_t data = (c.Read(kTolvaMsiCapability + 12, 2) ^ xor_data) & 0xFFFF;
    (void)machine_->WritePhysicalBlock(address, &data, sizeof data);
    return;
  }
  if (c.Read(kTolvaMsixCapability, 1) != 0x11) return;
  const std::uint32_t control = c.Read(kTolvaMsixCapability + 2, 2);
  if ((control & kMsixEnable) == 0 || (control & kMsixFunctionMask) != 0) return;
  for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v) {
    if ((causes & (1u << v)) == 0) continue;
    auto& t = interrupts_.msix_table;
    if ((t[kEntryDwords * v + 3] & kVectorMasked) != 0) continue;
    const std::uint64_t address =
        t[kEntryDwords * v] | static_cast<std::uint64_t>(t[kEntryDwords * v + 1]) << 32;
    const std::uint32_t data = t[kEntryDwords * v + 2] ^ xor_data;
    (void)machine_->WritePhysicalBlock(address, &data, sizeof data);
  }
}

std::uint64_t TolvaModel::ReadMsixWindow(std::uint64_t offset, unsigned width) {
  if (offset >= kTolvaMsixVectors * kEntryDwords * 4) return 0;
  const auto dword = static_cast<std::uint32_t>(offset / 4);
  const auto it = interrupts_.msix_table.find(dword);
  std::uint64_t v = it == interrupts_.msix_table.end() ? 0 : it->second;
  v >>= (offset & 3) * 8;
  return width >= 4 ? v : v & ((1ull << (width * 8)) - 1);
}

void TolvaModel::WriteMsixWindow(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (offset >= kTolvaMsixVectors * kEntryDwords * 4 || width != 4 || (offset & 3) != 0) return;
  interrupts_.msix_table[static_cast<std::uint32_t>(offset / 4)] = static_cast<std::uint32_t>(value);
}

}  // namespace sim
