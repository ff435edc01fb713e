// The base-driver command path of the 40G module and the Roskim-class flash
// size found through the base driver. On a platform whose OS layer cannot
// reach an operating-system driver every request answers "not implemented";
// the path then fails at its first request and reports that failure.
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_flash.h"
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
constexpr std::uint32_t kAqAttempts = 4000;
// Flash and status requests: 100 ms between tries, 180 s in all.
constexpr std::uint32_t kFlashRetryUs = 100000;
constexpr std::uint32_t kFlashRetryBudgetUs = 180000000;

// Idle waits around one command: before it, and after a command whose
// completion the driver awaits.
constexpr std::uint32_t kIdleBeforeMs = 4000;
constexpr std::uint32_t kIdleBeforePollUs = 20000;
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
  for (std::uint32_t attempt = 1; status == FJELK_OXA_DRIVER_BUSY && attempt < kAqAttempts; ++attempt) {
    OxaDelayMilliseconds(kAqRetryMs);
    status = request();
  }
  return status;
}

void LogSend(const FJELK_AQ_DESC* desc) {
  OxaDebugPrint(kDebugMessages, "Send AQ command 0x%04X via Base Driver, data length: 0x%d.\n",
                desc->opcode, desc->datalen);
  OxaDebugPrint(kDebugMessages, "        params  [0,1]    0x%08X  0x%08X\n",
                fjelk_desc_get32(desc, 16), fjelk_desc_get32(desc, 20));
  OxaDebugPrint(kDebugMessages, "        address [l,h]    0x%08X  0x%08X\n",
                fjelk_desc_get32(desc, 28), fjelk_desc_get32(desc, 24));
}

}  // namespace

OXA_STATUS _OxaFjelkBaseDriverReadStatus(OXA_ADAPTER_HANDLE handle) {
  std::uint8_t state = 0;
  std::uint32_t waited_us = 0;
  OXA_STATUS status = _OxaBaseDriverReadFlashEx(handle, kStatusCommand, kStatusSubCommand, 0, &state, 1);
  while (status == FJELK_OXA_DRIVER_BUSY && waited_us < kFlashRetryBudgetUs) {
    OxaDelayMicroseconds(kFlashRetryUs);
    waited_us += kFlashRetryUs;
    status = _OxaBaseDriverReadFlashEx(handle, kStatusCommand, kStatusSubCommand, 0, &state, 1);
  }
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

OXA_STATUS _OxaFjelkBaseDriverWaitForIdle(OXA_ADAPTER_HANDLE handle, std::uint32_t timeout_ms,
                                          std::uint32_t poll_us) {
  const std::uint64_t limit_us = std::uint64_t{timeout_ms} * 1000;
  if (poll_us == 0 || timeout_ms == 0 || poll_us > limit_us) return OXA_SUCCESS;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t elapsed_us = 0;
  for (;;) {
    status = _OxaFjelkBaseDriverReadStatus(handle);
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Returned status from driver 0x%X.\n", status);
    if (status != FJELK_OXA_DRIVER_BUSY) break;
    OxaDelayMicroseconds(poll_us);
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

OXA_STATUS _OxaFjelkBaseDriverGetDescriptor(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode,
                                            std::uint32_t mode, void* request,
                                            std::uint16_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBaseDriverGetDescriptor");
  if (request == nullptr || size == nullptr || *size < kDescriptorBytes) return OXA_INVALID_PARAMETER;
  const std::uint16_t awaited = mode == FJELK_BASE_DRIVER_AWAITED_OPCODE ? opcode : 0;
  OXA_STATUS status = RetryAqRequest([&] {
    return _OxaBaseDriverReceiveDescriptor(handle, awaited, request, kDescriptorBytes);
  });
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - Can't read write-back AQ descriptor via Base Driver.\n");
    return status;
  }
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

OXA_STATUS _OxaFjelkBaseDriverExecuteAqCommand(OXA_ADAPTER_HANDLE handle, FJELK_AQ_DESC* desc,
                                               void* buffer, std::uint16_t* length,
                                               std::uint8_t wait) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkBaseDriverExecuteAqCommand");
  if (desc == nullptr) return OXA_INVALID_PARAMETER;
  if (length != nullptr && *length != 0 && buffer == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint16_t data_length = length != nullptr ? *length : 0;
  // The request size is 16-bit: the descriptor and its data must fit.
  if (data_length > 0xFFFF - kDescriptorBytes) return OXA_INVALID_PARAMETER;
  desc->datalen = data_length;
  const std::uint16_t request_size = static_cast<std::uint16_t>(kDescriptorBytes + data_length);
  auto* request = static_cast<std::uint8_t*>(OxaAllocateMemory(request_size, kSource, __LINE__));
  if (request == nullptr) {
    OxaDebugPrint(kDebugMessages,
                  "Error - Can't allocate memory for AQ descriptor buffer for communication with "
                  "Base Driver.\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  std::memcpy(request, desc, kDescriptorBytes);
  if (buffer != nullptr && data_length != 0) std::memcpy(request + kDescriptorBytes, buffer, data_length);

  OXA_STATUS status = _OxaFjelkBaseDriverWaitForIdle(handle, kIdleBeforeMs, kIdleBeforePollUs);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - previous operation was not completed.\n");
    OxaFreeMemory(request, kSource, __LINE__);
    return status;
  }
  std::uint16_t awaited = 0;
  std::uint32_t mode = FJELK_BASE_DRIVER_ANY_WRITEBACK;
  if (wait == 1) {
    awaited = desc->opcode;
    mode = FJELK_BASE_DRIVER_AWAITED_OPCODE;
  }
  const OXA_STATUS sent = RetryAqRequest([&] {
    LogSend(desc);
    return _OxaBaseDriverSendCommand(handle, awaited, request, request_size);
  });
  if (sent != OXA_SUCCESS) {
    OxaDebugPrint(kDebugMessages, "Error - Can't execute AQ command via Base Driver.\n");
    mode = FJELK_BASE_DRIVER_ANY_WRITEBACK;
  } else if (wait == 1) {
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
  if (length != nullptr) *length = static_cast<std::uint16_t>(size - kDescriptorBytes);
  std::memcpy(desc, request, kDescriptorBytes);
  if (read == OXA_SUCCESS && size > kDescriptorBytes && buffer != nullptr) {
    std::memcpy(buffer, request + kDescriptorBytes, size - kDescriptorBytes);
  }
  OxaFreeMemory(request, kSource, __LINE__);
  return sent != OXA_SUCCESS ? sent : read;
}

OXA_STATUS _OxaFjelkBaseDriverAcquireFlashOwnership(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }

OXA_STATUS _OxaFjelkBaseDriverReleaseFlashOwnership(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

OXA_STATUS _OxaCrellBaseDriverDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaCrellBaseDriverDiscoverFlashSize");
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // One busy budget for the whole search.
  std::uint32_t waited_us = 0;
  auto probe = [&](std::uint32_t offset) {
    std::uint8_t byte = 0;
    OXA_STATUS status = _OxaBaseDriverReadFlash(handle, 0, offset, &byte, 1);
    while (status == FJELK_OXA_DRIVER_BUSY && waited_us < kFlashRetryBudgetUs) {
      OxaDelayMicroseconds(kFlashRetryUs);
      waited_us += kFlashRetryUs;
      status = _OxaBaseDriverReadFlash(handle, 0, offset, &byte, 1);
    }
    return status;
  };
  std::uint32_t found = 0;
  std::uint32_t step = kSizeSearchStep;
  OXA_STATUS status = OXA_SUCCESS;
  for (;;) {
    if (status == OXA_SUCCESS) {
      found += step;
    } else {
      found -= step;
    }
    status = probe(found);
    if (step == kSectorSize) break;
    step /= 2;
  }
  if (status == OXA_SUCCESS) {
    found += kSectorSize;
  } else if (found == kSectorSize) {
    found = 0;
  }
  *size = found;
  return status;
}

OXA_STATUS _OxaCrellBaseDriverGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS status = OXA_SUCCESS;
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
