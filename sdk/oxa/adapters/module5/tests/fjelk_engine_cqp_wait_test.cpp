// How long the control QP's creation waits for the 40G model's protocol
// engine: a read of the done register every 10 us, so an engine done early
// is taken at the next read, and one never done is given up on after 100001
// waits, not one fewer or more; and the function-profile set on such a
// control QP (no CCQ yet), which waits on the registers when told to.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/clock.h"

namespace {

using fjelk_test::ModuleRig;

constexpr char kCqpWaitSource[] = "fjelk_engine_cqp_wait_test";
constexpr std::uint64_t kCqpWaitPollNs = 10'000;
constexpr std::uint64_t kCqpWaitPolls = 100001;

// The device record initialised and a 4-entry control QP created on it; the
// virtual time the creation took. Everything is given back at the end.
class CqpWaitSide {
 public:
  explicit CqpWaitSide(ModuleRig& rig) : rig_(rig) {
    family_ = static_cast<FJELK_FAMILY_RECORD*>(rig.record()->FamilyRecord);
    dev_ = static_cast<SKARV_DEVICE*>(family_->rdma_interface);
  }
  ~CqpWaitSide() {
    if (created_) (void)skarv_sc_cqp_destroy(&cqp_);
    for (void* va : {query_, commit_, ring_, ctx_}) {
      if (va != nullptr) OxaFreeDeviceDmaMemory(rig_.handle(), va, kCqpWaitSource, __LINE__);
    }
    dev_->cqp = nullptr;
  }

  SKARV_CQP& cqp() { return cqp_; }

  SKARV_STATUS Create(std::uint64_t* took_ns) {
    query_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 128, 4, &query_pa_, kCqpWaitSource, __LINE__);
    commit_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 128, 4, &commit_pa_, kCqpWaitSource, __LINE__);
    SKARV_DEVICE_INIT_INFO device{};
    device.fpm_query_buf_pa = query_pa_;
    device.fpm_query_buf = query_;
    device.fpm_commit_buf_pa = commit_pa_;
    device.fpm_commit_buf = commit_;
    device.hw = dev_->hw;
    device.hw_addr = family_->hw.hw_addr;
    device.hmc_fn_id = family_->hw.pf_id;
    device.is_pf = 1;
    const SKARV_STATUS initialised = skarv_device_init(dev_, &device);
    if (initialised != SKARV_SUCCESS) return initialised;
    ring_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 512, 128, &ring_pa_, kCqpWaitSource, __LINE__);
    ctx_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 64, 128, &ctx_pa_, kCqpWaitSource, __LINE__);
    SKARV_CQP_INIT_INFO info{};
    info.dev = dev_;
    info.sq_pa = ring_pa_;
    info.sq_base = static_cast<std::uint8_t*>(ring_);
    info.host_ctx_pa = ctx_pa_;
    info.host_ctx = static_cast<std::uint8_t*>(ctx_);
    info.scratch_array = scratch_;
    info.sq_size = 4;
    const SKARV_STATUS init = skarv_sc_cqp_init(&cqp_, &info);
    if (init != SKARV_SUCCESS) return init;
    std::uint16_t major = 0, minor = 0;
    const std::uint64_t start = sim::now_ns();
    const SKARV_STATUS created = skarv_sc_cqp_create(&cqp_, 0, &major, &minor);
    *took_ns = sim::now_ns() - start;
    created_ = created == SKARV_SUCCESS;
    return created;
  }

 private:
  ModuleRig& rig_;
  FJELK_FAMILY_RECORD* family_ = nullptr;
  SKARV_DEVICE* dev_ = nullptr;
  void* query_ = nullptr;
  void* commit_ = nullptr;
  void* ring_ = nullptr;
  void* ctx_ = nullptr;
  std::uint64_t query_pa_ = 0, commit_pa_ = 0, ring_pa_ = 0, ctx_pa_ = 0;
  std::uint64_t scratch_[4] = {};
  SKARV_CQP cqp_{};
  bool created_ = false;
};

struct CqpWaitCase {
  const char* name;
  nlohmann::json engine;
  SKARV_STATUS status;
  std::uint64_t least_ns;  // the creation took at least this long
  std::uint64_t below_ns;  // and less than this
};

void PrintTo(const CqpWaitCase& c, std::ostream* os) { *os << c.name; }

class FjelkEngineCqpWait : public ::testing::TestWithParam<CqpWaitCase> {};

TEST_P(FjelkEngineCqpWait, TheCreationWaitsUpToItsLastPollOnly) {
  const CqpWaitCase& c = GetParam();
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"protocol_engine", c.engine}});
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  CqpWaitSide side(rig);
  std::uint64_t took = 0;
  EXPECT_EQ(side.Create(&took), c.status) << rig.Log();
  EXPECT_GE(took, c.least_ns);
  EXPECT_LT(took, c.below_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FjelkEngineCqpWait,
    ::testing::Values(
        // Done early: the first polls see it.
        CqpWaitCase{"DoneEarly", {{"create_ns", 25'000}}, SKARV_SUCCESS, 25'000, 25'000 + kCqpWaitPollNs},
        CqpWaitCase{"NeverDone", {{"cqp_never_done", true}}, SKARV_ERR_TIMEOUT, kCqpWaitPolls * kCqpWaitPollNs,
                    (kCqpWaitPolls + 1) * kCqpWaitPollNs}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a CCQ the function-profile set can only wait on the control QP's
// registers: told so, it is done when the engine has run it and moves the
// ring's tail on; told to wait on the CCQ, it has none to wait on.
TEST(FjelkEngineCqpWaitKinds, TheProfileSetWaitsTheWayItsFlagSays) {
  for (const std::uint8_t registers : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(registers != 0 ? "register wait" : "CCQ wait");
    ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
    ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
    CqpWaitSide side(rig);
    std::uint64_t took = 0;
    ASSERT_EQ(side.Create(&took), SKARV_SUCCESS) << rig.Log();
    const std::uint32_t tail = side.cqp().sq_ring.tail;
    const SKARV_STATUS status = skarv_sc_set_hmc_profile(&side.cqp(), 0x5A, 1, 0, 1, registers);
    EXPECT_EQ(rig.model().engine()->opcodes_run().size(), 1u);
    if (registers != 0) {
      EXPECT_EQ(status, SKARV_SUCCESS) << rig.Log();
      EXPECT_EQ(side.cqp().sq_ring.tail, (tail + 1) % side.cqp().sq_ring.size);
    } else {
      EXPECT_EQ(status, SKARV_ERR_BAD_PTR);
      EXPECT_EQ(side.cqp().sq_ring.tail, tail);
    }
  }
}

}  // namespace
