// Time-synchronisation tests: the master sends Sync and Follow_Up bursts and
// answers Delay_Req with Delay_Resp; the slave measures the path delay and its
// offset from each complete exchange and steers its clock.
#include "diagnostics/src/voskdiag_timesync.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_parse.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

using vosk_words::Stopped;

constexpr const char* kSourceFile = "voskdiag_timesync";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kDebugTable = 0x1000000;
constexpr OXA_STATUS kNoTimestamp = 0xC86A2030;
constexpr OXA_STATUS kNotSupported = 0xC86A0003;
constexpr std::uint32_t kTimestampPolls = 6;
constexpr std::uint32_t kTimestampPollMicroseconds = 100;
constexpr std::uint32_t kBurstAttempts = 11;
constexpr std::uint32_t kPtpHeaderLength = 34;
constexpr std::uint32_t kPtpSequenceAt = 30;
constexpr std::uint32_t kStampBytes = 8;
constexpr std::uint32_t kPayloadPatternCallerData = 3;
constexpr std::uint16_t kFarHeaderPosition = 0x4000;
constexpr std::uint32_t kTestStateContinuous = 7;


// Both loops call this on every pass, as do each send attempt and each frequency adjustment. The
// result is dropped, so a failure here does not end the test.
void ClockOutput(VOSK_ADAPTER_NODE* node, const VOSK_TIME_SYNC_TEST_PARAMETERS* p) {
  if (p->SdpEnabled != 0) (void)OxaSetTimeSyncTargetTime(node->AdapterHandle);
}

std::uint32_t High(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// What one received frame says about time sync.
struct ReceivedMessage {
  bool ptp = false;              // a whole PTP header lies inside the frame
  std::uint8_t type = 0xFF;      // the header's first byte
  std::uint16_t sequence = 0;    // the header's sequence id
  std::uint16_t rx_sequence = 0; // the adapter's captured sequence id (or the header's)
  bool stamp = false;            // 8 stamp bytes lie inside the frame
  std::uint64_t stamp_value = 0;
};

// Receives one frame (the master with its descriptor, the slave without) and,
// when it validates, reads the receive stamp and sequence id and the PTP
// header. Nothing outside the received length is read.
bool ReceiveMessage(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p, std::uint8_t* buffer,
                    bool with_descriptor, ReceivedMessage* m) {
  std::memset(buffer, 0, VOSK_TIME_SYNC_BUFFER_SIZE);
  // size goes in as the buffer's capacity and comes back as the frame's length. The clamp below
  // keeps the later bounds checks within the allocation even when a larger length is reported.
  std::uint32_t size = VOSK_TIME_SYNC_BUFFER_SIZE;
  std::uint32_t flags = 0;
  std::uint8_t descriptor[32] = {};
  const OXA_STATUS received =
      with_descriptor ? OxaReceiveDataAndDescriptor(node->AdapterHandle, buffer, &size, &flags, descriptor)
                      : OxaReceiveData(node->AdapterHandle, buffer, &size, &flags);
  if (received != OXA_SUCCESS) return false;
  if (size > VOSK_TIME_SYNC_BUFFER_SIZE) size = VOSK_TIME_SYNC_BUFFER_SIZE;
  if (!_VoskValidateReceivedPacket(node, &p->TxrxParameters, buffer, size, nullptr, 0)) return false;
  // The captured sequence id and the receive stamp are read for each validated frame, PTP or not.
  // RxTimestamp lives in the record, so the next validated frame replaces it and the loops must
  // use it before they receive again.
  std::uint16_t rx_sequence = 0;
  const OXA_STATUS sequence_status = OxaGetTimeSyncRxSequenceId(node->AdapterHandle, &rx_sequence);
  (void)OxaGetTimeSyncRxTimestamp(node->AdapterHandle, &p->RxTimestamp);
  std::uint8_t kind = 0;
  std::uint16_t at = _VoskFindTimeSyncHeader(buffer, size, &kind);
  // Offsets into the 0x4000-byte buffer end at 0x3FFF, so a larger position cannot lie in the
  // frame and is replaced by 0.
  if (at >= kFarHeaderPosition) at = 0;
  // The whole header has to fit in the received length: found at 14, its 34 bytes need a size of
  // at least 48, and a 47-byte frame is not taken as PTP.
  m->ptp = (kind == VOSK_HEADER_PTP || kind == VOSK_FRAME_KIND_PTP_VLAN) && at + kPtpHeaderLength <= size;
  if (m->ptp) {
    // The byte order is swapped in a local copy, because _VoskParseTimeSyncPacket below still has
    // to read the frame as it arrived.
    std::uint8_t header[kPtpHeaderLength];
    std::memcpy(header, buffer + at, kPtpHeaderLength);
    _VoskSwapPtpHeaderByteOrder(header);
    m->type = header[0];
    m->sequence = _VoskImageGet16(header, kPtpSequenceAt);
  }
  // An adapter that cannot capture the sequence id gets the header's own, so the loops' comparison
  // of the two then holds by itself and does not reject the frame.
  m->rx_sequence = sequence_status == kNotSupported ? m->sequence : rx_sequence;
  std::uint64_t signature = 0;
  const std::uint16_t stamp_at = _VoskParseTimeSyncPacket(buffer, size, &signature);
  // The stamp's position is checked against the received length before the copy: at position 88
  // the frame must have at least 96 bytes. The 8 bytes are copied without swapping, just as
  // _VoskSendTimeSyncPacket stores them, so both ends must use the same byte order.
  m->stamp = m->ptp && static_cast<std::uint32_t>(stamp_at) + kStampBytes <= size;
  if (m->stamp) std::memcpy(&m->stamp_value, buffer + stamp_at, kStampBytes);
  return true;
}

// Up to eleven attempts to send a message whose transmit stamp latches; true
// when one did.
bool SendStamped(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p, std::uint8_t type, bool next_sequence) {
  // The send status is ignored and TxTimestamp alone decides. With next_sequence each attempt
  // takes a new number, so a burst that succeeds on its third attempt has moved SequenceId on by
  // three; the 16-bit counter wraps from 65535 to 0. Without it, all attempts repeat the same
  // number.
  for (std::uint32_t attempt = 0; attempt < kBurstAttempts; ++attempt) {
    ClockOutput(node, p);
    if (next_sequence) ++p->SequenceId;
    (void)_VoskSendTimeSyncPacket(node, p, type, static_cast<std::int32_t>(p->SequenceId), std::uint64_t{0});
    if (p->TxTimestamp != 0) return true;
  }
  return false;
}

void LogMasterEntry() {
  OxaDebugPrint(kDebugTest, "Entering _VoskGenericTestTimesyncMasterMode\n");
  OxaDebugPrint(kDebugTest, "This routine performs timesync in master mode.  This means\n");
  OxaDebugPrint(kDebugTest, "that we transmit sync and follow_up packets at a specified\n");
  OxaDebugPrint(kDebugTest, "interval.  We also respond to delay request packets\n");
}

void LogSlaveEntry() {
  OxaDebugPrint(kDebugTest, "Entering _VoskGenericTestTimesyncSlaveMode\n");
  OxaDebugPrint(kDebugTest, "This routine performs timesync in slave mode.  This means\n");
  OxaDebugPrint(kDebugTest, "that we transmit delay request packets periodically, and \n");
  OxaDebugPrint(kDebugTest, "respond to sync events.\n");
}

// A completed exchange: path delay and offset correction, applied unless
// the test only measures, kept as a sample while there is room.
// The master's stamps come off the wire and may be anything: differences
// and sums are taken modulo 2^64, as the clocks' own counters wrap, so none
// of them overflows.
void CompleteExchange(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p) {
  // Example: T1 = 1000, T2 = 1600, T3 = 2000, T4 = 1600. Twice the delay is (1600 - 1000) - (2000
  // - 1600) = 200, so the path delay is 100 and the correction is 1000 - 1600 + 100 = -500: the
  // slave runs 500 ahead. Halving assumes that both directions take equally long. The division is
  // done on the signed value, so a negative difference stays negative.
  const auto twice_delay = static_cast<std::int64_t>((p->T4 - p->T1) - (p->T3 - p->T2));
  p->MeanPathDelay = twice_delay / 2;
  (void)OxaGetTimeSyncSystemTime(node->AdapterHandle, &p->SystemTime);
  const auto correction = static_cast<std::int64_t>(p->T1 - p->T2 + static_cast<std::uint64_t>(p->MeanPathDelay));
  if (p->NoClockAdjust == 0) (void)OxaAdjustTimeSyncSystemTime(node->AdapterHandle, correction);
  // A sample is also kept when NoClockAdjust suppresses the correction. Once the array is full
  // nothing more is stored until AdjustFrequency sets SampleCount back to 0.
  if (p->Samples != nullptr && p->SampleCount < p->AdjustmentSamples) {
    p->Samples[p->SampleCount].Correction = correction;
    p->Samples[p->SampleCount].T1 = p->T1;
    ++p->SampleCount;
  }
  OxaDebugPrint(kDebugTable, "Timesync, %d,%u,%d,%u,%d,%u,%d,%u,%d\n", static_cast<std::int32_t>(High(p->T1)),
                Low(p->T1), static_cast<std::int32_t>(High(p->T2)), Low(p->T2),
                static_cast<std::int32_t>(High(p->T3)), Low(p->T3), static_cast<std::int32_t>(High(p->T4)),
                Low(p->T4), static_cast<std::int32_t>(Low(static_cast<std::uint64_t>(p->MeanPathDelay))));
}

// Every AdjustmentSamples samples: the mean correction per mean sample span
// steers the clock's frequency, when it is below the limit.
void AdjustFrequency(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p) {
  const std::uint32_t n = p->AdjustmentSamples;
  // The slave calls this on every pass, so it returns at once until the array is full. The test
  // for n == 0 also protects the divisions and the index n - 1 below.
  if (n == 0 || p->Samples == nullptr || p->SampleCount < n) return;
  ClockOutput(node, p);
  const OXA_SCALED_VALUE limit_value = {64, 3};
  const auto limit = static_cast<std::int64_t>(OxaDivideScaledValues(&p->ClockPeriod, &limit_value));
  std::uint64_t total = 0;   // modulo 2^64, as the corrections
  for (std::uint32_t i = 0; i < n; ++i) total += static_cast<std::uint64_t>(p->Samples[i].Correction);
  const auto sum = static_cast<std::int64_t>(total);
  // Example with n = 4: corrections of -40, -60, -50 and -50 sum to -200 and give a mean of -50.
  // With T1 running from 1000 to 9000 the span is 8000 and the rate 2000.
  const std::uint64_t span = p->Samples[n - 1].T1 - p->Samples[0].T1;
  const std::int64_t mean = sum / static_cast<std::int64_t>(n);
  const std::uint64_t rate = span / n;
  // The negation is done in unsigned arithmetic, because negating the smallest 64-bit value as a
  // signed number would overflow.
  const std::uint64_t magnitude = mean < 0 ? 0 - static_cast<std::uint64_t>(mean) : static_cast<std::uint64_t>(mean);
  // The test for limit > 0 comes first, since a negative limit cast to unsigned would turn into a
  // huge one and let through nearly any mean. A negative mean is handed on in its two's complement
  // form.
  if (limit > 0 && magnitude < static_cast<std::uint64_t>(limit) && p->NoClockAdjust == 0)
    (void)OxaAdjustTimeSyncFrequency(node->AdapterHandle, rate, static_cast<std::uint64_t>(mean));
  OxaDebugPrint(kDebugTable, "Adjustment Buffer, %d,%u,%d,%u\n", static_cast<std::int32_t>(High(span)), Low(span),
                static_cast<std::int32_t>(High(static_cast<std::uint64_t>(sum))), Low(static_cast<std::uint64_t>(sum)));
  // Collection starts afresh whether or not the frequency was changed; without this
  // CompleteExchange would find no room and the same samples would be evaluated on every pass.
  p->SampleCount = 0;
}

}  // namespace

OXA_STATUS _VoskSendTimeSyncPacket(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                   std::uint8_t messageType, std::int32_t flags, ...) {
  // This check stands before va_start, so the early return owes no va_end.
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  va_list arguments;
  va_start(arguments, flags);
  // The argument is read as a std::uint64_t, so a caller must pass exactly that type; a plain 0
  // would be an int and the read undefined. It arrives by value, which lets the master pass
  // TxTimestamp itself although this function overwrites that field.
  const std::uint64_t data_word = va_arg(arguments, std::uint64_t);
  va_end(arguments);
  std::uint8_t data[kStampBytes];
  std::memcpy(data, &data_word, kStampBytes);

  // The old transmit stamp is cleared before the send, so that the polling below does not pick up
  // the one of an earlier message. The headers are then added from the innermost outwards, with
  // Ethernet last.
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaClearTimeSyncTxTimestamp(handle);
  (void)_VoskClearPacketHeaders(node);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_TCP);
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_IPV4);
  (void)_VoskAddPtpHeader(node, messageType, static_cast<std::uint16_t>(flags));
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET);

  // The data bytes are the payload, so they follow the headers; the frame
  // is at least long enough to hold them.
  VOSK_TXRX_PARAMETERS build = parameters->TxrxParameters;
  // Only the copy is changed, so the record keeps its own format and size for later sends. The low
  // 16 bits select the payload pattern and the upper ones are kept: 0x50002 becomes 0x50003.
  build.PacketFormat = (build.PacketFormat & ~0xFFFFull) | kPayloadPatternCallerData;
  build.GenerateRandomPacketSize = 0;
  std::uint32_t headers = 0;
  (void)_VoskSumHeaderLengths(node, &headers);
  // If the headers add up to 88 bytes, a PacketSize of 64 is raised to 96, while 1500 stays as it
  // is.
  if (build.PacketSize < headers + kStampBytes) build.PacketSize = headers + kStampBytes;

  auto* frame = static_cast<std::uint8_t*>(
      OxaAllocateMemory(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM, kSourceFile, __LINE__));
  if (frame == nullptr) return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7012,
                                           "No transmit resource available");
  std::memset(frame, 0, VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  const std::uint16_t length = _VoskBuildPacket(node, &build, data, kStampBytes, frame);

  _VoskSelectTestQueues(node, &parameters->TxrxParameters, true);
  std::uint32_t tx_flags = 1;
  const OXA_STATUS status = _VoskSendOnePacket(node, &parameters->TxrxParameters, OxaGetCurrentTxQueue(handle),
                                               frame, length, &tx_flags);
  // The frame is released right after the call, so _VoskSendOnePacket must be finished with it
  // when it returns.
  OxaFreeMemory(frame, kSourceFile, __LINE__);

  parameters->TxTimestamp = 0;
  // The stamp may latch some time after the send, so it is polled six times with 100 microseconds
  // after each miss, about 600 in all. Any status other than kNoTimestamp ends the polling. The
  // returned status is that of the send alone; whether a stamp came shows only in TxTimestamp.
  for (std::uint32_t poll = 0; poll < kTimestampPolls; ++poll) {
    if (OxaGetTimeSyncTxTimestamp(handle, &parameters->TxTimestamp) != kNoTimestamp) break;
    parameters->TxTimestamp = 0;
    OxaDelayMicroseconds(kTimestampPollMicroseconds);
  }
  return status;
}

OXA_STATUS _VoskGenericTestTimesyncMasterMode(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p,
                                              std::int32_t* stop) {
  LogMasterEntry();
  if (node == nullptr || p == nullptr) {
    OxaDebugPrint(kDebugFailure, "Invalid adapter node so test cannot be run\n");
    return OXA_INVALID_PARAMETER;
  }
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t interval = OxaDivideScaledValues(&p->ClockPeriod, &p->SyncInterval);
  _VoskDetermineAndRunTxRxCallback(node);
  ClockOutput(node, p);
  node->TestState = kTestStateContinuous;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(VOSK_TIME_SYNC_BUFFER_SIZE, kSourceFile, __LINE__));
  (void)_VoskWaitForLink(node, stop, 0, p->TxrxParameters.IgnoreLinkStatus);

  OXA_STATUS status = OXA_SUCCESS;
  std::uint64_t last_burst = 0;
  while (buffer != nullptr && !Stopped(stop)) {
    _VoskDetermineAndRunTxRxCallback(node);
    ClockOutput(node, p);
    ReceivedMessage m;
    // The captured sequence id must equal the one in the frame, since only then does RxTimestamp
    // belong to this request and can serve as the slave's T4.
    if (ReceiveMessage(node, p, buffer, true, &m) && m.ptp && m.type == VOSK_PTP_DELAY_REQUEST &&
        m.sequence == m.rx_sequence) {
      ++p->DelayRequestsReceived;
      // A zero stamp counts as missing, and the slave would not complete an exchange with it, so
      // no answer is sent.
      if (p->RxTimestamp != 0) {
        status = _VoskSendTimeSyncPacket(node, p, VOSK_PTP_DELAY_RESPONSE, static_cast<std::int32_t>(p->SequenceId),
                                         p->RxTimestamp);
        ++p->DelayResponsesSent;
      }
    }
    (void)OxaGetTimeSyncSystemTime(handle, &p->SystemTime);
    // With an interval of 1000 and a last burst at 5000, a reading of 6000 still waits and 6001
    // sends. last_burst starts at 0, so the first burst goes out as soon as the clock reads more
    // than one interval. Requests are served on each pass, whether or not a burst is due.
    if (interval >= p->SystemTime - last_burst) continue;
    if (SendStamped(node, p, VOSK_PTP_SYNC, true)) ++p->SyncsSent;
    // The Follow_Up repeats the Sync's sequence id and carries its transmit stamp. When no attempt
    // latched a stamp there is nothing to report, and it is left out.
    if (p->TxTimestamp != 0) {
      status = _VoskSendTimeSyncPacket(node, p, VOSK_PTP_FOLLOW_UP, static_cast<std::int32_t>(p->SequenceId),
                                       p->TxTimestamp);
      ++p->FollowUpsSent;
    }
    // This is the reading from before the burst, so the time spent sending does not lengthen the
    // period. It is also set after a burst without a stamp, which makes the next try wait a full
    // interval.
    last_burst = p->SystemTime;
  }
  if (buffer != nullptr) OxaFreeMemory(buffer, kSourceFile, __LINE__);
  return status;
}

OXA_STATUS _VoskGenericTestTimesyncSlaveMode(VOSK_ADAPTER_NODE* node, VOSK_TIME_SYNC_TEST_PARAMETERS* p,
                                             std::int32_t* stop) {
  LogSlaveEntry();
  if (node == nullptr || p == nullptr) {
    OxaDebugPrint(kDebugFailure, "Invalid adapter node so test cannot be run\n");
    return OXA_INVALID_PARAMETER;
  }
  OxaDebugPrint(kDebugTable, "Timesync, T1 Hi, T1 Lo, T2 Hi, T2 Lo, T3 Hi, T3 Lo, T4 Hi, T4 Lo, Delay\n");
  OxaDebugPrint(kDebugTable, "Adjustment Buffer, Hi Time, Lo Time, Hi Adj, Lo Adj\n");
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = kTestStateContinuous;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(VOSK_TIME_SYNC_BUFFER_SIZE, kSourceFile, __LINE__));
  // Without samples to collect the slave only corrects its offset.
  p->Samples = nullptr;
  p->SampleCount = 0;
  // With AdjustmentSamples 0, Samples stays null, which CompleteExchange and AdjustFrequency both
  // test for, and the loop runs. Only a failed allocation keeps it from running.
  bool samples_ready = true;
  if (p->AdjustmentSamples != 0) {
    p->Samples = static_cast<VOSK_TIME_SYNC_SAMPLE*>(OxaAllocateMemory(
        static_cast<std::uint32_t>(sizeof(VOSK_TIME_SYNC_SAMPLE)) * p->AdjustmentSamples, kSourceFile, __LINE__));
    samples_ready = p->Samples != nullptr;
  }
  (void)_VoskWaitForLink(node, stop, 0, p->TxrxParameters.IgnoreLinkStatus);

  OXA_STATUS status = OXA_SUCCESS;
  while (buffer != nullptr && samples_ready && !Stopped(stop)) {
    _VoskDetermineAndRunTxRxCallback(node);
    ClockOutput(node, p);
    ReceivedMessage m;
    if (ReceiveMessage(node, p, buffer, false, &m) && m.ptp) {
      if (m.type == VOSK_PTP_SYNC && m.sequence == m.rx_sequence) {
        // A new Sync opens a new exchange. With T1 at 0 a Delay_Resp cannot complete one until the
        // Follow_Up with this sequence id has supplied the matching send time.
        p->T1 = 0;
        p->T2 = 0;
        p->SequenceId = m.sequence;
        ++p->SyncsReceived;
        p->T2 = p->RxTimestamp;
      } else if (m.type == VOSK_PTP_FOLLOW_UP && m.sequence == p->SequenceId && m.stamp) {
        // The Follow_Up carries the Sync's send time as its stamp. Its own arrival time is not
        // used, so the captured sequence id is not compared here.
        p->T1 = m.stamp_value;
        ++p->FollowUpsReceived;
        p->T4 = 0;
        // The request reuses the Sync's sequence id, by which the Delay_Resp is matched below.
        if (SendStamped(node, p, VOSK_PTP_DELAY_REQUEST, false)) {
          p->T3 = p->TxTimestamp;
          ++p->DelayRequestsSent;
        }
      } else if (m.type == VOSK_PTP_DELAY_RESPONSE && m.sequence == p->SequenceId && m.sequence == m.rx_sequence &&
                 m.stamp) {
        p->T4 = m.stamp_value;
        ++p->DelayResponsesReceived;
        // Zero marks a time that is missing, so the clock is corrected only when all four are
        // there.
        if (p->T1 != 0 && p->T2 != 0 && p->T3 != 0 && p->T4 != 0) CompleteExchange(node, p);
      }
    }
    AdjustFrequency(node, p);
  }
  if (buffer != nullptr) OxaFreeMemory(buffer, kSourceFile, __LINE__);
  if (p->Samples != nullptr) OxaFreeMemory(p->Samples, kSourceFile, __LINE__);
  // The record outlives this call, so it must not keep a pointer to the freed array.
  p->Samples = nullptr;
  return status;
}
