// The switch family's receive-checksum check: one packet with its write-back
// descriptor, whose status word tells whether the switch checked the IP and
// L4 checksums and whether either was wrong.
#include "sdk/oxa/adapters/module6/swiv_d_rxcsum.h"

#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSwivCsumSource[] = "swiv_d_rxcsum.cpp";
constexpr std::uint32_t kSwivCsumBufferBytes = 16384;
constexpr std::uint32_t kSwivCsumWaitMs = 200;
constexpr std::uint32_t kSwivCsumFailure = 0x900000;
// The switch writes back 32 bytes (the status word at bytes 8-9); the whole
// write-back is taken, so the receive never writes past it.
constexpr std::uint32_t kSwivCsumWriteBackBytes = 32;
constexpr std::uint32_t kSwivCsumStatusByte = 8;
// Status word: IP and L4 checksum checked; L4 and IP checksum errors.
constexpr std::uint16_t kSwivCsumChecked = 0x0008 | 0x0010;
constexpr std::uint16_t kSwivCsumErrors = 0x4000 | 0x8000;
// A receive's answer when no finished descriptor is waiting.
constexpr OXA_STATUS kSwivCsumNothingWaiting = SWIV_OXA_RESOURCE_UNAVAILABLE;
constexpr std::uint32_t kSwivCsumRetryUs = 1000;
// The address check reads both MAC addresses.
constexpr std::uint32_t kSwivCsumAddressBytes = 12;

OXA_STATUS SwivCsumNotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}

OXA_STATUS SwivCsumFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

}  // namespace

OXA_STATUS _VoskSwivCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           std::int32_t* stop, std::uint8_t* good) {
  if (node == nullptr || parameters == nullptr || good == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = SwivCsumNotReceived();
  const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kSwivCsumBufferBytes, kSwivCsumSource, __LINE__));
  if (buffer == nullptr) return result;
  if (_VoskPollForReceiveResources(node, queue, kSwivCsumWaitMs, stop) != 0) {
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
    std::uint8_t descriptor[kSwivCsumWriteBackBytes] = {};
    // The family's head/tail count shows one descriptor waiting on an empty
    // ring, so the poll can end before anything came: a receive that finds
    // no finished descriptor is tried again, 1 ms apart, for the same time.
    OXA_STATUS got = kSwivCsumNothingWaiting;
    for (std::uint32_t attempt = 0; attempt < kSwivCsumWaitMs; ++attempt) {
      if (attempt != 0) OxaDelayMicroseconds(kSwivCsumRetryUs);
      length = kSwivCsumBufferBytes;
      got = OxaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, &flags, descriptor);
      if (got != kSwivCsumNothingWaiting) break;
    }
    if (got == kSwivCsumNothingWaiting) {
      // Nothing came: the preset stands.
    } else if (got != OXA_SUCCESS) {
      result = got;
    } else if (length >= kSwivCsumAddressBytes && _VoskCheckPacketAddressesOnQueue(node, buffer, parameters, queue)) {
      const auto status = static_cast<std::uint16_t>(descriptor[kSwivCsumStatusByte] |
                                                     descriptor[kSwivCsumStatusByte + 1] << 8);
      if ((status & kSwivCsumChecked) == 0) {
        OxaDebugPrint(kSwivCsumFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
        result = SwivCsumFailedValidation();
      } else {
        *good = (status & kSwivCsumErrors) == 0 ? 1 : 0;
        result = OXA_SUCCESS;
      }
    }
  }
  OxaFreeMemory(buffer, kSwivCsumSource, __LINE__);
  return result;
}
