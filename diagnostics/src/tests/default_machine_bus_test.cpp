// The suites that open one adapter on the default machine cut down to that
// adapter's bus (default_machine_bus.h) open the same adapter as on the whole
// machine: same device id, same MAC address, same family module, and the
// cut machine lists only that bus's adapters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/default_machine_bus.h"
#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/temp_machine.h"

namespace default_machine_bus_test {

// Plain copies of what the test compares, so an entry stays usable after ListAdapters has freed
// the adapter list and torn down the machine its nodes came from.
struct Listed {
  std::uint16_t device_id = 0;
  std::uint32_t module = 0;
  // Holds the raw bytes of the node's MacAddress, not printable text; the explicit length in
  // assign keeps zero bytes, which a C-string copy would stop at.
  std::string mac;
};

// Every adapter the machine lists, in list order.
std::vector<Listed> ListAdapters(const nlohmann::json& description) {
  _OxaResetDebugState();
  unsetenv("TORQ_DEBUG_LOG");
  // Declared outside the block so the results outlive the TempMachine, which is destroyed at the
  // closing brace, after the driver handle has been closed.
  std::vector<Listed> listed;
  {
    sim::TempMachine machine(description);
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    // The && skips the scan when the OS layer fails to start. Either failure yields an empty
    // vector rather than a test failure here; the caller's ASSERTs on size and on a found adapter
    // catch it.
    if (OxaInitializeOsLayer(nullptr) == OXA_SUCCESS &&
        VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list) == OXA_SUCCESS) {
      for (std::uint32_t i = 0; i < VoskGetAdapterCount(list); ++i) {
        VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list, static_cast<std::int32_t>(i));
        Listed l;
        l.device_id = VoskGetAdapterDeviceInfo(n)->DeviceInfo.DeviceId;
        l.module = OxaGetDeviceModuleNumber(VoskGetAdapterLocation(n));
        l.mac.assign(reinterpret_cast<const char*>(n->MacAddress), sizeof n->MacAddress);
        listed.push_back(l);
      }
    }
    VoskFreeAdapterList(&list);
    (void)OxaExitOsLayer();
    // The handle is process-wide state, so it is closed and then marked invalid; otherwise the
    // next call, which builds another machine, would start with a stale handle.
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
  }
  return listed;
}

struct Case {
  const char* name;
  // A plain function pointer carries no captured id, which is why CutToDevice and HasId take the
  // id as a template argument.
  nlohmann::json (*cut)();
  bool (*wanted)(const Listed&);  // the suite's choice: the first listed adapter it accepts
};

template <std::uint16_t Id>
bool HasId(const Listed& l) {
  return l.device_id == Id;
}
// Selects by the library's module number, while CutToTolva selects by the description's model
// kind; the 1G case checks that both lead to the same adapter.
bool FirstOfModule0(const Listed& l) { return l.module == 0; }
template <std::uint16_t Id>
nlohmann::json CutToDevice() {
  return DefaultMachineBusOfDevice(Id);
}
nlohmann::json CutToTolva() { return DefaultMachineBusOfKind("tolva"); }

// The result points into `listed`, so that vector must outlive it and stay unmodified; null means
// no entry was accepted.
const Listed* FirstWanted(const std::vector<Listed>& listed, bool (*wanted)(const Listed&)) {
  for (const Listed& l : listed)
    if (wanted(l)) return &l;
  return nullptr;
}

TEST(DefaultMachineBus, TheSuitesAdapterIsTheOneTheWholeMachineListsFirst) {
  const std::vector<Listed> whole = ListAdapters(sim::DefaultMachineDescription());
  ASSERT_GT(whole.size(), 4u);
  const Case cases[] = {
      {"1G family (packet tx/rx suites)", CutToTolva, FirstOfModule0},
      {"0x1A80", CutToDevice<0x1A80>, HasId<0x1A80>},
      {"0x1AB0", CutToDevice<0x1AB0>, HasId<0x1AB0>},
      {"0x5C25", CutToDevice<0x5C25>, HasId<0x5C25>},
      {"0x5C62", CutToDevice<0x5C62>, HasId<0x5C62>},
      {"0x4A01", CutToDevice<0x4A01>, HasId<0x4A01>},
      {"0x7A00", CutToDevice<0x7A00>, HasId<0x7A00>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Listed* expected = FirstWanted(whole, c.wanted);
    ASSERT_NE(expected, nullptr);
    const std::vector<Listed> cut = ListAdapters(c.cut());
    // Strictly fewer, because a cut that matched nothing falls back to the whole machine and would
    // pass the comparisons below.
    EXPECT_LT(cut.size(), whole.size());
    const Listed* found = FirstWanted(cut, c.wanted);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->device_id, expected->device_id);
    EXPECT_EQ(found->module, expected->module);
    EXPECT_EQ(found->mac, expected->mac);
    // Every adapter of the cut machine is one of the whole machine's.
    for (const Listed& l : cut) {
      bool known = false;
      for (const Listed& w : whole) known = known || (w.mac == l.mac && w.device_id == l.device_id);
      EXPECT_TRUE(known) << std::hex << l.device_id;
    }
  }
}

TEST(DefaultMachineBus, AnIdNoFunctionHasLeavesTheWholeMachine) {
  EXPECT_EQ(DefaultMachineFirstBus([](const nlohmann::json&) { return false; }), -1);
  EXPECT_EQ(DefaultMachineBusOfDevice(0xBEEF), sim::DefaultMachineDescription());
  EXPECT_EQ(DefaultMachineBusOfKind("no such kind"), sim::DefaultMachineDescription());
}

}  // namespace default_machine_bus_test
