// The 40G family's virtual-function tests: a message from VF 0 to the PF and
// back through the private mailbox operations, and eight frames from VF 1's
// transmit queue to VF 2's receive queue in MAC loopback.
#include <cstring>

#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "fjelk_d_iov.cpp";
constexpr std::uint32_t kVfOpenOption = 0xFF000000;
constexpr std::uint32_t kBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// A mailbox receive is given the buffer's room as a 16-bit length.
static_assert(VOSK_PACKET_BUFFER_SIZE <= 0xFFFF);
constexpr std::uint8_t kMessage[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
constexpr std::uint16_t kMessageLength = sizeof kMessage;
constexpr std::uint32_t kFrames = 8;
constexpr std::uint32_t kPollMs = 200;
constexpr std::uint32_t kComparedBytes = 8;
constexpr std::uint8_t kVfDestination[6] = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
constexpr std::uint8_t kVfPayload[8] = {1, 1, 2, 3, 5, 8, 13, 21};
constexpr std::uint64_t kVfPacketFormat = 0xFF010003;  // 802.3 length frame, the caller's bytes
constexpr std::uint32_t kVfPacketSize = 64;
constexpr std::uint32_t kNoLoopback = 0;
constexpr std::uint32_t kMacLoopback = 1;

OXA_STATUS IovFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8031, "IOV test failed");
}
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}

void Progress(const char* text) { (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "%s", text); }

// Releases a VF, also one whose open failed half-way: what the open set up
// (its VSI, its queues) goes with it. A record the family never reached
// (the adapter layer's own, for an adapter it refused) is freed here.
OXA_STATUS ReleaseVf(OXA_VF_HANDLE*& vf) {
  if (vf == nullptr) return OXA_SUCCESS;
  // Read before the release, which may free the record.
  const bool bare = vf->PrivateData == nullptr;
  const OXA_STATUS status = OxaVfReleaseAdapter(vf);
  if (status == OXA_STATUS_INVALID_ADAPTER_HANDLE && bare) OxaFreeMemory(vf, kSource, __LINE__);
  vf = nullptr;
  return status;
}

}  // namespace

OXA_STATUS _VoskFjelkTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  (void)stop;
  return _VoskFjelkTestIovMailbox(node);
}

OXA_STATUS _VoskFjelkTestIovMailbox(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_VF_HANDLE* vf = nullptr;
  if (OxaVfInitializeAdapter(handle, 0, &vf, kVfOpenOption) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestIovMailbox: failed to initialize virtual adapter");
    (void)ReleaseVf(vf);
    return IovFailed();
  }

  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, __LINE__));
  if (buffer == nullptr) {
    (void)ReleaseVf(vf);
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  std::uint8_t message[kMessageLength];
  std::memcpy(message, kMessage, kMessageLength);
  std::uint16_t length = 0;
  const auto matches = [&] { return length == kMessageLength && std::memcmp(buffer, kMessage, kMessageLength) == 0; };

  // The first failing step's text; the VF is released whatever happened.
  const char* failure = nullptr;
  if (OxaVfSendMessageToPf(vf, message, kMessageLength) != OXA_SUCCESS) {
    failure = "_VoskFjelkTestIovMailbox: failed to send message from VF to PF";
  }
  if (failure == nullptr) {
    length = static_cast<std::uint16_t>(VOSK_PACKET_BUFFER_SIZE);
    if (OxaPfReceiveMessageFromVf(handle, buffer, &length) != OXA_SUCCESS) {
      failure = "_VoskFjelkTestIovMailbox: PF failed to receive message from VF";
    } else if (!matches()) {
      failure = "_VoskFjelkTestIovMailbox: Incorrect message received from VF";
    }
  }
  if (failure == nullptr) {
    std::memset(buffer, 0, kBufferBytes);
    if (OxaPfSendMessageToVf(handle, 0, message, kMessageLength) != OXA_SUCCESS) {
      failure = "_VoskFjelkTestIovMailbox: failed to send message from PF to VF";
    }
  }
  if (failure == nullptr) {
    length = static_cast<std::uint16_t>(VOSK_PACKET_BUFFER_SIZE);
    if (OxaVfReceiveMessageFromPf(vf, buffer, &length) != OXA_SUCCESS) {
      failure = "_VoskFjelkTestIovMailbox: VF failed to receive message from PF";
    } else if (!matches()) {
      failure = "_VoskFjelkTestIovMailbox: Incorrect message received from PF";
    }
  }
  if (failure != nullptr) Progress(failure);
  OxaFreeMemory(buffer, kSource, __LINE__);

  if (ReleaseVf(vf) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestIovMailbox: failed to release virtual adapter");
    return IovFailed();
  }
  return failure != nullptr ? IovFailed() : OXA_SUCCESS;
}

namespace {

// The eight transmit and eight receive buffers of the VF-to-VF test.
struct VfFrames {
  std::uint8_t* transmit[kFrames] = {};
  std::uint8_t* receive[kFrames] = {};
  std::uint16_t length[kFrames] = {};

  bool Allocate() {
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      transmit[i] = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, __LINE__));
      receive[i] = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, kSource, __LINE__));
      if (transmit[i] == nullptr || receive[i] == nullptr) return false;
    }
    return true;
  }
  void Free() {
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      OxaFreeMemory(transmit[i], kSource, __LINE__);
      OxaFreeMemory(receive[i], kSource, __LINE__);
    }
  }
};

// Steps 3-7 of the test on two open VFs: 0 or the failure's status.
OXA_STATUS SendFromVf1ToVf2(VOSK_ADAPTER_NODE* node, OXA_VF_HANDLE* vf1, OXA_VF_HANDLE* vf2, VfFrames& frames,
                            std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.ContinueOnMissingPacket = 1;
  parameters.VerifyReceiveData = 1;
  // 64-byte 802.3 frames to the test's address whose payload repeats its
  // eight bytes.
  parameters.PacketFormat = kVfPacketFormat;
  parameters.PacketSize = kVfPacketSize;
  // A VF without a current queue has nothing to send on or receive from.
  if (OxaVfGetCurrentTxQueue(vf1, &parameters.TxQueueNumber) != OXA_SUCCESS ||
      OxaVfGetCurrentRxQueue(vf2, &parameters.RxQueueNumber) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestVfToVfCommunication: VF queue not available\n");
    return IovFailed();
  }
  if (!frames.Allocate()) return OXA_STATUS_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    frames.length[i] =
        _VoskGeneratePacket(node, &parameters, kVfDestination, sizeof kVfPayload, kVfPayload, frames.transmit[i]);
  }
  const std::uint32_t tq = parameters.TxQueueNumber;
  const std::uint32_t rq = parameters.RxQueueNumber;
  if (tq == rq) {
    Progress("_VoskFjelkTestVfToVfCommunication: Transmit and receive queues belong to the same QP!\n");
    return IovFailed();
  }

  for (std::uint32_t i = 0; i < kFrames; ++i) {
    if (OxaTransmitDataOnQueue(handle, tq, frames.transmit[i], frames.length[i], nullptr) != OXA_SUCCESS) {
      (void)OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS,
                          "_VoskFjelkTestVfToVfCommunication: Failed to send packet #%u using TQ:%u", i, tq);
      break;
    }
  }

  const std::uint32_t waiting = _VoskPollForReceiveResources(node, rq, kPollMs, stop);
  if (waiting == 0) {
    (void)OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "%s", "_VoskFjelkTestVfToVfCommunication: No packet received \n");
    return NotReceived();
  }
  OXA_STATUS status = OXA_SUCCESS;
  if (waiting != kFrames) {
    Progress("_VoskFjelkTestVfToVfCommunication: Incorrect number of packets received\n");
    status = IovFailed();
  }
  // The packets present are examined, at most the eight sent.
  const std::uint32_t present = waiting < kFrames ? waiting : kFrames;
  for (std::uint32_t i = 0; i < present; ++i) {
    std::uint32_t size = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t flags = 0;
    if (OxaReceiveDataOnQueue(handle, rq, frames.receive[i], &size, &flags) != OXA_SUCCESS) size = 0;
    if (size != frames.length[i]) {
      Progress("_VoskFjelkTestVfToVfCommunication: Incorrect received packet length\n");
      return IovFailed();
    }
    if (std::memcmp(frames.receive[i], frames.transmit[i], kComparedBytes) != 0) {
      Progress("_VoskFjelkTestVfToVfCommunication: Incorrect packet data received\n");
      status = IovFailed();
    }
  }
  return status;
}

}  // namespace

OXA_STATUS _VoskFjelkTestVfToVfCommunication(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_OxaFjelkSetLoopbackMode(handle, kMacLoopback);

  OXA_STATUS status = OXA_SUCCESS;
  OXA_VF_HANDLE* vf1 = nullptr;
  OXA_VF_HANDLE* vf2 = nullptr;
  if (OxaVfInitializeAdapter(handle, 1, &vf1, kVfOpenOption) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestVfToVfCommunication: failed to initialize virtual adapter #1");
    status = IovFailed();
  } else if (OxaVfInitializeAdapter(handle, 2, &vf2, kVfOpenOption) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestVfToVfCommunication: failed to initialize virtual adapter #2");
    status = IovFailed();
  }

  VfFrames frames;
  if (status == OXA_SUCCESS) status = SendFromVf1ToVf2(node, vf1, vf2, frames, stop);
  frames.Free();

  // Both VFs go, also after a failed open; the first failure's status stands.
  if (ReleaseVf(vf1) != OXA_SUCCESS) {
    Progress("_VoskFjelkTestVfToVfCommunication: failed to release virtual adapter");
    if (status == OXA_SUCCESS) status = IovFailed();
  }
  if (ReleaseVf(vf2) != OXA_SUCCESS) {
    Progress("_VoskGenericTestVfToVfCommunication: failed to release virtual adapter");
    if (status == OXA_SUCCESS) status = IovFailed();
  }
  // The port leaves the test without loopback.
  (void)_OxaFjelkSetLoopbackMode(handle, kNoLoopback);
  return status;
}
