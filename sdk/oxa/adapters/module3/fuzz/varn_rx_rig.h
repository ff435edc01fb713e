// A simulated machine with one 10G function (a Frandle SFP port), opened for
// transmit/receive through the adapter layer, started, with its receive unit
// on and the port taking every frame, for the receive fuzz target and the
// test that replays its seeds. Frames arrive at the port as from the wire;
// a hook sees each receive write-back on its way to host memory. One per
// process: the machine is the current one for as long as the rig lives.
// Debug output is off.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/clock.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace varn_rx_fuzz {

class Rig {
 public:
  Rig() {
    const std::uint16_t id = VARN_DEV_ID_FRANDLE_SFP;
    const sim::VarnRow* row = sim::FindVarnRow(id);
    if (row == nullptr) std::abort();
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "varn0"},
        {"bus", 7},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", id},
        {"class_code", 0x020000},
        {"revision", 0},
        {"nvm", {{"file", "varn0.nvm"}, {"size", row->bank_bytes == 0 ? 2048 : 4ull * row->bank_bytes}}},
        {"model", {{"kind", "varn"}, {"device_id", id}, {"revision", 0}}},
    }});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction* function = machine_->machine().FindFunction(0, 7, 0, 0);
    if (function == nullptr) std::abort();
    model_ = dynamic_cast<sim::VarnModel*>(function->model.get());
    if (model_ == nullptr) std::abort();
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = function->LocationWord();
    if (OxaInitializeAdapter(&location, nullptr, &handle_, VARN_INIT_TXRX) != OXA_SUCCESS ||
        OxaStartAdapter(handle_) != OXA_SUCCESS || OxaSetReceiveUnit(handle_, TRUE) != OXA_SUCCESS) {
      std::abort();
    }
    // Every frame taken: unicast and multicast promiscuous, broadcasts accepted.
    (void)OxaWriteMacRegister32(handle_, 0x5080, Register(0x5080) | 0x700);
    WaitForQueue();
    if (!OxaIsQueueEnabled(handle_, 0, FALSE)) std::abort();
    if (OxaGetMaximumFrameSize(handle_, &largest_) != OXA_SUCCESS) std::abort();
    statistics_.resize(512);
  }
  ~Rig() {
    model_->datapath().SetRxWriteBackHook(nullptr);
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    _OxaResetDebugState();
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  std::uint32_t MaximumFrameSize() const { return largest_; }
  std::uint32_t Register(std::uint32_t offset) const {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle_, offset, &value);
    return value;
  }

  // The ring is set up again (and the queue enabled again) only when the type changes.
  bool SetDescriptorType(std::uint32_t type) {
    const OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle_, 0);
    if (queue != nullptr && queue->DescriptorType == type) return true;
    if (OxaSetRxDescriptorType(handle_, type) != OXA_SUCCESS) return false;
    WaitForQueue();
    return true;
  }

  void SetHook(std::function<void(std::uint8_t*, std::size_t)> hook) {
    if (!hook) {
      model_->datapath().SetRxWriteBackHook(nullptr);
      return;
    }
    model_->datapath().SetRxWriteBackHook(
        [hook = std::move(hook)](std::uint32_t, std::uint8_t* d, std::size_t bytes) { hook(d, bytes); });
  }

  // A broadcast frame of `length` bytes (without FCS) arrives at the port;
  // true when the controller put it into the ring.
  bool Arrive(std::uint32_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> frame(length + 4);
    for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
    frame[12] = 0x88;
    frame[13] = 0xB5;
    std::uint32_t c = ~0u;
    for (std::uint32_t i = 0; i < length; ++i) {
      c ^= frame[i];
      for (int b = 0; b < 8; ++b) c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    c = ~c;
    for (int b = 0; b < 4; ++b) frame[length + b] = static_cast<std::uint8_t>(c >> (8 * b));
    const std::uint32_t head = Register(VarnRxRingRegister(0, VARN_RX_HEAD));
    model_->Arrive(frame, sim::now_ns());
    return Register(VarnRxRingRegister(0, VARN_RX_HEAD)) != head;
  }

  // The adapter's statistics now.
  std::vector<std::uint64_t> Statistics() {
    std::fill(statistics_.begin(), statistics_.end(), 0);
    (void)OxaGetAdapterStatistics(handle_, statistics_.data(),
                                  static_cast<std::uint32_t>(statistics_.size() * sizeof(std::uint64_t)));
    return statistics_;
  }

  // Software and controller agree on the ring again: descriptors the
  // controller filled but whose done bit an input took away are marked done
  // and received, so that the next input starts on an empty ring.
  void Resync() {
    OXA_RX_QUEUE_RECORD* queue = _OxaVarnRxQueue(handle_, 0);
    std::vector<std::uint8_t> scratch(16384);
    for (std::uint32_t k = 0; k < queue->DescriptorCount; ++k) {
      const std::uint32_t head = Register(VarnRxRingRegister(0, VARN_RX_HEAD));
      if (queue->NextToClean == head) break;
      VARN_DESCRIPTOR d{};
      _OxaVarnReadRingDescriptor(queue->Ring, queue->NextToClean, &d);
      d.w[queue->DescriptorType == 1 ? 2 : 3] |= 1;
      std::memcpy(static_cast<std::uint8_t*>(queue->Ring) + 16ull * queue->NextToClean, &d, 16);
      std::uint32_t length = static_cast<std::uint32_t>(scratch.size());
      if (OxaReceiveDataOnQueue(handle_, 0, scratch.data(), &length, nullptr) != OXA_SUCCESS) std::abort();
    }
  }

 private:
  void WaitForQueue() {
    for (int wait = 0; wait < 1000 && !OxaIsQueueEnabled(handle_, 0, FALSE); ++wait) OxaDelayMicroseconds(1);
  }

  std::unique_ptr<sim::TempMachine> machine_;
  sim::VarnModel* model_ = nullptr;
  void* driver_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::uint32_t largest_ = 0;
  std::vector<std::uint64_t> statistics_;
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace varn_rx_fuzz
