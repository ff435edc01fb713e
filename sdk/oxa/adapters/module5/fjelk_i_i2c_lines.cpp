// Checksummed combined I2C transfers over a port's bit-banged I2C lines: the
// line primitives on the port's I2C parameters register, START, STOP, bits,
// bytes and acknowledges, bus recovery, and the read and write frames with
// their retries.
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Performs 16-bit register reads and writes on an I2C device by toggling clock and data bits in a
// MAC register. The primitives share one Lines object and build on each other: lines make bits,
// bits make bytes, and bytes make the frames of ReadAttempt and WriteAttempt. The unlocked entry
// points run a frame up to three times with a bus recovery before each retry, and the locked ones
// wrap them in PHY interface ownership. The bit and byte helpers expect START to have left the
// clock low, and they leave it low for the next step.
constexpr std::uint32_t kLinesRegister = 0x881AC;  // + 4 x port
constexpr std::uint32_t kFlushRegister = 0xB612C;
constexpr std::uint32_t kBitBang = 0x100;
// Clock and data have a level bit, a released bit and an input bit each. Clearing level and
// released pulls the line low; setting both lets it go high.
constexpr std::uint32_t kClockLevel = 0x200;
constexpr std::uint32_t kDataLevel = 0x400;
constexpr std::uint32_t kDataReleased = 0x800;
constexpr std::uint32_t kDataIn = 0x1000;
constexpr std::uint32_t kClockReleased = 0x2000;
constexpr std::uint32_t kClockIn = 0x4000;
constexpr int kClockRiseTries = 500;
constexpr int kAckTries = 10;
constexpr int kRecoveryClocks = 9;
constexpr int kAttempts = 3;
// This word counts as a rejection only together with the check byte below, so a register that
// really holds 0xBADA can still be read.
constexpr std::uint16_t kRejectedValue = 0xBADA;
constexpr std::uint8_t kRejectedChecksum = 0xBD;
constexpr std::uint8_t kWriteAccepted = 0xFF;
constexpr std::uint32_t kDebugRead = 0x80;
constexpr std::uint32_t kDebugWrite = 0x100;
constexpr std::uint32_t kDebugAck = 0x180;

// The image of one port's line register the primitives work on.
struct Lines {
  OXA_ADAPTER_HANDLE handle;
  std::uint32_t offset;
  // Holds the last register value read or prepared. A Read replaces it, so bits changed since the
  // last Write are lost if a Read comes in between.
  std::uint32_t image;
};

void Read(Lines& l) { (void)OxaReadMacRegister32(l.handle, l.offset, &l.image); }

// Every write to the lines is pushed out by a read of the flush register.
void Write(Lines& l) {
  (void)OxaWriteMacRegister32(l.handle, l.offset, l.image);
  // The flush value goes to a local so that the image keeps what was just written.
  std::uint32_t flush = 0;
  (void)OxaReadMacRegister32(l.handle, kFlushRegister, &flush);
}

// A clock the slave holds low is waited for; one that never rises fails.
OXA_STATUS RaiseClock(Lines& l) {
  l.image |= kClockReleased;
  Write(l);
  for (int i = 0; i < kClockRiseTries; ++i) {
    // The Read at the end of the previous pass replaced the image, so the level bit is set again
    // before each write.
    l.image |= kClockLevel;
    Write(l);
    OxaDelayMicroseconds(1);
    Read(l);
    if (l.image & kClockIn) return OXA_SUCCESS;
  }
  return FJELK_OXA_I2C_FAILED;
}

// Requires no read-back, since a line pulled low cannot be held high by the slave.
void LowerClock(Lines& l) {
  l.image &= ~(kClockLevel | kClockReleased);
  Write(l);
  OxaDelayMicroseconds(1);
}

// Drives the line first and, for a high level, then releases it and reads it back. A low input at
// that point means something else holds the line, which is reported as a failure.
OXA_STATUS SetData(Lines& l, bool level) {
  if (level) l.image |= kDataLevel;
  else l.image &= ~kDataLevel;
  l.image &= ~kDataReleased;
  Write(l);
  OxaDelayMicroseconds(3);
  if (!level) return OXA_SUCCESS;
  l.image |= kDataReleased;
  Write(l);
  Read(l);
  if ((l.image & kDataIn) == 0) {
    OxaDebugPrint(kDebugRead, "ERROR: I2C data was not set to %X\n", 1u);
    return FJELK_OXA_I2C_FAILED;
  }
  return OXA_SUCCESS;
}

// Lets the slave drive data. GetAck and ClockInBit need this before they sample the line.
void ReleaseData(Lines& l) {
  l.image |= kDataLevel | kDataReleased;
  Write(l);
}

// Makes a START by dropping data while the clock is high. Because data and clock are raised first,
// it also serves as the repeated START inside a frame, where the clock is low on entry.
OXA_STATUS Start(Lines& l) {
  Read(l);
  l.image |= kBitBang;
  OXA_STATUS status = SetData(l, true);
  const OXA_STATUS raised = RaiseClock(l);
  // The first failure is kept, but the sequence still runs to its end so that the clock is left
  // low.
  if (status == OXA_SUCCESS) status = raised;
  OxaDelayMicroseconds(5);
  (void)SetData(l, false);
  OxaDelayMicroseconds(4);
  LowerClock(l);
  OxaDelayMicroseconds(5);
  return status;
}

// Makes a STOP by raising data while the clock is high. Data is pulled low first, since without
// that there would be no rising edge to see.
void Stop(Lines& l) {
  Read(l);
  (void)SetData(l, false);
  (void)RaiseClock(l);
  OxaDelayMicroseconds(4);
  (void)SetData(l, true);
  OxaDelayMicroseconds(5);
  // Ends bit-bang mode with both lines released; the next Start has to turn it on again.
  l.image &= ~kBitBang;
  l.image |= kDataReleased | kClockReleased;
  Write(l);
}

// Nine clocks with data high cover eight bits and an acknowledge, enough for a slave stopped in
// the middle of a byte to finish it and let go of data. The START and STOP that follow bring the
// bus back to idle. Failures are ignored here because the next attempt will show them.
void RecoverBus(Lines& l) {
  (void)Start(l);
  Read(l);
  (void)SetData(l, true);
  for (int i = 0; i < kRecoveryClocks; ++i) {
    (void)RaiseClock(l);
    OxaDelayMicroseconds(4);
    LowerClock(l);
    OxaDelayMicroseconds(5);
  }
  (void)Start(l);
  Stop(l);
}

// Data changes only while the clock is low; a change during the high phase would read as START or
// STOP. If data cannot be set, no clock pulse is sent.
OXA_STATUS ClockOutBit(Lines& l, bool bit) {
  Read(l);
  OXA_STATUS status = SetData(l, bit);
  if (status != OXA_SUCCESS) return status;
  status = RaiseClock(l);
  OxaDelayMicroseconds(4);
  LowerClock(l);
  OxaDelayMicroseconds(5);
  return status;
}

// Samples data 4 microseconds after the clock rose. The bit is stored even when the clock failed,
// so callers check the status first.
OXA_STATUS ClockInBit(Lines& l, bool* bit) {
  Read(l);
  ReleaseData(l);
  const OXA_STATUS status = RaiseClock(l);
  OxaDelayMicroseconds(4);
  Read(l);
  *bit = (l.image & kDataIn) != 0;
  LowerClock(l);
  OxaDelayMicroseconds(5);
  return status;
}

// Holds the clock high while it polls data for the slave's low level, up to ten times and 1
// microsecond apart. The clock is lowered on failure too, so that Stop starts from a known state.
OXA_STATUS GetAck(Lines& l) {
  Read(l);
  ReleaseData(l);
  OXA_STATUS status = RaiseClock(l);
  OxaDelayMicroseconds(4);
  bool acknowledged = false;
  for (int i = 0; i < kAckTries && !acknowledged; ++i) {
    Read(l);
    acknowledged = (l.image & kDataIn) == 0;
    if (!acknowledged) OxaDelayMicroseconds(1);
  }
  if (!acknowledged) {
    OxaDebugPrint(kDebugAck, "ERROR: I2C ACK was not received.\n");
    status = FJELK_OXA_I2C_FAILED;
  }
  LowerClock(l);
  OxaDelayMicroseconds(5);
  return status;
}

// Sends the highest bit first and stops at the first bit that fails. Data is released afterwards,
// with the clock low, so the slave can answer in the acknowledge slot.
OXA_STATUS ClockOutByte(Lines& l, std::uint8_t byte) {
  OXA_STATUS status = OXA_SUCCESS;
  for (int bit = 7; bit >= 0 && status == OXA_SUCCESS; --bit) status = ClockOutBit(l, ((byte >> bit) & 1) != 0);
  Read(l);
  ReleaseData(l);
  return status;
}

OXA_STATUS WriteByteAck(Lines& l, std::uint8_t byte) {
  const OXA_STATUS status = ClockOutByte(l, byte);
  return status != OXA_SUCCESS ? status : GetAck(l);
}

// Shifts bits in from the highest down: 1, 0, 1 and five zeros give 0xA0. The output is written
// only after eight good bits.
OXA_STATUS ClockInByte(Lines& l, std::uint8_t* byte) {
  std::uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    bool bit = false;
    const OXA_STATUS status = ClockInBit(l, &bit);
    if (status != OXA_SUCCESS) return status;
    value = static_cast<std::uint8_t>(value << 1 | (bit ? 1 : 0));
  }
  *byte = value;
  return OXA_SUCCESS;
}

// The zero bit sent after the byte is the acknowledge that asks the slave for the next one.
OXA_STATUS ReadByteAck(Lines& l, std::uint8_t* byte) {
  const OXA_STATUS status = ClockInByte(l, byte);
  return status != OXA_SUCCESS ? status : ClockOutBit(l, false);
}

// The frame carries the complement of the sum, so a sum of 0x59 is sent as 0xA6.
std::uint8_t Checksum(std::uint8_t sum) { return static_cast<std::uint8_t>(~sum); }

// The lines of the record's bit-bang port; false when no port was chosen.
bool PortLines(OXA_ADAPTER_HANDLE handle, Lines* lines) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Ports 0 to 3 have registers 4 bytes apart; port 2 gives 0x881AC + 8 = 0x881B4.
  if (record == nullptr || record->I2cBitBangPort > 3) return false;
  *lines = {handle, kLinesRegister + 4u * record->I2cBitBangPort, 0};
  return true;
}

// One step of a frame: its failure is logged and ends the attempt.
bool Step(OXA_STATUS* status, OXA_STATUS result, std::uint32_t mask, const char* message) {
  *status = result;
  if (result == OXA_SUCCESS) return true;
  OxaDebugPrint(mask, "%s", message);
  return false;
}

// Sends the register address in a write frame, then turns the bus round with a repeated START to
// read two data bytes and a check byte. The && chain skips the remaining steps after a failure.
OXA_STATUS ReadAttempt(Lines& l, std::uint16_t reg, std::uint8_t device, std::uint8_t answer[3]) {
  // Bits 14 to 8 of the register move up one place and bit 0 marks a read; bit 15 is not sent.
  // Register 0x1234 gives high 0x25 and low 0x34.
  const auto high = static_cast<std::uint8_t>(((reg >> 7) & 0xFE) | 1);
  const auto low = static_cast<std::uint8_t>(reg & 0xFF);
  OXA_STATUS s = OXA_SUCCESS;
  constexpr std::uint32_t m = kDebugRead;
  const bool done =
      Step(&s, Start(l), m, "ERROR I2C read: clock out device address failed\n") &&
      Step(&s, WriteByteAck(l, static_cast<std::uint8_t>(device & 0xFE)), m,
           "ERROR I2C read: clock out device address failed\n") &&
      Step(&s, WriteByteAck(l, high), m, "ERROR I2C read: clock out offset high failed\n") &&
      Step(&s, WriteByteAck(l, low), m, "ERROR I2C read: clock out offset low failed\n") &&
      Step(&s, WriteByteAck(l, Checksum(_OxaFjelkI2CChecksumAdd(high, low))), m,
           "ERROR I2C read: clock out XSUM failed\n") &&
      Step(&s, Start(l), m, "ERROR I2C read: clock out device address on re-start failed\n") &&
      Step(&s, WriteByteAck(l, static_cast<std::uint8_t>(device | 1)), m,
           "ERROR I2C read: clock out device address on re-start failed\n") &&
      Step(&s, ReadByteAck(l, &answer[0]), m, "ERROR I2C read: clock in data high failed\n") &&
      Step(&s, ReadByteAck(l, &answer[1]), m, "ERROR I2C read: clock in data low failed\n") &&
      Step(&s, ClockInByte(l, &answer[2]), m, "ERROR I2C read: clock in XSUM failed\n") &&
      Step(&s, ClockOutBit(l, false), m, "ERROR I2C read: clock out NAC failed\n");
  // Runs after a failed step as well, so the lines are released before a retry or return.
  Stop(l);
  return done ? OXA_SUCCESS : s;
}

// Sends register, value and checksum in one frame, then reads one answer byte after a repeated
// START. The caller judges that byte; success here means only that the transfer completed.
OXA_STATUS WriteAttempt(Lines& l, std::uint16_t reg, std::uint16_t value, std::uint8_t device,
                        std::uint8_t* answer) {
  const auto high = static_cast<std::uint8_t>((reg >> 7) & 0xFE);
  const auto low = static_cast<std::uint8_t>(reg & 0xFF);
  const auto data_high = static_cast<std::uint8_t>(value >> 8);
  const auto data_low = static_cast<std::uint8_t>(value & 0xFF);
  // Register 0x1234 with value 0xABCD adds 0x24, 0x34, 0xAB and 0xCD to 0xD1, so 0x2E goes out as
  // the checksum.
  const std::uint8_t sum = _OxaFjelkI2CChecksumAdd(
      _OxaFjelkI2CChecksumAdd(_OxaFjelkI2CChecksumAdd(high, low), data_high), data_low);
  OXA_STATUS s = OXA_SUCCESS;
  constexpr std::uint32_t m = kDebugWrite;
  const bool done =
      Step(&s, Start(l), m, "ERROR I2C write: clock out device address failed\n") &&
      Step(&s, WriteByteAck(l, static_cast<std::uint8_t>(device & 0xFE)), m,
           "ERROR I2C write: clock out device address failed\n") &&
      Step(&s, WriteByteAck(l, high), m, "ERROR I2C write: clock out offset high failed\n") &&
      Step(&s, WriteByteAck(l, low), m, "ERROR I2C write: clock out offset low failed\n") &&
      Step(&s, WriteByteAck(l, data_high), m, "ERROR I2C write: clock out data high failed\n") &&
      Step(&s, WriteByteAck(l, data_low), m, "ERROR I2C write: clock out data low failed\n") &&
      Step(&s, WriteByteAck(l, Checksum(sum)), m, "ERROR I2C write: clock out XSUM failed\n") &&
      Step(&s, Start(l), m, "ERROR I2C write: clock out device address on re-start failed\n") &&
      Step(&s, WriteByteAck(l, static_cast<std::uint8_t>(device | 1)), m,
           "ERROR I2C write: clock out device address on re-start failed\n") &&
      Step(&s, ClockInByte(l, answer), m, "ERROR I2C write: clock in XSUM failed\n") &&
      Step(&s, ClockOutBit(l, false), m, "ERROR I2C write: clock out NACK failed\n");
  Stop(l);
  return done ? OXA_SUCCESS : s;
}

// Takes the PHY interface for a locked transfer unless the caller holds it.
OXA_STATUS TakeInterface(OXA_ADAPTER_HANDLE handle, bool* taken) {
  *taken = false;
  // The record is used without a null check, so PortLines must have succeeded first. When the
  // caller already owns the interface, taken stays false and the ownership is left for the caller
  // to release.
  if (OxaGetAdapterStructure(handle)->PhyInterfaceOwned) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquirePhyInterfaceOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugRead, "ERROR: Failed to acquire PHY NVM ownership\n");
    return status;
  }
  *taken = true;
  return OXA_SUCCESS;
}

}  // namespace

// Adds with the carry wrapped round into the low end: 0xFF + 0x02 = 0x101, which becomes 0x02.
std::uint8_t _OxaFjelkI2CChecksumAdd(std::uint8_t a, std::uint8_t b) {
  const unsigned sum = unsigned{a} + b;
  return static_cast<std::uint8_t>((sum + (sum >> 8)) & 0xFF);
}

OXA_STATUS _OxaFjelkReadI2CCombinedUnlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                            std::uint8_t device) {
  Lines l{};
  // No port chosen: nothing to drive (the register of a port past 3 is another one's).
  if (value == nullptr || !PortLines(handle, &l)) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kDebugRead, "I2C read: device 0x%X, offset: 0x%X.\n", unsigned{device}, unsigned{reg});
  OXA_STATUS status = FJELK_OXA_I2C_FAILED;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Recovery runs only before a retry, so a first attempt that succeeds costs no extra clocks.
    if (attempt != 0) RecoverBus(l);
    std::uint8_t answer[3] = {};
    status = ReadAttempt(l, reg, device, answer);
    if (status != OXA_SUCCESS) continue;
    // The high byte arrives first. The word is stored before the rejection check, so callers must
    // go by the status and not by the value.
    const auto word = static_cast<std::uint16_t>(answer[0] << 8 | answer[1]);
    *value = word;
    if (word == kRejectedValue && answer[2] == kRejectedChecksum) {
      OxaDebugPrint(kDebugRead, "ERROR I2C read: invalid XSUM\n");
      status = FJELK_OXA_I2C_FAILED;
      continue;
    }
    OxaDebugPrint(kDebugRead, "I2C read: success - 0x%X (atempt %d)\n", unsigned{word}, attempt);
    return OXA_SUCCESS;
  }
  return status;
}

OXA_STATUS _OxaFjelkWriteI2CCombinedUnlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                             std::uint8_t device) {
  Lines l{};
  if (!PortLines(handle, &l)) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kDebugWrite, "I2C write: device 0x%X, offset: 0x%X, value 0x%X.\n", unsigned{device},
                unsigned{reg}, unsigned{value});
  OXA_STATUS status = FJELK_OXA_I2C_FAILED;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt != 0) RecoverBus(l);
    std::uint8_t answer = 0;
    status = WriteAttempt(l, reg, value, device, &answer);
    if (status != OXA_SUCCESS) continue;
    // The device has to answer 0xFF; another byte counts as a refused write and uses up one
    // attempt.
    if (answer != kWriteAccepted) {
      OxaDebugPrint(kDebugWrite, "ERROR I2C write: invalid XSUM\n");
      status = FJELK_OXA_I2C_FAILED;
      continue;
    }
    OxaDebugPrint(kDebugWrite, "I2C write: success (atempt %d)\n", attempt);
    return OXA_SUCCESS;
  }
  return status;
}

OXA_STATUS _OxaFjelkReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                    std::uint8_t device) {
  OxaDebugPrint(0x10000, "Entering: %s.\n", "_OxaFjelkReadI2CCombined");
  Lines l{};
  // The port is checked before ownership is taken, so a bad argument returns with nothing to
  // release.
  if (value == nullptr || !PortLines(handle, &l)) return OXA_INVALID_PARAMETER;
  bool taken = false;
  const OXA_STATUS owned = TakeInterface(handle, &taken);
  if (owned != OXA_SUCCESS) return owned;
  const OXA_STATUS status = _OxaFjelkReadI2CCombinedUnlocked(handle, reg, value, device);
  // Releases only what TakeInterface took, on success and failure of the transfer alike.
  if (taken) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

OXA_STATUS _OxaFjelkWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                     std::uint8_t device) {
  OxaDebugPrint(0x10000, "Entering: %s.\n", "_OxaFjelkWriteI2CCombined");
  Lines l{};
  if (!PortLines(handle, &l)) return OXA_INVALID_PARAMETER;
  bool taken = false;
  const OXA_STATUS owned = TakeInterface(handle, &taken);
  if (owned != OXA_SUCCESS) return owned;
  const OXA_STATUS status = _OxaFjelkWriteI2CCombinedUnlocked(handle, reg, value, device);
  if (taken) (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}
