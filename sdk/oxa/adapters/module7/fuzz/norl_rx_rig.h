// An open 100G adapter and its controller as the receive and control-queue
// fuzz checks use them (Port), and a simulated machine with one 100G
// function (the controller with its factory image) opened for
// transmit/receive through the adapter layer for the fuzz targets (Rig; one
// per process: the machine is the current one for as long as the rig
// lives). Frames arrive at the port as from the wire and reach receive queue
// 0; a hook sees each receive write-back on its way to host memory. Debug
// output is off.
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

#include "host/files.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/norl_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace norl_rx_fuzz {

// Open flags that start transmit and receive.
inline constexpr std::uint32_t kTrafficFlags = 0xF0000000;

// An open 100G adapter and its controller: the receive queue 0 views, the
// write-back hook and the frames of the receive check, and the firmware of
// the control-queue check.
class Port {
 public:
  Port(OXA_ADAPTER_HANDLE handle, sim::NorlModel& model) : model_(&model), handle_(handle) {
    if (OxaGetMaximumFrameSize(handle_, &largest_) != OXA_SUCCESS) std::abort();
    head_ = queue().next_to_clean;
    model_->datapath().SetRxWriteBackHook([this](std::uint32_t q, std::uint8_t* d, std::size_t bytes) {
      if (q != 0) return;
      if (hook_) hook_(d, bytes);
      head_ = (head_ + 1) % Usable();
    });
  }
  ~Port() { model_->datapath().SetRxWriteBackHook(nullptr); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  sim::NorlModel& model() const { return *model_; }
  NORL_RX_RING& queue() const { return *_OxaNorlRxRing(handle_, 0); }
  std::uint32_t MaximumFrameSize() const { return largest_; }
  std::uint32_t BufferSize() const { return NORL_MAX_FRAME_SIZE; }
  bool Wide() const { return queue().descriptor_type == 1; }
  std::uint32_t Usable() const { return Wide() ? queue().descriptor_count / 2 : queue().descriptor_count; }
  std::uint32_t DescriptorBytes() const { return Wide() ? 32 : 16; }
  const std::uint8_t* Descriptor(std::uint32_t index) const {
    return static_cast<const std::uint8_t*>(queue().ring) + std::size_t{index} * DescriptorBytes();
  }
  const std::uint8_t* Buffer(std::uint32_t index) const {
    const std::uint32_t b = Wide() ? 2 * index : index;
    return b < queue().buffer_count ? static_cast<const std::uint8_t*>(queue().buffers[b]) : nullptr;
  }
  std::uint32_t Tail() const {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle_, sim::kNorlRegRxTail, &value);
    return value;
  }
  // Where the controller writes the next frame.
  std::uint32_t Head() const { return head_; }

  // The queue is set up again only when the type changes; the controller
  // then starts again where the new ring does.
  bool SetDescriptorType(std::uint32_t type) {
    if (queue().descriptor_type == type) return true;
    if (OxaSetRxDescriptorType(handle_, type) != OXA_SUCCESS) return false;
    head_ = queue().next_to_clean;
    return OxaIsQueueEnabled(handle_, 0, FALSE);
  }

  void SetHook(std::function<void(std::uint8_t*, std::size_t)> hook) { hook_ = std::move(hook); }

  // A broadcast frame of `length` bytes (an LLDP frame if asked) arrives at
  // the port; true when the controller put it into the ring.
  bool Arrive(std::uint32_t length, std::uint8_t seed, bool lldp) {
    std::vector<std::uint8_t> frame(length);
    for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
    frame[12] = 0x88;
    frame[13] = lldp ? 0xCC : 0xB5;
    const std::uint32_t head = head_;
    model_->datapath().InjectFromWire(frame);
    return head_ != head;
  }

  std::vector<std::uint64_t> Statistics() const {
    std::vector<std::uint64_t> counters(NORL_STATISTICS_COUNTERS, 0);
    (void)OxaGetAdapterStatistics(handle_, counters.data(), NORL_STATISTICS_COUNTERS * 8);
    return counters;
  }

  // Software and controller agree on the ring again: descriptors the
  // controller filled but whose done bit an input took away are marked done
  // and received, so that the next input starts on an empty ring.
  void Resync() {
    std::vector<std::uint8_t> scratch(16384);
    for (std::uint32_t k = 0; k < Usable() && queue().next_to_clean % Usable() != head_; ++k) {
      std::uint8_t* d = static_cast<std::uint8_t*>(queue().ring) + std::size_t{queue().next_to_clean % Usable()} * DescriptorBytes();
      d[8] |= 1;
      std::uint32_t length = static_cast<std::uint32_t>(scratch.size());
      (void)OxaReceiveDataOnQueue(handle_, 0, scratch.data(), &length, nullptr);
    }
    if (queue().next_to_clean % Usable() != head_) std::abort();
  }

 private:
  sim::NorlModel* model_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::uint32_t largest_ = 0;
  std::uint32_t head_ = 0;
  std::function<void(std::uint8_t*, std::size_t)> hook_;
};

// A machine of its own with the function opened: the fuzz targets' rig.
class Rig {
 public:
  Rig() {
    const std::uint64_t bar0 = 0xE0000000ull;
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "norl0"},
        {"bus", 0x5E},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", NORL_DEV_ID_SKERROW_QSFP},
        {"class_code", 0x020000},
        {"revision", 0},
        {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", bar0}, {"size", 0x2000000}}})},
        {"nvm", {{"file", "norl0.nvm"}, {"size", 8388608}}},
        {"model", {{"kind", "norl"}, {"device_id", NORL_DEV_ID_SKERROW_QSFP}}},
    }});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction& pci = *machine_->machine().functions[0];
    model_ = dynamic_cast<sim::NorlModel*>(pci.model.get());
    if (model_ == nullptr) std::abort();
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    info.VendorId = OXA_MAKER_VENDOR_ID;
    info.DeviceId = NORL_DEV_ID_SKERROW_QSFP;
    info.Class = 0x02;
    info.ResourceCount = 1;
    info.Resources[0] = {OXA_RESOURCE_MEMORY, bar0};
    info.Location = location;
    if (OxaInitializeAdapter(&location, &info, &handle_, kTrafficFlags) != OXA_SUCCESS) std::abort();
    port_ = std::make_unique<Port>(handle_, *model_);
  }
  ~Rig() {
    port_.reset();
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    _OxaResetDebugState();
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Port& port() { return *port_; }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::NorlModel* model_ = nullptr;
  void* driver_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::unique_ptr<Port> port_;
};

inline Port& ThePort() {
  static Rig rig;
  return rig.port();
}

}  // namespace norl_rx_fuzz
