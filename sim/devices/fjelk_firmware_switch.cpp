// The firmware's switch commands: switch configuration, port parameters,
// VSIs (add, read, update), VEBs (add, parameters), element removal, MAC/VLAN
// filters and promiscuous modes, all kept in the function's FjelkSwitch.
#include <algorithm>

#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_firmware_answer.h"
#include "sim/devices/fjelk_switch.h"

namespace sim {

namespace {

using fjelk_answer_bytes::Get16;
using fjelk_answer_bytes::Put16;

constexpr std::size_t kSwitchHeaderBytes = 16;
constexpr std::size_t kSwitchElementBytes = 16;
constexpr std::size_t kMacVlanElementBytes = 16;
constexpr std::size_t kCloudElementBytes = 64;
constexpr std::uint16_t kSeidValid = 0x8000;
constexpr std::uint16_t kVsisInDevice = 384;

// The seid of a filter or promiscuous command (bit 15 marks it valid).
bool CommandSeid(std::uint16_t field, std::uint16_t* seid) {
  // Without bit 15 the command names no VSI and the output stays untouched. With it, the low ten
  // bits are the seid: 0x8203 gives 0x203.
  if ((field & kSeidValid) == 0) return false;
  *seid = field & 0x3FF;
  return true;
}

}  // namespace

// Keeps a bare pointer, so the caller goes on owning the switch and must keep it alive as long as
// the firmware uses it. The default filters go in at once, so the switch holds the configured MAC
// before the first command arrives.
void FjelkFirmware::SetSwitch(FjelkSwitch* fabric) {
  switch_ = fabric;
  InstallDefaultFilters();
}

// Does nothing while no switch is set. The MAC is handed over before the reset, the same order
// FjelkModel::Settle keeps after a PF reset.
void FjelkFirmware::InstallDefaultFilters() {
  if (switch_ == nullptr) return;
  switch_->SetMac(config_.mac);
  switch_->Reset();
}

// Looks up by VSI number, not by seid as the command handlers do with FindVsi; the two number
// spaces must not be mixed.
bool FjelkFirmware::VsiExists(std::uint16_t vsi) const {
  return switch_ != nullptr && const_cast<FjelkSwitch*>(switch_)->FindVsiByNumber(vsi) != nullptr;
}

// A match needs both the MAC and the VLAN to be equal. A missing switch or VSI answers false, the
// same as a missing filter.
bool FjelkFirmware::HasMacFilter(std::uint16_t vsi, const std::array<std::uint8_t, 6>& mac,
                                 std::uint16_t vlan) const {
  if (switch_ == nullptr) return false;
  const FjelkVsi* v = const_cast<FjelkSwitch*>(switch_)->FindVsiByNumber(vsi);
  if (v == nullptr) return false;
  return std::any_of(v->filters.begin(), v->filters.end(),
                     [&](const FjelkMacFilter& f) { return f.mac == mac && f.vlan == vlan; });
}

void FjelkFirmware::SwitchConfig(Answer& a) {
  // The main VSI comes after the other VSIs: a reader that takes the last
  // VSI of a page as its own finds it.
  std::vector<FjelkSwitchElement> all;
  // VEBs are held back here so that they can follow the main VSI in the list, which keeps it the
  // last VSI.
  std::vector<FjelkSwitchElement> vebs;
  FjelkSwitchElement main{};
  for (const FjelkSwitchElement& e : switch_->Elements()) {
    if (e.type == kFjelkElementVsi && e.seid == switch_->main_seid()) main = e;
    else if (e.type == kFjelkElementVeb) vebs.push_back(e);
    else all.push_back(e);
  }
  all.push_back(main);
  all.insert(all.end(), vebs.begin(), vebs.end());
  std::size_t first = 0;
  const std::uint16_t cursor = a.P16(16);
  // The cursor is the seid of the first element to report, and 0 starts from the beginning. A seid
  // that is no longer in the list runs to the end, which gives an empty page and a next cursor of
  // 0.
  if (cursor != 0) {
    while (first < all.size() && all[first].seid != cursor) ++first;
  }
  // A buffer without room for the header and one element goes through Output only to fail there:
  // it answers out of memory with 32 bytes as the size needed.
  if (a.buffer_length() < kSwitchHeaderBytes + kSwitchElementBytes) {
    a.Output(std::vector<std::uint8_t>(kSwitchHeaderBytes + kSwitchElementBytes));
    return;
  }
  // A 64-byte buffer has room for (64 - 16) / 16 = 3 elements. With seven in the list the first
  // page reports three, and the total in bytes 2 and 3 still says seven.
  const std::size_t fit = (a.buffer_length() - kSwitchHeaderBytes) / kSwitchElementBytes;
  const std::size_t reported = std::min(fit, all.size() - first);
  std::vector<std::uint8_t> bytes(kSwitchHeaderBytes + reported * kSwitchElementBytes, 0);
  Put16(&bytes[0], static_cast<std::uint16_t>(reported));
  Put16(&bytes[2], static_cast<std::uint16_t>(all.size()));
  for (std::size_t i = 0; i < reported; ++i) {
    std::uint8_t* p = &bytes[kSwitchHeaderBytes + i * kSwitchElementBytes];
    const FjelkSwitchElement& e = all[first + i];
    p[0] = e.type;
    Put16(p + 2, e.seid);
    Put16(p + 4, e.uplink);
    Put16(p + 6, e.downlink);
  }
  // The next cursor is the seid of the first element left out, all[3] in that example. 0 tells the
  // reader that the list is complete.
  a.Set16(16, first + reported < all.size() ? all[first + reported].seid : 0);
  a.Output(std::move(bytes));
}

void FjelkFirmware::PortParameters(Answer& a) {
  // Save bad packets, pad short packets, double VLAN: the MAC pads and keeps
  // its own bad-packet setting; the bad-frame VSI must exist.
  const std::uint16_t vsi = a.P16(18);
  // VSI 0 means none was given and passes unchecked.
  if (vsi != 0 && switch_->FindVsi(vsi) == nullptr) a.rc = kFjelkRcNoElement;
}

// The block must be in the host's buffer before the switch is touched. The seid, number and counts
// are written back only after a successful add, so the lookup of the new seid is used without a
// null check.
void FjelkFirmware::AddVsi(Answer& a) {
  if (!a.Input(kFjelkVsiBlockBytes)) return;
  FjelkVsiBlock block{};
  std::copy_n(a.buffer.begin(), kFjelkVsiBlockBytes, block.begin());
  std::uint16_t seid = 0;
  a.rc = switch_->AddVsi(a.P16(16), a.P8(18), a.P8(20), a.P16(22), block, &seid);
  if (a.rc != 0) return;
  const FjelkVsi* vsi = switch_->FindVsi(seid);
  a.Set16(16, seid);
  a.Set16(18, vsi->number);
  a.Set16(20, static_cast<std::uint16_t>(switch_->vsi_count()));
  a.Set16(22, static_cast<std::uint16_t>(kVsisInDevice - switch_->vsi_count()));
}

// The VSI counts are written back whether or not the update succeeded; the return code alone tells
// the two apart.
void FjelkFirmware::UpdateVsi(Answer& a) {
  if (!a.Input(kFjelkVsiBlockBytes)) return;
  FjelkVsiBlock block{};
  std::copy_n(a.buffer.begin(), kFjelkVsiBlockBytes, block.begin());
  a.rc = switch_->UpdateVsi(a.P16(16), block);
  a.Set16(20, static_cast<std::uint16_t>(switch_->vsi_count()));
  a.Set16(22, static_cast<std::uint16_t>(kVsisInDevice - switch_->vsi_count()));
}

void FjelkFirmware::GetVsi(Answer& a) {
  const std::uint16_t seid = a.P16(16);
  const FjelkVsi* vsi = switch_->FindVsi(seid);
  if (vsi == nullptr) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  // Works on a copy, so clearing the first word leaves the switch's own block as it was.
  std::vector<std::uint8_t> block(vsi->block.begin(), vsi->block.end());
  Put16(&block[0], 0);  // the valid-sections word is the writer's, not part of the state
  // Output has already set the code and the needed length when the buffer is too small. The fields
  // below then keep the command's own bytes, as the write-back starts as a copy of the command.
  if (!a.Output(std::move(block))) return;
  a.Set16(18, vsi->number);
  a.Set16(20, static_cast<std::uint16_t>(switch_->vsi_count()));
  a.Set16(22, static_cast<std::uint16_t>(kVsisInDevice - switch_->vsi_count()));
}

void FjelkFirmware::AddVeb(Answer& a) {
  std::uint16_t seid = 0;
  a.rc = switch_->AddVeb(a.P16(16), a.P16(18), a.P16(20), a.P8(22), &seid);
  // On failure bytes 24 and 25 are left as the command had them.
  if (a.rc == 0) a.Set16(24, seid);
}

void FjelkFirmware::VebParameters(Answer& a) {
  const FjelkVeb* veb = switch_->FindVeb(a.P16(16));
  if (veb == nullptr) {
    a.rc = kFjelkRcNoElement;
    return;
  }
  a.Set16(18, veb->seid);
  a.Set16(20, veb->uplink == 0 ? 1 : 0);  // floating
  a.Set16(22, veb->stat_index);
  a.Set16(24, static_cast<std::uint16_t>(switch_->veb_count()));
  // The elements still free, counted against a limit of 16 VEBs.
  a.Set16(26, static_cast<std::uint16_t>(16 - switch_->veb_count()));
}

void FjelkFirmware::DeleteElement(Answer& a) { a.rc = switch_->DeleteElement(a.P16(16)); }

// A bad seid, a zero count or a short buffer refuses the command before any filter is added. After
// that each element is tried on its own: one that fails leaves the others in place, and the code
// of the last failure is the one answered.
void FjelkFirmware::AddMacVlan(Answer& a) {
  const std::uint16_t count = a.P16(16);
  std::uint16_t seid = 0;
  if (!CommandSeid(a.P16(18), &seid) || switch_->FindVsi(seid) == nullptr || count == 0 ||
      !a.Input(std::size_t{count} * kMacVlanElementBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &a.buffer[i * kMacVlanElementBytes];
    FjelkMacFilter filter;
    std::copy_n(e, 6, filter.mac.begin());
    filter.vlan = Get16(e + 6) & 0x0FFF;
    filter.flags = Get16(e + 8);
    filter.queue = Get16(e + 10);
    const std::uint16_t rc = switch_->AddFilter(seid, filter);
    if (rc != 0) a.rc = rc;
  }
}

void FjelkFirmware::RemoveMacVlan(Answer& a) {
  const std::uint16_t count = a.P16(16);
  std::uint16_t seid = 0;
  if (!CommandSeid(a.P16(18), &seid) || switch_->FindVsi(seid) == nullptr || count == 0 ||
      !a.Input(std::size_t{count} * kMacVlanElementBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  // The command's buffer is read-only to the handler, so the per-element results go into a copy,
  // which is handed back as the answer.
  std::vector<std::uint8_t> elements(a.buffer.begin(),
                                     a.buffer.begin() + static_cast<std::ptrdiff_t>(count * kMacVlanElementBytes));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* e = &elements[i * kMacVlanElementBytes];
    FjelkMac mac{};
    std::copy_n(e, 6, mac.begin());
    const bool ignore_vlan = (Get16(e + 8) & kFjelkFilterIgnoreVlan) != 0;
    if (switch_->RemoveFilter(seid, mac, Get16(e + 6) & 0x0FFF, ignore_vlan) != 0) {
      e[10] = 0xFF;  // element error: no such filter
      a.rc = kFjelkRcNoElement;
    } else {
      e[10] = 0;
    }
  }
  // Output can set a code of its own, so the removal's result is saved and put back after it.
  const std::uint16_t rc = a.rc;
  a.Output(std::move(elements));
  a.rc = rc;
}

// Cloud filters: byte 16 the element count, 18 the VSI; 64 bytes per element.
// A removal takes the elements equal to the ones given; one that is not
// there answers "no element".
void FjelkFirmware::AddCloudFilters(Answer& a) {
  // Unlike the MAC filter commands, bit 15 of the VSI field is not required here; it is just
  // masked off. Elements are stored without a check for duplicates, so the same one can be held
  // twice.
  const std::uint8_t count = a.P8(16);
  FjelkVsi* vsi = switch_->FindVsi(a.P16(18) & 0x3FF);
  if (vsi == nullptr || count == 0 || !a.Input(std::size_t{count} * kCloudElementBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kCloudElementBytes> element{};
    std::copy_n(&a.buffer[i * kCloudElementBytes], kCloudElementBytes, element.begin());
    vsi->cloud_filters.push_back(element);
  }
}

void FjelkFirmware::RemoveCloudFilters(Answer& a) {
  const std::uint8_t count = a.P8(16);
  FjelkVsi* vsi = switch_->FindVsi(a.P16(18) & 0x3FF);
  if (vsi == nullptr || count == 0 || !a.Input(std::size_t{count} * kCloudElementBytes)) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kCloudElementBytes> element{};
    std::copy_n(&a.buffer[i * kCloudElementBytes], kCloudElementBytes, element.begin());
    // Each element given removes one stored copy, so a filter added twice needs two removals. A
    // missing one sets the error, and the rest are still worked through.
    auto it = std::find(vsi->cloud_filters.begin(), vsi->cloud_filters.end(), element);
    if (it == vsi->cloud_filters.end()) {
      a.rc = kFjelkRcNoElement;
      continue;
    }
    vsi->cloud_filters.erase(it);
  }
}

void FjelkFirmware::SetPromiscuous(Answer& a) {
  std::optional<std::uint16_t> vlan;
  // Bit 15 marks the VLAN as given: 0x8064 limits the setting to VLAN 100, while 0x0064 passes no
  // VLAN at all.
  if (a.P16(22) & kSeidValid) vlan = static_cast<std::uint16_t>(a.P16(22) & 0x0FFF);
  a.rc = switch_->SetPromiscuous(a.P16(20), a.P16(16), a.P16(18), vlan);
}

}  // namespace sim
