// Firmware commands of the simulated 100G controller that reach the module
// in the function's cage (module EEPROM by page, raw two-wire access), the
// identification LED and the NVM configuration records.
#include <vector>

#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"
#include "sim/devices/norl_misc_regs.h"

namespace sim {

namespace {

constexpr std::size_t kRecordBytes = 6;  // {id, flags (0), value}
constexpr std::uint16_t kModuleWrite = 0x8000;
constexpr std::size_t kTwoWireAnswerBytes = 16;
constexpr std::size_t kTwoWireWriteMost = 4;

}  // namespace

// 0x06EE: bytes of a device of the module, the upper half from the page
// given (the firmware sets the module's page select to it first).
void NorlFirmware::ModuleEeprom(Answer& a) {
  NorlModuleEeprom& module = misc_.module;
  const std::uint16_t address_word = a.P16(18);
  const auto device = static_cast<std::uint8_t>((address_word & 0x7F) << 1);
  const bool write = (address_word & kModuleWrite) != 0;
  const std::uint16_t offset = a.P16(20);
  const std::uint8_t page = a.P8(23);
  const std::size_t length = a.buffer_length;
  if (length == 0 || offset + length > 2 * kNorlModuleHalf) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!module.Answers(device)) {
    a.rc = kNorlRcNoElement;
    return;
  }
  if (offset + length > kNorlModuleHalf) module.Write(device, kNorlModulePageSelect, std::nullopt, page);
  if (write) {
    if (!a.Input(length)) return;
    for (std::size_t i = 0; i < length; ++i)
      module.Write(device, static_cast<std::uint16_t>(offset + i), page, a.input[i]);
    return;
  }
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = module.Read(device, static_cast<std::uint16_t>(offset + i), page);
  a.Output(std::move(bytes));
}

// 0x06E2 / 0x06E3: raw two-wire access; the upper half follows the module's
// own page select byte. Read data comes back in descriptor bytes 16 on.
void NorlFirmware::TwoWireRead(Answer& a) { TwoWire(a, false); }
void NorlFirmware::TwoWireWrite(Answer& a) { TwoWire(a, true); }

void NorlFirmware::TwoWire(Answer& a, bool write) {
  NorlModuleEeprom& module = misc_.module;
  const std::uint16_t reg = a.P16(22);
  const std::size_t count = a.P8(24) & 0xFu;
  const auto device = static_cast<std::uint8_t>(a.P16(26) << 1);
  if (count == 0 || reg + count > 2 * kNorlModuleHalf || (write && count > kTwoWireWriteMost)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!module.Answers(device)) {
    a.rc = kNorlRcNoElement;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = static_cast<std::uint16_t>(reg + i);
    if (write)
      module.Write(device, at, std::nullopt, a.P8(28 + i));
    else if (i < kTwoWireAnswerBytes)
      a.wb[16 + i] = module.Read(device, at, std::nullopt);
  }
  if (!write)
    for (std::size_t i = count; i < kTwoWireAnswerBytes; ++i) a.wb[16 + i] = 0;
}

// 0x06E9: byte 18 = 1 gives the LED back to the link, 0 blinks it. The port
// is byte 16 when byte 17 says so, else the function's own.
void NorlFirmware::PortIdLed(Answer& a) {
  const std::uint8_t port = a.P8(17) == 1 ? a.P8(16) : (config_.switch_mode ? 0 : config_.pf_id);
  const std::uint8_t mode = a.P8(18);
  if (mode > 1) {
    a.rc = kNorlRcInvalid;
    return;
  }
  misc_.led_identify[port] = mode == 0;
}

// 0x0704: records of one kind (command flag bit 1: immediate fields), all
// of them (flag bit 0) or the one whose id is in bytes 20-21.
void NorlFirmware::NvmConfigRead(Answer& a) {
  const std::uint8_t flags = a.P8(16);
  const auto& records = (flags & 0x2) ? misc_.immediate_fields : misc_.feature_records;
  const std::uint16_t id = a.P16(20);
  std::vector<std::uint8_t> bytes;
  for (const auto& [key, value] : records) {
    if ((flags & 0x1) == 0 && key != id) continue;
    const std::size_t at = bytes.size();
    bytes.resize(at + kRecordBytes, 0);
    norl_answer_bytes::Put16(&bytes[at], key);
    norl_answer_bytes::Put16(&bytes[at + 4], value);
  }
  if (bytes.empty()) {
    a.rc = kNorlRcNoElement;
    return;
  }
  if (bytes.size() > a.buffer_length) {
    a.rc = kNorlRcNoMemory;
    a.Set32(20, static_cast<std::uint32_t>(bytes.size() / kRecordBytes));
    return;
  }
  const auto count = static_cast<std::uint16_t>(bytes.size() / kRecordBytes);
  a.Output(std::move(bytes));
  a.Set16(18, count);
}

// 0x0705: changes records that exist, under the writer's NVM write hold; an
// unknown id refuses the whole command.
void NorlFirmware::NvmConfigWrite(Answer& a) {
  const std::uint16_t count = a.P16(18);
  if (count == 0 || !a.Input(std::size_t{count} * kRecordBytes)) {
    a.rc = kNorlRcInvalid;
    return;
  }
  if (!HoldsNvm(a.channel, true)) {
    a.rc = kNorlRcNotHeld;
    return;
  }
  auto& records = (a.P8(16) & 0x2) ? misc_.immediate_fields : misc_.feature_records;
  for (std::size_t i = 0; i < count; ++i)
    if (records.find(norl_answer_bytes::Get16(&a.input[i * kRecordBytes])) == records.end()) {
      a.rc = kNorlRcNoElement;
      return;
    }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &a.input[i * kRecordBytes];
    records[norl_answer_bytes::Get16(p)] = norl_answer_bytes::Get16(p + 4);
  }
}

}  // namespace sim
