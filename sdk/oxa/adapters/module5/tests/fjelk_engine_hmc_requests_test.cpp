// HMC requests of the RDMA engine code on an opened 40G adapter: an object
// type past the last one is refused before its object record is read and
// before the engine is asked, the last type is taken; the function-profile
// set waits the way its flag says.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;

constexpr std::uint32_t kHmcReqLastType = SKARV_HMC_OBJ_TYPES - 1;

struct HmcTypeCase {
  const char* name;
  bool create;
  std::uint32_t type;
  SKARV_STATUS status;
};

void PrintTo(const HmcTypeCase& c, std::ostream* os) { *os << c.name; }

class FjelkEngineHmcTypeBound : public ::testing::TestWithParam<HmcTypeCase> {
 protected:
  static void SetUpTestSuite() { bench_ = new ObjectsBench; }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  static ObjectsBench* bench_;
};

ObjectsBench* FjelkEngineHmcTypeBound::bench_ = nullptr;

// The HMC has exactly one record per type (on the heap, so that a read past
// the last is caught) and no SD table: one object of the last type gets as
// far as the missing table.
TEST_P(FjelkEngineHmcTypeBound, OnlyTypesUpToTheLastAreTaken) {
  const HmcTypeCase& c = GetParam();
  ObjectsBench& bench = *bench_;
  std::vector<SKARV_HMC_OBJ_INFO> objects(SKARV_HMC_OBJ_TYPES);
  objects[kHmcReqLastType].cnt = 1;
  objects[kHmcReqLastType].size = 0x1000;
  SKARV_HMC_INFO hmc{};
  hmc.signature = SKARV_HMC_SIGNATURE;
  hmc.hmc_obj = objects.data();
  const std::size_t ran = bench.opcodes().size();
  SKARV_STATUS status = SKARV_SUCCESS;
  if (c.create) {
    SKARV_HMC_CREATE_OBJ_INFO info{};
    info.hmc_info = &hmc;
    info.rsrc_type = c.type;
    info.count = 1;
    info.entry_type = SKARV_SD_TYPE_PAGED;
    info.is_pf = 1;
    status = skarv_sc_create_hmc_obj(bench.dev(), &info);
  } else {
    SKARV_HMC_DEL_OBJ_INFO info{};
    info.hmc_info = &hmc;
    info.rsrc_type = c.type;
    info.count = 1;
    info.is_pf = 1;
    status = skarv_sc_del_hmc_obj(bench.dev(), &info);
  }
  EXPECT_EQ(status, c.status) << bench.rig().Log();
  EXPECT_EQ(bench.opcodes().size(), ran) << "the engine was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Types, FjelkEngineHmcTypeBound,
    ::testing::Values(HmcTypeCase{"CreateLastType", true, kHmcReqLastType, SKARV_ERR_BAD_PTR},
                      HmcTypeCase{"CreateOnePast", true, SKARV_HMC_OBJ_TYPES, SKARV_ERR_INVALID_HMC_OBJ_INDEX},
                      HmcTypeCase{"CreateFarPast", true, 0xFFFFFFFFu, SKARV_ERR_INVALID_HMC_OBJ_INDEX},
                      HmcTypeCase{"DeleteLastType", false, kHmcReqLastType, SKARV_ERR_BAD_PTR},
                      HmcTypeCase{"DeleteOnePast", false, SKARV_HMC_OBJ_TYPES, SKARV_ERR_INVALID_HMC_OBJ_INDEX},
                      HmcTypeCase{"DeleteFarPast", false, 0xFFFFFFFFu, SKARV_ERR_INVALID_HMC_OBJ_INDEX}),
    [](const auto& info) { return std::string(info.param.name); });

// With a CCQ, a profile set told to wait for its completion there takes
// it: the engine ran the set once and the CCQ holds nothing more. (The
// register wait, which leaves the completion there, is shown on a control
// QP without a CCQ beside its creation wait.)
TEST(FjelkEngineProfileWait, ACcqWaitTakesTheCompletion) {
  ObjectsBench bench;
  auto* ccq = static_cast<SKARV_CQ*>(bench.dev()->ccq);
  ASSERT_NE(ccq, nullptr);
  const std::size_t ran = bench.opcodes().size();
  ASSERT_EQ(bench.misc_ops().set_hmc_profile(bench.dev()->cqp, 0x5A, 1, 0, 1, 0), SKARV_SUCCESS)
      << bench.rig().Log();
  ASSERT_EQ(bench.opcodes().size(), ran + 1);
  EXPECT_EQ(bench.opcodes().back(), SKARV_CQP_OP_SET_HMC_PROFILE);
  SKARV_CCQ_CQE_INFO info{};
  EXPECT_NE(skarv_sc_ccq_get_cqe_info(ccq, &info), SKARV_SUCCESS)
      << "a completion was left, op " << static_cast<int>(info.op_code);
}

}  // namespace
