// The 10G family's halves of the library's feature tests on one-adapter
// machines: the PF-to-VF mailbox check (a mailbox that keeps nothing fails
// it), the 5-tuple filter set the library's 5-tuple test steers by (and the
// set's state without receive queues), the Skimmet filter set of the tunnel
// filter tests, and the loopback the time-sync wrapper chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_varn_setups_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr int kSulvek = 0x70, kFrandle = 0x71, kMendo = 0x73;

// One port of the default machine's adapter on `bus`, opened with `flags`,
// its model fields updated from `model`; the debug log of `mask` captured
// while `run` runs.
class SetupsPort {
 public:
  SetupsPort(const nlohmann::json& description, std::uint32_t flags) {
    node_ = DiagOpenFirstNode(description, flags, machine_, list_);
  }
  static nlohmann::json Bus(int bus, const nlohmann::json& model = nlohmann::json::object()) {
    nlohmann::json d = DiagDefaultMachineBus(bus, model);
    d["pci"]["functions"] = nlohmann::json::array({d["pci"]["functions"][0]});
    return d;
  }
  ~SetupsPort() {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    DiagCloseNode(machine_, list_, node_);
  }
  VOSK_ADAPTER_NODE* node() const { return node_; }
  template <typename Run>
  std::string Logged(std::uint32_t mask, Run run) {
    const std::filesystem::path log = machine_->directory() / "setups.log";
    EXPECT_TRUE(DiagStartLog(log, mask));
    run();
    std::string text = DiagLogText(log);
    OxaSetDebugPrintMask(0);
    return text;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

// ---- the slots by generation ----

TEST(VarnSetupsSlots, MailboxEverywhereTupleSetFrandleToYarvelSkimmetSetFromMendo) {
  for (int bus = kSulvek; bus <= 0x75; ++bus) {
    SCOPED_TRACE(bus);
    SetupsPort port(SetupsPort::Bus(bus), VOSK_INIT_FLAG_TXRX);
    ASSERT_NE(port.node(), nullptr);
    const bool tuple = bus == kFrandle || bus == 0x72;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestIovMailbox>(port.node()), &_VoskVarnTestIovMailbox);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_BuildTupleFilters>(port.node()), tuple ? &_VoskVarnSetupTupleFilters : nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(port.node()),
              bus >= kMendo ? &_VoskVarnSetupSkimmetFilters : nullptr);
  }
}

// A missing record is refused, not read.
TEST(VarnSetupsSlots, MissingRecordsAreRefused) {
  SetupsPort port(SetupsPort::Bus(kMendo), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(port.node(), nullptr);
  EXPECT_EQ(_VoskVarnSetupTupleFilters(port.node(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnSetupSkimmetFilters(port.node(), 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestIovMailbox(nullptr, nullptr, nullptr), OXA_INVALID_PARAMETER);
}

// ---- mailbox ----

struct MailboxCase {
  const char* name;
  int bus;
  nlohmann::json model;
  OXA_STATUS status;
  const char* line;
};

TEST(VarnSetupsMailbox, WordSentToVfZeroMustComeBack) {
  const MailboxCase cases[] = {
      {"Healthy", kFrandle, nlohmann::json::object(), OXA_SUCCESS, " Mail sent successfully\n"},
      {"Dropped", kFrandle, {{"mailbox_drop", true}}, kNotReceived,
       " Message was not correct. Received nothing or 0x00000000 instead of 0xDEADBEEF\n"},
      // Sulvek has no VF mailboxes: nothing is read back.
      {"NoMailbox", kSulvek, nlohmann::json::object(), kNotReceived, "Received nothing or 0x00000000"},
  };
  for (const MailboxCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupsPort port(SetupsPort::Bus(c.bus, c.model), VOSK_INIT_FLAG_TXRX);
    ASSERT_NE(port.node(), nullptr);
    const auto slot = VoskSlot<VOSK_SLOT_TestIovMailbox>(port.node());
    ASSERT_EQ(slot, &_VoskVarnTestIovMailbox);
    OXA_STATUS status = 1;
    const std::string log = port.Logged(0x900000, [&] { status = slot(port.node(), nullptr, nullptr); });
    EXPECT_EQ(status, c.status);
    EXPECT_NE(log.find(" Sending message 0xDEADBEEF from PF to VF0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// ---- 5-tuple filters ----

VARN_TUPLE_ENTRY TupleEntry(const OXA_TUPLE_FILTER_SETTINGS& s, std::uint32_t i) {
  VARN_TUPLE_ENTRY e;
  std::memcpy(&e, &s.Filters[i], sizeof e);
  return e;
}

std::uint32_t TupleDefaultQueue(const OXA_TUPLE_FILTER_SETTINGS& s, std::uint32_t protocol) {
  std::uint32_t q = 0;
  std::memcpy(&q, s.Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES + 4 * protocol, sizeof q);
  return q;
}

// The set the slot builds on a port, with the caller's queue bytes preset to
// 0x55 so that filters left without a queue show it.
std::vector<OXA_TUPLE_FILTER> TupleBuild(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* s, OXA_STATUS* status) {
  const std::uint32_t count = OxaGetFilterCount(node->AdapterHandle, 1);
  std::vector<OXA_TUPLE_FILTER> filters(count);
  std::memset(filters.data(), 0, count * sizeof(OXA_TUPLE_FILTER));
  for (OXA_TUPLE_FILTER& f : filters) f.Further[VOSK_TUPLE_FILTER_QUEUE_BYTE] = 0x55;
  std::memset(s, 0, sizeof *s);
  s->Filters = filters.data();
  const auto slot = VoskSlot<VOSK_SLOT_BuildTupleFilters>(node);
  *status = slot != nullptr ? slot(node, s) : 1;
  return filters;
}

TEST(VarnSetupsTupleFilters, EveryFilterByItsPriorityAndTheDefaultQueuesOfItsClasses) {
  SetupsPort port(SetupsPort::Bus(kFrandle), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(port.node(), nullptr);
  const std::uint32_t queues = OxaGetRxQueueCount(port.node()->AdapterHandle);
  ASSERT_GT(queues, 1u);
  OXA_TUPLE_FILTER_SETTINGS s;
  OXA_STATUS status = 1;
  const std::vector<OXA_TUPLE_FILTER> filters = TupleBuild(port.node(), &s, &status);
  ASSERT_EQ(status, OXA_SUCCESS);
  ASSERT_EQ(filters.size(), 128u);
  EXPECT_EQ(s.Settings[0], 1);
  EXPECT_EQ(s.Settings[2] | s.Settings[3] << 8, 7);

  struct Row {
    std::uint32_t i;
    std::uint8_t priority, mask, protocol;
  };
  // i mod 7 gives the priority; priority 1 is protocol 0, priority 2 by the
  // parity of i, the rest i mod 3.
  const Row rows[] = {{0, 1, 16, 0}, {1, 2, 15, 2}, {2, 3, 13, 2}, {3, 4, 14, 0}, {4, 5, 12, 1},
                      {5, 6, 4, 2},  {6, 7, 0, 0},  {7, 1, 16, 0}, {8, 2, 15, 1}, {127, 2, 15, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.i);
    const VARN_TUPLE_ENTRY e = TupleEntry(s, r.i);
    EXPECT_EQ(e.Priority, r.priority);
    EXPECT_EQ(e.Mask, r.mask);
    EXPECT_EQ(e.Protocol, r.protocol);
    EXPECT_EQ(e.FirstAddress, r.i + 1);
    EXPECT_EQ(e.SecondAddress, r.i + 257);
    EXPECT_EQ(e.SecondPort, r.i + 1);
    EXPECT_EQ(e.FirstPort, r.i + 257);
    EXPECT_EQ(e.Queue, r.i % queues);
    EXPECT_EQ(e.Enable, 1);
  }
  // The first priority-2 filter of a class names its default queue: filter 1
  // for class 2, filter 8 for class 1; class 0 has none and keeps 0.
  EXPECT_EQ(TupleDefaultQueue(s, 2), 1 % queues);
  EXPECT_EQ(TupleDefaultQueue(s, 1), 8 % queues);
  EXPECT_EQ(TupleDefaultQueue(s, 0), 0u);

  // The adapter holds the installed set.
  OXA_TUPLE_FILTER_SETTINGS held;
  std::vector<OXA_TUPLE_FILTER> copy(filters.size());
  std::memset(&held, 0, sizeof held);
  held.Filters = copy.data();
  ASSERT_EQ(OxaGetTupleFilters(port.node()->AdapterHandle, &held), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(copy.data(), filters.data(), filters.size() * sizeof(OXA_TUPLE_FILTER)), 0);
}

TEST(VarnSetupsTupleFilters, WithoutReceiveQueuesTheFiltersStayDisabledOnTheirQueue) {
  SetupsPort port(SetupsPort::Bus(kFrandle), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(port.node(), nullptr);
  // Every simulated physical function has receive queues; the module's count
  // is set to none for the call.
  VARN_ADAPTER* family = _OxaVarnAdapter(port.node()->AdapterHandle);
  ASSERT_NE(family, nullptr);
  const std::uint32_t kept = family->RxQueueCount;
  family->RxQueueCount = 0;
  ASSERT_EQ(OxaGetRxQueueCount(port.node()->AdapterHandle), 0u);
  OXA_TUPLE_FILTER_SETTINGS s;
  OXA_STATUS status = 1;
  const std::vector<OXA_TUPLE_FILTER> filters = TupleBuild(port.node(), &s, &status);
  family->RxQueueCount = kept;
  EXPECT_EQ(status, OXA_SUCCESS);
  for (std::uint32_t i : {0u, 1u, 8u, 127u}) {
    SCOPED_TRACE(i);
    const VARN_TUPLE_ENTRY e = TupleEntry(s, i);
    EXPECT_EQ(e.Enable, 0);
    EXPECT_EQ(e.Queue, 0x55);
    EXPECT_EQ(e.FirstAddress, i + 1);
    EXPECT_EQ(e.Priority, i % 7 + 1);
  }
  // The default queues come from the (unchanged) filters.
  EXPECT_EQ(TupleDefaultQueue(s, 2), 0x55u);
  EXPECT_EQ(TupleDefaultQueue(s, 1), 0x55u);
}

// ---- Skimmet filters ----

TEST(VarnSetupsSkimmetFilters, OneTunnelFilterToTheQueueAndTheRestRemoved) {
  SetupsPort port(SetupsPort::Bus(kMendo), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(port.node(), nullptr);
  OXA_ADAPTER_HANDLE handle = port.node()->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  ASSERT_GT(count, 1u);
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.EnableOffloads = 0x11;
  ASSERT_EQ(VoskSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(port.node()), &_VoskVarnSetupSkimmetFilters);
  ASSERT_EQ(VoskSetTunnelFilters(port.node(), 3, &parameters), OXA_SUCCESS);
  EXPECT_EQ(parameters.EnableOffloads, 0x2000000u);

  std::vector<VARN_SKIMMET_ENTRY> held(count);
  OXA_SKIMMET_SETTINGS s;
  std::memset(&s, 0, sizeof s);
  s.Filters = reinterpret_cast<OXA_SKIMMET_FLOW*>(held.data());
  ASSERT_EQ(OxaGetSkimmetFilters(handle, &s), OXA_SUCCESS);
  EXPECT_EQ(s.PerfectMatchMode, 1);
  EXPECT_EQ(s.ReinitializeTables, 1);
  EXPECT_EQ(s.SelectionMode, 0u);
  EXPECT_EQ(held[0].FlowKind, 13);
  EXPECT_EQ(held[0].Queue, 3);
  EXPECT_EQ(held[0].Unused3, 1);
  EXPECT_EQ(held[0].Action, 0);
  EXPECT_EQ(held[0].TunnelMode, 0x400000u);
  for (std::uint32_t i : {1u, count / 2, count - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i].Action, 1);
    EXPECT_EQ(held[i].FlowKind, 0);
    EXPECT_EQ(held[i].Queue, 0);
    EXPECT_EQ(held[i].TunnelMode, 0u);
  }
}

TEST(VarnSetupsSkimmetFilters, WithoutSkimmetFiltersOneAndTheParametersUntouched) {
  // Sulvek reports no Skimmet filters.
  SetupsPort port(SetupsPort::Bus(kSulvek), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(port.node(), nullptr);
  ASSERT_EQ(OxaGetFilterCount(port.node()->AdapterHandle, OXA_FILTER_KIND_SKIMMET), 0u);
  VOSK_TXRX_PARAMETERS parameters, before;
  std::memset(&parameters, 0xA5, sizeof parameters);
  std::memcpy(&before, &parameters, sizeof before);
  EXPECT_EQ(_VoskVarnSetupSkimmetFilters(port.node(), 3, &parameters), 1u);
  EXPECT_EQ(std::memcmp(&parameters, &before, sizeof before), 0);
}

// ---- time sync ----

struct TimeSyncCase {
  const char* name;
  std::uint16_t device_id;
  int given_loopback;            // -1: no link settings passed
  bool phy_loopback_supported;
  const char* loopback_line;     // what the link reset is asked for
};

// Without link settings the wrapper loops the PHY back where the node has a
// PHY loopback test, never on a 1G copper PHY (type 8); link settings the
// caller gives are used as they are.
TEST(VarnSetupsTimeSync, LoopbackChosenByThePhy) {
  const TimeSyncCase cases[] = {
      {"Copper1g", VARN_DEV_ID_MENDOEM_X_COPPER_1G, -1, false, "LoopbackMode                 = 0x0\n"},
      {"BackplanePhyLoopback", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, -1, true, "LoopbackMode                 = 0x2\n"},
      {"BackplaneGivenSettings", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, 1, true,
       "LoopbackMode                 = 0x1\n"},
  };
  for (const TimeSyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupsPort port(IeeeOneVarnMachine(c.device_id, nlohmann::json::object()), VOSK_INIT_FLAG_TXRX);
    ASSERT_NE(port.node(), nullptr);
    EXPECT_EQ(VoskIsTestSupported(port.node(), 6), c.phy_loopback_supported);
    const auto slot = VoskSlot<VOSK_SLOT_TestTimeSync>(port.node());
    ASSERT_EQ(slot, &_VoskVarnTestTimeSync);
    VOSK_LINK_SETTINGS given;
    std::memset(&given, 0, sizeof given);
    if (c.given_loopback >= 0) {
      ASSERT_EQ(_VoskVarnGetDefaultLinkSettings(port.node(), &given), OXA_SUCCESS);
      given.LoopbackMode = static_cast<std::uint32_t>(c.given_loopback);
    }
    VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters, nullptr);
    parameters->IgnoreLinkStatus = 1;
    std::int32_t stop = 0;
    OXA_STATUS status = 1;
    const std::string log = port.Logged(0x901000, [&] {
      status = slot(port.node(), parameters, c.given_loopback >= 0 ? &given : nullptr, &stop);
    });
    OxaFreeMemory(parameters, "diag_varn_setups_test.cpp", __LINE__);
    EXPECT_NE(log.find("Running TimeSync support test\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.loopback_line), std::string::npos) << log;
    for (const char* other : {"= 0x0\n", "= 0x1\n", "= 0x2\n"}) {
      const std::string line = std::string("LoopbackMode                 ") + other;
      if (line != c.loopback_line) EXPECT_EQ(log.find(line), std::string::npos) << log;
    }
    // On the wire, with no partner, the 1G port's frames do not come back.
    if (c.device_id == VARN_DEV_ID_MENDOEM_X_COPPER_1G) {
      EXPECT_EQ(status, kNotReceived);
      EXPECT_NE(log.find("Packet was not received TimeSync test.\n"), std::string::npos) << log;
    }
  }
}

}  // namespace diag_varn_setups_test
