// The switch family's SPI flash. Every command is header register + control
// register (+ transmit data), then a wait on the controller's busy bit; a
// routine takes the flash semaphore (through the adapter layer's ownership
// marks), enables the controller, sends its commands and undoes both in
// reverse order whatever happened. A controller that does not finish a
// command fails the routine: its receive register then holds nothing.
#include "sdk/oxa/adapters/module6/swiv_flash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Spaced 10 µs apart, 100 reads give the controller about 1 ms to finish a command before it
// counts as timed out.
constexpr std::uint32_t kSwivBusyReads = 100;
// With 10 ms between polls this bounds a wait at about 1000 seconds, long enough for a whole-chip
// erase to share the same poll loop as a page program.
constexpr std::uint32_t kSwivStatusReads = 100001;
// The last read returns without waiting, so ten reads mean nine pauses of 800 ms: about 7.2 s
// before the semaphore is given up.
constexpr std::uint32_t kSwivSemaphoreReads = 10;
constexpr std::uint8_t kSwivOpWriteEnable = 0x06;
constexpr std::uint8_t kSwivOpWriteDisable = 0x04;
constexpr std::uint8_t kSwivOpStatus = 0x05;
// Answers with the opposite polarity of kSwivOpStatus: here bit 7 set means ready, there bit 0 set
// means busy.
constexpr std::uint8_t kSwivOpPagedStatus = 0xD7;
constexpr std::uint8_t kSwivOpJedecId = 0x9F;
constexpr std::uint8_t kSwivOpEnableWriteStatus = 0x50;

OXA_ADAPTER_STRUCTURE* SwivFlashRecord(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
// The record is dereferenced without a null check, so the handle must already have an adapter
// record when any routine below reaches for the flash info.
OXA_FLASH_INFO& SwivFlashInfo(OXA_ADAPTER_HANDLE handle) { return SwivFlashRecord(handle)->FlashInfo; }

// A caller that passes no status pointer cannot tell a failed read from a register holding 0, so
// routines whose result depends on the value pass one.
std::uint32_t SwivReadReg(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, OXA_STATUS* status = nullptr) {
  std::uint32_t value = 0;
  const OXA_STATUS s = OxaReadMacRegister32(handle, reg, &value);
  if (status != nullptr) *status = s;
  return value;
}

OXA_STATUS SwivWriteReg(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  return OxaWriteMacRegister32(handle, reg, value);
}

std::uint32_t SwivControl(OXA_ADAPTER_HANDLE handle) { return SwivReadReg(handle, SWIV_REG_SPI_CONTROL); }

// Header, then command.
OXA_STATUS SwivCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t header, std::uint32_t control) {
  // The control write starts the command, so the header has to be in place first. If the header
  // write fails the command is not started, and the controller never sends what an earlier command
  // left there.
  const OXA_STATUS status = SwivWriteReg(handle, SWIV_REG_SPI_HEADER, header);
  if (status != OXA_SUCCESS) return status;
  return _OxaSwivSetSpiControlRegister(handle, control);
}

std::uint64_t SwivNowMs() {
  // Used for elapsed times in debug output. A timer that reports no ticks per millisecond yields 0
  // instead of a division by zero.
  const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond();
  return per_ms == 0 ? 0 : OxaGetTimeStamp() / per_ms;
}

std::uint32_t SwivDataLength(std::uint32_t selector) {
  // Selectors 0, 1 and 2 stand for one, two and four bytes. Four bytes add no length bits, which
  // matches the bulk loops, where (4 & 3) is 0.
  return selector == 0 ? SWIV_SPI_DATA_1 : selector == 1 ? SWIV_SPI_DATA_2 : 0;
}

// Ownership the way every raw routine takes it: only when not already held
// for this kind of access; released only when taken here.
class SwivFlashOwnership {
 public:
  // With `always` set, ownership is requested whatever the marks say; otherwise an access already
  // marked as held is reused. In the reused case the status is success but taken_ stays false, so
  // the outer holder keeps its ownership when this object goes away. Check status() before sending
  // anything to the part.
  SwivFlashOwnership(OXA_ADAPTER_HANDLE handle, bool write, bool always)
      : handle_(handle) {
    const OXA_FLASH_INFO& info = SwivFlashInfo(handle);
    const bool held = write ? info.WriteOwnershipHeld != 0 : info.ReadOwnershipHeld != 0;
    if (always || !held) {
      status_ = OxaAcquireFlashOwnership(handle, write ? TRUE : FALSE);
      taken_ = status_ == OXA_SUCCESS;
      if (!taken_) {
        OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Error: Failed to obtain flash ownership.\n", "_OxaSwivFlash");
      }
    }
  }
  // Runs on each return path of the enclosing routine. Declare this object before SwivSpiEnabled:
  // C++ destroys in reverse order, so the controller is switched off while the semaphore is still
  // held.
  ~SwivFlashOwnership() {
    if (taken_) (void)OxaReleaseFlashOwnership(handle_);
  }
  // A copy would release the same ownership a second time.
  SwivFlashOwnership(const SwivFlashOwnership&) = delete;
  SwivFlashOwnership& operator=(const SwivFlashOwnership&) = delete;
  OXA_STATUS status() const { return status_; }

 private:
  OXA_ADAPTER_HANDLE handle_;
  OXA_STATUS status_ = OXA_SUCCESS;
  // True only when this object's own request succeeded; the destructor releases on this flag, not
  // on the status.
  bool taken_ = false;
};

// The controller enabled for a scope.
class SwivSpiEnabled {
 public:
  // The caller must own the flash by now, since this changes the control register that owners
  // share. The scope should also end before another routine that enables the controller itself is
  // called, because that routine switches it off on its way out.
  explicit SwivSpiEnabled(OXA_ADAPTER_HANDLE handle) : handle_(handle) { _OxaSwivEnableSpi(handle); }
  ~SwivSpiEnabled() { _OxaSwivDisableSpi(handle_); }
  SwivSpiEnabled(const SwivSpiEnabled&) = delete;
  SwivSpiEnabled& operator=(const SwivSpiEnabled&) = delete;

 private:
  OXA_ADAPTER_HANDLE handle_;
};

// Programming and erasing send byte addresses; with 528-byte pages the part
// wants page addresses, so they would land elsewhere than the reads look.
OXA_STATUS SwivRefuse528(OXA_ADAPTER_HANDLE handle, const char* routine) {
  // Both tests are needed, as the 528-byte layout exists here just for paged parts. Programming
  // and erasing routines call this before they take ownership or send a command, so a refusal
  // leaves the part untouched.
  if (_OxaSwivIsPagedFlash(handle) && _OxaSwivFlashPageSize(handle) == 528) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: 528-byte pages: power cycle the adapter first.\n", routine);
    return SWIV_OXA_NOT_SUPPORTED_IN_MODE;
  }
  return OXA_SUCCESS;
}

OXA_STATUS SwivQueryFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  *size = 0;
  return OxaGetFlashSize(handle, size);
}

// Reads back what a programming run wrote; a difference is a failed write,
// reported with where it begins and how much differs.
OXA_STATUS SwivReadBack(OXA_ADAPTER_HANDLE handle, const std::uint8_t* expected, std::uint32_t size,
                        std::uint32_t offset) {
  // The bulk read takes ownership and enables the controller on its own, so call this after the
  // programming scope has closed.
  std::vector<std::uint8_t> found(size);
  std::uint32_t length = size;
  const OXA_STATUS status = _OxaSwivReadFlashData(handle, offset, found.data(), &length, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Flash read-back at 0x%08x failed: 0x%08x\n", offset, status);
    return status;
  }
  // `size` serves as "no difference yet", being one past the last index. If bytes 3 and 5 of 8
  // differ, first ends as 3 and count as 2, and the message gives offset + 3 and "2 of 8 bytes".
  std::uint32_t first = size;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (found[i] == expected[i]) continue;
    if (first == size) first = i;
    ++count;
  }
  if (count == 0) return OXA_SUCCESS;
  // A nonzero count means `first` was set to a real index, so both lookups in the message stay in
  // range.
  OxaDebugPrint(SWIV_DEBUG_FLASH,
                "Flash verify failed at 0x%08x: expected 0x%02x, found 0x%02x; %u of %u bytes differ\n",
                offset + first, expected[first], found[first], count, size);
  return SWIV_OXA_FLASH_WRITE_FAILED;
}

}  // namespace

std::uint32_t _OxaSwivFlashPageSize(OXA_ADAPTER_HANDLE handle) {
  // _OxaSwivGetFlashInformation replaces the table's value with the page size it settled on, so it
  // must have run before pages are laid out from this. Zero means no page size is known.
  return SwivFlashInfo(handle).AppliedPart.small_sector;
}

bool _OxaSwivIsPagedFlash(OXA_ADAPTER_HANDLE handle) {
  // The stored ID is the upper half of the ID word, which puts the maker in its high byte.
  return (SwivFlashInfo(handle).JedecId >> 8) == SWIV_FLASH_PAGED_MAKER;
}

// ---------------------------------------------------------------------------
// Controller layer.

OXA_STATUS _OxaSwivSetSpiControlRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t control) {
  // The core of each command: write the control register, wait for the busy bit to clear, then
  // take the command bits away. Callers load the header and transmit data beforehand and read the
  // receive register only after success, because after a timeout it holds no answer.
  OXA_STATUS status = SwivWriteReg(handle, SWIV_REG_SPI_CONTROL, control);
  if (status != OXA_SUCCESS) return status;
  OxaDelayMicroseconds(2);
  std::uint32_t value = 0;
  std::uint32_t reads = 0;
  // A break leaves `reads` below the limit, while running out leaves it equal to the limit; the
  // test after the loop relies on that difference. A failed register read ends the wait at once.
  for (; reads < kSwivBusyReads; ++reads) {
    value = SwivReadReg(handle, SWIV_REG_SPI_CONTROL, &status);
    if (status != OXA_SUCCESS) return status;
    if ((value & SWIV_SPI_BUSY) == 0) break;
    OxaDelayMicroseconds(10);
  }
  OXA_STATUS result = OXA_SUCCESS;
  if (reads == kSwivBusyReads) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Busy bit still set!\n", "_OxaSwivSetSpiControlRegister");
    result = SWIV_OXA_TIMEOUT;
  }
  // Done after a timeout too, so the command bits do not linger for the next caller that reads the
  // register and builds on it. The value written back is the last one read, which keeps the other
  // fields. A timeout outranks the result of this write.
  status = SwivWriteReg(handle, SWIV_REG_SPI_CONTROL, value & ~SWIV_SPI_COMMAND_BITS);
  return result != OXA_SUCCESS ? result : status;
}

void _OxaSwivEnableSpi(OXA_ADAPTER_HANDLE handle) {
  // Carries over just the speed field and drops the rest, so length or command bits left by
  // earlier use do not leak into the first command of this scope.
  const std::uint32_t control = SwivControl(handle);
  (void)SwivWriteReg(handle, SWIV_REG_SPI_CONTROL, (control & SWIV_SPI_SPEED_MASK) | SWIV_SPI_ENABLE);
}

void _OxaSwivDisableSpi(OXA_ADAPTER_HANDLE handle) {
  // Clears the enable bit alone; the speed field survives for the next _OxaSwivEnableSpi.
  const std::uint32_t control = SwivControl(handle);
  (void)SwivWriteReg(handle, SWIV_REG_SPI_CONTROL, control & ~SWIV_SPI_ENABLE);
}

OXA_STATUS _OxaSwivFlashWriteEnable(OXA_ADAPTER_HANDLE handle) {
  (void)SwivCommand(handle, kSwivOpWriteEnable, (SwivControl(handle) & 0x7FF) | 0xC800);
  // Success is returned whatever the command did. A write enable that did not take shows up later,
  // when the programming routines compare the stored bytes with the intended ones.
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivFlashWriteDisable(OXA_ADAPTER_HANDLE handle) {
  (void)SwivCommand(handle, kSwivOpWriteDisable, (SwivControl(handle) & 0x7FF) | 0xC800);
  return OXA_SUCCESS;
}

// Waits for the part to finish a program or erase, then returns false. True means either that the
// time ran out or that the controller stopped completing commands; callers treat both as a failed
// operation. It can block for a long time, so it is a wait and not a quick query.
bool _OxaSwivIsFlashBusy(OXA_ADAPTER_HANDLE handle) {
  const bool paged = _OxaSwivIsPagedFlash(handle);
  const std::uint8_t opcode = paged ? kSwivOpPagedStatus : kSwivOpStatus;
  const std::uint32_t c = SwivControl(handle) & 0x7FF;
  // Stays 0xFF if the first poll fails, so the message below then shows a value that was never
  // read from the part.
  std::uint32_t status_byte = 0xFF;
  std::uint32_t polls = 0;
  bool ready = false;
  bool answered = true;
  for (; polls < kSwivStatusReads && !ready; ++polls) {
    // The first poll sends the opcode through the header register. Later polls skip the header and
    // shift in a further status byte from the command still open, which is why chip select is
    // released only once, after the loop.
    const OXA_STATUS s = polls == 0 ? SwivCommand(handle, opcode, c | 0x8800 | 0x22000)
                                    : _OxaSwivSetSpiControlRegister(handle, (SwivControl(handle) & 0x7FF) | 0x22000);
    if (s != OXA_SUCCESS) {
      // A controller that no longer finishes commands has nothing to report.
      answered = false;
      // The break skips the loop's own increment, so the failed poll is counted here for the
      // message.
      ++polls;
      break;
    }
    status_byte = SwivReadReg(handle, SWIV_REG_SPI_RX_DATA) & 0xFF;
    // On a paged part 0x80 is ready and 0x00 is busy; on the others 0x00 is ready and 0x03 is
    // busy. Mixing up the two would end the wait too early or never.
    ready = paged ? (status_byte & 0x80) != 0 : (status_byte & 0x01) == 0;
    if (!ready) OxaDelayMilliseconds(10);
  }
  (void)_OxaSwivSetSpiControlRegister(handle, (c & 0x7FF) | SWIV_SPI_RELEASE_CS);
  if (ready && answered) return false;
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash 0x%04x is still busy! (StatusReg=0x%02x, Timeout=%d)\n",
                "_OxaSwivIsFlashBusy", SwivFlashInfo(handle).JedecId, status_byte, static_cast<int>(polls));
  return true;
}

OXA_STATUS _OxaSwivAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN /*write*/) {
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", "_OxaSwivAcquireFlashOwnership");
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  // The context has to exist before the semaphore is taken, since it is where the displaced
  // register values are kept until release.
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  for (std::uint32_t read = 1;; ++read) {
    // Bit 0 of the semaphore marks an owner. While it is set the loop waits and reads again; once
    // it is clear the bit is set with the other bits preserved.
    const std::uint32_t semaphore = SwivReadReg(handle, SWIV_REG_FLASH_SEMAPHORE);
    if ((semaphore & 1) == 0) {
      (void)SwivWriteReg(handle, SWIV_REG_FLASH_SEMAPHORE, semaphore | 1);
      // Both halves must be read before the all-ones writes below replace them. The context has a
      // single slot for the pair, so one acquire has to be matched by one release before the next
      // acquire.
      const std::uint32_t low = SwivReadReg(handle, SWIV_REG_FLASH_SAVED_LOW);
      const std::uint32_t high = SwivReadReg(handle, SWIV_REG_FLASH_SAVED_HIGH);
      // High 0x1 and low 0x2 are kept as 0x0000000100000002, and the release splits them the same
      // way.
      context->flash_saved_registers = std::uint64_t{high} << 32 | low;
      (void)SwivWriteReg(handle, SWIV_REG_FLASH_SAVED_LOW, 0xFFFFFFFF);
      (void)SwivWriteReg(handle, SWIV_REG_FLASH_SAVED_HIGH, 0xFFFFFFFF);
      OxaDelayMilliseconds(100);
      return OXA_SUCCESS;
    }
    if (read == kSwivSemaphoreReads) return SWIV_OXA_TIMEOUT;
    OxaDelayMilliseconds(800);
  }
}

OXA_STATUS _OxaSwivReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", "_OxaSwivReleaseFlashOwnership");
  const SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  // Without a context no values were saved, so there is nothing to put back and the registers are
  // left alone.
  if (context == nullptr) return OXA_SUCCESS;
  (void)SwivWriteReg(handle, SWIV_REG_FLASH_SAVED_LOW, static_cast<std::uint32_t>(context->flash_saved_registers));
  (void)SwivWriteReg(handle, SWIV_REG_FLASH_SAVED_HIGH,
                     static_cast<std::uint32_t>(context->flash_saved_registers >> 32));
  // The semaphore is given up last: the saved registers are restored while the flash is still
  // owned, so the next owner does not save the all-ones values as if they were the originals. Just
  // bit 0 is cleared.
  const std::uint32_t semaphore = SwivReadReg(handle, SWIV_REG_FLASH_SEMAPHORE);
  (void)SwivWriteReg(handle, SWIV_REG_FLASH_SEMAPHORE, semaphore & ~1u);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivWriteStatusRegister(OXA_ADAPTER_HANDLE handle, std::uint8_t unprotect) {
  OxaDebugPrint(SWIV_DEBUG_FLASH_STATUS, "Entering %s - writing status register \n", "_OxaSwivWriteStatusRegister");
  // An invalid handle ends here with OXA_SUCCESS and nothing is sent.
  if (!_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__)) return OXA_SUCCESS;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t c = 0;
  // Parts programmed word by word take a separate opcode ahead of a status write, while the others
  // take the ordinary write enable. Both branches leave the current control value in `c` for the
  // command below.
  if (SwivFlashInfo(handle).AppliedPart.strategy == OXA_FLASH_STRATEGY_WORD_PROGRAM) {
    status = SwivWriteReg(handle, SWIV_REG_SPI_HEADER, kSwivOpEnableWriteStatus);
    if (status == OXA_SUCCESS) c = SwivReadReg(handle, SWIV_REG_SPI_CONTROL, &status);
    if (status == OXA_SUCCESS) status = _OxaSwivSetSpiControlRegister(handle, (c & 0x7FF) | 0xC800);
  } else {
    (void)_OxaSwivFlashWriteEnable(handle);
    c = SwivReadReg(handle, SWIV_REG_SPI_CONTROL, &status);
  }
  if (status == OXA_SUCCESS) {
    OxaDelayMicroseconds(5);
    // Exactly 1 selects 0x02; any other argument, 2 included, selects 0xBE. The value sits in the
    // byte after the opcode, so the header becomes 0x01020000 or 0x01BE0000.
    const std::uint32_t value = unprotect == 1 ? 0x02 : 0xBE;
    status = SwivCommand(handle, 0x01000000 | value << 16, (c & 0x7FF) | 0x14800);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH_STATUS, "Error: Setting Flash Status Register failed! Error code: 0x%08x\n",
                  status);
  }
  return status;
}

OXA_STATUS _OxaSwivGetFlashInformation(OXA_ADAPTER_HANDLE handle) {
  const char* const me = "_OxaSwivGetFlashInformation";
  OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "Entering %s\n", me);
  OXA_ADAPTER_STRUCTURE* record = SwivFlashRecord(handle);
  OXA_FLASH_INFO& info = record->FlashInfo;
  // A stored ID other than 0 or 0xFFFF ends the call without touching the hardware, so detection
  // runs once per record. To force a new detection, JedecId must first be cleared.
  if (info.JedecId != 0 && info.JedecId != 0xFFFF) {
    OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "Flash ID 0x%04X\n", info.JedecId);
    return OXA_SUCCESS;
  }
  const SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // Checked before the semaphore is requested, so a function without this access does not hold up
  // the flash for others.
  if (context->bar4_enabled == 0) {
    OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: PEP does not have access to BAR4!\n", me);
    return SWIV_OXA_RESOURCE_UNAVAILABLE;
  }
  const OXA_STATUS owned = OxaAcquireFlashOwnership(handle, FALSE);
  if (owned != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: Error: Failed to obtain flash ownership.\n", me);
    (void)OxaReleaseFlashOwnership(handle);
    return owned;
  }
  _OxaSwivEnableSpi(handle);
  const OXA_STATUS read = SwivCommand(handle, kSwivOpJedecId, (SwivControl(handle) & 0x400) | 0xE800);
  // A failed command is turned into 0, which takes the same path as a part that does not answer.
  // All zeros and all ones are both treated as no ID, and FlashInfo then keeps what it held.
  const std::uint32_t word = read == OXA_SUCCESS ? SwivReadReg(handle, SWIV_REG_SPI_RX_DATA) : 0;
  OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "Detected Jedec ID is 0x%08x\n", word);
  if (word == 0 || word == 0xFFFFFFFF) {
    OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: FAILED to read Flash Jedec ID.\n", me);
  } else {
    std::uint16_t id = static_cast<std::uint16_t>(word >> 16);
    info.JedecId = id;
    const bool paged = (word >> 24) == SWIV_FLASH_PAGED_MAKER;
    std::uint32_t capacity = 0;
    if (paged) {
      // 2^(density - 2) x 128 KB; densities outside 2-16 name no size.
      const std::uint32_t density = (word >> 16) & 0x1F;
      // Density 6 gives 0x20000 << 4, which is 2 MB. Density 16 gives 2^31, the largest of these
      // sizes that fits 32 bits, and a density under 2 would make the shift count wrap.
      if (density >= 2 && density <= 16) {
        capacity = 0x20000u << (density - 2);
      } else {
        OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: Unsupported density code %u.\n", me, density);
      }
    } else {
      // The third ID byte is the power of two: 0x18 is 24, giving 1 << 24, or 16 MB. The remainder
      // keeps the shift below 32, where C++ defines it for a 32-bit value.
      capacity = 1u << (((word >> 8) & 0xFF) % 32);
    }
    info.ChipSize = capacity;
    // This size is a constant and does not follow the detected capacity. Bulk reads and region
    // erases are checked against FlashSize, while the block-by-block chip erase counts from
    // ChipSize.
    info.FlashSize = SWIV_FLASH_REPORTED_SIZE;
    const OXA_FLASH_PART_ENTRY* row = nullptr;
    if (!_OxaFindFlashPart(&id, &row)) {
      // The lookup received the ID by address, so the record takes whatever the lookup left in it.
      info.JedecId = id;
      OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: FAILED to get flash chip information.\n", me);
    } else {
      (void)_OxaApplyFlashPartInfo(record, row, capacity);
      std::uint32_t page = info.AppliedPart.small_sector;
      if (paged) {
        std::uint32_t status_byte = 0;
        if (SwivCommand(handle, kSwivOpPagedStatus, (SwivControl(handle) & 0x7FF) | 0x2E800) == OXA_SUCCESS) {
          status_byte = SwivReadReg(handle, SWIV_REG_SPI_RX_DATA);
        }
        OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "Flash Status Register=0x%08x\n", status_byte);
        // Status bit 0 tells the page size. After the change command the record still says 528,
        // because the new size needs a power cycle; until then SwivRefuse528 turns writes and
        // erases away.
        page = (status_byte & 1) != 0 ? 512 : 528;
        if (page == 528) {
          OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: Detected unsupported page size\n", me);
          OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: *** Changing page size. Sending command 0x%08x\n", me,
                        SWIV_FLASH_PAGE_SIZE_COMMAND);
          (void)SwivCommand(handle, SWIV_FLASH_PAGE_SIZE_COMMAND, (SwivControl(handle) & 0x7FF) | 0x4800);
          OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "POWER CYCLE IS REQUIRED FOR FURTHER OPERATION.\n");
        }
        if ((status_byte & 2) != 0) OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "Sector protection is enabled on this FLASH!\n");
      }
      const std::uint8_t maker = static_cast<std::uint8_t>(word >> 24);
      // For these two maker bytes a 256-byte page replaces the table's value. This has to come
      // after the part information is applied, or it would be overwritten.
      if (maker == 0x20 || maker == 0xEF) {
        OxaDebugPrint(SWIV_DEBUG_FLASH_INIT, "%s: Setting SmallSectorSize to 256.\n", me);
        page = 256;
      }
      info.AppliedPart.small_sector = page;
      OxaDebugPrint(SWIV_DEBUG_FLASH_SUMMARY, "Flash ID: %04X, Size: 0x%08X (%d KB), Page size: %d.\n",
                    info.JedecId, capacity, static_cast<int>(capacity / 1024), static_cast<int>(page));
    }
  }
  _OxaSwivDisableSpi(handle);
  (void)OxaReleaseFlashOwnership(handle);
  // This is the ownership result, so it does not tell whether an ID was read or a table row found.
  // Callers that need to know look at the flash info.
  return owned;
}

// ---------------------------------------------------------------------------
// Single reads and writes.

OXA_STATUS _OxaSwivReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value,
                             std::uint32_t selector) {
  if (selector > 2 || value == nullptr) return OXA_INVALID_PARAMETER;
  SwivFlashOwnership owner(handle, false, false);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  std::uint32_t received = 0;
  OXA_STATUS status = OXA_SUCCESS;
  {
    // The inner scope switches the controller off before the value is converted, while ownership
    // lasts until the routine returns.
    SwivSpiEnabled enabled(handle);
    std::uint32_t address = offset;
    const std::uint32_t page = _OxaSwivFlashPageSize(handle);
    // A 528-byte page is addressed by page number above bit 10 and byte within the page below it.
    // Offset 1000 is byte 472 of page 1, so the address is 1024 + 472 = 1496.
    if (page == 528) address = (offset / 528) << 10 | (offset % 528);
    const std::uint32_t c = (SwivControl(handle) & 0x400) | 0x6800 | SwivDataLength(selector);
    status = SwivCommand(handle, std::uint32_t{SwivFlashInfo(handle).AppliedPart.read} << 24 | (address & 0xFFFFFF), c);
    if (status == OXA_SUCCESS) received = SwivReadReg(handle, SWIV_REG_SPI_RX_DATA, &status);
    // Chip select is released after a failed read as well, or the part would take the next command
    // as a continuation of this one. The earlier error is the one reported.
    const OXA_STATUS end = _OxaSwivSetSpiControlRegister(handle, (c & 0x7FF) | SWIV_SPI_RELEASE_CS);
    if (status == OXA_SUCCESS) status = end;
  }
  if (status != OXA_SUCCESS) return status;
  // The part's first byte arrives as the highest of the bytes received, and the result wants it
  // lowest. A received 0x1234 becomes 0x3412, and 0x11223344 becomes 0x44332211. *value is written
  // only once all steps have succeeded.
  if (selector == 0) {
    *value = received & 0xFF;
  } else if (selector == 1) {
    *value = ((received & 0xFF) << 8) | ((received >> 8) & 0xFF);
  } else {
    *value = (received & 0xFF) << 24 | (received & 0xFF00) << 8 | (received >> 8 & 0xFF00) | received >> 24;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value,
                              std::uint32_t selector) {
  if (selector > 2) return OXA_INVALID_PARAMETER;
  const char* const me = "_OxaSwivWriteFlash";
  // Nothing in this routine erases the location first. If the part cannot take the value on top of
  // what is stored there, the read-back at the end reports it.
  OXA_STATUS status = SwivRefuse528(handle, me);
  if (status != OXA_SUCCESS) return status;
  SwivFlashOwnership owner(handle, true, false);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  {
    SwivSpiEnabled enabled(handle);
    (void)_OxaSwivFlashWriteEnable(handle);
    // The same byte swap as in _OxaSwivReadFlash, run the other way: the lowest byte of the value
    // goes to the lowest address, so a value written and read with the same selector comes back
    // unchanged.
    std::uint32_t data = value & 0xFF;
    if (selector == 1) data = ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
    if (selector == 2) data = (value & 0xFF) << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
    // The transmit register must be filled before the control write inside SwivCommand starts
    // shifting it out.
    status = SwivWriteReg(handle, SWIV_REG_SPI_TX_DATA, data);
    if (status == OXA_SUCCESS) {
      status = SwivCommand(handle, std::uint32_t{SwivFlashInfo(handle).AppliedPart.program} << 24 | (offset & 0xFFFFFF),
                           (SwivControl(handle) & 0x7FF) | SwivDataLength(selector) | 0x6800);
    }
    // Success of the command means that the controller sent it; the part is still programming.
    // Waiting here keeps the write disable and the read-back from reaching a part that is busy.
    if (status == OXA_SUCCESS && _OxaSwivIsFlashBusy(handle)) {
      OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash programming FAILED!\n", me);
      status = SWIV_OXA_TIMEOUT;
    } else if (status == OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash Write DONE.\n", me);
    }
    (void)_OxaSwivFlashWriteDisable(handle);
  }
  if (status != OXA_SUCCESS) return status;
  // The part may accept a program and store nothing: read it back.
  std::uint32_t stored = 0;
  status = _OxaSwivReadFlash(handle, offset, &stored, selector);
  if (status != OXA_SUCCESS) return status;
  // Bytes above the selected width are not programmed, so they must not count in the comparison.
  // Writing 0x1234 with selector 0 stores 0x34 and is compared with 0x34.
  const std::uint32_t mask = selector == 0 ? 0xFF : selector == 1 ? 0xFFFF : 0xFFFFFFFF;
  if (stored != (value & mask)) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash verify failed at 0x%08x: expected 0x%x, found 0x%x\n", me, offset,
                  value & mask, stored);
    return SWIV_OXA_FLASH_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  return _OxaSwivReadFlash(handle, offset, value, 2);
}

OXA_STATUS _OxaSwivReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t v = 0;
  const OXA_STATUS status = _OxaSwivReadFlash(handle, offset, &v, 1);
  // On failure the caller's variable keeps its old value.
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(v);
  return status;
}

OXA_STATUS _OxaSwivReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t v = 0;
  const OXA_STATUS status = _OxaSwivReadFlash(handle, offset, &v, 0);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint8_t>(v);
  return status;
}

OXA_STATUS _OxaSwivWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  return _OxaSwivWriteFlash(handle, offset, value, 2);
}

OXA_STATUS _OxaSwivWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return _OxaSwivWriteFlash(handle, offset, value, 1);
}

OXA_STATUS _OxaSwivWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return _OxaSwivWriteFlash(handle, offset, value, 0);
}

// ---------------------------------------------------------------------------
// Bulk reads.

OXA_STATUS _OxaSwivReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* buffer,
                                 std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const char* const me = "_OxaSwivReadFlashData";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t flash_size = SwivFlashInfo(handle).FlashSize;
  // The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap and
  // pass. A null buffer works as a size query: *length receives the flash size along with the
  // error. On success *length is left as it was.
  if (buffer == nullptr || std::uint64_t{offset} + *length > flash_size) {
    *length = flash_size;
    return SWIV_OXA_NOT_ENOUGH_SPACE;
  }
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Using HALVO way, Spi Speed: 0x%03x\n", 0);
  SwivFlashOwnership owner(handle, false, false);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  const std::uint64_t start = SwivNowMs();
  OXA_STATUS status = OXA_SUCCESS;
  {
    SwivSpiEnabled enabled(handle);
    // The address is sent once. The first chunk shifts the header out together with its data, and
    // the later ones just keep reading, since the part advances its own address while chip select
    // stays low.
    status = SwivWriteReg(handle, SWIV_REG_SPI_HEADER,
                          std::uint32_t{SwivFlashInfo(handle).AppliedPart.read} << 24 | (offset & 0xFFFFFF));
    std::uint32_t c = (SwivControl(handle) & 0x400) | SWIV_SPI_SHIFT_HEADER;
    for (std::uint32_t i = 0; status == OXA_SUCCESS && i < *length;) {
      // A length of 10 gives chunks of 4, 4 and 2 bytes. The length field holds n & 3, so these
      // are sent as 0, 0 and 2, where 0 stands for four.
      const std::uint32_t n = std::min<std::uint32_t>(*length - i, 4);
      status = _OxaSwivSetSpiControlRegister(handle, c | SWIV_SPI_SHIFT_DATA | ((n & 3) << SWIV_SPI_CHUNK_SHIFT));
      std::uint32_t word = 0;
      if (status == OXA_SUCCESS) word = SwivReadReg(handle, SWIV_REG_SPI_RX_DATA, &status);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(SWIV_DEBUG_FLASH, "ERROR 0x%X: Read flash failed.\n", status);
        break;
      }
      // The n bytes sit at the low end of the word with the first one highest: for n = 2,
      // 0x0000AABB stores AA and then BB.
      for (std::uint32_t k = 0; k < n; ++k) buffer[i + k] = static_cast<std::uint8_t>(word >> (8 * (n - 1 - k)));
      // Drops the header request and the length field, so the next chunk shifts data alone with
      // its own length.
      c &= 0x7FF;
      // Since i advances in steps of four, this fires each 100 bytes. The percentage is of the
      // whole flash, so reading a quarter of it ends near 25. The divisor is nonzero here, because
      // the length check let at least one byte through.
      if (progress != nullptr && i % 100 == 0) progress(static_cast<std::uint32_t>(std::uint64_t{i} * 100 / flash_size));
      i += n;
    }
    const OXA_STATUS end = _OxaSwivSetSpiControlRegister(handle, c | SWIV_SPI_RELEASE_CS);
    if (status == OXA_SUCCESS) status = end;
  }
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: ReadFlash TimeElapsed: %d ms.\n", me, static_cast<int>(SwivNowMs() - start));
  return status;
}

OXA_STATUS _OxaSwivReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  const OXA_STATUS status = SwivQueryFlashSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  // Also the way to ask for the size needed: a null or short buffer gets the full image size in
  // *length. A larger buffer is accepted, and *length is then lowered to the bytes actually read.
  if (buffer == nullptr || *length < size) {
    *length = size;
    return SWIV_OXA_NOT_ENOUGH_SPACE;
  }
  *length = size;
  return _OxaSwivReadFlashData(handle, 0, buffer, length, progress);
}

// ---------------------------------------------------------------------------
// Erases.

OXA_STATUS _OxaSwivEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  const char* const me = "_OxaSwivEraseFlashImage";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  const std::uint64_t start = SwivNowMs();
  // Paged parts are erased block by block, the others with one chip-erase command.
  const OXA_STATUS status = _OxaSwivIsPagedFlash(handle) ? _OxaSwivEraseFlashAtmel(handle) : _OxaSwivEraseFlash(handle);
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash Erase finished with status 0x%08x. TimeElapsed: %d ms.\n", me, status,
                static_cast<int>(SwivNowMs() - start));
  return status;
}

OXA_STATUS _OxaSwivEraseFlashAtmel(OXA_ADAPTER_HANDLE handle) {
  const char* const me = "_OxaSwivEraseFlashAtmel";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  OXA_STATUS status = SwivRefuse528(handle, me);
  if (status != OXA_SUCCESS) return status;
  const OXA_FLASH_INFO& info = SwivFlashInfo(handle);
  // A block is eight pages. With 512-byte pages that is 4096 bytes, which matches the i << 12 step
  // of the addresses below; 528-byte pages would give 4224 and fall out of step. A 2 MB chip then
  // has 512 blocks.
  const std::uint32_t block = _OxaSwivFlashPageSize(handle) * 8;
  const std::uint32_t blocks = block == 0 ? 0 : info.ChipSize / block;
  OxaDebugPrint(SWIV_DEBUG_FLASH, "PageSize: %d, Number of blocks: %d\n", static_cast<int>(_OxaSwivFlashPageSize(handle)),
                static_cast<int>(blocks));
  // An unknown page size or a chip smaller than one block would make the loop do nothing and look
  // like a finished erase, so it is a failure instead.
  if (blocks == 0) return SWIV_OXA_FLASH_WRITE_FAILED;
  SwivFlashOwnership owner(handle, true, true);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  SwivSpiEnabled enabled(handle);
  (void)_OxaSwivFlashWriteEnable(handle);
  const std::uint32_t c = SwivControl(handle) & 0x400;
  for (std::uint32_t i = 0; i < blocks && status == OXA_SUCCESS; ++i) {
    status = SwivCommand(handle, std::uint32_t{info.AppliedPart.small_erase} << 24 | (i << 12), (c & 0x7FF) | 0x4800);
    // The part must finish one block before it is given the next. A refused command and a part
    // that stays busy end the loop with the same status, and the blocks already erased stay
    // erased.
    if (status != OXA_SUCCESS || _OxaSwivIsFlashBusy(handle)) {
      OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: ERASE FAILED (block %d)!\n", me, static_cast<int>(i));
      status = SWIV_OXA_FLASH_WRITE_FAILED;
    }
  }
  (void)_OxaSwivFlashWriteDisable(handle);
  return status;
}

OXA_STATUS _OxaSwivEraseFlash(OXA_ADAPTER_HANDLE handle) {
  const char* const me = "_OxaSwivEraseFlash";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  SwivFlashOwnership owner(handle, true, true);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  SwivSpiEnabled enabled(handle);
  (void)_OxaSwivFlashWriteEnable(handle);
  // Commands without an address carry their opcode in the low byte of the header, as the write
  // enable does; those with an address carry it in the top byte.
  OXA_STATUS status =
      SwivCommand(handle, SwivFlashInfo(handle).AppliedPart.chip_erase, (SwivControl(handle) & 0x7FF) | 0xC800);
  if (status != OXA_SUCCESS || _OxaSwivIsFlashBusy(handle)) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: ERASE FAILED!\n", me);
    status = SWIV_OXA_FLASH_WRITE_FAILED;
  }
  (void)_OxaSwivFlashWriteDisable(handle);
  return status;
}

OXA_STATUS _OxaSwivEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  const char* const me = "_OxaSwivEraseFlashRegion";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  // An offset inside a 4 KB sector is rounded down, so the bytes of that sector ahead of it are
  // erased too: 0x1800 starts at 0x1000. The bounds are 64-bit so that a region near the 4 GB mark
  // fails the size check and does not wrap. A size of 0 erases nothing and succeeds.
  const std::uint64_t start = offset & ~std::uint64_t{0xFFF};
  const std::uint64_t end = start + ((std::uint64_t{size} + 0xFFF) & ~std::uint64_t{0xFFF});
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Calculated Start: 0x%08x, End 0x%08x\n", me, static_cast<std::uint32_t>(start),
                static_cast<std::uint32_t>(end));
  const std::uint32_t flash_size = SwivFlashInfo(handle).FlashSize;
  if (flash_size < end) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset, size,
                  flash_size);
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS status = SwivRefuse528(handle, me);
  if (status != OXA_SUCCESS) return status;
  SwivFlashOwnership owner(handle, true, false);
  if (owner.status() != OXA_SUCCESS) return owner.status();
  const bool paged = _OxaSwivIsPagedFlash(handle);
  const std::uint64_t began = SwivNowMs();
  {
    SwivSpiEnabled enabled(handle);
    (void)_OxaSwivFlashWriteEnable(handle);
    for (std::uint64_t address = start; address < end && status == OXA_SUCCESS; address += SWIV_FLASH_SECTOR) {
      // SPI flash parts drop their write enable when an erase completes, so it is sent again for
      // each sector. Paged parts get by with the one sent before the loop.
      if (!paged) (void)_OxaSwivFlashWriteEnable(handle);
      OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Erasing Sector %d...\n", me, static_cast<int>(address));
      status = SwivCommand(handle,
                           std::uint32_t{SwivFlashInfo(handle).AppliedPart.small_erase} << 24 |
                               static_cast<std::uint32_t>(address & 0xFFFFFF),
                           (SwivControl(handle) & 0x7FF) | 0x4800);
      if (status != OXA_SUCCESS || _OxaSwivIsFlashBusy(handle)) {
        OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Sector Erase FAILED! (sector %d)\n", me, static_cast<int>(address));
        // Both causes are reported as a timeout. Sectors before the failing one have been erased
        // by then.
        status = SWIV_OXA_TIMEOUT;
      }
    }
    (void)_OxaSwivFlashWriteDisable(handle);
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash Sector Erase DONE. TimeElapsed: %d ms.\n", me,
                  static_cast<int>(SwivNowMs() - began));
  }
  return status;
}

// ---------------------------------------------------------------------------
// Programming.

OXA_STATUS _OxaSwivWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Flags of 0 mean that the region is erased before it is programmed.
  return _OxaSwivWriteFlashRegionEx(handle, buffer, size, offset, 0, progress);
}

OXA_STATUS _OxaSwivWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t offset, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  const char* const me = "_OxaSwivWriteFlashRegionEx";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  const std::uint64_t start = SwivNowMs();
  std::uint32_t flash_size = 0;
  OXA_STATUS status = SwivQueryFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash size cannot be defined\n", me);
    return status;
  }
  // Bit 0 of the flags skips the erase; the caller then vouches that the region is already blank,
  // and leftovers show up in the read-back.
  if ((flags & 0x01) == 0) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Erasing flash...\n");
    // The whole-chip erase is chosen just when the write covers the flash exactly. Anything
    // smaller uses the region erase, so that data outside the write is not lost with it.
    status = offset == 0 && size == flash_size ? OxaEraseFlashImage(handle) : OxaEraseFlashRegion(handle, offset, size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_FLASH, "Flash could not be erased\n");
      return status;
    }
  }
  // Both routines take ownership for themselves and compare the stored bytes afterwards, so this
  // one holds nothing across the erase and the programming.
  status = _OxaSwivIsPagedFlash(handle) ? _OxaSwivWriteFlashAtmel(handle, buffer, size, offset, progress)
                                        : _OxaSwivWriteWholeFlash(handle, buffer, size, offset, progress);
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash Programming DONE. TimeElapsed: %d ms.\n", me,
                static_cast<int>(SwivNowMs() - start));
  return status;
}

OXA_STATUS _OxaSwivWriteFlashAtmel(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                   std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const char* const me = "_OxaSwivWriteFlashAtmel";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  std::uint32_t flash_size = 0;
  OXA_STATUS status = SwivQueryFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash size cannot be defined\n", me);
    return status;
  }
  const std::uint32_t page = _OxaSwivFlashPageSize(handle);
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Using FlashSize: %d KB, PageSize: %d\n", static_cast<int>(flash_size / 1024),
                static_cast<int>(page));
  if (buffer == nullptr || size == 0 || std::uint64_t{offset} + size > flash_size) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Flash image doesn't fit flash device\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  status = SwivRefuse528(handle, me);
  if (status != OXA_SUCCESS) return status;
  // Rounded up so that a partial last page is sent: 1000 bytes in 512-byte pages make 2. Pages are
  // counted from `offset`, so the layout matches the part's own pages only if the offset is a page
  // boundary.
  const std::uint32_t pages = (size + page - 1) / page;
  OxaDebugPrint(SWIV_DEBUG_FLASH,
                "Programming FLASH using page-by-page programming (Offset=%d, ImageSize=%d, Pages: %d, "
                "ImageSize/PageSize: %d. Speed: 0x%02x)\n",
                static_cast<int>(offset), static_cast<int>(size), static_cast<int>(pages),
                static_cast<int>(size / page), 0);
  {
    SwivFlashOwnership owner(handle, true, true);
    if (owner.status() != OXA_SUCCESS) return owner.status();
    SwivSpiEnabled enabled(handle);
    (void)_OxaSwivFlashWriteEnable(handle);
    // Counts bytes sent across all pages, fill included, so it runs past `size` in a partial last
    // page.
    std::uint32_t j = 0;
    for (std::uint32_t p = 0; p < pages && status == OXA_SUCCESS; ++p) {
      status = SwivWriteReg(handle, SWIV_REG_SPI_HEADER,
                            std::uint32_t{SwivFlashInfo(handle).AppliedPart.program} << 24 | ((offset + j) & 0xFFFFFF));
      OxaDebugPrint(SWIV_DEBUG_FLASH, "==== Page %4d start (Address=0x%08x)\n", static_cast<int>(p), offset + j);
      std::uint32_t c = (SwivControl(handle) & 0x400) | SWIV_SPI_SHIFT_HEADER;
      for (std::uint32_t k = 0; k < page && status == OXA_SUCCESS; k += 4) {
        const std::uint32_t n = std::min<std::uint32_t>(page - k, 4);
        c |= (n & 3) << SWIV_SPI_CHUNK_SHIFT;
        std::uint32_t word = 0;
        for (std::uint32_t b = 0; b < n; ++b, ++j) {
          // The last page is sent in full, padded with 0xFF, the value of erased flash. For 1000
          // bytes in 512-byte pages the second page carries 488 image bytes and 24 fill bytes; the
          // fill is not part of the later comparison.
          if (j >= size) {
            word = word << 8 | 0xFF;
            OxaDebugPrint(SWIV_DEBUG_FLASH, "Filling rest of the page: %d of %d (compoundNum=%d, TxData=0x%08x)\n",
                          static_cast<int>(j), static_cast<int>(size), static_cast<int>(b), word);
          } else {
            // Earlier bytes move up, so 01 02 03 04 becomes 0x01020304. That is the order in which
            // the bulk read takes them apart.
            word = word << 8 | buffer[j];
          }
        }
        status = SwivWriteReg(handle, SWIV_REG_SPI_TX_DATA, word);
        if (status == OXA_SUCCESS) status = _OxaSwivSetSpiControlRegister(handle, c | SWIV_SPI_SHIFT_DATA);
        c &= 0x7FF;
        if (progress != nullptr && j % 100 == 0) progress(static_cast<std::uint32_t>(std::uint64_t{j} * 100 / size));
      }
      OxaDebugPrint(SWIV_DEBUG_FLASH, "++++ Page %4d DONE  (Index  =0x%08x), releasing chip select\n",
                    static_cast<int>(p), j);
      // An SPI flash starts programming when chip select is released, so this has to come before
      // the busy wait. It is sent after a failed chunk too, which closes the command either way.
      const OXA_STATUS end = _OxaSwivSetSpiControlRegister(handle, (SwivControl(handle) & 0x7FF) | SWIV_SPI_RELEASE_CS);
      if (status == OXA_SUCCESS) status = end;
      if (status != OXA_SUCCESS || _OxaSwivIsFlashBusy(handle)) {
        OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash programming FAILED!\n", me);
        status = SWIV_OXA_FLASH_BUSY;
      }
    }
    (void)_OxaSwivFlashWriteDisable(handle);
  }
  if (status != OXA_SUCCESS) return status;
  // Runs after the block above has disabled the controller and released ownership, since the read
  // sets up both again. Programming counts as successful only if this comparison holds.
  return SwivReadBack(handle, buffer, size, offset);
}

OXA_STATUS _OxaSwivWriteWholeFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                   std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const char* const me = "_OxaSwivWriteWholeFlash";
  OxaDebugPrint(SWIV_DEBUG_FLASH, "Entering %s\n", me);
  std::uint32_t flash_size = 0;
  OXA_STATUS status = SwivQueryFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Flash size cannot be defined\n");
    return status;
  }
  const std::uint32_t page = _OxaSwivFlashPageSize(handle);
  OxaDebugPrint(SWIV_DEBUG_FLASH, "FlashSize: %d KB, PageSize: %d\n", static_cast<int>(flash_size / 1024),
                static_cast<int>(page));
  // The page size is tested here because the loop below divides by it. An empty image is refused
  // as well.
  if (buffer == nullptr || size == 0 || std::uint64_t{offset} + size > flash_size || page == 0) {
    OxaDebugPrint(SWIV_DEBUG_FLASH, "Flash image doesn't fit flash device\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Programming FLASH using HALVO way\n", me);
  {
    SwivFlashOwnership owner(handle, true, true);
    if (owner.status() != OXA_SUCCESS) return owner.status();
    SwivSpiEnabled enabled(handle);
    (void)_OxaSwivFlashWriteEnable(handle);
    std::uint32_t c = 0;
    // Ends the open program command and waits until the part has stored the page. Used between
    // pages and after the last one; a further command sent before the part is ready would be lost.
    const auto close_page = [&]() {
      OXA_STATUS s = _OxaSwivSetSpiControlRegister(handle, (SwivControl(handle) & 0x7FF) | SWIV_SPI_RELEASE_CS);
      if (s != OXA_SUCCESS || _OxaSwivIsFlashBusy(handle)) {
        OxaDebugPrint(SWIV_DEBUG_FLASH, "%s: Flash programming FAILED!\n", me);
        s = SWIV_OXA_FLASH_BUSY;
      }
      return s;
    };
    for (std::uint32_t i = 0; i < size && status == OXA_SUCCESS;) {
      // A program command opens at the first byte and at every page start.
      if (i == 0 || (offset + i) % page == 0) {
        // At the first byte there is no page to close, and the write enable sent above is still
        // good. Later pages need a new one, because the part drops it when a program completes. An
        // offset inside a page works: from 0x1F0 with 256-byte pages, 16 bytes go out before a new
        // command opens at 0x200.
        if (i > 0) {
          status = close_page();
          if (status != OXA_SUCCESS) break;
          (void)_OxaSwivFlashWriteEnable(handle);
        }
        status = SwivWriteReg(handle, SWIV_REG_SPI_HEADER,
                              std::uint32_t{SwivFlashInfo(handle).AppliedPart.program} << 24 | ((offset + i) & 0xFFFFFF));
        c = (SwivControl(handle) & 0x7FF) | SWIV_SPI_SHIFT_HEADER;
        if (status != OXA_SUCCESS) break;
      }
      // A chunk never crosses into the next page.
      const std::uint32_t to_page_end = page - (offset + i) % page;
      // Starting at 0xFE with 256-byte pages, the first chunk is cut to 2 bytes and the next
      // begins exactly at 0x100. The page-start test looks for that exact address, so a chunk that
      // jumped over it would leave the old command open and the data would go to the wrong place.
      const std::uint32_t n = std::min({size - i, 4u, to_page_end});
      c |= (n & 3) << SWIV_SPI_CHUNK_SHIFT;
      std::uint32_t word = 0;
      // The chunk's bytes end up at the low end of the word with the first one highest, so AA BB
      // is sent as 0x0000AABB with a length of 2.
      for (std::uint32_t b = 0; b < n; ++b) word = word << 8 | buffer[i + b];
      status = SwivWriteReg(handle, SWIV_REG_SPI_TX_DATA, word);
      if (status == OXA_SUCCESS) status = _OxaSwivSetSpiControlRegister(handle, c | SWIV_SPI_SHIFT_DATA);
      // Without this the length bits of one chunk would be combined with those of the next, and
      // the header would be shifted out again in the middle of the data.
      c &= 0x7FF;
      if (progress != nullptr && i % 100 == 0) progress(static_cast<std::uint32_t>(std::uint64_t{i} * 100 / size));
      i += n;
    }
    // The loop leaves the last page open, so it is closed and waited for here. After an error chip
    // select is just released, without spending the long wait on a part that has already failed.
    if (status == OXA_SUCCESS) {
      (void)SwivWriteReg(handle, SWIV_REG_SPI_TX_DATA, 0);
      status = close_page();
    } else {
      (void)_OxaSwivSetSpiControlRegister(handle, (SwivControl(handle) & 0x7FF) | SWIV_SPI_RELEASE_CS);
    }
    (void)_OxaSwivFlashWriteDisable(handle);
  }
  if (status != OXA_SUCCESS) return status;
  // Reads through its own ownership and controller scope, which is why the block above ends first.
  return SwivReadBack(handle, buffer, size, offset);
}
