/*
 * Models the pluggable module's EEPROM, fills it from a description, and defines the controller's
 * simple registers. Module reads and writes both go through Byte, which turns device, address and
 * page into one cell of the config maps or null, while Write first tests whether that cell may
 * change. NorlMiscState copies the configuration when it is built, so later edits of the config do
 * not reach it. Of the registers defined here, only the sideband enable has a write hook that
 * changes that state.
 */
#include "sim/devices/norl_misc_regs.h"

#include <cstring>
#include <string>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kNorlMiscRegsAll = 0xFFFFFFFFu;
constexpr std::uint8_t kUserPageA0 = 2;
constexpr std::uint16_t kUserLastA2 = 247;

// Fills a fixed-width field without a terminator: "QDA-100G-1M" has 11 characters, so a width of
// 16 adds five spaces. Longer text is cut at width. The caller must keep at + width within the
// half, because the indexing is unchecked.
void PutText(std::array<std::uint8_t, kNorlModuleHalf>& half, std::size_t at, const char* text, std::size_t width) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < width; ++i) half[at + i] = static_cast<std::uint8_t>(i < n ? text[i] : ' ');
}

}  // namespace

NorlModuleEepromConfig NorlDefaultModuleEeprom() {
  NorlModuleEepromConfig c;
  std::array<std::uint8_t, kNorlModuleHalf> lower{};
  lower[0] = 0x11;  // identifier: QSFP28
  lower[1] = 0x07;  // revision
  lower[2] = 0x00;  // paged memory, data ready
  c.lower[kNorlModuleA0] = lower;
  std::array<std::uint8_t, kNorlModuleHalf> page0{};
  page0[0] = 0x11;          // byte 128: identifier
  page0[2] = 0x23;          // byte 130: no separable connector (direct attach)
  page0[3] = 0x80;          // byte 131: extended compliance in byte 192
  page0[64] = 0x0B;         // byte 192: 100G copper, four lanes
  PutText(page0, 20, "TORQ SIM CABLES", 16);  // bytes 148-163: vendor name
  PutText(page0, 40, "QDA-100G-1M", 16);      // bytes 168-183: part number
  c.upper[{kNorlModuleA0, 0}] = page0;
  // The user page needs an entry even though it is all zero: Byte finds no cell in an absent page,
  // so writes to it would be dropped.
  c.upper[{kNorlModuleA0, kUserPageA0}] = {};
  c.lower[kNorlModuleA2] = {};
  c.upper[{kNorlModuleA2, 0}] = {};
  return c;
}

bool NorlModuleEeprom::Answers(std::uint8_t device) const {
  return config_.present && (device == kNorlModuleA0 || device == kNorlModuleA2);
}

// Maps an address to its cell: 148 on page 0 becomes index 20 of that upper half. The lower half
// ignores the page and is created as zeros when absent, but an absent upper page gives null, which
// Read turns into 0 and Write into no change.
std::uint8_t* NorlModuleEeprom::Byte(std::uint8_t device, std::uint16_t address, std::optional<std::uint8_t> page) {
  if (!Answers(device) || address > 255) return nullptr;
  if (address < kNorlModuleHalf) return &config_.lower[device][address];
  const std::uint8_t selected = page ? *page : config_.lower[device][kNorlModulePageSelect];
  auto it = config_.upper.find({device, selected});
  if (it == config_.upper.end()) return nullptr;
  return &it->second[address - kNorlModuleHalf];
}

std::uint8_t NorlModuleEeprom::Read(std::uint8_t device, std::uint16_t address,
                                    std::optional<std::uint8_t> page) const {
  const std::uint8_t* byte = const_cast<NorlModuleEeprom*>(this)->Byte(device, address, page);
  return byte != nullptr ? *byte : 0;
}

void NorlModuleEeprom::Write(std::uint8_t device, std::uint16_t address, std::optional<std::uint8_t> page,
                             std::uint8_t value) {
  // This must pick the page the same way as Byte does, or the permission would be checked for one
  // page and the write land in another. Answers is asked first so that a foreign device adds no
  // entry to the map.
  const std::uint8_t selected =
      page ? *page : (Answers(device) ? config_.lower[device][kNorlModulePageSelect] : std::uint8_t{0});
  // This tests only the place, not whether it exists. A device that does not answer, or an address
  // above 255, can pass here and is stopped by the null from Byte.
  const bool writable = address == kNorlModulePageSelect ||
                        (device == kNorlModuleA0 && address >= kNorlModuleHalf && selected == kUserPageA0) ||
                        (device == kNorlModuleA2 && address >= kNorlModuleHalf && address <= kUserLastA2 && selected == 0);
  if (!writable) return;
  if (std::uint8_t* byte = Byte(device, address, page)) *byte = value;
}

// Records become maps keyed by id, so when an id appears twice in the list the later value wins.
NorlMiscState::NorlMiscState(const NorlMiscConfig& config) : module(config.module) {
  for (const NorlNvmConfigRecord& r : config.feature_records) feature_records[r.id] = r.value;
  for (const NorlNvmConfigRecord& r : config.immediate_fields) immediate_fields[r.id] = r.value;
}

void NorlDefineMiscRegisters(RegisterFileModel& model, const NorlMiscConfig& config, std::uint8_t pf_id,
                             std::function<NorlMiscState&()> state) {
  using Register = RegisterFileModel::Register;
  auto fixed = [&model](std::uint32_t offset, const char* name, std::uint32_t value) {
    Register r;
    r.name = name;
    r.read_only_mask = kNorlMiscRegsAll;
    r.value = value;
    model.Define(0, offset, std::move(r));
  };
  // The sideband targets are reachable while the low byte reads 0xFF; with
  // the knob the register keeps nothing that is written to it.
  Register enable;
  enable.name = "SB_ACCESS_ENABLE";
  if (config.sideband_stays_off) enable.self_clearing_mask = kNorlMiscRegsAll;
  const bool stays_off = config.sideband_stays_off;
  // Only the low byte counts: writing 0x1FF enables the sideband, and writing 0xFE disables it
  // again. The knob is captured by value because the hook outlives the config reference.
  enable.on_write = [state, stays_off](std::uint32_t, std::uint32_t written) {
    state().sideband_enabled = !stays_off && (written & 0xFF) == 0xFF;
  };
  model.Define(0, kNorlRegSidebandEnable, std::move(enable));

  Register interrupts;
  interrupts.name = "PF_INTERRUPT_CONTROL";
  interrupts.read_only_mask = ~0x4u;  // bit 2: the function's MSI interrupts
  model.Define(0, kNorlRegInterruptControl, std::move(interrupts));

  // Each function owns 16 transmit and 16 receive queues: first in the low
  // bits, last in bits 16 on, bit 31 valid.
  const std::uint32_t first = kNorlQueuesPerPf * pf_id;
  // For function 1 the first queue is 16 and the last is 31, which gives 0x801F0010.
  const std::uint32_t alloc = 0x80000000u | (first + kNorlQueuesPerPf - 1) << 16 | first;
  fixed(kNorlRegTxQueueAlloc, "PFLAN_TX_QALLOC", alloc);
  fixed(kNorlRegRxQueueAlloc, "PFLAN_RX_QALLOC", alloc);

  fixed(kNorlRegPortStatus, "PORT_STATUS", 0x3);
  fixed(kNorlRegPciStatus1, "PCI_STATUS1", 0x1);
  fixed(kNorlRegVendorId, "PCI_VENDOR_ID", OXA_MAKER_VENDOR_ID);
  fixed(kNorlRegMacRxEnable, "MAC_RX_ENABLE", 0x1);
  Register pf_state;
  pf_state.name = "PF_STATE";
  pf_state.read_only_mask = ~0xFu;
  model.Define(0, kNorlRegPfState, std::move(pf_state));
}

// Overlays the description on what config already holds. Pages that are not named keep their
// earlier content, so an object with only "present" still describes the default cable. A named
// page replaces its whole half.
void NorlMiscFromDescription(const Fields& f, NorlMiscConfig& config) {
  config.sideband_stays_off = f.Boolean("sideband_stays_off", config.sideband_stays_off);
  if (!f.Has("module_eeprom")) return;
  const nlohmann::json& object = f.Raw("module_eeprom");
  if (!object.is_object()) throw DescriptionError(f.PathOf("module_eeprom"), "expected an object");
  Fields m(object, f.PathOf("module_eeprom"));
  m.Allow({"present", "a0", "a2"});
  config.module.present = m.Boolean("present", true);
  for (const auto& [key, device] : {std::pair<const char*, std::uint8_t>{"a0", kNorlModuleA0}, {"a2", kNorlModuleA2}}) {
    if (!m.Has(key)) continue;
    const nlohmann::json& pages = m.Raw(key);
    const std::string path = m.PathOf(key);
    if (!pages.is_object()) throw DescriptionError(path, "expected {\"lower\" or page number: hex bytes}");
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      const std::string at = path + "." + it.key();
      const std::string bytes = ParseHexBytes(*it, at);
      if (bytes.size() > kNorlModuleHalf) throw DescriptionError(at, "at most 128 bytes");
      // Starts from zeros, so a page given with fewer than 128 bytes reads 0 in the rest.
      std::array<std::uint8_t, kNorlModuleHalf> half{};
      std::memcpy(half.data(), bytes.data(), bytes.size());
      if (it.key() == "lower") {
        config.module.lower[device] = half;
      } else {
        // The key is text, so it is wrapped as a JSON value for the same number parser; the limit
        // 0xFF matches the one-byte page in the map key.
        const auto page = static_cast<std::uint8_t>(ParseUnsigned(nlohmann::json(it.key()), at, 0xFF));
        config.module.upper[{device, page}] = half;
      }
    }
  }
}

}  // namespace sim
