// A create whose range needs more new SDs than one request can collect
// (4096) is refused before anything is backed or programmed, even when the
// function's SD table is large enough for the range.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;

TEST(FjelkEngineHmcLimits, MoreNewSdsThanOneCreateCollectsAreRefused) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  constexpr std::uint32_t kLimitsSds = 4097;
  SKARV_HMC_OBJ_INFO obj[SKARV_HMC_OBJ_TYPES] = {};
  obj[0] = {0, kLimitsSds, kLimitsSds, 0x200000};  // one SD per object
  std::vector<SKARV_SD_ENTRY> entries(kLimitsSds);
  SKARV_HMC_INFO hmc{};
  hmc.signature = SKARV_HMC_SIGNATURE;
  hmc.hmc_fn_id = dev->hmc_fn_id;
  hmc.hmc_obj = obj;
  hmc.sd_table.sd_cnt = kLimitsSds;
  hmc.sd_table.sd_entry = entries.data();
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  const std::size_t ran = bench.opcodes().size();
  SKARV_HMC_CREATE_OBJ_INFO info{};
  info.hmc_info = &hmc;
  info.rsrc_type = 0;
  info.start_idx = 0;
  info.count = kLimitsSds;
  info.entry_type = SKARV_SD_TYPE_PAGED;
  info.is_pf = 1;
  EXPECT_EQ(skarv_sc_create_hmc_obj(dev, &info), SKARV_ERR_INVALID_SD_INDEX);
  EXPECT_EQ(info.add_sd_cnt, 0u);
  EXPECT_EQ(hmc.sd_table.use_cnt, 0u);
  EXPECT_EQ(entries[0].valid, 0);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
  EXPECT_EQ(bench.opcodes().size(), ran) << "nothing programmed";
  // The last 16 SDs alone are collected, backed and programmed.
  info.start_idx = kLimitsSds - 16;
  info.count = 16;
  ASSERT_EQ(skarv_sc_create_hmc_obj(dev, &info), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(info.add_sd_cnt, 16u);
  EXPECT_EQ(hmc.sd_indexes[15], kLimitsSds - 1);
  SKARV_HMC_DEL_OBJ_INFO del{};
  del.hmc_info = &hmc;
  del.rsrc_type = 0;
  del.start_idx = kLimitsSds - 16;
  del.count = 16;
  del.is_pf = 1;
  ASSERT_EQ(skarv_sc_del_hmc_obj(dev, &del), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
}

}  // namespace
