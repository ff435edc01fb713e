// The Jebro retimer's SBus, the interrupts of its microcontrollers, firmware
// uploads to the SBus master, the SerDes lanes and the PLOTH RAM, versions and
// resets.
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"

#include <cstdio>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Drives the retimer through 16-bit PHY registers. An SBus access loads a command, a target and
// two data halves, then starts the transfer and polls until it is idle; calls to the
// microcontrollers are built from such accesses. Firmware for the SBus master and the lanes goes
// over the SBus between a prepare and a finish step, while the PLOTH image goes through its own
// address, data and command registers. The command and target stay loaded between transfers, so an
// unrelated SBus access in the middle of an upload would redirect it.
constexpr std::uint32_t kMessages = 0x180;
constexpr std::uint32_t kEntry = 0x10000;
constexpr std::uint32_t kDevice = 31;

// Retimer registers.
constexpr std::uint32_t kPlothVersion = 0x0000;
constexpr std::uint32_t kResetControl = 0xF404;
constexpr std::uint32_t kSbusCommand = 0xF441;
constexpr std::uint32_t kSbusAddress = 0xF442;
constexpr std::uint32_t kSbusExecute = 0xF443;
constexpr std::uint32_t kSbusWriteLow = 0xF444;
constexpr std::uint32_t kSbusWriteHigh = 0xF445;
constexpr std::uint32_t kSbusReadLow = 0xF448;
constexpr std::uint32_t kSbusReadHigh = 0xF449;
constexpr std::uint32_t kPlothAddress = 0xF840;
constexpr std::uint32_t kPlothWrite = 0xF841;
constexpr std::uint32_t kPlothRead = 0xF842;
constexpr std::uint32_t kPlothCommandReg = 0xF843;
constexpr std::uint32_t kPlothControl = 0xF844;
constexpr std::uint32_t kPlothStatus = 0xF847;

constexpr std::uint16_t kSbusWrite = 0x21;
constexpr std::uint16_t kSbusRead = 0x22;
// The polling loops share these two values: 20 polls with 100 microseconds after each give about 2
// ms, plus the time of the register accesses.
constexpr std::uint32_t kPolls = 20;
constexpr std::uint32_t kPollMicroseconds = 100;
constexpr std::uint32_t kPlothWords = 32768;
constexpr std::uint32_t kProgressStep = 200;
constexpr std::uint32_t kFirmwareModule = 9;

// General-purpose pins.
constexpr std::uint32_t kPinControl = 0x88100;
constexpr std::uint32_t kPinLevels = 0x8817C;
constexpr std::uint32_t kPinCommand = 0x88184;

constexpr std::uint32_t kValid = 0x80000000u;

OXA_STATUS Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  return OxaReadPhyRegister16Ex(handle, kDevice, reg, value);
}

OXA_STATUS Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return OxaWritePhyRegister16Ex(handle, kDevice, reg, value);
}

// Logs the message when the status is a failure; hands the status on.
OXA_STATUS Logged(OXA_STATUS status, const char* message) {
  if (status != OXA_SUCCESS) OxaDebugPrint(kMessages, "%s", message);
  return status;
}

// Only loads the command and target; nothing moves until the execute register is written. Receiver
// 0xFD with address 0x14 gives the target word 0xFD14.
OXA_STATUS SbusAddress(OXA_ADAPTER_HANDLE handle, std::uint16_t command, std::uint8_t receiver,
                       std::uint8_t address) {
  OXA_STATUS status = Logged(Write(handle, kSbusCommand, command), "Can't set SBus command.\n");
  if (status != OXA_SUCCESS) return status;
  return Logged(Write(handle, kSbusAddress, static_cast<std::uint16_t>(receiver << 8 | address)),
                "Can't set SBus address.\n");
}

// Reports a percentage at every 200th step: step 200 of 1000 reports 20. The product is taken in
// 64 bits so that a large count can't overflow. Callers pass an index below the total, so the last
// report stays under 100.
void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t done, std::uint32_t total) {
  if (progress != nullptr && done % kProgressStep == 0 && total != 0)
    progress(static_cast<std::uint32_t>(std::uint64_t{done} * 100 / total));
}

// One register write of a setup sequence, with the message to log if it fails.
struct SbusWriteStep {
  std::uint8_t receiver;
  std::uint8_t address;
  std::uint32_t value;
  const char* message;
};

// Performs the writes in array order and stops at the first failure; the writes before it stay in
// effect. The array size is deduced, so a step can be added to a table without changing a count.
template <std::size_t N>
OXA_STATUS WriteSteps(OXA_ADAPTER_HANDLE handle, const SbusWriteStep (&steps)[N]) {
  for (const SbusWriteStep& s : steps) {
    const OXA_STATUS status = _OxaFjelkJebroWriteSbus(handle, s.receiver, s.address, s.value);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMessages, "%s", s.message);
      return status;
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

// Passes only when the low byte of the result is zero. Lane commands sit in the high half of the
// word because the call's data goes in the low half.
const JEBRO_SPICO_INTERRUPT kJebroSerdesCheck = {2, 0x003C0000, 0x00FF, 0x0000};
const JEBRO_SPICO_INTERRUPT kJebroSerdesTrainingLog = {2, 0x003D0000, 0x00FF, 0x003D};
// A zero mask with a zero expected value accepts any result, as a version number has no fixed
// value to compare with.
const JEBRO_SPICO_INTERRUPT kJebroSerdesFirmwareVersion = {2, 0x00000000, 0, 0};
const JEBRO_SPICO_INTERRUPT kJebroSerdesBuildVersion = {2, 0x003F0000, 0, 0};
// Commands for the master use the low half of the word, leaving the high half for data.
const JEBRO_SPICO_INTERRUPT kJebroSbusFirmwareVersion = {1, 0x00000000, 0, 0};
const JEBRO_SPICO_INTERRUPT kJebroSbusBuildVersion = {1, 0x00000001, 0, 0};
// The mask accepts any result here too; _OxaFjelkJebroFinishSbusUpload compares the result with 1
// itself.
const JEBRO_SPICO_INTERRUPT kJebroSbusCheck = {1, 0x00000002, 0, 0};

// ---------------------------------------------------------------------------
// SBus

OXA_STATUS _OxaFjelkJebroExecuteSbusCommand(OXA_ADAPTER_HANDLE handle) {
  // Runs whatever command, target and data are loaded at the moment, so these must be written
  // first.
  std::uint16_t value = 0;
  // A command still running from before: give it its time; the outcome of
  // this wait does not decide anything.
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    if (Read(handle, kSbusExecute, &value) == OXA_SUCCESS && (value & 3) == 0) break;
    OxaDelayMicroseconds(kPollMicroseconds);
  }
  // Writing 1 starts the transfer; it is finished when both low bits of the same register read
  // zero.
  const OXA_STATUS status = Write(handle, kSbusExecute, 1);
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    // A failed read counts as not finished yet and is tried again. If the reads keep failing, the
    // caller gets the time-out, not the read's own status.
    const OXA_STATUS read = Read(handle, kSbusExecute, &value);
    if (read == OXA_SUCCESS && (value & 3) == 0) {
      OxaDebugPrint(kMessages, "Command executed correctly.\n");
      return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(kPollMicroseconds);
  }
  return OXA_STATUS_TIMEOUT_ERROR;
}

// Both halves must be loaded before the execute, which sends them as one word: 0x12345678 is split
// into 0x1234 and 0x5678. The command and target are left as they are, which lets the firmware
// upload call this repeatedly after setting them once.
OXA_STATUS _OxaFjelkJebroWriteSbusData(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  OXA_STATUS status = Logged(Write(handle, kSbusWriteHigh, static_cast<std::uint16_t>(value >> 16)),
                             "Can't write high data word.\n");
  if (status == OXA_SUCCESS)
    status = Logged(Write(handle, kSbusWriteLow, static_cast<std::uint16_t>(value & 0xFFFF)),
                    "Can't write low data word.\n");
  if (status == OXA_SUCCESS) status = Logged(_OxaFjelkJebroExecuteSbusCommand(handle), "Can't execute SBus command.\n");
  return status;
}

// The execute comes first because it is what brings the data into the two read registers. The
// caller's value is written only when both halves were read, so a failure leaves it unchanged.
OXA_STATUS _OxaFjelkJebroReadSbusData(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  OXA_STATUS status = Logged(_OxaFjelkJebroExecuteSbusCommand(handle), "Can't execute SBus command.\n");
  std::uint16_t high = 0;
  std::uint16_t low = 0;
  if (status == OXA_SUCCESS) status = Logged(Read(handle, kSbusReadHigh, &high), "Can't read high data word.\n");
  if (status == OXA_SUCCESS) status = Logged(Read(handle, kSbusReadLow, &low), "Can't read low data word.\n");
  if (status == OXA_SUCCESS) *value = std::uint32_t{high} << 16 | low;
  return status;
}

// The full write: command and target first, then the data, whose last step starts the transfer.
OXA_STATUS _OxaFjelkJebroWriteSbus(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver, std::uint8_t address,
                                   std::uint32_t value) {
  OXA_STATUS status = SbusAddress(handle, kSbusWrite, receiver, address);
  if (status != OXA_SUCCESS) return status;
  return Logged(_OxaFjelkJebroWriteSbusData(handle, value), "Can't write data through SBus.\n");
}

OXA_STATUS _OxaFjelkJebroReadSbus(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver, std::uint8_t address,
                                  std::uint32_t* value) {
  // Checked before the bus is touched, since _OxaFjelkJebroReadSbusData writes through the pointer
  // without a test of its own.
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = SbusAddress(handle, kSbusRead, receiver, address);
  if (status != OXA_SUCCESS) return status;
  return Logged(_OxaFjelkJebroReadSbusData(handle, value), "Can't read data via SBus.\n");
}

// The SBus master takes its call in register 2 (data in the high half) and
// answers in register 8 (status low, result high); a lane takes it in
// register 3 and answers in register 4 (status high, result low).
OXA_STATUS _OxaFjelkJebroCallSpicoInterrupt(OXA_ADAPTER_HANDLE handle, std::uint8_t receiver,
                                            const JEBRO_SPICO_INTERRUPT* interrupt, std::uint16_t data,
                                            std::uint16_t* result) {
  if (interrupt == nullptr || result == nullptr) return OXA_INVALID_PARAMETER;
  const bool master = interrupt->Kind == 1;
  if (!master && interrupt->Kind != 2) return OXA_INVALID_PARAMETER;
  const std::uint8_t call = master ? 2 : 3;
  const std::uint8_t answer = master ? 8 : 4;
  // The busy flag is bit 15 of the master's low half, and bit 0 of a lane's high half, which is
  // bit 16 of the whole word.
  const std::uint16_t busy = master ? 0x8000 : 0x0001;
  // Command and data are merged with OR, so they must not overlap. Master command 2 with data
  // 0x1234 gives 0x12340002; lane command 0x003C0000 with data 5 gives 0x003C0005.
  const std::uint32_t word = interrupt->Command | (master ? std::uint32_t{data} << 16 : data);
  OXA_STATUS status = Logged(_OxaFjelkJebroWriteSbus(handle, receiver, call, word), "Can't set selected interrupt.\n");
  if (status != OXA_SUCCESS) return status;
  // The master takes a second write, to its register 7, after the call word is in place; a lane
  // needs only the call word.
  if (master) {
    status = Logged(_OxaFjelkJebroWriteSbus(handle, JEBRO_SBUS_MASTER, 7, 1),
                    "Can't select interrupt for SBus module.\n");
    if (status != OXA_SUCCESS) return status;
  }
  std::uint16_t value = 0;
  bool done = false;
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    std::uint32_t read = 0;
    status = Logged(_OxaFjelkJebroReadSbus(handle, receiver, answer, &read), "Can't read data via SBus interface.\n");
    // A failed bus access ends the wait at once; only a busy answer is polled again.
    if (status != OXA_SUCCESS) return status;
    const auto low = static_cast<std::uint16_t>(read & 0xFFFF);
    const auto high = static_cast<std::uint16_t>(read >> 16);
    // For the master, 0x00018000 is still busy and 0x00010000 is done with result 1. For a lane,
    // 0x00010000 is still busy and 0x00000055 is done with result 0x55.
    const std::uint16_t state = master ? low : high;
    value = master ? high : low;
    if ((state & busy) == 0) {
      done = true;
      break;
    }
    OxaDelayMicroseconds(kPollMicroseconds);
  }
  if (!done) return OXA_STATUS_TIMEOUT_ERROR;
  *result = value;
  // The result is already stored, so the caller can look at the value even when it is refused. For
  // the training log, 0x123D passes because its low byte is 0x3D.
  if ((value & interrupt->ResultMask) != interrupt->ExpectedResult) return 0xC86A8002;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Firmware images

BOOLEAN _OxaFjelkJebroGetUcodeModuleFromBuffer(const std::uint16_t* words, std::size_t word_count,
                                               std::uint32_t type, const std::uint16_t** payload,
                                               std::uint32_t* payload_words) {
  if (words == nullptr || payload == nullptr || payload_words == nullptr) return FALSE;
  // The offsets of sections 1 to 3 are in words 1 to 3, so at least four words must exist before
  // one is read.
  if (type < 1 || type > 3 || word_count <= 3) return FALSE;
  // An offset counts from its own position: with type 2 and words[2] equal to 0x100, the section
  // starts at word 0x102. The sum is cut to 16 bits before the bounds test.
  const std::size_t start = static_cast<std::uint16_t>(words[type] + type);
  // Type 3 has two header words before its payload, the other types three.
  const std::size_t header = type == 3 ? 2 : 3;
  // The section, its header included, must lie in the buffer.
  if (start >= word_count) return FALSE;
  const std::size_t length = words[start];
  // The section's first word is its length with the header counted in. The start was checked
  // above, so the subtraction can't wrap. A type 1 section of length 10 yields 7 payload words; a
  // length equal to the header yields an empty payload and still succeeds.
  if (length < header || length > word_count - start) return FALSE;
  *payload = words + start + header;
  *payload_words = static_cast<std::uint32_t>(length - header);
  return TRUE;
}

OXA_STATUS _OxaFjelkJebroPrepareSbusUpload(OXA_ADAPTER_HANDLE handle) {
  // The order matters: the microcontroller is stopped before its instruction memory is opened for
  // writing, and burst mode is set last, just before the data. The first two steps write the same
  // register, so the second replaces the first value.
  static constexpr SbusWriteStep kSteps[] = {
      {JEBRO_SBUS_MASTER, 0x01, 0xC0, "Can't disable SPICO for SBus.\n"},
      {JEBRO_SBUS_MASTER, 0x01, 0x240, "Can't enable IMEM for SBus.\n"},
      {JEBRO_SBUS_MASTER, 0x03, 0x80000000u, "Can't set burst upload for SBus.\n"},
  };
  return WriteSteps(handle, kSteps);
}

// The same preparation for the lanes. The steps address the JEBRO_ALL_SERDES receiver, so one
// image serves them together and isn't sent lane by lane.
OXA_STATUS _OxaFjelkJebroPrepareSerdesUpload(OXA_ADAPTER_HANDLE handle) {
  static constexpr SbusWriteStep kSteps[] = {
      {JEBRO_ALL_SERDES, 0x07, 0x11, "Can't disable SPICO for SerDes.\n"},
      {JEBRO_ALL_SERDES, 0x07, 0x10, "Can't clear SPICO reset for SerDes.\n"},
      {JEBRO_ALL_SERDES, 0x00, 0x40000000u, "Can't set burst IMEM upload for SerDes.\n"},
  };
  return WriteSteps(handle, kSteps);
}

OXA_STATUS _OxaFjelkJebroFinishSbusUpload(OXA_ADAPTER_HANDLE handle) {
  // Closes the instruction memory before the microcontroller is started again. It has to be
  // running by the end of these steps, because the check below is a call that it must answer.
  static constexpr SbusWriteStep kSteps[] = {
      {JEBRO_SBUS_MASTER, 0x01, 0x40, "Can't clear IMEM for SBus.\n"},
      {JEBRO_SBUS_MASTER, 0x16, 0xC0000, "Can't turn on ECC for SBus.\n"},
      {JEBRO_SBUS_MASTER, 0x01, 0x140, "Can't enable SPICO for SBus.\n"},
  };
  OXA_STATUS status = WriteSteps(handle, kSteps);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t result = 0;
  status = Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, JEBRO_SBUS_MASTER, &kJebroSbusCheck, 0, &result),
                  "Can't read data delivered by interrupt for SBus.\n");
  if (status != OXA_SUCCESS) return status;
  // The call itself accepts any result, so the verdict is made here: 1 is a good checksum, and
  // another value is reported as a firmware CRC failure.
  if (result != 1) {
    OxaDebugPrint(kMessages, "CRC check failed for SBus.\n");
    return OXA_STATUS_FIRMWARE_CRC_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroFinishSerdesUpload(OXA_ADAPTER_HANDLE handle) {
  // Mirrors the preparation: burst mode off, ECC on, microcontroller started, and the core
  // interrupt enabled last, ahead of the interrupt call that follows.
  static constexpr SbusWriteStep kSteps[] = {
      {JEBRO_ALL_SERDES, 0x00, 0, "Can't clear IMEM for SerDes.\n"},
      {JEBRO_ALL_SERDES, 0x0B, 0xC0000, "Can't turn on ECC for SerDes.\n"},
      {JEBRO_ALL_SERDES, 0x07, 2, "Can't enable SPICO for SerDes.\n"},
      {JEBRO_ALL_SERDES, 0x08, 0, "Can't enable core interrupt for SerDes.\n"},
  };
  OXA_STATUS status = WriteSteps(handle, kSteps);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t result = 0;
  // No comparison is needed here, since the interrupt's own mask demands a zero low byte; a bad
  // check comes back as 0xC86A8002. The question goes to receiver 1, not to the group that was
  // written.
  return Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, 1, &kJebroSerdesCheck, 0, &result),
                "Can't read data deilvered by interrupt for SerDes.\n");
}

OXA_STATUS _OxaFjelkJebroUploadFirmwareIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                                const std::uint16_t* words, std::uint32_t word_count,
                                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (type != 1 && type != 2) return OXA_INVALID_PARAMETER;
  const bool master = type == 1;
  // The preparation must come before the target is loaded below, because its own writes use the
  // same command and address registers.
  OXA_STATUS status = master ? _OxaFjelkJebroPrepareSbusUpload(handle) : _OxaFjelkJebroPrepareSerdesUpload(handle);
  if (status != OXA_SUCCESS) return Logged(status, "Can't configure indirect FW upload for module.\n");
  // Command and target are loaded once for the whole image. Each data write in the loop then
  // repeats the transfer to the same burst register, which saves two PHY writes per word.
  status = Logged(Write(handle, kSbusCommand, kSbusWrite), "Can't set write operation.\n");
  if (status != OXA_SUCCESS) return status;
  status = Logged(Write(handle, kSbusAddress, master ? 0xFD14 : 0xFF0A), "Can't set device address for write.\n");
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t pairs = word_count / 2;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // Two image words make one SBus word, the earlier one in the low half: 0x1111 followed by
    // 0x2222 is sent as 0x22221111.
    const std::uint32_t value = std::uint32_t{words[2 * i + 1]} << 16 | words[2 * i];
    status = _OxaFjelkJebroWriteSbusData(handle, value);
    if (status != OXA_SUCCESS) return Logged(status, "Can't burst write data.\n");
    Progress(progress, i, pairs);
  }
  // Ends upload mode and asks the microcontroller for its check, so a success here covers the
  // image as well as the transfer.
  status = master ? _OxaFjelkJebroFinishSbusUpload(handle) : _OxaFjelkJebroFinishSerdesUpload(handle);
  return Logged(status, "Can't restore previous configuration.\n");
}

// A command the RAM does not finish within the polls is a time-out: the word
// it was to move did not move.
OXA_STATUS _OxaFjelkJebroPlothRamCommand(OXA_ADAPTER_HANDLE handle, std::uint16_t command) {
  // The upload passes command 2 after it has loaded the write register; the download passes 1
  // before it takes the read register.
  OXA_STATUS status = Write(handle, kPlothCommandReg, command);
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t i = 0; i < kPolls; ++i) {
    std::uint16_t value = 0;
    // Unlike in the SBus wait, a failed read ends this one and its status goes to the caller.
    status = Read(handle, kPlothCommandReg, &value);
    if (status != OXA_SUCCESS) return status;
    if ((value & 0x2) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(kPollMicroseconds);
  }
  return OXA_STATUS_TIMEOUT_ERROR;
}

OXA_STATUS _OxaFjelkJebroUploadPlothFirmware(OXA_ADAPTER_HANDLE handle, const std::uint16_t* words,
                                             std::uint32_t word_count, std::uint8_t reset,
                                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroUploadPlothFirmware");
  if (words == nullptr || word_count == 0) return OXA_INVALID_PARAMETER;
  // The RAM holds 32768 words; a longer image is refused before the retimer is reset or written.
  if (word_count > kPlothWords) return 0xC86A2010;
  OXA_STATUS status = OXA_SUCCESS;
  if (reset == 1) {
    // Flags 5 put 0x6000 in the reset register. The bits stay set while the RAM is filled and are
    // cleared by the write of 0 after the loop.
    status = Logged(_OxaFjelkJebroResetPhyEx(handle, 5), "Can't reset JEBRO.\n");
    if (status != OXA_SUCCESS) return status;
  }
  std::uint16_t control = 0;
  status = Read(handle, kPlothControl, &control);
  // Bit 1 turns on address stepping for writes; the download uses bit 0 for reads. The register is
  // read first so that its other bits are kept. With stepping on, the start address is set just
  // once.
  if (status == OXA_SUCCESS) status = Write(handle, kPlothControl, static_cast<std::uint16_t>(control | 0x2));
  if (status != OXA_SUCCESS) return Logged(status, "Can't set auto incrementation.\n");
  status = Logged(Write(handle, kPlothAddress, 0), "Can't set starting address in PHY PLOTH RAM.\n");
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t i = 0; i < word_count; ++i) {
    status = Write(handle, kPlothWrite, words[i]);
    // The word must have moved into the RAM before the next one overwrites the data register, so
    // each command is waited for.
    if (status == OXA_SUCCESS) status = _OxaFjelkJebroPlothRamCommand(handle, 2);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMessages, "Can't write data to PLOTH RAM, address %#X.\n", i);
      return status;
    }
    Progress(progress, i, word_count);
  }
  if (reset == 1) {
    status = Write(handle, kResetControl, 0);
    if (status != OXA_SUCCESS) return status;
  }
  // The status is read only after this pause, which follows the release of the reset.
  OxaDelayMilliseconds(100);
  std::uint16_t state = 0;
  status = Read(handle, kPlothStatus, &state);
  if (status != OXA_SUCCESS) return status;
  // The engine reports an intact image's last word.
  if (state != words[word_count - 1]) {
    OxaDebugPrint(kMessages, "PLOTH RAM status %#X differs from the image's last word %#X.\n", state,
                  words[word_count - 1]);
    return OXA_STATUS_FIRMWARE_CRC_FAILED;
  }
  return OXA_SUCCESS;
}

// Reads back the whole RAM, so the caller's buffer must have room for 32768 words. The count is
// output only: its incoming value is ignored, and it is set before the first read, so after a
// failure it doesn't tell how many words arrived.
OXA_STATUS _OxaFjelkJebroDownloadPlothFirmware(OXA_ADAPTER_HANDLE handle, std::uint16_t* words,
                                               std::uint32_t* word_count) {
  if (words == nullptr || word_count == nullptr) return OXA_INVALID_PARAMETER;
  *word_count = kPlothWords;
  std::uint16_t control = 0;
  OXA_STATUS status = Read(handle, kPlothControl, &control);
  if (status == OXA_SUCCESS) status = Write(handle, kPlothControl, static_cast<std::uint16_t>(control | 0x1));
  if (status != OXA_SUCCESS) return Logged(status, "Can't set auto incrementation.\n");
  status = Logged(Write(handle, kPlothAddress, 0), "Can't set starting address in PHY PLOTH RAM.\n");
  // The status is part of the condition, so a failed address write skips the loop and a failed
  // word ends it.
  for (std::uint32_t i = 0; status == OXA_SUCCESS && i < kPlothWords; ++i) {
    status = _OxaFjelkJebroPlothRamCommand(handle, 1);
    if (status == OXA_SUCCESS) status = Read(handle, kPlothRead, &words[i]);
  }
  return status;
}

OXA_STATUS _OxaFjelkJebroUploadFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                              std::uint8_t* buffer, std::uint32_t length,
                                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroUploadFirmwareModule");
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t module_size = 0;
  OXA_STATUS status = OxaGetFlashModuleSize(handle, kFirmwareModule, &module_size);
  if (status != OXA_SUCCESS) return status;
  const auto* words = reinterpret_cast<const std::uint16_t*>(buffer);
  const std::uint16_t* payload = words;
  std::uint32_t payload_words = length / 2;
  // A buffer at least as long as the flash module is taken as a full module, and the section for
  // the type is cut out of it. A shorter one is taken as the bare payload: 0x8000 bytes against a
  // 0x10000-byte module become 0x4000 words, used from the first.
  if (length >= module_size) {
    if (type < 1 || type > 3) return OXA_INVALID_PARAMETER;
    if (!_OxaFjelkJebroGetUcodeModuleFromBuffer(words, length / 2, type, &payload, &payload_words)) {
      OxaDebugPrint(kMessages, "Can't get uCode from buffer.\n");
      return OXA_INVALID_PARAMETER;
    }
  }
  // The caller may hold the PHY interface already: then it stays held.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Ownership is taken only if it is free, and given back below only if it was taken here.
  // Releasing it regardless would pull it from under a caller that still needs it.
  const bool take = record->PhyInterfaceOwned == 0;
  if (take) {
    status = OxaAcquirePhyInterfaceOwnership(handle);
    if (status != OXA_SUCCESS) return Logged(status, "Can't disable link management.\n");
  }
  if (type == 1 || type == 2) {
    status = _OxaFjelkJebroUploadFirmwareIndirect(handle, type, payload, payload_words, progress);
  } else if (type == 3) {
    status = _OxaFjelkJebroUploadPlothFirmware(handle, payload, payload_words, 1, progress);
  } else {
    // A bad type with a bare payload gets this far, as the earlier type test applies to full
    // modules only.
    status = OXA_INVALID_PARAMETER;
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kMessages, "Can't upload PHY FW module.\n");
  // Runs after a failed upload too. Its own status is dropped so that the upload's result reaches
  // the caller.
  if (take) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Versions

OXA_STATUS _OxaFjelkJebroGetSbusFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint16_t* version,
                                                std::uint16_t* build) {
  OXA_STATUS status = Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, JEBRO_SBUS_MASTER, &kJebroSbusFirmwareVersion,
                                                              0, version),
                             "Can't read SBus FW version.\n");
  // Version and build are separate calls. If the second fails, the version has already been
  // stored, so both outputs count only on success.
  if (status != OXA_SUCCESS) return status;
  return Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, JEBRO_SBUS_MASTER, &kJebroSbusBuildVersion, 0, build),
                "Can't read SBus build version.\n");
}

// The lanes' version is asked of receiver 1, the same one that answers the check after an upload.
OXA_STATUS _OxaFjelkJebroGetSerdesFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint16_t* version,
                                                  std::uint16_t* build) {
  OXA_STATUS status = Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, 1, &kJebroSerdesFirmwareVersion, 0, version),
                             "Can't read SerDes FW version.\n");
  if (status != OXA_SUCCESS) return status;
  return Logged(_OxaFjelkJebroCallSpicoInterrupt(handle, 1, &kJebroSerdesBuildVersion, 0, build),
                "Can't read SerDes build version.\n");
}

// Field 0 the version, field 2 the build (selectors 1 and 2), each with the
// valid flag in bit 31; the other fields are not valid.
OXA_STATUS _OxaFjelkJebroGetFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetFirmwareVersionEx");
  if (version == nullptr || selector < 1 || selector > 3) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  std::uint16_t build = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (selector == 1) status = _OxaFjelkJebroGetSbusFirmwareVersion(handle, &value, &build);
  if (selector == 2) status = _OxaFjelkJebroGetSerdesFirmwareVersion(handle, &value, &build);
  // The PLOTH version is a plain register read, with no microcontroller call and no build number.
  if (selector == 3) status = Read(handle, kPlothVersion, &value);
  if (status != OXA_SUCCESS) return status;
  // The caller's array must have at least five entries. It is cleared only after the reads
  // succeeded, so a failure leaves the old contents.
  for (int i = 0; i < 5; ++i) version[i] = 0;
  // Version 0x1234 is stored as 0x80001234. The flag tells a version of zero apart from a field
  // that isn't there.
  version[0] = kValid | value;
  if (selector != 3) version[2] = kValid | build;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkJebroGetFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                  char* buffer, std::uint32_t size) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroGetFirmwareVersionString");
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t version[5] = {};
  // A version that can't be read is not an error for the string: the answer is success and the
  // buffer is untouched, so the caller should put a default text in it beforehand.
  if (_OxaFjelkJebroGetFirmwareVersionEx(handle, selector, version) != OXA_SUCCESS) return OXA_SUCCESS;
  if (size == 0) return OXA_SUCCESS;
  if (version[2] & kValid) {
    // Both numbers are printed as at least four hex digits with the valid flag removed: version
    // 0x1A and build 0x2081 give 001A.2081. The output is cut to the given size and stays
    // terminated.
    std::snprintf(buffer, size, "%-4.4X.%-4.4X", version[0] & ~kValid, version[2] & ~kValid);
  } else {
    std::snprintf(buffer, size, "%-4.4X", version[0] & ~kValid);
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Resets

OXA_STATUS _OxaFjelkJebroResetPhyEx(OXA_ADAPTER_HANDLE handle, std::uint16_t flags) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroResetPhyEx");
  std::uint16_t value = 0;
  // The flags don't line up with the register's bits, so they are mapped one by one: 1 to 0x4000,
  // 2 to 0x8000 and 4 to 0x2000.
  if (flags & 0x1) value |= 0x4000;
  if (flags & 0x2) value |= 0x8000;
  if (flags & 0x4) value |= 0x2000;
  // A register reset takes precedence. Flag 8 selects the pin only when none of the three lower
  // flags is set, and no usable flag at all is an invalid parameter.
  if (value != 0) return Write(handle, kResetControl, value);
  if (flags & 0x8) return _OxaFjelkJebroResetPhyByPin(handle);
  return OXA_INVALID_PARAMETER;
}

// The retimer's reset pin: GPIO 17 behind MDIO ports 2 and 3, else 16. It
// must be a software-driven output; it is toggled twice, 100 ms apart.
OXA_STATUS _OxaFjelkJebroResetPhyByPin(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kEntry, "Entering: %s\n", "_OxaFjelkJebroResetPhyByPin");
  const std::uint32_t pin = _OxaFjelkHw(handle)->func_caps.mdio_port_num > 1 ? 17 : 16;
  std::uint32_t control = 0;
  // There is one 4-byte control register per pin, so pin 17 is at 0x88144 and pin 16 at 0x88140.
  OXA_STATUS status = OxaReadMacRegister32(handle, kPinControl + 4 * pin, &control);
  if (status != OXA_SUCCESS) return status;
  // Nothing is driven unless the pin is set up as required: bits 7 to 9 must be clear and bit 4
  // set. Otherwise the reset is refused and the configuration is left alone.
  if ((control & 0x380) != 0 || (control & 0x10) == 0) return 0xC86A2005;
  for (int i = 0; i < 2; ++i) {
    std::uint32_t levels = 0;
    // The level is read anew in each pass, so the second pass undoes the first and the pin ends at
    // the level it started from.
    status = OxaReadMacRegister32(handle, kPinLevels, &levels);
    if (status != OXA_SUCCESS) return status;
    // Bit 5 asks for a high level and is set when the pin is low now. For pin 17 the command is
    // 0x71 to raise it and 0x51 to lower it.
    const std::uint32_t command = pin | 0x40 | ((levels >> pin & 1) == 0 ? 0x20 : 0);
    status = OxaWriteMacRegister32(handle, kPinCommand, command);
    if (status != OXA_SUCCESS) return status;
    OxaDelayMilliseconds(100);
  }
  return OXA_SUCCESS;
}

// Flags 15 contain the three register bits, so this writes 0xE000 to the reset register and the
// pin isn't used.
OXA_STATUS _OxaFjelkJebroResetPhy(OXA_ADAPTER_HANDLE handle) { return _OxaFjelkJebroResetPhyEx(handle, 15); }
