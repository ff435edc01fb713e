// The family's flash-id operation through the adapter layer, and the switch
// manager's hold on the flash semaphore it has to wait out or give up on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/clock.h"

namespace {

using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

constexpr std::uint32_t kSwivFlashIdNoFlash = 0x08000000u;  // PCI command only: no identification at open
constexpr std::uint64_t kSwivFlashIdPeriodNs = 60ull * 1000 * 1000 * 1000;

std::uint32_t SwivFlashIdBar4(SwivRig& rig, std::uint32_t reg) {
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), 0x80000000u | reg, &value), OXA_SUCCESS);
  return value;
}

std::size_t SwivFlashIdCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct SwivFlashIdRow {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;
  std::uint16_t id;           // 0xABCD: left as it was
  std::uint64_t waited_ms;    // virtual time the call takes at least
};

class SwivFlashIdCase : public ::testing::TestWithParam<SwivFlashIdRow> {};

TEST_P(SwivFlashIdCase, IdentifiesOrReturnsTheIdentificationsFailure) {
  const SwivFlashIdRow& row = GetParam();
  SwivRig rig(SwivOnePep(row.model));
  ASSERT_EQ(rig.Open(0, kSwivFlashIdNoFlash), OXA_SUCCESS) << rig.Log();
  const bool bar4 = !row.model.contains("bar4_grant");
  if (bar4) {
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000442u, 0x1234), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000443u, 0x5678), OXA_SUCCESS);
  }
  // The next period of the switch manager begins now.
  sim::set_ns((sim::now_ns() / kSwivFlashIdPeriodNs + 1) * kSwivFlashIdPeriodNs);
  const std::uint64_t start = sim::now_ns();
  rig.ClearLog();
  std::uint16_t id = 0xABCD;
  EXPECT_EQ(OxaGetFlashId(rig.handle(), &id), row.status) << rig.Log();
  EXPECT_EQ(id, row.id);
  EXPECT_GE(sim::now_ns() - start, row.waited_ms * 1000000) << "the semaphore was not waited for";
  EXPECT_EQ(rig.record()->FlashInfo.ReadOwnershipHeld, 0);
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
  if (!bar4) {
    EXPECT_NE(rig.Log().find("PEP does not have access to BAR4!\n"), std::string::npos) << rig.Log();
    return;
  }
  EXPECT_EQ(SwivFlashIdCount(rig.Log(), "Entering _OxaSwivAcquireFlashOwnership\n"), 1u);
  // The two saved registers are the host's again (or never were touched).
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x442), 0x1234u);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x443), 0x5678u);
  EXPECT_EQ(SwivFlashIdCount(rig.Log(), "Detected Jedec ID"), row.status == OXA_SUCCESS ? 1u : 0u) << rig.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SwivFlashIdCase,
    ::testing::Values(
        SwivFlashIdRow{"Serial", nlohmann::json::object(), OXA_SUCCESS, 0xEF40, 0},
        SwivFlashIdRow{"Paged", {{"flash", {{"part", "0x1F2701"}}}}, OXA_SUCCESS, 0x1F27, 0},
        // Four reads 800 ms apart: the manager lets go after 2 s.
        SwivFlashIdRow{"ManagerHoldsTwoSeconds", {{"manager_semaphore", {{"every_ms", 60000}, {"hold_ms", 2000}}}},
                       OXA_SUCCESS, 0xEF40, 2000},
        // Ten reads span 7.2 s: the manager still holds it.
        SwivFlashIdRow{"ManagerHoldsPastTenReads",
                       {{"manager_semaphore", {{"every_ms", 60000}, {"hold_ms", 9000}}}}, 0xC86A0004u, 0xABCD, 7200},
        SwivFlashIdRow{"NoBar4", {{"bar4_grant", false}}, 0xC86A2014u, 0xABCD, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivFlashIdManager, TheManagerTakesAFreeSemaphoreEachPeriodAndNeverAHeldOne) {
  SwivRig rig(SwivOnePep({{"manager_semaphore", {{"every_ms", 60000}, {"hold_ms", 9000}}}}));
  ASSERT_EQ(rig.Open(0, kSwivFlashIdNoFlash), OXA_SUCCESS) << rig.Log();
  const std::uint64_t period = (sim::now_ns() / kSwivFlashIdPeriodNs + 1) * kSwivFlashIdPeriodNs;
  sim::set_ns(period);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x800) & 1, 1u);
  // A host write does not take it from the manager, nor free it.
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x80000800u, 0), OXA_SUCCESS);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x800) & 1, 1u);
  sim::set_ns(period + 9000ull * 1000000);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x800) & 1, 0u) << "the hold ends after 9 s";
  // The host holds it over the next period's start: the manager stays away.
  ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), FALSE), OXA_SUCCESS);
  sim::set_ns(period + kSwivFlashIdPeriodNs + 1000000);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x800) & 1, 0u);
  std::uint16_t id = 0;
  EXPECT_EQ(OxaGetFlashId(rig.handle(), &id), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(id, 0xEF40);
  // The period after: free at its start, so taken again.
  sim::set_ns(period + 2 * kSwivFlashIdPeriodNs);
  EXPECT_EQ(SwivFlashIdBar4(rig, 0x800) & 1, 1u);
}

}  // namespace
