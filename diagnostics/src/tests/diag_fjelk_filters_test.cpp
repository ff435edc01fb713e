// The 40G filter set-ups of the library's Plaxen and tunnel tests on the
// default machine's 40G adapter: what the switch holds after each, and a
// firmware that refuses the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_switch.h"
#include "sim/machine.h"

namespace diag_fjelk_filters_test {

constexpr std::uint32_t kInitFlags = diag_test_hook::kFortyGTrafficInitFlags;
// Failed adds and failed removals both answer this status, so the tests also search the log for
// the line that tells which one failed.
constexpr OXA_STATUS kHwConfigurationFailure = 0xC86B7024;

// Opens a simulated machine for one test and closes it at the end of scope. The constructor can't
// return a failure, so a test checks node() for null before using the other members, which go
// through the pointers the open fills in. Copying is deleted because a second copy would close the
// same machine again.
class FortyG {
 public:
  explicit FortyG(const nlohmann::json& model) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(0x18, model), kInitFlags, machine_, list_);
  }
  ~FortyG() { DiagCloseNode(machine_, list_, node_); }
  FortyG(const FortyG&) = delete;
  FortyG& operator=(const FortyG&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  std::filesystem::path LogPath() const { return machine_->directory() / "diag.log"; }
  // Finds the model at device 0x18, the number the constructor opened, and returns a reference to
  // the switch's own state, so later calls show what each command left there.
  sim::FjelkVsi& MainVsi() const {
    auto* model = dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
    return *model->fabric().FindVsi(model->fabric().main_seid());
  }
  // The queue of the main VSI's filter for the adapter's address derived by n
  // (-1: none).
  int FilterQueue(std::uint32_t n) const {
    std::uint8_t mac[6] = {};
    EXPECT_EQ(OxaReadAdapterMacAddress(node_->AdapterHandle, mac), OXA_SUCCESS);
    // Only the third byte changes, wrapping at 256: with 0x10 there, n = 3 looks for 0x13.
    mac[2] = static_cast<std::uint8_t>(mac[2] + n);
    // Address and VLAN must both match; the right address on a VLAN other than 1 counts as no
    // filter.
    for (const sim::FjelkMacFilter& f : MainVsi().filters)
      if (std::equal(f.mac.begin(), f.mac.end(), mac) && f.vlan == 1) return f.queue;
    return -1;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST(FjelkPlaxenSetup, TenDerivedAddressesGoToTenQueuesAndTheCallersCountComesOff) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  const auto setup = VoskSlot<VOSK_SLOT_SetupPlaxenForTest>(bench.node());
  ASSERT_EQ(setup, &_VoskFjelkSetupPlaxenForTest);
  std::uint32_t addresses = 0, pools = 0, queues = 0, multiply = 0;
  // The last argument picks the operation: 1 adds the filters, 0 and 2 below remove them. The
  // counts start at 0, so the values checked next come from this call.
  ASSERT_EQ(setup(bench.node(), &addresses, &pools, &queues, &multiply, 1), OXA_SUCCESS);
  EXPECT_EQ(addresses, 10u);
  EXPECT_EQ(pools, 10u);
  EXPECT_EQ(queues, 1u);
  EXPECT_EQ(multiply, 1u);
  for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(bench.FilterQueue(n), static_cast<int>(n)) << n;
  // One past the end: address 10 must be absent, which proves the set-up stopped at ten.
  EXPECT_EQ(bench.FilterQueue(10), -1);
  // The set-up leaves the last of the queues 0-9 current.
  EXPECT_EQ(OxaGetCurrentRxQueue(bench.node()->AdapterHandle), 9u);

  // Removal of four: addresses 0-3 go, 4-9 stay; queue 0 is current again.
  addresses = 4;
  ASSERT_EQ(setup(bench.node(), &addresses, &pools, &queues, &multiply, 0), OXA_SUCCESS);
  for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(bench.FilterQueue(n), -1) << n;
  // The survivors keep their queues; address 4 stays on queue 4 and isn't renumbered to 0.
  for (std::uint32_t n = 4; n < 10; ++n) EXPECT_EQ(bench.FilterQueue(n), static_cast<int>(n)) << n;
  EXPECT_EQ(OxaGetCurrentRxQueue(bench.node()->AdapterHandle), 0u);
  EXPECT_EQ(OxaGetCurrentTxQueue(bench.node()->AdapterHandle), 0u);
  // A count past the ten made removes the ten; the four gone already fail.
  addresses = 200;
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), 0x18));
  // The failure doesn't cut the removal short: addresses 4-9 must still be gone below.
  EXPECT_EQ(setup(bench.node(), &addresses, &pools, &queues, &multiply, 2), kHwConfigurationFailure);
  EXPECT_NE(DiagLogText(bench.LogPath()).find("Unable to remove MAC/VLAN filters\n"), std::string::npos);
  for (std::uint32_t n = 0; n < 11; ++n) EXPECT_EQ(bench.FilterQueue(n), -1) << n;
}

TEST(FjelkPlaxenSetup, ARefusedFilterCommandFailsTheSetUp) {
  // The fault is in the model from the start, so the open runs under it too and must still
  // succeed.
  FortyG bench({{"faults", {{{"kind", "return_code"}, {"opcode", "0x0250"}, {"code", 16}, {"count", 0}}}}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), 0x18));
  std::uint32_t addresses = 0, pools = 0, queues = 0, multiply = 0;
  EXPECT_EQ(_VoskFjelkSetupPlaxenForTest(bench.node(), &addresses, &pools, &queues, &multiply, 1),
            kHwConfigurationFailure);
  EXPECT_NE(DiagLogText(bench.LogPath()).find("Unable to create MAC/VLAN filters\n"), std::string::npos);
  EXPECT_EQ(bench.FilterQueue(0), -1);
}

TEST(FjelkTunnelFilters, TheCloudFilterIsAddedAndRemoved) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  const auto set = VoskSlot<VOSK_SLOT_ConfigureFiltersForTunneledPackets>(bench.node());
  const auto reset = VoskSlot<VOSK_SLOT_ResetFiltersForTunneledPackets>(bench.node());
  ASSERT_EQ(set, &_VoskFjelkConfigureFiltersForTunneledPackets);
  ASSERT_EQ(reset, &_VoskFjelkRemoveFiltersForTunneledPackets);
  ASSERT_EQ(set(bench.node(), 0, nullptr), OXA_SUCCESS);
  // Fatal on a mismatch, because the next line indexes element 0.
  ASSERT_EQ(bench.MainVsi().cloud_filters.size(), 1u);
  // A reference into the switch's list, so the bytes are compared before the removal empties it.
  const auto& element = bench.MainVsi().cloud_filters[0];
  for (int i = 0; i < 64; ++i) {
    // Bytes 6-11 are 0xFF, byte 30 is 0x8A and byte 40 is 1; checking the zeros too makes a stray
    // byte fail.
    const std::uint8_t expected = (i >= 6 && i < 12) ? 0xFF : i == 30 ? 0x8A : i == 40 ? 1 : 0;
    EXPECT_EQ(element[static_cast<std::size_t>(i)], expected) << "byte " << i;
  }
  EXPECT_EQ(reset(bench.node(), 0, nullptr), OXA_SUCCESS);
  EXPECT_TRUE(bench.MainVsi().cloud_filters.empty());
  // Nothing left to remove: the firmware's refusal is the slot's failure.
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), 0x200));
  EXPECT_EQ(reset(bench.node(), 0, nullptr), kHwConfigurationFailure);
  // The removal logs under the configure function's name, so the search text has to use that name.
  EXPECT_NE(DiagLogText(bench.LogPath()).find("_VoskFjelkConfigureFiltersForTunneledPackets: Cloud filter "
                                              "enablement failed\n"),
            std::string::npos);
}

TEST(FjelkFilterSetups, MissingArgumentsAreRefused) {
  // This node was never opened, so the refusal must come before any use of its adapter.
  VOSK_ADAPTER_NODE node{};
  std::uint32_t a = 7, b = 7, c = 7, d = 7;
  EXPECT_EQ(_VoskFjelkSetupPlaxenForTest(nullptr, &a, &b, &c, &d, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkSetupPlaxenForTest(&node, &a, nullptr, &c, &d, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkSetupPlaxenForTest(&node, &a, &b, &c, nullptr, 1), OXA_INVALID_PARAMETER);
  // Still 7: the refused calls wrote nothing to the first count.
  EXPECT_EQ(a, 7u);
  // The null node is what gets refused here; a null last argument is accepted in the cloud filter
  // test.
  EXPECT_EQ(_VoskFjelkConfigureFiltersForTunneledPackets(nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkRemoveFiltersForTunneledPackets(nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace diag_fjelk_filters_test
