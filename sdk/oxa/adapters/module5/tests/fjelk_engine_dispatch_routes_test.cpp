// The dispatcher's routes to the QP, CQ, STag and table builders, on an
// engine brought up through the module: every request reaches the engine
// as its code's WQE with its operands in place, its object comes and goes
// in the engine's records, the completion carries the request's scratch,
// and the post flag decides whether the WQE is rung in.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv_dispatch.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;
using fjelk_objects_test::ObjectsConnection;

// One request of the table: how to fill it, the WQE it must produce, a
// field of that WQE that carries one of its operands, and what the engine
// must hold afterwards.
struct RoutesRow {
  const char* name;
  std::uint8_t cmd;
  // Runs when the row is posted, not when the table is built, so it may change shared state that
  // earlier rows must still see unchanged.
  std::function<void(SKARV_CQP_REQUEST&)> fill;
  std::uint8_t opcode;
  // The rows use 8, 16, 24 and 32, passed straight to WqeQuad. Quad 24 also holds the opcode, so a
  // row that checks it must mask off just the operand's bits.
  std::uint32_t quad;  // WQE quad holding the operand checked
  // Applied before the comparison with want. ~0 demands that the whole quad match, including the
  // bits that must stay zero; 0 with a want of 0 checks no operand at all.
  std::uint64_t mask;
  std::uint64_t want;
  // The engine's records after the request completed; empty for kinds the
  // engine accepts without keeping anything we can see.
  std::function<bool()> engine_holds;
};

// A CQ (id 1) and a QP (id 4 on that CQ), initialised but not created, and
// the buffers the rows need.
class RoutesScene {
 public:
  // The checks here are EXPECT because gtest's fatal assertions cannot be used in a constructor; a
  // failed init is reported but the test body still runs.
  explicit RoutesScene(ObjectsBench& bench) : bench_(bench), conn_(1, 1) {
    EXPECT_EQ(bench_.InitCq(&cq_, 1), SKARV_SUCCESS);
    // The context handed over here is what the QP create row later finds in the engine; the QP
    // modify row rewrites it through the same conn_.
    EXPECT_EQ(bench_.InitQp(&qp_, 4, conn_.ctx), SKARV_SUCCESS);
    // Must be at least SKARV_QP_HOST_CTX_SIZE bytes, since the QP upload row compares that many
    // bytes of it with the QP's own context.
    upload_ = bench_.Dma(256);
    // The size matches the total_len of 1024 that the STag allocate and region register rows pass.
    region_ = bench_.Dma(1024);
  }
  ~RoutesScene() {
    // Whatever a test left recorded must not outlive these objects.
    skarv_forget_qp(bench_.dev(), &qp_);
    // Needs the bench's device to be alive still, so a scene must be declared after its bench and
    // thereby destroyed before it.
    skarv_forget_cq(bench_.dev(), &cq_);
  }
  // Lets a test name the QP in its operands, or set fields of it that a builder reads.
  SKARV_QP& qp() { return qp_; }

  // The rows depend on their order: each destroy, delete or free row removes what an earlier row
  // made, and the modify, upload and flush rows need the QP that the create row made. The closures
  // hold this scene and the bench's engine by pointer or reference, so the table must not outlive
  // either.
  std::vector<RoutesRow> Rows() {
    SKARV_DEVICE* dev = bench_.dev();
    SKARV_CQP* cqp = dev->cqp;
    // A reference to the bench's engine. Closures that capture it with [&engine] bind to the
    // engine itself and not to this local name, so they stay valid after Rows returns.
    sim::FjelkEngine& engine = bench_.engine();
    std::vector<RoutesRow> rows;
    rows.push_back({"CQ create", SKARV_CQP_CMD_CQ_CREATE,
                    [this](SKARV_CQP_REQUEST& r) {
                      r.object = &cq_;
                      // Set so that the operand shows in the WQE: the row expects bit 46 of quad
                      // 24 to be 1.
                      r.operands.cq_create.check = 1;
                    },
                    SKARV_CQP_OP_CQ_CREATE, 24, 1ull << 46, 1ull << 46,
                    [&engine] { return engine.cqs().count(1) == 1; }});
    rows.push_back({"QP create", SKARV_CQP_CMD_QP_CREATE,
                    [this](SKARV_CQP_REQUEST& r) {
                      r.object = &qp_;
                      // The row checks this flag and the QP id together: the mask takes bit 47 and
                      // the low 18 bits, and the expected value is bit 47 plus 4. The remote port
                      // of 4321 comes from the host context, not from the operands.
                      r.operands.qp_create.info.cflag_47 = 1;
                    },
                    SKARV_CQP_OP_QP_CREATE, 24, 1ull << 47 | 0x3FFFF, 1ull << 47 | 4,
                    [&engine] { return engine.qps().count(4) == 1 && engine.qps().at(4).remote_port == 4321; }});
    rows.push_back({"QP modify", SKARV_CQP_CMD_QP_MODIFY,
                    [this](SKARV_CQP_REQUEST& r) {
                      // The port changes only when this row is filled. Done while the table was
                      // being built, it would already be 5555 when the create row looks for 4321.
                      conn_.tcp.field13 = 5555;
                      // Writes the changed connection into the host context before the modify WQE
                      // is posted; the engine's remote port going from 4321 to 5555 shows that it
                      // took up the new context.
                      EXPECT_EQ(skarv_sc_qp_set_host_context(&qp_, qp_.hw_host_ctx, &conn_.ctx), SKARV_SUCCESS);
                      r.object = &qp_;
                      // Fits the 14-bit field at bits 32 to 45 of quad 8: 0x1234 is below 0x4000,
                      // so the mask cuts nothing off.
                      r.operands.qp_modify.info.q8_value14 = 0x1234;
                      r.operands.qp_modify.info.code_60 = 5;
                    },
                    SKARV_CQP_OP_QP_MODIFY, 8, 0x3FFFull << 32, 0x1234ull << 32,
                    [&engine] { return engine.qps().count(4) == 1 && engine.qps().at(4).remote_port == 5555; }});
    rows.push_back({"QP upload", SKARV_CQP_CMD_QP_UPLOAD_CONTEXT,
                    [this, dev](SKARV_CQP_REQUEST& r) {
                      // Cleared first, so that the later comparison can succeed only through what
                      // the engine writes.
                      std::memset(upload_.va, 0, 256);
                      r.object = dev;
                      r.operands.qp_upload_context.info.buf_pa = upload_.pa;
                      // The operands name the QP by its id, because the request's object is the
                      // device. It must be the id given to InitQp.
                      r.operands.qp_upload_context.info.qp_id = 4;
                    },
                    SKARV_CQP_OP_UPLOAD_CONTEXT, 16, ~0ull, upload_.pa,
                    [this] { return std::memcmp(upload_.va, qp_.hw_host_ctx, SKARV_QP_HOST_CTX_SIZE) == 0; }});
    rows.push_back({"QP flush", SKARV_CQP_CMD_QP_FLUSH_WQES,
                    [this](SKARV_CQP_REQUEST& r) {
                      r.object = &qp_;
                      // Only the SQ is asked for. The RQ fields stay zero from the request's
                      // initialisation, which is why the low half of quad 16 must be zero and the
                      // engine must show rq_flushed as false.
                      r.operands.qp_flush.info.flush_sq = 1;
                      r.operands.qp_flush.info.use_codes = 1;
                      r.operands.qp_flush.info.sq_code_a = 0x1111;
                      // Goes above sq_code_a: the quad reads 0x2222 in bits 48 to 63, then 0x1111
                      // in bits 32 to 47. Two different values would show the codes being swapped.
                      r.operands.qp_flush.info.sq_code_b = 0x2222;
                    },
                    SKARV_CQP_OP_FLUSH_WQES, 16, ~0ull, 0x2222ull << 48 | 0x1111ull << 32,
                    [&engine] { return engine.qps().at(4).sq_flushed && !engine.qps().at(4).rq_flushed; }});
    rows.push_back({"QP destroy", SKARV_CQP_CMD_QP_DESTROY,
                    [this](SKARV_CQP_REQUEST& r) {
                      r.object = &qp_;
                      r.operands.qp_destroy.dflag_55 = 1;
                      // The two flags get different values, so the mask over bits 54 and 55 proves
                      // that each lands in its own bit: only bit 55 may be set.
                      r.operands.qp_destroy.dflag_54 = 0;
                    },
                    SKARV_CQP_OP_QP_DESTROY, 24, 3ull << 54, 1ull << 55,
                    [&engine] { return engine.qps().count(4) == 0; }});
    // Comes after the QP destroy row because the QP uses this CQ. The low 20 bits of quad 24 must
    // hold the CQ's id, 1.
    rows.push_back({"CQ destroy", SKARV_CQP_CMD_CQ_DESTROY, [this](SKARV_CQP_REQUEST& r) { r.object = &cq_; },
                    SKARV_CQP_OP_CQ_DESTROY, 24, 0xFFFFF, 1, [&engine] { return engine.cqs().count(1) == 0; }});

    rows.push_back({"ARP add", SKARV_CQP_CMD_ADD_ARP_CACHE_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      const std::uint8_t mac[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
                      // The first byte becomes the most significant of the 48 bits: 00 1B 21 AA BB
                      // CC must appear in quad 16 as 0x001B21AABBCC, with the upper 16 bits zero.
                      std::memcpy(r.operands.add_arp_cache_entry.info.mac_addr, mac, 6);
                      r.operands.add_arp_cache_entry.info.arp_index = 7;
                    },
                    SKARV_CQP_OP_MANAGE_ARP, 16, ~0ull, 0x001B21AABBCCull,
                    [&engine] { return engine.arp_entries().count(7) == 1 && engine.arp_entries().at(7).mac[5] == 0xCC; }});
    rows.push_back({"ARP delete", SKARV_CQP_CMD_DEL_ARP_CACHE_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      // Must be the index the ARP add row used. Both rows share one WQE opcode, so
                      // the index in the low 12 bits and the vanished record tell that this one
                      // deletes.
                      r.operands.del_arp_cache_entry.arp_index = 7;
                    },
                    SKARV_CQP_OP_MANAGE_ARP, 24, 0xFFF, 7, [&engine] { return engine.arp_entries().empty(); }});
    // There is no operand to check, hence the zero mask. The engine is expected to hand out entry
    // 0 first, and the next two rows fill and delete that entry.
    rows.push_back({"MAC/IP allocate", SKARV_CQP_CMD_ALLOC_LOCAL_MAC_IPADDR_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) { r.object = cqp; }, SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY,
                    24, 0, 0, [&engine] { return engine.mac_ip_entries().count(0) == 1; }});
    rows.push_back({"MAC/IP add", SKARV_CQP_CMD_ADD_LOCAL_MAC_IPADDR_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
                      std::memcpy(r.operands.add_local_mac_entry.info.mac_addr, mac, 6);
                      // The entry allocated by the row before. The allocation alone makes the
                      // record exist, so the row also looks at has_mac to see that the address
                      // arrived.
                      r.operands.add_local_mac_entry.info.entry_idx = 0;
                    },
                    SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, 32, ~0ull, 0x020000000042ull,
                    [&engine] { return engine.mac_ip_entries().count(0) == 1 && engine.mac_ip_entries().at(0).has_mac; }});
    rows.push_back({"MAC/IP delete", SKARV_CQP_CMD_DEL_LOCAL_MAC_IPADDR_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      r.operands.del_local_mac_entry.entry_index = 0;
                      // The row wants bits 61 and 62 of quad 24 both set and the index in the low
                      // byte equal to 0. The opcode is the same as for the add.
                      r.operands.del_local_mac_entry.ignore_ref_count = 1;
                    },
                    SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, 24, 3ull << 61 | 0xFF, 3ull << 61,
                    [&engine] { return engine.mac_ip_entries().empty(); }});
    rows.push_back({"port add", SKARV_CQP_CMD_MANAGE_APBVT_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      // The second value chooses between adding and removing, as one request code
                      // serves both. The port must fill quad 16 alone, and the engine must then
                      // list exactly this one port.
                      r.operands.manage_apbvt_entry.info = {1234, 1};
                    },
                    SKARV_CQP_OP_MANAGE_APBVT, 16, ~0ull, 1234,
                    [&engine] { return engine.apbvt_ports() == std::vector<std::uint16_t>{1234}; }});
    rows.push_back({"port remove", SKARV_CQP_CMD_MANAGE_APBVT_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      // Same port with the second value 0, so bit 62 of quad 24 must be clear. A
                      // removal that named another port would leave 1234 in the engine's list.
                      r.operands.manage_apbvt_entry.info = {1234, 0};
                    },
                    SKARV_CQP_OP_MANAGE_APBVT, 24, 1ull << 62, 0, [&engine] { return engine.apbvt_ports().empty(); }});

    rows.push_back({"STag allocate", SKARV_CQP_CMD_ALLOC_STAG,
                    [dev](SKARV_CQP_REQUEST& r) {
                      r.object = dev;
                      r.operands.alloc_stag.info.total_len = 1024;
                      // The index sits above an 8-bit key. With no key given, quad 16 must be 6 <<
                      // 8, which is 0x600.
                      r.operands.alloc_stag.info.stag_idx = 6;
                      r.operands.alloc_stag.info.pd_id = 3;
                    },
                    SKARV_CQP_OP_ALLOC_STAG, 16, ~0ull, 6ull << 8,
                    [&engine] { return engine.stags().count(6) == 1 && !engine.stags().at(6).registered; }});
    rows.push_back({"region register", SKARV_CQP_CMD_MR_REG_NON_SHARED,
                    [this, dev](SKARV_CQP_REQUEST& r) {
                      r.object = dev;
                      SKARV_REG_NS_STAG_INFO& reg = r.operands.mr_reg_non_shared.info;
                      reg.reg_addr_pa = region_.pa;
                      reg.total_len = 1024;
                      reg.stag_idx = 6;
                      // Joins the index in the low byte: 6 << 8 | 0x5C gives 0x65C. The index is
                      // the one allocated just before, and the record must change from
                      // unregistered to registered.
                      reg.stag_key = 0x5C;
                      reg.pd_id = 3;
                    },
                    SKARV_CQP_OP_REG_MR, 16, ~0ull, 6ull << 8 | 0x5C,
                    [this, &engine] {
                      return engine.stags().count(6) == 1 && engine.stags().at(6).registered &&
                             engine.stags().at(6).address == region_.pa;
                    }});
    rows.push_back({"region free", SKARV_CQP_CMD_DEALLOC_STAG,
                    [dev](SKARV_CQP_REQUEST& r) {
                      r.object = dev;
                      // Index 6, protection domain 3, and a last value that is 1 for a region; the
                      // window free row passes 0 there. Quad 16 carries the index without the key,
                      // 0x600 again.
                      r.operands.dealloc_stag.info = {6, 3, 1};
                    },
                    SKARV_CQP_OP_DEALLOC_STAG, 16, ~0ull, 6ull << 8, [&engine] { return engine.stags().empty(); }});
    rows.push_back({"window allocate", SKARV_CQP_CMD_MW_ALLOC,
                    [dev](SKARV_CQP_REQUEST& r) {
                      r.object = dev;
                      r.operands.mw_alloc.stag_index = 8;
                      // This row shares its opcode with STag allocate, so it checks the domain in
                      // bits 48 to 62 of quad 8 and relies on the engine's record not being marked
                      // as a region.
                      r.operands.mw_alloc.pd_id = 3;
                    },
                    SKARV_CQP_OP_ALLOC_STAG, 8, 0x7FFFull << 48, 3ull << 48,
                    [&engine] { return engine.stags().count(8) == 1 && !engine.stags().at(8).region; }});
    rows.push_back({"window free", SKARV_CQP_CMD_DEALLOC_STAG,
                    [dev](SKARV_CQP_REQUEST& r) {
                      r.object = dev;
                      r.operands.dealloc_stag.info = {8, 3, 0};
                    },
                    SKARV_CQP_OP_DEALLOC_STAG, 16, ~0ull, 8ull << 8, [&engine] { return engine.stags().empty(); }});

    // Kinds the engine runs without records a test can see: the operand
    // checked in the WQE and the completion's scratch show the route.
    rows.push_back({"quad hash", SKARV_CQP_CMD_MANAGE_QHASH_TABLE_ENTRY,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      r.operands.manage_qhash_table_entry.info.manage = 1;
                      r.operands.manage_qhash_table_entry.info.ipv4_valid = 1;
                      // Lands in the upper half of quad 8, with the port 1234 (0x4D2) in the lower
                      // half, so the whole quad must be 0x2345000004D2.
                      r.operands.manage_qhash_table_entry.info.qp_num = 0x2345;
                      r.operands.manage_qhash_table_entry.info.dest_port = 1234;
                    },
                    SKARV_CQP_OP_MANAGE_QHASH_TABLE_ENTRY, 8, ~0ull, 1234ull | 0x2345ull << 32, {}});
    rows.push_back({"push page", SKARV_CQP_CMD_MANAGE_PUSH_PAGE,
                    [cqp](SKARV_CQP_REQUEST& r) {
                      r.object = cqp;
                      // The second value, 0xBEEF, must be all that quad 16 holds. The empty
                      // engine_holds makes the posting test skip the completion's status and
                      // compare only its scratch.
                      r.operands.manage_push_page.info = {17, 0xBEEF, 0};
                    },
                    SKARV_CQP_OP_MANAGE_PUSH_PAGES, 16, ~0ull, 0xBEEF, {}});
    return rows;
  }

 private:
  ObjectsBench& bench_;
  ObjectsConnection conn_;
  SKARV_CQ cq_{};
  SKARV_QP qp_{};
  FJELK_DMA_MEM upload_{};
  FJELK_DMA_MEM region_{};
};

// Returns a copy, so that a caller can keep the counts from before a request and compare every
// code's count afterwards; a count under a wrong code then shows as well.
std::array<std::uint64_t, SKARV_CQP_CMD_COUNT> RoutesCounters(const SKARV_DEVICE* dev) {
  std::array<std::uint64_t, SKARV_CQP_CMD_COUNT> c{};
  std::copy(dev->cqp_cmd_stats, dev->cqp_cmd_stats + SKARV_CQP_CMD_COUNT, c.begin());
  return c;
}

// Posted in order, the rows build each object in the engine and take it
// away again; each request is one WQE of its opcode, counted once under its
// code, and its completion names its scratch.
TEST(FjelkEngineDispatchRoutes, EachCodeReachesTheEngineAsItsWqe) {
  ObjectsBench bench;
  RoutesScene scene(bench);
  SKARV_DEVICE* dev = bench.dev();
  // Raised before each use, so the first row carries 0x5C01. A different value for each row keeps
  // a completion left from an earlier row from passing as this one's.
  std::uint64_t scratch = 0x5C00;
  for (const RoutesRow& row : scene.Rows()) {
    SCOPED_TRACE(row.name);
    SKARV_CQP_REQUEST r{};
    r.cmd = row.cmd;
    r.post = 1;
    row.fill(r);
    // Every operand record keeps its scratch right after it; set it through
    // the member the dispatcher reads.
    ++scratch;
    // The scratch lies at a place that depends on the operand record, so a row with a new code
    // needs its own case unless the generic record fits it.
    switch (row.cmd) {
      case SKARV_CQP_CMD_CQ_CREATE: r.operands.cq_create.scratch = scratch; break;
      case SKARV_CQP_CMD_QP_CREATE: r.operands.qp_create.scratch = scratch; break;
      case SKARV_CQP_CMD_QP_MODIFY: r.operands.qp_modify.scratch = scratch; break;
      case SKARV_CQP_CMD_QP_UPLOAD_CONTEXT: r.operands.qp_upload_context.scratch = scratch; break;
      case SKARV_CQP_CMD_QP_FLUSH_WQES: r.operands.qp_flush.scratch = scratch; break;
      case SKARV_CQP_CMD_QP_DESTROY: r.operands.qp_destroy.scratch = scratch; break;
      case SKARV_CQP_CMD_ADD_ARP_CACHE_ENTRY: r.operands.add_arp_cache_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_DEL_ARP_CACHE_ENTRY: r.operands.del_arp_cache_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_ADD_LOCAL_MAC_IPADDR_ENTRY: r.operands.add_local_mac_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_DEL_LOCAL_MAC_IPADDR_ENTRY: r.operands.del_local_mac_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_MANAGE_APBVT_ENTRY: r.operands.manage_apbvt_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_ALLOC_STAG: r.operands.alloc_stag.scratch = scratch; break;
      case SKARV_CQP_CMD_MR_REG_NON_SHARED: r.operands.mr_reg_non_shared.scratch = scratch; break;
      case SKARV_CQP_CMD_DEALLOC_STAG: r.operands.dealloc_stag.scratch = scratch; break;
      case SKARV_CQP_CMD_MW_ALLOC: r.operands.mw_alloc.scratch = scratch; break;
      case SKARV_CQP_CMD_MANAGE_QHASH_TABLE_ENTRY: r.operands.manage_qhash_table_entry.scratch = scratch; break;
      case SKARV_CQP_CMD_MANAGE_PUSH_PAGE: r.operands.manage_push_page.scratch = scratch; break;
      // Reached by the CQ destroy and MAC/IP allocate rows.
      default: r.operands.generic.scratch = scratch; break;  // 8, 14
    }
    const auto before = RoutesCounters(dev);
    const std::size_t ran = bench.opcodes().size();
    // Read before the request runs, because building the WQE moves the ring on to the next slot.
    const std::uint32_t slot = bench.NextSlot();
    ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS) << bench.rig().Log();
    // Fatal, because the next line reads the last opcode and the rows after this one need its
    // effect in the engine.
    ASSERT_EQ(bench.opcodes().size(), ran + 1) << "one WQE, rung in";
    EXPECT_EQ(bench.opcodes().back(), row.opcode);
    // The opcode takes the six bits from 32 to 37 of quad 24, below the flags and above the low
    // operand bits.
    EXPECT_EQ(bench.WqeQuad(slot, 24) >> 32 & 0x3Fu, row.opcode);
    EXPECT_EQ(bench.WqeQuad(slot, row.quad) & row.mask, row.want);
    SKARV_CCQ_CQE_INFO done{};
    // The status is kept rather than checked at once: only rows with an engine_holds expect
    // success, while the scratch must match for all rows.
    const SKARV_STATUS waited = bench.Wait(row.opcode, &done);
    EXPECT_EQ(done.scratch, scratch);
    // An empty std::function converts to false here; calling it would throw.
    if (row.engine_holds) {
      EXPECT_EQ(waited, SKARV_SUCCESS) << bench.rig().Log();
      EXPECT_TRUE(row.engine_holds());
    }
    // The expected counts are the old ones with a single increment, so the comparison fails if the
    // request is counted twice, not at all or under another code.
    auto want = before;
    ++want[row.cmd];
    EXPECT_EQ(RoutesCounters(dev), want);
  }
  EXPECT_TRUE(bench.engine().qps().empty());
  EXPECT_TRUE(bench.engine().stags().empty());
  EXPECT_TRUE(bench.engine().arp_entries().empty());
  EXPECT_TRUE(bench.engine().mac_ip_entries().empty());
  EXPECT_TRUE(bench.engine().apbvt_ports().empty());
}

// With the post flag 0 each of those codes builds its WQE (valid for the
// current lap) and rings nothing: the engine runs nothing until a doorbell.
TEST(FjelkEngineDispatchRoutes, PostFlagZeroBuildsWithoutRinging) {
  ObjectsBench bench;
  RoutesScene scene(bench);
  SKARV_DEVICE* dev = bench.dev();
  for (const RoutesRow& row : scene.Rows()) {
    SCOPED_TRACE(row.name);
    SKARV_CQP_REQUEST r{};
    r.cmd = row.cmd;
    r.post = 0;
    // The engine never gets to run these, so the QP and CQ do not exist there; the builders must
    // manage with the driver's own objects. The scratch stays 0 as no completion is awaited.
    row.fill(r);
    const std::size_t ran = bench.opcodes().size();
    const std::uint32_t slot = bench.NextSlot();
    ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
    // The modulo covers the last slot of the ring, after which the next one is 0.
    EXPECT_EQ(bench.NextSlot(), (slot + 1) % dev->cqp->sq_ring.size) << "one slot taken";
    const std::uint64_t header = bench.WqeQuad(slot, 24);
    EXPECT_EQ(header >> 32 & 0x3Fu, row.opcode);
    // Bit 63 must equal the CQP's present polarity; it is compared with the live value because
    // that value differs from lap to lap.
    EXPECT_EQ(header >> 63, dev->cqp->polarity) << "valid for the current lap";
    EXPECT_EQ(bench.opcodes().size(), ran) << "nothing rung in";
    // Takes back the WQE just built, so that unposted WQEs do not pile up over the rows and the
    // doorbell at the end of the test finds just the one request built after the loop.
    bench.Retract(1);
  }
  // A request built with the flag set still runs once the ring is rung.
  SKARV_CQP_REQUEST r{};
  // The post field keeps its initial 0, so the dispatcher only builds this WQE and the separate
  // post call below has to ring it in.
  r.cmd = SKARV_CQP_CMD_ALLOC_LOCAL_MAC_IPADDR_ENTRY;
  r.object = dev->cqp;
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  // Checked between building and ringing; the same entry must be there after the doorbell, which
  // ties the engine's work to the doorbell alone.
  EXPECT_TRUE(bench.engine().mac_ip_entries().empty());
  ASSERT_EQ(skarv_sc_cqp_post_sq(dev->cqp), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().mac_ip_entries().count(0), 1u);
}

// The function-table code always posts on the device's CQP and hands the
// builder the low byte of the VF id; the builder's refusal of VF index 127
// comes back unchanged and is counted.
TEST(FjelkEngineDispatchRoutes, FunctionTableCodeAlwaysPostsWithTheVfIdsLowByte) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  SKARV_CQP_REQUEST r{};
  r.cmd = SKARV_CQP_CMD_MANAGE_HMC_PM_FUNC_TABLE;
  r.object = dev;
  r.post = 0;
  // The low byte is 0x7E, or 126, the index right below the refused 127. The upper bits, 0x300,
  // must not reach the WQE.
  r.operands.manage_hmc_pm.info.vf_id = 0x37E;
  // Differs from vf_id in its low byte, so a WQE built from the wrong field would show 0xFF in
  // place of 0x7E.
  r.operands.manage_hmc_pm.info.vf_slot = 0xFFFF;
  // Expected as bit 62 of quad 24, checked together with the index in the low byte.
  r.operands.manage_hmc_pm.info.free_flag = 1;
  r.operands.manage_hmc_pm.scratch = 0x2525;
  const std::size_t ran = bench.opcodes().size();
  const std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  ASSERT_EQ(bench.opcodes().size(), ran + 1) << "posted without the flag";
  EXPECT_EQ(bench.opcodes().back(), SKARV_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & (1ull << 62 | 0xFF), 1ull << 62 | 0x7E);
  SKARV_CCQ_CQE_INFO done{};
  (void)bench.Wait(SKARV_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, &done);
  EXPECT_EQ(done.scratch, 0x2525u);

  // The full value is 383, but its low byte is 0x7F, or 127, so this refusal also proves that the
  // byte is cut out before the builder's range check.
  r.operands.manage_hmc_pm.info.vf_id = 0x17F;
  const std::uint32_t head = bench.NextSlot();
  EXPECT_EQ(skarv_run_cqp_request(dev, &r), SKARV_ERR_INVALID_VF_ID);
  // A refused request must leave the ring as it was, without taking a slot.
  EXPECT_EQ(bench.NextSlot(), head);
  // One accepted and one refused request make 2. This is an absolute count, so it also relies on
  // the bring-up not having used this code.
  EXPECT_EQ(dev->cqp_cmd_stats[SKARV_CQP_CMD_MANAGE_HMC_PM_FUNC_TABLE], 2u);
}

// The codes whose operations this control path does not build answer -49,
// counted, and nothing reaches the engine.
// Suspend and resume are built on the CQP for the QP the operands name and
// always rung in, whatever the post flag says; resume carries the QP's
// context word. The engine does not run them, so only the WQE, the count
// and the completion's scratch show the route.
TEST(FjelkEngineDispatchRoutes, SuspendAndResumeAlwaysPostForTheNamedQp) {
  ObjectsBench bench;
  RoutesScene scene(bench);
  SKARV_DEVICE* dev = bench.dev();
  // Set for both requests, although only resume may carry it: the quad 16 check below wants 0x1357
  // for resume and 0 for suspend.
  scene.qp().qp_ctx_word22_low = 0x1357;
  std::uint64_t scratch = 0x7700;
  for (const auto& [cmd, opcode] : {std::pair{SKARV_CQP_CMD_SUSPEND_QP, SKARV_CQP_OP_SUSPEND_QP},
                                    std::pair{SKARV_CQP_CMD_RESUME_QP, SKARV_CQP_OP_RESUME_QP}}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    SKARV_CQP_REQUEST r{};
    r.cmd = cmd;
    r.post = 0;
    // The object is the CQP here; the QP travels in the operands, unlike in the QP create, modify,
    // flush and destroy requests, where it is the object.
    r.object = dev->cqp;
    r.operands.suspend_resume.qp = &scene.qp();
    r.operands.suspend_resume.scratch = ++scratch;
    const auto before = RoutesCounters(dev);
    const std::size_t ran = bench.opcodes().size();
    const std::uint32_t slot = bench.NextSlot();
    ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS) << bench.rig().Log();
    ASSERT_EQ(bench.opcodes().size(), ran + 1) << "rung in although the flag is 0";
    EXPECT_EQ(bench.opcodes().back(), opcode);
    const std::uint64_t header = bench.WqeQuad(slot, 24);
    EXPECT_EQ(header >> 32 & 0x3Fu, opcode);
    // The QP was initialised but never created in the engine, so the id must come from the
    // driver's QP object.
    EXPECT_EQ(header & 0x3FFFFu, 4u) << "the QP's id";
    EXPECT_EQ(bench.WqeQuad(slot, 16) & 0xFFFFu, cmd == SKARV_CQP_CMD_RESUME_QP ? 0x1357u : 0u);
    SKARV_CCQ_CQE_INFO done{};
    (void)bench.Wait(opcode, &done);
    // Checked without regard to the completion's status, which is dropped above; the values are
    // 0x7701 for suspend and 0x7702 for resume.
    EXPECT_EQ(done.scratch, scratch);
    auto want = before;
    ++want[cmd];
    EXPECT_EQ(RoutesCounters(dev), want);
  }
}

TEST(FjelkEngineDispatchRoutes, UnbuiltCodesAreRefusedAndCounted) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  // The list holds just code 0; another refused code can be added to it and goes through the same
  // checks.
  for (const std::uint8_t cmd : {std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    SKARV_CQP_REQUEST r{};
    r.cmd = cmd;
    r.object = dev->cqp;
    // Asks for posting, so the unchanged slot below is due to the refusal and not to a cleared
    // flag.
    r.post = 1;
    const auto before = RoutesCounters(dev);
    const std::uint32_t head = bench.NextSlot();
    EXPECT_EQ(skarv_run_cqp_request(dev, &r), SKARV_ERR_NOT_SUPPORTED);
    auto want = before;
    // The count goes up even though the request is refused, so the statistics tell how often a
    // code was asked for and not how often it succeeded.
    ++want[cmd];
    EXPECT_EQ(RoutesCounters(dev), want);
    EXPECT_EQ(bench.NextSlot(), head);
  }
}

}  // namespace
