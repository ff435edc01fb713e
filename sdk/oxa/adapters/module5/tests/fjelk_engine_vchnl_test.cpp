// The RDMA virtual channel and the protocol-engine statistics on an opened
// 40G adapter: the PF's answers to its VFs' messages, the VF's requests
// carried to a PF over a loopback transport, the VF HMC set-up on the PF,
// and the statistics counters read from the adapter's registers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kVchnlFlags = 0x68001820;

struct VchnlSent {
  SKARV_DEVICE* from;
  std::uint32_t vf_id;
  std::vector<std::uint8_t> bytes;
};

// The transport of these tests: every message is kept; with a peer set it
// is also handed to the peer's receive handler, and a PF that took a new
// VF's HMC-function request without answering (its work hook is empty)
// gets the completion the host would give it.
struct VchnlWire {
  std::vector<VchnlSent> sent;
  SKARV_DEVICE* pf = nullptr;
  SKARV_DEVICE* vf = nullptr;
  std::uint32_t vf_id = 9;
  std::uint32_t function_done = 0;  // op return value of that completion
  bool run_works = false;           // run the PF's add/delete works as the host would
  SKARV_STATUS fail_with = SKARV_SUCCESS;
  bool short_reply = false;  // answer a VF's request with a 12-byte message instead
};

VchnlWire* g_vchnl_wire = nullptr;

std::uint64_t VchnlLe(const std::vector<std::uint8_t>& b, std::size_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = v << 8 | b.at(at + i);
  return v;
}

SKARV_VF_DEVICE* VchnlFindVf(SKARV_DEVICE* pf, std::uint32_t vf_id) {
  for (void* slot : pf->vf_dev) {
    auto* vf = static_cast<SKARV_VF_DEVICE*>(slot);
    if (vf != nullptr && vf->vf_id == vf_id) return vf;
  }
  return nullptr;
}

SKARV_STATUS VchnlSend(SKARV_DEVICE* from, std::uint32_t vf_id, const std::uint8_t* msg, std::uint16_t len) {
  VchnlWire& wire = *g_vchnl_wire;
  wire.sent.push_back({from, vf_id, std::vector<std::uint8_t>(msg, msg + len)});
  if (wire.fail_with != SKARV_SUCCESS) return wire.fail_with;
  if (from == wire.vf && wire.short_reply) {
    // The request's op_ctx and a status, but no whole header.
    std::vector<std::uint8_t> reply(msg + 8, msg + 16);
    reply.insert(reply.end(), {12, 0, 0xF0, 0xFF});
    (void)skarv_vchnl_recv_vf(wire.vf, 0, reply.data(), static_cast<std::uint16_t>(reply.size()));
  } else if (from == wire.vf && wire.pf != nullptr) {
    const std::size_t before = wire.sent.size();
    const std::uint16_t op = static_cast<std::uint16_t>(msg[0] | msg[1] << 8);
    (void)skarv_vchnl_recv_pf(wire.pf, wire.vf_id, msg, len);
    SKARV_VF_DEVICE* record = VchnlFindVf(wire.pf, wire.vf_id);
    if (record != nullptr && wire.sent.size() == before) {
      if (op == SKARV_VCHNL_OP_GET_HMC_FCN) {
        SKARV_CCQ_CQE_INFO done{};
        done.op_ret_val = wire.function_done;
        (void)skarv_vf_hmc_fcn_done(wire.pf, record, &done);
      } else if (wire.run_works && op == SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE) {
        skarv_vf_add_hmc_objs_work(record);
      } else if (wire.run_works && op == SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE) {
        skarv_vf_del_hmc_objs_work(record);
      }
    }
  } else if (from == wire.pf && wire.vf != nullptr) {
    (void)skarv_vchnl_recv_vf(wire.vf, vf_id, msg, len);
  }
  return SKARV_SUCCESS;
}

// An opened adapter with a PF device record of its own (the adapter's
// hardware record, the transport above) and, on request, a VF device.
class VchnlBench {
 public:
  VchnlBench() : rig_({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}) {
    g_vchnl_wire = &wire_;
    open_ = rig_.Open(kVchnlFlags);
    family_ = static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord);
  }
  ~VchnlBench() {
    for (SKARV_DEVICE* dev : {pf_.get(), vf_.get()}) {
      if (dev == nullptr) continue;
      for (void*& slot : dev->vf_dev) {
        auto* vf = static_cast<SKARV_VF_DEVICE*>(slot);
        if (vf == nullptr) continue;
        FJELK_VIRT_MEM mem = vf->mem;
        (void)skarv_free_virt_mem(dev->hw, &mem);
        slot = nullptr;
      }
    }
    g_vchnl_wire = nullptr;
  }

  SKARV_STATUS Init(std::unique_ptr<SKARV_DEVICE>& dev, std::uint8_t is_pf, bool with_send = true) {
    dev = std::make_unique<SKARV_DEVICE>();
    SKARV_DEVICE_INIT_INFO info{};
    info.hw = static_cast<SKARV_DEVICE*>(family_->rdma_interface)->hw;
    info.hw_addr = family_->hw.hw_addr;
    info.is_pf = is_pf;
    if (with_send) info.vchnl_send = reinterpret_cast<void*>(VchnlSend);
    return skarv_device_init(dev.get(), &info);
  }
  SKARV_STATUS InitPf(bool with_send = true) {
    const SKARV_STATUS status = Init(pf_, 1, with_send);
    wire_.pf = pf_.get();
    return status;
  }
  SKARV_STATUS InitVf() {
    vf_ = std::make_unique<SKARV_DEVICE>();
    wire_.vf = vf_.get();
    SKARV_DEVICE_INIT_INFO info{};
    info.hw = static_cast<SKARV_DEVICE*>(family_->rdma_interface)->hw;
    info.hw_addr = family_->hw.hw_addr;
    info.is_pf = 0;
    info.vchnl_send = reinterpret_cast<void*>(VchnlSend);
    return skarv_device_init(vf_.get(), &info);
  }

  // A request as a VF driver lays it out.
  static std::vector<std::uint8_t> Request(std::uint16_t op, std::uint16_t len, std::uint64_t ctx = 0xC0FFEE1234ull) {
    std::vector<std::uint8_t> m(len, 0);
    m[0] = static_cast<std::uint8_t>(op);
    m[1] = static_cast<std::uint8_t>(op >> 8);
    m[4] = static_cast<std::uint8_t>(len);
    m[5] = static_cast<std::uint8_t>(len >> 8);
    for (unsigned i = 0; i < 8; ++i) m[8 + i] = static_cast<std::uint8_t>(ctx >> (8 * i));
    return m;
  }
  static std::vector<std::uint8_t> Range(std::uint16_t op, std::uint16_t type, std::uint32_t start,
                                         std::uint32_t count) {
    std::vector<std::uint8_t> m = Request(op, 28);
    m[16] = static_cast<std::uint8_t>(type);
    m[17] = static_cast<std::uint8_t>(type >> 8);
    for (unsigned i = 0; i < 4; ++i) {
      m[20 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      m[24 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    return m;
  }
  SKARV_STATUS ToPf(std::uint32_t vf_id, const std::vector<std::uint8_t>& m) {
    return skarv_vchnl_recv_pf(pf_.get(), vf_id, m.data(), static_cast<std::uint16_t>(m.size()));
  }

  ModuleRig& rig() { return rig_; }
  // The log written since the last call.
  std::string Fresh() {
    const std::string all = rig_.Log();
    const std::string out = all.substr(seen_ < all.size() ? seen_ : all.size());
    seen_ = all.size();
    return out;
  }
  OXA_STATUS open() const { return open_; }
  SKARV_DEVICE* pf() { return pf_.get(); }
  SKARV_DEVICE* vf() { return vf_.get(); }
  VchnlWire& wire() { return wire_; }
  std::uint32_t hw_index() const { return family_->hw.pf_id; }

 private:
  VchnlWire wire_;
  ModuleRig rig_;
  OXA_STATUS open_ = OXA_SUCCESS;
  FJELK_FAMILY_RECORD* family_ = nullptr;
  std::unique_ptr<SKARV_DEVICE> pf_;
  std::unique_ptr<SKARV_DEVICE> vf_;
  std::size_t seen_ = 0;
};

// Version at once and without a record; the first HMC-function request
// makes the record and waits for the command's completion, whose function
// id is the answer and places the VF's statistics; the statistics request
// answers the VF's 35 totals.
TEST(FjelkEngineVchnl, PfAnswersVersionFunctionAndStatistics) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS) << bench.Fresh();
  std::vector<VchnlSent>& sent = bench.wire().sent;

  ASSERT_EQ(bench.ToPf(5, VchnlBench::Request(SKARV_VCHNL_OP_GET_VER, 17, 0xAB)), SKARV_SUCCESS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vf_id, 5u);
  ASSERT_EQ(sent[0].bytes.size(), 20u);
  EXPECT_EQ(VchnlLe(sent[0].bytes, 0, 8), 0xABu);
  EXPECT_EQ(VchnlLe(sent[0].bytes, 8, 2), 20u);
  EXPECT_EQ(VchnlLe(sent[0].bytes, 10, 2), 0u);
  EXPECT_EQ(VchnlLe(sent[0].bytes, 16, 4), 0u);
  for (void* slot : bench.pf()->vf_dev) EXPECT_EQ(slot, nullptr);

  (void)bench.ToPf(7, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17));  // slot 0 goes to VF 7
  ASSERT_EQ(bench.ToPf(5, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17, 0xCD)), SKARV_SUCCESS);
  EXPECT_EQ(sent.size(), 1u) << "the answer waits for the completion";
  auto* vf = static_cast<SKARV_VF_DEVICE*>(bench.pf()->vf_dev[1]);
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(vf->vf_id, 5u);
  EXPECT_EQ(vf->vf_slot, 1u);
  EXPECT_EQ(vf->msg_count, 1u);
  EXPECT_EQ(vf->dev, bench.pf());
  EXPECT_EQ(vf->hmc_info.hmc_obj, vf->hmc_obj);
  EXPECT_EQ(vf->stats_initialized, 1u);

  SKARV_CCQ_CQE_INFO done{};
  done.op_ret_val = 0x70017;  // the low 16 bits are the function
  ASSERT_EQ(skarv_vf_hmc_fcn_done(bench.pf(), vf, &done), SKARV_SUCCESS);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].bytes.size(), 18u);
  EXPECT_EQ(VchnlLe(sent[1].bytes, 0, 8), 0xCDu);
  EXPECT_EQ(VchnlLe(sent[1].bytes, 16, 2), 0x17u);
  EXPECT_EQ(vf->hmc_fn_id, 0x17u);
  EXPECT_EQ(vf->msg_count, 0u);
  EXPECT_EQ(vf->pestat.offsets[0], 0x18600u + 4 * 0x17);
  EXPECT_EQ(vf->pestat.offsets[9], 0x18200u + 8 * 0x17);
  EXPECT_EQ(bench.Fresh().find("CQP Completion Operation Return information = 0x00070017") != std::string::npos,
            true);

  // The VF's 32-bit counter 0 moves by 25 and its 64-bit counter 25 by 3.
  const std::uint32_t c32 = 0x18600 + 4 * 0x17;
  const std::uint32_t c64 = 0x14A00 + 0x8000 + 8 * 0x17;
  bench.rig().SetRegister(c32, 75);
  bench.rig().SetRegister(c64, 1003);
  bench.rig().SetRegister(c64 + 4, 0);
  vf->pestat.ops.refresh_all(&vf->pestat);
  bench.rig().SetRegister(c32, 100);
  bench.rig().SetRegister(c64, 1006);
  const std::uint64_t before[2] = {vf->pestat.totals[0], vf->pestat.totals[34]};
  ASSERT_EQ(bench.ToPf(5, VchnlBench::Request(SKARV_VCHNL_OP_GET_PE_STATS, 296, 0xEF)), SKARV_SUCCESS);
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(sent[2].bytes.size(), 296u);
  EXPECT_EQ(VchnlLe(sent[2].bytes, 0, 8), 0xEFu);
  EXPECT_EQ(VchnlLe(sent[2].bytes, 16, 8), before[0] + 25);
  EXPECT_EQ(VchnlLe(sent[2].bytes, 16 + 8 * 34, 8), before[1] + 3);
  EXPECT_EQ(vf->msg_count, 0u);

  // Asked again, the function is answered at once, and the record stays
  // busy: the next request is dropped unanswered.
  ASSERT_EQ(bench.ToPf(5, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17)), SKARV_SUCCESS);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(VchnlLe(sent[3].bytes, 16, 2), 0x17u);
  (void)bench.Fresh();
  ASSERT_EQ(bench.ToPf(5, VchnlBench::Request(SKARV_VCHNL_OP_GET_PE_STATS, 296)), SKARV_SUCCESS);
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_NE(bench.Fresh().find("VF5 already has a channel message in progress.\n"), std::string::npos);
}

// What the PF refuses or answers with a status, by message.
TEST(FjelkEngineVchnl, PfRefusesBadMessagesWithTheirStatus) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(false), SKARV_SUCCESS);
  const std::vector<std::uint8_t> version = VchnlBench::Request(SKARV_VCHNL_OP_GET_VER, 17);
  EXPECT_EQ(bench.ToPf(1, version), SKARV_ERR_NO_CHANNEL) << "no send callback";
  bench.pf()->vchnl_send = reinterpret_cast<void*>(VchnlSend);
  EXPECT_EQ(skarv_vchnl_recv_pf(nullptr, 1, version.data(), 17), SKARV_ERR_PARAM);
  EXPECT_EQ(skarv_vchnl_recv_pf(bench.pf(), 1, nullptr, 17), SKARV_ERR_PARAM);
  EXPECT_EQ(skarv_vchnl_recv_pf(bench.pf(), 1, version.data(), 0), SKARV_ERR_PARAM);
  EXPECT_TRUE(bench.wire().sent.empty());

  // A record for VF 3 with its function known.
  (void)bench.ToPf(3, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17));
  SKARV_VF_DEVICE* vf = VchnlFindVf(bench.pf(), 3);
  ASSERT_NE(vf, nullptr);
  SKARV_CCQ_CQE_INFO done{};
  done.op_ret_val = 20;
  (void)skarv_vf_hmc_fcn_done(bench.pf(), vf, &done);

  struct Case {
    const char* name;
    std::uint32_t vf_id;
    std::vector<std::uint8_t> msg;
    SKARV_STATUS returned;
    int answer;  // op_ret_code of the one answer, or 1 for none
    const char* line;
  };
  std::vector<std::uint8_t> oversize = VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 545);
  const Case cases[] = {
      {"shorter than its header", 3, std::vector<std::uint8_t>(15, 0), SKARV_ERR_INVALID_SIZE, 1, nullptr},
      {"longer than the PF's copy", 3, oversize, SKARV_ERR_INVALID_SIZE, SKARV_ERR_INVALID_SIZE, nullptr},
      {"object type 15", 3, VchnlBench::Range(SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, 15, 0, 1), SKARV_ERR_INVALID_SIZE,
       SKARV_ERR_INVALID_SIZE, nullptr},
      {"range without its payload", 3, VchnlBench::Request(SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE, 24),
       SKARV_ERR_INVALID_SIZE, SKARV_ERR_INVALID_SIZE, nullptr},
      {"add from a VF without a record", 4, VchnlBench::Range(SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, 1, 0, 1),
       SKARV_SUCCESS, 1, nullptr},
      {"statistics from a VF without a record", 4, VchnlBench::Request(SKARV_VCHNL_OP_GET_PE_STATS, 296),
       SKARV_SUCCESS, 1, nullptr},
      {"op code 5", 3, VchnlBench::Request(5, 17), SKARV_SUCCESS, SKARV_ERR_BAD_OPCODE,
       "skarv_vchnl_recv_pf: skarv_vchnl_recv_pf: Invalid OpCode 0x5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.wire().sent.clear();
    (void)bench.Fresh();
    EXPECT_EQ(bench.ToPf(c.vf_id, c.msg), c.returned);
    if (c.answer == 1) {
      EXPECT_TRUE(bench.wire().sent.empty());
    } else {
      ASSERT_EQ(bench.wire().sent.size(), 1u);
      EXPECT_EQ(bench.wire().sent[0].bytes.size(), 17u);
      EXPECT_EQ(static_cast<std::int16_t>(VchnlLe(bench.wire().sent[0].bytes, 10, 2)), c.answer);
    }
    if (c.line != nullptr) EXPECT_NE(bench.Fresh().find(c.line), std::string::npos);
    EXPECT_EQ(vf->msg_count, c.answer == SKARV_ERR_BAD_OPCODE ? 1u : 0u) << "refusals leave the VF free";
    vf->msg_count = 0;
  }
  EXPECT_EQ(VchnlFindVf(bench.pf(), 4), nullptr);

  // A bare header and a message filling the PF's copy are taken.
  for (const std::uint16_t len : {std::uint16_t{16}, std::uint16_t{544}}) {
    SCOPED_TRACE(len);
    bench.wire().sent.clear();
    EXPECT_EQ(bench.ToPf(3, VchnlBench::Request(SKARV_VCHNL_OP_GET_VER, len)), SKARV_SUCCESS);
    ASSERT_EQ(bench.wire().sent.size(), 1u);
    EXPECT_EQ(bench.wire().sent[0].bytes.size(), 20u);
  }

  // The record cannot be had: -9 and its line, no record.
  bench.wire().sent.clear();
  (void)bench.Fresh();
  _OxaFailAllocationsOfSize(sizeof(SKARV_VF_DEVICE), 0, 1);
  EXPECT_EQ(bench.ToPf(77, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17)), SKARV_SUCCESS);
  _OxaFailAllocationsOfSize(sizeof(SKARV_VF_DEVICE), 0, 0);
  ASSERT_EQ(bench.wire().sent.size(), 1u);
  EXPECT_EQ(static_cast<std::int16_t>(VchnlLe(bench.wire().sent[0].bytes, 10, 2)), SKARV_ERR_NO_MEMORY);
  EXPECT_NE(bench.Fresh().find("VF77 Unable to allocate a VF device structure.\n"), std::string::npos);
  EXPECT_EQ(VchnlFindVf(bench.pf(), 77), nullptr);

  // Every slot taken: a 33rd VF is answered -9.
  for (std::uint32_t id = 100; id < 131; ++id) (void)bench.ToPf(id, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17));
  bench.wire().sent.clear();
  EXPECT_EQ(bench.ToPf(200, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17)), SKARV_SUCCESS);
  ASSERT_EQ(bench.wire().sent.size(), 1u);
  EXPECT_EQ(static_cast<std::int16_t>(VchnlLe(bench.wire().sent[0].bytes, 10, 2)), SKARV_ERR_NO_MEMORY);
  EXPECT_EQ(VchnlFindVf(bench.pf(), 200), nullptr);

  // A failed HMC-function command empties the slot and answers -29.
  SKARV_VF_DEVICE* last = VchnlFindVf(bench.pf(), 130);
  ASSERT_NE(last, nullptr);
  const std::uint16_t slot = last->vf_slot;
  bench.wire().sent.clear();
  (void)bench.Fresh();
  SKARV_CCQ_CQE_INFO failed{};
  failed.error = 1;
  failed.maj_err_code = 0x12;
  failed.min_err_code = 0x345;
  EXPECT_EQ(skarv_vf_hmc_fcn_done(bench.pf(), last, &failed), SKARV_SUCCESS);
  EXPECT_EQ(bench.pf()->vf_dev[slot], nullptr);
  ASSERT_EQ(bench.wire().sent.size(), 1u);
  EXPECT_EQ(static_cast<std::int16_t>(VchnlLe(bench.wire().sent[0].bytes, 10, 2)), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_NE(bench.Fresh().find("CQP Completion Error on Get HMC Function.  Maj = 0x0012, Minor = 0x0345\n"),
            std::string::npos);
}

// The add work sets the VF's HMC up first: a function outside 16-47 is
// refused, one inside finds no FPM values (the hooks give none); the
// delete work before any add answers 0. Each answer frees the VF.
TEST(FjelkEngineVchnl, VfHmcWorksAnswerTheirStatus) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS);
  struct Case {
    std::uint32_t function;
    std::uint16_t op;
    std::int16_t answer;
    const char* line;  // logged, or (with a leading '!') not logged
  };
  // 47 passes the VF range check but not the HMC initialisation's (below 47).
  const Case cases[] = {
      {15, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, SKARV_ERR_INVALID_HMCFN_ID, "skarv_pf_init_vfhmc: invalid vf_hmc_fn_id  0xf\n"},
      {48, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, SKARV_ERR_INVALID_HMCFN_ID, "skarv_pf_init_vfhmc: invalid vf_hmc_fn_id  0x30\n"},
      {16, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, SKARV_ERR_NO_CHANNEL, "hmc_fn_id 16, dev->hmc_fn_id 0\n"},
      {47, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, SKARV_ERR_INVALID_HMCFN_ID, "!invalid vf_hmc_fn_id"},
      {20, SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE, 0, "!SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE"},
  };
  std::uint32_t vf_id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ++vf_id;
    (void)bench.ToPf(vf_id, VchnlBench::Request(SKARV_VCHNL_OP_GET_HMC_FCN, 17));
    SKARV_VF_DEVICE* vf = VchnlFindVf(bench.pf(), vf_id);
    ASSERT_NE(vf, nullptr);
    SKARV_CCQ_CQE_INFO done{};
    done.op_ret_val = c.function;
    (void)skarv_vf_hmc_fcn_done(bench.pf(), vf, &done);
    ASSERT_EQ(bench.ToPf(vf_id, VchnlBench::Range(c.op, 3, 0, 2)), SKARV_SUCCESS);
    bench.wire().sent.clear();
    (void)bench.Fresh();
    if (c.op == SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE)
      skarv_vf_add_hmc_objs_work(vf);
    else
      skarv_vf_del_hmc_objs_work(vf);
    ASSERT_EQ(bench.wire().sent.size(), 1u);
    EXPECT_EQ(bench.wire().sent[0].bytes.size(), 17u);
    EXPECT_EQ(static_cast<std::int16_t>(VchnlLe(bench.wire().sent[0].bytes, 10, 2)), c.answer);
    const std::string log = bench.Fresh();
    if (c.line[0] == '!')
      EXPECT_EQ(log.find(c.line + 1), std::string::npos) << log;
    else
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(vf->msg_count, 0u);
    EXPECT_EQ(vf->pf_hmc_initialized, 0u);
  }
  // The lookups find records by function id only.
  EXPECT_EQ(skarv_find_vf_dev(bench.pf(), 20), VchnlFindVf(bench.pf(), 45));
  EXPECT_EQ(skarv_find_vf_hmc_info(bench.pf(), 20), &VchnlFindVf(bench.pf(), 45)->hmc_info);
  EXPECT_EQ(skarv_find_vf_dev(bench.pf(), 21), nullptr);
  EXPECT_EQ(skarv_find_vf_hmc_info(bench.pf(), 21), nullptr);
}

// A VF device learns its function from the PF through the channel; its
// requests carry their answers back or report the send's failure.
TEST(FjelkEngineVchnl, VfRequestsTravelTheChannel) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS);
  bench.wire().function_done = 0x22;
  (void)bench.Fresh();
  ASSERT_EQ(bench.InitVf(), SKARV_SUCCESS) << bench.Fresh();
  std::string log = bench.Fresh();
  EXPECT_EQ(bench.vf()->hmc_fn_id, 0x22u);
  EXPECT_NE(log.find("skarv_device_init: Get Channel version rc = 0x0, version is 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("skarv_device_init Get HMC function rc = 0x0, hmc fcn is 34\n"), std::string::npos) << log;
  EXPECT_EQ(reinterpret_cast<SKARV_VCHNL_RECV>(bench.vf()->vchnl_recv), skarv_vchnl_recv_vf);
  EXPECT_EQ(reinterpret_cast<SKARV_VCHNL_RECV>(bench.pf()->vchnl_recv), skarv_vchnl_recv_pf);
  // The requests went out with vf_id 0, their documented lengths and op codes.
  ASSERT_GE(bench.wire().sent.size(), 2u);
  EXPECT_EQ(bench.wire().sent[0].vf_id, 0u);
  EXPECT_EQ(bench.wire().sent[0].bytes.size(), 17u);
  EXPECT_EQ(VchnlLe(bench.wire().sent[0].bytes, 0, 2), SKARV_VCHNL_OP_GET_VER);
  EXPECT_EQ(VchnlLe(bench.wire().sent[0].bytes, 4, 2), 17u);

  // The add's 17-byte status answer is a length error that still gives its status.
  bench.wire().run_works = true;
  bench.wire().sent.clear();
  EXPECT_EQ(skarv_vchnl_vf_add_hmc_objs(bench.vf(), 14, 2, 8), SKARV_ERR_NO_CHANNEL);
  ASSERT_FALSE(bench.wire().sent.empty());
  const std::vector<std::uint8_t>& add = bench.wire().sent[0].bytes;
  ASSERT_EQ(add.size(), 28u);
  EXPECT_EQ(VchnlLe(add, 0, 2), SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE);
  EXPECT_EQ(VchnlLe(add, 16, 2), 14u);
  EXPECT_EQ(VchnlLe(add, 18, 2), 0u);
  EXPECT_EQ(VchnlLe(add, 20, 4), 2u);
  EXPECT_EQ(VchnlLe(add, 24, 4), 8u);
  log = bench.Fresh();
  EXPECT_NE(log.find("skarv_vchnl_recv_vf: error length on response, Got 17, expected 16\n"), std::string::npos)
      << log;
  EXPECT_EQ(skarv_vchnl_vf_del_hmc_obj(bench.vf(), 14, 2, 8), SKARV_SUCCESS) << "nothing was added";

  // Statistics: the 280-byte block of the VF's totals.
  SKARV_VF_DEVICE* record = VchnlFindVf(bench.pf(), bench.wire().vf_id);
  ASSERT_NE(record, nullptr);
  record->pestat.totals[1] = 0x1111;  // as if counted before
  record->pestat.totals[30] = 0x2222;
  std::uint8_t stats[SKARV_VCHNL_STATS_SIZE] = {};
  EXPECT_EQ(skarv_vchnl_vf_get_pe_stats(bench.vf(), stats), SKARV_SUCCESS);
  std::uint64_t totals[SKARV_PESTAT_COUNTERS];
  std::memcpy(totals, stats, sizeof totals);
  EXPECT_EQ(totals[1], 0x1111u);
  EXPECT_EQ(totals[30], 0x2222u);
  EXPECT_NE(bench.Fresh().find("skarv_vchnl_recv_vf: Got response, data size 280\n"), std::string::npos);

  // A late response, naming the request that is over, is ignored.
  std::vector<std::uint8_t> stray(20, 0);
  for (const VchnlSent& m : bench.wire().sent)
    if (m.from == bench.vf()) std::copy_n(m.bytes.begin() + 8, 8, stray.begin());
  ASSERT_NE(VchnlLe(stray, 0, 8), 0u);
  stray[8] = 20;
  stray[10] = 0xF0;
  EXPECT_EQ(skarv_vchnl_recv_vf(bench.vf(), 0, stray.data(), 20), SKARV_SUCCESS);
  EXPECT_EQ(bench.Fresh().find("skarv_vchnl_recv_vf"), std::string::npos);

  // A reply shorter than a header is not a response.
  bench.wire().short_reply = true;
  EXPECT_EQ(skarv_vchnl_vf_get_ver(bench.vf(), nullptr), SKARV_SUCCESS);
  EXPECT_EQ(bench.Fresh().find("skarv_vchnl_recv_vf"), std::string::npos);
  bench.wire().short_reply = false;

  // A failing send: the sender's line, the request's line, the status.
  bench.wire().fail_with = -7;
  std::uint32_t version = 99;
  EXPECT_EQ(skarv_vchnl_vf_get_ver(bench.vf(), &version), -7);
  EXPECT_EQ(skarv_vchnl_vf_get_pe_stats(bench.vf(), stats), -7);
  log = bench.Fresh();
  EXPECT_NE(log.find("vchnl_vf_send_get_ver_req: vchnl_send_get_hmc_fcn_req: virt channel send failed 0xfffffff9\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("skarv_vchnl_vf_get_ver Send message failed 0xfffffff9\n"), std::string::npos);
  EXPECT_NE(log.find("vchnl_vf_send_get_pe_stats_req: vchnl_vf_send_get_pe_stats_req: virt channel send failed"),
            std::string::npos);
  EXPECT_NE(log.find("skarv_vchnl_vf_get_pe_stats Send message failed 0xfffffff9\n"), std::string::npos);
  // A PF response that cannot go out is only printed.
  vchnl_pf_send_error_resp(bench.pf(), 9, stray.data(), -5);
  EXPECT_NE(bench.Fresh().find("vchnl_pf_send_error_resp: vchnl_send_unsupported_resp: virt channel send failed"),
            std::string::npos);
}

// ---- statistics ----

// 32-bit and 64-bit counters add what they moved since the last reading; a
// reading below the last one is a wrap, which adds the new value.
TEST(FjelkEngineStats, CountersAddTheirMovementAndWrap) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  const std::uint32_t i = bench.hw_index();
  const std::uint32_t c32 = 0x13300 + 4 * i;  // 32-bit counter 8
  const std::uint32_t c64 = 0x10200 + 8 * i;  // 64-bit counter 0
  bench.rig().SetRegister(c32, 40);
  bench.rig().SetRegister(c64, 0xFFFFFFF0u);
  bench.rig().SetRegister(c64 + 4, 7);
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS);
  SKARV_PESTAT& stats = bench.pf()->pestat;
  EXPECT_EQ(stats.signature, SKARV_PESTAT_SIGNATURE);
  EXPECT_EQ(stats.last[8], 40u) << "the device init takes the first readings";
  EXPECT_EQ(stats.last[9], 0x7FFFFFFF0ull);
  struct Step {
    std::uint32_t now32;
    std::uint64_t now64;
    std::uint64_t total32;
    std::uint64_t total64;
  };
  const Step steps[] = {
      {100, 0x800000010ull, 60, 0x20},
      {100, 0x800000010ull, 60, 0x20},  // nothing moved
      {0xFFFFFFF0u, 0x800000011ull, 60 + 0xFFFFFF8Cull, 0x21},
      {10, 5, 60 + 0xFFFFFF8Cull + 10, 0x26},  // both wrapped
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now32);
    bench.rig().SetRegister(c32, s.now32);
    bench.rig().SetRegister(c64, static_cast<std::uint32_t>(s.now64));
    bench.rig().SetRegister(c64 + 4, static_cast<std::uint32_t>(s.now64 >> 32));
    std::uint64_t t32 = 0, t64 = 0;
    stats.ops.update32(&stats, 8, &t32);
    stats.ops.update64(&stats, 0, &t64);
    EXPECT_EQ(t32, s.total32);
    EXPECT_EQ(t64, s.total64);
  }
  // read_all puts the 32-bit counters first; a second one at once repeats it.
  std::uint64_t first[SKARV_PESTAT_COUNTERS], second[SKARV_PESTAT_COUNTERS];
  stats.ops.read_all(&stats, first);
  stats.ops.read_all(&stats, second);
  EXPECT_EQ(first[8], steps[3].total32);
  EXPECT_EQ(first[9], steps[3].total64);
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS; ++k) EXPECT_EQ(first[k], second[k]) << k;
  bench.rig().SetRegister(c32, 11);
  stats.ops.refresh_all(&stats);
  EXPECT_EQ(stats.totals[8], steps[3].total32 + 1);
}

// Offsets by function index: PF bases, VF bases 0x8000 above; counter 15
// of the 64-bit ones has no register and stays 0.
TEST(FjelkEngineStats, OffsetsFollowTheFunctionIndex) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS);
  SKARV_HW* hw = bench.pf()->hw;
  const std::uint32_t base32[9] = {0x10600, 0x10700, 0x12E00, 0x11200, 0x11300, 0x12F00, 0x13600, 0x13200, 0x13300};
  const std::uint32_t base64[26] = {0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00, 0x12200, 0x10E00,
                                    0x11000, 0x11400, 0x11800, 0x12400, 0x12600, 0x12800, 0,       0x13000, 0x13400,
                                    0x13E00, 0x14000, 0x13C00, 0x14400, 0x14600, 0x14200, 0x14800, 0x14A00};
  for (const std::uint8_t is_pf : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(is_pf);
    const std::uint32_t vf = is_pf != 0 ? 0 : 0x8000;
    // Each register holds its own offset, so the first readings show where they were taken.
    for (std::uint32_t k = 0; k < 9; ++k) bench.rig().SetRegister(base32[k] + vf + 12, base32[k] + vf + 12);
    for (std::uint32_t k = 0; k < 26; ++k)
      if (base64[k] != 0) bench.rig().SetRegister(base64[k] + vf + 24, base64[k] + vf + 24);
    bench.rig().SetRegister(0, 0x5A5A);  // counter 15 must not read register 0
    ASSERT_EQ(bench.rig().Register(0), 0x5A5Au);
    SKARV_PESTAT stats{};
    ASSERT_EQ(skarv_device_init_pestat(&stats), 0u);
    stats.ops.init(&stats, 3, hw, is_pf);
    for (std::uint32_t k = 0; k < 9; ++k) {
      EXPECT_EQ(stats.offsets[k], base32[k] + vf + 12) << k;
      EXPECT_EQ(stats.last[k], base32[k] + vf + 12) << k;
    }
    for (std::uint32_t k = 0; k < 26; ++k) {
      const std::uint32_t at = base64[k] == 0 ? 0 : base64[k] + vf + 24;
      EXPECT_EQ(stats.offsets[9 + k], at) << k;
      EXPECT_EQ(stats.last[9 + k] & 0xFFFFFFFFu, at) << k;
    }
    for (const std::uint64_t total : stats.totals) EXPECT_EQ(total, 0u);
  }
}

}  // namespace

namespace {

// On a VF device the HMC object create and delete are the PF's: after the
// range checks the request goes over the channel with the caller's range,
// and the PF's answer is the result.
TEST(FjelkEngineVchnl, VfDeviceObjectRangesGoToThePf) {
  VchnlBench bench;
  ASSERT_EQ(bench.open(), OXA_SUCCESS) << bench.Fresh();
  ASSERT_EQ(bench.InitPf(), SKARV_SUCCESS);
  bench.wire().function_done = 0x19;
  ASSERT_EQ(bench.InitVf(), SKARV_SUCCESS);
  bench.wire().run_works = true;
  auto hmc = std::make_unique<SKARV_HMC_INFO>();
  SKARV_HMC_OBJ_INFO objects[SKARV_HMC_OBJ_TYPES] = {};
  objects[3].cnt = 10;
  objects[SKARV_HMC_OBJ_PBLE].cnt = 64;
  hmc->hmc_obj = objects;
  hmc->signature = SKARV_HMC_SIGNATURE;

  SKARV_HMC_CREATE_OBJ_INFO create{};
  create.hmc_info = hmc.get();
  create.rsrc_type = 3;
  create.start_idx = 4;
  create.count = 7;  // past the 10 objects: refused before any message
  bench.wire().sent.clear();
  EXPECT_EQ(skarv_sc_create_hmc_obj(bench.vf(), &create), SKARV_ERR_INVALID_HMC_OBJ_COUNT);
  EXPECT_TRUE(bench.wire().sent.empty());
  create.count = 2;
  // The PF cannot set the VF's HMC up (no FPM values reach it): -48.
  EXPECT_EQ(skarv_sc_create_hmc_obj(bench.vf(), &create), SKARV_ERR_NO_CHANNEL);
  ASSERT_FALSE(bench.wire().sent.empty());
  const std::vector<std::uint8_t>& add = bench.wire().sent[0].bytes;
  EXPECT_EQ(VchnlLe(add, 0, 2), SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE);
  EXPECT_EQ(VchnlLe(add, 16, 2), 3u);
  EXPECT_EQ(VchnlLe(add, 20, 4), 4u) << "the caller's start, not 0";
  EXPECT_EQ(VchnlLe(add, 24, 4), 2u);

  for (const std::uint32_t type : {3u, SKARV_HMC_OBJ_PBLE}) {
    SCOPED_TRACE(type);
    SKARV_HMC_DEL_OBJ_INFO del{};
    del.hmc_info = hmc.get();
    del.rsrc_type = type;
    del.start_idx = 1;
    del.count = 2;
    bench.wire().sent.clear();
    EXPECT_EQ(skarv_sc_del_hmc_obj(bench.vf(), &del), SKARV_SUCCESS) << "nothing of the VF's was set up";
    ASSERT_FALSE(bench.wire().sent.empty());
    EXPECT_EQ(VchnlLe(bench.wire().sent[0].bytes, 0, 2), SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE);
    EXPECT_EQ(VchnlLe(bench.wire().sent[0].bytes, 16, 2), type);
    EXPECT_EQ(VchnlLe(bench.wire().sent[0].bytes, 20, 4), 1u);
  }
}

}  // namespace
