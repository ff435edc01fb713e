// The base-driver command path of the 40G module and the Roskim-class flash
// size found through the base driver. On a platform whose OS layer cannot
// reach an operating-system driver every request answers "not implemented";
// the path then fails at its first request and reports that failure.
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "fjelk_i_basedriver.cpp";

constexpr std::uint32_t kDebugMessages = 0x40;
constexpr std::uint32_t kDescriptorBytes = sizeof(FJELK_AQ_DESC);

// Admin-queue requests: 5 ms between tries, 4000 tries.
constexpr std::uint32_t kAqRetryMs = 5;
// The first request counts as a try, so 4000 tries hold 3999 waits of 5 ms: about 20 s of waiting
// before the busy answer goes back to the caller.
constexpr std::uint32_t kAqAttempts = 4000;
// Flash and status requests: 100 ms between tries, 180 s in all.
constexpr std::uint32_t kFlashRetryUs = 100000;
// 180000000 / 100000 allows 1800 waits, so up to 1801 requests. Just the waits are counted; time
// spent inside a request comes on top.
constexpr std::uint32_t kFlashRetryBudgetUs = 180000000;

// Idle waits around one command: before it, and after a command whose
// completion the driver awaits.
constexpr std::uint32_t kIdleBeforeMs = 4000;
constexpr std::uint32_t kIdleBeforePollUs = 20000;
// 180000 ms polled every 100 ms gives up to 1800 status reads, against 4000 / 20 = 200 for the
// wait before a command.
constexpr std::uint32_t kIdleAfterMs = 180000;
constexpr std::uint32_t kIdleAfterPollUs = 100000;

// The driver's status byte: read request 7, sub-request 15.
constexpr std::uint32_t kStatusCommand = 7;
constexpr std::uint8_t kStatusSubCommand = 15;

constexpr std::uint32_t kSizeSearchStep = 0x400000;
constexpr std::uint32_t kSectorSize = 4096;

// One request that the driver may answer "busy": repeated every 5 ms, at
// most 4000 times in all.
template <typename Request>
OXA_STATUS RetryAqRequest(Request request) {
  OXA_STATUS status = request();
  // Any answer other than busy ends the loop at once, be it success or failure. When the tries run
  // out, the caller receives FJELK_OXA_DRIVER_BUSY itself, not a timeout code.
  for (std::uint32_t attempt = 1; status == FJELK_OXA_DRIVER_BUSY && attempt < kAqAttempts; ++attempt) {
    OxaDelayMilliseconds(kAqRetryMs);
    status = request();
  }
  return status;
}

// The 32-bit word at byte 28 is printed as the low half of the address and the one at byte 24 as
// the high half, hence the reversed order of the two reads.
void LogSend(const FJELK_AQ_DESC* desc) {
  OxaDebugPrint(kDebugMessages, "Send AQ command 0x%04X via Base Driver, data length: 0x%d.\n",
                desc->opcode, desc->datalen);
  OxaDebugPrint(kDebugMessages, "        params  [0,1]    0x%08X  0x%08X\n",
                fjelk_desc_get32(desc, 16), fjelk_desc_get32(desc, 20));
  OxaDebugPrint(kDebugMessages, "        address [l,h]    0x%08X  0x%08X\n",
                fjelk_desc_get32(desc, 28), fjelk_desc_get32(desc, 24));
}

// An empty table means that no routes are installed. Requests() fills it on first use, so code
// here must go through Requests() and not read this variable directly.
FJELK_BASE_DRIVER_REQUESTS g_requests{};

// The driver requests in use: the routes installed, else the OS layer's.
const FJELK_BASE_DRIVER_REQUESTS& Requests() {
  // The read_flash entry alone decides whether the table counts as installed. A custom table that
  // leaves it null is replaced as a whole by the OS layer's routes, including the entries it did
  // set.
  if (g_requests.read_flash == nullptr) {
    g_requests = {_OxaBaseDriverReadEeprom16, _OxaBaseDriverWriteEeprom16, _OxaBaseDriverReadFlash,
                  _OxaBaseDriverReadFlashEx,  _OxaBaseDriverWriteFlash,    _OxaBaseDriverEraseFlashModule};
  }
  return g_requests;
}

}  // namespace

// The table is copied, so the caller's structure need not outlive the call. Passing null empties
// the stored table, and the next Requests() call then puts the OS layer's routes back.
void _OxaFjelkSetBaseDriverRequests(const FJELK_BASE_DRIVER_REQUESTS* requests) {
  g_requests = requests != nullptr ? *requests : FJELK_BASE_DRIVER_REQUESTS{};
}

const FJELK_BASE_DRIVER_REQUESTS& _OxaFjelkBaseDriverRequests() { return Requests(); }

// Reads one status byte and turns it into a status code. Two kinds of busy meet here: a request
// that the driver refuses as busy is repeated for up to 180 s, while states 3 and 4 are a
// successful read whose content says busy. FJELK_OXA_DRIVER_BUSY as a result therefore means state
// 3 or 4.
OXA_STATUS _OxaFjelkBaseDriverReadStatus(OXA_ADAPTER_HANDLE handle) {
  std::uint8_t state = 0;
  std::uint32_t waited_us = 0;
  OXA_STATUS status = Requests().read_flash_ex(handle, kStatusCommand, kStatusSubCommand, 0, &state, 1);
  while (status == FJELK_OXA_DRIVER_BUSY && waited_us < kFlashRetryBudgetUs) {
    OxaDelayMicroseconds(kFlashRetryUs);
    waited_us += kFlashRetryUs;
    status = Requests().read_flash_ex(handle, kStatusCommand, kStatusSubCommand, 0, &state, 1);
  }
  // A request still refused as busy after the whole budget also ends here and becomes an I/O
  // failure, so _OxaFjelkBaseDriverWaitForIdle stops on it and does not start another round of
  // polling.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Reading driver status failed with error 0x%X.\n", status);
    return FJELK_OXA_IO_FAILURE;
  }
  switch (state) {
    case 0:
      return OXA_SUCCESS;
    case 1:
      return FJELK_OXA_DRIVER_FLASH_READING;
    case 2:
      return FJELK_OXA_DRIVER_FLASH_WRITING;
    case 3:
    case 4:
      return FJELK_OXA_DRIVER_BUSY;
    case 5:
      OxaDebugPrint(kDebugMessages, "Read/write flash via Base Driver error reported by driver.\n");
      return FJELK_OXA_DRIVER_REPORTED_ERROR;
    default:
      OxaDebugPrint(kDebugMessages, "Unexpected status returned from driver.\n");
      return FJELK_OXA_DRIVER_UNEXPECTED_STATUS;
  }
}

// Polls the status byte until it is something other than busy or the time is used up. Success
// means that the next command may be sent; driver errors and failed status reads are passed on as
// they are, without further polling.
OXA_STATUS _OxaFjelkBaseDriverWaitForIdle(OXA_ADAPTER_HANDLE handle, std::uint32_t timeout_ms,
                                          std::uint32_t poll_us) {
  // Widened to 64 bits before the multiplication: a timeout above 4294967 ms would overflow 32
  // bits once turned into microseconds.
  const std::uint64_t limit_us = std::uint64_t{timeout_ms} * 1000;
  // A wait that has no room for a single poll interval is skipped and reported as success, without
  // asking the driver for its state.
  if (poll_us == 0 || timeout_ms == 0 || poll_us > limit_us) return OXA_SUCCESS;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t elapsed_us = 0;
  for (;;) {
    status = _OxaFjelkBaseDriverReadStatus(handle);
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Returned status from driver 0x%X.\n", status);
    if (status != FJELK_OXA_DRIVER_BUSY) break;
    OxaDelayMicroseconds(poll_us);
    // Set ahead of the limit check so that leaving the loop there reports a timeout. If the loop
    // goes on, the next status read overwrites it. With 4000 ms and 20000 us the limit is reached
    // after the 200th busy answer, and the status is not read again after that last delay.
    status = FJELK_OXA_TIMEOUT;
    elapsed_us += poll_us;
    if (elapsed_us >= limit_us) break;
  }
  // A flash read or write still running does not keep a command back.
  if (status == FJELK_OXA_DRIVER_FLASH_READING || status == FJELK_OXA_DRIVER_FLASH_WRITING) {
    return OXA_SUCCESS;
  }
  return status;
}

// Fetches the driver's answer to a command in two steps: first the bare descriptor, to learn its
// opcode and data length, then descriptor and data together. On entry *size is the capacity of
// request in bytes, descriptor included; on success it is the number of bytes held. The opcode
// must match the one sent, whichever mode is used.
OXA_STATUS _OxaFjelkBaseDriverGetDescriptor(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode,
                                            std::uint32_t mode, void* request,
                                            std::uint16_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBaseDriverGetDescriptor");
  if (request == nullptr || size == nullptr || *size < kDescriptorBytes) return OXA_INVALID_PARAMETER;
  // Opcode 0 is passed when no particular answer is awaited. The check of answer.opcode below
  // still rejects an answer that belongs to another command.
  const std::uint16_t awaited = mode == FJELK_BASE_DRIVER_AWAITED_OPCODE ? opcode : 0;
  OXA_STATUS status = RetryAqRequest([&] {
    return _OxaBaseDriverReceiveDescriptor(handle, awaited, request, kDescriptorBytes);
  });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - Can't read write-back AQ descriptor via Base Driver.\n");
    return status;
  }
  // Copied into a local descriptor because request is a plain byte block that need not be aligned
  // for FJELK_AQ_DESC.
  FJELK_AQ_DESC answer;
  std::memcpy(&answer, request, kDescriptorBytes);
  if (answer.opcode != opcode) {
    OxaDebugPrint(kDebugMessages,
                  "Error - received opcode with descriptor doesn't mach sent AQ command opcode.\n");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  if (answer.datalen == 0) {
    *size = kDescriptorBytes;
    return OXA_SUCCESS;
  }
  const std::uint32_t needed = answer.datalen + kDescriptorBytes;
  // Tested before the second read, which is told to deliver needed bytes and would otherwise run
  // past the end of the caller's block.
  if (*size < needed) {
    // The answer cannot be held: report the length it needs (bounded by the
    // 16-bit size; the request size itself is 16-bit).
    *size = static_cast<std::uint16_t>(needed > 0xFFFF ? 0xFFFF : needed);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  OxaDebugPrint(kDebugMessages,
                "Get AQ command 0x%04X writeback or event descriptor via Base Driver, data length: "
                "0x%d.\n",
                opcode, answer.datalen);
  // The same opcode is awaited again, now with room for the data. This read starts over at the
  // beginning of request, so the descriptor is replaced too and has to be copied out once more.
  status = RetryAqRequest([&] {
    return _OxaBaseDriverReceiveDescriptor(handle, awaited, request, static_cast<std::uint16_t>(needed));
  });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages,
                  "Error - Can't read write-back AQ descriptor with data via Base Driver.\n");
    return status;
  }
  std::memcpy(&answer, request, kDescriptorBytes);
  // The second answer may differ from the first; it never grows past what
  // the request holds.
  const std::uint32_t got = answer.datalen + kDescriptorBytes;
  *size = static_cast<std::uint16_t>(got <= *size ? got : *size);
  return answer.retval != 0 ? FJELK_OXA_AQ_COMMAND_FAILED : OXA_SUCCESS;
}

// Sends one admin-queue command and brings back its write-back. The descriptor is both input and
// output, and its datalen is overwritten from *length. *length is the size of the data sent and
// also the room for the data returned, so a caller expecting 300 bytes must pass 300 even if it
// has little to send. A null length means no data in either direction.
OXA_STATUS _OxaFjelkBaseDriverExecuteAqCommand(OXA_ADAPTER_HANDLE handle, FJELK_AQ_DESC* desc,
                                               void* buffer, std::uint16_t* length,
                                               std::uint8_t wait) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBaseDriverExecuteAqCommand");
  if (desc == nullptr) return OXA_INVALID_PARAMETER;
  // Checked before desc is touched: a rejected call leaves the caller's descriptor as it was.
  if (length != nullptr && *length != 0 && buffer == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint16_t data_length = length != nullptr ? *length : 0;
  // The request size is 16-bit: the descriptor and its data must fit.
  if (data_length > 0xFFFF - kDescriptorBytes) return OXA_INVALID_PARAMETER;
  desc->datalen = data_length;
  const std::uint16_t request_size = static_cast<std::uint16_t>(kDescriptorBytes + data_length);
  // One block serves both directions: it carries descriptor and data to the driver and then
  // receives the write-back. Every return from here on has to free it.
  auto* request = static_cast<std::uint8_t*>(OxaAllocateMemory(request_size, kSource, __LINE__));
  if (request == nullptr) {
    OxaDebugPrint(kDebugMessages,
                  "Error - Can't allocate memory for AQ descriptor buffer for communication with "
                  "Base Driver.\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::memcpy(request, desc, kDescriptorBytes);
  if (buffer != nullptr && data_length != 0) std::memcpy(request + kDescriptorBytes, buffer, data_length);

  // An earlier operation gets up to 4 s to finish. If it does not, the command is not sent, and
  // *length and buffer stay unchanged.
  OXA_STATUS status = _OxaFjelkBaseDriverWaitForIdle(handle, kIdleBeforeMs, kIdleBeforePollUs);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - previous operation was not completed.\n");
    OxaFreeMemory(request, kSource, __LINE__);
    return status;
  }
  std::uint16_t awaited = 0;
  std::uint32_t mode = FJELK_BASE_DRIVER_ANY_WRITEBACK;
  // Just the value 1 makes the call wait for completion and ask for the write-back by opcode; any
  // other value reads whichever write-back the driver hands out.
  if (wait == 1) {
    awaited = desc->opcode;
    mode = FJELK_BASE_DRIVER_AWAITED_OPCODE;
  }
  // The request is logged inside the retried step, so a command the driver refuses as busy shows
  // up once per try in the debug output.
  const OXA_STATUS sent = RetryAqRequest([&] {
    LogSend(desc);
    return _OxaBaseDriverSendCommand(handle, awaited, request, request_size);
  });
  if (sent != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - Can't execute AQ command via Base Driver.\n");
    // A command that was not accepted has no completion of its own to await, so the idle wait is
    // skipped and the read below asks for any write-back.
    mode = FJELK_BASE_DRIVER_ANY_WRITEBACK;
  } else if (wait == 1) {
    // Must come before the write-back is read, since the driver may still be working on the
    // command. A failure here returns without reading it, so *length and buffer keep what the
    // caller passed.
    status = _OxaFjelkBaseDriverWaitForIdle(handle, kIdleAfterMs, kIdleAfterPollUs);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugMessages, "Error - previous operation was not completed.\n");
      OxaFreeMemory(request, kSource, __LINE__);
      return status;
    }
  }
  // The write-back is read even after a failed send, so the caller sees
  // whatever the driver answered.
  std::uint16_t size = request_size;
  const OXA_STATUS read = _OxaFjelkBaseDriverGetDescriptor(handle, desc->opcode, mode, request, &size);
  // Converts the total size back to a data length. If the answer did not fit, size holds the
  // length it needs: with room for 100 data bytes and an answer of 300, *length becomes 300 while
  // buffer is left alone, and the caller can retry with more room.
  if (length != nullptr) *length = static_cast<std::uint16_t>(size - kDescriptorBytes);
  std::memcpy(desc, request, kDescriptorBytes);
  if (read == OXA_SUCCESS && size > kDescriptorBytes && buffer != nullptr) {
    std::memcpy(buffer, request + kDescriptorBytes, size - kDescriptorBytes);
  }
  OxaFreeMemory(request, kSource, __LINE__);
  // A failed send outranks the result of the read, so a write-back that was read successfully
  // cannot hide it.
  return sent != OXA_SUCCESS ? sent : read;
}

// Takes no lock and ignores both arguments. Success here does not keep other users of the flash
// out.
OXA_STATUS _OxaFjelkBaseDriverAcquireFlashOwnership(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }

// Counterpart of the acquire call; there is nothing to give back, so it may be called without a
// preceding acquire.
OXA_STATUS _OxaFjelkBaseDriverReleaseFlashOwnership(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

// Finds the size by bisection with one-byte reads: a readable offset moves the search up, an
// unreadable one down, with the step halved from 4 MB to one sector. That takes 11 probes and can
// report at most 8 MB. The status returned is that of the last probe.
OXA_STATUS _OxaCrellBaseDriverDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellBaseDriverDiscoverFlashSize");
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // One busy budget for the whole search.
  std::uint32_t waited_us = 0;
  // Any failure counts as an offset beyond the end of the flash. The waiting time is shared
  // through waited_us: once 180 s are used up, each later probe gets a single request, and a busy
  // answer then also counts as beyond the end.
  auto probe = [&](std::uint32_t offset) {
    std::uint8_t byte = 0;
    OXA_STATUS status = Requests().read_flash(handle, 0, offset, &byte, 1);
    while (status == FJELK_OXA_DRIVER_BUSY && waited_us < kFlashRetryBudgetUs) {
      OxaDelayMicroseconds(kFlashRetryUs);
      waited_us += kFlashRetryUs;
      status = Requests().read_flash(handle, 0, offset, &byte, 1);
    }
    return status;
  };
  std::uint32_t found = 0;
  std::uint32_t step = kSizeSearchStep;
  OXA_STATUS status = OXA_SUCCESS;
  // Status starts as success, so the first move goes up from 0 to 0x400000. For a 4 MB flash that
  // probe fails, the search drops to 0x200000 and then climbs through 0x300000 and 0x380000 to
  // 0x3FF000, its last sector.
  for (;;) {
    if (status == OXA_SUCCESS) {
      found += step;
    } else {
      found -= step;
    }
    status = probe(found);
    // Tested after the probe and before the halving, so that the one-sector step is still probed.
    if (step == kSectorSize) break;
    step /= 2;
  }
  // The last readable offset is the start of a sector, so that sector is added: 0x3FF000 becomes
  // 0x400000, and 0x7FF000 becomes 0x800000. If every probe failed, the search has come down to
  // 0x1000, which is reported as 0 together with the failure.
  if (status == OXA_SUCCESS) {
    found += kSectorSize;
  } else if (found == kSectorSize) {
    found = 0;
  }
  *size = found;
  return status;
}

// The size handed out is the one in the adapter record, even when the discovery fails. The
// discovered size goes no further here than the log and _OxaFjelkRemapFlash.
OXA_STATUS _OxaCrellBaseDriverGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS status = OXA_SUCCESS;
  // The search runs in debug mode and until it has succeeded once. A failed search leaves the flag
  // at 0, so the next call repeats it, with up to 180 s of busy waiting.
  if (family != nullptr && family->debug_mode != 0 && family->flash_size_discovered == 0) {
    std::uint32_t discovered = 0;
    status = _OxaCrellBaseDriverDiscoverFlashSize(handle, &discovered);
    if (status == OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash size updated to: 0x%X (debug mode ON).\n", discovered);
      family->flash_size_discovered = 1;
      _OxaFjelkRemapFlash(handle, discovered);
      OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Flash was re-mapped.\n", "_OxaCrellBaseDriverGetFlashSize");
    }
  }
  *size = record->FlashInfo.FlashSize;
  return status;
}

// ---------------------------------------------------------------------------
// Flash and Shadow RAM through the driver

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr OXA_STATUS kFlashIndexBad = 0xC86A200F;
constexpr OXA_STATUS kFlashMissing = 0xC86A200D;
constexpr OXA_STATUS kEraseFailed = 0xC86A2025;
constexpr OXA_STATUS kEepromSizeBad = 0xC86A201B;
constexpr OXA_STATUS kEepromIndexBad = 0xC86A200A;
constexpr OXA_STATUS kImageBad = 0xC86A200B;
constexpr OXA_STATUS kChecksumBad = 0xC86A202A;
constexpr OXA_STATUS kUnavailable = 0xC86A2014;
constexpr std::uint32_t kPagePollUs = 20000;
// Waits after single words are polled 20 times as often as after pages (1 ms against 20 ms),
// because one page written word by word means up to 2048 waits.
constexpr std::uint32_t kWordPollUs = 1000;
constexpr std::uint32_t kPieceIdleMs = 4000;
constexpr std::uint32_t kCommitIdleMs = 180000;
constexpr std::uint32_t kCommitPollUs = 100000;
// Module and byte offset of the four-byte version that _OxaFjelkBaseDriverWriteSharedEepromImage
// reads to recognise pointer words.
constexpr std::uint32_t kEmpModule = 20;
constexpr std::uint32_t kEmpVersionByte = 968;

// One flash or Shadow RAM request repeated every 100 ms while the driver
// answers busy, for at most 180 s of waiting.
template <typename Request>
OXA_STATUS RetryFlashRequest(Request request) {
  // As in RetryAqRequest, a budget that runs out returns the busy answer itself. The budget
  // belongs to one call, so a loop over many pieces can wait up to 180 s for each of them.
  OXA_STATUS status = request();
  std::uint32_t waited_us = 0;
  while (status == FJELK_OXA_DRIVER_BUSY && waited_us < kFlashRetryBudgetUs) {
    OxaDelayMicroseconds(kFlashRetryUs);
    waited_us += kFlashRetryUs;
    status = request();
  }
  return status;
}

// The module argument is a pointer id as PointerId() delivers it, not a module id. With 0 the
// offset counts from the start of the flash, otherwise from the start of the module.
OXA_STATUS ReadBytes(OXA_ADAPTER_HANDLE handle, std::uint8_t module, std::uint32_t offset, void* buffer,
                     std::uint32_t length) {
  return RetryFlashRequest([&] { return Requests().read_flash(handle, module, offset, buffer, length); });
}

OXA_STATUS CheckRange(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length) {
  std::uint32_t size = 0;
  const OXA_STATUS status = OxaGetFlashSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  // Added in 64 bits: offset 0xFFFFFFFF with length 1 would wrap to 0 in 32 bits and pass. A range
  // that ends exactly at the flash size is accepted.
  if (static_cast<std::uint64_t>(offset) + length > size) return kFlashIndexBad;
  return OXA_SUCCESS;
}

// Pointer id of a module for the driver (0: the whole flash).
OXA_STATUS PointerId(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* pointer) {
  *pointer = 0;
  if (id == 0) return OXA_SUCCESS;
  std::uint32_t word = 0;
  const OXA_STATUS status = _OxaFjelkGetFlashModulePointer(handle, id, &word);
  if (status == OXA_SUCCESS) *pointer = static_cast<std::uint8_t>(word);
  return status;
}

// The size is counted in 16-bit words, the unit of the offsets in the Shadow RAM functions below.
// Whatever goes wrong, the caller sees the one code kEepromSizeBad.
OXA_STATUS EepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  if (OxaGetEepromSize(handle, words) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve Eeprom size.\n");
    return kEepromSizeBad;
  }
  return OXA_SUCCESS;
}

// The kind tells the driver where a piece belongs in a write. The callers here use 3 for a write
// sent in one go, 1 for a piece with more to follow, 2 for the closing piece and 0 for the first
// piece of a whole image. A busy answer sends the same piece again.
OXA_STATUS SendPiece(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t offset, const std::uint8_t* data,
                     std::uint32_t length) {
  return RetryFlashRequest([&] { return Requests().write_flash(handle, kind, 0, 0, offset, data, length); });
}

// Gives the driver up to 4 s to take in a piece before the next one is sent. On false the caller
// has to stop, and *status holds the reason.
bool IdleAfterPiece(OXA_ADAPTER_HANDLE handle, std::uint32_t poll_us, OXA_STATUS* status) {
  *status = _OxaFjelkBaseDriverWaitForIdle(handle, kPieceIdleMs, poll_us);
  if (*status == FJELK_OXA_DRIVER_FLASH_WRITING) *status = OXA_SUCCESS;
  return *status == OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaFjelkBaseDriverReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CheckRange(handle, offset, 1);
  if (status != OXA_SUCCESS) return status;
  return ReadBytes(handle, 0, offset, value, 1);
}

OXA_STATUS _OxaFjelkBaseDriverReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = CheckRange(handle, offset, 2);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t bytes[2] = {};
  // A word that straddles two pages is read as two single bytes, so no request crosses a page. At
  // offset 0xFFF the bytes lie on pages 0 and 1; at 0xFFE both are on page 0 and one request is
  // enough.
  if (offset / kPage == (offset + 1) / kPage) {
    status = ReadBytes(handle, 0, offset, bytes, 2);
  } else {
    status = ReadBytes(handle, 0, offset, &bytes[0], 1);
    if (status == OXA_SUCCESS) status = ReadBytes(handle, 0, offset + 1, &bytes[1], 1);
  }
  // The lower offset holds the low byte: bytes 0x34, 0x12 give 0x1234. On a failed read *value is
  // left untouched.
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  return status;
}

OXA_STATUS _OxaFjelkBaseDriverReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CheckRange(handle, offset, 4);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t bytes[4] = {};
  const OXA_STATUS read = ReadBytes(handle, 0, offset, bytes, 4);
  // Lowest offset first: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678. The top byte is widened to
  // unsigned before its shift, because shifting it as an int could reach the sign bit.
  if (read == OXA_SUCCESS) {
    *value = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
             static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  return read;
}

// Copies the whole flash page by page. A buffer that is too small is answered with the size needed
// in *size, so a caller can ask once with *size 0 and a non-null buffer and then allocate. On a
// read error the pages before the failing one are already in buffer.
OXA_STATUS _OxaFjelkBaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                             std::uint32_t* size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (buffer == nullptr || size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t flash = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve flash size.\n");
    return status;
  }
  if (*size < flash) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Buffer is too small.\n");
    *size = flash;
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  *size = flash;
  const std::uint32_t pages = flash / kPage;
  for (std::uint32_t page = 0; page < pages; ++page) {
    status = ReadBytes(handle, 0, page * kPage, buffer + page * kPage, kPage);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not read Flash page %d (offset: %d).\n", page, page * kPage);
      return status;
    }
    // Reported after the page is read but computed from its index, so the value starts at 0 and
    // stays below 100: for 1024 pages the last call gives 1023 * 100 / 1024 = 99.
    if (progress != nullptr) progress(page * 100 / pages);
  }
  return OXA_SUCCESS;
}

// Reads part of a module, with offset counted from the module's start. The range must lie wholly
// inside the module; it is not shortened to fit.
OXA_STATUS _OxaFjelkBaseDriverReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                              std::uint32_t offset, std::uint8_t* buffer, std::uint32_t size) {
  std::uint8_t pointer = 0;
  OXA_STATUS status = PointerId(handle, id, &pointer);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t module_size = 0;
  status = OxaGetFlashModuleSize(handle, id, &module_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
    return status;
  }
  if (offset >= module_size || buffer == nullptr) return OXA_INVALID_PARAMETER;
  // Written as a subtraction because offset + size could wrap. The check above guarantees offset <
  // module_size, so the difference cannot go below zero.
  if (module_size - offset < size) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Requested Offset+BufferSize overlaps module size.\n");
    return OXA_INVALID_PARAMETER;
  }
  // If a later piece fails, the bytes from that piece on are not leftovers of the caller's buffer
  // but 0xFF, unless the failed request itself wrote to them.
  std::memset(buffer, 0xFF, size);
  std::uint32_t done = 0;
  while (done < size) {
    const std::uint32_t at = offset + done;
    // The first piece runs only to the next page boundary, so that no request crosses a page.
    // Offset 0xFF0 with size 0x20 is read as 0x10 bytes at 0xFF0 and 0x10 bytes at 0x1000.
    std::uint32_t piece = kPage - at % kPage;
    if (piece > size - done) piece = size - done;
    status = ReadBytes(handle, pointer, at, buffer + done, piece);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not read Flash Module %d, page %d (offset: %d).\n", id,
                    at / kPage, at);
      return status;
    }
    done += piece;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkBaseDriverGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_FLASH_INFO& info = OxaGetAdapterStructure(handle)->FlashInfo;
  // The chip size is found once and then served from the adapter record. A failed search stores
  // nothing, so the next call probes again.
  if (info.ChipSize != 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash size read from structure.\n");
    *size = info.ChipSize;
    return OXA_SUCCESS;
  }
  // Reads the last byte of each candidate size, largest first, since a larger chip would also
  // answer at the smaller offsets. For 8 MB that is offset 0x7FFFFF. Uses ReadBytes directly
  // because _OxaFjelkBaseDriverReadFlash8 checks its offset against the flash size, the very value
  // sought here.
  for (std::uint32_t probe : {8u << 20, 4u << 20, 2u << 20}) {
    std::uint8_t byte = 0;
    if (ReadBytes(handle, 0, probe - 1, &byte, 1) == OXA_SUCCESS) {
      info.ChipSize = probe;
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Read flash size is %d.\n", probe);
      *size = probe;
      return OXA_SUCCESS;
    }
  }
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Error. Flash doesn't exist.\n");
  *size = 0;
  return kFlashMissing;
}

// Needs room for 16 bytes and sets *size to 16 on success. Every failed request is reported as the
// same I/O failure; the driver's own code goes to the debug output.
OXA_STATUS _OxaFjelkBaseDriverReadInfo(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size) {
  if (buffer == nullptr || size == nullptr || *size < 16) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status =
      RetryFlashRequest([&] { return Requests().read_flash_ex(handle, 8, 14, 0, buffer, 16); });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Reading driver status failed with error 0x%X.\n", status);
    return FJELK_OXA_IO_FAILURE;
  }
  *size = 16;
  return OXA_SUCCESS;
}

// Resolves the module in steps, each needing the one before: supported, its size, its area, the
// pointer id of that area. The caller sees kEraseFailed for every failure, so the step that failed
// can be told just from the debug output.
OXA_STATUS _OxaFjelkBaseDriverEraseFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t module_size = 0, area = 0;
  std::uint8_t pointer = 0;
  if (!OxaIsFlashModuleSupported(handle, id)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Flash Module %d is not supported by this device.\n", id);
    status = OXA_STATUS_NOT_IMPLEMENTED;
  } else if ((status = OxaGetFlashModuleSize(handle, id, &module_size)) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
  } else if ((status = _OxaFjelkGetFlashModuleFpa(handle, id, &area)) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve FPA type for specified module.\n");
  } else if ((status = PointerId(handle, static_cast<OXA_FLASH_MODULE_ID>(area), &pointer)) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve module pointer for specified FPA.\n");
  } else {
    // Bytes to 4 KB pages: a module of 0x20000 bytes gives 32.
    const std::uint32_t pages = module_size >> 12;
    status = RetryFlashRequest([&] { return Requests().erase_flash_module(handle, pointer, pages); });
    if (status == OXA_SUCCESS) {
      status = _OxaFjelkBaseDriverWaitForIdle(handle, kCommitIdleMs, kCommitPollUs);
      if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Timeout waiting for erase completion.\n");
    }
  }
  if (status == OXA_SUCCESS) return OXA_SUCCESS;
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not erase FPA.\n");
  return kEraseFailed;
}

// Ends an update by sending a closing piece, kind 2, that holds a single zero byte at offset 0 of
// the module. _OxaFjelkBaseDriverWriteSharedEepromImage calls it when a piece fails.
OXA_STATUS _OxaFjelkBaseDriverCancelFlashUpdate(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  std::uint8_t pointer = 0;
  const OXA_STATUS status = PointerId(handle, id, &pointer);
  if (status != OXA_SUCCESS) return status;
  const std::uint8_t zero = 0;
  return RetryFlashRequest([&] { return Requests().write_flash(handle, 2, 0, pointer, 0, &zero, 1); });
}

OXA_STATUS _OxaFjelkBaseDriverReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Invalid parameter.\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t words = 0;
  const OXA_STATUS status = EepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  // The offset is a word index, so the last valid one is words - 1.
  if (offset >= words) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Offset is beyond Eeprom/Shadow RAM limit.\n");
    return OXA_INVALID_PARAMETER;
  }
  return RetryFlashRequest([&] { return Requests().read_eeprom16(handle, offset, value); });
}

// Reads the words as bytes from the start of the flash, through module id 0 and not through the
// driver's word request. The bytes land in the array as they come, so the word values are right on
// a little-endian host.
OXA_STATUS _OxaFjelkBaseDriverReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                 std::uint32_t count, std::uint16_t* buffer) {
  if (buffer == nullptr || count == 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Invalid parameter.\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t words = 0;
  const OXA_STATUS status = EepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  // The last word read must lie inside: with 0x8000 words, offset 0x7FFF allows a count of 1, and
  // 2 is refused. The count is known to be at least 1 here, so the - 1 cannot wrap.
  if (static_cast<std::uint64_t>(offset) + count - 1 >= words) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Offset is beyond Eeprom limit.\n");
    return OXA_INVALID_PARAMETER;
  }
  return _OxaFjelkBaseDriverReadFlashModule(handle, 0, 2 * offset, reinterpret_cast<std::uint8_t*>(buffer),
                                            2 * count);
}

OXA_STATUS _OxaFjelkBaseDriverWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  std::uint32_t words = 0;
  OXA_STATUS status = EepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  if (offset >= words) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Offset is beyond Eeprom limit.\n");
    return OXA_INVALID_PARAMETER;
  }
  // The result returned is that of the write request. The wait after it holds the caller back
  // until the driver is done, or for up to 180 s, and does not change the result.
  status = RetryFlashRequest([&] { return Requests().write_eeprom16(handle, 3, offset, &value); });
  (void)_OxaFjelkBaseDriverWaitForIdle(handle, kCommitIdleMs, kCommitPollUs);
  return status;
}

// Writes count words from word index offset. Up to 4096 bytes go as one request, more as pages
// with a closing piece; a page that the driver refuses as protected is repeated word by word, and
// its read-only words are left as they are.
OXA_STATUS _OxaFjelkBaseDriverWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                     std::uint32_t count, std::uint16_t* buffer) {
  if (buffer == nullptr || count == 0) return OXA_INVALID_PARAMETER;
  std::uint32_t words = 0;
  OXA_STATUS status = EepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  if (count > words) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Buffer to write is bigger than Shadow RAM size.\n");
    return OXA_INVALID_PARAMETER;
  }
  if (static_cast<std::uint64_t>(offset) + count > words) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Offset is beyond Eeprom limit.\n");
    return kEepromIndexBad;
  }
  const std::uint32_t total = 2 * count;
  auto* staging = static_cast<std::uint8_t*>(OxaAllocateMemory(total, "fjelk_i_basedriver.cpp", __LINE__));
  if (staging == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // The pieces are sent from this copy, so the caller's array is not used again after this point.
  std::memcpy(staging, buffer, total);
  const bool single = total <= kPage;
  std::uint32_t poll = kPagePollUs;
  // Page whose words are being written one by one after a read-only answer.
  std::int64_t word_page = -1;
  std::uint32_t position = 0;
  while (position < total) {
    // The comparison with word_page matters right after a switch to words, when position still
    // stands at the start of the refused page. Without it the page mode would come back at once
    // and the same page would be refused for ever. Page mode returns when the next page begins.
    if (word_page >= 0 && position % kPage == 0 && static_cast<std::int64_t>(position / kPage) != word_page) {
      word_page = -1;
      poll = kPagePollUs;
    }
    std::uint32_t kind = 3;
    std::uint32_t length = total;
    // For 10000 bytes the pieces are 4096 and 4096 of kind 1 and then 1808 of kind 2. If the
    // second page is refused, it goes out as 2048 words of kind 1, and the rest follows as before.
    if (!single || word_page >= 0) {
      kind = 1;
      length = word_page >= 0 ? 2 : kPage;
      if (position + length >= total) {
        kind = 2;
        length = total - position;
      }
    }
    status = SendPiece(handle, kind, 2 * offset + position, staging + position, length);
    // Nothing of this page counts as written: position stays where it is, and the next round sends
    // the page's first word.
    if (status == FJELK_OXA_DRIVER_REGION_PROTECTED && length == kPage) {
      OxaDebugPrint(FJELK_DEBUG_FLASH,
                    "Read Only word detected on page at address %d, switch to writing word by word.\n",
                    2 * offset + position);
      word_page = position / kPage;
      poll = kWordPollUs;
      status = OXA_SUCCESS;
      continue;
    }
    // A single protected word is passed over as if it had been written, so a read-only word does
    // not fail the whole write.
    if (status == FJELK_OXA_DRIVER_REGION_PROTECTED && length == 2) status = OXA_SUCCESS;
    if (status != OXA_SUCCESS) break;
    if (!IdleAfterPiece(handle, poll, &status)) break;
    position += length;
  }
  OxaFreeMemory(staging, "fjelk_i_basedriver.cpp", __LINE__);
  return status;
}

// Works in two requests with a wait after each: the start value 0xBABA is written to word 0x3F,
// then a request of kind 4 has the checksum updated. The first write must be finished before the
// second request goes out.
OXA_STATUS _OxaFjelkBaseDriverUpdateSRChecksum(OXA_ADAPTER_HANDLE handle) {
  const std::uint16_t seed = 0xBABA;
  OXA_STATUS status = RetryFlashRequest([&] { return Requests().write_eeprom16(handle, 1, 0x3F, &seed); });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Timeout while sending IOCLT.\n");
    return status;
  }
  status = _OxaFjelkBaseDriverWaitForIdle(handle, kCommitIdleMs, kCommitPollUs);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Waiting for completion timeout.\n");
    return status;
  }
  const std::uint8_t payload[2] = {0xBA, 0xBA};
  status = RetryFlashRequest([&] { return Requests().write_flash(handle, 4, 0, 0, 0, payload, 1); });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can't update EEPROM checksum.\n");
    return status;
  }
  status = _OxaFjelkBaseDriverWaitForIdle(handle, kCommitIdleMs, kCommitPollUs);
  if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Waiting for checksum update completion timeout.\n");
  return status;
}

// Recomputes the checksum in software from all Shadow RAM words and compares it with word 0x3F. A
// read failure is returned under its own code, so kChecksumBad always means that the words were
// read and do not add up.
OXA_STATUS _OxaFjelkBaseDriverVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t words = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  auto* all = static_cast<std::uint16_t*>(OxaAllocateMemory(2 * words, "fjelk_i_basedriver.cpp", __LINE__));
  if (all == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't allocate memory for Shadoe RAM module\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::uint16_t stored = 0, vpd = 0, alt = 0;
  status = OxaReadEeprom16(handle, 0x3F, &stored);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 0x2F, &vpd);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 0x3E, &alt);
  if (status == OXA_SUCCESS) status = OxaReadEepromBuffer16(handle, 0, words, all);
  if (status == OXA_SUCCESS) {
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < words; ++i) {
      // The checksum word cannot be part of its own sum. Also left out are two areas of 512 words
      // that start at the indexes held in words 0x2F and 0x3E. The unsigned 512u keeps the upper
      // bounds from wrapping at 16 bits.
      if (i == 0x3F || (i >= vpd && i < vpd + 512u) || (i >= alt && i < alt + 512u)) continue;
      sum = static_cast<std::uint16_t>(sum + all[i]);
    }
    // The counted words plus the stored checksum must give 0xBABA modulo 0x10000: a sum of 0x1234
    // calls for 0xA886. The cast is needed because the subtraction is done as int and goes
    // negative for sums above 0xBABA.
    if (static_cast<std::uint16_t>(0xBABA - sum) != stored) status = kChecksumBad;
  }
  OxaFreeMemory(all, "fjelk_i_basedriver.cpp", __LINE__);
  return status;
}

OXA_STATUS _OxaFjelkBaseDriverUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = _OxaFjelkBaseDriverUpdateSRChecksum(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: EEPROM checksum update.\n");
    return status;
  }
  // Any failure of the check, a failed read included, leads to one more update. The result is then
  // that of the second update, and the check is not repeated.
  if (_OxaFjelkBaseDriverVerifyShadowRamSwChecksum(handle) != OXA_SUCCESS) {
    status = _OxaFjelkBaseDriverUpdateSRChecksum(handle);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: EEPROM checksum update again.\n");
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "EEPROM checksum updated.\n");
  }
  return status;
}

// Writes a full image to the Shadow RAM from word 0 on and then renews the checksum. Pointer words
// met while writing word by word keep their present content. A reference, if given, must hold at
// least as many words as the image, since both are read at the same index.
OXA_STATUS _OxaFjelkBaseDriverWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                     std::uint32_t words, BOOLEAN keep_mac,
                                                     std::uint32_t /*keep_pointers*/, std::uint16_t* reference) {
  if ((OxaGetAdapterStructure(handle)->InitFlags & FJELK_INIT_EEPROM) == 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "%s: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.\n",
                  "_OxaFjelkBaseDriverWriteSharedEepromImage");
    return kUnavailable;
  }
  if (image == nullptr) return kImageBad;
  std::uint32_t version = 0;
  // This call serves as a check that the version can be read at all; its value is replaced below
  // by the one read from the flash module.
  OXA_STATUS status = _OxaFjelkGetFwVersion(handle, &version);
  std::uint8_t raw[4] = {};
  if (status == OXA_SUCCESS) status = OxaReadFlashModule(handle, kEmpModule, kEmpVersionByte, raw, 4);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read flash module.\n");
    return status;
  }
  const std::uint32_t stored = static_cast<std::uint32_t>(raw[0] | raw[1] << 8 | raw[2] << 16) |
                               static_cast<std::uint32_t>(raw[3]) << 24;
  // Swaps the two 16-bit halves: a stored 0x00010008 becomes 0x00080001.
  version = stored << 16 | stored >> 16;
  OxaDebugPrint(FJELK_DEBUG_FLASH, "FW version from flash: %X.\n", version);
  if (keep_mac == 0) {
    // Works on the caller's own array, not on a copy, and must run before the first piece is sent.
    status = _OxaFjelkWriteMacAddressToImage(handle, image, words);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Can not update image to write", "_OxaFjelkBaseDriverWriteSharedEepromImage");
      return status;
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image);
  const std::uint32_t total = 2 * words;
  // Word by word on the first page and from 0xF000 on (pointer words are
  // skipped there), page by page in between unless a page holds a
  // read-only word.
  std::uint32_t piece = 2, poll = kWordPollUs, kind = 0;
  std::int64_t word_page = -1;
  std::uint32_t position = 0;
  while (position < total && status == OXA_SUCCESS) {
    // Position 0 is excluded so that the first page stays in word mode. At each later page start
    // the mode is chosen anew: 0x1000 to 0xE000 go as pages, 0xF000 and above as words. As in
    // _OxaFjelkBaseDriverWriteShadowRamBuffer16, the page just refused must not fall back to page
    // mode.
    if (position != 0 && position % kPage == 0 && static_cast<std::int64_t>(position / kPage) != word_page) {
      word_page = -1;
      piece = position >= 0xF000 ? 2 : kPage;
      poll = position >= 0xF000 ? kWordPollUs : kPagePollUs;
    }
    std::uint32_t length = piece;
    // Shortens the last piece: an image of 0x2100 bytes ends with 0x100 bytes at 0x2000.
    if (position + length > total) length = total - position;
    // Words that equal the reference or hold a module pointer are skipped without a request or a
    // wait. Pieces longer than a word are sent without this comparison.
    if (length == 2) {
      const std::uint32_t word = position / 2;
      if ((reference != nullptr && reference[word] == image[word]) ||
          _OxaFjelkIsFlashModulePointer(handle, version, word)) {
        position += 2;
        continue;
      }
    }
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Write offset: 0x%X, data size %d.\n", position, length);
    status = SendPiece(handle, kind, position, bytes + position, length);
    // Covers a shortened last piece as well as a full page, since any length above one word can be
    // repeated word by word.
    if (status == FJELK_OXA_DRIVER_REGION_PROTECTED && length > 2) {
      OxaDebugPrint(FJELK_DEBUG_FLASH,
                    "Read Only word detected on page at address %d, switch to writing word by word.\n", position);
      word_page = position / kPage;
      piece = 2;
      poll = kWordPollUs;
      status = OXA_SUCCESS;
      continue;
    }
    if (status == FJELK_OXA_DRIVER_REGION_PROTECTED) status = OXA_SUCCESS;
    // The result of the cancel is dropped on purpose, so that the caller gets the error of the
    // piece that failed.
    if (status != OXA_SUCCESS) {
      (void)_OxaFjelkBaseDriverCancelFlashUpdate(handle, 0);
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not write Shadow RAM, offset: %d.\n", position);
      break;
    }
    // Set after a piece has gone through, so the first piece really sent carries kind 0 even if
    // words before it were skipped or its page was refused and is being repeated as words.
    kind = 1;
    if (!IdleAfterPiece(handle, poll, &status)) break;
    position += length;
  }
  // The checksum is renewed after a complete pass, also when every word was skipped. After a
  // failed piece or wait the old checksum is left alone.
  if (status == OXA_SUCCESS) {
    status = OxaUpdateEepromChecksum(handle);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not update Shadow RAM checksum in flash.\n");
  }
  return status;
}
