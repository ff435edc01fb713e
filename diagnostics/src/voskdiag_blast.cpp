/*
 * Sends traffic at high rate by loading frames into the transmit rings beforehand and then asking
 * the adapter to send the ring contents again and again. The same-packet routines build one frame,
 * fill the ring with it and loop over transmit calls that carry no frame of their own; one of them
 * also drains and can verify what comes back, with two threads if asked. The custom blast loads
 * many different frames, from a file or the generator, and hands over to a slot of the node. The
 * stop flag ends the loops, and the node's PacketsSent statistic is what packet limits are
 * measured against. The link wait and the ring load must come before the first same-packet
 * transmit.
 */
#include "diagnostics/src/voskdiag_blast.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

using vosk_words::Add;
using vosk_words::Load;
using vosk_words::SetStop;
using vosk_words::Stopped;

constexpr std::uint32_t kEntryMask = 0x10000;
constexpr std::uint32_t kEngineMask = 0x10;
constexpr std::uint32_t kFailureMask = 0x800000;

constexpr std::uint32_t kBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kReceiveCapacity = VOSK_PACKET_BUFFER_SIZE;
// A PacketsToSend of exactly this value means no limit: the loops then run until the stop flag is
// set or a call fails. It is the 32-bit maximum held in 64 bits, not the 64-bit maximum.
constexpr std::uint64_t kUnlimited = 0xFFFFFFFFu;
// As a load or batch count this asks for the whole ring. It is a request, not a number of frames,
// and must not be used as a size.
constexpr std::uint32_t kFillRing = 0xFFFFFFFFu;
constexpr std::uint32_t kThreadPollMs = 100;
constexpr std::uint32_t kFastRandomPayload = 2;
constexpr std::uint32_t kCustomPayload = 3;
constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr OXA_STATUS kOutOfMemory = 0xC86A0002;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;


// Returns a zero-filled buffer or null. Callers must test for null and release the buffer with
// FreeBuffer.
std::uint8_t* AllocateBuffer(std::uint32_t bytes = kBufferBytes) {
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(bytes, __FILE__, __LINE__));
  if (buffer != nullptr) std::memset(buffer, 0, bytes);
  return buffer;
}
// Accepts null and clears the caller's pointer, so error paths can release all their buffers
// without tracking which were allocated.
void FreeBuffer(std::uint8_t*& buffer) {
  if (buffer != nullptr) OxaFreeMemory(buffer, __FILE__, __LINE__);
  buffer = nullptr;
}

// The low 16 bits of PacketFormat choose the payload: 0x00190003 gives kind 3, the payload read
// from a file.
std::uint32_t PayloadKind(const VOSK_TXRX_PARAMETERS* p) { return static_cast<std::uint32_t>(p->PacketFormat & 0xFFFFu); }

void LogSamePacketExplanation(const char* first) {
  (void)OxaDebugPrint(kEngineMask, "%s", first);
  (void)OxaDebugPrint(kEngineMask, "This routine is used when one packet can be generated and\n");
  (void)OxaDebugPrint(kEngineMask, "transmitted over again - data pattern and size are fixed\n");
  (void)OxaDebugPrint(kEngineMask, "not random. The packet is built and the adapter's resources\n");
  (void)OxaDebugPrint(kEngineMask, "are filled with this packet. Then the adapter is told to\n");
  (void)OxaDebugPrint(kEngineMask, "keep transmitting as fast as possible (move tail to head - 1).\n");
}

// Fills one transmit queue's ring with copies of the frame (count: how many,
// 0xFFFFFFFF the whole ring); fast random payloads go through the ring
// loader, which builds each copy itself.
void FillRing(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, std::uint32_t queue, std::uint8_t* destination,
              std::uint8_t* packet, std::uint16_t length, std::uint32_t count) {
  // The ring loader gets neither the queue, the frame nor the count, so it works from the
  // parameters alone. For other payloads a frame length of 0, meaning no frame was built, loads
  // nothing.
  if (PayloadKind(p) == kFastRandomPayload) {
    (void)_VoskLoadPacketRing(node, p, destination);
  } else if (length != 0) {
    (void)OxaLoadPackets(node->AdapterHandle, queue, packet, length, length, &count);
  }
  (void)OxaDebugPrint(kEngineMask, "OxaLoadPackets added %d packets\n", static_cast<int>(count));
}

// Counts a batch of sent packets: through the family with hardware
// statistics, else into PacketsSent.
void CountBatch(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* p, std::uint32_t count) {
  // The transmit loops check PacketsSent before the next batch, so a sent batch has to be counted
  // before the loop comes round again. With hardware statistics the count argument is not used.
  if (p->UseVoskHardwareStats != 0)
    (void)_VoskCountTransmittedPacket(node, p);
  else
    Add(node->Statistics.PacketsSent, count);
}

// Returns when the thread is no longer running and has no time-out of its own. The sleep gives up
// the processor on each pass, whatever the delay call before it does.
void WaitForThread(const OXA_THREAD& thread) {
  while (OxaIsThreadRunning(&thread) == TRUE) {
    OxaDelayMilliseconds(kThreadPollMs);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// Sender half of the threaded same-packet test. The ring must already be loaded, since the thread
// never supplies a frame. RemainingCount belongs to this thread while it runs and goes down by
// what each call reports as sent.
std::uint32_t _VoskSamePacketTransmitThread(void* argument) {
  auto* context = static_cast<VOSK_THREAD_CONTEXT*>(argument);
  VOSK_ADAPTER_NODE* node = context->Node;
  VOSK_TXRX_PARAMETERS* p = context->Parameters;
  const bool unlimited = p->PacketsToSend == kUnlimited;
  while (!Stopped(context->Stop)) {
    if (!unlimited && Load(node->Statistics.PacketsSent) >= p->PacketsToSend) break;
    if (p->TxQueueNumber == VOSK_QUEUE_ROUND_ROBIN) _VoskSelectTestQueues(node, p, true);
    // Asks for the smaller of batch and remainder. With 1000 frames left and a whole-ring batch of
    // 0xFFFFFFFF it asks for 1000; if the call reports 256, 744 remain for the next pass. Without
    // a limit the remainder is never reduced.
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::min(context->BatchSize, context->RemainingCount), 0xFFFFFFFFu));
    if (count == 0) break;
    // A null frame of length 0 adds nothing to the ring; the frames loaded earlier are sent again.
    // count goes in as the request and is read afterwards as the number sent.
    if (OxaTransmitPackets(node->AdapterHandle, OxaGetCurrentTxQueue(node->AdapterHandle), nullptr, 0, 0, &count) !=
        OXA_SUCCESS)
      break;
    if (!unlimited) context->RemainingCount -= std::min<std::uint64_t>(count, context->RemainingCount);
    CountBatch(node, p, count);
    if (p->PacketPacingMicrosecondValue != 0) OxaDelayMicroseconds(p->PacketPacingMicrosecondValue);
  }
  context->Result = OXA_SUCCESS;
  return 0;
}

// Sends one fixed frame repeatedly and takes in whatever arrives. Settings under which a single
// preloaded frame will not do are passed to the ordinary transmit and receive loop. Otherwise the
// frame is built, loaded and repeated, either in this thread or with a sender and a receiver
// thread.
OXA_STATUS _VoskGenericTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                                    std::uint8_t* destination, std::uint16_t length,
                                                    std::uint8_t* data, std::int32_t* stop) {
  (void)OxaDebugPrint(kEntryMask, "Entering %s\n", __func__);
  if (node == nullptr || parameters == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetOffloadMode(handle, parameters->EnableOffloads);
  const std::uint32_t kind = PayloadKind(parameters);
  // Fast random payload (kind 2) stays here regardless of the other settings, as the ring loader
  // builds its frames. For the rest, random sizes, payload kind 1, another descriptor type, custom
  // descriptors or offloads send the test to the general loop.
  if (kind != kFastRandomPayload &&
      (parameters->GenerateRandomPacketSize != 0 || kind == 1 || OxaGetTxDescriptorType(handle) != 0 ||
       parameters->UseCustomTxDescriptors != 0 || parameters->EnableOffloads != 0))
    return _VoskTransmitAndReceiveLoop(node, parameters, destination, length, data, stop);
  LogSamePacketExplanation("Entering _VoskGenericTransmitAndReceiveSamePacket\n");
  _VoskSelectTestQueues(node, parameters, true);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "_VoskTransmitAndReceive: Quitting because no link.\n");
    // A wait cut short by the stop flag counts as a normal end; a wait that simply ran out is the
    // missing link.
    return Stopped(stop) ? OXA_SUCCESS : kNoLink;
  }
  std::uint8_t* transmit = AllocateBuffer();
  if (transmit == nullptr) return kOutOfMemory;
  const std::uint16_t frame_length = _VoskGeneratePacket(node, parameters, destination, length, data, transmit);
  std::uint8_t* receive = nullptr;
  std::uint8_t* expected = nullptr;
  // Without verification both pointers stay null, and the single-threaded loop below counts
  // arrivals without looking at their contents.
  if (parameters->VerifyReceiveData != 0) {
    receive = AllocateBuffer();
    expected = AllocateBuffer();
    if (receive == nullptr || expected == nullptr) {
      FreeBuffer(transmit);
      FreeBuffer(receive);
      FreeBuffer(expected);
      return kOutOfMemory;
    }
    std::memcpy(expected, transmit, kBufferBytes);
  }
  std::uint32_t ring = 0;
  (void)OxaGetTransmitDescriptorCount(handle, &ring);
  // With a ring of 256, 100 packets load 100 frames, while 256 or more ask for the whole ring. If
  // the descriptor count could not be read, ring stays 0 and the whole ring is asked for as well.
  const std::uint32_t load_count =
      parameters->PacketsToSend < ring ? static_cast<std::uint32_t>(parameters->PacketsToSend) : kFillRing;
  const std::uint64_t batch = load_count;
  std::uint64_t remaining = parameters->PacketsToSend;
  // In round robin a later batch can go out on another queue than the first, so every queue's ring
  // is filled completely. The batch size and the remainder still limit how many frames are sent.
  if (parameters->TxQueueNumber == VOSK_QUEUE_ROUND_ROBIN) {
    const std::uint32_t queues = OxaGetTxQueueCount(handle);
    for (std::uint32_t i = 0; i < queues; ++i) {
      FillRing(node, parameters, OxaGetCurrentTxQueue(handle), destination, transmit, frame_length, kFillRing);
      _VoskSelectTestQueues(node, parameters, true);
    }
  } else if (load_count != 0) {
    FillRing(node, parameters, OxaGetCurrentTxQueue(handle), destination, transmit, frame_length, load_count);
  }
  _VoskDetermineAndRunTxRxCallback(node);

  OXA_STATUS result = OXA_SUCCESS;
  // Any Threads value above 1 gives the same pair, one sender and one receiver. Both contexts live
  // in this stack frame and the threads use its buffers, so neither may outlive the two waits
  // below.
  if (parameters->Threads > 1) {
    VOSK_THREAD_CONTEXT tx{};
    tx.Node = node;
    tx.Parameters = parameters;
    tx.RemainingCount = remaining;
    tx.BatchSize = batch;
    tx.PacketBuffer = transmit;
    tx.Stop = stop;
    VOSK_THREAD_CONTEXT rx{};
    rx.Node = node;
    rx.Parameters = parameters;
    rx.ExpectedPacket = expected;
    rx.ExpectedLength = frame_length;
    rx.ReceiveBuffer = receive;
    rx.Stop = stop;
    if (OxaCreateThread(_VoskSamePacketTransmitThread, &tx, &tx.Thread) != OXA_SUCCESS) tx.Thread.handle = nullptr;
    if (OxaCreateThread(_VoskReceiveThread, &rx, &rx.Thread) != OXA_SUCCESS) rx.Thread.handle = nullptr;
    WaitForThread(tx.Thread);
    (void)OxaDebugPrint(kEngineMask, "Thread %d ended\n", 0);
    WaitForThread(rx.Thread);
    (void)OxaDebugPrint(kEngineMask, "Thread %d ended\n", 1);
    SetStop(stop);
    // A receive error takes precedence over the sender's result.
    result = rx.Result != OXA_SUCCESS ? rx.Result : tx.Result;
  } else {
    const bool unlimited = parameters->PacketsToSend == kUnlimited;
    // The limit is measured from here, so earlier traffic in the statistics does not count:
    // starting at 500 with 100 packets to send, the loop ends once PacketsSent reaches 600.
    const std::uint64_t start_count = Load(node->Statistics.PacketsSent);
    OXA_STATUS last = OXA_SUCCESS;
    bool received_any = false;
    while (!Stopped(stop)) {
      if (!unlimited && Load(node->Statistics.PacketsSent) - start_count >= parameters->PacketsToSend) break;
      if (parameters->TxQueueNumber == VOSK_QUEUE_ROUND_ROBIN) _VoskSelectTestQueues(node, parameters, true);
      std::uint32_t count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(std::min(batch, remaining), 0xFFFFFFFFu));
      last = OxaTransmitPackets(handle, OxaGetCurrentTxQueue(handle), nullptr, 0, 0, &count);
      if (last != OXA_SUCCESS) break;
      if (!unlimited) remaining -= std::min<std::uint64_t>(count, remaining);
      CountBatch(node, parameters, count);
      if (parameters->PacketPacingMicrosecondValue != 0) OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
      // The number of waiting frames is taken once per pass, so frames arriving during the drain
      // are left for the next pass and cannot hold up sending. A failed query counts as nothing
      // waiting.
      std::uint32_t waiting = 0;
      if (OxaGetReceiveResourceCount(handle, &waiting) != OXA_SUCCESS) waiting = 0;
      bool failed = false;
      for (std::uint32_t i = 0; i < waiting; ++i) {
        // Set as soon as a frame is reported waiting, before it is read or checked. It answers
        // whether anything arrived, not whether it was correct.
        received_any = true;
        if (parameters->VerifyReceiveData != 0) {
          std::uint32_t got = kReceiveCapacity;
          std::uint32_t flags = 0;
          if (OxaReceiveData(handle, receive, &got, &flags) != OXA_SUCCESS) continue;
          // A mismatch ends the test unless ContinueAfterVerifyError is on. The flag is needed
          // because the break leaves just the inner loop.
          if (!_VoskValidateReceivedPacket(node, parameters, receive, got, expected, frame_length) &&
              parameters->ContinueAfterVerifyError == 0) {
            last = OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                               "Packet failed validation");
            failed = true;
            break;
          }
        } else if (OxaReceiveData(handle, nullptr, nullptr, nullptr) == OXA_SUCCESS) {
          Add(node->Statistics.PacketsReceived, 1);
        }
      }
      if (failed) break;
      _VoskDetermineAndRunTxRxCallback(node);
    }
    // An error left in last, the validation code included, is answered as a failed sender test. A
    // transmit call that ran out of resources is not treated as an error and goes on to the check
    // for missing frames.
    if (last != OXA_SUCCESS && last != kResourceUnavailable) {
      result = OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8008, "Sender test failed");
    } else if (parameters->VerifyReceiveData != 0 && !received_any) {
      (void)OxaDebugPrint(kFailureMask, "No packet was received\n");
      result = OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
    }
  }
  FreeBuffer(transmit);
  FreeBuffer(receive);
  FreeBuffer(expected);
  return result;
}

// The transmit-only form: one queue, no extra threads and no reading of received frames. Unlike
// the form that also receives, it answers 0xC86A2008 even when the stop flag ended the link wait.
OXA_STATUS _VoskGenericTransmitSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          std::uint8_t* destination, std::uint16_t length, std::uint8_t* data,
                                          std::int32_t* stop) {
  LogSamePacketExplanation("Entering _VoskGenericTransmitSamePacket\n");
  if (node == nullptr || parameters == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetCurrentTxQueue(handle, parameters->TxQueueNumber);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "_VoskTransmitSamePacket: Quitting because no link.\n");
    return kNoLink;
  }
  std::uint8_t* transmit = AllocateBuffer();
  if (transmit == nullptr) return kOutOfMemory;
  const std::uint16_t frame_length = _VoskGeneratePacket(node, parameters, destination, length, data, transmit);
  std::uint32_t ring = 0;
  (void)OxaGetTransmitDescriptorCount(handle, &ring);
  const bool unlimited = parameters->PacketsToSend == kUnlimited;
  const std::uint32_t load_count =
      ring < parameters->PacketsToSend ? kFillRing : static_cast<std::uint32_t>(parameters->PacketsToSend);
  // The queue is read once and used for both the load and all transmit calls, so batches go to the
  // ring that holds the frame.
  const std::uint32_t queue = OxaGetCurrentTxQueue(handle);
  if (load_count != 0) FillRing(node, parameters, queue, destination, transmit, frame_length, load_count);
  _VoskDetermineAndRunTxRxCallback(node);
  const std::uint64_t start_count = Load(node->Statistics.PacketsSent);
  std::uint64_t remaining = parameters->PacketsToSend;
  bool failed = false;
  while (!Stopped(stop)) {
    if (!unlimited && Load(node->Statistics.PacketsSent) - start_count >= parameters->PacketsToSend) break;
    std::uint32_t count = load_count;
    // Once the remainder fits into the ring, exactly the remainder is requested. With a ring of
    // 256 and 300 packets, the first pass asks for the whole ring; if 256 are counted, the second
    // asks for 44.
    if (!unlimited && ring >= remaining) count = static_cast<std::uint32_t>(remaining);
    if (OxaTransmitPackets(handle, queue, nullptr, 0, 0, &count) != OXA_SUCCESS) {
      failed = true;
      break;
    }
    CountBatch(node, parameters, count);
    // The remainder comes from the statistics, not from count, so it follows whatever CountBatch
    // recorded. The comparison keeps it at 0 when more was counted than requested, where a plain
    // subtraction would wrap.
    const std::uint64_t sent = Load(node->Statistics.PacketsSent) - start_count;
    remaining = sent < parameters->PacketsToSend ? parameters->PacketsToSend - sent : 0;
    if (parameters->PacketPacingMicrosecondValue != 0) OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
    _VoskDetermineAndRunTxRxCallback(node);
  }
  FreeBuffer(transmit);
  if (failed) {
    (void)OxaDebugPrint(kFailureMask, "_VoskTransmitSamePacket: Quitting because of transmit failure.\n");
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7004, "Transmit failure");
  }
  return OXA_SUCCESS;
}

// Sends the frames already loaded for blasting, one call per transmit queue in turn, until the
// stop flag is set. It has no packet limit of its own and ignores PacketsToSend; the caller must
// have loaded the queues.
OXA_STATUS _VoskCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    std::uint8_t* destination, std::uint64_t stop_value) {
  (void)destination;
  // The stop flag's address arrives as a 64-bit integer and is turned back into a pointer here.
  // The caller must pass a pointer converted the same way, not the flag's value.
  auto* stop = reinterpret_cast<std::int32_t*>(stop_value);
  (void)OxaDebugPrint(kEngineMask, "Entering _VoskCustomBlastTransmit\n");
  (void)OxaDebugPrint(kEngineMask, "This routine is used when all the packets are preload from a file and \n");
  (void)OxaDebugPrint(kEngineMask, "transmitted over again accross multiple Q. \n");
  if (node == nullptr || parameters == nullptr) return 1;
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "_VoskTransmitSamePacket: Quitting because no link.\n");
    return kNoLink;
  }
  _VoskDetermineAndRunTxRxCallback(node);
  const std::uint32_t queues = OxaGetTxQueueCount(node->AdapterHandle);
  while (!Stopped(stop)) {
    for (std::uint32_t i = 0; i < queues && !Stopped(stop); ++i) {
      std::uint32_t count = 0;
      // A failed call ends this pass, not the test: the outer loop starts again at queue 0 until
      // it is stopped.
      if (OxaTransmitBlastPackets(node->AdapterHandle, i, &count) != OXA_SUCCESS) break;
      Add(node->Statistics.PacketsSent, count);
      if (parameters->PacketPacingMicrosecondValue != 0) OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
    }
    // A pass that sends nothing must not starve the thread that stops it.
    std::this_thread::yield();
  }
  return OXA_SUCCESS;
}

// Starts the adapter, loads up to PacketsToSend frames for blasting, switches the transmitter on
// and runs the node's CustomBlastTransmit slot. Loading comes first so that the slot finds its
// frames ready. An empty slot gives the not-implemented status, after the same cleanup.
OXA_STATUS _VoskGenericTestCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                               VOSK_LINK_SETTINGS* link_settings, std::uint8_t* destination,
                                               const char* file_name, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTestTransmit: starting the adapter\n");
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, false);
  // The payload buffer is sized by PacketSize (the file's bytes go there);
  // the frame buffer holds whatever the generator may write.
  const std::uint32_t packet_size = parameters->PacketSize;
  std::uint8_t* packet = AllocateBuffer(std::max(packet_size, VOSK_PACKET_BUFFER_SIZE) + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  std::uint8_t* payload = packet_size != 0 ? AllocateBuffer(packet_size) : nullptr;
  // A PacketSize of 0 leaves payload null and is therefore answered with 1, just like a failed
  // allocation, for every payload kind.
  if (packet == nullptr || payload == nullptr) {
    FreeBuffer(packet);
    FreeBuffer(payload);
    return 1;
  }
  if (PayloadKind(parameters) == kCustomPayload) {
    // Bits 16 to 23 hold the frame type, whose header length decides how much of PacketSize is
    // left for file data: 0x00190003 gives type 0x19.
    const std::uint32_t type = static_cast<std::uint32_t>((parameters->PacketFormat >> 16) & 0xFFu);
    const std::uint32_t header_length = _VoskGetHeaderLength(node, type);
    std::FILE* file = file_name != nullptr ? std::fopen(file_name, "r") : nullptr;
    if (file != nullptr) {
      // PacketSize 64 with a 42-byte header leaves 22 bytes per frame. A header as long as the
      // packet or longer leaves 0 instead of wrapping, and nothing is then read from the file.
      const std::uint32_t room = packet_size > header_length ? packet_size - header_length : 0;
      const auto wanted = static_cast<std::uint16_t>(std::min<std::uint32_t>(room, 0xFFFFu));
      for (std::uint64_t i = 0; i < parameters->PacketsToSend; ++i) {
        const std::uint16_t got = wanted != 0 ? _VoskReadHexBytesFromFile(file, payload, wanted) : 0;
        // The caller's PacketSize is borrowed to give the generator this frame's real size, at
        // least the 14 bytes of an Ethernet header. A 42-byte header with 5 bytes read gives 47.
        // The original value is put back after the loop.
        parameters->PacketSize = std::max<std::uint32_t>(header_length + got, 14);
        const std::uint16_t frame_length = _VoskGeneratePacket(node, parameters, destination, got, payload, packet);
        // A ring that takes no more ends the loading.
        if (OxaLoadBlastPackets(handle, packet, frame_length) != OXA_SUCCESS) break;
      }
      std::fclose(file);
    }
    parameters->PacketSize = packet_size;
  } else {
    for (std::uint64_t i = 0; i < parameters->PacketsToSend; ++i) {
      const std::uint16_t frame_length = _VoskGeneratePacket(node, parameters, destination, 0, nullptr, packet);
      if (OxaLoadBlastPackets(handle, packet, frame_length) != OXA_SUCCESS) break;
    }
  }
  (void)OxaDebugPrint(kEngineMask, "Setting All queues for RX and TX in Custom Blast mode\n");
  const std::uint32_t queues = OxaGetTxQueueCount(handle);
  // Selects each transmit queue once and leaves the last one current. The blast routine in this
  // file names its queue by index and does not depend on that choice.
  for (std::uint32_t q = 0; q < queues; ++q) (void)OxaSetCurrentTxQueue(handle, q);
  (void)OxaSetCurrentRxQueue(handle, parameters->RxQueueNumber);
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTestTransmit: enabling the transmitter\n");
  (void)OxaSetTransmitUnit(handle, TRUE);
  std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Replaced after the loading, so the generator above saw the caller's null; the broadcast
  // address goes to the slot call alone. The array lives in this function, so the slot must not
  // keep the pointer.
  if (destination == nullptr) destination = broadcast;
  node->TestState = 5;
  (void)OxaDebugPrint(kEngineMask, "Custom Packets Blasting Using _VoskCustomBlastTransmit\n");
  const VOSK_SLOT_TYPE_CustomBlastTransmit blast = VoskSlot<VOSK_SLOT_CustomBlastTransmit>(node);
  const OXA_STATUS result = blast != nullptr
                                ? blast(node, parameters, destination, reinterpret_cast<std::uint64_t>(stop))
                                : OXA_STATUS_NOT_IMPLEMENTED;
  OxaDelayMilliseconds(2);
  FreeBuffer(packet);
  FreeBuffer(payload);
  return result;
}
