// The SDK in this process on a simulated machine, for the benchmarks that
// call it directly: the machine of a description in a temporary folder
// (current for the process), the OS layer started as the tools start it (it
// opens the simulated driver through the host seam) and the adapter list
// scanned as wickmor scans it. Adapters are opened with wickmor's init flags.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace bench {

// wickmor's init flags, and the changes of its second attempt (forced
// base-driver access), which it always takes for the 100G family (module 7).
inline constexpr std::uint32_t kWickmorInitFlags = 0x68001820;
inline constexpr std::uint32_t kInitFlagCleared = 0x1000;
inline constexpr std::uint32_t kInitFlagForceBaseDriver = 0x2000;
inline constexpr OXA_STATUS kMemoryExclusive = 0xC86A8027;
inline constexpr OXA_MODULE_NUMBER k100GModule = 7;

class SdkSession {
 public:
  // A description that does not load, or an OS layer or adapter scan that
  // fails, ends the process with a message.
  explicit SdkSession(const nlohmann::json& description)
      : machine_(std::make_unique<sim::TempMachine>(description)) {
    ::unsetenv("TORQ_DEBUG_LOG");
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) Fail("the OS layer does not start");
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) Fail("no adapters");
  }
  ~SdkSession() {
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    machine_.reset();
  }
  SdkSession(const SdkSession&) = delete;
  SdkSession& operator=(const SdkSession&) = delete;

  sim::Machine& machine() { return machine_->machine(); }

  // The first listed adapter with the PCI device id; null when none.
  VOSK_ADAPTER_NODE* Find(std::uint16_t device_id) {
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, static_cast<std::int32_t>(i));
      if (VoskGetAdapterDeviceInfo(node)->DeviceInfo.DeviceId == device_id) return node;
    }
    return nullptr;
  }

  // Opens the node as wickmor does: the 100G family with forced base-driver
  // access, the others first as they are and again with it when the adapter
  // answers that its memory is held by the base driver. *base_driver tells
  // which way it was opened.
  static OXA_STATUS Open(VOSK_ADAPTER_NODE* node, bool* base_driver) {
    const std::uint32_t forced = (kWickmorInitFlags & ~kInitFlagCleared) | kInitFlagForceBaseDriver;
    OXA_MODULE_NUMBER module = 0;
    const bool is_100g = _OxaFindModuleForLocation(VoskGetAdapterLocation(node), &module) && module == k100GModule;
    *base_driver = is_100g;
    OXA_STATUS status = VoskInitializeAdapter(is_100g ? forced : kWickmorInitFlags, node);
    if (status == kMemoryExclusive) {
      *base_driver = true;
      status = VoskInitializeAdapter(forced, node);
    }
    return status;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "SDK session: %s\n", what);
    machine_.reset();  // removes the folder
    std::exit(1);
  }

  std::unique_ptr<sim::TempMachine> machine_;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
};

}  // namespace bench
