// The firmware's switch commands: VSIs (0x0210-0x0213), switch rules
// (0x02A0-0x02A2) and recipes (0x0290-0x0293). They work on the switch the
// firmware holds (norl_switch.h).
#include <cstdio>
#include <utility>
#include <vector>

#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"

namespace sim {

namespace {


// Hands VSI, rule and recipe commands to switch_ and turns its results into descriptor words and
// buffers. In each handler a refusal knob gets the first say, followed by the checks on locks,
// numbers and buffer sizes. Changing recipes or their profile map needs the change lock, while
// reading them does not. Successful VSI commands also report how many VSIs are used and free.
constexpr std::uint16_t kNumberGiven = 0x8000;  // VSI number valid in a VSI command
constexpr std::uint16_t kRcNoLock = 1;          // a recipe change without the change lock

}  // namespace

void NorlFirmware::AttachDatapath(NorlDatapath* datapath) {
  // Null detaches: queue and scheduler commands then answer kNorlRcBadOpcode. A datapath given
  // here receives a pointer to this object's switch, so the firmware must outlive its use.
  datapath_ = datapath;
  if (datapath_ != nullptr) datapath_->AttachSwitch(&switch_);
}

// A refusal knob that catches the command answers for it.
bool NorlFirmware::SwitchRefused(Answer& a) {
  const std::uint16_t code = switch_.Refused(a.opcode());
  if (code == 0) return false;
  a.rc = code;
  return true;
}

// ---------------------------------------------------------------------------
// VSIs

void NorlFirmware::VsiCounts(Answer& a) const {
  const auto used = static_cast<std::uint16_t>(switch_.vsi_count());
  a.Set16(20, used);
  // Used and free always add up to kNorlVsiCount, so callers must count after the change, not
  // before it.
  a.Set16(22, static_cast<std::uint16_t>(kNorlVsiCount - used));
}

void NorlFirmware::AddVsi(Answer& a) {
  if (SwitchRefused(a) || !a.Input(kNorlVsiInfoBytes)) return;
  std::uint16_t number = 0;
  // The switch picks or checks the number and reports it through the last argument, which is valid
  // only on success.
  a.rc = switch_.AddVsi(a.P16(16), a.input.first(kNorlVsiInfoBytes), a.P16(22), &number);
  if (a.rc != kNorlRcOk) return;
  // Returned in the form the other VSI commands expect: VSI 5 comes back as 0x8005.
  a.Set16(16, static_cast<std::uint16_t>(number | kNumberGiven));
  VsiCounts(a);
  char line[48];
  std::snprintf(line, sizeof(line), "vsi %u added", number);
  Log(line);
}

void NorlFirmware::UpdateVsi(Answer& a) {
  if (SwitchRefused(a)) return;
  const std::uint16_t given = a.P16(16);
  // Without bit 15 the number does not count, and the command is refused instead of falling on VSI
  // 0.
  if ((given & kNumberGiven) == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // The number is the low ten bits, so 0x8012 means VSI 18.
  if (!switch_.HasVsi(given & 0x3FF)) {
    a.rc = kNorlRcNoElement;
    return;
  }
  if (!a.Input(kNorlVsiInfoBytes)) return;
  a.rc = switch_.UpdateVsi(given & 0x3FF, a.input.first(kNorlVsiInfoBytes));
  if (a.rc == kNorlRcOk) VsiCounts(a);
}

void NorlFirmware::GetVsiParams(Answer& a) {
  if (SwitchRefused(a)) return;
  const std::uint16_t given = a.P16(16);
  if ((given & kNumberGiven) == 0 || a.buffer_length < kNorlVsiInfoBytes) {
    a.rc = kNorlRcInvalid;
    return;
  }
  const auto info = switch_.vsi_info(given & 0x3FF);
  // An empty result means there is no such VSI; it must be tested before info is read below.
  if (!info) {
    a.rc = kNorlRcNoElement;
    return;
  }
  a.Output(std::vector<std::uint8_t>(info->begin(), info->end()));
  a.Set16(16, static_cast<std::uint16_t>((given & 0x3FF) | kNumberGiven));
  VsiCounts(a);
}

void NorlFirmware::FreeVsi(Answer& a) {
  if (SwitchRefused(a)) return;
  const std::uint16_t given = a.P16(16);
  if ((given & kNumberGiven) == 0) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // Only a word of exactly 1 turns the second argument on; a 3 does not, although its low bit is
  // set.
  a.rc = switch_.FreeVsi(given & 0x3FF, a.P16(18) == 1);
  if (a.rc != kNorlRcOk) return;
  VsiCounts(a);
  char line[48];
  std::snprintf(line, sizeof(line), "vsi %u freed", given & 0x3FF);
  Log(line);
}

std::vector<std::uint16_t> NorlFirmware::vsis_in_use() const { return switch_.vsis(); }

std::optional<std::array<std::uint8_t, kNorlVsiInfoBytes>> NorlFirmware::vsi_info(std::uint16_t number) const {
  return switch_.vsi_info(number);
}

std::uint16_t NorlFirmware::vsi_flags(std::uint16_t number) const { return switch_.vsi_flags(number); }

// ---------------------------------------------------------------------------
// Switch rules

void NorlFirmware::SwitchRules(Answer& a) {
  if (SwitchRefused(a)) return;
  const std::uint16_t elements = a.P16(16);
  // Asks for at least 8 bytes here; whether they match the element count is left to the switch.
  if (elements == 0 || !a.Input(8)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  // Rules edits this copy in place, and on a refusal it is dropped, so no half-filled buffer goes
  // back.
  std::vector<std::uint8_t> out(a.input.begin(), a.input.end());
  a.rc = switch_.Rules(a.opcode(), elements, out);
  // Added rules carry their indexes back.
  if (a.rc == kNorlRcOk) a.Output(std::move(out));
}

// ---------------------------------------------------------------------------
// Recipes

void NorlFirmware::AddRecipes(Answer& a) {
  if (SwitchRefused(a)) return;
  // The holder must be this very channel; a lock held by another one, or by none, gives kRcNoLock.
  if (resource_holder(kNorlResourceChangeLock) != a.channel) {
    a.rc = kRcNoLock;
    return;
  }
  const std::uint16_t count = a.P16(16);
  // The input must cover count whole recipe records before the switch reads them.
  if (count == 0 || !a.Input(kNorlRecipeBytes * count)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  a.rc = switch_.AddRecipes(count, a.input);
}

void NorlFirmware::MapRecipes(Answer& a) {
  if (SwitchRefused(a)) return;
  if (resource_holder(kNorlResourceChangeLock) != a.channel) {
    a.rc = kRcNoLock;
    return;
  }
  // The low half is at byte 20 and the high half at 24: words 1 and 2 give 0x0000000200000001. The
  // high word is widened first, because a 32-bit value cannot be shifted by 32.
  const std::uint64_t bitmap = std::uint64_t{a.P32(24)} << 32 | a.P32(20);
  a.rc = switch_.MapProfile(a.P16(16), bitmap);
}

void NorlFirmware::GetRecipes(Answer& a) {
  if (SwitchRefused(a)) return;
  std::vector<std::uint8_t> elements;
  a.rc = switch_.GetRecipe(a.P16(18), &elements);
  if (a.rc != kNorlRcOk) return;
  const auto count = static_cast<std::uint16_t>(elements.size() / kNorlRecipeBytes);
  // Written before the size check, so it reaches the caller even when the buffer is too small.
  a.Set16(16, count);
  if (a.buffer_length < elements.size()) {
    // The buffer cannot hold the chain: the count says what it needs.
    a.rc = kNorlRcNoMemory;
    a.data_length = 0;
    return;
  }
  a.Output(std::move(elements));
}

void NorlFirmware::GetProfileRecipes(Answer& a) {
  if (SwitchRefused(a)) return;
  std::uint64_t bitmap = 0;
  a.rc = switch_.ProfileRecipes(a.P16(16), &bitmap);
  if (a.rc != kNorlRcOk) return;
  // Splits the bitmap into the same two words that MapRecipes reads.
  a.Set32(20, static_cast<std::uint32_t>(bitmap));
  a.Set32(24, static_cast<std::uint32_t>(bitmap >> 32));
}

}  // namespace sim
