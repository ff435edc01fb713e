// The RDMA control path against the 40G model's protocol engine: the device
// record's doorbell check, the control QP's ring and register waits, SD
// updates, and the FPM negotiation (query, count choice and reduction,
// commit) with the profile and knobs the machine description gives.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kEngineFlags = 0x68001820;
constexpr char kEngineSource[] = "fjelk_engine_control_test";

nlohmann::json EngineModel(const nlohmann::json& engine = nullptr) {
  nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
  if (!engine.is_null()) model["protocol_engine"] = engine;
  return model;
}

// A profile whose 128-QP need fits 12 SDs with 140288 PBLEs and not before:
// 64 objects of type 4 at 32 KB make the rest about 2.5 MB.
nlohmann::json EngineTightProfile(std::uint32_t max_sds) {
  return {{"max_sds", max_sds}, {"size_log2", {9, 5, 7, 5, 15, 13, 6, 7, 2, 6, 2, 7, 7, 7, 3}}};
}

// The engine side of one opened adapter: FPM buffers, the device record's
// initialisation, a 4-entry control QP and its buffers, and the HMC info;
// everything is given back at the end.
class EngineSide {
 public:
  explicit EngineSide(ModuleRig& rig) : rig_(rig) {
    family_ = static_cast<FJELK_FAMILY_RECORD*>(rig.record()->FamilyRecord);
    dev_ = static_cast<SKARV_DEVICE*>(family_->rdma_interface);
  }
  ~EngineSide() {
    if (cqp_created_) (void)skarv_sc_cqp_destroy(&cqp_);
    if (dev_->hmc_info != nullptr) {
      (void)skarv_free_virt_mem(dev_->hw, &dev_->hmc_info->sd_table.addr);
      OxaFreeMemory(dev_->hmc_info->hmc_obj, kEngineSource, __LINE__);
      OxaFreeMemory(dev_->hmc_info, kEngineSource, __LINE__);
      dev_->hmc_info = nullptr;
    }
    for (void* va : {query_, commit_, ring_, ctx_}) OxaFreeDeviceDmaMemory(rig_.handle(), va, kEngineSource, __LINE__);
    dev_->cqp = nullptr;
  }

  SKARV_STATUS InitDevice() {
    query_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 128, 4, &query_pa_, kEngineSource, __LINE__);
    commit_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 128, 4, &commit_pa_, kEngineSource, __LINE__);
    SKARV_DEVICE_INIT_INFO info{};
    info.fpm_query_buf_pa = query_pa_;
    info.fpm_query_buf = query_;
    info.fpm_commit_buf_pa = commit_pa_;
    info.fpm_commit_buf = commit_;
    info.hw = dev_->hw;
    info.hw_addr = family_->hw.hw_addr;
    info.hmc_fn_id = family_->hw.pf_id;
    info.is_pf = 1;
    return skarv_device_init(dev_, &info);
  }

  SKARV_STATUS CreateCqp() {
    ring_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 512, 128, &ring_pa_, kEngineSource, __LINE__);
    ctx_ = OxaAllocateDeviceDmaMemory(rig_.handle(), 64, 128, &ctx_pa_, kEngineSource, __LINE__);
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
    const SKARV_STATUS created = skarv_sc_cqp_create(&cqp_, 0, &major_, &minor_);
    cqp_created_ = created == SKARV_SUCCESS;
    return created;
  }

  SKARV_STATUS AddHmcInfo() {
    auto* info = static_cast<SKARV_HMC_INFO*>(OxaAllocateMemory(sizeof(SKARV_HMC_INFO), kEngineSource, __LINE__));
    info->signature = SKARV_HMC_SIGNATURE;
    info->hmc_obj = static_cast<SKARV_HMC_OBJ_INFO*>(
        OxaAllocateMemory(sizeof(SKARV_HMC_OBJ_INFO) * SKARV_HMC_OBJ_TYPES, kEngineSource, __LINE__));
    dev_->hmc_info = info;
    return SKARV_SUCCESS;
  }

  // Device, CQP and HMC info, ready for the FPM negotiation.
  void BringUp() {
    ASSERT_EQ(InitDevice(), SKARV_SUCCESS) << rig_.Log();
    ASSERT_EQ(CreateCqp(), SKARV_SUCCESS) << rig_.Log();
    AddHmcInfo();
  }

  SKARV_DEVICE* dev() { return dev_; }
  SKARV_CQP& cqp() { return cqp_; }
  const SKARV_HMC_OBJ_INFO& obj(int type) const { return dev_->hmc_info->hmc_obj[type]; }
  std::uint16_t major() const { return major_; }
  std::uint16_t minor() const { return minor_; }
  bool cqp_created() const { return cqp_created_; }
  void forget_cqp() { cqp_created_ = false; }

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
  bool cqp_created_ = false;
  std::uint16_t major_ = 0, minor_ = 0;
};

TEST(FjelkEngineDevice, DoorbellBitsDecideTheDeviceInit) {
  struct Case {
    std::uint32_t doorbell;
    SKARV_STATUS status;
  };
  const Case cases[] = {{0, SKARV_ERR_NOT_READY}, {1, SKARV_SUCCESS}, {2, SKARV_SUCCESS}, {3, SKARV_ERR_NOT_READY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doorbell);
    ModuleRig rig(EngineModel({{"doorbell", c.doorbell}}));
    ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
    EngineSide side(rig);
    (void)rig.Log();
    EXPECT_EQ(side.InitDevice(), c.status);
    const std::string log = rig.Log();
    const bool logged = log.find("skarv_device_init: PE doorbell is not enabled in CSR val 0x") != std::string::npos;
    EXPECT_EQ(logged, c.status != SKARV_SUCCESS) << log;
    if (c.status == SKARV_SUCCESS) {
      EXPECT_EQ(side.dev()->db_addr, reinterpret_cast<std::uintptr_t>(side.dev()->hw->hw_addr) + 0x3F0000u);
      EXPECT_EQ(side.dev()->uk_device.signature, SKARV_DEVICE_SIGNATURE);
      EXPECT_NE(side.dev()->cqp_ops, nullptr);
    }
  }
}

TEST(FjelkEngineCqpRing, SizesAndTheirEncoding) {
  struct Case {
    std::uint32_t size;
    SKARV_STATUS status;
    std::uint32_t encoded;
  };
  const Case cases[] = {{2, SKARV_ERR_INVALID_SIZE, 0}, {4096, SKARV_ERR_INVALID_SIZE, 0}, {12, SKARV_ERR_INVALID_SIZE, 0},
                        {4, SKARV_SUCCESS, 1},          {8, SKARV_SUCCESS, 2},              {2048, SKARV_SUCCESS, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SKARV_CQP cqp{};
    SKARV_CQP_INIT_INFO info{};
    info.sq_size = c.size;
    EXPECT_EQ(skarv_sc_cqp_init(&cqp, &info), c.status);
    if (c.status == SKARV_SUCCESS) {
      EXPECT_EQ(cqp.hw_sq_size, c.encoded);
      EXPECT_EQ(cqp.signature, SKARV_CQP_SIGNATURE);
    } else {
      EXPECT_EQ(cqp.signature, 0u);
    }
  }
}

TEST(FjelkEngineCqpRing, CreateRunsWqesAndDestroyClearsDone) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  EXPECT_EQ(rig.Register(0x8100), 1u);
  EXPECT_EQ(side.cqp().process_cqp_sds, &skarv_update_sds_and_wait);
  // Three NOPs fill a 4-entry ring; the first pass carries polarity 1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0x100 + i, 0), SKARV_SUCCESS);
  EXPECT_EQ(side.cqp().polarity, 1);
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 0), SKARV_ERR_RING_FULL);
  EXPECT_NE(rig.Log().find("skarv_sc_cqp_get_next_send_wqe: ring is full head 3 tail 0 size 4"), std::string::npos);
  EXPECT_EQ(skarv_sc_cqp_post_sq(&side.cqp()), SKARV_SUCCESS);
  EXPECT_EQ(rig.model().engine()->wqes_run(), 3u);
  EXPECT_EQ(rig.Register(0x8080), 3u);
  // Each register poll takes one completion off the ring.
  for (std::uint32_t t = 0; t < 3; ++t) EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), t, 10), SKARV_SUCCESS);
  EXPECT_EQ(side.cqp().sq_ring.tail, 3u);
  EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), 3, 10), SKARV_ERR_TIMEOUT);
  // The next pass over the ring carries polarity 0 and still runs.
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(side.cqp().polarity, 0);
  EXPECT_EQ(rig.model().engine()->wqes_run(), 5u);
  EXPECT_EQ(skarv_sc_cqp_destroy(&side.cqp()), SKARV_SUCCESS);
  side.forget_cqp();
  EXPECT_EQ(rig.Register(0x8100), 0u);
}

TEST(FjelkEngineCqpRing, ErrorBitFailsTheWaitAndTheNextPost) {
  ModuleRig rig(EngineModel({{"error_opcode", 0x24}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  std::uint32_t value = 0, tail = 0, error = 0;
  skarv_read_cqp_status(&side.cqp(), &value, &tail, &error);
  ASSERT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), tail, 10), SKARV_ERR_CQP_COMPL_ERROR);
  // A waiting kind sees the error before it posts.
  EXPECT_EQ(static_hmc_pages_allocated(&side.cqp(), 0, 0, 1, 1), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(rig.model().engine()->wqes_run(), 1u);
}

TEST(FjelkEngineSdUpdate, EntriesReachTheSharedTableAndLongRequestsAreRefused) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  SKARV_UPDATE_SDS_INFO info{};
  info.hmc_fn_id = side.dev()->hmc_fn_id;
  info.cnt = 5;
  for (std::uint32_t i = 0; i < 5; ++i) {
    info.entry[i].cmd = (20 + i) | 0x8000u | 0x80000000u;
    info.entry[i].data = (0x7654000ull + i) << 12 | 0x801u;
  }
  ASSERT_EQ(side.cqp().process_cqp_sds(side.dev(), &info), SKARV_SUCCESS) << rig.Log();
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rig.model().datapath().Sd(20 + i), info.entry[i].data) << i;
  EXPECT_EQ(rig.model().datapath().Sd(25), 0u);
  // Twelve entries would overrun the SD buffer: refused before a slot is taken.
  const std::uint32_t head = side.cqp().sq_ring.head;
  info.cnt = 12;
  EXPECT_EQ(skarv_update_sds_and_wait(side.dev(), &info), SKARV_ERR_INVALID_SIZE);
  EXPECT_EQ(side.cqp().sq_ring.head, head);
}

TEST(FjelkEngineFpm, DefaultProfileCommitsAtOnce) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  ASSERT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_SUCCESS) << rig.Log();
  const sim::FjelkEngine& engine = *rig.model().engine();
  EXPECT_EQ(engine.opcodes_run(), (std::vector<std::uint8_t>{0x20, 0x21}));
  const std::uint32_t expected[15] = {128, 256, 0, 256, 64, 1, 512, 256, 4, 4096, 512, 16, 0, 0, 0x80000};
  for (int t = 0; t < 15; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(side.obj(t).cnt, expected[t]);
    EXPECT_EQ(engine.committed_counts()[t], expected[t]);
  }
  // Bases as the engine laid them out; PBLEs of 8 bytes last.
  EXPECT_EQ(side.obj(0).base, 0u);
  EXPECT_EQ(side.obj(1).base, 128u * 512);
  EXPECT_EQ(side.obj(14).size, 8u);
  EXPECT_EQ(side.obj(14).base, side.obj(13).base) << "types 12 and 13 take no room";
  EXPECT_GE(side.obj(14).base, side.obj(11).base + 16 * side.obj(11).size);
  EXPECT_EQ(side.dev()->hmc_info->sd_table.sd_cnt, 3u);
  EXPECT_NE(side.dev()->hmc_info->sd_table.sd_entry, nullptr);
  EXPECT_EQ(side.dev()->fpm_limits.max_sds, 32u);
}

TEST(FjelkEngineFpm, ReductionStepsPblesUntilTheNeedFits) {
  ModuleRig rig(EngineModel({{"fpm", EngineTightProfile(12)}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  ASSERT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_SUCCESS) << rig.Log();
  EXPECT_EQ(side.obj(14).cnt, 140288u);
  EXPECT_EQ(rig.model().engine()->committed_counts()[14], 140288u);
  EXPECT_EQ(side.obj(6).cnt, 512u) << "M stays with 128 queue pairs";
}

TEST(FjelkEngineFpm, NeedsThatNeverFitAndBadEngineOutputGiveInvalidSize) {
  struct Case {
    const char* name;
    nlohmann::json fpm;
  };
  const Case cases[] = {
      {"never fits", EngineTightProfile(10)},
      {"object of 2^32 bytes", {{"size_log2", {9, 5, 7, 5, 12, 13, 32, 7, 2, 6, 2, 7, 7, 7, 3}}}},
      {"type-8 divisor 0", {{"type8_divisor", 0}}},
      {"type-10 divisor 0", {{"type10_divisor", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(EngineModel({{"fpm", c.fpm}}));
    ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
    EngineSide side(rig);
    side.BringUp();
    EXPECT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_ERR_INVALID_SIZE);
    EXPECT_FALSE(rig.model().engine()->committed());
    EXPECT_EQ(side.dev()->hmc_info->sd_table.sd_entry, nullptr);
  }
}

TEST(FjelkEngineFpm, CommitAnswersAreTakenAndFailuresLogged) {
  {
    ModuleRig rig(EngineModel({{"commit_grants", {{14, 1000}, {0, 100}}}}));
    ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
    EngineSide side(rig);
    side.BringUp();
    ASSERT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_SUCCESS) << rig.Log();
    EXPECT_EQ(side.obj(14).cnt, 1000u);
    EXPECT_EQ(side.obj(0).cnt, 100u);
    EXPECT_EQ(side.obj(1).cnt, 256u) << "granted as asked";
  }
  {
    ModuleRig rig(EngineModel({{"error_opcode", 0x21}}));
    ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
    EngineSide side(rig);
    side.BringUp();
    (void)rig.Log();
    EXPECT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_ERR_CQP_COMPL_ERROR);
    EXPECT_NE(rig.Log().find("configure_iw_fpm returned error_cde[x00FF0021]"), std::string::npos);
  }
}

TEST(FjelkEngineFpm, FunctionIdsOutsideTheOwnAndVfRangesAreRefused) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  struct Case {
    std::uint8_t id;
    SKARV_STATUS init, configure;
  };
  const Case cases[] = {{47, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID},
                        {15, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID},
                        {46, SKARV_ERR_BAD_PTR, SKARV_ERR_BAD_PTR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(skarv_sc_init_iw_hmc(side.dev(), c.id), c.init);
    EXPECT_EQ(skarv_sc_configure_iw_fpm(side.dev(), c.id), c.configure);
  }
  EXPECT_EQ(rig.model().engine()->wqes_run(), 0u);
}

}  // namespace
