// A simulated machine with one 40G function (a Dervosk port), opened for
// traffic through the adapter layer and started, for the receive fuzz target
// and the test that replays its seeds. Frames arrive at the port as from the
// wire and reach receive queue 0; a hook sees each receive write-back on its
// way to host memory. One per process: the machine is the current one for as
// long as the rig lives. Debug output is off.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_adapter.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace fjelk_rx_fuzz {

inline constexpr std::uint32_t kTrafficFlags = 0x80000000;

class Rig {
 public:
  Rig()
      : adapter_(FJELK_DEV_ID_DERVOSK_QSFP_A, {{"kind", "fjelk"}, {"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}},
                 kTrafficFlags),
        handle_(adapter_.handle()),
        model_(&adapter_.model()) {
    if (OxaStartAdapter(handle_) != OXA_SUCCESS) std::abort();
    if (OxaGetMaximumFrameSize(handle_, &largest_) != OXA_SUCCESS) std::abort();
    head_ = queue().NextToClean;
    model_->datapath().SetRxWriteBackHook([this](std::uint32_t q, std::uint8_t* d, std::size_t bytes) {
      if (q != 0) return;
      if (hook_) hook_(d, bytes);
      head_ = (head_ + 1) % Usable();
    });
  }
  ~Rig() {
    model_->datapath().SetRxWriteBackHook(nullptr);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_RX_QUEUE_RECORD& queue() const { return _OxaFjelkRxQueue(handle_, 0)->oxa; }
  std::uint32_t MaximumFrameSize() const { return largest_; }
  std::uint32_t BufferSize() const { return _OxaFjelkBufferSize(); }
  bool Wide() const { return queue().DescriptorType == 1; }
  std::uint32_t Usable() const { return Wide() ? queue().DescriptorCount / 2 : queue().DescriptorCount; }
  std::uint32_t DescriptorBytes() const { return Wide() ? 32 : 16; }
  const std::uint8_t* Descriptor(std::uint32_t index) const {
    return static_cast<const std::uint8_t*>(queue().Ring) + std::size_t{index} * DescriptorBytes();
  }
  const std::uint8_t* Buffer(std::uint32_t index) const {
    const std::uint32_t b = Wide() ? 2 * index : index;
    return b < queue().BufferCount ? static_cast<const std::uint8_t*>(queue().Buffers[b]) : nullptr;
  }
  std::uint32_t Tail() const {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle_, FJELK_QRX_TAIL(0), &value);
    return value;
  }
  // Where the controller writes the next frame.
  std::uint32_t Head() const { return head_; }

  // The queue is set up again only when the type changes; the controller
  // then starts again where the new ring does.
  bool SetDescriptorType(std::uint32_t type) {
    if (queue().DescriptorType == type) return true;
    if (OxaSetRxDescriptorType(handle_, type) != OXA_SUCCESS) return false;
    head_ = queue().NextToClean;
    return OxaIsQueueEnabled(handle_, 0, FALSE);
  }

  void SetHook(std::function<void(std::uint8_t*, std::size_t)> hook) { hook_ = std::move(hook); }

  // A broadcast frame of `length` bytes (without FCS; an LLDP frame if asked)
  // arrives at the port; true when the controller put it into the ring.
  bool Arrive(std::uint32_t length, std::uint8_t seed, bool lldp) {
    std::vector<std::uint8_t> frame(length + 4);
    for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
    frame[12] = 0x88;
    frame[13] = lldp ? 0xCC : 0xB5;
    std::uint32_t c = ~0u;
    for (std::uint32_t i = 0; i < length; ++i) {
      c ^= frame[i];
      for (int b = 0; b < 8; ++b) c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    c = ~c;
    for (int b = 0; b < 4; ++b) frame[length + b] = static_cast<std::uint8_t>(c >> (8 * b));
    const std::uint32_t head = head_;
    model_->datapath().InjectFromWire(frame);
    return head_ != head;
  }

  std::vector<std::uint64_t> Statistics() const {
    std::vector<std::uint64_t> counters(FJELK_STATISTICS_COUNTERS, 0);
    (void)OxaGetAdapterStatistics(handle_, counters.data(), FJELK_STATISTICS_BYTES);
    return counters;
  }

  // Software and controller agree on the ring again: descriptors the
  // controller filled but whose done bit an input took away are marked done
  // and received, so that the next input starts on an empty ring.
  void Resync() {
    std::vector<std::uint8_t> scratch(16384);
    for (std::uint32_t k = 0; k < Usable() && queue().NextToClean % Usable() != head_; ++k) {
      std::uint8_t* d = static_cast<std::uint8_t*>(queue().Ring) + std::size_t{queue().NextToClean % Usable()} * DescriptorBytes();
      d[8] |= 1;
      std::uint32_t length = static_cast<std::uint32_t>(scratch.size());
      (void)OxaReceiveDataOnQueue(handle_, 0, scratch.data(), &length, nullptr);
    }
    if (queue().NextToClean % Usable() != head_) std::abort();
  }

 private:
  fjelk_fuzz::Adapter adapter_;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  sim::FjelkModel* model_ = nullptr;
  std::uint32_t largest_ = 0;
  std::uint32_t head_ = 0;
  std::function<void(std::uint8_t*, std::size_t)> hook_;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace fjelk_rx_fuzz
