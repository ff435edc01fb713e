// Skimmet filter test.
#include "diagnostics/src/voskdiag_skimmet.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Installs one flow filter per hardware slot and checks in loopback that each filter's frame
// arrives on the filter's queue. The public test allocates the filter array and buffers, has
// _VoskSetupSkimmetTestFilters fill and install the filters, then runs Pass twice over the same
// settings, the second time in perfect-match mode. For each frame Pass selects the flow, moves the
// receive resources to the expected queue, sends, and leaves the verdict to ReceiveOn. The first
// failure ends the test, and cleanup follows in either case.
constexpr const char* kSourceFile = "voskdiag_skimmet";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint16_t kFlowTypeMask = 7;
constexpr std::uint16_t kFlexWord = 0x0800;
constexpr std::uint32_t kAddressStep = 256;
constexpr std::uint32_t kPortStep = 256;
// Taking (i + 1) modulo this keeps the VLAN id within 0 to 4094, so the reserved id 4095 is not
// used: entry 0 gets 1, entry 4093 gets 4094 and entry 4094 gets 0.
constexpr std::uint32_t kVlanIds = 4095;

OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// The code ReceiveOn compares a poll's status with; NotReceived() builds the same value for the
// caller.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;

std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }

void Free(void* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, line);
}

// The field lies at byte 2 of a raw byte area, so it is copied out with memcpy, which works at any
// alignment, instead of being read through a cast pointer.
std::uint32_t AlternateQueue(const OXA_SKIMMET_SETTINGS& settings) {
  std::uint32_t queue = 0;
  std::memcpy(&queue, settings.Further + VOSK_SKIMMET_SETTINGS_ALTERNATE_QUEUE, sizeof queue);
  return queue;
}

// Receives the frame expected on queue; on a miss looks on queue 0. The
// result of the frame, with the missed count kept.
OXA_STATUS ReceiveOn(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t queue,
                     std::uint8_t* received, std::int32_t* stop, std::uint32_t index, std::uint32_t* missed) {
  std::uint32_t status_word = 0;
  std::memset(received, 0, kBufferSize);
  std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
  OXA_STATUS result = _VoskPollForAndReceivePacket(node, parameters, queue, received, &length, stop, &status_word);
  if (result == OXA_SUCCESS) {
    OxaDebugPrint(kDebugTest, "Packet received in queue %d\n", queue);
    return result;
  }
  // Only a plain miss is worth a second look; other errors go back unchanged.
  if (result != kNotReceived) return result;
  OxaDebugPrint(kDebugFailure, "No packet received in Skimmet offload test.\n");
  ++*missed;
  OxaDebugPrint(kDebugFailure, "Missed count %d, Packet count %d \n", *missed, index);
  // The first poll was handed the buffer, the length and the status word to write to, so all three
  // are reset before the second one.
  std::memset(received, 0, kBufferSize);
  length = VOSK_PACKET_BUFFER_SIZE;
  status_word = 0;
  result = _VoskPollForAndReceivePacket(node, parameters, 0, received, &length, stop, &status_word);
  if (result != OXA_SUCCESS) return result;
  OxaDebugPrint(kDebugFailure, "Received in default queue instead \n");
  // Finding the frame on queue 0 only tells the log that it was steered wrongly rather than lost.
  // It still fails the test, whereas a second poll that fails returns its own status.
  return NotReceived();
}

// One pass; its result.
OXA_STATUS Pass(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* linkSettings,
                std::int32_t* stop, OXA_SKIMMET_SETTINGS* settings, std::uint32_t pass, std::uint32_t count,
                std::uint8_t* sent, std::uint8_t* received, std::uint32_t* missed) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  (void)OxaGetSkimmetFilters(handle, settings);
  // Pass 0 runs in whatever mode was read back above; pass 1 switches to perfect match, and does
  // so before the adapter is started.
  if (pass == 1) {
    settings->PerfectMatchMode = 1;
    (void)OxaSetSkimmetFilters(handle, settings, FALSE);
  }
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  (void)_VoskResetLinkForTest(node, linkSettings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  (void)OxaSetCurrentRxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 1);
  std::uint32_t current = 0;
  // Queue 1 was the last one selected above, so it counts as the queue in use before the first
  // frame. From here on, current, or previous while current is 0, names the one queue other than 0
  // that is in use.
  std::uint32_t previous = 1;
  OxaDebugPrint(kDebugTest, "Starting Skimmet Filter Support in HW test\n");
  OXA_STATUS result = OXA_SUCCESS;
  std::uint32_t tx_options = 1;
  // Each filter takes two consecutive steps: i = 6 is the matching frame of filter 3, and i = 7
  // its non-matching one.
  for (std::uint32_t i = 0; i < 2 * count && result == OXA_SUCCESS; ++i) {
    const std::uint32_t f = i / 2;
    const std::uint32_t kind = i % 2;
    // Without perfect matching only the matching frames are sent, so every odd step is skipped.
    if (kind == 1 && settings->PerfectMatchMode == 0) continue;
    // The second frame of a filter is of a flow no filter matches (the
    // adapter's non-matching flow f mod 10), expected on the alternate queue.
    settings->SelectionMode = kind == 0 ? OXA_SKIMMET_SELECT_TABLE : OXA_SKIMMET_SELECT_DEFAULT_FLOWS;
    (void)OxaSetSkimmetFilters(handle, settings, FALSE);
    (void)_VoskGenerateSkimmetFlowPacket(node, parameters, f);
    // A visit to queue 0 leaves previous alone, so the next move still knows which queue to take
    // over from. With 4 queues, filters 0 to 4 expect queues 1, 2, 3, 0, 1: queue 1 needs no move,
    // 2 replaces 1, 3 replaces 2, queue 0 changes nothing, and 1 then replaces 3.
    if (current != 0) previous = current;
    current = kind == 0 ? settings->Filters[f].RxQueue : AlternateQueue(*settings);
    if (current != 0 && current != previous) {
      (void)OxaAllocateReceiveResourcesPerQueue(handle, current, previous);
      (void)OxaDisableRxQueue(handle, previous);
    }
    parameters->RxQueueNumber = current;
    (void)OxaSetCurrentRxQueue(handle, current);
    const std::uint16_t length = _VoskBuildPacket(node, parameters, nullptr, 0, sent);
    if (_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &tx_options) !=
        OXA_SUCCESS) {
      result = NoSpace();
      break;
    }
    result = ReceiveOn(node, parameters, current, received, stop, i, missed);
  }
  // The settings object is shared by both passes and may have been left on the non-matching flows,
  // so table selection is put back on every way out of the loop.
  settings->SelectionMode = OXA_SKIMMET_SELECT_TABLE;
  (void)OxaSetSkimmetFilters(handle, settings, FALSE);
  (void)OxaSetOffloadMode(handle, 0);
  // If the last frame was expected on queue 0, the queue still in use is the one in previous.
  const std::uint32_t release = current != 0 ? current : previous;
  (void)OxaFreeReceiveResourcesPerQueue(handle, release);
  (void)OxaDisableRxQueue(handle, release);
  return result;
}

}  // namespace

OXA_STATUS _VoskSetupSkimmetTestFilters(VOSK_ADAPTER_NODE* node, OXA_SKIMMET_SETTINGS* settings) {
  if (node == nullptr || settings == nullptr || settings->Filters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  std::uint32_t queues = OxaGetRxQueueCount(handle);
  // Avoids a division by zero in the queue choice below; with a count of 1 every filter steers to
  // queue 0.
  if (queues == 0) queues = 1;
  settings->EnabledKinds = kFlowTypeMask;
  for (std::uint32_t i = 0; i < count; ++i) {
    OXA_SKIMMET_FLOW& e = settings->Filters[i];
    e.VlanId = static_cast<std::uint16_t>((i + 1) % kVlanIds);
    // Only the last word of each address is set. The others keep what the caller left there, which
    // is zero in the test below.
    e.AddressA[3] = i + 1;
    e.AddressB[3] = i + 1 + kAddressStep;
    e.PortA = static_cast<std::uint16_t>(i + 1 + kPortStep);
    e.PortB = static_cast<std::uint16_t>(i + 1);
    e.EtherType = kFlexWord;
    e.Kind = static_cast<std::uint8_t>(i % 2);
    // With 8 queues, entry 0 goes to queue 1, entry 6 to queue 7 and entry 7 to queue 0.
    e.RxQueue = static_cast<std::uint8_t>((i + 1) % queues);
    e.Enable = 1;
    const std::uint32_t mode = 0;
    std::memcpy(e.Further + VOSK_SKIMMET_FILTER_MODE, &mode, sizeof mode);
  }
  settings->ReinitializeTables = 1;
  const std::uint32_t alternate = 0;
  std::memcpy(settings->Further + VOSK_SKIMMET_SETTINGS_ALTERNATE_QUEUE, &alternate, sizeof alternate);
  return OxaSetSkimmetFilters(handle, settings, TRUE);
}

OXA_STATUS _VoskGenericTestSkimmetFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  OXA_SKIMMET_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Filters = static_cast<OXA_SKIMMET_FLOW*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(OXA_SKIMMET_FLOW)), kSourceFile, __LINE__));
  std::uint8_t* sent = Allocate(__LINE__);
  std::uint8_t* received = Allocate(__LINE__);
  OXA_STATUS result = OXA_SUCCESS;
  if (settings.Filters == nullptr || sent == nullptr || received == nullptr) {
    result = NoSpace();
  } else {
    // The set-up fills only some fields of an entry, so the rest must be zero before it runs.
    std::memset(settings.Filters, 0, count * sizeof(OXA_SKIMMET_FLOW));
    result = _VoskSetupSkimmetTestFilters(node, &settings);
    if (result == OXA_SUCCESS) {
      std::uint32_t missed = 0;
      // The adapter is started inside Pass, which is why it is stopped within this branch and not
      // after a failed set-up.
      for (std::uint32_t pass = 0; pass < 2 && result == OXA_SUCCESS; ++pass)
        result = Pass(node, parameters, linkSettings, stop, &settings, pass, count, sent, received, &missed);
      (void)OxaStopAdapter(handle);
    }
  }
  OxaDebugPrint(kDebugTest, "Exiting Skimmet Offload test with status %d.\n", result);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  Free(settings.Filters, __LINE__);
  return result;
}
