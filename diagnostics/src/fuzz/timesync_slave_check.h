// Puts the frames of one input on the wire of an opened 1G node with a 1588
// clock and runs the time-sync slave loop over them until none is left on
// its receive queue. What it may take from them: counters only for frames of their
// message type, a master time (T1) and a master receive time (T4) only from
// eight bytes that lie inside a Follow_Up or Delay_Resp frame as it arrived,
// and a clock adjustment only from a complete exchange (a Follow_Up and a
// Delay_Resp taken), never with NoClockAdjust. The sanitizers catch reads outside the buffer and a
// division by zero (AdjustmentSamples 0 among them).
//
// Input: byte 0 bits 0-1 AdjustmentSamples, bit 2 NoClockAdjust; then up to
// six frames, each a length byte n and n bytes: the frame from byte 12 on
// (the addresses are the node's and a peer's; the model pads to 60 bytes).
// Shared by the fuzz target and the seed replay.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"

namespace timesync_slave_check {

struct Result {
  const char* failure;     // null when every check held
  std::size_t frames;      // frames put on the wire
  bool exchanged;          // the slave completed an exchange
  bool adjusted;           // the clock moved against virtual time
  std::uint32_t samples;   // samples the slave held at the end
};

inline constexpr std::uint8_t kPeer[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x77};
inline constexpr std::size_t kMaximumFrames = 6;
inline constexpr std::size_t kMinimumFrame = 60;
inline constexpr std::size_t kPtpAt = 14;   // the header behind the addresses
inline constexpr std::size_t kPtpHeader = 34;
inline constexpr std::uint32_t kCallBound = 1000;

inline std::vector<std::vector<std::uint8_t>> Frames(const VOSK_ADAPTER_NODE* node, const std::uint8_t* data,
                                                     std::size_t size) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t at = 1;
  while (at < size && frames.size() < kMaximumFrames) {
    const std::size_t n = data[at++];
    const std::size_t take = n < size - at ? n : size - at;
    std::vector<std::uint8_t> f(node->MacAddress, node->MacAddress + 6);
    f.insert(f.end(), kPeer, kPeer + 6);
    f.insert(f.end(), data + at, data + at + take);
    at += take;
    if (f.size() < kMinimumFrame) f.resize(kMinimumFrame, 0);
    if (f[12] == 0x81 && f[13] == 0x00) f[13] = 0x01;  // no VLAN tag for the MAC to strip
    frames.push_back(std::move(f));
  }
  return frames;
}

// Whether a frame as it arrives carries a PTP message of the type: the byte
// after the EtherType 0x88F7, directly behind the addresses or behind one
// 4-byte tag.
inline bool CarriesType(const std::vector<std::uint8_t>& f, std::uint8_t type) {
  for (const std::size_t ethertype : {std::size_t{12}, std::size_t{16}}) {
    const std::size_t header = ethertype + 2;
    if (f.size() >= header + kPtpHeader && f[ethertype] == 0x88 && f[ethertype + 1] == 0xF7 && f[header] == type)
      return true;
  }
  return false;
}

// Whether the eight bytes of value lie inside one of the frames of the type.
inline bool InsideOneOf(const std::vector<std::vector<std::uint8_t>>& frames, std::uint8_t type,
                        std::uint64_t value) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &value, 8);
  for (const auto& f : frames) {
    if (!CarriesType(f, type)) continue;
    for (std::size_t at = kPtpAt + kPtpHeader; at + 8 <= f.size(); ++at)
      if (std::memcmp(f.data() + at, bytes, 8) == 0) return true;
  }
  return false;
}

inline std::size_t CountOf(const std::vector<std::vector<std::uint8_t>>& frames, std::uint8_t type) {
  std::size_t n = 0;
  for (const auto& f : frames) n += CarriesType(f, type) ? 1 : 0;
  return n;
}

// The node's clock less virtual time.
inline std::int64_t ClockOffset(VOSK_ADAPTER_NODE* node) {
  std::uint64_t t = 0;
  (void)OxaGetTimeSyncSystemTime(node->AdapterHandle, &t);
  return static_cast<std::int64_t>(t - sim::now_ns());
}

inline std::uint64_t Received(VOSK_ADAPTER_NODE* node) {
  return std::atomic_ref<std::uint64_t>(node->Statistics.PacketsReceived).load(std::memory_order_relaxed);
}

inline Result Check(sim::Machine& machine, sim::TolvaModel* model, VOSK_ADAPTER_NODE* node, const std::uint8_t* data,
                    std::size_t size) {
  Result r{nullptr, 0, false, false, 0};
  if (size == 0) return r;
  const std::vector<std::vector<std::uint8_t>> frames = Frames(node, data, size);
  r.frames = frames.size();

  VOSK_TIME_SYNC_TEST_PARAMETERS p{};
  p.TxrxParameters.PacketFormat = 0xFFFFFFFFFF020001ull;
  p.TxrxParameters.IgnoreLinkStatus = 1;
  p.Mode = 1;
  p.ClockPeriod = {1, 0};
  p.SyncInterval = {10'000'000, 0};
  p.AdjustmentSamples = data[0] & 3;
  p.NoClockAdjust = (data[0] & 4) != 0 ? 1 : 0;

  (void)OxaFlushRxQueue(node->AdapterHandle, 0);
  std::uint64_t stale = 0;
  (void)OxaGetTimeSyncRxTimestamp(node->AdapterHandle, &stale);
  const std::uint64_t before = Received(node);
  const std::int64_t offset_before = ClockOffset(node);
  {
    std::lock_guard lock(machine.lock());
    for (const auto& f : frames) model->FromCable(f);
  }

  // The slave's progress callback, due each millisecond of virtual time and
  // run between its receive steps, stops it once nothing waits on the queue
  // (every frame put there has been taken) or after a bound of calls.
  struct Watch {
    VOSK_ADAPTER_NODE* node;
    std::int32_t stop;
    std::uint32_t calls;
  };
  Watch watch{node, 0, 0};
  node->CallbackInterval = 1;
  node->CallbackTimestamp = 0;
  node->CallbackContext = &watch;
  node->Callback = [](void* context) {
    auto* w = static_cast<Watch*>(context);
    std::uint32_t waiting = 0;
    const bool empty =
        OxaGetReceiveResourceCountOnQueue(w->node->AdapterHandle, 0, &waiting) != OXA_SUCCESS || waiting == 0;
    if (empty || ++w->calls > kCallBound) std::atomic_ref<std::int32_t>(w->stop).store(1, std::memory_order_relaxed);
  };
  std::atomic<bool> finished{false};
  OXA_STATUS status = 1;
  std::thread slave([&] {
    status = _VoskGenericTestTimesyncSlaveMode(node, &p, &watch.stop);
    finished.store(true);
  });
  // Virtual time moves on meanwhile, a millisecond a step, so the callback
  // comes due.
  while (!finished.load()) {
    sim::advance_ns(1'000'000);
    std::this_thread::yield();
  }
  slave.join();
  node->CallbackInterval = 0;
  node->Callback = nullptr;
  node->CallbackContext = nullptr;
  const bool timely = watch.calls <= kCallBound;
  const std::int64_t offset_after = ClockOffset(node);
  r.exchanged = p.SystemTime != 0;
  r.adjusted = offset_after != offset_before;
  r.samples = p.SampleCount;

  if (!timely) return r.failure = "the slave did not take the frames in time", r;
  if (status != OXA_SUCCESS) return r.failure = "the slave loop failed", r;
  if (Received(node) - before > frames.size()) return r.failure = "more frames received than were sent", r;
  if (p.SyncsReceived > CountOf(frames, VOSK_PTP_SYNC) || p.FollowUpsReceived > CountOf(frames, VOSK_PTP_FOLLOW_UP) ||
      p.DelayResponsesReceived > CountOf(frames, VOSK_PTP_DELAY_RESPONSE))
    return r.failure = "a message was counted that no frame of its type carried", r;
  if (p.T1 != 0 && !InsideOneOf(frames, VOSK_PTP_FOLLOW_UP, p.T1))
    return r.failure = "T1 is not eight bytes of a Follow_Up as it arrived", r;
  if (p.T4 != 0 && !InsideOneOf(frames, VOSK_PTP_DELAY_RESPONSE, p.T4))
    return r.failure = "T4 is not eight bytes of a Delay_Resp as it arrived", r;
  // A later Sync clears T1 and T2 again: the exchange shows in SystemTime,
  // read only when one completes, and in the counters of the frames it took.
  if (r.adjusted && (p.NoClockAdjust != 0 || !r.exchanged || p.FollowUpsReceived == 0 || p.DelayResponsesReceived == 0))
    return r.failure = "the clock moved without a complete exchange", r;
  if (p.SampleCount > p.AdjustmentSamples) return r.failure = "more samples than AdjustmentSamples", r;
  if (p.Samples != nullptr) return r.failure = "the samples were not freed", r;
  return r;
}

}  // namespace timesync_slave_check
