// The 40G module's register and filter operations: register-access test, the
// own MAC filter removal, RSS (limits, set-up, hash key and lookup table),
// FCoE receive filtering, wake-up filters and status, the transmit-offload
// context and the slots answered with fixed values.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with __LINE__ to both the allocation and the release of the lookup table in
// _OxaFjelkSetupRssByAq.
constexpr const char kSource[] = "fjelk_i_filters.cpp";

constexpr std::uint32_t kResetStatus = 0xB8188;
constexpr std::uint32_t kQueueFilterControl = 0x1C0AC0;
constexpr std::uint32_t kRssHashEnable0 = 0x245900;
// Shared by two routines: _OxaFjelkSetupRss writes the whole register, while
// _OxaFjelkEnableRxFcoeFiltering changes only bits 4 and 5 of it.
constexpr std::uint32_t kRssHashEnable1 = 0x245980;
constexpr std::uint32_t kRssLookupTable = 0x240000;
constexpr std::uint32_t kRssHashKey = 0x244800;
// Neighbouring words of the hash key and of the lookup table lie 128 bytes apart, not 4, so key
// word 2 is at 0x244800 + 2 * 128 = 0x244900.
constexpr std::uint32_t kRegisterStride = 128;
constexpr std::uint32_t kRssHashKeyBytes = 52;

// The sample key of the published receive-side scaling description, padded
// with zeros to the 52 bytes the controller takes.
constexpr std::uint8_t kRssKey[kRssHashKeyBytes] = {
    0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
    0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
    0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

// Byte offsets in the VSI properties (firmware format): the valid-sections
// word and the first traffic-class mapping word.
constexpr std::uint32_t kVsiValidSections = 0;
constexpr std::uint32_t kVsiTcMapping = 62;

// The adapter record's transmit-offload record.
struct TxOffloadRecord {
  // Left out of the comparison in _OxaFjelkSetupTxOffloadContext, as PayloadLength and
  // ContextChanged are, so a change in it alone does not call for a new context.
  std::uint16_t RequestBits;
  std::uint16_t MacHeaderLength;
  std::uint16_t IpHeaderLength;
  std::uint16_t IpKind;
  std::uint16_t L4HeaderLength;
  std::uint16_t L4Kind;
  std::uint32_t SegmentSize;
  std::uint16_t PayloadLength;
  std::uint8_t ContextFlag;
  std::uint8_t TunnelLengths[2];
  // Set to 1 in the stored copy when the compared fields differ from the previous request;
  // otherwise it is stored as the caller passed it.
  std::uint8_t ContextChanged;
};
// Guards the copies in _OxaFjelkSetupTxOffloadContext, which move sizeof(TxOffloadRecord) bytes in
// and out of the adapter record's parameter area.
static_assert(sizeof(TxOffloadRecord) <= OXA_TX_OFFLOAD_PARAMETERS_SIZE);

// Stores the low byte first whatever the host's byte order, and needs no alignment of p: 0x0600
// becomes the bytes 00 06.
void Put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The PF term of the wake-up registers.
std::uint32_t WakeUpTerm(OXA_ADAPTER_HANDLE handle) {
  // The result is a byte offset added to a register address, four bytes per function: pf_id 3
  // gives 12. With flash protection on or in debug mode it is 0, so the access goes to the first
  // register of the row whatever pf_id holds.
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (OxaGetFlashProtectionMode(handle) != 0 || family->debug_mode) return 0;
  return family->hw.pf_id * 4u;
}

// Read-modify-write, so bits already set in the register stay set. It reports nothing to the
// caller.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  std::uint32_t value = 0;
  (void)_OxaFjelkReadMacRegister32ViaAq(handle, offset, &value);
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, offset, value | bits);
}

}  // namespace

// Reads one register until it gives something other than all ones, the value a PCI read returns
// when the device does not answer. A failed read call ends the test at once with its own status;
// only the all-ones answer is retried.
OXA_STATUS _OxaFjelkTestRegisterAccess(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering %s\n", "_OxaFjelkTestRegisterAccess");
  std::uint32_t value = 0xFFFFFFFFu;
  for (std::uint32_t k = 0; k <= 10; ++k) {
    // The wait grows with the square of the attempt: none before the first read, then 10, 40, 90
    // and so on up to 1000 ms. A device that stays silent costs 3850 ms in all before the error is
    // returned.
    OxaDelayMilliseconds(k * k * 10);
    const OXA_STATUS status = _OxaFjelkReadMacRegister32(handle, kResetStatus, &value);
    if (status != OXA_SUCCESS) return status;
    if (value != 0xFFFFFFFFu) return OXA_SUCCESS;
  }
  OxaDebugPrint(FJELK_DEBUG_INIT, "Cannot access to registers - the read register value is 0x%X\n",
                value);
  return FJELK_OXA_REGISTERS_INACCESSIBLE;
}

BOOLEAN _OxaFjelkIsRoskimVfDevice(std::uint16_t device_id) {
  return device_id == FJELK_DEVICE_ID_ROSKIM_VF ? TRUE : FALSE;
}

// Returns nothing, so a caller learns of a failure only from the debug output. Each step depends
// on the one before it, and the first failure ends the removal.
void _OxaFjelkRemoveMacSaDaFilter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering %s\n", "_OxaFjelkRemoveMacSaDaFilter");
  if (_OxaFjelkGetSwitchConfiguration(handle) != OXA_SUCCESS) {
    OxaDebugPrint(0x1000, "ERROR: can't read switch configuration\n");
    return;
  }
  std::uint8_t element[16] = {};
  if (OxaReadAdapterMacAddress(handle, element) != OXA_SUCCESS) {
    OxaDebugPrint(0x1000, "ERROR: can't read MAC address from device\n");
    return;
  }
  // MAC address, VLAN 0, flags 1 (perfect match).
  element[6] = 0;
  element[7] = 0;
  element[8] = 1;
  element[9] = 0;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The count of 1 matches the single 16-byte element. The switch element is main_vsi_seid, which
  // is used only once the switch configuration has been read successfully.
  if (fjelk_aq_remove_macvlan(&family->hw, static_cast<std::uint16_t>(family->main_vsi_seid),
                              element, 1, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(0x1000, "ERROR: can't remove MAC/VLAN filter\n");
  }
}

// ---------------------------------------------------------------------------
// RSS

OXA_STATUS _OxaFjelkSetupRssByRegisters(OXA_ADAPTER_HANDLE handle) {
  // Thirteen words cover the 52 key bytes, the first byte of each group going into the lowest
  // bits: 6d 5a 56 da is written as 0xDA565A6D.
  for (std::uint32_t i = 0; i < kRssHashKeyBytes / 4; ++i) {
    const std::uint8_t* p = kRssKey + 4 * i;
    const std::uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    (void)_OxaFjelkWriteMacRegister32(handle, kRssHashKey + kRegisterStride * i, word);
  }
  const std::uint32_t size = _OxaFjelkHw(handle)->dev_caps.rss_table_size;
  for (std::uint32_t i = 0; i < size / 4; ++i) {
    std::uint32_t word = 0;
    // Each word holds four one-byte table entries. Even words become 0x03020100 and odd ones
    // 0x07060504, so the table repeats queues 0 to 7, the same spread that _OxaFjelkSetupRssByAq
    // builds.
    for (std::uint32_t j = 0; j < 4; ++j) word |= (4 * (i % 2) + j) << (8 * j);
    (void)_OxaFjelkWriteMacRegister32(handle, kRssLookupTable + kRegisterStride * i, word);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkSetupRssByAq(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The key and table commands take a VSI number rather than the switch element id. The ids are
  // offset by 512, so 514 means VSI 2.
  const auto vsi = static_cast<std::uint16_t>(family->main_vsi_seid - 512);
  std::uint8_t key[kRssHashKeyBytes];
  std::memcpy(key, kRssKey, sizeof key);
  FJELK_STATUS sc = fjelk_aq_set_rss_key(&family->hw, vsi, key);
  if (sc != FJELK_SUCCESS) {
    OxaDebugPrint(0x800000, "ERROR: failed to setup RSS Key (SC %d)\n", sc);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  const std::uint32_t size = family->hw.dev_caps.rss_table_size;
  // A table size of 0 still asks for one byte, so a null result means only that the allocation
  // failed.
  auto* table = static_cast<std::uint8_t*>(OxaAllocateMemory(size != 0 ? size : 1, kSource, __LINE__));
  if (table == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  // The entries must stay below the eight queues that _OxaFjelkSetupRss maps for the VSI, hence
  // the remainder by 8.
  for (std::uint32_t n = 0; n < size; ++n) table[n] = static_cast<std::uint8_t>(n % 8);
  sc = fjelk_aq_set_rss_lut(&family->hw, vsi, true, table, static_cast<std::uint16_t>(size));
  // Released before the status is looked at, so the success and the failure exit both leave
  // nothing allocated.
  OxaFreeMemory(table, kSource, __LINE__);
  if (sc != FJELK_SUCCESS) {
    OxaDebugPrint(0x800000, "ERROR: failed to setup RSS LUT (SC %d)\n", sc);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

// Turning RSS on runs in a fixed order: table size, key and table contents, hash enables, then the
// VSI's queue mapping. Turning it off only clears the hash enables; the key, the table and the
// queue mapping stay as they were.
OXA_STATUS _OxaFjelkSetupRss(OXA_ADAPTER_HANDLE handle, std::uint8_t on) {
  OxaDebugPrint(FJELK_DEBUG_ENTRY_INIT, "Entering %s.\n", "_OxaFjelkSetupRss");
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  if (!hw->dev_caps.rss) {
    OxaDebugPrint(0x100000, "RSS is not supported by this device.\n");
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  if (!on) {
    fjelk_write_rx_ctl(hw, kRssHashEnable0, 0);
    fjelk_write_rx_ctl(hw, kRssHashEnable1, 0);
    return OXA_SUCCESS;
  }
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, kQueueFilterControl, &control);
  // Bit 16 tells the controller the table size and has to agree with the number of entries written
  // next. It is set for 512 entries and cleared for every other size.
  control = hw->dev_caps.rss_table_size == 512 ? control | 0x10000u : control & ~0x10000u;
  (void)OxaWriteMacRegister32(handle, kQueueFilterControl, control);
  const OXA_STATUS programmed = OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_ROSKIM
                                    ? _OxaFjelkSetupRssByAq(handle)
                                    : _OxaFjelkSetupRssByRegisters(handle);
  // Hashing is switched on only after this check, so received packets are not spread by a key or
  // table that failed to load.
  if (programmed != OXA_SUCCESS) return programmed;
  fjelk_write_rx_ctl(hw, kRssHashEnable0, 0x80000000u);
  fjelk_write_rx_ctl(hw, kRssHashEnable1, 0x7A1E);
  (void)OxaDisableRxQueue(handle, 0);
  (void)OxaFreeReceiveResourcesPerQueue(handle, 0);
  // The current properties are fetched first because the two words below are patched into that
  // buffer, which is then sent back.
  if (fjelk_aq_get_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(0x800800, "Error - failed to setup VSI loopback (SC %d)\n", hw->aq.asq_last_status);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  // Queue-mapping section only: eight queues from queue 0 for the first
  // traffic class.
  Put16(family->main_vsi.info + kVsiValidSections, 0x40);
  // The value is 0x0600: the queue count is given as a power of two in the bits from 9 up, 3 for
  // eight queues, and the low bits hold the first queue, 0. Changing the count means changing the
  // lookup table entries too.
  Put16(family->main_vsi.info + kVsiTcMapping, static_cast<std::uint16_t>(3u << 9));
  (void)fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// FCoE, wake-up, offload context, fixed answers

OXA_STATUS _OxaFjelkEnableRxFcoeFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  // The other hash enables are kept. Since _OxaFjelkSetupRss writes 0x7A1E over the whole
  // register, which lacks bit 5, this routine has to run after it for both bits to hold.
  const std::uint32_t rx_control = fjelk_read_rx_ctl(hw, kRssHashEnable1);
  if (!enable) {
    fjelk_write_rx_ctl(hw, kRssHashEnable1, rx_control & ~0x30u);
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  fjelk_write_rx_ctl(hw, kRssHashEnable1, rx_control | 0x30u);
  const std::uint32_t vsi = family->main_vsi_seid - 512;
  struct Change {
    std::uint32_t offset, set, clear;
  };
  // Each entry names the bits to set and the bits to clear in one register. The last address
  // depends on the VSI: with main_vsi_seid 514 it is 0x206000 + 4 * 2 = 0x206008.
  const Change changes[] = {{kQueueFilterControl, 1u << 18, 0},
                            {0x269BA4, 0, 1u << 2},
                            {0x245700, 0, 0xEEu},
                            {0x206000 + 4 * vsi, 1u << 11, 0}};
  OXA_STATUS status = OXA_SUCCESS;
  for (const Change& change : changes) {
    std::uint32_t value = 0;
    status = OxaReadMacRegister32(handle, change.offset, &value);
    if (status != OXA_SUCCESS) continue;
    (void)OxaWriteMacRegister32(handle, change.offset, (value | change.set) & ~change.clear);
  }
  return status;
}

OXA_STATUS _OxaFjelkSetWakeUpFilters(OXA_ADAPTER_HANDLE handle, std::uint32_t filters) {
  const std::uint32_t term = WakeUpTerm(handle);
  // Two filter masks have a code of their own, 2 and 0xF00FF. Any other value, 0 included, is
  // programmed as code 1 and not rejected.
  const std::uint32_t code = filters == 2 ? 2 : filters == 0xF00FF ? 11 : 1;
  SetBits(handle, 0xB8080 + term, 1u << 0);
  SetBits(handle, 0x6B200 + term, 1u << 5);
  SetBits(handle, 0x6C800, 1u << 0);
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, 0x6B400 + term, code);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkClearWakeUpStatus(OXA_ADAPTER_HANDLE handle) {
  return _OxaFjelkWriteMacRegister32ViaAq(handle, 0x6B600 + WakeUpTerm(handle), 0xFFFFFFFFu);
}

OXA_STATUS _OxaFjelkGetWakeUpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t value = 0;
  const OXA_STATUS read = _OxaFjelkReadMacRegister32ViaAq(handle, 0x6B600, &value);
  if (read != OXA_SUCCESS) return read;
  // Bits 0 and 1 count only while bit 2 is set. They are ORed into *status, so the caller has to
  // initialise it, and bits it already holds survive.
  if (value & 0x4) *status |= value & 0x3;
  return OXA_SUCCESS;
}

// Stores the request in the adapter record and marks whether it needs a new context compared with
// the one stored before.
OXA_STATUS _OxaFjelkSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters) {
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  TxOffloadRecord stored;
  TxOffloadRecord incoming;
  // Both records are copied to locals, so the caller's buffer is not modified and need not be
  // aligned for the structure.
  std::memcpy(&stored, record->TxOffloadParameters, sizeof stored);
  std::memcpy(&incoming, parameters, sizeof incoming);
  // Only the header layout and segment size make a new context.
  TxOffloadRecord a = stored;
  TxOffloadRecord b = incoming;
  // Fields that do not shape the context are zeroed in the comparison copies only; incoming keeps
  // its values for the store below.
  a.RequestBits = b.RequestBits = 0;
  a.PayloadLength = b.PayloadLength = 0;
  a.ContextChanged = b.ContextChanged = 0;
  const bool changed = std::memcmp(&a, &b, sizeof a) != 0;
  if (changed) incoming.ContextChanged = 1;
  // Stored even when nothing relevant changed, so the next call compares with the latest request
  // and the payload length and request bits stay current.
  std::memcpy(record->TxOffloadParameters, &incoming, sizeof incoming);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkConfigurePacketBuffers(OXA_ADAPTER_HANDLE, BOOLEAN, void*) {
  return OXA_STATUS_NOT_IMPLEMENTED;
}

std::uint32_t _OxaFjelkGetInterruptCauseMask(OXA_ADAPTER_HANDLE) { return 0xFFFFFFFFu; }
