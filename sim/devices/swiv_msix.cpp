// The MSI-X vectors of a switch PEP (see swiv_msix.h).
#include "sim/devices/swiv_msix.h"

#include <cstdio>

#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Register numbers as the switch decodes them (written here independently of
// the SDK's own table).
constexpr std::uint32_t kSwivMsixTableFirst = 0x11000;
constexpr std::uint32_t kSwivMsixEntryWords = 4;
constexpr std::uint32_t kSwivMsixControlWord = 3;
constexpr std::uint32_t kSwivMsixVectorMasked = 0x1;
constexpr std::uint32_t kSwivMsixRaiseFirst = 0x12400;
constexpr std::uint32_t kSwivMsixRaiseBit = 0x80000000u;
// The capability's control word (bits 16-31 of its first dword).
constexpr std::uint32_t kSwivMsixControlEnable = 0x8000;
constexpr std::uint32_t kSwivMsixControlFunctionMask = 0x4000;
constexpr std::uint32_t kSwivMsixCapabilityBytes = 12;

SwivMsixState* SwivMsixOf(SwivModel& model) { return model.msix(); }

// With four words per vector, word 3 of vector 2 is register 0x11000 + 8 + 3 = 0x1100B. The entry
// is read from BAR0 storage at the moment of use, so a send sees whatever was stored last.
std::uint32_t SwivMsixEntry(SwivModel& model, std::uint32_t v, std::uint32_t word) {
  return model.Bar0(kSwivMsixTableFirst + kSwivMsixEntryWords * v + word);
}

// The model must already have its MSI-X state when this is called. The output flag is left
// untouched on the early return, so a caller has to initialise it first, as SwivMsixSend does.
bool SwivMsixEnabled(SwivModel& model, bool* function_masked) {
  const PciFunction* function = model.function();
  if (function == nullptr || !SwivMsixOf(model)->config.capability) return false;
  const std::uint32_t control = function->config.Read(kSwivMsixCap + 2, 2);
  *function_masked = (control & kSwivMsixControlFunctionMask) != 0;
  return (control & kSwivMsixControlEnable) != 0;
}

// Vector v's message: held pending while masked, else written to the entry's
// address (a lost vector's write never lands).
void SwivMsixSend(SwivModel& model, std::uint32_t v) {
  SwivMsixState& s = *SwivMsixOf(model);
  bool function_masked = false;
  if (!SwivMsixEnabled(model, &function_masked)) return;
  const bool masked = function_masked || (SwivMsixEntry(model, v, kSwivMsixControlWord) & kSwivMsixVectorMasked) != 0;
  // An unset masked_delivers is -1, which equals no vector number, so a masked vector is then held
  // here.
  if (masked && s.config.masked_delivers != static_cast<int>(v)) {
    // There is one bit per vector, so three raises while masked leave a single message to send
    // later.
    s.pending.set(v);
    return;
  }
  // The bit is cleared before the lost-vector test, so a lost message does not stay pending and
  // come back at the next unmask.
  s.pending.reset(v);
  if (s.config.lost_vector == static_cast<int>(v) || model.machine() == nullptr) return;
  // The high word is widened to 64 bits before the shift; shifting it by 32 as a 32-bit value
  // would be undefined.
  const std::uint64_t address = SwivMsixEntry(model, v, 0) | std::uint64_t{SwivMsixEntry(model, v, 1)} << 32;
  const std::uint32_t data = SwivMsixEntry(model, v, 2);
  if (model.machine()->WritePhysicalBlock(address, &data, sizeof data)) ++s.messages;
}

std::string SwivMsixHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

SwivMsixConfig SwivMsixConfigFrom(const Fields& model) {
  SwivMsixConfig c;
  if (!model.Has("msix")) return c;
  const Fields f(model.Raw("msix"), model.PathOf("msix"));
  f.Allow({"lost_vector", "masked_delivers", "capability"});
  // The upper limit of 255 keeps the number comparable with a real vector, while absence leaves
  // the -1 default.
  if (f.Has("lost_vector")) c.lost_vector = static_cast<int>(f.Unsigned("lost_vector", 0, kSwivMsixVectors - 1));
  if (f.Has("masked_delivers"))
    c.masked_delivers = static_cast<int>(f.Unsigned("masked_delivers", 0, kSwivMsixVectors - 1));
  c.capability = f.Boolean("capability", true);
  return c;
}

std::shared_ptr<SwivMsixState> MakeSwivMsixState(const Fields& model) {
  auto state = std::make_shared<SwivMsixState>();
  state->config = SwivMsixConfigFrom(model);
  return state;
}

void SwivMsixConfigureFunction(PciFunction& function, const SwivMsixConfig& config) {
  if (config.capability) return;
  // The list then runs from the PCI Express capability to what followed MSI-X.
  ConfigSpace& c = function.config;
  // Byte 1 of a capability is its next pointer. Copying it from the MSI-X capability unlinks that
  // one but leaves its bytes in place, so the list must already be laid out when this runs.
  c.Set8(kSwivPcieCap + 1, static_cast<std::uint8_t>(c.Read(kSwivMsixCap + 1, 1)));
}

// Returns false for a model without MSI-X state, for a VF and for registers outside both ranges,
// which leaves the write to the caller.
bool SwivMsixWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  SwivMsixState* s = SwivMsixOf(model);
  if (s == nullptr || model.config().vf) return false;
  if (reg >= kSwivMsixTableFirst && reg < kSwivMsixTableFirst + kSwivMsixEntryWords * kSwivMsixVectors) {
    // The entry is stored before any send because SwivMsixSend reads the address, data and mask
    // bit back from BAR0. Register 0x1100B is offset 11, hence vector 11 / 4 = 2 and word 11 % 4 =
    // 3.
    model.SetBar0(reg, value);
    const std::uint32_t v = (reg - kSwivMsixTableFirst) / kSwivMsixEntryWords;
    // Unmasking a vector sends the message it kept.
    if ((reg - kSwivMsixTableFirst) % kSwivMsixEntryWords == kSwivMsixControlWord &&
        (value & kSwivMsixVectorMasked) == 0 && s->pending.test(v))
      SwivMsixSend(model, v);
    return true;
  }
  if (reg >= kSwivMsixRaiseFirst && reg < kSwivMsixRaiseFirst + kSwivMsixVectors) {
    model.SetBar0(reg, value & ~kSwivMsixRaiseBit);
    // The stored value has lost its raise bit by now, so the decision to send is taken from the
    // value written.
    if ((value & kSwivMsixRaiseBit) != 0) SwivMsixSend(model, reg - kSwivMsixRaiseFirst);
    return true;
  }
  return false;
}

void SwivMsixConfigWrite(SwivModel& model, std::uint32_t offset, unsigned width, std::uint32_t value) {
  SwivMsixState* s = SwivMsixOf(model);
  const PciFunction* function = model.function();
  if (s == nullptr || !s->config.capability || function == nullptr) return;
  // Only the control word's two top bits are the driver's.
  constexpr std::uint32_t kWritable[kSwivMsixCapabilityBytes] = {0, 0, 0, 0xC0};
  // The cap of four bytes keeps the shift below 32 bits. Bytes outside the capability are skipped
  // one by one, so a write that straddles its edge is judged on the overlapping part.
  for (unsigned k = 0; k < width && k < 4; ++k) {
    const std::uint32_t at = offset + k;
    if (at < kSwivMsixCap || at >= kSwivMsixCap + kSwivMsixCapabilityBytes) continue;
    const std::uint32_t byte = (value >> (8 * k)) & 0xFF;
    const std::uint32_t held = function->config.Read(at, 1);
    // The XOR yields the bits that would change. In byte 3, going from 0x00 to 0x80 passes because
    // 0xC0 is writable, while 0x00 to 0x01 leaves 0x01 and is noted. The first such byte ends the
    // check, giving one note per write.
    if (((byte ^ held) & ~kWritable[at - kSwivMsixCap] & 0xFF) != 0) {
      char text[128];
      std::snprintf(text, sizeof text, "configuration write of %u bytes at 0x%X changes read-only byte 0x%X (0x%02X to 0x%02X); value %s",
                    width, offset, at, held, byte, SwivMsixHex(value).c_str());
      model.NoteMisuse(text);
      return;
    }
  }
}

}  // namespace sim
