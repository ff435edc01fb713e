// The 40G model's engine reaches an object context through a paged SD only
// by a PD descriptor whose valid bit is set: with that bit cleared in the
// page the engine reads, a QP create there finds no backing; with it set
// again the same create succeeds.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sim/machine.h"

namespace {

using fjelk_objects_test::ObjectsBench;
using fjelk_objects_test::ObjectsConnection;

TEST(FjelkEnginePdValid, AnInvalidPdLeavesTheObjectUnbacked) {
  ObjectsBench bench;
  SKARV_CQ cq{};
  ASSERT_EQ(bench.CreateCq(&cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  ObjectsConnection conn(1, 1);

  // QP 8's context starts a 4 KB page of its own (512-byte objects), in a paged SD.
  const SKARV_HMC_INFO& hmc = *bench.dev()->hmc_info;
  ASSERT_EQ(hmc.hmc_obj[0].size, 512u);
  ASSERT_GT(hmc.hmc_obj[0].cnt, 8u);
  const std::uint64_t at = hmc.hmc_obj[0].base + 8 * hmc.hmc_obj[0].size;
  ASSERT_EQ(at % 0x1000, 0u);
  const auto sd = static_cast<std::uint32_t>(at / SKARV_HMC_SD_SIZE);
  const auto slot = static_cast<std::uint32_t>((at / 0x1000) % 512);
  const SKARV_SD_ENTRY& entry = hmc.sd_table.sd_entry[sd];
  ASSERT_EQ(entry.entry_type, SKARV_SD_TYPE_PAGED);
  const std::uint64_t descriptor_pa = entry.u.pd_table.pd_page_addr.pa + 8 * slot;
  const std::uint64_t valid = bench.Read64(descriptor_pa);
  ASSERT_EQ(valid & 1u, 1u);
  const std::uint64_t invalid = valid & ~std::uint64_t{1};
  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(descriptor_pa, &invalid, 8));

  SKARV_QP unbacked{};
  ASSERT_EQ(bench.InitQp(&unbacked, 8, conn.ctx), SKARV_SUCCESS);
  SKARV_CREATE_QP_INFO create{};
  create.cflag_47 = 1;
  ASSERT_EQ(bench.qp_ops().qp_create(&unbacked, &create, 0, 1), SKARV_SUCCESS);
  SKARV_CCQ_CQE_INFO info{};
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrNoRoom) << "no PD behind QP 8";
  EXPECT_EQ(bench.engine().qps().count(8), 0u);
  skarv_forget_qp(bench.dev(), &unbacked);

  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(descriptor_pa, &valid, 8));
  SKARV_QP backed{};
  ASSERT_EQ(bench.CreateQp(&backed, 8, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.engine().qps().count(8), 1u);
  EXPECT_EQ(bench.engine().qps().at(8).context, valid & ~std::uint64_t{0xFFF});

  ASSERT_EQ(bench.qp_ops().qp_destroy(&backed, 0, 0, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_DESTROY), SKARV_SUCCESS);
  ASSERT_EQ(bench.cq_ops().cq_destroy(&cq, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS);
}

}  // namespace
