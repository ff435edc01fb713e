// The RDMA control path against the 40G model's protocol engine: the device
// record's doorbell check, the control QP's ring and register waits, SD
// updates, and the FPM negotiation (query, count choice and reduction,
// commit) with the profile and knobs the machine description gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using fjelk_test::ModuleRig;

// Drives the control path one layer below the adapter's bring-up call, so that single steps can be
// checked alone. EngineSide follows a fixed order: device init, CQP creation, HMC info, then the
// FPM negotiation; EngineQueues adds the CCQ, CEQ and AEQ on top. Both put pointers to their own
// members into the adapter's device record and clear them when destroyed. A test that uses them
// therefore declares the rig first, then EngineSide, then EngineQueues, so that destruction runs
// the other way. Results are read from the device record and from the model's engine and
// registers.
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
  // The index into size_log2 is the object type and the value is the exponent of its size: 15 at
  // index 4 is 32 KB, and 64 of those take 2 MB.
  return {{"max_sds", max_sds}, {"size_log2", {9, 5, 7, 5, 15, 13, 6, 7, 2, 6, 2, 7, 7, 7, 3}}};
}

// The engine side of one opened adapter: FPM buffers, the device record's
// initialisation, a 4-entry control QP and its buffers, and the HMC info;
// everything is given back at the end.
class EngineSide {
 public:
  // Borrows the device record from the opened adapter, so the rig has to be open before and live
  // longer.
  explicit EngineSide(ModuleRig& rig) : rig_(rig) {
    family_ = static_cast<FJELK_FAMILY_RECORD*>(rig.record()->FamilyRecord);
    dev_ = static_cast<SKARV_DEVICE*>(family_->rdma_interface);
  }
  // The CQP goes first, while its ring and context are still allocated for the engine. The
  // device's CQP pointer is cleared because it names a member of this object, while the device
  // record belongs to the adapter.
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

  // Passing is_pf as 0 sends the same adapter down the VF path. The two FPM buffers stay with this
  // object even if the init fails, and the destructor gives them back.
  SKARV_STATUS InitDevice(std::uint8_t is_pf = 1) {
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
    info.is_pf = is_pf;
    return skarv_device_init(dev_, &info);
  }

  // The ring has four entries, of which one stays free, so three commands can wait at once. Error
  // codes from the creation land in major_ and minor_.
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
    // Set only on success, so the destructor does not destroy a CQP that never came up.
    cqp_created_ = created == SKARV_SUCCESS;
    return created;
  }

  // Gives the device an HMC info with its signature and object array. skarv_config_fpm_values puts
  // counts and bases into it, so this has to come first; the destructor frees both allocations.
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
    // A failing ASSERT leaves only this function; the calling test goes on with the failure
    // recorded.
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
  // For a test that has destroyed the CQP itself: the destructor would otherwise destroy it a
  // second time.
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
  // One value per ring slot, so its length has to match sq_size.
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
  // Exactly one of the two low bits must be set: 1 and 2 are accepted, while none (0) or both (3)
  // give not ready.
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

// Doorbell 0 would stop a PF with not ready. The VF gets a different status, which shows it went
// past that check and failed at its channel.
TEST(FjelkEngineDevice, AVfWithoutAChannelFailsItsFirstRequest) {
  ModuleRig rig(EngineModel({{"doorbell", 0}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  (void)rig.Log();
  EXPECT_EQ(side.InitDevice(0), SKARV_ERR_NO_CHANNEL);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("skarv_device_init: Get Channel version rc = 0xffffffd0, version is 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("PE doorbell is not enabled"), std::string::npos) << "a VF does not read the PF's doorbell bits";
  EXPECT_EQ(side.dev()->db_addr, reinterpret_cast<std::uintptr_t>(side.dev()->hw->hw_addr) + 0x10000u);
}

// A ring takes a power of two from 4 to 2048 and is encoded as its base-2 logarithm less one: 4
// gives 1, 8 gives 2 and 2048 gives 10. 12 is in range but no power of two.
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
  // There is no CCQ yet, so SD updates wait on the registers.
  EXPECT_EQ(side.cqp().process_cqp_sds, &skarv_update_sds_and_wait);
  // Three NOPs fill a 4-entry ring; the first pass carries polarity 1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0x100 + i, 0), SKARV_SUCCESS);
  EXPECT_EQ(side.cqp().polarity, 1);
  // Head 3 would step onto tail 0, which would make a full ring look like an empty one.
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 0), SKARV_ERR_RING_FULL);
  EXPECT_NE(rig.Log().find("skarv_sc_cqp_get_next_send_wqe: ring is full head 3 tail 0 size 4"), std::string::npos);
  // The NOPs above were placed with a last argument of 0, which leaves them in the ring; this call
  // hands over all three together. With 1, as further down, a NOP is posted at once.
  EXPECT_EQ(skarv_sc_cqp_post_sq(&side.cqp()), SKARV_SUCCESS);
  EXPECT_EQ(rig.model().engine()->wqes_run(), 3u);
  EXPECT_EQ(rig.Register(0x8080), 3u);
  // Each register poll takes one completion off the ring.
  for (std::uint32_t t = 0; t < 3; ++t) EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), t, 10), SKARV_SUCCESS);
  EXPECT_EQ(side.cqp().sq_ring.tail, 3u);
  // No fourth command ran, so the register still shows 3 and the wait runs out.
  EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), 3, 10), SKARV_ERR_TIMEOUT);
  // The next pass over the ring carries polarity 0 and still runs.
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  // The first of these NOPs fills slot 3 and ends the first pass; the second wraps to slot 0 and
  // flips the polarity.
  EXPECT_EQ(side.cqp().polarity, 0);
  EXPECT_EQ(rig.model().engine()->wqes_run(), 5u);
  EXPECT_EQ(skarv_sc_cqp_destroy(&side.cqp()), SKARV_SUCCESS);
  side.forget_cqp();
  EXPECT_EQ(rig.Register(0x8100), 0u);
}

// A creation that times out has to undo itself: the SD buffer is freed and the SD update function
// stays unset. The major code stays 0.
TEST(FjelkEngineCqpRing, NeverDoneTimesOutWithTheErrorCode) {
  ModuleRig rig(EngineModel({{"cqp_never_done", true}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  ASSERT_EQ(side.InitDevice(), SKARV_SUCCESS);
  EXPECT_EQ(side.CreateCqp(), SKARV_ERR_TIMEOUT);
  EXPECT_FALSE(side.cqp_created());
  EXPECT_EQ(side.cqp().sdbuf.va, nullptr) << "the SD buffer is given back";
  EXPECT_EQ(side.major(), 0u);
  EXPECT_EQ(side.cqp().process_cqp_sds, nullptr);
}

TEST(FjelkEngineCqpRing, ErrorBitFailsTheWaitAndTheNextPost) {
  ModuleRig rig(EngineModel({{"error_opcode", 0x24}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  std::uint32_t value = 0, tail = 0, error = 0;
  // The tail is read before posting, because the poll waits for it to move away from that value.
  skarv_read_cqp_status(&side.cqp(), &value, &tail, &error);
  ASSERT_EQ(skarv_sc_cqp_nop(&side.cqp(), 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), tail, 10), SKARV_ERR_CQP_COMPL_ERROR);
  // A waiting kind sees the error before it posts.
  EXPECT_EQ(static_hmc_pages_allocated(&side.cqp(), 0, 0, 1, 1), SKARV_ERR_CQP_COMPL_ERROR);
  // Still one: the refused command never reached the engine.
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
    // The low bits of the command pick the SD, and the data is a page address with 0x801 below it:
    // entry 0 writes 0x7654000801 to SD 20.
    info.entry[i].cmd = (20 + i) | 0x8000u | 0x80000000u;
    info.entry[i].data = (0x7654000ull + i) << 12 | 0x801u;
  }
  ASSERT_EQ(side.cqp().process_cqp_sds(side.dev(), &info), SKARV_SUCCESS) << rig.Log();
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rig.model().datapath().Sd(20 + i), info.entry[i].data) << i;
  EXPECT_EQ(rig.model().datapath().Sd(25), 0u);
  // Eleven entries fill the WQE and the whole SD buffer; four put one in it.
  for (const std::uint32_t count : {11u, 4u}) {
    // The two counts use separate ranges, SDs 51 to 61 and 44 to 47, so neither result can come
    // from the other pass.
    SCOPED_TRACE(count);
    info.cnt = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      info.entry[i].cmd = (40 + count + i) | 0x8000u | 0x80000000u;
      info.entry[i].data = (0x1000ull + count * 16 + i) << 12 | 0x801u;
    }
    ASSERT_EQ(skarv_update_sds_and_wait(side.dev(), &info), SKARV_SUCCESS) << rig.Log();
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(rig.model().datapath().Sd(40 + count + i), info.entry[i].data) << i;
  }
  // The variant without the wait posts as well.
  info.cnt = 1;
  info.entry[0] = {70 | 0x8000u | 0x80000000u, 0x4321000ull | 0x801u};
  ASSERT_EQ(skarv_update_sds(side.dev(), &info, 0x77), SKARV_SUCCESS);
  EXPECT_EQ(rig.model().datapath().Sd(70), 0x4321801ull);
  // The post without a wait leaves its completion on the ring; taking it here gives the slot back
  // before the next checks.
  EXPECT_EQ(skarv_cqp_poll_registers(&side.cqp(), (side.cqp().sq_ring.tail) % 4, 10), SKARV_SUCCESS);
  // Twelve entries would overrun the SD buffer: refused before a slot is taken.
  const std::uint32_t head = side.cqp().sq_ring.head;
  // Three entries go in the WQE and eight in the buffer, so a twelfth has no place.
  info.cnt = 12;
  EXPECT_EQ(skarv_update_sds_and_wait(side.dev(), &info), SKARV_ERR_INVALID_SIZE);
  EXPECT_EQ(skarv_update_sds(side.dev(), &info, 0), SKARV_ERR_INVALID_SIZE);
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
  // Counts by object type for 128 queue pairs. Type 1 is twice the queue pairs, type 9 is 32
  // times, and type 10 comes to an eighth of type 9. 0x80000 is 524288 PBLEs.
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
  // The PBLEs alone take 524288 x 8 bytes, 4 MB or two SDs of 2 MB, and the objects before them
  // need a third.
  EXPECT_EQ(side.dev()->hmc_info->sd_table.sd_cnt, 3u);
  EXPECT_NE(side.dev()->hmc_info->sd_table.sd_entry, nullptr);
  EXPECT_EQ(side.dev()->fpm_limits.max_sds, 32u);
}

TEST(FjelkEngineFpm, QueriedFactorsSetTheDerivedCounts) {
  ModuleRig rig(EngineModel({{"fpm", {{"hte_multiplier", 15}, {"type11_factor", 0x2A}, {"type8_divisor", 3},
                                      {"type10_divisor", 5}, {"max_counts", {100, 32768, 16, 65536, 64, 1, 65536, 32768,
                                                                            32768, 524288, 524288, 16384, 1024, 1024,
                                                                            0x100000}}}}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  ASSERT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_SUCCESS) << rig.Log();
  // Q is clipped to the 100 the engine allows.
  EXPECT_EQ(side.obj(0).cnt, 100u);
  EXPECT_EQ(side.obj(1).cnt, 200u);
  // Derived from the 128 asked for, giving 1920, while types 1, 7 and 9 follow the clipped 100.
  EXPECT_EQ(side.obj(3).cnt, 128u * 15);
  EXPECT_EQ(side.obj(7).cnt, 200u);
  EXPECT_EQ(side.obj(8).cnt, 200u / 3);
  EXPECT_EQ(side.obj(9).cnt, 3200u);
  EXPECT_EQ(side.obj(10).cnt, 3200u / 5);
  EXPECT_EQ(side.obj(11).cnt, 0x2Au);
}

TEST(FjelkEngineFpm, ReductionStepsPblesUntilTheNeedFits) {
  ModuleRig rig(EngineModel({{"fpm", EngineTightProfile(12)}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  ASSERT_EQ(skarv_config_fpm_values(side.dev(), 128), SKARV_SUCCESS) << rig.Log();
  // Below the 524288 the default profile commits; the engine must receive the reduced count too,
  // which the next line checks.
  EXPECT_EQ(side.obj(14).cnt, 140288u);
  EXPECT_EQ(rig.model().engine()->committed_counts()[14], 140288u);
  EXPECT_EQ(side.obj(6).cnt, 512u) << "M stays with 128 queue pairs";
}

TEST(FjelkEngineFpm, NeedsThatNeverFitAndBadEngineOutputGiveInvalidSize) {
  struct Case {
    const char* name;
    nlohmann::json fpm;
  };
  // Each row must be refused before a commit. A divisor of 0 would otherwise divide by zero when
  // types 8 and 10 are derived, and a size of 2^32 does not fit in 32 bits.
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
    // No SD table may be left behind by a refused negotiation.
    EXPECT_EQ(side.dev()->hmc_info->sd_table.sd_entry, nullptr);
  }
}

TEST(FjelkEngineFpm, CommitAnswersAreTakenAndFailuresLogged) {
  {
    // The engine may grant less than was asked, and the record must take over the grant: 1000
    // PBLEs and 100 of type 0. Type 1 keeps 256 and is not worked out again from the 100.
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
  // 47 and 15 fall outside the accepted ranges. 46 passes the ID check and stops at a pointer
  // check instead, so the two statuses show on which side of the boundary an ID lies.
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


// The CCQ, CEQ 0 and the AEQ on a created CQP, as the bring-up makes them.
class EngineQueues {
 public:
  // Allocates the four buffers only; the Init methods hand them to the queue records, and the
  // engine learns of a queue when a test creates it.
  explicit EngineQueues(ModuleRig& rig, EngineSide& side) : rig_(rig), side_(side) {
    ring_ = OxaAllocateDeviceDmaMemory(rig.handle(), 256, 128, &ring_pa_, kEngineSource, __LINE__);
    shadow_ = OxaAllocateDeviceDmaMemory(rig.handle(), 64, 128, &shadow_pa_, kEngineSource, __LINE__);
    // The machine takes power-of-two alignments only.
    ceq_ring_ = OxaAllocateDeviceDmaMemory(rig.handle(), 64, 256, &ceq_pa_, kEngineSource, __LINE__);
    aeq_ring_ = OxaAllocateDeviceDmaMemory(rig.handle(), 128, 256, &aeq_pa_, kEngineSource, __LINE__);
  }
  // Sends no destroy commands. The device's pointers are cleared because they name members of this
  // object, and the device record outlives it.
  ~EngineQueues() {
    for (void* va : {ring_, shadow_, ceq_ring_, aeq_ring_}) OxaFreeDeviceDmaMemory(rig_.handle(), va, kEngineSource, __LINE__);
    side_.dev()->ccq = nullptr;
    side_.dev()->ceq[0] = nullptr;
    side_.dev()->aeq = nullptr;
  }
  // The default of four elements matches the 256-byte ring at 64 bytes per entry; a larger count
  // would describe more than the buffer holds.
  SKARV_STATUS InitCcq(std::uint32_t elements = 4) {
    SKARV_CCQ_INIT_INFO info{};
    info.cq_pa = ring_pa_;
    info.shadow_area_pa = shadow_pa_;
    info.cq_base = static_cast<std::uint8_t*>(ring_);
    info.shadow_area = static_cast<std::uint64_t*>(shadow_);
    info.dev = side_.dev();
    info.num_elem = elements;
    info.cqe_64 = 1;
    info.pble_chunk_size = 1;
    return skarv_sc_ccq_init(&ccq_, &info);
  }
  SKARV_STATUS InitCeq() {
    SKARV_CEQ_INIT_INFO info{};
    info.ceqe_pa = ceq_pa_;
    info.ceqe_base = static_cast<std::uint64_t*>(ceq_ring_);
    info.dev = side_.dev();
    info.elem_cnt = 1;
    return skarv_sc_ceq_init(&ceq_, &info);
  }
  SKARV_STATUS InitAeq() {
    SKARV_AEQ_INIT_INFO info{};
    info.aeq_elem_pa = aeq_pa_;
    info.aeqe_base = static_cast<std::uint32_t*>(aeq_ring_);
    info.dev = side_.dev();
    info.elem_cnt = 1;
    return skarv_sc_aeq_init(&aeq_, &info);
  }
  SKARV_CQ& ccq() { return ccq_; }
  SKARV_CEQ& ceq() { return ceq_; }
  SKARV_AEQ& aeq() { return aeq_; }
  // Raw access for the test that writes completion entries by hand.
  std::uint8_t* ring() { return static_cast<std::uint8_t*>(ring_); }

 private:
  ModuleRig& rig_;
  EngineSide& side_;
  void* ring_ = nullptr;
  void* shadow_ = nullptr;
  void* ceq_ring_ = nullptr;
  void* aeq_ring_ = nullptr;
  std::uint64_t ring_pa_ = 0, shadow_pa_ = 0, ceq_pa_ = 0, aeq_pa_ = 0;
  SKARV_CQ ccq_{};
  SKARV_CEQ ceq_{};
  SKARV_AEQ aeq_{};
};

TEST(FjelkEngineQueueCreation, CcqCeqAeqUpAndDownInOrder) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  EngineQueues queues(rig, side);
  ASSERT_EQ(queues.InitCcq(), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_ccq_create(&queues.ccq(), 0, 1, 1), SKARV_SUCCESS) << rig.Log();
  ASSERT_EQ(queues.InitCeq(), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_cceq_create(&queues.ceq(), 0), SKARV_SUCCESS) << rig.Log();
  ASSERT_EQ(queues.InitAeq(), SKARV_SUCCESS);
  // AEQ creation comes in two steps: this posts the command, and the done call takes its
  // completion. Destroying the AEQ and the CEQ is split the same way.
  ASSERT_EQ(skarv_sc_aeq_create(&queues.aeq(), 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_aeq_create_done(&queues.aeq()), SKARV_SUCCESS) << rig.Log();
  const sim::FjelkEngine& engine = *rig.model().engine();
  EXPECT_EQ(engine.opcodes_run(), (std::vector<std::uint8_t>{0x03, 0x16, 0x19}));
  EXPECT_EQ(engine.cqs().count(0), 1u);
  EXPECT_EQ(engine.ceqs().count(0), 1u);
  EXPECT_TRUE(engine.has_aeq());
  EXPECT_EQ(side.cqp().sq_ring.tail, side.cqp().sq_ring.head) << "every completion taken";

  // With the CCQ an SD update is posted and waited for on it.
  EXPECT_EQ(side.cqp().process_cqp_sds, &skarv_update_sds_and_poll_ccq);
  SKARV_UPDATE_SDS_INFO sds{};
  sds.hmc_fn_id = side.dev()->hmc_fn_id;
  sds.cnt = 1;
  sds.entry[0] = {9 | 0x8000u | 0x80000000u, 0x12345000ull | 0x801u};
  ASSERT_EQ(side.cqp().process_cqp_sds(side.dev(), &sds), SKARV_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().datapath().Sd(9), 0x12345801ull);

  // Torn down in the reverse order of creation, so the CCQ is there until the other two queues are
  // gone.
  ASSERT_EQ(skarv_sc_aeq_destroy(&queues.aeq(), 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_aeq_destroy_done(&queues.aeq()), SKARV_SUCCESS) << rig.Log();
  ASSERT_EQ(skarv_sc_ceq_destroy(&queues.ceq(), 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_cceq_destroy_done(&queues.ceq()), SKARV_SUCCESS) << rig.Log();
  // The CCQ is next to go, so SD updates have switched back to the register wait before it is
  // destroyed.
  EXPECT_EQ(side.cqp().process_cqp_sds, &skarv_update_sds_and_wait);
  ASSERT_EQ(skarv_sc_ccq_destroy(&queues.ccq(), 0, 1), SKARV_SUCCESS) << rig.Log();
  EXPECT_TRUE(engine.cqs().empty());
  EXPECT_TRUE(engine.ceqs().empty());
  EXPECT_FALSE(engine.has_aeq());
}

TEST(FjelkEngineQueueCreation, ElementCountAndCeqIdLimits) {
  // No engine is needed here: a zeroed device record is enough for the limit checks and for
  // registering the queue.
  auto dev = std::make_unique<SKARV_DEVICE>();
  struct Case {
    const char* name;
    int kind;  // 0 CCQ, 1 CEQ, 2 AEQ
    std::uint32_t count, ceq_id;
    SKARV_STATUS status;
  };
  // Each kind is tried with its largest count, the next one up and 0. The CCQ accepts CEQ ID 256
  // although a CEQ itself stops at 255.
  const Case cases[] = {
      {"CCQ 0xFFFFF", 0, 0xFFFFF, 0, SKARV_SUCCESS},      {"CCQ 0x100000", 0, 0x100000, 0, SKARV_ERR_INVALID_SIZE},
      {"CCQ none", 0, 0, 0, SKARV_ERR_INVALID_SIZE},       {"CCQ CEQ 256", 0, 4, 256, SKARV_SUCCESS},
      {"CCQ CEQ 257", 0, 4, 257, SKARV_ERR_INVALID_CEQ_ID}, {"CEQ 0x1FFFF", 1, 0x1FFFF, 0, SKARV_SUCCESS},
      {"CEQ 0x20000", 1, 0x20000, 0, SKARV_ERR_INVALID_SIZE}, {"CEQ none", 1, 0, 0, SKARV_ERR_INVALID_SIZE},
      {"CEQ id 255", 1, 1, 255, SKARV_SUCCESS},           {"CEQ id 256", 1, 1, 256, SKARV_ERR_INVALID_CEQ_ID},
      {"AEQ 0x7FFFF", 2, 0x7FFFF, 0, SKARV_SUCCESS},      {"AEQ 0x80000", 2, 0x80000, 0, SKARV_ERR_INVALID_SIZE},
      {"AEQ none", 2, 0, 0, SKARV_ERR_INVALID_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SKARV_STATUS status = 0;
    bool registered = false;
    if (c.kind == 0) {
      SKARV_CQ cq{};
      SKARV_CCQ_INIT_INFO info{};
      info.dev = dev.get();
      info.num_elem = c.count;
      info.ceq_id = c.ceq_id;
      status = skarv_sc_ccq_init(&cq, &info);
      registered = dev->ccq == &cq;
      if (status == SKARV_SUCCESS) EXPECT_EQ(cq.cq_type, 4);
    } else if (c.kind == 1) {
      SKARV_CEQ ceq{};
      SKARV_CEQ_INIT_INFO info{};
      info.dev = dev.get();
      info.elem_cnt = c.count;
      info.ceq_id = c.ceq_id;
      status = skarv_sc_ceq_init(&ceq, &info);
      // The range test comes first so that the refused ID 256 is not used as an index.
      registered = c.ceq_id < 256 && dev->ceq[c.ceq_id] == &ceq;
      if (status == SKARV_SUCCESS) EXPECT_EQ(ceq.polarity, 1);
    } else {
      SKARV_AEQ aeq{};
      SKARV_AEQ_INIT_INFO info{};
      info.dev = dev.get();
      info.elem_cnt = c.count;
      status = skarv_sc_aeq_init(&aeq, &info);
      registered = dev->aeq == &aeq;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(registered, c.status == SKARV_SUCCESS);
    // The queues are locals of the branches above and are gone by now, so the next case must not
    // find their addresses.
    dev->ccq = dev->aeq = nullptr;
    for (void*& ceq : dev->ceq) ceq = nullptr;
  }
}

TEST(FjelkEngineQueueCreation, AnErrorCompletionOnTheCcqFailsTheWait) {
  ModuleRig rig(EngineModel({{"error_opcode", 0x1F}}));
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  EngineQueues queues(rig, side);
  ASSERT_EQ(queues.InitCcq(), SKARV_SUCCESS);
  ASSERT_EQ(skarv_sc_ccq_create(&queues.ccq(), 0, 1, 1), SKARV_SUCCESS) << rig.Log();
  SKARV_UPDATE_SDS_INFO sds{};
  sds.cnt = 1;
  sds.entry[0] = {9 | 0x8000u | 0x80000000u, 0x12345801ull};
  SKARV_CCQ_CQE_INFO seen{};
  // Posted by hand with scratch 0x99 to read the completion itself; the call at the end goes
  // through the CQP's own update function and must give the same status.
  ASSERT_EQ(skarv_sc_update_pe_sds(&side.cqp(), &sds, 0x99), SKARV_SUCCESS);
  (void)skarv_sc_cqp_post_sq(&side.cqp());
  EXPECT_EQ(skarv_sc_poll_for_cqp_op_done(&side.cqp(), 0x1F, &seen), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(seen.scratch, 0x99u);
  EXPECT_EQ(seen.maj_err_code, sim::kFjelkEngineErrInjected);
  // A failed command leaves the shared table alone.
  EXPECT_EQ(rig.model().datapath().Sd(9), 0u);
  EXPECT_EQ(side.cqp().process_cqp_sds(side.dev(), &sds), SKARV_ERR_CQP_COMPL_ERROR);
}

// Entries the engine writes are checked before they are followed.
TEST(FjelkEngineQueueCreation, CcqEntriesNameTheDevicesCqpAndARingIndex) {
  ModuleRig rig(EngineModel());
  ASSERT_EQ(rig.Open(kEngineFlags), OXA_SUCCESS) << rig.Log();
  EngineSide side(rig);
  side.BringUp();
  EngineQueues queues(rig, side);
  ASSERT_EQ(queues.InitCcq(), SKARV_SUCCESS);
  SKARV_CQP other{};
  // Matches the real CQP in signature, ring and device, so only comparing it with the device's own
  // CQP can tell them apart.
  other.signature = SKARV_CQP_SIGNATURE;
  other.sq_base = side.cqp().sq_base;
  other.dev = side.dev();
  struct Case {
    const char* name;
    std::uint64_t cqp;
    std::uint64_t header;
    SKARV_STATUS status;
  };
  const std::uint64_t own = reinterpret_cast<std::uintptr_t>(&side.cqp());
  // Bit 63 is the valid bit, bit 55 the error flag, the index starts at bit 32, and the low word
  // holds major code 7 and minor code 9. Index 4 is one past the ring; 0x1002 must not be cut down
  // to a valid 2. The good row stands last because it moves the ring's head on, while entries are
  // written to slot 0.
  const Case cases[] = {
      {"old valid bit", own, 0, SKARV_ERR_QUEUE_EMPTY},
      {"no CQP", 0, 1ull << 63, SKARV_ERR_BAD_PTR},
      {"another CQP", reinterpret_cast<std::uintptr_t>(&other), 1ull << 63, SKARV_ERR_BAD_PTR},
      {"index past the ring", own, 1ull << 63 | 4ull << 32, SKARV_ERR_BAD_PTR},
      {"index with its top bits", own, 1ull << 63 | 0x1002ull << 32, SKARV_ERR_BAD_PTR},
      {"good, WQE 2 with an error", own, 1ull << 63 | 1ull << 55 | 2ull << 32 | 0x00070009u, SKARV_SUCCESS},
  };
  // The good row names WQE 2, so its completion must return this slot's value.
  side.cqp().scratch_array[2] = 0xABCD;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t* entry = queues.ring();
    // The CCQ was initialised but never created in the engine, so these writes take the engine's
    // part.
    std::memcpy(entry + 8, &c.cqp, 8);
    const std::uint64_t ret = 0x55;
    std::memcpy(entry + 16, &ret, 8);
    std::memcpy(entry + 24, &c.header, 8);
    SKARV_CCQ_CQE_INFO info{};
    const std::uint32_t tail = side.cqp().sq_ring.tail;
    EXPECT_EQ(skarv_sc_ccq_get_cqe_info(&queues.ccq(), &info), c.status);
    // A refused entry is not consumed: neither the CCQ's head nor the CQP's tail may move.
    if (c.status != SKARV_SUCCESS) {
      EXPECT_EQ(queues.ccq().cq_uk.cq_ring.head, 0u);
      EXPECT_EQ(side.cqp().sq_ring.tail, tail);
    } else {
      EXPECT_EQ(info.scratch, 0xABCDu);
      EXPECT_EQ(info.error, 1);
      EXPECT_EQ(info.maj_err_code, 7);
      EXPECT_EQ(info.min_err_code, 9);
      EXPECT_EQ(info.op_ret_val, 0x55u);
      EXPECT_EQ(queues.ccq().cq_uk.cq_ring.head, 1u);
      // One completion gives one slot back, wrapping at the ring's four entries.
      EXPECT_EQ(side.cqp().sq_ring.tail, (tail + 1) % 4);
    }
  }
}

}  // namespace
