// The generic EEE test on the 1G Pembrix model through the slot its family
// installs: low-power idle before and after the traffic and left while it
// runs passes; a PHY that never enters LPI, one without it and one that
// traffic never takes out of it fail with "The expected Low Power Idle state
// was not achived."; the EEE support found is restored.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_eee.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/oxa.h"

namespace diag_eee_test {

constexpr OXA_STATUS kNoLpi = 0xC86B8022;
constexpr std::uint32_t kEeeLog = 0x100000;

constexpr char kHealthy[] = R"({"fwsm": "0x8000", "lpi": {}})";
constexpr char kNeverEntered[] = R"({"fwsm": "0x8000", "lpi": {"never_entered": true}})";
constexpr char kNeverLeft[] = R"({"fwsm": "0x8000", "lpi": {"never_left": true}})";
constexpr char kWithoutLpi[] = R"({"fwsm": "0x8000"})";

template <const char* Knobs>
class EeeNode : public DiagLoopbackNodeTest<kDiagPembrixDeviceId, 1, Knobs> {
 protected:
  using Base = DiagLoopbackNodeTest<kDiagPembrixDeviceId, 1, Knobs>;
  std::uint32_t Parameter(std::uint32_t id) {
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(OxaGetEeeParameter(this->handle(), id, &value), OXA_SUCCESS) << id;
    return value;
  }
  // Runs the test from the node's table with a log of its lines.
  OXA_STATUS Run(VOSK_LINK_SETTINGS* settings, std::string* log) {
    this->StartLog(kEeeLog);
    const OXA_STATUS status = VoskTestEee(Base::node_, reinterpret_cast<std::uintptr_t>(settings), &stop_);
    *log = this->LogText();
    return status;
  }
  static std::size_t Count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  std::int32_t stop_ = 0;
};

using EeeHealthy = EeeNode<kHealthy>;
using EeeNeverEntered = EeeNode<kNeverEntered>;
using EeeNeverLeft = EeeNode<kNeverLeft>;
using EeeWithoutLpi = EeeNode<kWithoutLpi>;

// Link settings forced to 10 Mb/s: a callback interval of traffic is a few
// thousand frames instead of tens of thousands at 1 Gb/s.
VOSK_LINK_SETTINGS TenMegabit(std::uint32_t loopback_mode) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 0;
  settings.ForcedSpeedDuplex = 2;  // 10 full
  settings.LoopbackMode = loopback_mode;
  return settings;
}

TEST_F(EeeHealthy, LpiBeforeAndAfterAndLeftByTrafficPasses) {
  ASSERT_EQ(VoskSlot<VOSK_SLOT_TestEee>(node_), &VoskGenericTestEee) << "installed for MAC types above 64";
  VOSK_LINK_SETTINGS settings = TenMegabit(2);
  std::string log;
  EXPECT_EQ(Run(&settings, &log), OXA_SUCCESS) << log;
  EXPECT_EQ(log.find("Setting the PHY loopback"), std::string::npos) << "the caller's settings are used" << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Forcing the EEE autoneg.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Disabling the EEE autoneg.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // A callback saw the link out of LPI long before the time-out.
  const std::size_t callbacks = Count(log, "VoskEeeTestCallback: Running the EEE test callback.\n");
  EXPECT_GE(callbacks, 1u) << log;
  EXPECT_LT(callbacks, 10u) << log;
  EXPECT_GT(node_->Statistics.PacketsSent, 0u);
  EXPECT_EQ(stop_, 0) << "the callback's stop is cleared again";
  EXPECT_EQ(Parameter(5), 0u) << "forcing is off again";
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(Parameter(id), 1u) << "support was on and stays on: " << id;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEee>(node_), &VoskGenericTestEee);
}

// Without link settings the test takes the adapter's with PHY loopback and
// forces auto-negotiation; a PHY that never enters LPI fails before and
// after the traffic (the first callback sees no LPI and ends it at once).
TEST_F(EeeNeverEntered, NoLpiBeforeOrAfterTheTraffic) {
  std::string log;
  EXPECT_EQ(Run(nullptr, &log), kNoLpi) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Setting the PHY loopback.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Forcing the EEE autoneg.\n"), std::string::npos) << log;
  EXPECT_EQ(stop_, 0);
  EXPECT_NE(log.find("VoskGenericTestEee: Error, no LPI state before transmit.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Error, no LPI state after transmit.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Restoring initial state of EEE support.\n"), std::string::npos) << log;
}

// Support found partly off (1, 1, 0) is turned off again; MAC loopback
// settings are used as given, without forcing auto-negotiation. (On the
// board without LPI the first callback ends the traffic at once.)
TEST_F(EeeNeverEntered, PartialSupportIsTurnedOffAndMacLoopbackIsNotForced) {
  ASSERT_EQ(OxaSetEeeParameter(handle(), 3, 0), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings = TenMegabit(1);
  std::string log;
  EXPECT_EQ(Run(&settings, &log), kNoLpi) << log;
  EXPECT_EQ(log.find("Setting the PHY loopback"), std::string::npos) << log;
  EXPECT_EQ(log.find("Forcing the EEE autoneg"), std::string::npos) << log;
  EXPECT_EQ(log.find("Disabling the EEE autoneg"), std::string::npos) << log;
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(Parameter(id), 0u) << id;
}

TEST_F(EeeWithoutLpi, APhyWithoutLowPowerIdleFails) {
  std::string log;
  EXPECT_EQ(Run(nullptr, &log), kNoLpi) << log;
  EXPECT_NE(log.find("VoskGenericTestEee: Error, no LPI state before transmit.\n"), std::string::npos) << log;
}

// Traffic never takes the link out of LPI: the callback charges one
// interval per call and lets the traffic run; the 121st call (121 x 250 ms >
// 30000 ms) ends it with the time-out status. (The whole test would run 30 s
// of traffic for this: the callback is driven here on the idle link.)
TEST_F(EeeNeverLeft, CallbackEndsTheRunAfter121Callbacks) {
  MacLoopback();
  ASSERT_EQ(VoskRegisterTestCallback(node_, VoskEeeTestCallback, 250, nullptr), OXA_SUCCESS);
  std::int32_t stop = 0;
  OXA_STATUS result = OXA_SUCCESS;
  VOSK_EEE_CALLBACK_CONTEXT context{node_, &stop, &result, 0, FALSE};
  for (int k = 0; k < 120; ++k) VoskEeeTestCallback(&context);
  EXPECT_EQ(context.ElapsedMilliseconds, 30000u);
  EXPECT_EQ(context.Finished, FALSE);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(result, OXA_SUCCESS);
  VoskEeeTestCallback(&context);
  EXPECT_EQ(context.Finished, TRUE);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(result, kNoLpi);
  (void)VoskUnregisterTestCallback(node_);
}

// The time-out is "more than 30000 ms" of the registered interval: one call
// of 30001 ms passes it, two of 15000 do not; a missing context is ignored.
TEST_F(EeeNeverLeft, TheTimeOutCountsTheRegisteredInterval) {
  MacLoopback();
  struct Case {
    std::uint32_t interval;
    int calls;
    bool timed_out;
  };
  for (const Case& c : {Case{30001, 1, true}, Case{15000, 2, false}, Case{15000, 3, true}}) {
    SCOPED_TRACE(testing::Message() << c.calls << " x " << c.interval);
    ASSERT_EQ(VoskRegisterTestCallback(node_, VoskEeeTestCallback, c.interval, nullptr), OXA_SUCCESS);
    std::int32_t stop = 0;
    OXA_STATUS result = OXA_SUCCESS;
    VOSK_EEE_CALLBACK_CONTEXT context{node_, &stop, &result, 0, FALSE};
    for (int k = 0; k < c.calls; ++k) VoskEeeTestCallback(&context);
    EXPECT_EQ(context.Finished, c.timed_out ? TRUE : FALSE);
    EXPECT_EQ(result, c.timed_out ? kNoLpi : OXA_SUCCESS);
    (void)VoskUnregisterTestCallback(node_);
  }
  VoskEeeTestCallback(nullptr);
}

}  // namespace diag_eee_test
