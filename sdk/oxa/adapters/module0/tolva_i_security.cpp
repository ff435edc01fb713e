// MAC security (Tavroth) and IPsec security-association set-up of a 1G
// adapter, and the offload defaults of the open.
//
// Both set-ups raise the debug mask by 4 (register writes) for their run so
// that the programming can be followed in the log. Keys and salts must never
// appear there: every access to a key or salt register goes through the
// installed register routine directly, which traces nothing; the raised mask
// is restored on every way out.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_timesync.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSource[] = "tolva_i";

constexpr std::uint32_t kDebugFeature = 0x18;
constexpr std::uint32_t kDebugRegisterWrites = 0x4;
constexpr std::uint32_t kDebugIpSec = 0x100000;
// Marks a push that stored no level. RaiseDebugMask starts from this value and LowerDebugMask pops
// nothing when it gets it back, so the pair stays balanced even if the push had no effect.
constexpr std::uint32_t kNotPushed = 0xFFFFFFFF;

constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kCtrlExtBit12 = 1u << 12;

// Tavroth registers.
constexpr std::uint32_t kTxControl = 0xB004;
constexpr std::uint32_t kTxChannelLow = 0xB008;
constexpr std::uint32_t kTxChannelHigh = 0xB00C;
constexpr std::uint32_t kTxSa = 0xB010;
constexpr std::uint32_t kTxPacketNumber0 = 0xB018;
constexpr std::uint32_t kTxPacketNumber1 = 0xB01C;
constexpr std::uint32_t kTxKey = 0xB020;
constexpr std::uint32_t kRxControl = 0xB304;
constexpr std::uint32_t kRxSa0 = 0xB310;
constexpr std::uint32_t kRxSa1 = 0xB314;
constexpr std::uint32_t kRxSaPacketNumber = 0xB330;
constexpr std::uint32_t kRxKey = 0xB350;
constexpr std::uint32_t kRxChannelLow = 0xB3D0;
constexpr std::uint32_t kRxChannelHigh = 0xB3E0;

// IPsec registers.
constexpr std::uint32_t kRxIndex = 0xB400;
constexpr std::uint32_t kRxSalt = 0xB404;
constexpr std::uint32_t kRxIndexControl = 0xB408;
constexpr std::uint32_t kRxSpi = 0xB40C;
constexpr std::uint32_t kRxSaKey = 0xB410;
constexpr std::uint32_t kRxIpAddress = 0xB420;
constexpr std::uint32_t kIpSecControl = 0xB430;
constexpr std::uint32_t kTxIndex = 0xB450;
constexpr std::uint32_t kTxSalt = 0xB454;
constexpr std::uint32_t kTxSaKey = 0xB460;

constexpr std::uint32_t kRxBusy = 1u << 31;
constexpr std::uint32_t kRxValid = 1u << 30;
constexpr std::uint32_t kRxIpv6 = 1u << 4;
constexpr std::uint32_t kRxModeSet = 1u << 2;
constexpr std::uint32_t kRxMode2 = 1u << 3;
// The same bit position as kRxBusy, but in kRxIndex and not in kRxIndexControl; the two must not
// be mixed up.
constexpr std::uint32_t kRxSelectForRead = 1u << 31;
constexpr std::uint32_t kIpSecHardwareEntries = 256;
// 1000 polls with 100 microseconds between them bound one wait to roughly 100 ms plus the time of
// the register reads.
constexpr int kBusyPolls = 1000;
constexpr std::uint32_t kBusyPollDelayUs = 100;

// Tavroth on this Wobra variant also needs the extended-control bit cleared
// and receive address 0 set to a fixed test address.
constexpr std::uint16_t kTavrothTestAddressDeviceId = OMBEL_DEV_ID_WOBRA10_D_LM;
constexpr std::uint8_t kTavrothTestAddress[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

// The 16-byte key of both directions of the Tavroth test channel.
constexpr std::uint32_t kTavrothTestKey[4] = {0x6B2E19D4, 0xA07C3F58, 0x1D94E6B2, 0xC3508A7F};


// Key and salt registers: the installed register routines, untraced.
std::uint32_t ReadSecret(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t offset) {
  // Without an installed read routine the caller gets 0, because the value is preset and the
  // status of the read is dropped.
  std::uint32_t value = 0;
  const auto read = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(adapter->Operations);
  if (read != nullptr) (void)read(_OxaAdapterHandleFromStructure(adapter), offset, &value);
  return value;
}
void WriteSecret(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t offset, std::uint32_t value) {
  const auto write = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacRegister32>(adapter->Operations);
  // The status is dropped, and without an installed routine the write does not take place; callers
  // get no sign of either.
  if (write != nullptr) (void)write(_OxaAdapterHandleFromStructure(adapter), offset, value);
}
// Reads four consecutive 32-bit registers, lowest offset into key[0]: for first = 0xB410 these are
// 0xB410, 0xB414, 0xB418 and 0xB41C. The array reference fixes the length at four words when
// compiling.
void ReadSecretKey(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t first, std::uint32_t (&key)[4]) {
  for (std::uint32_t i = 0; i < 4; ++i) key[i] = ReadSecret(adapter, first + 4 * i);
}
void WriteSecretKey(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t first, const std::uint32_t (&key)[4]) {
  for (std::uint32_t i = 0; i < 4; ++i) WriteSecret(adapter, first + 4 * i, key[i]);
}

// Reverses the byte order of a word: 0x12345678 becomes 0x78563412, and 1 becomes 0x01000000.
// Packet numbers, SPI and IP address words pass through it; keys and salts are written as they are
// stored.
std::uint32_t Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Raises the debug mask by the register-write topic while the feature topic
// is selected; Lower gives back exactly what Raise pushed.
std::uint32_t RaiseDebugMask() {
  std::uint32_t level = kNotPushed;
  (void)OxaPushDebugPrintMask(kDebugFeature, kDebugRegisterWrites, &level, TRUE);
  return level;
}
void LowerDebugMask(std::uint32_t level) {
  if (level != kNotPushed) (void)OxaPopDebugPrintMask(kDebugFeature, level);
}

// Programs the transmit side first, then the receive side, from a settings copy the caller has
// already read. It reports no status. The caller raises the debug mask around it, so keys may
// leave here only through WriteSecretKey.
void ProgramTavroth(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_TAVROTH_SETTINGS& s) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint64_t id = adapter->MacType;
  // The same id range for which the operation table fills the SetJumboFrameWorkaround slot.
  if (id >= 54 && id <= 58) (void)OxaSetJumboFrameWorkaround(handle, FALSE);
  const bool test_address = adapter->DeviceId == kTavrothTestAddressDeviceId;
  if (test_address) TolvaModify(handle, kCtrlExt, kCtrlExtBit12, 0);

  // The control word is built from nothing: mode in bits 0-1, TxFlag in bit 5, bit 7 for one MAC
  // type, threshold in bits 8-31. The default settings (mode 2, flag 1, threshold 0xFFFFFF) give
  // 0xFFFFFF22, or 0xFFFFFFA2 with bit 7.
  std::uint32_t tx = s.TxMode & 3;
  if (s.TxFlag == 1) tx |= 1u << 5;
  if (id == TOLVA_OXA_MAC_WOBRA10) {
    tx |= 1u << 7;
    OxaDebugPrint(kDebugRegisterWrites, "Regvalue %x\n", tx);
  }
  tx |= (s.TxThreshold & 0xFFFFFF) << 8;
  // A plain write, not a modify: whatever the register held before is replaced, including bits not
  // built above.
  TolvaWrite(handle, kTxControl, tx);

  if (test_address) {
    std::uint8_t address[6];
    std::memcpy(address, kTavrothTestAddress, sizeof address);
    (void)OxaSetReceiveAddress(handle, address, 0);
  }
  // Zeroed first because the status of the read is ignored; if nothing is stored, the channel
  // address becomes 0.
  std::uint8_t mac[6] = {};
  (void)OxaReadAdapterMacAddress(handle, mac);
  // The first address byte goes into the lowest bits: 00:01:02:03:04:05 gives 0x03020100 here and
  // 0x0504 in the high register. The fourth byte is cast before its shift so that a value of 0x80
  // or more does not reach the sign bit of an int.
  TolvaWrite(handle, kTxChannelLow, static_cast<std::uint32_t>(mac[0] | mac[1] << 8 | mac[2] << 16) |
                                   static_cast<std::uint32_t>(mac[3]) << 24);
  TolvaWrite(handle, kTxChannelHigh, static_cast<std::uint32_t>(mac[4] | mac[5] << 8));

  // Bit 3 is set in both cases, bit 4 only for TxSaMode 2; clearing bit 4 first removes the choice
  // of an earlier run. The default mode 1 therefore leaves bit 4 at 0.
  TolvaModify(handle, kTxSa, 1u << 4, 0x8 | (s.TxSaMode == 2 ? 1u << 4 : 0));
  TolvaWrite(handle, kTxPacketNumber0, Swap32(s.TxPacketNumber0));
  TolvaWrite(handle, kTxPacketNumber1, Swap32(s.TxPacketNumber1));
  WriteSecretKey(adapter, kTxKey, s.TxKey);

  // Starts from the current register, so bits outside the fields handled here survive. Bits 4 and
  // 5 are set in either case, and RxFlagA adds bit 6.
  std::uint32_t rx = TolvaRead(handle, kRxControl) | (s.RxFlagA == 1 ? 0x70 : 0x30);
  // The two-bit validation mode sits in bits 2-3, the field that the disable path of
  // _OxaTolvaSetupTavroth clears. Mode 2 gives 0x8; from a register of 0 the default settings end
  // at 0xB8.
  rx = (rx & ~0xCu) | (s.RxValidationMode & 3) << 2;
  rx = s.RxFlagB == 1 ? rx | 0x80 : rx & ~0x80u;
  TolvaWrite(handle, kRxControl, rx);
  TolvaWrite(handle, kRxChannelLow, s.ChannelAddressLow);
  // The port identifier takes the upper 16 bits, and the last two address bytes the lower 16.
  TolvaWrite(handle, kRxChannelHigh, s.RxPortIdentifier << 16 | s.ChannelAddressHigh);
  // Association number in bits 0-1 and the valid flag in bit 2; the defaults (association 0, valid
  // 1) give 4.
  TolvaWrite(handle, kRxSa0, (s.RxAssociation & 3) | (s.RxSaValid == 1 ? 4u : 0));
  TolvaWrite(handle, kRxSa1, 1);
  // This is packet number 1 in swapped byte order, the value Swap32(1) yields; unlike the transmit
  // numbers it does not come from the settings.
  TolvaWrite(handle, kRxSaPacketNumber, 0x01000000);
  WriteSecretKey(adapter, kRxKey, s.RxKey);
}

// Waits while the receive SA table is busy; FALSE when it stays busy.
bool WaitRxNotBusy(OXA_ADAPTER_HANDLE handle) {
  for (int poll = 0; poll < kBusyPolls; ++poll) {
    if ((TolvaRead(handle, kRxIndexControl) & kRxBusy) == 0) return true;
    OxaDelayMicroseconds(kBusyPollDelayUs);
  }
  // One more look after the last delay, so that an entry finishing during that delay still counts
  // as ready.
  return (TolvaRead(handle, kRxIndexControl) & kRxBusy) == 0;
}

// ProgramIpSec takes an all-zero key as the end of the software table.
bool KeyIsZero(const std::uint32_t (&key)[4]) { return (key[0] | key[1] | key[2] | key[3]) == 0; }

// Clears the valid bit of the receive entry that holds the old key and salt
// of a transmit slot; FALSE when none does.
bool DeleteRxEntry(OXA_ADAPTER_STRUCTURE* adapter, const std::uint32_t (&old_key)[4], std::uint32_t old_salt) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  // Bits 8-16 of the control register give the number of entries to search; a register value of
  // 0x300 means that entries 0, 1 and 2 are tried.
  const std::uint32_t entries = (TolvaRead(handle, kRxIndexControl) >> 8) & 0x1FF;
  for (std::uint32_t j = 0; j < entries; ++j) {
    // Replaces the entry number in the low byte and asks for that entry to be read back. The key
    // and salt registers then show entry j, and the valid bit changed below belongs to it too, so
    // nothing may select another entry in between.
    TolvaWrite(handle, kRxIndex, (TolvaRead(handle, kRxIndex) & ~0xFFu) | j | kRxSelectForRead);
    OxaDelayMicroseconds(100);
    std::uint32_t key[4];
    ReadSecretKey(adapter, kRxSaKey, key);
    // Key and salt must both match, since this pair is the only link between a transmit slot and
    // its receive entry. The search stops at the first match.
    if (ReadSecret(adapter, kRxSalt) == old_salt && std::memcmp(key, old_key, sizeof key) == 0) {
      OxaDebugPrint(kDebugIpSec, "Found a match to delete from Rx SA entry\n");
      TolvaModify(handle, kRxIndexControl, kRxValid, 0);
      return true;
    }
  }
  OxaDebugPrint(kDebugIpSec, "Error Found no match in Rx table\n");
  return false;
}

// Fills the selected receive entry and marks it valid last, so that the entry is complete when it
// takes effect. The caller waits for the table to be idle before and after.
void InstallRxEntry(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_IPSEC_SA_VIEW& sa) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  WriteSecretKey(adapter, kRxSaKey, sa.Key);
  WriteSecret(adapter, kRxSalt, sa.Salt);
  TolvaWrite(handle, kRxSpi, Swap32(sa.Spi));
  for (std::uint32_t k = 0; k < 4; ++k) TolvaWrite(handle, kRxIpAddress + 4 * k, Swap32(sa.IpAddress[k]));
  // The IPv6 and mode bits are cleared first so that none remains from the entry programmed
  // before. Mode 1 then sets bit 2, mode 2 sets bits 2 and 3, and mode 0 sets neither.
  std::uint32_t control = TolvaRead(handle, kRxIndexControl) & ~(kRxIpv6 | kRxModeSet | kRxMode2);
  if (sa.Ipv6 != 0) control |= kRxIpv6;
  if (sa.Mode != 0) control |= kRxModeSet;
  if (sa.Mode == 2) control |= kRxMode2;
  TolvaWrite(handle, kRxIndexControl, control | kRxValid);
}

// Enables the engines, then carries the software table into the hardware slot by slot, stopping at
// the first failure with earlier slots already changed. It returns from several places, so the
// debug mask is handled by the caller and not here.
OXA_STATUS ProgramIpSec(OXA_ADAPTER_STRUCTURE* adapter) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const OXA_IPSEC_SA_TABLE& table = adapter->IpSecSaTable;
  _OxaTolvaEnableIpSecEngines(handle, table.Flags[0], table.Flags[1]);
  if (table.Flags[2] == 1) TolvaModify(handle, kIpSecControl, 0, 1u << 2);
  if (table.Entries == nullptr) return OXA_SUCCESS;
  const std::uint32_t size = _OxaTolvaGetIpSecSaTableSize(handle);
  // The size is 0 for MAC ids below the Jarnel, so the loop does not run for them.
  for (std::uint32_t i = 0; i < kIpSecHardwareEntries && i < size; ++i) {
    TOLVA_IPSEC_SA_VIEW sa = _OxaTolvaReadSaEntry(table.Entries[i]);
    // The first zero key ends the walk, and entries behind it are not looked at. The test comes
    // before a deletion blanks the key, so an entry to delete must still carry a non-zero key.
    if (KeyIsZero(sa.Key)) break;
    TolvaModify(handle, kTxIndex, 0xFF, i);
    if (sa.Delete != 0) {
      // Only the local view is blanked; the software table keeps its entry. The writes below then
      // put zeros into the transmit slot.
      std::memset(sa.Key, 0, sizeof sa.Key);
      sa.Salt = 0;
    }
    std::uint32_t old_key[4];
    // The old key and salt must be read before they are overwritten: DeleteRxEntry has nothing
    // else to find the receive entry by.
    ReadSecretKey(adapter, kTxSaKey, old_key);
    WriteSecretKey(adapter, kTxSaKey, sa.Key);
    const std::uint32_t old_salt = ReadSecret(adapter, kTxSalt);
    WriteSecret(adapter, kTxSalt, sa.Salt);
    if (sa.Delete != 0) {
      if (!DeleteRxEntry(adapter, old_key, old_salt)) return OXA_INVALID_PARAMETER;
    } else {
      if (!WaitRxNotBusy(handle)) return TOLVA_IPSEC_BUSY_TIMEOUT;
      InstallRxEntry(adapter, sa);
    }
    // The entry just installed or deleted must be finished before the next pass selects another
    // one.
    if (!WaitRxNotBusy(handle)) return TOLVA_IPSEC_BUSY_TIMEOUT;
  }
  return OXA_SUCCESS;
}

}  // namespace

// A raw byte copy, so the settings structure itself is the layout of the record.
// _OxaTolvaPutTavrothSettings is its counterpart.
void _OxaTolvaGetTavrothSettings(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_TAVROTH_SETTINGS* settings) {
  std::memcpy(settings, adapter->SettingsRecord, sizeof *settings);
}

void _OxaTolvaPutTavrothSettings(OXA_ADAPTER_STRUCTURE* adapter, const TOLVA_TAVROTH_SETTINGS* settings) {
  std::memcpy(adapter->SettingsRecord, settings, sizeof *settings);
}

// Fills only the adapter's settings record and programs no register; _OxaTolvaSetupTavroth does
// that later. Both directions get the same key, and the receive channel address is built from the
// adapter's MAC address just as ProgramTavroth builds the transmit one.
OXA_STATUS _OxaTolvaSetDefaultTavrothSettings(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  TOLVA_TAVROTH_SETTINGS s{};
  // Clears the whole record, including any bytes beyond the structure that is copied back at the
  // end.
  std::memset(adapter->SettingsRecord, 0, sizeof adapter->SettingsRecord);
  std::memcpy(s.TxKey, kTavrothTestKey, sizeof s.TxKey);
  std::memcpy(s.RxKey, kTavrothTestKey, sizeof s.RxKey);
  s.TxPacketNumber0 = 1;
  s.TxPacketNumber1 = 1;
  s.TxSaMode = 1;
  s.RxSaValid = 1;
  s.TxThreshold = 0xFFFFFF;
  s.RxValidationMode = 2;
  s.TxMode = 2;
  s.TxFlag = 1;
  s.RxFlagB = 1;
  std::uint8_t mac[6] = {};
  (void)OxaReadAdapterMacAddress(handle, mac);
  s.ChannelAddressLow = static_cast<std::uint32_t>(mac[0] | mac[1] << 8 | mac[2] << 16) |
                        static_cast<std::uint32_t>(mac[3]) << 24;
  s.ChannelAddressHigh = static_cast<std::uint16_t>(mac[4] | mac[5] << 8);
  _OxaTolvaPutTavrothSettings(adapter, &s);
  return OXA_SUCCESS;
}

// Defaults are stored first if asked for, even when the call then disables the function. Disabling
// ignores the Skip field, while enabling with Skip set succeeds without touching a register.
OXA_STATUS _OxaTolvaSetupTavroth(OXA_ADAPTER_HANDLE handle, BOOLEAN set_defaults, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (set_defaults) (void)_OxaTolvaSetDefaultTavrothSettings(handle);
  if (!enable) {
    // Zeroes only the transmit mode and receive validation fields; keys, channel addresses and
    // packet numbers stay in the hardware.
    TolvaModify(handle, kTxControl, 3, 0);
    TolvaModify(handle, kRxControl, 0xC, 0);
    return OXA_SUCCESS;
  }
  TOLVA_TAVROTH_SETTINGS settings;
  _OxaTolvaGetTavrothSettings(adapter, &settings);
  if (settings.Skip != 0) return OXA_SUCCESS;
  OxaDebugPrint(kDebugFeature, "Initializing Tavroth configuration settings:\n");
  const std::uint32_t level = RaiseDebugMask();
  ProgramTavroth(adapter, settings);
  LowerDebugMask(level);
  OxaDebugPrint(kDebugFeature, "Tavroth initialization complete.\n");
  return OXA_SUCCESS;
}

TOLVA_IPSEC_SA_VIEW _OxaTolvaReadSaEntry(const OXA_IPSEC_SA_ENTRY& entry) {
  // Record layout: key 0-15, salt 16, IP address 20-35, SPI 36, mode 40,
  // delete flag 52, IPv6 flag 53.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&entry);
  TOLVA_IPSEC_SA_VIEW v{};
  std::memcpy(v.Key, bytes, 16);
  std::memcpy(&v.Salt, bytes + 16, 4);
  std::memcpy(v.IpAddress, bytes + 20, 16);
  std::memcpy(&v.Spi, bytes + 36, 4);
  std::memcpy(&v.Mode, bytes + 40, 4);
  v.Delete = bytes[52];
  v.Ipv6 = bytes[53];
  return v;
}

// The reverse of _OxaTolvaReadSaEntry. Bytes 44-51 belong to no field of the view and keep what
// the entry held.
void _OxaTolvaWriteSaEntry(const TOLVA_IPSEC_SA_VIEW& view, OXA_IPSEC_SA_ENTRY* entry) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(entry);
  std::memcpy(bytes, view.Key, 16);
  std::memcpy(bytes + 16, &view.Salt, 4);
  std::memcpy(bytes + 20, view.IpAddress, 16);
  std::memcpy(bytes + 36, &view.Spi, 4);
  std::memcpy(bytes + 40, &view.Mode, 4);
  bytes[52] = view.Delete;
  bytes[53] = view.Ipv6;
}

// Bit 0 is receive and bit 1 transmit, and both are replaced on each call: receive alone gives 1,
// FALSE for both stops both engines. Bit 2, which ProgramIpSec may set, is left alone.
void _OxaTolvaEnableIpSecEngines(OXA_ADAPTER_HANDLE handle, BOOLEAN receive, BOOLEAN transmit) {
  TolvaModify(handle, kIpSecControl, 3, (receive ? 1u : 0) | (transmit ? 2u : 0));
}

// On another MAC type a request to disable succeeds, as there is nothing to stop, while a request
// to enable is refused; the software table is not touched in either case.
OXA_STATUS _OxaTolvaSetupIpSec(OXA_ADAPTER_HANDLE handle, BOOLEAN reinitialise, BOOLEAN enable) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (adapter->MacType != TOLVA_OXA_MAC_JARNEL) return enable ? TOLVA_OXA_FEATURE_UNSUPPORTED : OXA_SUCCESS;
  if (reinitialise) (void)_OxaInitializeIpSecSaTable(handle);
  if (!enable) {
    _OxaTolvaEnableIpSecEngines(handle, FALSE, FALSE);
    return OXA_SUCCESS;
  }
  // A non-zero fourth flag leaves the hardware as it is and reports success, as the Skip field
  // does for Tavroth.
  if (adapter->IpSecSaTable.Flags[3] != 0) return OXA_SUCCESS;
  OxaDebugPrint(kDebugFeature, "Initializing IpSec configuration settings:\n");
  const std::uint32_t level = RaiseDebugMask();
  // The status is held until the mask has been lowered, so the early returns of ProgramIpSec
  // cannot leave register tracing raised.
  const OXA_STATUS status = ProgramIpSec(adapter);
  LowerDebugMask(level);
  if (status == OXA_SUCCESS) OxaDebugPrint(kDebugFeature, "IPSec initialization complete.\n");
  return status;
}

// Covers the Jarnel and all higher ids, whereas _OxaTolvaSetupIpSec accepts the Jarnel alone.
std::uint32_t _OxaTolvaGetIpSecSaTableSize(OXA_ADAPTER_HANDLE handle) {
  return _OxaTolvaMacId(handle) >= TOLVA_OXA_MAC_JARNEL ? kIpSecHardwareEntries : 0;
}

// Reads the same nine-bit field that DeleteRxEntry uses as its number of entries.
std::uint32_t _OxaTolvaGetIpSecRxSaIndex(OXA_ADAPTER_HANDLE handle) {
  return (TolvaRead(handle, kRxIndexControl) >> 8) & 0x1FF;
}

// Each default is set only when the adapter reports the matching offload, and their statuses are
// dropped, so one failure does not hold up the rest.
void _OxaTolvaInitializeOffloadDefaults(OXA_ADAPTER_HANDLE handle) {
  if (OxaIsOffloadSupported(handle, TOLVA_OFFLOAD_SEGMENTATION)) (void)OxaSetDefaultOffloadValue(handle);
  if (OxaIsOffloadSupported(handle, TOLVA_OFFLOAD_MAC_SECURITY)) (void)_OxaTolvaSetDefaultTavrothSettings(handle);
  if (OxaIsOffloadSupported(handle, TOLVA_OFFLOAD_IPSEC)) (void)_OxaInitializeIpSecSaTable(handle);
  if (OxaIsOffloadSupported(handle, TOLVA_OFFLOAD_TUPLE_FILTERS_2)) (void)_OxaTolvaSetDefaultTupleFilters(handle);
  if (OxaIsOffloadSupported(handle, TOLVA_OFFLOAD_TIME_SYNC)) (void)_OxaTolvaSetDefaultTimeSyncSettings(handle);
}
