// The 40G iWARP tests' engine objects (source file fjelk_iwarp): table
// entries, PDs, the test QP and CQ, resource sets, posts and completions.
#include "sdk/oxa/adapters/module5/fjelk_iwarp_resources.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr char kResSource[] = "fjelk_iwarp";
constexpr std::uint32_t kResEnterMask = 0x10000;
constexpr std::uint32_t kResStepMask = 0x2000000;  // shared-code steps
// The shared-code bit 0x2000000 plus 0x200, so resource-set messages pass wherever shared-code
// ones do if a single matching bit is enough.
constexpr std::uint32_t kResSetMask = 0x2000200;   // resource-set steps
constexpr std::uint32_t kResRingEntries = 32;
// 32 entries of 128 bytes make a 4096-byte ring; cut into 32-byte slots that is 128 ids for the
// send side, while the receive side keeps 32, one per entry.
constexpr std::uint32_t kResRingBytes = kResRingEntries * 128;
// The SQ's id array is indexed by 32-byte slot: one per slot of the ring.
constexpr std::uint32_t kResSqIds = kResRingBytes / 32;
// 32 completions of 64 bytes each: 2048 bytes.
constexpr std::uint32_t kResCqBytes = kResRingEntries * 64;
// Upper bound for an IP table index handed back for deletion: 0 to 63 pass, 64 and up are refused.
constexpr std::uint32_t kResIpEntries = 64;

// Walks from the adapter record through its family record to the shared-code device. The result
// may also be null when both records exist but rdma_interface has not been set, so callers must
// test it.
SKARV_DEVICE* ResDevice(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || record->FamilyRecord == nullptr) return nullptr;
  return static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(record->FamilyRecord)->rdma_interface);
}

// The device when its CQP exists, else null (the entries answer 0xC86A1005).
SKARV_DEVICE* ResDeviceWithCqp(OXA_ADAPTER_HANDLE handle) {
  // Every table, PD, QP and CQ entry below starts here, because their commands travel over the
  // control QP; the engine must have been brought up first.
  SKARV_DEVICE* dev = ResDevice(handle);
  return dev != nullptr && dev->cqp != nullptr ? dev : nullptr;
}

// The device holds its operation tables as untyped pointers. The cast checks nothing, so dev must
// have passed ResDeviceWithCqp and its table must be filled in.
const SKARV_CQP_MISC_OPS* ResMisc(SKARV_DEVICE* dev) {
  return static_cast<const SKARV_CQP_MISC_OPS*>(dev->cqp_misc_ops);
}

// Folds a shared-code status into a bool so that steps can be chained with && or tested in one
// line. The status value itself survives only in the debug message.
bool ResCommand(SKARV_STATUS status, const char* name) {
  if (status == SKARV_SUCCESS) return true;
  (void)OxaDebugPrint(kResStepMask, "%s returned error 0x%x \n", name, static_cast<unsigned>(status));
  return false;
}

// Second half of each CQP command: posting only queues it, and this polls until the completion for
// the opcode arrives or the poll gives up. The opcode must be that of the command just posted.
// Pass info when the completion carries a result; otherwise a local record takes it and is
// dropped.
bool ResWait(SKARV_DEVICE* dev, std::uint8_t opcode, SKARV_CCQ_CQE_INFO* info = nullptr) {
  SKARV_CCQ_CQE_INFO local{};
  const SKARV_STATUS done = skarv_sc_poll_for_cqp_op_done(dev->cqp, opcode, info != nullptr ? info : &local);
  if (done == SKARV_SUCCESS) return true;
  (void)OxaDebugPrint(kResStepMask, "poll_for_cqp_op_done returned error 0x%x \n", static_cast<unsigned>(done));
  return false;
}

// Asks the engine for a free MAC/IP table slot. The slot number comes back in the completion, not
// from the post, so the wait needs its own info record. Only the low 8 bits are kept: a return
// value of 0x105 gives index 5. *index is left untouched on failure.
OXA_STATUS ResAllocateIndex(SKARV_DEVICE* dev, std::uint8_t* index) {
  if (!ResCommand(ResMisc(dev)->alloc_local_mac_ipaddr_table_entry(dev->cqp, 0, 1), "alloc_local_mac_ipaddr_entry"))
    return FJELK_OXA_PE_INIT_FAILED;
  SKARV_CCQ_CQE_INFO info{};
  if (!ResWait(dev, SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY, &info)) return FJELK_OXA_PE_INIT_FAILED;
  *index = static_cast<std::uint8_t>(info.op_ret_val & 0xFFu);
  return OXA_SUCCESS;
}

// Returns zeroed DMA memory with its device address in *pa, or null. The caller passes its own
// __LINE__, so the allocation is tagged with the call site and not with this helper.
void* ResDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint64_t* pa, std::uint32_t line) {
  void* va = OxaAllocateDeviceDmaMemory(handle, size, 128, pa, kResSource, line);
  if (va != nullptr) std::memset(va, 0, size);
  return va;
}

// Accepts null, which lets the failure paths hand over every buffer without tracking which
// allocations succeeded.
void ResFreeDma(OXA_ADAPTER_HANDLE handle, void* va, std::uint32_t line) {
  if (va != nullptr) OxaFreeDeviceDmaMemory(handle, va, kResSource, line);
}

// Plain host memory for data the engine does not read, such as id arrays and parameter records.
// Zeroed like the DMA buffers, and to be released with ResFree, not ResFreeDma.
void* ResMemory(std::uint32_t size, std::uint32_t line) {
  void* p = OxaAllocateMemory(size, kResSource, static_cast<std::int32_t>(line));
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void ResFree(void* p, std::uint32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kResSource, static_cast<std::int32_t>(line));
}

// The QP's seven buffers; its rings and id arrays are the user-kernel
// part's, the rest the control part's.
void ResFreeQpBuffers(OXA_ADAPTER_HANDLE handle, void* shadow, void* q2, void* image, void* sq, void* rq,
                      void* sq_ids, void* rq_ids) {
  // The first five buffers come from the DMA allocator and the two id arrays from the plain one,
  // so each group must go back through its own free. The caller's pointers are not cleared here.
  ResFreeDma(handle, shadow, __LINE__);
  ResFreeDma(handle, q2, __LINE__);
  ResFreeDma(handle, image, __LINE__);
  ResFreeDma(handle, sq, __LINE__);
  ResFreeDma(handle, rq, __LINE__);
  ResFree(sq_ids, __LINE__);
  ResFree(rq_ids, __LINE__);
}

// Passes the status through unchanged and logs the message only on failure, so a step can be
// wrapped without altering the control flow.
OXA_STATUS ResSetStep(OXA_STATUS status, const char* message) {
  if (status != OXA_SUCCESS) (void)OxaDebugPrint(kResSetMask, "%s", message);
  return status;
}

// A post's checks: records, rings, PD; 0 when the post may go on.
OXA_STATUS ResPostChecks(const OXA_FJELK_STAG* stag, const OXA_FJELK_IWARP_RESOURCES* resources) {
  if (stag == nullptr || resources == nullptr) return 1;
  // Destroying the QP or the CQ sets its base pointer to null, so these pointers double as the
  // sign that the queues exist. A tag without a PD gets the same answer.
  if (resources->qp.qp_uk.sq_base == nullptr || resources->cq.cq_uk.cq_base == nullptr || stag->pd == nullptr)
    return FJELK_OXA_PE_NOT_ENABLED;
  // PDs are compared by id, not by address: the tag may point to another PD record as long as it
  // carries the same number.
  if (resources->pd.pd_id != stag->pd->pd_id) return FJELK_OXA_PE_PD_MISMATCH;
  return OXA_SUCCESS;
}

}  // namespace

// Only fills in the host's record. No CQP command is sent, so there is no completion to wait for,
// and nothing checks whether pd_id is already in use.
SKARV_STATUS iwarp_pd_init(SKARV_DEVICE* dev, SKARV_PD* pd, std::uint16_t pd_id) {
  pd->signature = SKARV_PD_SIGNATURE;
  pd->size = sizeof *pd;
  pd->dev = dev;
  pd->pd_id = pd_id;
  return SKARV_SUCCESS;
}

const SKARV_PD_OPS skarv_pd_ops_table = {iwarp_pd_init};

// Builds a fast-register work request in the QP's own send queue, not on the CQP. The 32-byte
// request takes one slot, and wr_id is stored under that slot's index so that the completion can
// be matched to it.
SKARV_STATUS skarv_sc_mr_fast_register(SKARV_QP* qp, const SKARV_FAST_REG_INFO* info, std::uint8_t post) {
  SKARV_QP_UK* uk = &qp->qp_uk;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(uk, &slot, 32);
  // The send queue is full; nothing has been written, and the caller can try again once
  // completions have freed slots.
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  uk->sq_wr_ids[slot] = info->wr_id;
  skarv_print(qp->dev, 0x1000, "%s: wr_id[%llxh] wqe_idx[%04d] location[%p]\n", "skarv_sc_mr_fast_register",
              static_cast<unsigned long long>(info->wr_id), static_cast<int>(slot),
              static_cast<void*>(&uk->sq_wr_ids[slot]));
  // Address type 1 registers by virtual address; any other value puts the first-byte offset in the
  // same quad.
  skarv_write_quad(wqe, 0, info->addr_type == 1 ? info->va : info->fbo);
  // fword_48 is split over two quads: bits 16 to 27 replace the low 12 bits of the PBL address,
  // and its low 16 bits go above the 48-bit length in the next quad. For 0x0ABC1234 the first gets
  // 0xABC and the second gets 0x1234 in bits 48 to 63. The masks drop the low 12 bits of pbl_addr.
  skarv_write_quad(wqe, 8, (info->pbl_addr & ~0xFFFull) | ((info->fword_48 >> 16) & 0xFFFu));
  skarv_write_quad(wqe, 16, (info->total_len & 0xFFFFFFFFFFFFull) | std::uint64_t{info->fword_48 & 0xFFFFu} << 48);
  // Key and index together form the steering tag in the low 32 bits: index 0x12 with key 0x34
  // gives 0x00001234. The 9 from bit 32 is the opcode, and bit 63 carries the ring's current
  // polarity.
  const std::uint64_t header =
      std::uint64_t{info->stag_key} | std::uint64_t{info->stag_idx & 0xFFFFFFu} << 8 | std::uint64_t{9} << 32 |
      std::uint64_t{info->fbits_44 & 3u} << 44 | std::uint64_t{info->fbits_46 & 3u} << 46 |
      std::uint64_t{info->access_bits & 0x1Fu} << 48 | std::uint64_t{info->addr_type & 1u} << 53 |
      std::uint64_t{info->fflag_60 & 1u} << 60 | std::uint64_t{info->fflag_61 & 1u} << 61 |
      std::uint64_t{info->fflag_62 & 1u} << 62 | std::uint64_t{uk->sq_polarity & 1u} << 63;
  // The header goes in last. Its polarity bit tells the engine that the entry is new, so the other
  // three quads must be in place before it.
  skarv_write_wqe_header(wqe, header);
  skarv_dump_buffer(qp->dev, 0x1000, "FAST_REG WQE", wqe, 32);
  // With post zero the request stays in the ring unannounced, which lets a caller queue more work
  // and ring the doorbell once.
  if (post != 0) skarv_qp_uk_ring_doorbell(uk);
  return SKARV_SUCCESS;
}

namespace {

// Common body of suspend and resume, which differ only in opcode and one extra quad. It queues the
// command on the CQP and returns without waiting; the caller has to poll for the same opcode
// before relying on the QP's new state.
SKARV_STATUS ResSuspendResume(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch, std::uint8_t opcode,
                              const char* label) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // Only resume carries this word from the QP record; for suspend the quad keeps what the slot
  // allocation left there.
  if (opcode == SKARV_CQP_OP_RESUME_QP) skarv_write_quad(wqe, 16, qp->qp_ctx_word22_low);
  // The QP id fills bits 0 to 17, the opcode starts at bit 32 and the CQP's polarity is bit 63.
  // Written after the quad above for the same reason as in the fast-register request.
  skarv_write_wqe_header(wqe, std::uint64_t{qp->qp_uk.qp_id & 0x3FFFFu} | std::uint64_t{opcode} << 32 |
                                  std::uint64_t{cqp->polarity & 1u} << 63);
  skarv_dump_buffer(qp->dev, 0x1000, label, wqe, 64);
  return skarv_sc_cqp_post_sq(cqp);
}

}  // namespace

// Success means that the command was queued, not that the QP has stopped.
SKARV_STATUS skarv_sc_suspend_qp(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch) {
  return ResSuspendResume(cqp, qp, scratch, SKARV_CQP_OP_SUSPEND_QP, "SUSPEND_QP WQE");
}

SKARV_STATUS skarv_sc_resume_qp(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch) {
  return ResSuspendResume(cqp, qp, scratch, SKARV_CQP_OP_RESUME_QP, "RESUME_QP WQE");
}

// The mac pointer selects the operation: non-null adds an entry at arp_index, null deletes the one
// there. The caller picks the index, and nothing here checks its range or whether it is occupied.
OXA_STATUS _OxaFjelkManagePeArpTable(OXA_ADAPTER_HANDLE handle, const std::uint8_t* mac, std::uint16_t arp_index) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkManagePeArpTable");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (mac != nullptr) {
    SKARV_ARP_CACHE_ENTRY_INFO info{};
    std::memcpy(info.mac_addr, mac, sizeof info.mac_addr);
    info.reach_max = 0xFFFFFFFFu;
    info.arp_index = arp_index;
    info.permanent = 1;
    if (!ResCommand(ResMisc(dev)->add_arp_cache_entry(dev->cqp, &info, 0, 1), "add_arp_cache_entry"))
      return FJELK_OXA_PE_INIT_FAILED;
  } else if (!ResCommand(ResMisc(dev)->del_arp_cache_entry(dev->cqp, 0, arp_index, 1), "delete_arp_cache_entry")) {
    return FJELK_OXA_PE_INIT_FAILED;
  }
  // Add and delete complete under the same opcode, so one wait serves both branches.
  return ResWait(dev, SKARV_CQP_OP_MANAGE_ARP) ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

// Reserves a slot without writing a MAC into it. Action 1 of _OxaFjelkManagePeIpTable reserves its
// own slot, so do not call this first for it; a slot taken here is given back with action 2.
OXA_STATUS _OxaFjelkAllocatePeIpTableEntry(OXA_ADAPTER_HANDLE handle, std::uint8_t* index) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkAllocatePeIpTableEntry");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (index == nullptr) return 1;
  return ResAllocateIndex(dev, index);
}

// Action 0 reserves a slot, action 1 reserves one and writes the MAC into it, action 2 deletes the
// slot named by *index. The index is therefore an output for 0 and 1 and an input for 2, and must
// never be null. Other actions return 1.
OXA_STATUS _OxaFjelkManagePeIpTable(OXA_ADAPTER_HANDLE handle, const std::uint8_t* mac, std::uint32_t ipv4,
                                    std::uint64_t ipv6_high, std::uint64_t ipv6_low, std::uint32_t action,
                                    std::uint8_t* index) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkManagePeIpTable");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (index == nullptr) return 1;
  const SKARV_CQP_MISC_OPS* misc = ResMisc(dev);
  switch (action) {
    case 0:
      // Returns directly because the helper has already waited for its own opcode; the wait at the
      // end is for a different one.
      return ResAllocateIndex(dev, index);
    case 1: {
      // Needs an IPv4 address or, if that is 0, an IPv6 address with both halves non-zero. For
      // example ipv4 0 with high 1 and low 0 is refused before a slot is taken.
      if (mac == nullptr || (ipv4 == 0 && (ipv6_high == 0 || ipv6_low == 0))) return 1;
      const OXA_STATUS allocated = ResAllocateIndex(dev, index);
      if (allocated != OXA_SUCCESS) return allocated;
      // The engine's entry holds the MAC only; the addresses are not sent.
      SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO info{};
      // Two commands in sequence: the allocation has completed by now, so *index is valid and can
      // name the entry to fill.
      std::memcpy(info.mac_addr, mac, sizeof info.mac_addr);
      info.entry_idx = *index;
      if (!ResCommand(misc->add_local_mac_ipaddr_entry(dev->cqp, &info, 0, 1), "add_local_mac_ipaddr_entry"))
        return FJELK_OXA_PE_INIT_FAILED;
      break;
    }
    case 2:
      // Checked before the command is built, so an out-of-range index never reaches the engine.
      // The mac and address arguments are ignored for this action and may be null or 0.
      if (*index >= kResIpEntries) return 1;
      if (!ResCommand(misc->del_local_mac_ipaddr_entry(dev->cqp, 0, *index, 0, 1), "delete_local_ipaddr_entry"))
        return FJELK_OXA_PE_INIT_FAILED;
      break;
    default:
      return 1;
  }
  // Reached by actions 1 and 2 only, which complete under the same opcode.
  return ResWait(dev, SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE) ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

OXA_STATUS _OxaFjelkCreateProtectionDomain(OXA_ADAPTER_HANDLE handle, std::uint16_t pd_id, SKARV_PD* pd) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkCreateProtectionDomain");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (pd == nullptr) return 1;
  const auto* ops = static_cast<const SKARV_PD_OPS*>(dev->pd_ops);
  // A device without a PD table is reported like a failed init instead of being called through
  // null. No wait follows, since the init only fills the record.
  const SKARV_STATUS status = ops != nullptr ? ops->pd_init(dev, pd, pd_id) : SKARV_ERR_BAD_PTR;
  return ResCommand(status, "iwarp_pd_init") ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

// Sets the port's entry when add is 1 and clears it when add is 0. Both forms complete under the
// same opcode, and the caller must remember the port in order to clear it later.
OXA_STATUS _OxaFjelkManageAcceleratedPortBitVectorTable(OXA_ADAPTER_HANDLE handle, std::uint16_t port,
                                                         std::uint8_t add) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkManageAcceleratedPortBitVectorTable");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  const SKARV_APBVT_INFO info{port, add};
  if (!ResCommand(ResMisc(dev)->manage_apbvt_entry(dev->cqp, &info, 0, 1), "manage_apbvt_entry"))
    return FJELK_OXA_PE_INIT_FAILED;
  return ResWait(dev, SKARV_CQP_OP_MANAGE_APBVT) ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

// Allocates the QP's buffers, builds its host context from ctx and has the engine create it. On
// success the buffers belong to the QP record, and _OxaFjelkDestroyPeQueuePair frees them through
// it. If an allocation fails, everything is freed and *qp is untouched; if a later step fails, the
// buffers are freed and *qp is zeroed.
OXA_STATUS _OxaFjelkInitializePeQueuePair(OXA_ADAPTER_HANDLE handle, SKARV_PD* pd, SKARV_QP_HOST_CTX_INFO* ctx,
                                          std::uint32_t qp_id, SKARV_QP* qp) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkInitializePeQueuePair");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (pd == nullptr || ctx == nullptr || qp == nullptr) return 1;
  std::uint64_t shadow_pa = 0, q2_pa = 0, image_pa = 0, sq_pa = 0, rq_pa = 0;
  void* shadow = ResDma(handle, 64, &shadow_pa, __LINE__);
  void* q2 = ResDma(handle, 348, &q2_pa, __LINE__);
  void* image = ResDma(handle, SKARV_QP_HOST_CTX_SIZE, &image_pa, __LINE__);
  void* sq = ResDma(handle, kResRingBytes, &sq_pa, __LINE__);
  void* rq = ResDma(handle, kResRingBytes, &rq_pa, __LINE__);
  void* sq_ids = ResMemory(kResSqIds * 8, __LINE__);
  void* rq_ids = ResMemory(kResRingEntries * 8, __LINE__);
  // All seven are attempted before the test, so one check and one call cover any mix of failures;
  // the free helpers pass over the null ones.
  if (shadow == nullptr || q2 == nullptr || image == nullptr || sq == nullptr || rq == nullptr || sq_ids == nullptr ||
      rq_ids == nullptr) {
    ResFreeQpBuffers(handle, shadow, q2, image, sq, rq, sq_ids, rq_ids);
    return FJELK_OXA_PE_NO_SPACE;
  }
  const auto* ops = static_cast<const SKARV_QP_OPS*>(dev->qp_ops);
  SKARV_QP_INIT_INFO info{};
  // Each DMA buffer is described twice: by the host address used to write it here and by the
  // device address, further down, that the engine uses. The two must come from the same
  // allocation.
  info.qp_uk_init_info.sq = static_cast<std::uint8_t*>(sq);
  info.qp_uk_init_info.rq = static_cast<std::uint8_t*>(rq);
  info.qp_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow);
  info.qp_uk_init_info.sq_wr_ids = static_cast<std::uint64_t*>(sq_ids);
  info.qp_uk_init_info.rq_wr_ids = static_cast<std::uint64_t*>(rq_ids);
  info.qp_uk_init_info.qp_id = qp_id;
  // Sizes are counted in entries, not bytes, and must match the buffers above: 32 entries for each
  // ring, although the send id array has 128 places.
  info.qp_uk_init_info.sq_size = kResRingEntries;
  info.qp_uk_init_info.rq_size = kResRingEntries;
  info.qp_uk_init_info.sq_max_frags = 4;
  info.qp_uk_init_info.rq_max_frags = 4;
  info.pd = pd;
  info.host_ctx = static_cast<std::uint8_t*>(image);
  info.q2 = static_cast<std::uint8_t*>(q2);
  info.sq_pa = sq_pa;
  info.rq_pa = rq_pa;
  info.host_ctx_pa = image_pa;
  info.q2_pa = q2_pa;
  info.shadow_area_pa = shadow_pa;
  SKARV_CREATE_QP_INFO create{};
  create.cflag_47 = 1;
  // The order matters and && keeps it: qp_init sets up the record, including the hw_host_ctx that
  // qp_setctx then writes, and the create makes the engine use that image. The first failure stops
  // the chain.
  bool done = ops->qp_init(qp, &info) == SKARV_SUCCESS && ops->qp_setctx(qp, qp->hw_host_ctx, ctx) == SKARV_SUCCESS &&
              ops->qp_create(qp, &create, 0, 1) == SKARV_SUCCESS;
  // Waits only if the create was posted; otherwise there would be no completion to find.
  if (done) done = ResWait(dev, SKARV_CQP_OP_QP_CREATE);
  if (!done) {
    // The create recorded the QP for completion checks; it never came to be.
    skarv_forget_qp(dev, qp);
    ResFreeQpBuffers(handle, shadow, q2, image, sq, rq, sq_ids, rq_ids);
    *qp = SKARV_QP{};
    return FJELK_OXA_PE_INIT_FAILED;
  }
  return OXA_SUCCESS;
}

// Asks the engine to destroy the QP, waits, and only then frees its memory.
OXA_STATUS _OxaFjelkDestroyPeQueuePair(OXA_ADAPTER_HANDLE handle, SKARV_QP* qp) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkDestroyPeQueuePair");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (qp == nullptr) return 1;
  const auto* ops = static_cast<const SKARV_QP_OPS*>(dev->qp_ops);
  // The engine may use the rings and the context until the destroy has completed, so a failure of
  // either half returns with all buffers and pointers kept, and the call can be repeated.
  if (!ResCommand(ops->qp_destroy(qp, 0, 0, 0, 1), "iwarp_qp_destroy") || !ResWait(dev, SKARV_CQP_OP_QP_DESTROY))
    return FJELK_OXA_PE_INIT_FAILED;
  ResFreeQpBuffers(handle, qp->qp_uk.shadow_area, qp->q2_buf, qp->hw_host_ctx, qp->qp_uk.sq_base, qp->qp_uk.rq_base,
                   qp->qp_uk.sq_wr_ids, qp->qp_uk.rq_wr_ids);
  // Clearing the pointers prevents a second free, and a null sq_base tells
  // _OxaFjelkFreeIwarpResources and the post checks that the QP is gone.
  qp->qp_uk.shadow_area = nullptr;
  qp->q2_buf = nullptr;
  qp->hw_host_ctx = nullptr;
  qp->qp_uk.sq_base = nullptr;
  qp->qp_uk.rq_base = nullptr;
  qp->qp_uk.sq_wr_ids = nullptr;
  qp->qp_uk.rq_wr_ids = nullptr;
  return OXA_SUCCESS;
}

// Allocates a 64-byte shadow area and the 2048-byte ring, then has the engine create the CQ.
// Ownership follows the QP's pattern: the record owns both buffers after success, and after a
// failure they are already freed.
OXA_STATUS _OxaFjelkInitializePeCompletionQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t cq_id, SKARV_CQ* cq) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkInitializePeCompletionQueue");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (cq == nullptr) return 1;
  std::uint64_t shadow_pa = 0, ring_pa = 0;
  void* shadow = ResDma(handle, 64, &shadow_pa, __LINE__);
  void* ring = ResDma(handle, kResCqBytes, &ring_pa, __LINE__);
  if (shadow == nullptr || ring == nullptr) {
    ResFreeDma(handle, shadow, __LINE__);
    ResFreeDma(handle, ring, __LINE__);
    return FJELK_OXA_PE_NO_SPACE;
  }
  const auto* ops = static_cast<const SKARV_CQ_OPS*>(dev->cq_ops);
  SKARV_CQ_INIT_INFO info{};
  info.dev = dev;
  info.cq_base_pa = ring_pa;
  info.shadow_area_pa = shadow_pa;
  // Ties the CQ to CEQ 0, the one that the engine's bring-up creates.
  info.ceq_id = 0;
  info.pble_chunk_size = 1;
  info.cq_uk_init_info.cq_base = static_cast<std::uint8_t*>(ring);
  info.cq_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow);
  info.cq_uk_init_info.cq_size = kResRingEntries;
  info.cq_uk_init_info.cq_id = cq_id;
  bool done = ResCommand(ops->cq_init(cq, &info), "iwarp_cq_init");
  // Remembers separately that the create was posted. If the wait then fails, done is false but the
  // device may already have recorded the CQ, and only in that case must it be forgotten.
  bool created = false;
  if (done) done = created = ResCommand(ops->cq_create(cq, 0, 1, 1), "iwarp_cq_create");
  if (done) done = ResWait(dev, SKARV_CQP_OP_CQ_CREATE);
  if (!done) {
    if (created) skarv_forget_cq(dev, cq);
    ResFreeDma(handle, shadow, __LINE__);
    ResFreeDma(handle, ring, __LINE__);
    *cq = SKARV_CQ{};
    return FJELK_OXA_PE_INIT_FAILED;
  }
  return OXA_SUCCESS;
}

// Works like the QP's destroy: memory is released only after the engine's completion, and a
// failure leaves the record intact for another attempt. Destroy the QP that reports to this CQ
// first.
OXA_STATUS _OxaFjelkDestroyPeCompletionQueue(OXA_ADAPTER_HANDLE handle, SKARV_CQ* cq) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkDestroyPeCompletionQueue");
  SKARV_DEVICE* dev = ResDeviceWithCqp(handle);
  if (dev == nullptr) return FJELK_OXA_PE_NO_CQP;
  if (cq == nullptr) return 1;
  const auto* ops = static_cast<const SKARV_CQ_OPS*>(dev->cq_ops);
  if (!ResCommand(ops->cq_destroy(cq, 0, 1), "iwarp_cq_destroy") || !ResWait(dev, SKARV_CQP_OP_CQ_DESTROY))
    return FJELK_OXA_PE_INIT_FAILED;
  // The two buffers are found through the CQ record alone, so it must not be overwritten between
  // create and destroy.
  ResFreeDma(handle, cq->cq_uk.cq_base, __LINE__);
  ResFreeDma(handle, cq->cq_uk.shadow_area, __LINE__);
  cq->cq_uk.cq_base = nullptr;
  cq->cq_uk.shadow_area = nullptr;
  return OXA_SUCCESS;
}

// Sends nothing to the engine and succeeds for any arguments. The addresses and ports of a
// connection reach the engine through the QP's context instead.
OXA_STATUS _OxaFjelkManagePeQuadHashEntry(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint16_t, std::uint16_t) {
  return OXA_SUCCESS;
}

// Clears the whole record and then sets the non-zero defaults, so earlier contents are lost.
// Addresses, ports and the ARP index stay 0 until _OxaFjelkInitializeIwarpResources fills them in.
// Null is accepted, which lets the caller pass an allocation result unchecked.
void _OxaFjelkSetDefaultTcpInfo(SKARV_CONN_OFFLOAD_INFO* info) {
  if (info == nullptr) return;
  *info = SKARV_CONN_OFFLOAD_INFO{};
  info->field1 = info->field2 = info->field6 = 1;
  info->field8 = 255;
  info->field18 = info->field29 = info->field31 = info->field37 = info->field40 = 1482;
  info->field35 = 50;
  info->field41 = 50;
}

// Same pattern for the iWARP half: clear, then set defaults. The PD id in field3 is filled in
// later, once the PD exists.
void _OxaFjelkSetDefaultIwarpInfo(SKARV_IWARP_OFFLOAD_INFO* info) {
  if (info == nullptr) return;
  *info = SKARV_IWARP_OFFLOAD_INFO{};
  info->field6 = 4;
  info->field8 = info->field9 = info->field10 = info->field11 = info->field12 = info->field13 = info->field14 = 1;
  info->field16 = info->field18 = 1;
}

// Builds the set in dependency order: ARP, IP and port entries, PD, CQ, then the QP that uses
// them. A failure skips the remaining steps but undoes nothing; the caller releases the finished
// part with _OxaFjelkFreeIwarpResources. The record should be zeroed on entry, because the release
// judges by its non-zero members. It must also stay at its address while the QP lives, since the
// QP's context holds a pointer into it.
OXA_STATUS _OxaFjelkInitializeIwarpResources(OXA_ADAPTER_HANDLE handle, const OXA_FJELK_IWARP_CONNECTION* connection,
                                             OXA_FJELK_IWARP_RESOURCES* resources) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkInitializeIwarpResources");
  if (connection == nullptr || resources == nullptr) return 1;
  const OXA_FJELK_IWARP_CONNECTION& c = *connection;
  OXA_FJELK_IWARP_RESOURCES& r = *resources;
  auto* ctx = static_cast<SKARV_QP_HOST_CTX_INFO*>(ResMemory(sizeof(SKARV_QP_HOST_CTX_INFO), __LINE__));
  // Records supplied by the caller are used in place and modified below, even though the
  // connection itself is const. The own_ pointers hold only what is allocated here, so the frees
  // at the end never touch the caller's records.
  SKARV_CONN_OFFLOAD_INFO* tcp = c.tcp_info;
  SKARV_IWARP_OFFLOAD_INFO* iwarp = c.iwarp_info;
  SKARV_CONN_OFFLOAD_INFO* own_tcp = nullptr;
  SKARV_IWARP_OFFLOAD_INFO* own_iwarp = nullptr;
  if (ctx != nullptr && tcp == nullptr) {
    tcp = own_tcp = static_cast<SKARV_CONN_OFFLOAD_INFO*>(ResMemory(sizeof(SKARV_CONN_OFFLOAD_INFO), __LINE__));
    _OxaFjelkSetDefaultTcpInfo(tcp);
  }
  // Each allocation is tried only if the earlier ones worked; the combined test below then turns
  // any missing record into a no-space status.
  if (ctx != nullptr && tcp != nullptr && iwarp == nullptr) {
    iwarp = own_iwarp = static_cast<SKARV_IWARP_OFFLOAD_INFO*>(ResMemory(sizeof(SKARV_IWARP_OFFLOAD_INFO), __LINE__));
    _OxaFjelkSetDefaultIwarpInfo(iwarp);
  }
  OXA_STATUS status = ctx == nullptr || tcp == nullptr || iwarp == nullptr ? FJELK_OXA_PE_NO_SPACE : OXA_SUCCESS;
  if (status == OXA_SUCCESS) {
    status = ResSetStep(_OxaFjelkManagePeArpTable(handle, c.local_mac, c.arp_index),
                        "Failed to initialize ARP Table entry\n");
    if (status == OXA_SUCCESS) {
      // Members of the record are set only after their step has succeeded, so they tell the
      // release what there is to undo.
      r.arp_index = c.arp_index;
      std::memcpy(r.mac, c.local_mac, sizeof r.mac);
    }
  }
  if (status == OXA_SUCCESS) {
    status = _OxaFjelkManagePeIpTable(handle, c.local_mac, c.local_ip, 0, 0, 1, &r.ip_index);
    // The callee may have written an index before failing, so it is reset and the record does not
    // name an unfinished entry.
    if (status != OXA_SUCCESS) r.ip_index = 0;
    status = ResSetStep(status, "Failed to initialize IP Table entry\n");
    // A non-zero local_ip marks the IP entry as present. The index cannot do that, because 0 is a
    // valid slot. With both IPv6 halves passed as 0, the step above succeeds only for a non-zero
    // IPv4 address, so the mark is reliable.
    if (status == OXA_SUCCESS) r.local_ip = c.local_ip;
  }
  if (status == OXA_SUCCESS) {
    status = ResSetStep(_OxaFjelkManageAcceleratedPortBitVectorTable(handle, c.local_port, 1),
                        "Failed to initialize APBVT entry\n");
    if (status == OXA_SUCCESS) r.local_port = c.local_port;
  }
  if (status == OXA_SUCCESS) {
    status = _OxaFjelkCreateProtectionDomain(handle, c.pd_id, &r.pd);
    if (status != OXA_SUCCESS) r.pd = SKARV_PD{};
    status = ResSetStep(status, "Failed to initialize Protection Domain\n");
  }
  if (status == OXA_SUCCESS)
    status = ResSetStep(_OxaFjelkInitializePeCompletionQueue(handle, c.cq_id, &r.cq),
                        "Failed to initialize Completion Queue\n");
  if (status == OXA_SUCCESS) {
    // The engine pairs QPs by their addresses and ports: both ends come
    // from the connection (the record's remote ones are not known yet).
    tcp->field12 = r.local_port;
    // These fields are overwritten for caller-supplied records too, so values that a caller puts
    // in them have no effect.
    tcp->field13 = c.remote_port;
    tcp->field16 = c.local_ip;
    tcp->field17 = c.remote_ip;
    tcp->field20 = r.arp_index;
    tcp->field23 = 0;
    tcp->field28 = tcp->field30 = tcp->field32 = tcp->field33 = tcp->field38 = tcp->field39 = 0;
    iwarp->field3 = r.pd.pd_id;
    // The engine copies the completion context into each CQE of the QP:
    // the QP's own record, which the poll checks against its recorded QPs.
    ctx->ctx_value = reinterpret_cast<std::uintptr_t>(&r.qp.qp_uk);
    ctx->tcp_info = tcp;
    ctx->iwarp_info = iwarp;
    // Both CQ values name the same queue, so one poll loop on the set's CQ sees the sends as well
    // as the receives.
    ctx->cq_value_a = c.cq_id;
    ctx->cq_value_b = c.cq_id;
    ctx->q0_value10 = 0;
    ctx->q0_flag47 = 0;
    ctx->tcp_info_valid = 1;
    ctx->iwarp_info_valid = 1;
    status = ResSetStep(_OxaFjelkInitializePeQueuePair(handle, &r.pd, ctx, c.qp_id, &r.qp),
                        "Failed to initialize Queue Pair\n");
  }
  if (status == OXA_SUCCESS) {
    status = ResSetStep(_OxaFjelkManagePeQuadHashEntry(handle, 1, r.qp.qp_uk.qp_id, c.local_ip, c.remote_ip,
                                                       c.local_port, c.remote_port),
                        "Failed to initialize Quad Hash entry\n");
    if (status == OXA_SUCCESS) {
      // A non-zero remote_ip is the mark that the release tests for this last step.
      r.remote_ip = c.remote_ip;
      r.remote_port = c.remote_port;
    }
  }
  // The parameter records are needed only while the QP is being created, so they are freed on
  // success and failure alike; null ones are passed over.
  ResFree(own_iwarp, __LINE__);
  ResFree(own_tcp, __LINE__);
  ResFree(ctx, __LINE__);
  return status;
}

// Undoes the set in reverse order and stops at the first failure. Each finished step clears its
// mark, so a repeated call skips what is already gone and resumes at the step that failed. A
// partly built set can be released the same way.
OXA_STATUS _OxaFjelkFreeIwarpResources(OXA_ADAPTER_HANDLE handle, OXA_FJELK_IWARP_RESOURCES* resources) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkFreeIwarpResources");
  if (resources == nullptr) return 1;
  OXA_FJELK_IWARP_RESOURCES& r = *resources;
  OXA_STATUS status = OXA_SUCCESS;
  if (r.remote_ip != 0) {
    status = ResSetStep(_OxaFjelkManagePeQuadHashEntry(handle, 1, r.qp.qp_uk.qp_id, r.local_ip, r.remote_ip,
                                                       r.local_port, r.remote_port),
                        "Failed to free Quad Hash entry\n");
    if (status != OXA_SUCCESS) return status;
    r.remote_ip = 0;
    r.remote_port = 0;
  }
  // The destroy clears sq_base itself, so no extra reset is needed here.
  if (r.qp.qp_uk.sq_base != nullptr) {
    status = ResSetStep(_OxaFjelkDestroyPeQueuePair(handle, &r.qp), "Failed to free Queue Pair\n");
    if (status != OXA_SUCCESS) return status;
  }
  // Comes after the QP, whose context names this CQ for its completions.
  if (r.cq.cq_uk.cq_base != nullptr) {
    status = ResSetStep(_OxaFjelkDestroyPeCompletionQueue(handle, &r.cq), "Failed to free Queue Pair\n");
    if (status != OXA_SUCCESS) return status;
  }
  if (r.local_port != 0) {
    status = ResSetStep(_OxaFjelkManageAcceleratedPortBitVectorTable(handle, r.local_port, 0),
                        "Failed to delete APBVT entry\n");
    if (status != OXA_SUCCESS) return status;
    r.local_port = 0;
  }
  if (r.local_ip != 0) {
    // Action 2 reads only the index; the null MAC and zero addresses are placeholders.
    status = ResSetStep(_OxaFjelkManagePeIpTable(handle, nullptr, 0, 0, 0, 2, &r.ip_index),
                        "Failed to delete IP Table entry\n");
    if (status != OXA_SUCCESS) return status;
    r.local_ip = 0;
    r.ip_index = 0;
  }
  // Has no guard, unlike the steps above: it runs whenever the earlier steps are done, with index
  // 0 if none was recorded. The null MAC selects deletion.
  status = ResSetStep(_OxaFjelkManagePeArpTable(handle, nullptr, r.arp_index), "Failed to delete ARP Table entry\n");
  if (status == OXA_SUCCESS) {
    std::memset(r.mac, 0, sizeof r.mac);
    r.arp_index = 0;
  }
  return status;
}

// Posts one send that covers the tag's whole region. Success means that the request is queued; the
// outcome arrives through _OxaFjelkGetWorkQueueCompletion, so the data must stay in place until
// then.
OXA_STATUS _OxaFjelkPostWorkRequestToIwarpSendQueue(const OXA_FJELK_STAG* stag, OXA_FJELK_IWARP_RESOURCES* resources,
                                                    std::uint64_t wr_id) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkPostWorkRequestToIwarpSendQueue");
  const OXA_STATUS checked = ResPostChecks(stag, resources);
  if (checked != OXA_SUCCESS) return checked;
  auto* fragment = static_cast<SKARV_FRAGMENT*>(ResMemory(sizeof(SKARV_FRAGMENT), __LINE__));
  if (fragment == nullptr) return FJELK_OXA_PE_NO_SPACE;
  // With a zero-based offset of 0 and the full size, the single fragment describes the region from
  // its first to its last byte.
  fragment->tag_off = 0;
  fragment->len = stag->size;
  fragment->stag = _OxaFjelkSteeringTagOf(stag);
  SKARV_POST_SQ_INFO info{};
  info.wr_id = wr_id;
  info.op_type = SKARV_OP_SEND;
  // Requests a completion for this send; without it a successful send would not show up in the CQ.
  info.signaled = 1;
  info.read_fence = 0;
  info.op.send.sg_list = fragment;
  info.op.send.num_sges = 1;
  SKARV_QP_UK* qp = &resources->qp.qp_uk;
  const SKARV_STATUS posted = qp->ops.send(qp, &info, 0, 1);
  // The fragment only has to last through the send call, so it is released whether or not the post
  // worked.
  ResFree(fragment, __LINE__);
  return posted == SKARV_SUCCESS ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

// Offers the tag's whole region as a buffer for one incoming message. It should be posted before
// the peer sends, since an arriving send consumes a receive that is already waiting. The checks
// are the same as for a send.
OXA_STATUS _OxaFjelkPostWorkRequestToIwarpReceiveQueue(const OXA_FJELK_STAG* stag,
                                                       OXA_FJELK_IWARP_RESOURCES* resources, std::uint64_t wr_id) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkPostWorkRequestToIwarpReceiveQueue");
  const OXA_STATUS checked = ResPostChecks(stag, resources);
  if (checked != OXA_SUCCESS) return checked;
  auto* fragment = static_cast<SKARV_FRAGMENT*>(ResMemory(sizeof(SKARV_FRAGMENT), __LINE__));
  if (fragment == nullptr) return FJELK_OXA_PE_NO_SPACE;
  fragment->tag_off = 0;
  fragment->len = stag->size;
  fragment->stag = _OxaFjelkSteeringTagOf(stag);
  // The list holds one fragment; the receive has no signal flag to set, unlike the send.
  const SKARV_POST_RQ_INFO info{wr_id, fragment, 1};
  SKARV_QP_UK* qp = &resources->qp.qp_uk;
  const SKARV_STATUS posted = qp->ops.post_receive(qp, &info);
  ResFree(fragment, __LINE__);
  return posted == SKARV_SUCCESS ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED;
}

// Polls the set's CQ once and fills info for one completion. It does not block or retry, so a
// caller that expects several completions has to call it repeatedly.
OXA_STATUS _OxaFjelkGetWorkQueueCompletion(OXA_FJELK_IWARP_RESOURCES* resources, SKARV_CQ_POLL_INFO* info) {
  (void)OxaDebugPrint(kResEnterMask, "Entering %s\n", "_OxaFjelkGetWorkQueueCompletion");
  if (resources == nullptr || info == nullptr) return 1;
  SKARV_CQ_UK* cq = &resources->cq.cq_uk;
  // A null base means that the CQ was never created or has been destroyed, so there is no ring to
  // read.
  if (cq->cq_base == nullptr) return FJELK_OXA_PE_NOT_ENABLED;
  const SKARV_STATUS polled = cq->ops.poll_completion(cq, info, 1);
  if (polled == SKARV_SUCCESS) return OXA_SUCCESS;
  (void)OxaDebugPrint(kResStepMask, "iw_cq_poll_completion returned error 0x%x \n", static_cast<unsigned>(polled));
  // Any status other than success ends here, and the shared code's own value appears only in the
  // debug message. A caller that waits for work to finish therefore needs its own retry limit.
  return FJELK_OXA_PE_INIT_FAILED;
}
