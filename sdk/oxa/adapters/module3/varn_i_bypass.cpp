// The bypass operations: each event's action and the watchdog live in the
// controller's word 0; the event log sits in the controller's EEPROM.
#include "sdk/oxa/adapters/module3/varn_i_bypass.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Reads and changes the bypass controller's settings as bit fields of one word, and walks its
// event log byte by byte through EEPROM reads. The setters hand a mask and a value to Set, so a
// change is confined to its own field; the getters fetch the word through ReadWord0 and decode it.
// Event fields, the watchdog enable bit and the timeout field do not overlap. Clearing the log
// needs a request exchange first, because the answer tells where the log starts and which entry is
// the newest.
constexpr OXA_STATUS kControllerUnreadable = 0xC86A0006;
constexpr std::uint32_t kEvents = 6;
constexpr std::uint32_t kWatchdogEnable = 0x4000;
constexpr std::uint32_t kWatchdogTimeoutShift = 16;
constexpr std::uint32_t kWatchdogTimeoutMask = 0x70000;
// Action code 4 is the field's 0 for events 1 to 5.
constexpr std::uint32_t kActionNone = 4;

// The log.
constexpr std::uint32_t kLogEntries = 43;
constexpr std::uint32_t kEntryBytes = 5;
constexpr std::uint32_t kLogRequest = 0xA0000100;
constexpr std::uint32_t kWriteBit = 0x20000000;
constexpr std::uint32_t kEntryValid = 1u << 26;
constexpr std::uint32_t kEntryLast = 1u << 27;
constexpr std::uint32_t kEepromByteWrite = 0xA0010000;
constexpr std::uint32_t kDebugLog = 0x40;

// Bit position of an event's 2-bit field in word 0.
constexpr std::uint32_t kEventShift[kEvents] = {0, 4, 6, 8, 10, 12};

// A failed exchange gives OXA_INVALID_PARAMETER here, the same as a bad handle, whereas ReadWord0
// tells the two apart.
OXA_STATUS Set(OXA_ADAPTER_HANDLE handle, std::uint32_t mask, std::uint32_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  return varn_bypass_set(hw, 0, mask, value) == VARN_SUCCESS ? OXA_SUCCESS : OXA_INVALID_PARAMETER;
}

OXA_STATUS ReadWord0(OXA_ADAPTER_HANDLE handle, std::uint32_t* word) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  return varn_bypass_rw(hw, 0, word) == VARN_SUCCESS ? OXA_SUCCESS : kControllerUnreadable;
}

// The address is kept beside the value because the write-back comes only after the whole walk.
struct LogEntry {
  std::uint32_t value;
  std::uint32_t address;
  std::uint8_t fifth;
};

}  // namespace

// Event 2 with action 3 gives mask 0xC0 and value 0xC0. Action 4 does not fit the 2-bit field and
// is stored as 0.
OXA_STATUS _OxaVarnSetBypassEventAction(OXA_ADAPTER_HANDLE handle, std::uint32_t event, std::uint32_t action) {
  if (event >= kEvents || action > kActionNone) return OXA_INVALID_PARAMETER;
  const std::uint32_t field = action == kActionNone ? 0 : action;
  return Set(handle, 3u << kEventShift[event], field << kEventShift[event]);
}

// Three bits hold the code, so 7 is the limit; code 5 is written as 0x50000.
OXA_STATUS _OxaVarnSetBypassWatchdogTimeout(OXA_ADAPTER_HANDLE handle, std::uint32_t code) {
  if (code > 7) return OXA_INVALID_PARAMETER;
  return Set(handle, kWatchdogTimeoutMask, code << kWatchdogTimeoutShift);
}

OXA_STATUS _OxaVarnEnableBypassWatchdog(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return Set(handle, kWatchdogEnable, enable ? kWatchdogEnable : 0u);
}

OXA_STATUS _OxaVarnGetBypassEventAction(OXA_ADAPTER_HANDLE handle, std::uint32_t event, std::uint32_t* action) {
  if (action == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t word = 0;
  const OXA_STATUS status = ReadWord0(handle, &word);
  if (status != OXA_SUCCESS) return status;
  // Checked after the read, so an unreadable controller is reported ahead of a bad event number.
  // The check must stay before the shift table is indexed.
  if (event >= kEvents) return OXA_INVALID_PARAMETER;
  // A field of 0 reads back as action 4 for events 1 to 5, but as 0 for event 0, so action 4 set
  // on event 0 comes back as 0.
  const std::uint32_t field = (word >> kEventShift[event]) & 3u;
  *action = field == 0 && event != 0 ? kActionNone : field;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetBypassWatchdog(OXA_ADAPTER_HANDLE handle, std::uint8_t* enabled, std::uint32_t* code) {
  if (enabled == nullptr || code == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t word = 0;
  const OXA_STATUS status = ReadWord0(handle, &word);
  if (status != OXA_SUCCESS) return status;
  *enabled = (word & kWatchdogEnable) != 0 ? 1 : 0;
  *code = (word & kWatchdogTimeoutMask) >> kWatchdogTimeoutShift;
  return OXA_SUCCESS;
}

// Works in two passes: the entries are all read before the first write, so a failed read leaves
// the log unchanged. A failed write leaves the earlier ones in place.
OXA_STATUS _OxaVarnClearBypassLog(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
  auto rw_failed = [] {
    OxaDebugPrint(kDebugLog, "Error in _OxaVarnClearBypassLog: varn_bypass_rw() failed \n");
    return kControllerUnreadable;
  };
  std::uint32_t status = 0;
  if (varn_bypass_rw(hw, kLogRequest, &status) != VARN_SUCCESS) return rw_failed();
  // The same request without the write bit, 0x80000100, fetches the answer; the status of the
  // first exchange is overwritten unused.
  if (varn_bypass_rw(hw, kLogRequest & ~kWriteBit, &status) != VARN_SUCCESS) return rw_failed();
  const std::uint32_t base = status & 0xFF;
  std::uint32_t head = (status >> 20) & 0xFF;

  // Newest entry first, backwards around the 43 entries, up to the end mark.
  LogEntry entries[kLogEntries] = {};
  std::uint32_t collected = 0;
  for (std::uint32_t n = 0; n < kLogEntries; ++n) {
    LogEntry entry{};
    // With base 0x10 and head 3 the entry starts at 3 * 5 + 16 = 31, or 0x1F.
    entry.address = head * kEntryBytes + base;
    std::uint8_t bytes[kEntryBytes] = {};
    for (std::uint32_t b = 0; b < kEntryBytes; ++b) {
      if (varn_bypass_rd_eep(hw, entry.address + b, &bytes[b]) != VARN_SUCCESS) {
        OxaDebugPrint(kDebugLog, "Error in _OxaVarnClearBypassLog: varn_bypass_rd_eep() failed \n");
        return VARN_OXA_EEPROM_READ_FAILED;
      }
    }
    entry.value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                  static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    entry.fifth = bytes[4];
    // An entry that carries the end mark or lacks the valid bit ends the walk and is not collected
    // itself. An empty log therefore ends with no writes and success.
    if ((entry.value & kEntryLast) != 0 || (entry.value & kEntryValid) == 0) break;
    entries[collected++] = entry;
    head = head == 0 ? kLogEntries : head - 1;
  }

  // Each collected entry's last byte written back with bit 3 clear, oldest first.
  for (std::uint32_t i = collected; i-- > 0;) {
    // Offset 3 is the byte that supplied bits 24 to 31 of the value. The address goes into bits 8
    // to 15 and the data into the low byte: an entry at 0x1F with top byte 0x05 gives 0xA0012205.
    const std::uint32_t command =
        kEepromByteWrite | ((entries[i].address + 3) & 0xFF) << 8 | ((entries[i].value >> 24) & 0xF7);
    if (varn_bypass_rw(hw, command, &status) != VARN_SUCCESS) return rw_failed();
  }
  return OXA_SUCCESS;
}

// The numbered slots say nothing of their role, so this pairing must agree with the signatures
// declared in the header.
void _OxaVarnSetupBypassOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  _OxaSetOperation<&O::BypassOperation1>(ops, _OxaVarnSetBypassEventAction);
  _OxaSetOperation<&O::BypassOperation2>(ops, _OxaVarnSetBypassWatchdogTimeout);
  _OxaSetOperation<&O::BypassOperation3>(ops, _OxaVarnEnableBypassWatchdog);
  _OxaSetOperation<&O::BypassOperation4>(ops, _OxaVarnGetBypassEventAction);
  _OxaSetOperation<&O::BypassOperation5>(ops, _OxaVarnGetBypassWatchdog);
  _OxaSetOperation<&O::ClearBypassLog>(ops, _OxaVarnClearBypassLog);
}
