// The 1G controller's interrupt block and its MSI and MSI-X capabilities.
#include "sim/devices/tolva_interrupts.h"

#include "sim/devices/tolva_model.h"
#include "sim/machine.h"

namespace sim {

namespace {
// The ICR bits are kept in regs_ under this offset, not in interrupts_, so resetting interrupts_
// leaves them as they are.
constexpr std::uint32_t kIcrRegister = 0x00C0;
constexpr std::uint32_t kIcs = 0x00C8;
constexpr std::uint32_t kIms = 0x00D0;
constexpr std::uint32_t kImc = 0x00D8;
constexpr std::uint16_t kMsiEnable = 0x0001;
constexpr std::uint16_t kMsixEnable = 0x8000;
constexpr std::uint16_t kMsixFunctionMask = 0x4000;
constexpr std::uint32_t kEntryDwords = 4;
constexpr std::uint32_t kVectorMasked = 1;
constexpr std::uint16_t kIrqCommandInterruptDisable = 0x0400;
// Cuvat: IVAR's five 4-bit fields route causes 20-24; bit 3 of a field is
// its valid bit, bits 0-2 the vector.
constexpr std::uint32_t kIrqIvar = 0x00E4;
constexpr std::uint32_t kIrqIvarFirstCause = 20;
constexpr std::uint32_t kIrqIvarFields = 5;
// Extended causes (Hosmi and the Jarnel class).
constexpr std::uint32_t kIrqEics = 0x1520;
constexpr std::uint32_t kIrqEims = 0x1524;
constexpr std::uint32_t kIrqEimc = 0x1528;
constexpr std::uint32_t kIrqEiac = 0x152C;
constexpr std::uint32_t kIrqEicr = 0x1580;
constexpr std::uint32_t kIrqVectorMaps = 0x1600;  // Hosmi: causes of vector n at + 4n
constexpr std::uint32_t kIrqPbacl = 0x5B68;
constexpr std::uint32_t kIrqGpie = 0x1514;
constexpr std::uint32_t kIrqGpieMultipleVectors = 0x10;
constexpr std::uint32_t kIrqOtherCause = 0x80000000u;  // Hosmi: an unmasked legacy cause
constexpr std::int32_t kIrqCuvatFirst = 16, kIrqCuvatLast = 17;
constexpr std::int32_t kIrqHosmi = 28;
constexpr std::int32_t kIrqJarnelLast = 35;  // the Jarnel class: 29-35
}  // namespace

void ParseTolvaInterrupts(const Fields& f, TolvaInterruptConfig& c) {
  f.Allow({"dead_causes", "message_data_xor", "control_sticks", "lost_vectors", "masked_vector_delivers",
           "msix", "auto_clear_ignored"});
  c.dead_causes = static_cast<std::uint32_t>(f.Unsigned("dead_causes", 0, 0xFFFFFFFFu));
  c.message_data_xor = static_cast<std::uint32_t>(f.Unsigned("message_data_xor", 0, 0xFFFFFFFFu));
  c.control_sticks = f.Boolean("control_sticks", true);
  // The upper bound is 0x3FF for ten table entries, so a bit for an entry that does not exist is
  // out of range.
  c.lost_vectors = static_cast<std::uint32_t>(f.Unsigned("lost_vectors", 0, (1u << kTolvaMsixVectors) - 1));
  c.masked_vector_delivers = f.Boolean("masked_vector_delivers", false);
  c.msix = f.Boolean("msix", true);
  c.auto_clear_ignored = f.Boolean("auto_clear_ignored", false);
}

void AddTolvaInterruptCapabilities(ConfigSpace& c, std::uint32_t last, bool with_msix,
                                   const TolvaInterruptConfig& config) {
  c.Set8(last + 1, static_cast<std::uint8_t>(kTolvaMsiCapability));
  // MSI: 64-bit address, one message.
  const std::uint32_t msi = kTolvaMsiCapability;
  c.Set8(msi, 0x05);
  c.Set8(msi + 1, with_msix ? static_cast<std::uint8_t>(kTolvaMsixCapability) : 0);
  // Bit 7 announces the 64-bit address layout, which puts the message data at +12 rather than +8;
  // the zero in bits 1-3 offers a single message.
  c.Set16(msi + 2, 0x0080);
  // Bit 0 is the enable bit. Leaving it out of the write mask makes it read back 0, so
  // SignalCauses never takes its MSI branch.
  c.SetWriteMask(msi + 2, 2, config.control_sticks ? 0x0071 : 0x0070);
  // The low two address bits stay 0, which keeps the message address dword aligned.
  c.SetWriteMask(msi + 4, 4, 0xFFFFFFFCu);
  c.SetWriteMask(msi + 8, 4, 0xFFFFFFFFu);
  c.SetWriteMask(msi + 12, 2, 0xFFFF);
  if (!with_msix) return;
  const std::uint32_t msix = kTolvaMsixCapability;
  c.Set8(msix, 0x11);
  c.Set8(msix + 1, 0);
  // The table size field holds the count minus one: ten vectors are written as 9.
  c.Set16(msix + 2, static_cast<std::uint16_t>(kTolvaMsixVectors - 1));
  c.SetWriteMask(msix + 2, 2, config.control_sticks ? 0xC000 : 0x0000);
  // The low three bits name the BAR and the rest is the offset, so the table starts at offset 0 of
  // that BAR and the pending bits at 0x2000. ReadMsixWindow must decode the same layout.
  c.Set32(msix + 4, 0x00000000u | TolvaModel::kMsixBar);
  c.Set32(msix + 8, kTolvaMsixPendingOffset | TolvaModel::kMsixBar);
}

// Starts from an empty state, then masks the table entries; the clear has to come first or it
// would wipe those mask bits. Reads of ICS, IMS and IMC return the same mask word. Rows without
// extended causes stop before the EICR group.
void TolvaModel::BuildInterruptRegions() {
  interrupts_ = {};
  for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v)
    interrupts_.msix_table[kEntryDwords * v + 3] = kVectorMasked;
  AddRegion(kIcs, kIcs, "ICS", &TolvaModel::ReadIms, &TolvaModel::WriteIcs);
  AddRegion(kIms, kIms, "IMS", &TolvaModel::ReadIms, &TolvaModel::WriteIms);
  AddRegion(kImc, kImc, "IMC", &TolvaModel::ReadIms, &TolvaModel::WriteImc);
  if (!HasExtendedCauses()) return;
  AddRegion(kIrqEics, kIrqEics, "EICS", &TolvaModel::ReadEims, &TolvaModel::WriteEics);
  AddRegion(kIrqEims, kIrqEims, "EIMS", &TolvaModel::ReadEims, &TolvaModel::WriteEims);
  AddRegion(kIrqEimc, kIrqEimc, "EIMC", &TolvaModel::ReadEims, &TolvaModel::WriteEimc);
  AddRegion(kIrqEiac, kIrqEiac, "EIAC", &TolvaModel::ReadEiac, &TolvaModel::WriteEiac);
  AddRegion(kIrqEicr, kIrqEicr, "EICR", &TolvaModel::ReadEicr, &TolvaModel::WriteEicr);
  AddRegion(kIrqPbacl, kIrqPbacl, "PBACL", &TolvaModel::ReadPbacl, &TolvaModel::WriteIgnored);
}

bool TolvaModel::HasExtendedCauses() const { return mac_type_ >= kIrqHosmi && mac_type_ <= kIrqJarnelLast; }

// Until software programs the row's routing (Cuvat: a valid IVAR field;
// Hosmi: a vector map; the Jarnel class: GPIE's multiple-vector mode), cause
// n goes to vector n.
bool TolvaModel::IvarRouting() {
  // Other MAC types leave here, so whatever they hold at this offset is not taken for routing.
  if (mac_type_ < kIrqCuvatFirst || mac_type_ > kIrqCuvatLast) return false;
  const std::uint32_t ivar = ReadPlain(kIrqIvar);
  // One valid field is enough to switch the routing for the whole function. With IVAR 0x80, field
  // 1 is 8, so the answer is true, and SignalCauses then sends nothing for causes outside 20-24.
  for (std::uint32_t f = 0; f < kIrqIvarFields; ++f)
    if (((ivar >> (4 * f)) & 8) != 0) return true;
  return false;
}

bool TolvaModel::ExtendedRouting() {
  if (mac_type_ == kIrqHosmi) {
    for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v)
      if (ReadPlain(kIrqVectorMaps + 4 * v) != 0) return true;
    return false;
  }
  return HasExtendedCauses() && (ReadPlain(kIrqGpie) & kIrqGpieMultipleVectors) != 0;
}

// Forgets held messages together with their causes, so a later unmask of a table entry sends
// nothing stale. The legacy mask and the MSI-X table keep their contents.
void TolvaModel::ResetExtendedCauses() {
  interrupts_.eicr = 0;
  interrupts_.eims = 0;
  interrupts_.eiac = 0;
  interrupts_.pending.clear();
}

std::uint32_t TolvaModel::ReadEims(std::uint32_t) { return interrupts_.eims; }
std::uint32_t TolvaModel::ReadEiac(std::uint32_t) { return interrupts_.eiac; }

// Reading the extended cause register clears it; writing 1s clears them.
std::uint32_t TolvaModel::ReadEicr(std::uint32_t) {
  // The mask is not applied: masked causes are returned and cleared too. Messages already held in
  // pending are untouched and still go out when their entry is unmasked.
  const std::uint32_t v = interrupts_.eicr;
  interrupts_.eicr = 0;
  return v;
}
void TolvaModel::WriteEicr(std::uint32_t, std::uint32_t value) { interrupts_.eicr &= ~value; }
void TolvaModel::WriteEiac(std::uint32_t, std::uint32_t value) { interrupts_.eiac = value; }
void TolvaModel::WriteEics(std::uint32_t, std::uint32_t value) { RaiseExtended(value); }

void TolvaModel::WriteEims(std::uint32_t, std::uint32_t value) {
  // Must be worked out before the mask changes. With EIMS 0x1, EICR 0x3 and a write of 0x3, the
  // newly unmasked bit is 0x2, so cause 0 is not signalled a second time.
  const std::uint32_t unmasked = value & ~interrupts_.eims;
  interrupts_.eims |= value;
  SignalExtended(unmasked & interrupts_.eicr);
}
void TolvaModel::WriteEimc(std::uint32_t, std::uint32_t value) { interrupts_.eims &= ~value; }

std::uint32_t TolvaModel::ReadPbacl(std::uint32_t) {
  std::uint32_t bits = 0;
  // Tests for the key, not the value: a held legacy message is stored with causes 0 and still has
  // to show as pending.
  for (const auto& [entry, causes] : interrupts_.pending) bits |= 1u << entry;
  return bits;
}

void TolvaModel::RaiseExtended(std::uint32_t causes) {
  // A cause that is already set sends no second message until EICR is cleared, by a read, a write
  // of 1 or auto-clear. Taking the difference after the OR below would leave it empty every time.
  const std::uint32_t fresh = causes & ~interrupts_.eicr;
  interrupts_.eicr |= causes;
  SignalExtended(fresh & interrupts_.eims);
}

// An unmasked extended cause sends the message of the vector it is routed
// to: every vector whose map holds it (Hosmi), vector n for cause n (the
// Jarnel class).
void TolvaModel::SignalExtended(std::uint32_t causes) {
  // The cause bits are already in EICR at this point, so software can still find them by polling
  // when no message is sent.
  if (causes == 0 || !MsixEnabled()) return;
  for (std::uint32_t b = 0; b < 32; ++b) {
    const std::uint32_t bit = 1u << b;
    if ((causes & bit) == 0) continue;
    if (mac_type_ == kIrqHosmi) {
      for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v)
        if ((ReadPlain(kIrqVectorMaps + 4 * v) & bit) != 0) SendVector(v, bit);
    } else if (b < kTolvaMsixVectors) {
      // Causes 10 and up have no table entry here; they stay set in EICR without a message.
      SendVector(b, bit);
    }
  }
}

bool TolvaModel::MsixEnabled() const {
  if (function_ == nullptr || machine_ == nullptr) return false;
  const ConfigSpace& c = function_->config;
  // A function built without MSI-X has no such capability at this offset, so the ID is checked
  // before the control word is believed.
  if (c.Read(kTolvaMsixCapability, 1) != 0x11) return false;
  const std::uint32_t control = c.Read(kTolvaMsixCapability + 2, 2);
  return (control & kMsixEnable) != 0 && (control & kMsixFunctionMask) == 0;
}

// Vector v's message for the extended causes given (0 for a legacy cause):
// held pending while the entry is masked, else written to the entry's
// address; the auto-clear register then clears the causes it names.
void TolvaModel::SendVector(std::uint32_t v, std::uint32_t causes) {
  auto& t = interrupts_.msix_table;
  if ((t[kEntryDwords * v + 3] & kVectorMasked) != 0 && !config_.interrupts.masked_vector_delivers) {
    // The index creates the map entry even when causes is 0, which is how a legacy message becomes
    // pending. Repeated causes merge into one held message.
    interrupts_.pending[v] |= causes;
    return;
  }
  // Runs before the lost-vector check, so a lost message still clears its causes, just as a
  // delivered one does. With causes 0x4 and EIAC 0x6, EICR bit 2 is cleared and bit 1 is left
  // alone.
  if (!config_.interrupts.auto_clear_ignored) interrupts_.eicr &= ~(causes & interrupts_.eiac);
  if ((config_.interrupts.lost_vectors & (1u << v)) != 0) return;
  const std::uint64_t address = t[kEntryDwords * v] | static_cast<std::uint64_t>(t[kEntryDwords * v + 1]) << 32;
  const std::uint32_t data = t[kEntryDwords * v + 2] ^ config_.interrupts.message_data_xor;
  (void)machine_->WritePhysicalBlock(address, &data, sizeof data);
}

bool TolvaModel::HasMsix(const TolvaModelConfig& config, const TolvaRow& row) {
  if (row.bus != TolvaBus::kPciExpress) return false;
  const std::int32_t t = row.first_type;
  const bool silicon = (t >= kIrqCuvatFirst && t <= kIrqCuvatLast) || (t >= kIrqHosmi && t <= kIrqJarnelLast);
  // The msix knob takes the table away from the Cuvat and Hosmi-family rows only; a row with
  // serial flash has it whatever the knob says.
  return (silicon && config.interrupts.msix) || HasSerialFlash(config, row);
}

bool TolvaModel::HasMsixTable() const { return HasMsix(config_, *row_); }

std::uint32_t TolvaModel::ReadIms(std::uint32_t) { return interrupts_.mask; }

void TolvaModel::WriteIcs(std::uint32_t, std::uint32_t value) {
  const std::uint32_t set = value & ~config_.interrupts.dead_causes;
  // With ICR 0x4 and a write of 0x14, only 0x10 is fresh. A cause that is still set does not
  // interrupt again until ICR is cleared.
  const std::uint32_t fresh = set & ~regs_[kIcrRegister];
  regs_[kIcrRegister] |= set;
  SignalCauses(fresh & interrupts_.mask);
}

void TolvaModel::WriteIms(std::uint32_t, std::uint32_t value) {
  const std::uint32_t unmasked = value & ~interrupts_.mask;
  interrupts_.mask |= value;
  // A cause that was set while masked is delivered now. Bits that were unmasked before are left
  // out, so rewriting the same mask sends nothing.
  SignalCauses(unmasked & regs_[kIcrRegister]);
}

void TolvaModel::WriteImc(std::uint32_t, std::uint32_t value) { interrupts_.mask &= ~value; }

// Picks one delivery path, in this order: MSI, the legacy line, IVAR fields, extended routing,
// then cause n to vector n. MSI is tested first, so it wins if both capabilities are enabled.
void TolvaModel::SignalCauses(std::uint32_t causes) {
  if (causes == 0 || function_ == nullptr || machine_ == nullptr) return;
  const ConfigSpace& c = function_->config;
  const std::uint32_t xor_data = config_.interrupts.message_data_xor;
  if (c.Read(kTolvaMsiCapability, 1) == 0x05 && (c.Read(kTolvaMsiCapability + 2, 2) & kMsiEnable) != 0) {
    const std::uint64_t address = c.Read(kTolvaMsiCapability + 4, 4) |
                                  static_cast<std::uint64_t>(c.Read(kTolvaMsiCapability + 8, 4)) << 32;
    // MSI data is 16 bits wide; masking after the XOR keeps a knob value with high bits out of the
    // upper half of the dword written. One message covers however many causes came in.
    const std::uint32_t data = (c.Read(kTolvaMsiCapability + 12, 2) ^ xor_data) & 0xFFFF;
    (void)machine_->WritePhysicalBlock(address, &data, sizeof data);
    return;
  }
  if (!MsixEnabled()) {
    // Counts one interrupt per call, not one per cause.
    if ((c.Read(0x04, 2) & kIrqCommandInterruptDisable) == 0) ++function_->legacy_interrupts;
    return;
  }
  if (IvarRouting()) {
    const std::uint32_t ivar = ReadPlain(kIrqIvar);
    for (std::uint32_t f = 0; f < kIrqIvarFields; ++f) {
      const std::uint32_t field = (ivar >> (4 * f)) & 0xF;
      // A field of 0xB is valid (8) and names vector 3, so in field 0 it sends cause 20 to vector
      // 3. The 0 passed on keeps auto-clear away from EICR, since a legacy cause has no bit there.
      if ((causes & (1u << (kIrqIvarFirstCause + f))) != 0 && (field & 8) != 0) SendVector(field & 7, 0);
    }
    return;
  }
  if (ExtendedRouting()) {
    // Hosmi gathers the legacy causes in extended cause 31; the Jarnel
    // class gives them no vector of their own here.
    if (mac_type_ == kIrqHosmi) RaiseExtended(kIrqOtherCause);
    return;
  }
  // Causes 10 and up match no vector in this default routing and remain visible in ICR.
  for (std::uint32_t v = 0; v < kTolvaMsixVectors; ++v)
    if ((causes & (1u << v)) != 0) SendVector(v, 0);
}

std::uint64_t TolvaModel::ReadMsixWindow(std::uint64_t offset, unsigned width) {
  if (offset == kTolvaMsixPendingOffset && width == 4) return ReadPbacl(0);
  // The table covers 10 entries of 16 bytes, so offsets from 160 on read 0, apart from the pending
  // dword handled above.
  if (offset >= kTolvaMsixVectors * kEntryDwords * 4) return 0;
  const auto dword = static_cast<std::uint32_t>(offset / 4);
  // Uses find rather than the index operator so that reading an unwritten dword gives 0 without
  // adding it to the map.
  const auto it = interrupts_.msix_table.find(dword);
  std::uint64_t v = it == interrupts_.msix_table.end() ? 0 : it->second;
  // Moves the addressed byte to the bottom: a one-byte read at offset 0x0D takes dword 3 and
  // shifts it by 8.
  v >>= (offset & 3) * 8;
  return width >= 4 ? v : v & ((1ull << (width * 8)) - 1);
}

void TolvaModel::WriteMsixWindow(std::uint64_t offset, unsigned width, std::uint64_t value) {
  // Writes that are not an aligned dword inside the table are dropped, which also makes the
  // pending bits read-only.
  if (offset >= kTolvaMsixVectors * kEntryDwords * 4 || width != 4 || (offset & 3) != 0) return;
  const auto dword = static_cast<std::uint32_t>(offset / 4);
  // Must be stored before the pending check, because SendVector reads the mask bit from the table
  // and would hold the message again.
  interrupts_.msix_table[dword] = static_cast<std::uint32_t>(value);
  // Unmasking an entry sends the message it held pending.
  const std::uint32_t v = dword / kEntryDwords;
  const auto it = interrupts_.pending.find(v);
  if (dword % kEntryDwords == 3 && (value & kVectorMasked) == 0 && it != interrupts_.pending.end()) {
    // Copied out first because the erase invalidates the iterator. For example, a 0 written at
    // offset 0x3C is dword 15, the control word of vector 3, and releases that vector's held
    // message.
    const std::uint32_t causes = it->second;
    interrupts_.pending.erase(it);
    SendVector(v, causes);
  }
}

}  // namespace sim
