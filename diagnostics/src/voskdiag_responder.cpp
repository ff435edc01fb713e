/*
 * Runs traffic tests between network adapters: one side echoes frames back, and the other finds
 * it, sends to it and judges the link by how many echoes return. A sender first looks for a
 * responder by broadcast, takes its address from the reply, then transmits to that address and
 * compares the node's PacketsSent and PacketsReceived counters. Further routines drive two local
 * adapters in lockstep, repeat that at each speed both support, or let two peers agree on a packet
 * count through command frames. The parts share the node's Statistics, TestState and LinkState,
 * and a stop word that another thread, or a received stop command, can set to end the loops. An
 * adapter has to be started and linked before traffic flows, and the counters are reset before a
 * run whose verdict depends on them.
 */
#include "diagnostics/src/voskdiag_responder.h"

#include <atomic>
#include <cstring>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

using vosk_words::Stopped;

constexpr const char* kSourceFile = "voskdiag_responder.cpp";
constexpr std::uint32_t kDebugResponder = 0x20;
constexpr std::uint32_t kDebugTestLines = 0x100000;

// The probe, the transmit and the sender routines write this into PacketFormat, so a format chosen
// by the caller of the first two is replaced.
constexpr std::uint64_t kProbeFormat = VOSK_DATA_CRC_PACKET_FORMAT;  // 0xFFFFFFFFFF020000
// Receives into buffers of this size offer just VOSK_PACKET_BUFFER_SIZE as the length, which keeps
// the trailer room beyond what a received frame may claim.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kFabricTagBytes = 8;
constexpr std::uint32_t kReceiveDescriptorBytes = 16;
// Serves two fields: as a packet count it means "no limit", and as a queue number it means that
// none was chosen, in which case queue 0 is used.
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Twelve characters without a terminating zero, so it must be copied by size and not as a string.
// It sits at byte 14, which puts the command at 14 + 12 = 26 and the data at 26 + 4 = 30.
constexpr char kCommandSignature[12] = {'V', 'O', 'S', 'K', ' ', 'C', 'O', 'M', 'M', 'A', 'N', 'D'};
constexpr std::uint32_t kCommandAt = 26;
constexpr std::uint32_t kCommandDataAt = 30;

constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr OXA_STATUS kTransmitTimedOut = 0xC86A2024;

OXA_STATUS TransmitFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7004, "Transmit failure");
}
// The verdict of _VoskDetermineSenderResults when too few frames came back.
// _VoskTransmitToResponder answers it with a second pass.
OXA_STATUS TooManyMissing() {
  return OxaMakeCode(OXA_SEVERITY_WARNING, OXA_FACILITY_DIAGNOSTICS, 0x700B, "Too many missing packets");
}
OXA_STATUS ResponderNotFound() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7001, "Responder was not found");
}
// Not the same value as OXA_SUCCESS, although it reports a good outcome. _VoskFindResponder
// compares against it and hands OXA_SUCCESS to its own callers; the comparison needs repeated
// calls to build the same code.
OXA_STATUS ResponderFound() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7018, "Responder was found");
}
// One of the three results that the peer test retries instead of ending on.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoCommonSpeed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x701F,
                     "No compatible link partner or link speed was found.");
}
OXA_STATUS HwConfigurationFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}

// The stop flag and the other words another thread may write.
void SetWord(std::int32_t* word, std::int32_t value) {
  // Relaxed order is enough because the word stands alone: no other data is published through it.
  // A null word is ignored, so a caller may leave it out.
  if (word != nullptr) std::atomic_ref<std::int32_t>(*word).store(value, std::memory_order_relaxed);
}
// Takes a non-const reference because std::atomic_ref needs one, even for a load.
std::uint64_t Read64(std::uint64_t& counter) {
  return std::atomic_ref<std::uint64_t>(counter).load(std::memory_order_relaxed);
}
void Bump(std::uint64_t& counter) { std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed); }

// The line comes from the caller's __LINE__, so the allocator is told the place that asked and not
// this helper. Each buffer is handed back through Free.
std::uint8_t* Allocate(std::uint32_t size, std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSourceFile, line));
}
// Cleanup after a failed allocation passes null for the buffer that was not obtained, so
// OxaFreeMemory has to accept null.
void Free(std::uint8_t* buffer, std::int32_t line) { OxaFreeMemory(buffer, kSourceFile, line); }

// The sender's and responder's packet counts start from nothing.
void ResetStatistics(VOSK_ADAPTER_NODE* node) { (void)VoskResetAdapterStatistics(node); }

// PacketsToSend as a real count: 0xFFFFFFFF (and above) means no limit.
bool ReachedCount(std::uint64_t done, std::uint64_t wanted) { return wanted < kNoLimit && done >= wanted; }

// Turns a received frame round: its source becomes the destination, and the node's own address
// becomes the source. The old destination is dropped rather than swapped in, because a broadcast
// probe carries FF:FF:FF:FF:FF:FF there, and the prober learns the responder's address from the
// source field of the reply. The frame must hold at least 12 bytes.
void SwapAddresses(VOSK_ADAPTER_NODE* node, std::uint8_t* frame) {
  std::memcpy(frame, frame + 6, 6);
  std::memcpy(frame + 6, node->MacAddress, 6);
}

// A failed query reads as "nothing waiting", so the receive loops skip the turn and ask again
// later. The number is a snapshot: frames that arrive while it is worked off are picked up by the
// next call.
std::uint32_t ReceiveCount(VOSK_ADAPTER_NODE* node) {
  std::uint32_t count = 0;
  if (OxaGetReceiveResourceCount(node->AdapterHandle, &count) != OXA_SUCCESS) return 0;
  return count;
}

}  // namespace

// Builds one command frame and sends it on queue 0: destination at byte 0, the node's address at
// 6, the signature at 14, the command at 26 and optional data at 30. The data length is not
// written into the frame, so the receiving side has to know it from the command. With null data,
// dataSize is ignored. A failed allocation returns the same code as a bad argument, so a caller
// can't tell the two apart.
OXA_STATUS _VoskSendResponderCommand(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                     std::uint32_t command, const void* data, std::uint32_t dataSize) {
  if (node == nullptr || destination == nullptr) return OXA_INVALID_PARAMETER;
  // The frame carries at most 70 data bytes: more would run past its end.
  if (data != nullptr && dataSize > VOSK_COMMAND_DATA_SIZE) return OXA_INVALID_PARAMETER;
  std::uint8_t* frame = Allocate(VOSK_COMMAND_PACKET_SIZE, __LINE__);
  if (frame == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(frame, destination, 6);
  std::memcpy(frame + 6, node->MacAddress, 6);
  frame[12] = static_cast<std::uint8_t>(VOSK_COMMAND_PACKET_SIZE);
  frame[13] = 0;
  std::memcpy(frame + 14, kCommandSignature, sizeof kCommandSignature);
  // Written low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
  for (int k = 0; k < 4; ++k) frame[kCommandAt + k] = static_cast<std::uint8_t>(command >> (8 * k));
  if (data != nullptr) {
    (void)OxaDebugPrint(kDebugResponder, "Data not null. Copying %d bytes\n", dataSize);
    std::memcpy(frame + kCommandDataAt, data, dataSize);
  }
  // The status is kept aside so that the frame is freed after a failed send as well as after a
  // good one.
  const OXA_STATUS status =
      OxaTransmitDataOnQueueAndConfirm(node->AdapterHandle, 0, frame, VOSK_COMMAND_PACKET_SIZE, 500, nullptr);
  Free(frame, __LINE__);
  return status;
}

// Passes when more than a quarter of the sent packets came back, using whole-number division. With
// 100 sent, 25 received fails and 26 passes; with 3 sent, 3 / 4 is 0 and a single reply is enough.
// With nothing sent and nothing received, 0 < 0 is false, so an idle run reports too many missing.
// The counters are read one after the other, so call this once traffic has ended.
OXA_STATUS _VoskDetermineSenderResults(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t received = Read64(node->Statistics.PacketsReceived);
  const std::uint64_t sent = Read64(node->Statistics.PacketsSent);
  (void)OxaDebugPrint(kDebugResponder, "_VoskDetermineSenderResults:\n");
  (void)OxaDebugPrint(kDebugResponder, " PacketsReceived = %d\n", static_cast<std::uint32_t>(received));
  (void)OxaDebugPrint(kDebugResponder, " PacketsSent = %d\n", static_cast<std::uint32_t>(sent));
  return sent / 4 < received ? OXA_SUCCESS : TooManyMissing();
}

// Echoes frames until the stop word is set. Each turn refreshes the link state if it changed,
// works off the frames counted as waiting, and runs the callback. A frame that carries a known
// command is acted on and not echoed; the others go back to their sender. The return value is the
// verdict on the counters after the loop, or TransmitFailure when no buffer could be had.
OXA_STATUS _VoskResponderLoop(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* /*linkSettings*/, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = TransmitFailure();
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Room for a fabric tag in front of the largest frame.
  std::uint8_t* buffer = Allocate(VOSK_PACKET_BUFFER_SIZE + kFabricTagBytes + VOSK_PACKET_BUFFER_TRAILER_ROOM, __LINE__);
  if (buffer == nullptr) return result;
  const bool fabric_tag = parameters->AddFabricTag != 0;
  // With a tag, frames are received 8 bytes into the buffer so that the tag can later be written
  // in front without moving the frame. The pointer to free remains buffer, never frame.
  std::uint8_t* frame = buffer + (fabric_tag ? kFabricTagBytes : 0);

  ResetStatistics(node);
  _VoskDetermineAndRunTxRxCallback(node);
  if (parameters->DropBadPackets != 0) (void)OxaSetStoreBadPacket(handle, FALSE);
  // Needs both the caller's request and the adapter's support. The offload mode is put back to 0
  // after the loop whether or not it was set here.
  if ((parameters->EnableOffloads & 0x4000) != 0 && OxaIsOffloadSupported(handle, 0x4000)) {
    (void)OxaSetTxDescriptorType(handle, 1);
    (void)OxaSetRxDescriptorType(handle, 1);
    (void)OxaSetOffloadMode(handle, 0x4000);
  }
  while (!Stopped(stop)) {
    // Keeps the cached LinkState current; the receive path below reads it without asking the
    // adapter again.
    if (OxaIsLinkStatusChanged(handle)) {
      (void)OxaDebugPrint(kDebugResponder, "Link changed interrupt - querying\n");
      node->LinkState.Size = sizeof node->LinkState;
      (void)OxaGetLinkState(handle, &node->LinkState);
    }
    // The count is taken once per turn, so a steady flow of frames can't hold off the link check
    // and the callback for ever. The stop word is tested before each frame, which lets a stop
    // command end the drain at once.
    for (std::uint32_t waiting = ReceiveCount(node); waiting > 0 && !Stopped(stop); --waiting) {
      // Every receive starts from the full room behind the tag.
      std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
      std::uint32_t flags = 0;
      // Zeroed for each frame, so that bytes the receive leaves unwritten can't carry an earlier
      // frame's values into the fabric tag.
      std::uint8_t descriptor[kReceiveDescriptorBytes] = {};
      // A failed receive still uses up one of the waiting frames, so repeated failures can't keep
      // this loop going.
      if (OxaReceiveDataAndDescriptor(handle, frame, &length, &flags, descriptor) != OXA_SUCCESS) {
        Bump(node->Statistics.ReceiveFailures);
        continue;
      }
      // The length is used below to decide which bytes may be read and how many are sent, so a
      // reported length beyond the room in the buffer is cut to that room.
      if (length > VOSK_PACKET_BUFFER_SIZE) length = VOSK_PACKET_BUFFER_SIZE;
      // A frame has just arrived although the cached state says there is no link, so the cache is
      // out of date and is read again.
      if (node->LinkState.LinkEstablished == 0) {
        (void)OxaDebugPrint(kDebugResponder, "Link changed rx packet - querying\n");
        node->LinkState.Size = sizeof node->LinkState;
        (void)OxaGetLinkState(handle, &node->LinkState);
      }
      // The buffer is reused, so a frame shorter than 30 bytes would leave the previous frame's
      // bytes in the command field. Such a frame is treated as command 0, which means plain
      // traffic to echo.
      const std::uint32_t command = length >= kCommandDataAt ? _VoskGetResponderCommand(frame) : 0;
      // A break inside the switch leaves just the switch, so this flag carries the decision to
      // skip the echo out to the check below it.
      bool echo = true;
      switch (command) {
        case 0:
          break;
        case VOSK_RESPONDER_COMMAND_RESET:
          (void)OxaDebugPrint(kDebugResponder, "Responder received reset adapter command\n");
          (void)OxaResetAdapter(handle);
          echo = false;
          break;
        case VOSK_RESPONDER_COMMAND_STOP:
          (void)OxaDebugPrint(kDebugResponder, "Responder received stop command\n");
          // Writes the caller's own stop word, so both loops here end and anyone else who watches
          // the word sees the stop too.
          SetWord(stop, 1);
          echo = false;
          break;
        case VOSK_RESPONDER_COMMAND_CLEAR_STATISTICS:
          (void)OxaDebugPrint(kDebugResponder, "Responder received clear stats command\n");
          // The final verdict uses these counters, so it covers the traffic after the latest clear
          // command.
          ResetStatistics(node);
          echo = false;
          break;
        case VOSK_RESPONDER_COMMAND_GET_STATISTICS: {
          (void)OxaDebugPrint(kDebugResponder, "Responder received get IEEE stats command\n");
          VOSK_IEEE_STATISTICS statistics{};
          (void)VoskGetHardwareStatistics(node, &statistics);
          statistics.Counters[0] -= 1;  // the request itself
          // The answer goes to the source address of the request, under the same command number.
          // The statistics have to fit in VOSK_COMMAND_DATA_SIZE; _VoskSendResponderCommand
          // refuses more, and its status is not looked at here.
          std::uint8_t requester[6];
          std::memcpy(requester, frame + 6, 6);
          (void)_VoskSendResponderCommand(node, requester, VOSK_RESPONDER_COMMAND_GET_STATISTICS, &statistics,
                                          sizeof statistics);
          echo = false;
          break;
        }
        // An unknown command leaves echo set, so the frame is returned like ordinary traffic.
        default:
          (void)OxaDebugPrint(kDebugResponder, "Responder received unhandled command 0x%x\n", command);
          break;
      }
      if (!echo) continue;
      // With smart echo disabled the frame goes back with its addresses as they came. A frame too
      // short to hold two addresses is also left alone.
      if (parameters->SmartEchoDisabled == 0 && length >= 12) SwapAddresses(node, frame);
      // Commands handled above never reach this line, so the verdict weighs echoed frames against
      // sent ones and is not skewed by control traffic.
      Bump(node->Statistics.PacketsReceived);
      std::uint8_t* out = frame;
      std::uint32_t out_length = length;
      OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
      if (fabric_tag) {
        // Word 0: the descriptor's fourth word's upper half, its bytes
        // swapped, in the upper half; word 1: zero (nothing is read past the
        // 16 bytes of the receive descriptor).
        const std::uint16_t high = static_cast<std::uint16_t>(descriptor[14] | descriptor[15] << 8);
        // With descriptor bytes 14 and 15 holding 0x12 and 0x34, high is 0x3412, swapped is 0x1234
        // and word0 is 0x12340000. Stored low byte first, the tag starts 00 00 12 34, followed by
        // four zero bytes.
        const auto swapped = static_cast<std::uint16_t>(high >> 8 | (high & 0xFF) << 8);
        const std::uint32_t word0 = static_cast<std::uint32_t>(swapped) << 16;
        std::memset(buffer, 0, kFabricTagBytes);
        for (int k = 0; k < 4; ++k) buffer[k] = static_cast<std::uint8_t>(word0 >> (8 * k));
        out = buffer;
        out_length += kFabricTagBytes;
        // Set for each echoed frame before it is sent, so the adapter's flag agrees with whether a
        // tag stands in front of the data.
        if (adapter != nullptr) adapter->FabricTagEnabled = 1;
      } else if (adapter != nullptr) {
        adapter->FabricTagEnabled = 0;
      }
      std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
      const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, parameters->TxQueueNumber == kNoLimit ? 0 : parameters->TxQueueNumber,
                                                 out, out_length, &tx_flags);
      // A failed send leaves the drain loop but not the responder: the callback runs, and the next
      // turn counts the waiting frames afresh.
      if (sent != OXA_SUCCESS) {
        Bump(node->Statistics.TransmitFailures);
        (void)OxaDebugPrint(kDebugResponder, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                            parameters->TxQueueNumber, sent, OxaGetStatusCodeDescription(sent));
        break;
      }
    }
    _VoskDetermineAndRunTxRxCallback(node);
  }
  result = _VoskDetermineSenderResults(node);
  (void)OxaSetOffloadMode(handle, 0);
  Free(buffer, __LINE__);
  return result;
}

// Wraps _VoskResponderLoop between starting and stopping the adapter. The status of the start is
// not examined, so the loop runs either way, and the adapter is stopped whatever the loop returns.
// Null parameters are caught by the loop, which then returns OXA_INVALID_PARAMETER.
OXA_STATUS _VoskGenericTestResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  const OXA_STATUS result = _VoskResponderLoop(node, parameters, linkSettings, stop);
  (void)OxaStopAdapter(node->AdapterHandle);
  return result;
}

// Sends the same probe again and again and checks for a reply after each one. With a responder
// buffer, the first valid reply stores its source address there and ends the search with
// ResponderFound. With a null one, replies are just counted, and the result stays
// ResponderNotFound, so the caller has to look at PacketsReceived. The node's counters and the
// caller's PacketFormat and TxPacketPacingDisabled are overwritten.
OXA_STATUS _VoskProbeForResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  const std::uint8_t* destination, std::uint8_t* responder, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* probe = Allocate(kBufferSize, __LINE__);
  std::uint8_t* received = Allocate(kBufferSize, __LINE__);
  OXA_STATUS result = ResponderNotFound();
  if (probe == nullptr || received == nullptr) {
    Free(probe, __LINE__);
    Free(received, __LINE__);
    return result;
  }
  node->TestState = 3;
  parameters->TxPacketPacingDisabled = 1;
  ResetStatistics(node);
  parameters->PacketFormat = kProbeFormat;
  // Built once and resent unchanged, because a probe has no need of varying contents.
  const std::uint16_t length = _VoskGeneratePacket(node, parameters, destination, 0, nullptr, probe);
  _VoskDetermineAndRunTxRxCallback(node);
  bool found = false;
  while (!Stopped(stop)) {
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    (void)OxaTransmitDataAndConfirm(node->AdapterHandle, probe, length, 500, &tx_flags);
    // This path calls the transmit routine directly and so does its own counting. A failed send
    // counts too, which makes PacketsToSend a limit on tries and keeps the loop finite on an
    // adapter that can't send.
    Bump(node->Statistics.PacketsSent);
    // Gives a responder time to echo before the receive side is checked.
    OxaDelayMilliseconds(5);
    for (std::uint32_t waiting = ReceiveCount(node); waiting > 0 && !found; --waiting) {
      std::uint32_t size = VOSK_PACKET_BUFFER_SIZE;
      std::uint32_t flags = 0;
      if (OxaReceiveData(node->AdapterHandle, received, &size, &flags) != OXA_SUCCESS) continue;
      // The size is tested first: the buffer is reused, and the two checks after it would
      // otherwise read bytes left by an earlier, longer frame.
      if (size < 36 || !_VoskCheckPacketAddresses(node, received, parameters) || !_VoskIsResponderReply(received))
        continue;
      if (responder != nullptr) {
        // Bytes 6 to 11 are the source address, where an echoing responder has put its own address
        // in place of the broadcast destination.
        std::memcpy(responder, received + 6, 6);
        result = ResponderFound();
        found = true;
      } else {
        Bump(node->Statistics.PacketsReceived);
      }
    }
    // With PacketsToSend at 8 the search gives up after the eighth probe. A value of 0 is reached
    // after the first, and 0xFFFFFFFF is never reached, so just a reply or the stop word ends it.
    if (found || ReachedCount(Read64(node->Statistics.PacketsSent), parameters->PacketsToSend)) break;
    _VoskDetermineAndRunTxRxCallback(node);
  }
  Free(probe, __LINE__);
  Free(received, __LINE__);
  return result;
}

// Looks for any responder by broadcast and stores its address. An adapter that doesn't link is
// reset and given one more chance, after which kNoLink is returned. Up to nine rounds of probes
// follow, each longer than the one before: 8, 16 and so on to 72, or 360 in all when nobody
// answers. OXA_SUCCESS means that an address was found, while a stop or silence gives
// ResponderNotFound.
OXA_STATUS _VoskFindResponder(VOSK_ADAPTER_NODE* node, std::uint8_t* responder, VOSK_LINK_SETTINGS* linkSettings,
                              std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_TXRX_PARAMETERS local{};
  ResetStatistics(node);
  node->TestState = 2;
  if (!_VoskWaitForLink(node, stop, 0, 0)) {
    (void)OxaDebugPrint(kDebugResponder, "_VoskFindResponder - Adapter didnt link. Resetting and retrying..\n");
    (void)OxaResetAdapter(node->AdapterHandle);
    (void)OxaResetLink(node->AdapterHandle, linkSettings, nullptr);
    (void)OxaSetTransmitUnit(node->AdapterHandle, TRUE);
    (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
    if (!_VoskWaitForLink(node, stop, 0, 0)) {
      (void)OxaDebugPrint(kDebugResponder, "_VoskFindResponder - *Invalid* link state!\n");
      return kNoLink;
    }
  }
  (void)OxaDebugPrint(kDebugResponder, "_VoskFindResponder - Adapter has valid link state!\n");
  node->TestState = 3;
  // The loop below runs while this counter is zero, so anything counted during the link wait must
  // be cleared first.
  std::atomic_ref<std::uint64_t>(node->Statistics.PacketsReceived).store(0, std::memory_order_relaxed);
  local.PacketFormat = kProbeFormat;
  local.AcceptBroadcastPackets = 0;
  local.PacketSize = 1008;
  OXA_STATUS result = ResponderNotFound();
  std::uint32_t i = 1;
  while (i < 10 && Read64(node->Statistics.PacketsReceived) == 0 && !Stopped(stop)) {
    // _VoskProbeForResponder resets the counters when it begins, so this is the limit for one
    // round and not a running total.
    local.PacketsToSend = std::uint64_t{i} * 8;
    result = _VoskProbeForResponder(node, &local, kBroadcast, responder, stop);
    if (result == ResponderFound()) {
      node->TestState = 4;
      (void)OxaDebugPrint(kDebugResponder, "Responder Found!\n");
      result = OXA_SUCCESS;
      break;
    }
    ++i;
    // Reached once, after the fourth round has failed, because i has just been raised from 4 to 5.
    // The remaining five rounds run on a freshly started adapter.
    if (i == 5) {
      (void)OxaDebugPrint(kDebugResponder, "Responder not found first try, resetting and trying again\n");
      (void)_VoskStartAdapterForTest(node, nullptr, linkSettings, true);
      (void)_VoskWaitForLink(node, stop, 0, 0);
    }
    OxaDelayMilliseconds(100);
  }
  (void)OxaDebugPrint(kDebugResponder, "%d attempts to find responder\n", i);
  return result;
}

// Sends to a known responder and judges the run by the replies. The first pass has packet pacing
// disabled; if too few replies return, a second pass runs with it enabled. A stop skips the
// verdict: during the first pass it leaves TransmitFailure, during the second the first pass's
// "too many missing". The caller's PacketFormat and TxPacketPacingDisabled are overwritten.
OXA_STATUS _VoskTransmitToResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    const std::uint8_t* responder, std::uint32_t /*ignored*/,
                                    std::uint32_t customPayloadLength, std::uint8_t* customPayloadData,
                                    std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* received = Allocate(kBufferSize, __LINE__);
  std::uint8_t* packet = Allocate(kBufferSize, __LINE__);
  if (received == nullptr || packet == nullptr) {
    (void)OxaDebugPrint(kDebugResponder, "_VoskTransmitToResponder could not allocate Rx/Tx resources\n");
    Free(received, __LINE__);
    Free(packet, __LINE__);
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS result = TransmitFailure();
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kDebugResponder, "_VoskTransmitToResponder: No Link!\n");
    Free(received, __LINE__);
    Free(packet, __LINE__);
    return kNoLink;
  }
  parameters->TxPacketPacingDisabled = 1;
  // Clamped before it is narrowed to 16 bits, because a plain cast would wrap a length of 70000
  // round to 4464.
  const auto payload_length =
      static_cast<std::uint16_t>(customPayloadLength > VOSK_PACKET_BUFFER_SIZE ? VOSK_PACKET_BUFFER_SIZE : customPayloadLength);
  // Zero means that no packet has been built yet. It lives outside the pass loop, so the second
  // pass can resend the packet of the first.
  std::uint16_t length = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass is judged on its own counts, so losses of the first pass don't weigh on the
    // second.
    ResetStatistics(node);
    parameters->PacketFormat = kProbeFormat;
    bool stopped = false;
    while (true) {
      if (Stopped(stop)) {
        stopped = true;
        break;
      }
      // Replies are drained before each send, so an echo is counted in a later turn than the
      // packet that caused it.
      for (std::uint32_t waiting = ReceiveCount(node); waiting > 0; --waiting) {
        std::uint32_t size = VOSK_PACKET_BUFFER_SIZE;
        std::uint32_t flags = 0;
        if (OxaReceiveData(node->AdapterHandle, received, &size, &flags) != OXA_SUCCESS) continue;
        if (size >= 36 && _VoskIsResponderReply(received)) Bump(node->Statistics.PacketsReceived);
      }
      // A packet with fixed contents is built once. With random data it is rebuilt on each turn,
      // after the IPsec setup, which is given the number of packets sent so far.
      if (length == 0 || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPayloadData != 0) {
        (void)_VosKsetIpSec(node, parameters, static_cast<std::uint32_t>(Read64(node->Statistics.PacketsSent)));
        length = _VoskGeneratePacket(node, parameters, responder, payload_length, customPayloadData, packet);
      }
      std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
      const std::uint32_t queue = parameters->TxQueueNumber == kNoLimit ? 0 : parameters->TxQueueNumber;
      const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, queue, packet, length, &tx_flags);
      // A failed send is logged and the loop goes on; losses show up in the verdict instead.
      if (sent != OXA_SUCCESS)
        (void)OxaDebugPrint(kDebugResponder, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n", queue,
                            sent, OxaGetStatusCodeDescription(sent));
      // This loop doesn't raise PacketsSent itself, so reaching the limit depends on the send path
      // doing so.
      if (ReachedCount(Read64(node->Statistics.PacketsSent), parameters->PacketsToSend)) break;
      _VoskDetermineAndRunTxRxCallback(node);
    }
    if (stopped) break;
    result = _VoskDetermineSenderResults(node);
    if (result == OXA_SUCCESS) break;
    // Takes effect in the second pass; after that one the loop is over and the value simply stays
    // in the caller's parameters.
    parameters->TxPacketPacingDisabled = 0;
  }
  Free(received, __LINE__);
  Free(packet, __LINE__);
  return result;
}

// The complete sender side: starts the adapter, finds a responder and transmits to the address
// found. If the search fails, its status is returned unchanged and no test traffic is sent. A
// packetsToSend of 0xFFFFFFFF means sending until stopped.
OXA_STATUS _VoskGenericTestSender(VOSK_ADAPTER_NODE* node, std::uint32_t packetsToSend,
                                  VOSK_LINK_SETTINGS* linkSettings, std::uint16_t customPayloadLength,
                                  std::uint64_t customPayloadData, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_TXRX_PARAMETERS local{};
  (void)OxaStartAdapter(node->AdapterHandle);
  (void)OxaSetTransmitUnit(node->AdapterHandle, TRUE);
  (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
  node->TestState = 3;
  std::uint8_t responder[6] = {};
  const OXA_STATUS found = _VoskFindResponder(node, responder, linkSettings, stop);
  if (found == OXA_SUCCESS) node->TestState = 4;
  local.PacketFormat = kProbeFormat;
  local.AcceptBroadcastPackets = 0;
  local.PacketSize = 1008;
  local.PacketsToSend = packetsToSend;
  local.TxPacketPacingDisabled = 0;
  if (found != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugResponder, "_VoskGenericTestSender: Responder Not Found\n");
    return found;
  }
  node->TestState = 5;
  // The payload address arrives as a 64-bit integer and becomes a pointer again here. The memory
  // behind it has to stay valid until this call returns, since packets may be rebuilt from it.
  return _VoskTransmitToResponder(node, &local, responder, 0, customPayloadLength,
                                  reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(customPayloadData)),
                                  stop);
}

// The sending half of the peer test, paired with _VoskPeerReceiveAndCollect on the other side. It
// waits for a command that names a packet count, sends that many frames counting the closing stop
// command, and then stops the adapter. The state word reports progress and is the stop flag as
// well: 3 while waiting for link, 4 once linked and 1 when there is no link, so 3 and 4 must not
// read as stopped.
OXA_STATUS _VoskPeerTransmitOnRequest(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings,
                                      VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = OXA_SUCCESS;
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  ResetStatistics(node);
  SetWord(state, 3);
  if (!VoskWaitForLink(node, state, 0)) {
    SetWord(state, 1);
    result = kNoLink;
  } else {
    SetWord(state, 4);
    std::uint8_t* buffer = Allocate(kBufferSize, __LINE__);
    // Without a buffer no request can be read, but the stop command below still goes out, so a
    // waiting receiver isn't left hanging.
    if (buffer != nullptr) {
      // Wait for the receiver's request.
      bool asked = false;
      while (!asked && !Stopped(state)) {
        std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
        // An error or an empty poll just means trying again; the stop word is what ends the wait.
        if (_VoskPollForAndReceivePacket(node, parameters, 0, buffer, &length, state, nullptr) != OXA_SUCCESS)
          continue;
        // Asks for 38 bytes, 30 up to the data plus the 8 of the count, so that the count is not
        // put together from leftovers in the buffer.
        if (length >= kCommandDataAt + 8 && _VoskGetResponderCommand(buffer) == VOSK_RESPONDER_COMMAND_PACKETS_TO_SEND) {
          std::uint64_t count = 0;
          // Low byte first, matching how the receiver writes it: E8 03 followed by six zeros gives
          // 0x3E8, or 1000.
          for (int k = 0; k < 8; ++k) count |= std::uint64_t{buffer[kCommandDataAt + k]} << (8 * k);
          // The requested count replaces the caller's value and sets the length of the run below.
          parameters->PacketsToSend = count;
          (void)OxaDebugPrint(kDebugResponder, "Packets To Send = (UINT32)%d\n", static_cast<std::uint32_t>(count));
          asked = true;
        }
      }
      ResetStatistics(node);
      // One packet fewer than asked: the closing stop command is the last.
      // A count of 0 sends until stopped.
      const std::uint64_t wanted = parameters->PacketsToSend;
      // For a request of 10, n runs from 1 to 9 and the stop command makes the tenth; a request of
      // 1 sends the stop command alone. If the wait ended without a request, asked is false and
      // nothing is sent here.
      for (std::uint64_t n = 1; asked && (wanted == 0 || n < wanted) && !Stopped(state); ++n) {
        // Reuses the buffer that held the request, whose count has already been copied out.
        const std::uint16_t length = VoskGeneratePacket(node, parameters, nullptr, 0, nullptr, buffer);
        std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
        const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, 0, buffer, length, &tx_flags);
        if (sent != OXA_SUCCESS) {
          (void)OxaDebugPrint(kDebugResponder, "OxaTransmitDataAndConfirm Failed code %x - %s\n", sent,
                              OxaGetStatusCodeDescription(sent));
          break;
        }
      }
      Free(buffer, __LINE__);
    }
    (void)_VoskSendResponderCommand(node, kBroadcast, VOSK_RESPONDER_COMMAND_STOP, nullptr, 0);
  }
  // Leaves the adapter up for three seconds after the stop command before it is taken down.
  OxaDelayMilliseconds(3000);
  (void)OxaStopAdapter(node->AdapterHandle);
  return result;
}

// The receiving half of the peer test: asks the other side for PacketsToReceive packets, counts
// what arrives, then reads the hardware statistics. It ends on the other side's stop command, on
// enough packets or on the state word, which it uses with the same values 3, 4 and 1 as
// _VoskPeerTransmitOnRequest.
OXA_STATUS _VoskPeerReceiveAndCollect(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings,
                                      VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state,
                                      VOSK_IEEE_STATISTICS* statistics) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* buffer = Allocate(kBufferSize, __LINE__);
  if (buffer == nullptr) return OXA_SUCCESS;
  OXA_STATUS result = OXA_SUCCESS;
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  ResetStatistics(node);
  SetWord(state, 3);
  if (VoskWaitForLink(node, state, 0)) {
    SetWord(state, 4);
    std::uint8_t count[8];
    // Low byte first, as _VoskPeerTransmitOnRequest reads it back.
    for (int k = 0; k < 8; ++k) count[k] = static_cast<std::uint8_t>(parameters->PacketsToReceive >> (8 * k));
    (void)_VoskSendResponderCommand(node, kBroadcast, VOSK_RESPONDER_COMMAND_PACKETS_TO_SEND, count, sizeof count);
  } else {
    // Also makes the receive loop below end before its first turn, so a run without link still
    // goes through the statistics and the stop of the adapter.
    SetWord(state, 1);
    result = kNoLink;
  }
  // Leaves the stop command out, whereas PacketsReceived includes it. For a request of 10 the
  // other side sends 9 packets and the stop command, so it is normally the command that ends the
  // loop, with others at 9.
  std::uint64_t others = 0;
  while (!Stopped(state)) {
    for (std::uint32_t waiting = ReceiveCount(node); waiting > 0 && !Stopped(state); --waiting) {
      std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
      std::uint32_t flags = 0;
      if (OxaReceiveData(node->AdapterHandle, buffer, &length, &flags) != OXA_SUCCESS) continue;
      Bump(node->Statistics.PacketsReceived);
      // The length is checked first so that a short frame can't be taken for a stop command left
      // in the buffer by an earlier one.
      if (length >= kCommandDataAt && _VoskGetResponderCommand(buffer) == VOSK_RESPONDER_COMMAND_STOP) {
        SetWord(state, 1);
      } else if (++others >= parameters->PacketsToReceive) {
        SetWord(state, 1);
      }
    }
    OxaDelayMicroseconds(5);
  }
  // Stands in when the caller doesn't want the numbers, so the reads below need no null checks.
  VOSK_IEEE_STATISTICS local{};
  VOSK_IEEE_STATISTICS* out = statistics != nullptr ? statistics : &local;
  (void)VoskGetHardwareStatistics(node, out);
  OxaDelayMilliseconds(1000);
  (void)VoskGetHardwareStatistics(node, out);
  // Must come after the last hardware read, which could otherwise overwrite it. The caller finds
  // the requested count here, next to the measured ones.
  out->Counters[3] = parameters->PacketsToReceive;
  Free(buffer, __LINE__);
  (void)OxaStopAdapter(node->AdapterHandle);
  return result;
}

// Plays both roles on two local adapters in a single thread. Each turn sends one packet, receives
// it at the responder, echoes it, receives the echo and optionally compares the two, so the next
// packet is not sent until the last is back. The first failed send or receive ends the run with
// that step's status. A stop before the counts are met returns kNoLink, the starting value of the
// result.
OXA_STATUS _VoskGenericTestDualAdapterSenderResponder(VOSK_ADAPTER_NODE* sender, VOSK_ADAPTER_NODE* responder,
                                                      VOSK_TXRX_PARAMETERS* parameters,
                                                      VOSK_LINK_SETTINGS* linkSettings,
                                                      std::uint32_t customPayloadLength,
                                                      std::uint8_t* customPayloadData, std::int32_t* stop) {
  (void)OxaDebugPrint(kDebugTestLines, "Entering %s\n", "_VoskGenericTestDualAdapterSenderResponder");
  if (sender == nullptr || responder == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  (void)_VoskStartAdapterForTest(sender, parameters, linkSettings, true);
  (void)_VoskStartAdapterForTest(responder, parameters, linkSettings, true);
  if (parameters->ClearStatsCounts != 0) {
    ResetStatistics(sender);
    ResetStatistics(responder);
  }
  _VoskSelectTestQueues(sender, parameters, true);
  _VoskSelectTestQueues(sender, parameters, false);
  // A receive count of 0 or 0xFFFFFFFF sets no condition of its own, which leaves the end of the
  // run to PacketsToSend. If that is 0xFFFFFFFF as well, the run lasts until a failure or a stop.
  const bool receive_done = parameters->PacketsToReceive == 0 || parameters->PacketsToReceive == kNoLimit;
  sender->TestState = 2;
  if (!_VoskWaitForLink(sender, stop, 0, parameters->IgnoreLinkStatus) ||
      !_VoskWaitForLink(responder, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kDebugResponder,
                        "Test did not start because one of the adapters did not have link - returning 0x%x\n",
                        kNoLink);
    return kNoLink;
  }
  std::uint8_t* sent_packet = Allocate(kBufferSize, __LINE__);
  std::uint8_t* echo = Allocate(kBufferSize, __LINE__);
  std::uint8_t* at_responder = Allocate(kBufferSize, __LINE__);
  OXA_STATUS result = kNoLink;
  if (sent_packet != nullptr && echo != nullptr && at_responder != nullptr) {
    _VoskDetermineAndRunTxRxCallback(sender);
    sender->TestState = 7;
    // The counters may not have been cleared, as that depends on ClearStatsCounts, so progress is
    // measured from here. Starting at 200 with 500 to send, the run ends at 700.
    const std::uint64_t sent_start = Read64(sender->Statistics.PacketsSent);
    const std::uint64_t received_start = Read64(sender->Statistics.PacketsReceived);
    const auto payload_length = static_cast<std::uint16_t>(
        customPayloadLength > VOSK_PACKET_BUFFER_SIZE ? VOSK_PACKET_BUFFER_SIZE : customPayloadLength);
    std::uint16_t length = 0;
    // The queues the responder works on (the sender's come from the parameters).
    std::uint32_t responder_queue = 0;
    while (!Stopped(stop)) {
      // A new packet is built when none exists yet or when its data, payload or size is to be
      // random; otherwise the same one is sent again.
      if (length == 0 || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
          parameters->GenerateRandomPayloadData != 0)
        length = _VoskGeneratePacket(sender, parameters, responder->MacAddress, payload_length, customPayloadData,
                                     sent_packet);
      if (parameters->TxQueueNumber == kNoLimit) _VoskSelectTestQueues(sender, parameters, true);
      const std::uint32_t tx_queue = parameters->TxQueueNumber == kNoLimit ? 0 : parameters->TxQueueNumber;
      std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
      OXA_STATUS status = _VoskSendOnePacket(sender, parameters, tx_queue, sent_packet, length, &tx_flags);
      if (status != OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugResponder, "OxaTransmitDataAndConfirm failed code %08x, %s\n", status,
                            OxaGetStatusCodeDescription(status));
        result = status;
        break;
      }
      // The expected source changes during a turn: the responder must see the sender's address
      // here, and the sender must see the responder's when the echo returns.
      if (parameters->RestrictToExpectedSource != 0) std::memcpy(parameters->ExpectedSourceAddress, sender->MacAddress, 6);
      std::uint32_t got = VOSK_PACKET_BUFFER_SIZE;
      status = _VoskPollForAndReceivePacket(responder, parameters, responder_queue, at_responder, &got, stop, nullptr);
      if (status != OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugResponder, "Packet was sent but was not received by responder\n");
        result = status;
        break;
      }
      // After this the echo carries the responder's address as its source, which the
      // expected-source check further down relies on.
      if (parameters->SmartEchoDisabled == 0 && got >= 12) SwapAddresses(responder, at_responder);
      status = _VoskSendOnePacket(responder, parameters, responder_queue, at_responder, got, &tx_flags);
      if (status != OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugResponder, "Responder was unable to transmit on queue %d failed code %08x, %s\n",
                            responder_queue, status, OxaGetStatusCodeDescription(status));
        result = status;
        break;
      }
      // With smart echo disabled the frame returns with the sender's address still as its source,
      // so the value set before the first receive stays right.
      if (parameters->RestrictToExpectedSource != 0 && parameters->SmartEchoDisabled == 0)
        std::memcpy(parameters->ExpectedSourceAddress, responder->MacAddress, 6);
      std::uint32_t echoed = VOSK_PACKET_BUFFER_SIZE;
      const std::uint32_t rx_queue = parameters->RxQueueNumber == kNoLimit ? 0 : parameters->RxQueueNumber;
      status = _VoskPollForAndReceivePacket(sender, parameters, rx_queue, echo, &echoed, stop, nullptr);
      if (status != OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugResponder, "Packet was not received from the responder\n");
        result = status;
        break;
      }
      // Compared against the packet kept in sent_packet, which is why the responder works in a
      // buffer of its own. With ContinueAfterVerifyError set, a mismatch is just logged and the
      // turn counts as usual.
      if (parameters->VerifyReceiveData != 0 &&
          !_VoskComparePackets(sender, sent_packet, length, echo, echoed, parameters->PacketVerifyPercentage)) {
        (void)OxaDebugPrint(kDebugResponder, "Packet was received but failed verification (corrupted)\n");
        if (parameters->ContinueAfterVerifyError == 0) {
          result = FailedValidation();
          break;
        }
      }
      const bool received_enough =
          receive_done || Read64(sender->Statistics.PacketsReceived) - received_start >= parameters->PacketsToReceive;
      const bool sent_enough = ReachedCount(Read64(sender->Statistics.PacketsSent) - sent_start, parameters->PacketsToSend);
      // Both limits have to be met, and they are tested after a full round trip, so at least one
      // packet is exchanged even when both counts are 0.
      if (received_enough && sent_enough) {
        result = OXA_SUCCESS;
        break;
      }
    }
  }
  Free(sent_packet, __LINE__);
  Free(echo, __LINE__);
  Free(at_responder, __LINE__);
  (void)OxaStopAdapter(sender->AdapterHandle);
  (void)OxaStopAdapter(responder->AdapterHandle);
  (void)OxaDebugPrint(kDebugTestLines, "_VoskGenericTestDualAdapterSenderResponder returning 0x%08x!\n", result);
  return result;
}

namespace {

// One speed to test. The bit is used twice: to find the speed in both adapters' capabilities, and
// as the speed to advertise when linking.
struct PeerPass {
  std::uint32_t speed_bit;
  const char* entered;
};
// Ordered by speed and not by bit value. The position of a row matters, since it selects the
// packet count in PeerPacketsToSend and is added to 8 for TestState, so a row put in the middle
// shifts both for those after it.
constexpr PeerPass kPeerPasses[] = {
    {2, "Link 10mbit entered for testing\n"},      {8, "Link 100mbit entered for testing\n"},
    {32, "Link 1 gbit entered for testing\n"},     {1024, "Link 2.5 gbit entered for testing\n"},
    {2048, "Link 5 gbit entered for testing\n"},   {128, "Link 10 gbit entered for testing\n"},
    {256, "Link 20 gbit entered for testing\n"},   {4096, "Link 25 gbit entered for testing\n"},
    {512, "Link 40 gbit entered for testing\n"},   {8192, "Link 50 gbit entered for testing\n"},
    {16384, "Link 100 gbit entered for testing\n"},
};
constexpr std::uint32_t kPeerPassCount = sizeof kPeerPasses / sizeof kPeerPasses[0];

// Goes by the row in the table and not by how many passes have run: if 10 mbit is not shared, the
// 100 mbit pass still sends 5000.
std::uint64_t PeerPacketsToSend(std::uint32_t pass) { return pass == 0 ? 500 : pass == 1 ? 5000 : 15000; }

// Bus and device are compared and nothing else of the location, so two ports of one device count
// as the same.
bool SameDevice(VOSK_ADAPTER_NODE* a, VOSK_ADAPTER_NODE* b) {
  const std::uint32_t x = VoskGetAdapterLocation(a)->LocationWord, y = VoskGetAdapterLocation(b)->LocationWord;
  return OxaLocationBus(x) == OxaLocationBus(y) && OxaLocationDevice(x) == OxaLocationDevice(y);
}

}  // namespace

// Tries up to three times to bring up both ends of the link. Both adapters are reset before either
// link is, because they are each other's partner and resetting the second later would drop a link
// the first had just made. Returns false on a null node, on a stop, or when the attempts run out.
bool _VoskLinkBothAdapters(VOSK_ADAPTER_NODE* first, VOSK_ADAPTER_NODE* second, VOSK_LINK_SETTINGS* linkSettings,
                           std::int32_t* stop) {
  if (first == nullptr || second == nullptr) return false;
  for (std::uint32_t attempt = 0; attempt < 3 && !Stopped(stop); ++attempt) {
    (void)OxaDebugPrint(kDebugResponder, "Resetting both adapters\n");
    (void)OxaResetAdapter(first->AdapterHandle);
    (void)OxaResetAdapter(second->AdapterHandle);
    (void)OxaResetLink(first->AdapterHandle, linkSettings, nullptr);
    (void)OxaResetLink(second->AdapterHandle, linkSettings, nullptr);
    // Both waits are done even if the first fails, so each attempt gives either adapter its chance
    // to settle before the next reset.
    const bool a = VoskWaitForLink(first, stop, 0);
    const bool b = VoskWaitForLink(second, stop, 0);
    if (a && b) return true;
    (void)OxaDebugPrint(kDebugResponder,
                        "Could not link at speed %d... resetting and retrying - previous link attempts %d\n",
                        linkSettings != nullptr ? linkSettings->AdvertisedSpeedDuplex : 0, attempt);
  }
  return false;
}

// Runs the dual adapter test once for each speed both adapters support, from slowest to fastest,
// and ends at the first speed that does not succeed. The caller's parameters are changed for this:
// the reset, start and clear flags and PacketsToSend keep their new values on return.
OXA_STATUS _VoskGenericTestPeerSenderResponder(VOSK_ADAPTER_NODE* sender, VOSK_ADAPTER_NODE* responder,
                                               VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop) {
  (void)OxaDebugPrint(kDebugTestLines, "Entering %s\n", "_VoskGenericTestPeerSenderResponder");
  (void)OxaDebugPrint(kDebugResponder, "Entering peer sender responder test.\n");
  if (sender == nullptr || responder == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.AutoNegotiation = 1;
  const bool port_pair = SameDevice(sender, responder) &&
                         OxaGetMacType(sender->AdapterHandle) == 0x30002;
  settings.LoopbackMode = port_pair ? 4 : 0;
  std::uint32_t first = 0, second = 0;
  const OXA_STATUS a = OxaGetLinkCapabilities(sender->AdapterHandle, &first);
  // When the first query fails the second is skipped and takes over its status, so the check below
  // sees a failure either way.
  const OXA_STATUS b = a == OXA_SUCCESS ? OxaGetLinkCapabilities(responder->AdapterHandle, &second) : a;
  if (a != OXA_SUCCESS || b != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugResponder, "Get Link Capabilities failed - %s.\n",
                        OxaGetStatusCodeDescription(a != OXA_SUCCESS ? a : b));
    return HwConfigurationFailure();
  }
  (void)OxaDebugPrint(kDebugResponder, "Link Capabilities: 0x%08x, 0x%08x\n", first, second);
  bool selected[kPeerPassCount] = {};
  bool any = false;
  for (std::uint32_t p = 0; p < kPeerPassCount; ++p) {
    // With capabilities 0x28 and 0x820 the shared bits are 0x20, so just the 1 gbit row, index 2,
    // is chosen.
    if ((first & second & kPeerPasses[p].speed_bit) == 0) continue;
    selected[p] = any = true;
    (void)OxaDebugPrint(kDebugResponder, "%s", kPeerPasses[p].entered);
  }
  // The link is brought up by _VoskLinkBothAdapters, so the dual adapter test is told, through the
  // parameters it passes to its start calls, not to reset or start the adapters again. Clearing
  // the counters lets each attempt count from zero.
  parameters->DontResetAdapter = 1;
  parameters->DontStartAdapter = 1;
  parameters->ClearStatsCounts = 1;
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t p = 0; p < kPeerPassCount && result == OXA_SUCCESS; ++p) {
    if (!selected[p]) continue;
    // A stop between two speeds ends the test with the result so far, which is success at this
    // point.
    if (Stopped(stop)) {
      (void)OxaDebugPrint(kDebugResponder, "Breaking due to user hitting escape - pass %d\n", p);
      break;
    }
    parameters->PacketsToSend = PeerPacketsToSend(p);
    settings.AdvertisedSpeedDuplex = kPeerPasses[p].speed_bit;
    (void)OxaDebugPrint(kDebugResponder, "Linking at speed %d (0=10, 1=100, 2=1gb, 3=10gb)\n", p);
    // Preset so that a stop before the first attempt doesn't pass for a success.
    result = NotReceived();
    for (std::uint32_t attempt = 0; attempt < 5 && !Stopped(stop); ++attempt) {
      sender->TestState = p + 8;
      // Done for each attempt and not just once per speed, because the dual adapter test stops
      // both adapters before it returns. A link failure is not retried here, as
      // _VoskLinkBothAdapters has already made its own tries, and it ends the remaining speeds
      // too.
      if (!_VoskLinkBothAdapters(sender, responder, &settings, stop)) {
        result = kNoLink;
        (void)OxaDebugPrint(kDebugResponder, "Breaking out due to no link\n");
        break;
      }
      if (attempt > 0) OxaDelayMilliseconds(2000);
      (void)OxaDebugPrint(kDebugResponder, "Calling VoskTestDualAdapterSenderResponder\n");
      sender->TestState = 7;
      result = _VoskGenericTestDualAdapterSenderResponder(sender, responder, parameters, nullptr, 0, nullptr, stop);
      // A missing packet, a lost link or a transmit timeout may pass, so these are tried again, up
      // to five attempts in all. Success or any other error, such as failed validation, settles
      // this speed at once.
      if (result != NotReceived() && result != kNoLink && result != kTransmitTimedOut) {
        if (result != OXA_SUCCESS)
          (void)OxaDebugPrint(kDebugResponder, "Error: %s on pass %d. breaking and ending test...\n",
                              OxaGetStatusCodeDescription(result), p);
        break;
      }
      (void)OxaDebugPrint(kDebugResponder, "Error: %s on pass %d. Retrying....\n", OxaGetStatusCodeDescription(result),
                          p);
    }
    (void)OxaDebugPrint(kDebugResponder, "Pass %d of VoskTestDualAdapterSenderResponder returned code 0x%08x %s\n", p,
                        result, OxaGetStatusCodeDescription(result));
  }
  // The result starts as success, so without this check a pair with no shared speed would seem to
  // have passed.
  if (!any && result == OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugResponder,
                        "The test was unable to run. No link speeds were in common on the two adapters.\n");
    result = NoCommonSpeed();
  }
  return result;
}

// Holds the adapter in line loopback until stopped, switching it on again whenever a link change
// is reported. Nothing is switched on before the first such report. The value returned is the
// status of switching loopback off at the end, not that of switching it on.
OXA_STATUS _VoskGenericLineLoopback(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  (void)_VoskStartAdapterForTest(node, nullptr, linkSettings, true);
  _VoskDetermineAndRunTxRxCallback(node);
  OXA_STATUS status = OXA_SUCCESS;
  while (!Stopped(stop)) {
    if (OxaIsLinkStatusChanged(node->AdapterHandle)) {
      (void)OxaDebugPrint(kDebugResponder, "Link changed interrupt - querying\n");
      node->LinkState.Size = sizeof node->LinkState;
      (void)OxaGetLinkState(node->AdapterHandle, &node->LinkState);
      status = OxaSetLineLoopback(node->AdapterHandle, TRUE);
      // An adapter without this feature won't gain it by waiting, so the loop ends early and goes
      // on to the cleanup.
      if (status == OXA_STATUS_NOT_IMPLEMENTED) break;
    }
    // Sets the pace of the polling: a link change or a stop is noticed after about a quarter of a
    // second at the latest.
    OxaDelayMilliseconds(250);
  }
  status = OxaSetLineLoopback(node->AdapterHandle, FALSE);
  (void)OxaStopAdapter(node->AdapterHandle);
  return status;
}
