// A module without IEEE test modes (the yelt adapter, module 9, taken from
// the default machine): the setup and the stop answer "Not Implemented", and
// the runs return the stop's answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_features.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace ieee_unsupported_module_test {

// Exercises the IEEE entry points on a single adapter node that is opened once for the suite and
// kept in static members. The machine's PCI list is cut down to yelt0 before the node is opened,
// and SetUp ends a test early if the node is null or belongs to another module. The second suite
// needs no node, since it compares a status code with its text.
class IeeeUnsupportedModule : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json description = sim::DefaultMachineDescription();
    nlohmann::json kept = nlohmann::json::array();
    // The default passed to value() gives a function without a name an empty string, so it is left
    // out instead of raising an exception.
    for (const auto& f : description["pci"]["functions"])
      if (f.value("name", "") == "yelt0") kept.push_back(f);
    description["pci"]["functions"] = kept;
    node_ = DiagOpenFirstNode(description, 0, machine_, list_, VOSK_SCAN_ALL_FUNCTIONS);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    ASSERT_EQ(OxaGetDeviceModuleNumber(&node_->Location), 9u);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(IeeeUnsupportedModule, EveryEntryAnswersNotImplemented) {
  for (const IEEE_TEST_MODE mode : {1, 2, 16, 20, 53, 68, 73}) {
    SCOPED_TRACE(mode);
    IEEE_TEST_PARAMETERS p{};
    EXPECT_EQ(IeeeSetupTest(node_, mode, &p), 0xC86A0003u);
    // The stop word is already non-zero when the two runs below receive it.
    std::int32_t stop = 1;
    EXPECT_EQ(IeeeRunTest(node_, mode, &stop), 0xC86A0003u);
    EXPECT_EQ(VoskRunIeeeTestUntilStopped(node_, mode, 0, 0, &stop), 0xC86A0003u);
  }
  EXPECT_EQ(IeeeStopTest(node_), 0xC86A0003u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A0003), "Not Implemented");
  // Mode 0 only stops and returns the location query's status.
  IEEE_TEST_PARAMETERS p{};
  // Mode 0 returns 0 even though IeeeStopTest has just answered 0xC86A0003 on the same node, so
  // the stop's answer is not passed on here.
  EXPECT_EQ(IeeeSetupTest(node_, 0, &p), 0u);
}

TEST(IeeeModeNotSupported, CodeAndText) {
  EXPECT_EQ(IeeeModeNotSupportedCode(), 0xC86B7021u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B7021), "Test mode not supported by this adapter");
}

}  // namespace ieee_unsupported_module_test
