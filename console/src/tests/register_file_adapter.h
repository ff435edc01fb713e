// A register file behind the adapter-layer slots the register screens call,
// on an adapter record without hardware: MAC, indirect, mPHY, sideband and
// analog registers, PHY registers by page with a page-select register,
// EEPROM words with a checksum word, the PHY's address and identifier, a
// chosen module number, an access log and a failure knob per slot.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"

namespace register_file_adapter {

// The PHY register whose write selects the page of the next accesses.
inline constexpr std::uint32_t kPageSelectRegister = 22;
// The EEPROM word that makes the words up to it sum to 0xBABA.
inline constexpr std::uint32_t kChecksumWord = 0x3F;
// The sum is kept modulo 0x10000, so a checksum word exists for whatever the other words hold.
inline constexpr std::uint16_t kChecksumTarget = 0xBABA;
inline constexpr OXA_STATUS kFailure = 0xC86A2005;

// State behind all the slots. Registers that were never set read as 0, because the slots look them
// up with operator[], which also inserts the entry. The paired keys put the page or port first,
// although the slots take the register first in the sideband and analog calls.
struct RegisterFile {
  std::map<std::uint32_t, std::uint32_t> mac;
  std::map<std::uint32_t, std::uint32_t> indirect;
  std::map<std::uint32_t, std::uint32_t> mphy;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> sideband;  // port, register
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint8_t> analog;     // page, register
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> phy;       // page, register
  std::map<std::uint32_t, std::uint16_t> eeprom;
  std::uint32_t module = 0;
  std::int32_t phyAddress = 1;
  std::uint32_t phyId = 0x02A80312;
  std::uint32_t phyFirmware = 0x0123;
  // Set by SetMdioDevice and used as the page of ReadPhy and WritePhy only; the Ex slots get their
  // page as an argument.
  std::uint32_t mdioDevice = 0;
  bool manageabilityEmpty = true;  // the manageability slot left empty
  // Holds the names passed to Logged, which can differ from the function names: "ReadPhy" makes
  // ReadPhyEx fail, "ReadPhyPlain" makes ReadPhy fail.
  std::set<std::string> failing;   // slots that answer kFailure
  // An entry is the slot name, a space and the details, so a MAC read of 0x100 gives "ReadMac
  // 0x100".
  std::vector<std::string> log;    // one line per access, e.g. "MAC R 0x100"
};

// One instance for the whole program. The slots ignore their adapter handle, so adapters share
// these registers, and contents, log and failures carry over between tests until g_file is
// assigned anew.
inline RegisterFile g_file;

// Uppercase without leading zeros, so 0x00AB gives "0xAB"; expected log lines must use the same
// form. The longest result, "0xFFFFFFFF", fits the buffer.
inline std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Records the access before deciding its status, so failed accesses show up in the log as well.
inline OXA_STATUS Logged(const std::string& slot, const std::string& line) {
  g_file.log.push_back(slot + " " + line);
  return g_file.failing.count(slot) != 0 ? kFailure : OXA_SUCCESS;
}

// The value is stored even when the slot is set to fail; callers have to go by the status. The
// other logged reads work the same way.
inline OXA_STATUS ReadMac(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t* value) {
  *value = g_file.mac[reg];
  return Logged("ReadMac", Hex(reg));
}
// A write set to fail is logged but leaves the register as it was, which lets a test tell an
// attempted write from one that took effect. The other register and EEPROM writes follow this
// pattern.
inline OXA_STATUS WriteMac(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t value) {
  const OXA_STATUS status = Logged("WriteMac", Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.mac[reg] = value;
  return status;
}
inline OXA_STATUS ReadIndirect(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t* value) {
  *value = g_file.indirect[reg];
  return Logged("ReadIndirect", Hex(reg));
}
inline OXA_STATUS WriteIndirect(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t value) {
  const OXA_STATUS status = Logged("WriteIndirect", Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.indirect[reg] = value;
  return status;
}
inline OXA_STATUS ReadMphy(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t* value) {
  *value = g_file.mphy[reg];
  return Logged("ReadMphy", Hex(reg));
}
// The option has no effect on the stored value and appears only in the log, after the slash:
// "0x10=0x5/0x1".
inline OXA_STATUS WriteMphy(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t value, std::uint8_t option) {
  const OXA_STATUS status = Logged("WriteMphy", Hex(reg) + "=" + Hex(value) + "/" + Hex(option));
  if (status == OXA_SUCCESS) g_file.mphy[reg] = value;
  return status;
}
// Key and log line put the port first: register 0x10 on port 2 is logged as "0x2:0x10".
inline OXA_STATUS ReadSideband(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t port, std::uint32_t* value) {
  *value = g_file.sideband[{port, reg}];
  return Logged("ReadSideband", Hex(port) + ":" + Hex(reg));
}
inline OXA_STATUS WriteSideband(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t port, std::uint32_t value) {
  const OXA_STATUS status = Logged("WriteSideband", Hex(port) + ":" + Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.sideband[{port, reg}] = value;
  return status;
}
inline OXA_STATUS ReadAnalog(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t page, std::uint8_t* value) {
  *value = g_file.analog[{page, reg}];
  return Logged("ReadAnalog", Hex(page) + ":" + Hex(reg));
}
inline OXA_STATUS WriteAnalog(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint32_t page, std::uint8_t value) {
  const OXA_STATUS status = Logged("WriteAnalog", Hex(page) + ":" + Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.analog[{page, reg}] = value;
  return status;
}
inline OXA_STATUS ReadPhyEx(OXA_ADAPTER_HANDLE, std::uint32_t page, std::uint32_t reg, std::uint16_t* value) {
  *value = g_file.phy[{page, reg}];
  return Logged("ReadPhy", Hex(page) + ":" + Hex(reg));
}
// Register 22 is stored like the others here; writing it does not change the page of later
// accesses.
inline OXA_STATUS WritePhyEx(OXA_ADAPTER_HANDLE, std::uint32_t page, std::uint32_t reg, std::uint16_t value) {
  const OXA_STATUS status = Logged("WritePhy", Hex(page) + ":" + Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.phy[{page, reg}] = value;
  return status;
}
// Plain PHY accesses go to the selected MDIO device (as page).
inline OXA_STATUS ReadPhy(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint16_t* value) {
  *value = g_file.phy[{g_file.mdioDevice, reg}];
  // With MDIO device 3 selected, register 5 is the same cell that ReadPhyEx reaches as page 3,
  // register 5, but the log name differs.
  return Logged("ReadPhyPlain", Hex(g_file.mdioDevice) + ":" + Hex(reg));
}
inline OXA_STATUS WritePhy(OXA_ADAPTER_HANDLE, std::uint32_t reg, std::uint16_t value) {
  const OXA_STATUS status = Logged("WritePhyPlain", Hex(g_file.mdioDevice) + ":" + Hex(reg) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.phy[{g_file.mdioDevice, reg}] = value;
  return status;
}
// The device changes before the status is known, so it stays selected even when this slot is set
// to fail.
inline OXA_STATUS SetMdioDevice(OXA_ADAPTER_HANDLE, std::uint32_t device) {
  g_file.mdioDevice = device;
  return Logged("SetMdioDevice", Hex(device));
}
// For the page-select register it also trims the caller's value in place to its low byte, so
// 0x1234 becomes 0x34. For other registers the value is not touched.
inline std::uint8_t IsPageSelect(OXA_ADAPTER_HANDLE, std::uint16_t reg, std::uint16_t* value) {
  if (reg != kPageSelectRegister) return 0;
  *value = static_cast<std::uint16_t>(*value & 0xFF);
  return 1;
}
// Neither logged nor able to fail, like the identifier, firmware and module number getters.
inline std::int32_t GetPhyAddress(OXA_ADAPTER_HANDLE) { return g_file.phyAddress; }
// The new address is kept even when the slot reports failure.
inline OXA_STATUS SetPhyAddress(OXA_ADAPTER_HANDLE, std::uint32_t address) {
  g_file.phyAddress = static_cast<std::int32_t>(address);
  return Logged("SetPhyAddress", Hex(address));
}
inline OXA_STATUS GetPhyId(OXA_ADAPTER_HANDLE, std::uint32_t* id) {
  *id = g_file.phyId;
  return OXA_SUCCESS;
}
inline OXA_STATUS GetPhyFirmware(OXA_ADAPTER_HANDLE, std::uint32_t* version) {
  *version = g_file.phyFirmware;
  return OXA_SUCCESS;
}
inline OXA_STATUS ReadEeprom(OXA_ADAPTER_HANDLE, std::uint32_t word, std::uint16_t* value) {
  *value = g_file.eeprom[word];
  return Logged("ReadEeprom", Hex(word));
}
// Leaves the checksum word alone; it goes stale until UpdateChecksum runs.
inline OXA_STATUS WriteEeprom(OXA_ADAPTER_HANDLE, std::uint32_t word, std::uint16_t value) {
  const OXA_STATUS status = Logged("WriteEeprom", Hex(word) + "=" + Hex(value));
  if (status == OXA_SUCCESS) g_file.eeprom[word] = value;
  return status;
}
// Sums words 0 to 0x3E and stores what is missing to the target. An all-zero image gets 0xBABA; a
// sum of 0xC000 gets 0xFABA, as the subtraction wraps at 16 bits. When set to fail, it returns
// before touching the image.
inline OXA_STATUS UpdateChecksum(OXA_ADAPTER_HANDLE) {
  const OXA_STATUS status = Logged("UpdateChecksum", "");
  if (status != OXA_SUCCESS) return status;
  std::uint16_t sum = 0;
  for (std::uint32_t word = 0; word < kChecksumWord; ++word) sum = static_cast<std::uint16_t>(sum + g_file.eeprom[word]);
  g_file.eeprom[kChecksumWord] = static_cast<std::uint16_t>(kChecksumTarget - sum);
  return OXA_SUCCESS;
}
// Only leaves a log entry with empty details; the EEPROM words stay unchanged.
inline OXA_STATUS UpdateManageability(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t, BOOLEAN) {
  return Logged("UpdateManageability", "");
}
inline std::uint32_t ModuleNumber(OXA_ADAPTER_HANDLE) { return g_file.module; }

// Fills the record's table with the register file's slots.
inline void Install(OXA_ADAPTER_OPERATIONS& ops, bool withManageability = false) {
  using Ops = OXA_ADAPTER_OPERATIONS;
  // Only the table is filled. g_file is not reset, so registers may be prepared before or after
  // this call.
  _OxaSetOperation<&Ops::ReadMacRegister32>(ops, ReadMac);
  _OxaSetOperation<&Ops::WriteMacRegister32>(ops, WriteMac);
  _OxaSetOperation<&Ops::ReadIndirectRegister>(ops, ReadIndirect);
  _OxaSetOperation<&Ops::WriteIndirectRegister>(ops, WriteIndirect);
  _OxaSetOperation<&Ops::ReadMphyRegister>(ops, ReadMphy);
  _OxaSetOperation<&Ops::WriteMphyRegister>(ops, WriteMphy);
  _OxaSetOperation<&Ops::ReadSbGemdrakRegister>(ops, ReadSideband);
  _OxaSetOperation<&Ops::WriteSbGemdrakRegister>(ops, WriteSideband);
  _OxaSetOperation<&Ops::ReadAnalogRegister8>(ops, ReadAnalog);
  _OxaSetOperation<&Ops::WriteAnalogRegister8>(ops, WriteAnalog);
  // The Ex slots take an explicit page, while the plain ones below use the selected MDIO device.
  _OxaSetOperation<&Ops::ReadPhyRegister16Ex>(ops, ReadPhyEx);
  _OxaSetOperation<&Ops::WritePhyRegister16Ex>(ops, WritePhyEx);
  _OxaSetOperation<&Ops::ReadPhyRegister16>(ops, ReadPhy);
  _OxaSetOperation<&Ops::WritePhyRegister16>(ops, WritePhy);
  _OxaSetOperation<&Ops::SetPhyMdioDevice>(ops, SetMdioDevice);
  _OxaSetOperation<&Ops::IsPhyPageSelectRegister>(ops, IsPageSelect);
  _OxaSetOperation<&Ops::GetPhyAddress>(ops, GetPhyAddress);
  _OxaSetOperation<&Ops::SetPhyAddress>(ops, SetPhyAddress);
  _OxaSetOperation<&Ops::GetPhyId>(ops, GetPhyId);
  _OxaSetOperation<&Ops::GetPhyFirmwareVersion>(ops, GetPhyFirmware);
  _OxaSetOperation<&Ops::ReadEeprom16>(ops, ReadEeprom);
  _OxaSetOperation<&Ops::WriteEeprom16>(ops, WriteEeprom);
  _OxaSetOperation<&Ops::UpdateEepromChecksum>(ops, UpdateChecksum);
  // Without the flag this entry keeps whatever the table already held, so a caller can test an
  // adapter that lacks the slot.
  if (withManageability) _OxaSetOperation<&Ops::UpdateManageabilityChecksums>(ops, UpdateManageability);
  _OxaSetOperation<&Ops::GetAdapterModuleNumber>(ops, ModuleNumber);
}

// The log lines of one slot.
inline std::vector<std::string> LogOf(const std::string& slot) {
  std::vector<std::string> lines;
  for (const std::string& line : g_file.log) {
    // The space in the prefix keeps "ReadPhy" from matching "ReadPhyPlain" entries. The name is
    // cut off, so "ReadMac 0x100" comes back as "0x100", and an UpdateChecksum entry as an empty
    // string that still counts.
    if (line.rfind(slot + " ", 0) == 0) lines.push_back(line.substr(slot.size() + 1));
  }
  // Lines keep the order of the accesses; a slot that was not called gives an empty list.
  return lines;
}

}  // namespace register_file_adapter
