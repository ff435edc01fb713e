// The 10/100 controller checks through VoskPerformDiagnosticTest on a
// machine with only the 10/100 adapter: the self-test as register test (a
// dead ROM or a failed result, and the revisions without a self-test), the
// software interrupt the controller registers, and its propagation to the
// system (no slot: called directly).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_pernik_node.h"
#include "diagnostics/src/voskapi_runner.h"

namespace diag_pernik_checks_test {

constexpr VOSK_TEST_ID kPernikChecksRegisters = 3;
constexpr VOSK_TEST_ID kPernikChecksInterrupt = 4;

// The self-test passes once on a healthy controller; a dead ROM or a failed
// result fails every one of the 100 attempts.
TEST(PernikRegisterTest, SelfTestPassesAndFailsByItsBlock) {
  const struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    std::uint64_t self_tests;
    const char* line;
  } cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, 1,
       "_VoskPernikTestAdapterRegisters: The RomSignature is 0x2B7E1516 and Result is 0x0\n"},
      {"dead ROM", {{"self_test", {{"signature", 0}}}}, PERNIK_DIAG_REGISTER_TEST_FAILED, 100,
       "_VoskPernikTestAdapterRegisters: The RomSignature is 0x0 and Result is 0x0\n"},
      {"failed result", {{"self_test", {{"result", 0x40}}}}, PERNIK_DIAG_REGISTER_TEST_FAILED, 100,
       "_VoskPernikTestAdapterRegisters: The RomSignature is 0x2B7E1516 and Result is 0x40\n"},
      // The block is written only after its span: a test that read it too
      // early would see the 0xFFFFFFFF it put there.
      {"slow self-test", {{"self_test", {{"ns", 50'000'000}}}}, PERNIK_DIAG_REGISTER_TEST_FAILED, 100,
       "_VoskPernikTestAdapterRegisters: The RomSignature is 0x0 and Result is 0xFFFFFFFF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PernikDiagNode n(c.model);
    ASSERT_NE(n.node, nullptr);
    n.StartLog();
    const OXA_STATUS status = n.Run(kPernikChecksRegisters);
    const std::string log = n.LogText();
    EXPECT_EQ(status, c.status) << log;
    EXPECT_EQ(n.model().self_tests(), c.self_tests);
    EXPECT_EQ(PernikDiagCount(log, "The RomSignature is"), c.self_tests) << log;
    EXPECT_TRUE(PernikDiagHas(log, c.line)) << log;
    EXPECT_TRUE(n.model().stray_accesses().empty());
  }
}

// Revision 7 has no self-test: the selective reset alone passes, even on a
// controller whose self-test would fail; revision 8 has it.
TEST(PernikRegisterTest, RevisionSevenPassesWithoutSelfTestAndEightRunsIt) {
  const struct {
    std::uint8_t revision;
    OXA_STATUS status;
    std::uint64_t self_tests;
  } cases[] = {{7, OXA_SUCCESS, 0}, {8, PERNIK_DIAG_REGISTER_TEST_FAILED, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.revision));
    PernikDiagNode n({{"revision", c.revision}, {"self_test", {{"result", 1}}}});
    ASSERT_NE(n.node, nullptr);
    EXPECT_EQ(n.Run(kPernikChecksRegisters), c.status);
    EXPECT_EQ(n.model().self_tests(), c.self_tests);
  }
}

// The software interrupt shows in STAT/ACK; a controller that raises
// nothing fails the interrupt test.
TEST(PernikInterruptTest, TheSoftwareInterruptIsRegisteredOrTheTestFails) {
  const struct {
    bool silent;
    OXA_STATUS status;
    const char* line;
  } cases[] = {
      {false, OXA_SUCCESS, "Interrupt has been registered by the adapter\n"},
      {true, PERNIK_DIAG_INTERRUPT_TEST_FAILED, "Interrupt has not been registered by the adapter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    PernikDiagNode n({{"software_interrupt_silent", c.silent}});
    ASSERT_NE(n.node, nullptr);
    n.StartLog();
    const OXA_STATUS status = n.Run(kPernikChecksInterrupt);
    const std::string log = n.LogText();
    EXPECT_EQ(status, c.status) << log;
    EXPECT_TRUE(PernikDiagHas(log, c.line)) << log;
    // Masked: raised in STAT/ACK, no interrupt to the driver.
    EXPECT_EQ(n.function().legacy_interrupts, 0u);
    EXPECT_EQ(n.model().software_interrupts(), c.silent ? 0u : 1u);
  }
}

// The propagation test raises the interrupt unmasked: the driver sees it;
// the mask byte is put back and interrupts end disabled.
TEST(PernikInterruptTest, PropagationRaisesItUnmasked) {
  const struct {
    bool silent;
    BOOLEAN seen;
    const char* line;
  } cases[] = {
      {false, TRUE, "Interrupt has been propagated to the system\n"},
      {true, FALSE, "Interrupt has not been propagated to the system\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    PernikDiagNode n({{"software_interrupt_silent", c.silent}});
    ASSERT_NE(n.node, nullptr);
    const std::uint64_t before = n.function().legacy_interrupts;
    n.StartLog();
    EXPECT_EQ(_VoskPernikTestInterruptPropagation(n.node), c.seen);
    const std::string log = n.LogText();
    EXPECT_TRUE(PernikDiagHas(log, "Beginning Interrupt Propogation Test\n")) << log;
    EXPECT_TRUE(PernikDiagHas(log, c.line)) << log;
    EXPECT_EQ(n.function().legacy_interrupts - before, c.silent ? 0u : 1u);
    std::uint8_t mask = 0;
    ASSERT_EQ(OxaReadMacRegister8(n.node->AdapterHandle, 0x03, &mask), OXA_SUCCESS);
    EXPECT_EQ(mask & 0x03, 0x01);
  }
}

// The module's entries called without a node refuse it.
TEST(PernikRegisterTest, EntriesWithoutANodeRefuseIt) {
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskPernikTestAdapterRegisters(nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskPernikTestAdapterInterrupt(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskPernikTestInterruptPropagation(nullptr), FALSE);
  EXPECT_EQ(_VoskPernikTestMacLoopback(nullptr, nullptr, nullptr, 0, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskPernikTestPhyLoopback(nullptr, nullptr, nullptr, 0, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskPernikTestIpSecurity(nullptr, nullptr, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskPernikPreconfiguredLoopbackTest(nullptr, 1, &stop), OXA_INVALID_PARAMETER);
}

}  // namespace diag_pernik_checks_test
