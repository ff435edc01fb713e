// MAC security (Tavroth) and IPsec offload set-up of the 10G controllers
// from Frandle on, the SA tables behind them, and the offload defaults an
// adapter opened for traffic starts with.
//
// Keys and salts go to the controller through the register slot itself, not
// through the adapter layer's traced register write: they never reach the
// debug log.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_tavroth_test_key.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Tavroth registers.
constexpr std::uint32_t kSecTxControl = 0x8800;
constexpr std::uint32_t kSecTxBuffer = 0x8808;
constexpr std::uint32_t kSecRxControl = 0x8D00;
constexpr std::uint32_t kLsecTxCtrl = 0x8A04;
constexpr std::uint32_t kLsecTxScl = 0x8A08;
constexpr std::uint32_t kLsecTxSch = 0x8A0C;
constexpr std::uint32_t kLsecTxSa = 0x8A10;
constexpr std::uint32_t kLsecTxPn0 = 0x8A14;
constexpr std::uint32_t kLsecTxKey0 = 0x8A1C;
constexpr std::uint32_t kLsecRxCtrl = 0x8F04;
constexpr std::uint32_t kLsecRxScl = 0x8F08;
constexpr std::uint32_t kLsecRxSch = 0x8F0C;
constexpr std::uint32_t kLsecRxSa0 = 0x8F10;
constexpr std::uint32_t kLsecRxSa1 = 0x8F14;
constexpr std::uint32_t kLsecRxPn0 = 0x8F18;
constexpr std::uint32_t kLsecRxKey0 = 0x8F20;

// IPsec tables.
constexpr std::uint32_t kRxIndex = 0x8E00;
constexpr std::uint32_t kRxIp = 0x8E04;     // four words
constexpr std::uint32_t kRxSpi = 0x8E14;
constexpr std::uint32_t kRxIpIndex = 0x8E18;
constexpr std::uint32_t kRxKey = 0x8E1C;    // four words
constexpr std::uint32_t kRxSalt = 0x8E2C;
constexpr std::uint32_t kRxMode = 0x8E30;
constexpr std::uint32_t kTxIndex = 0x8900;
constexpr std::uint32_t kTxSalt = 0x8904;
constexpr std::uint32_t kTxKey = 0x8908;    // four words
constexpr std::uint32_t kWriteCommand = 0x80000000;
constexpr std::uint32_t kReadCommand = 0x40000000;
// Bits 12:3 carry the index, so a table index has to stay below 1024. Bit 0 lies outside the
// index, table and command bits; it is the switch that _OxaVarnSetupIpSec sets and clears.
constexpr std::uint32_t kIndexField = 0x1FF8;
constexpr std::uint32_t kTableField = 0x6;
// The table numbers are already shifted into bits 2:1, so they are ORed into the index register as
// they stand.
constexpr std::uint32_t kTableIp = 2;
constexpr std::uint32_t kTableSpi = 4;
constexpr std::uint32_t kTableKey = 6;
// Together with the delay below this bounds a wait at 10000 times 10 microseconds, about 100 ms
// plus the time of the register reads.
constexpr std::uint32_t kPolls = 10000;
constexpr std::uint32_t kPollMicroseconds = 10;

constexpr std::uint32_t kDebugSecurity = 0x18;
constexpr std::uint32_t kDebugSecurityDetail = 0x900004;
constexpr std::uint32_t kDebugSecurityRegister = 0x100004;
constexpr std::uint32_t kDebugTableFull = 0x38;
constexpr std::uint32_t kDebugTableTimeout = 0x20;

// A key or salt word to the controller, past the traced register write.
void WriteSecret(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  // A missing adapter record or write operation is passed over in silence and the status of the
  // write is dropped, so callers get no sign of whether the word arrived.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return;
  auto write = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(record->Operations);
  if (write != nullptr) (void)write(handle, offset, value);
}

// Raises the debug mask by bit 4 while the set-up runs (when the current
// mask takes security messages at all).
class SecurityDebugScope {
 public:
  // The push receives level_ and the pop gives it back, so the raised mask ends with the enclosing
  // block on every way out of it. Copying is deleted because a second destructor would pop the
  // mask twice.
  explicit SecurityDebugScope() { (void)OxaPushDebugPrintMask(kDebugSecurity, 0x10, &level_, TRUE); }
  ~SecurityDebugScope() { (void)OxaPopDebugPrintMask(kDebugSecurity, level_); }
  SecurityDebugScope(const SecurityDebugScope&) = delete;
  SecurityDebugScope& operator=(const SecurityDebugScope&) = delete;

 private:
  std::uint32_t level_ = 0;
};

// Polls until the command bit reads back as zero, which marks the table access as finished. A
// timeout is only logged: the callers get no result and carry on with whatever the data registers
// hold.
void WaitCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t index_register, std::uint32_t command,
                 const char* message) {
  for (std::uint32_t poll = 0; poll < kPolls; ++poll) {
    if ((VarnRd(handle, index_register) & command) == 0) return;
    OxaDelayMicroseconds(kPollMicroseconds);
  }
  OxaDebugPrint(kDebugTableTimeout, "%s", message);
}

// Moves one entry between an RX table and the data registers. For a write the data registers must
// be filled beforehand; after a read they hold the entry. Index 5 of the key table with the write
// command gives 5 << 3 | 6 | 0x80000000 = 0x8000002E, plus the kept bits.
void RxTableCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t table, std::uint32_t index, std::uint32_t command) {
  // Bit 0 survives this mask, so table accesses made after the receive switch has been set do not
  // change it.
  const std::uint32_t kept = VarnRd(handle, kRxIndex) & ~(kIndexField | kTableField | kWriteCommand | kReadCommand);
  VarnWr(handle, kRxIndex, kept | (index << 3 & kIndexField) | table | command);
  WaitCommand(handle, kRxIndex, command,
              command == kReadCommand ? "Read Incomplete in OxaIpSecLoadRxSaTableEntry function"
                                      : "Write Incomplete in OxaIpSecStoreRxSaTableEntry function");
}
void LoadRx(OXA_ADAPTER_HANDLE handle, std::uint32_t table, std::uint32_t index) {
  RxTableCommand(handle, table, index, kReadCommand);
}
void StoreRx(OXA_ADAPTER_HANDLE handle, std::uint32_t table, std::uint32_t index) {
  RxTableCommand(handle, table, index, kWriteCommand);
}
// The TX index register takes no table number, because key and salt are stored by one command.
// Both must be in their registers before the call.
void StoreTx(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  const std::uint32_t kept = VarnRd(handle, kTxIndex) & ~(kIndexField | kWriteCommand);
  VarnWr(handle, kTxIndex, kept | (index << 3 & kIndexField) | kWriteCommand);
  WaitCommand(handle, kTxIndex, kWriteCommand, "Write Incomplete in OxaIpSecStoreTxSaTableEntry function");
}

// The words pass through VarnSwap32 on the way out, and FindIp applies it again on the way in, so
// callers compare and store addresses in one byte order.
void WriteIp(OXA_ADAPTER_HANDLE handle, const std::uint32_t* words) {
  for (std::uint32_t w = 0; w < 4; ++w) VarnWr(handle, kRxIp + 4 * w, VarnSwap32(words[w]));
}

// The IP table entry holding the address, or -1.
std::int32_t FindIp(OXA_ADAPTER_HANDLE handle, const std::uint32_t* address) {
  // The search reads the controller's own table, and each load replaces the IP data registers. It
  // therefore has to run before a caller fills those registers for a store.
  for (std::uint32_t k = 0; k < VARN_IPSEC_IP_ENTRIES; ++k) {
    LoadRx(handle, kTableIp, k);
    bool same = true;
    for (std::uint32_t w = 0; w < 4; ++w) same = same && VarnSwap32(VarnRd(handle, kRxIp + 4 * w)) == address[w];
    if (same) return static_cast<std::int32_t>(k);
  }
  return -1;
}

struct SpiEntry {
  std::uint32_t spi;
  std::uint32_t ip_index;
};
// Loading an entry also replaces the SPI and IP index registers, which is why AddRxSa writes both
// of them after its search and before it stores a new entry.
SpiEntry LoadSpi(OXA_ADAPTER_HANDLE handle, std::uint32_t j) {
  LoadRx(handle, kTableSpi, j);
  return {VarnSwap32(VarnRd(handle, kRxSpi)), VarnRd(handle, kRxIpIndex)};
}

// Key entry j belongs to SPI entry j, so callers pass the same index to both tables. With a null
// sa the key, salt and the whole mode word are written as zero.
void WriteKeyEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t j, const VARN_IPSEC_SA* sa) {
  for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kRxKey + 4 * w, sa != nullptr ? sa->Key[w] : 0);
  WriteSecret(handle, kRxSalt, sa != nullptr ? sa->Salt : 0);
  std::uint32_t mode = 0;
  if (sa != nullptr) {
    // Bits above bit 4 are kept and the lower five are rebuilt. Decrypt with ProtocolMode 2 gives
    // 0x10 | 0x4 | 0x8 | 0x1 = 0x1D; ProtocolMode 1 without Decrypt gives 0x5.
    mode = VarnRd(handle, kRxMode) & ~0x1Fu;
    if (sa->Decrypt != 0) mode |= 0x10;
    if (sa->ProtocolMode != 0) mode |= 0x4;
    if (sa->ProtocolMode == 2) mode |= 0x8;
    mode |= 0x1;
  }
  VarnWr(handle, kRxMode, mode);
  StoreRx(handle, kTableKey, j);
}

// Places one SA in the three RX tables: address, SPI, then key. On cleared tables a first SA takes
// IP entry 0 and SPI entry 0, since a free SPI entry reads IP index 0. A second SA with the same
// address but another SPI reuses IP entry 0, finds no match in the first loop and takes SPI entry
// 1 in the second. A third with a new address gets IP entry 1 and SPI entry 2.
OXA_STATUS AddRxSa(OXA_ADAPTER_HANDLE handle, const VARN_IPSEC_SA* sa, std::uint32_t* ip_count) {
  std::int32_t found = FindIp(handle, sa->IpAddress);
  const bool present = found >= 0;
  // For an address not found this is 0xFFFFFFFF; the block below replaces it with the new slot
  // before k is used.
  std::uint32_t k = static_cast<std::uint32_t>(found);
  if (!present) {
    if (*ip_count > VARN_IPSEC_IP_ENTRIES - 1) {
      OxaDebugPrint(kDebugTableFull, "Ipaddress table is full. No more IP addresses will be added.\n");
      return VARN_OXA_BUFFER_TOO_SMALL;
    }
    WriteIp(handle, sa->IpAddress);
    VarnWr(handle, kRxIpIndex, *ip_count);
    StoreRx(handle, kTableIp, *ip_count);
    k = (*ip_count)++;
  }
  for (std::uint32_t j = 0; j < VARN_IPSEC_SA_ENTRIES; ++j) {
    const SpiEntry e = LoadSpi(handle, j);
    if (e.ip_index != k) continue;
    if (e.spi != sa->Spi) {
      if (present) continue;
      VarnWr(handle, kRxSpi, VarnSwap32(sa->Spi));
      VarnWr(handle, kRxIpIndex, k);
      StoreRx(handle, kTableSpi, j);
    }
    // When address and SPI both match, only the key entry is rewritten, so loading the same SA
    // again refreshes its key instead of using up a second entry.
    WriteKeyEntry(handle, j, sa);
    return OXA_SUCCESS;
  }
  // An SPI of 0 marks a free entry here and in RemoveRxSa, so 0 cannot serve as the SPI of a real
  // SA.
  for (std::uint32_t j = 0; j < VARN_IPSEC_SA_ENTRIES; ++j) {
    if (LoadSpi(handle, j).spi != 0) continue;
    VarnWr(handle, kRxIpIndex, k);
    VarnWr(handle, kRxSpi, VarnSwap32(sa->Spi));
    StoreRx(handle, kTableSpi, j);
    WriteKeyEntry(handle, j, sa);
    return OXA_SUCCESS;
  }
  return VARN_OXA_BUFFER_TOO_SMALL;
}

// Takes one SA out of the RX tables. An address the controller does not hold counts as success, as
// there is nothing to remove. The references must be counted before the SPI entry is cleared,
// because the entry being removed is one of them.
OXA_STATUS RemoveRxSa(OXA_ADAPTER_HANDLE handle, VARN_IPSEC_SA* sa, std::uint32_t* ip_count) {
  const std::int32_t found = FindIp(handle, sa->IpAddress);
  if (found < 0) return OXA_SUCCESS;
  const auto k = static_cast<std::uint32_t>(found);
  // Only entries that carry an SPI refer to the address: a free SPI entry
  // reads IP index 0 and must not keep IP entry 0 alive.
  std::uint32_t references = 0;
  // Counting stops at two, since the code below only asks whether exactly one entry uses the
  // address.
  for (std::uint32_t j = 0; j < VARN_IPSEC_SA_ENTRIES && references < 2; ++j) {
    const SpiEntry e = LoadSpi(handle, j);
    if (e.ip_index == k && e.spi != 0) ++references;
  }
  if (references == 1) {
    const std::uint32_t zero[4] = {};
    WriteIp(handle, zero);
    StoreRx(handle, kTableIp, k);
    if (*ip_count > 0) --*ip_count;
  }
  for (std::uint32_t j = 0; j < VARN_IPSEC_SA_ENTRIES; ++j) {
    const SpiEntry e = LoadSpi(handle, j);
    if (e.ip_index != k || e.spi != sa->Spi) continue;
    // The match above needs sa->Spi, so the wipe has to come after it. The caller copies the wiped
    // SA back into its table, which empties that entry as well.
    std::memset(sa, 0, sizeof *sa);
    VarnWr(handle, kRxSpi, 0);
    StoreRx(handle, kTableSpi, j);
    WriteKeyEntry(handle, j, nullptr);
    return OXA_SUCCESS;
  }
  return OXA_SUCCESS;
}

// Empties the IP, SPI, key and TX tables. AddRxSa and FindIp go by what the controller holds, so
// entries left from an earlier set-up would otherwise be matched or taken as occupied.
void ClearIpSecTables(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t zero[4] = {};
  for (std::uint32_t k = 0; k < VARN_IPSEC_IP_ENTRIES; ++k) {
    WriteIp(handle, zero);
    StoreRx(handle, kTableIp, k);
  }
  const std::uint32_t size = OxaGetIpSecSaTableSize(handle);
  for (std::uint32_t j = 0; j < size; ++j) {
    VarnWr(handle, kRxSpi, 0);
    StoreRx(handle, kTableSpi, j);
    VarnModify(handle, kRxMode, 0x1, 0);
    for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kRxKey + 4 * w, 0);
    WriteSecret(handle, kRxSalt, 0);
    StoreRx(handle, kTableKey, j);
    for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kTxKey + 4 * w, 0);
    WriteSecret(handle, kTxSalt, 0);
    StoreTx(handle, j);
  }
}

// A zero key has two uses: it ends the list in _OxaVarnSetupIpSec, and together with a zero salt
// it marks a free entry in _OxaVarnGetIpSecRxSaIndex.
bool KeyIsZero(const VARN_IPSEC_SA& sa) { return (sa.Key[0] | sa.Key[1] | sa.Key[2] | sa.Key[3]) == 0; }

// The first address byte lands in the lowest bits: 00:11:22:33:44:55 gives 0x33221100 here and
// 0x5544 from MacHigh. Each byte is widened before its shift, because a plain byte would be
// promoted to signed int and a shift by 24 could reach the sign bit.
std::uint32_t MacLow(const std::uint8_t* mac) {
  return std::uint32_t{mac[0]} | std::uint32_t{mac[1]} << 8 | std::uint32_t{mac[2]} << 16 |
         std::uint32_t{mac[3]} << 24;
}
std::uint32_t MacHigh(const std::uint8_t* mac) { return std::uint32_t{mac[4]} | std::uint32_t{mac[5]} << 8; }

// Reads the register back, so the log shows what the controller holds rather than what was
// written. Key registers must not be passed here, or their contents would reach the log.
void LogRegister(const char* format, OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  OxaDebugPrint(kDebugSecurityRegister, format, VarnRd(handle, offset));
}

}  // namespace

// Without an adapter record the target is left untouched, so callers should initialise it first,
// as _OxaVarnSetupTavroth does.
void _OxaVarnGetTavrothSettings(OXA_ADAPTER_HANDLE handle, VARN_TAVROTH_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record != nullptr) std::memcpy(settings, record->SettingsRecord, sizeof *settings);
}

void _OxaVarnPutTavrothSettings(OXA_ADAPTER_HANDLE handle, const VARN_TAVROTH_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record != nullptr) std::memcpy(record->SettingsRecord, settings, sizeof *settings);
}

// The steps are independent: each is gated by its own support check, and a failure is dropped so
// that it does not keep the later ones from running.
void _OxaVarnInitializeOffloadDefaults(OXA_ADAPTER_HANDLE handle) {
  if (OxaIsOffloadSupported(handle, VARN_OFFLOAD_DEFAULT_VALUE)) (void)OxaSetDefaultOffloadValue(handle);
  if (OxaIsOffloadSupported(handle, VARN_OFFLOAD_TAVROTH)) (void)_OxaVarnSetTavrothDefaults(handle);
  if (OxaIsOffloadSupported(handle, VARN_OFFLOAD_IPSEC)) (void)_OxaInitializeIpSecSaTable(handle);
  if (OxaIsOffloadSupported(handle, VARN_OFFLOAD_TUPLE_FILTERS)) (void)_OxaVarnSetTupleFilterDefaults(handle);
  if (OxaIsOffloadSupported(handle, VARN_OFFLOAD_TIME_SYNC)) (void)_OxaVarnSetTimeSyncDefaults(handle);
}

// Fills only the settings kept in the adapter record; the controller registers change when
// _OxaVarnSetupTavroth runs with enable set to 1. The whole record area is zeroed first, including
// any bytes beyond the settings structure.
OXA_STATUS _OxaVarnSetTavrothDefaults(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  std::memset(record->SettingsRecord, 0, sizeof record->SettingsRecord);
  VARN_TAVROTH_SETTINGS s{};
  std::uint8_t mac[6] = {};
  (void)OxaReadAdapterMacAddress(handle, mac);
  OxaDebugPrint(0x100000, "Permanent mac %x %x %x %x %x %x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // The receive side expects the adapter's own address, and _OxaVarnSetupTavroth sends with that
  // same address. With one key for both directions, the two sides agree by default.
  s.RxSciLow = MacLow(mac);
  s.RxSciHigh = MacHigh(mac);
  std::memcpy(s.TxKey, VARN_TAVROTH_TEST_KEY, sizeof s.TxKey);
  std::memcpy(s.RxKey, VARN_TAVROTH_TEST_KEY, sizeof s.RxKey);
  s.TxPacketNumber = 1;
  s.Unused = 1;
  s.TxSaMode = 1;
  s.RxSaValid = 1;
  s.RxAssociation = 0;
  s.TxThreshold = 0xFFFFFF;
  s.RxPortIdentifier = 0;
  s.RxValidationMode = 2;
  s.TxProtectionMode = 2;
  s.TxFlagA = 1;
  s.RxFlagA = 0;
  s.RxFlagB = 1;
  s.Bypass = 0;
  _OxaVarnPutTavrothSettings(handle, &s);
  return OXA_SUCCESS;
}

// On controllers before Frandle a request to disable succeeds, since there is nothing to switch
// off. Defaults are loaded even when enable is 0, while any enable value other than 1 leaves the
// registers alone.
OXA_STATUS _OxaVarnSetupTavroth(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable) {
  if (_OxaVarnMacType(handle) < VARN_OXA_MAC_FRANDLE) return enable != 0 ? VARN_OXA_OFFLOAD_UNSUPPORTED : OXA_SUCCESS;
  if (load_defaults == 1) (void)_OxaVarnSetTavrothDefaults(handle);
  if (enable != 1) return OXA_SUCCESS;
  // These writes come before the Bypass test, so a bypassed adapter gets them too.
  // _OxaVarnSetupIpSec writes the same two registers with a different transmit value, so the
  // set-up that runs last decides.
  VarnWr(handle, kSecTxControl, 0);
  VarnWr(handle, kSecRxControl, 0);
  VARN_TAVROTH_SETTINGS s{};
  _OxaVarnGetTavrothSettings(handle, &s);
  if (s.Bypass != 0) return OXA_SUCCESS;
  OxaDebugPrint(kDebugSecurity, "Initializing Tavroth configuration settings:\n");
  {
    SecurityDebugScope scope;
    std::uint32_t control = VarnRd(handle, kLsecTxCtrl) & ~0xFFFFFFE3u;  // bits 4:2 kept
    control |= s.TxProtectionMode & 3u;
    if (s.TxFlagA != 0) control |= 0x20;
    s.TxThreshold >>= 8;
    control |= s.TxThreshold << 8;
    _OxaVarnPutTavrothSettings(handle, &s);
    VarnWr(handle, kLsecTxCtrl, control);
    OxaDebugPrint(kDebugSecurityDetail, "LSecTxCtrl Regvalue %08x\n", control);

    std::uint8_t mac[6] = {};
    (void)OxaReadAdapterMacAddress(handle, mac);
    VarnWr(handle, kLsecTxScl, MacLow(mac));
    LogRegister("LSECTXSCL = %08X\n", handle, kLsecTxScl);
    VarnWr(handle, kLsecTxSch, MacHigh(mac));
    LogRegister("LSECTXSCH = %08X\n", handle, kLsecTxSch);

    VarnModify(handle, kLsecTxSa, 0x10, 0x8 | (s.TxSaMode == 2 ? 0x10u : 0u));
    LogRegister("LSECTXSA = %08X\n", handle, kLsecTxSa);
    VarnWr(handle, kLsecTxPn0, VarnSwap32(s.TxPacketNumber));
    LogRegister("LSECTXPN0 = %08X\n", handle, kLsecTxPn0);
    for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kLsecTxKey0 + 4 * w, s.TxKey[w]);

    // Bits 7:2 are rebuilt and the rest is kept. The defaults give 2 << 2 = 0x8 for the validation
    // mode and 0x80 for RxFlagB, together 0x88.
    std::uint32_t rx_control = VarnRd(handle, kLsecRxCtrl) & ~0xFCu;
    if (s.RxFlagA != 0) rx_control |= 0x40;
    rx_control |= (s.RxValidationMode & 3u) << 2;
    if (s.RxFlagB != 0) rx_control |= 0x80;
    VarnWr(handle, kLsecRxCtrl, rx_control);
    OxaDebugPrint(kDebugSecurityDetail, "LSecRxCtrl Regvalue %x\n", rx_control);

    VarnWr(handle, kLsecRxScl, s.RxSciLow);
    LogRegister("LSECRXSCL = %08X\n", handle, kLsecRxScl);
    // The port identifier fills the upper half and the last two address bytes the lower half, so
    // the mask keeps a stray high bit of RxSciHigh out of the port.
    VarnWr(handle, kLsecRxSch, s.RxPortIdentifier << 16 | (s.RxSciHigh & 0xFFFF));
    LogRegister("LSECRXSCH = %08X\n", handle, kLsecRxSch);
    VarnWr(handle, kLsecRxSa0, (s.RxAssociation & 3u) | (s.RxSaValid == 1 ? 4u : 0u));
    LogRegister("LSECRXSA(0) = %08X\n", handle, kLsecRxSa0);
    // In the layout used for the first association this is number 1 without the valid bit 0x4, so
    // only the first one is put into use.
    VarnWr(handle, kLsecRxSa1, 1);
    // This is the number 1 with its four bytes reversed, so reception starts from the same packet
    // number as the default TxPacketNumber.
    VarnWr(handle, kLsecRxPn0, 0x1000000);
    LogRegister("LSECRXPN(0) = %08X\n", handle, kLsecRxPn0);
    for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kLsecRxKey0 + 4 * w, s.RxKey[w]);
  }
  OxaDebugPrint(0x900018, "Tavroth initialization complete.\n");
  return OXA_SUCCESS;
}

std::uint32_t _OxaVarnGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle) {
  return _OxaVarnMacType(handle) < VARN_OXA_MAC_FRANDLE ? 0 : VARN_IPSEC_SA_ENTRIES;
}

// Returns the position of the first free entry counted from one, so an empty table gives 1.
// Without a record or a table, and when no entry is free, the result is the table size.
std::uint32_t _OxaVarnGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const std::uint32_t size = _OxaVarnGetIpSecSaTableSize(handle);
  if (record == nullptr || record->IpSecSaTable.Entries == nullptr) return size;
  for (std::uint32_t i = 0; i < size; ++i) {
    VARN_IPSEC_SA sa;
    std::memcpy(&sa, &record->IpSecSaTable.Entries[i], sizeof sa);
    if (KeyIsZero(sa) && sa.Salt == 0) return i + 1;
  }
  return size;
}

// Loads the SA table kept in the adapter record into the controller. As in the Tavroth set-up,
// defaults are loaded before enable is examined, and older controllers as well as virtual
// functions accept only a request to disable.
OXA_STATUS _OxaVarnSetupIpSec(OXA_ADAPTER_HANDLE handle, std::uint8_t load_defaults, std::uint8_t enable) {
  const std::uint64_t mac_type = _OxaVarnMacType(handle);
  if (mac_type < VARN_OXA_MAC_FRANDLE || mac_type == VARN_OXA_MAC_VF)
    return enable != 0 ? VARN_OXA_OFFLOAD_UNSUPPORTED : OXA_SUCCESS;
  if (load_defaults == 1) (void)_OxaInitializeIpSecSaTable(handle);
  // Disabling clears just the two switch bits; the SA tables in the controller and in the adapter
  // record stay as they are.
  if (enable == 0) {
    VarnModify(handle, kTxIndex, 0x1, 0);
    VarnModify(handle, kRxIndex, 0x1, 0);
    return OXA_SUCCESS;
  }
  if (enable != 1) return OXA_SUCCESS;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  VarnWr(handle, kSecTxControl, 4);
  VarnWr(handle, kSecTxBuffer, 0x15);
  VarnWr(handle, kSecRxControl, 0);
  OXA_IPSEC_SA_TABLE& table = record->IpSecSaTable;
  if (table.Flags[VARN_IPSEC_BYPASS] != 0) return OXA_SUCCESS;
  OxaDebugPrint(kDebugSecurity, "Initializing IpSec configuration settings:\n");
  OXA_STATUS status = OXA_SUCCESS;
  {
    SecurityDebugScope scope;
    VarnModify(handle, kTxIndex, 0x1, table.Flags[VARN_IPSEC_TX_ENABLE] == 1 ? 1u : 0u);
    VarnModify(handle, kRxIndex, 0x1, table.Flags[VARN_IPSEC_RX_ENABLE] == 1 ? 1u : 0u);
    // Clearing has to come before the loop below, which would otherwise lose the entries it has
    // just stored.
    if (table.Flags[VARN_IPSEC_CLEAR_TABLES] == 1) ClearIpSecTables(handle);
    std::uint32_t ip_count = 0;
    for (std::uint32_t i = 0; table.Entries != nullptr && i < VARN_IPSEC_SA_ENTRIES; ++i) {
      VARN_IPSEC_SA sa;
      std::memcpy(&sa, &table.Entries[i], sizeof sa);
      // The first zero key ends the list, so the SAs must be packed from entry 0; anything behind
      // a gap is not loaded.
      if (KeyIsZero(sa)) break;
      if (sa.Remove == 1) {
        std::memset(sa.Key, 0, sizeof sa.Key);
        sa.Salt = 0;
      }
      // The TX entry has the same index as the table entry, while the RX place is searched for by
      // address and SPI. For an SA marked for removal the key and salt are zero by now, so this
      // store erases its TX entry.
      for (std::uint32_t w = 0; w < 4; ++w) WriteSecret(handle, kTxKey + 4 * w, sa.Key[w]);
      WriteSecret(handle, kTxSalt, sa.Salt);
      StoreTx(handle, i);
      if (sa.Remove == 1) {
        status = RemoveRxSa(handle, &sa, &ip_count);
      } else {
        status = AddRxSa(handle, &sa, &ip_count);
      }
      std::memcpy(&table.Entries[i], &sa, sizeof sa);
    }
  }
  OxaDebugPrint(kDebugSecurity, "IpSec initialization complete.\n");
  return status;
}
