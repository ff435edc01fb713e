// One 32-bit register read of a 40G adapter (its NVM status register in
// BAR 0), in this process: the SDK's OS layer opens the simulated driver as
// the tools do. One read per iteration, so the Time column is ns per read.
// The argument is the machine: the generic PCI function and 1 or 16 40G
// adapters (the first adapter is read).
//  - Register/ControlRequest: OxaReadMappedMemory32 on BAR 0 mapped by the
//    driver, user mapping off (the tools' default): one control request to
//    the driver stand-in per read.
//  - Register/MappedLoad: the same with user mapping on: a load from the
//    process's mapping, which the host seam hands to the machine.
//  - Register/AdapterLayer: OxaReadMacRegister32 on the adapter opened with
//    wickmor's init flags, the way the family code reads its registers.
//  - Register/ModelOnly: the device model's own read of the register, no
//    access path: the floor the other three stand on.
// Every case checks once, before timing, that it reads the model's value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/bench/bench_machines.h"
#include "sdk/oxa/bench/sdk_session.h"
#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace {

constexpr std::uint32_t kNvmStatus = 0xB6100;  // 40G NVM status register, BAR 0
constexpr std::uint16_t k40GDeviceId = 0x4A01;
constexpr int kBar0 = 0;

// The session on the machine with that many 40G adapters; the one of the
// previous case is closed first (the SDK's OS layer is process-wide).
bench::SdkSession& Session(int adapters) {
  static std::unique_ptr<bench::SdkSession> session;
  static int current = -1;
  if (current != adapters) {
    session.reset();
    session = std::make_unique<bench::SdkSession>(bench::FortyGigMachineDescription(adapters));
    current = adapters;
  }
  return *session;
}

// The first 40G function of the session's machine.
sim::PciFunction& FirstAdapter(bench::SdkSession& session) {
  for (const auto& f : session.machine().functions)
    if (f->config.Read(2, 2) == k40GDeviceId) return *f;
  std::abort();
}

std::uint32_t ModelValue(sim::PciFunction& f) {
  return static_cast<std::uint32_t>(f.model->Read(kBar0, kNvmStatus, 4));
}

// Reads the register through BAR 0 mapped by the driver, in the given
// user-mapping mode (the mapping is made in that mode too, as the SDK does).
void MappedRead(benchmark::State& state, bool user_mapping) {
  bench::SdkSession& session = Session(static_cast<int>(state.range(0)));
  sim::PciFunction& f = FirstAdapter(session);
  const BOOLEAN saved_flag = _OxaIsUserMappingEnabled();
  const std::uint8_t saved_setting = _OxaGetMapToUserSetting();
  if (user_mapping) OxaEnableUserMapping();
  else OxaDisableUserMapping();
  void* base = nullptr;
  std::uint32_t length = static_cast<std::uint32_t>(f.Windows()[kBar0].size);
  if (OxaMapPhysicalMemory(&base, f.Windows()[kBar0].base, &length) != OXA_SUCCESS || base == nullptr) {
    state.SkipWithError("BAR 0 not mapped");
  } else {
    volatile void* reg = static_cast<std::uint8_t*>(base) + kNvmStatus;
    if (OxaReadMappedMemory32(reg) != ModelValue(f)) state.SkipWithError("the read does not reach the register");
    for (auto _ : state) benchmark::DoNotOptimize(OxaReadMappedMemory32(reg));
    (void)OxaUnmapPhysicalMemory(base, f.Windows()[kBar0].base, length);
  }
  _OxaSetUserMappingFlag(saved_flag);
  _OxaSetMapToUserSetting(saved_setting);
}

void ControlRequest(benchmark::State& state) { MappedRead(state, false); }
void MappedLoad(benchmark::State& state) { MappedRead(state, true); }

void AdapterLayer(benchmark::State& state) {
  bench::SdkSession& session = Session(static_cast<int>(state.range(0)));
  sim::PciFunction& f = FirstAdapter(session);
  VOSK_ADAPTER_NODE* node = session.Find(k40GDeviceId);
  bool base_driver = false;
  if (node == nullptr || bench::SdkSession::Open(node, &base_driver) != OXA_SUCCESS) {
    state.SkipWithError("the adapter does not open");
    return;
  }
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::uint32_t value = 0;
  if (OxaReadMacRegister32(handle, kNvmStatus, &value) != OXA_SUCCESS || value != ModelValue(f))
    state.SkipWithError("the read does not reach the register");
  for (auto _ : state) {
    benchmark::DoNotOptimize(OxaReadMacRegister32(handle, kNvmStatus, &value));
    benchmark::DoNotOptimize(value);
  }
  if (base_driver) state.SetLabel("base driver");
  (void)VoskReleaseAdapter(node);
}

void ModelOnly(benchmark::State& state) {
  sim::PciFunction& f = FirstAdapter(Session(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(ModelValue(f));
}

// The cases of one machine run together: a case on another machine
// rebuilds the session.
BENCHMARK(ControlRequest)->Name("Register/ControlRequest")->Arg(1);
BENCHMARK(MappedLoad)->Name("Register/MappedLoad")->Arg(1);
BENCHMARK(AdapterLayer)->Name("Register/AdapterLayer")->Arg(1);
BENCHMARK(ModelOnly)->Name("Register/ModelOnly")->Arg(1);
BENCHMARK(ControlRequest)->Name("Register/ControlRequest")->Arg(16);
BENCHMARK(MappedLoad)->Name("Register/MappedLoad")->Arg(16);
BENCHMARK(AdapterLayer)->Name("Register/AdapterLayer")->Arg(16);
BENCHMARK(ModelOnly)->Name("Register/ModelOnly")->Arg(16);

}  // namespace
