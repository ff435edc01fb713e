// Flash-module reads through the SDK's public API, in this process, on the
// default machine: one case per family whose adapters carry signed modules
// (the ENA "YES" rows of `wickmor /DEVICES`). The adapter is opened as
// wickmor opens it; each iteration reads every supported and signed module
// of it whole with OxaReadFlashModule, as the signature check reads them.
// Counter module_bytes: module bytes read per second (shown as M/s: MB/s);
// the label names the modules and their bytes. Before timing, each module must read back successfully
// and not blank.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/bench/sdk_session.h"

namespace {

constexpr OXA_FLASH_MODULE_ID kModuleIds = 36;  // ids wickmor walks: 0 to 35

bench::SdkSession& Session() {
  static bench::SdkSession session(sim::DefaultMachineDescription());
  return session;
}

struct Module {
  OXA_FLASH_MODULE_ID id;
  std::vector<std::uint8_t> buffer;
};

OXA_STATUS ReadAll(OXA_ADAPTER_HANDLE handle, std::vector<Module>& modules) {
  for (Module& m : modules) {
    const OXA_STATUS status =
        OxaReadFlashModule(handle, m.id, 0, m.buffer.data(), static_cast<std::uint32_t>(m.buffer.size()));
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

void FlashModules(benchmark::State& state, std::uint16_t device_id) {
  VOSK_ADAPTER_NODE* node = Session().Find(device_id);
  bool base_driver = false;
  if (node == nullptr || bench::SdkSession::Open(node, &base_driver) != OXA_SUCCESS) {
    state.SkipWithError("the adapter does not open");
    return;
  }
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::vector<Module> modules;
  std::string label;
  double bytes = 0;
  for (OXA_FLASH_MODULE_ID id = 0; id < kModuleIds; ++id) {
    if (!OxaIsFlashModuleSupported(handle, id) || !OxaIsFlashModuleSigned(handle, id)) continue;
    std::uint32_t size = 0;
    if (OxaGetFlashModuleSize(handle, id, &size) != OXA_SUCCESS || size == 0) {
      state.SkipWithError("a signed module has no size");
      break;
    }
    modules.push_back({id, std::vector<std::uint8_t>(size)});
    label += (label.empty() ? "modules " : ",") + std::to_string(id);
    bytes += size;
  }
  const auto is_blank = [](const Module& m) {
    return std::all_of(m.buffer.begin(), m.buffer.end(), [](std::uint8_t b) { return b == 0xFF; });
  };
  if (modules.empty()) state.SkipWithError("no signed modules");
  else if (ReadAll(handle, modules) != OXA_SUCCESS) state.SkipWithError("a module read failed");
  else if (std::any_of(modules.begin(), modules.end(), is_blank)) state.SkipWithError("a module reads blank");
  for (auto _ : state) {
    if (ReadAll(handle, modules) != OXA_SUCCESS) {
      state.SkipWithError("a module read failed");
      break;
    }
  }
  state.counters["module_bytes"] =
      benchmark::Counter(bytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(label + ": " + std::to_string(static_cast<long long>(bytes)) + " B" +
                 (base_driver ? ", base driver" : ""));
  (void)VoskReleaseAdapter(node);
}

BENCHMARK_CAPTURE(FlashModules, 40G, 0x4A01)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FlashModules, 100G, 0x7A00)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FlashModules, Mendo10G, 0x5C62)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FlashModules, MendoEMx10G, 0x5C75)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FlashModules, MendoEMa10G, 0x5C8A)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FlashModules, Pembrix1G, 0x1AB0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
