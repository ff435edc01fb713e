// The yelt hardware code on an opened adapter: the register semaphore, the
// ownership protocol, the reset requests, MAC type detection and the debug
// output, against the simulated controller and its other agents.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"
#include "sdk/oxa/adapters/module9/yelt_common.h"
#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/adapters/module9/yelt_i.h"
#include "sdk/oxa/adapters/module9/yelt_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"

namespace yelt_test {
namespace {

// One bit per resource: a set bit means the resource is taken, by whichever agent.
constexpr std::uint32_t kOwnership = 0x880;
// Each register holds the owner bytes of four resources. Bit n has its byte in entry n / 4,
// shifted by 8 * (n % 4): bit 5 lands in 0x888 at bits 8 to 15, bit 30 in 0x8A0 at bits 16 to 23.
constexpr std::uint32_t kOwnerRegisters[] = {0x884, 0x888, 0x88C, 0x890, 0x894, 0x898, 0x89C, 0x8A0};

class YeltHardware : public ::testing::Test {
 protected:
  // The model fields have to reach the rig before the machine is built, so a derived fixture
  // passes them through this constructor instead of setting them in SetUp.
  explicit YeltHardware(const nlohmann::json& model = nlohmann::json::object()) : rig_(model) {}
  void SetUp() override {
    ASSERT_EQ(rig_.Open(0), OXA_SUCCESS) << rig_.Log();
    hw_ = _OxaYeltHw(rig_.handle());
    ASSERT_NE(hw_, nullptr);
    // The open writes log lines of its own. Emptying the log here lets the tests count just the
    // lines their own calls cause.
    rig_.ClearLog();
  }
  void TearDown() override {
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(rig_.model().stray_accesses().empty()) << rig_.model().stray_accesses().front();
  }
  // Owner registers as the device holds them.
  std::vector<std::uint32_t> Owners() {
    // Entry i of the result covers resource bits 4 * i to 4 * i + 3.
    std::vector<std::uint32_t> values;
    for (std::uint32_t reg : kOwnerRegisters) values.push_back(rig_.model().Register(reg));
    return values;
  }

  ModuleRig rig_;
  // Borrowed from the open adapter and not freed here; it is valid until rig_ closes or reopens
  // that adapter.
  YELT_HW* hw_ = nullptr;
};

TEST_F(YeltHardware, TakingAResourceRecordsItsBitAndOwnerByteAndReleasingClearsBoth) {
  rig_.model().SetForeignResources(1u << 4, 0x77);  // a neighbour in the same owner register
  // Opening the adapter leaves owner_id at 0, so this call supplies the 3 that the acquire below
  // writes as its owner byte.
  ASSERT_EQ(yelt_init_hw(hw_, 3), YELT_SUCCESS);
  EXPECT_EQ(hw_->owner_id, 3u);
  EXPECT_EQ(hw_->mac_type, YELT_MAC_TYPE_1);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("yelt_init_hw\n"), std::string::npos);
  EXPECT_NE(log.find("yelt_set_mac_type found mac_type: 1\n"), std::string::npos);

  ASSERT_EQ(yelt_acquire_res(hw_, 1u << 5), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), (1u << 4) | (1u << 5));
  // Bits 4 and 5 share this register: the neighbour's 0x77 stays in the low byte and owner 3 goes
  // into the next one, giving 0x0377. An update that did not keep the other bytes would lose the
  // neighbour's.
  EXPECT_EQ(rig_.model().Register(0x888), 0x0377u);
  EXPECT_FALSE(rig_.model().SemaphoreTaken());

  ASSERT_EQ(yelt_release_res(hw_, 1u << 5), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), 1u << 4);
  // The release clears just the byte of bit 5, and the neighbour keeps both its bit and its owner
  // byte.
  EXPECT_EQ(rig_.model().Register(0x888), 0x0077u);
  EXPECT_FALSE(rig_.model().SemaphoreTaken());
}

TEST_F(YeltHardware, EveryResourceOfAMaskGetsItsOwnByte) {
  // Set directly, without yelt_init_hw: the resource calls take the owner from the record each
  // time.
  hw_->owner_id = 0xC4;
  const std::uint32_t mask = (1u << 0) | (1u << 7) | (1u << 30);
  ASSERT_EQ(yelt_try_acquire_res(hw_, mask), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), mask);
  const std::vector<std::uint32_t> owners = Owners();
  // Bit 0 is the lowest byte of entry 0, bit 7 the highest byte of entry 1 (7 % 4 = 3, shift 24),
  // and bit 30 the third byte of entry 7.
  EXPECT_EQ(owners[0], 0x000000C4u);
  EXPECT_EQ(owners[1], 0xC4000000u);
  EXPECT_EQ(owners[7], 0x00C40000u);
  for (std::size_t i : {2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(owners[i], 0u) << i;
}

TEST_F(YeltHardware, BitThirtyOneIsRecordedWithoutAnOwnerByte) {
  hw_->owner_id = 9;
  // By the usual layout bit 31 would own the top byte of 0x8A0, but the call records the ownership
  // bit alone. A reader of the owner registers cannot tell who holds this resource.
  ASSERT_EQ(yelt_acquire_res(hw_, 0x80000000u), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0x80000000u);
  for (std::uint32_t value : Owners()) EXPECT_EQ(value, 0u);
  ASSERT_EQ(yelt_release_res(hw_, 0x80000000u), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0u);
}

class YeltForeignOwner : public YeltHardware {
 protected:
  // Resource bit 2 belongs to owner 7 from the start, which shows as 7 << 16 = 0x00070000 in the
  // first owner register.
  YeltForeignOwner() : YeltHardware({{"foreign_resources", 0x4}, {"foreign_owner", 7}}) {}
};

TEST_F(YeltForeignOwner, AMaskWithAnOwnedBitFailsAndChangesNothing) {
  hw_->owner_id = 3;
  const std::vector<std::uint32_t> before = Owners();
  EXPECT_EQ(before[0], 0x00070000u);
  // The mask 0x5 asks for the free bit 0 together with the foreign bit 2. The request is all or
  // nothing, so bit 0 must not be taken either, and the semaphore is given back on this failing
  // path too.
  EXPECT_EQ(yelt_try_acquire_res(hw_, 0x5), YELT_ERR_RESOURCE_OWNED);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0x4u);
  EXPECT_EQ(Owners(), before);
  EXPECT_FALSE(rig_.model().SemaphoreTaken());

  // 200 attempts 5 ms apart, each taking and giving back the semaphore once.
  const std::uint64_t reads = rig_.model().semaphore_reads();
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(yelt_acquire_res(hw_, 0x5), YELT_ERR_RESOURCE_OWNED);
  EXPECT_EQ(rig_.model().semaphore_reads() - reads, 200u);
  // 200 attempts have 199 gaps of 5 ms between them, so at least 995 ms of simulated time pass.
  // The upper bound of 1005 ms leaves room for the time of the register accesses.
  EXPECT_GE(sim::now_ns() - start, 199u * 5'000'000u);
  EXPECT_LT(sim::now_ns() - start, 201u * 5'000'000u);
  // This text also appears when the semaphore was obtained and the resource was refused. It is
  // logged once for the whole call, not once per attempt.
  EXPECT_EQ(Count(rig_.Log(), "Failed to acquire register semaphore\n"), 1u);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0x4u);
  EXPECT_EQ(Owners(), before);
  EXPECT_FALSE(rig_.model().SemaphoreTaken());

  // Taking only what is free still works beside the other owner.
  ASSERT_EQ(yelt_acquire_res(hw_, 0x1), YELT_SUCCESS);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0x5u);
  // Owner 3 enters the byte of bit 0 while owner 7 keeps the byte of bit 2.
  EXPECT_EQ(Owners()[0], 0x00070003u);
}

TEST_F(YeltHardware, ASemaphoreHeldBrieflyIsTakenWithoutForce) {
  rig_.model().HoldSemaphoreForeign(20'000);
  const std::uint64_t reads = rig_.model().semaphore_reads();
  ASSERT_EQ(yelt_acquire_reg_semaphore(hw_), YELT_SUCCESS);
  const std::uint64_t taken_after = rig_.model().semaphore_reads() - reads;
  // More than one read shows that the foreign hold was really met; fewer than 2000 shows that it
  // ended before the limit at which the semaphore is forced free.
  EXPECT_GT(taken_after, 1u);
  EXPECT_LT(taken_after, 2000u);
  EXPECT_EQ(rig_.model().forced_frees(), 0u);
  EXPECT_TRUE(rig_.model().SemaphoreTaken());
  EXPECT_EQ(Count(rig_.Log(), "Failed to acquire register semaphore"), 0u);
  yelt_release_reg_semaphore(hw_);
  EXPECT_FALSE(rig_.model().SemaphoreTaken());
}

TEST_F(YeltHardware, ASemaphoreHeldForEverIsForcedFreeOnceAfterTwoThousandReads) {
  rig_.model().HoldSemaphoreForever();
  const std::uint64_t reads = rig_.model().semaphore_reads();
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(yelt_acquire_reg_semaphore(hw_), YELT_SUCCESS);
  // 2000 polling reads find the semaphore taken, then it is forced free and one further read takes
  // it.
  EXPECT_EQ(rig_.model().semaphore_reads() - reads, 2001u);
  EXPECT_EQ(rig_.model().forced_frees(), 1u);
  // 2000 waits of 5 us and a further 50 us make at least 10,050,000 ns.
  EXPECT_GE(sim::now_ns() - start, 2000u * 5'000u + 50'000u);
  EXPECT_EQ(Count(rig_.Log(), "Failed to acquire register semaphore\n"), 1u);
  EXPECT_TRUE(rig_.model().SemaphoreTaken());
  yelt_release_reg_semaphore(hw_);
}

TEST_F(YeltHardware, AStuckSemaphoreFailsAfterTheForcedRead) {
  rig_.model().SetSemaphoreStuck(true);
  const std::uint64_t reads = rig_.model().semaphore_reads();
  EXPECT_EQ(yelt_acquire_reg_semaphore(hw_), YELT_ERR_SEMAPHORE);
  // The count is the same as in the successful forced case: after the single read that follows
  // forcing, the call gives up and starts no second round of polling.
  EXPECT_EQ(rig_.model().semaphore_reads() - reads, 2001u);
  // Resource calls give the semaphore failure back and touch nothing.
  rig_.model().SetSemaphoreStuck(true);
  EXPECT_EQ(yelt_try_acquire_res(hw_, 0x1), YELT_ERR_SEMAPHORE);
  EXPECT_EQ(yelt_release_res(hw_, 0x1), YELT_ERR_SEMAPHORE);
  EXPECT_EQ(rig_.model().Register(kOwnership), 0u);
}

struct ResetCase {
  std::uint32_t type;
  YELT_STATUS status;
  const char* line;  // null: nothing logged
};

// Joins the opened adapter of the base fixture with one reset case per test instance.
class YeltReset : public YeltHardware, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(YeltReset, ResetTypesOnlyLogAndLeaveTheDeviceAlone) {
  const ResetCase& c = GetParam();
  const std::uint64_t reads = rig_.model().semaphore_reads();
  const std::vector<std::uint32_t> owners = Owners();
  EXPECT_EQ(yelt_reset(hw_, c.type), c.status);
  const std::string log = rig_.Log();
  for (const char* line : {"CoreR requested\n", "GlobalR requested\n", "EMP Reset requested\n",
                           "Unknown RESET type requested\n"}) {
    // All four possible lines are counted for each case: the expected one must occur once and the
    // others not at all. With a null line, as for type 0, every count must be 0.
    EXPECT_EQ(Count(log, line), c.line != nullptr && std::string(line) == c.line ? 1u : 0u) << line;
  }
  EXPECT_EQ(rig_.model().semaphore_reads(), reads);
  EXPECT_EQ(Owners(), owners);
}

INSTANTIATE_TEST_SUITE_P(Types, YeltReset,
                         ::testing::Values(ResetCase{0, YELT_SUCCESS, nullptr},
                                           ResetCase{1, YELT_SUCCESS, "CoreR requested\n"},
                                           ResetCase{2, YELT_SUCCESS, "GlobalR requested\n"},
                                           ResetCase{3, YELT_SUCCESS, "EMP Reset requested\n"},
                                           ResetCase{4, YELT_ERR_RESET_FAILED, "Unknown RESET type requested\n"},
                                           ResetCase{0xFFFFFFFFu, YELT_ERR_RESET_FAILED,
                                                     "Unknown RESET type requested\n"}));

TEST_F(YeltHardware, MacTypeDetectionRefusesOtherIdsAndKeepsTheType) {
  // Works on a copy, so the ids changed below never reach the open adapter's own record. The
  // copied register address still points at the same window.
  YELT_HW hw = *hw_;
  hw.mac_type = 1;
  hw.device_id = 0x9A01;
  EXPECT_EQ(yelt_set_mac_type(&hw), YELT_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw.mac_type, 1u);
  hw.mac_type = 0;
  EXPECT_EQ(yelt_init_hw(&hw, 5), YELT_ERR_DEVICE_NOT_SUPPORTED);
  // The owner id is stored even though the call fails, so a failing yelt_init_hw does not leave
  // the record as it was.
  EXPECT_EQ(hw.owner_id, 5u);
  // Detection for the maker's vendor id logs a line even when it finds type 0. The log is emptied
  // so that the count below covers the foreign vendor alone.
  rig_.ClearLog();
  hw.device_id = YELT_DEV_ID_UMBRITH;
  hw.vendor_id = 0x1234;
  EXPECT_EQ(yelt_set_mac_type(&hw), YELT_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw.mac_type, 0u);
  EXPECT_EQ(Count(rig_.Log(), "found mac_type"), 0u);
}

TEST_F(YeltHardware, DebugTextIsCutAndPrintedUnderItsOwnMask) {
  const std::string long_text(700, 'x');
  // With just 0x40 enabled, text sent under 0x8 is still printed: the library's print mask is
  // matched against 0x40, not against the mask argument.
  OxaSetDebugPrintMask(0x40);
  yelt_debug(hw_, 0x8, "%s|%d\n", long_text.c_str(), 42);
  yelt_debug(hw_, 0x8, "%s\n", "100%%");
  // The reverse case enables everything except 0x40. The call below passes 0x40 as its argument
  // and still prints nothing.
  OxaSetDebugPrintMask(0xFFFFFFFFu & ~0x40u);
  yelt_debug(hw_, 0x40, "hidden\n");
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  const std::string log = rig_.Log();
  // The 700 characters are cut to 499, so the |42 and the line end behind them are lost as well.
  EXPECT_NE(log.find(std::string(499, 'x')), std::string::npos);
  EXPECT_EQ(log.find(std::string(500, 'x')), std::string::npos);
  EXPECT_EQ(log.find("|42"), std::string::npos);
  EXPECT_NE(log.find("100%%\n"), std::string::npos);  // the text is not formatted twice
  EXPECT_EQ(log.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace yelt_test
