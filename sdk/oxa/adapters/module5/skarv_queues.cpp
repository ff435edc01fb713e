// The control completion queue (CCQ) with its entry reading and the
// completion wait, and the CEQ and AEQ creation and destruction.
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kQueuesPrintMask = 0x40;
// With the 10 microsecond delay after each unsuccessful read, this bounds a completion wait at
// roughly one second.
constexpr std::uint32_t kQueuesDonePolls = 100001;
constexpr std::uint32_t kQueuesCqArmDoorbell = 0x131080;
constexpr std::uint32_t kQueuesVfCqArmDoorbell = 0xB400;

// Opcode in bits 32-37, CQP polarity in bit 63, the rest from the caller, who must leave those
// positions clear. Call it after the WQE slot has been taken, as the functions below do, so that
// the polarity belongs to that slot.
std::uint64_t QueuesHeader(const SKARV_CQP* cqp, std::uint8_t opcode, std::uint64_t bits) {
  return bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63;
}

// Header bits the CCQ's create and destroy share.
std::uint64_t CcqHeaderBits(const SKARV_CQ* cq) {
  // The id takes the low 17 bits. The CEQ id is added at bit 24 only if ceq_id_valid is set, and
  // bit 49 tells the engine whether it counts: CEQ 3 adds 0x3000000 plus bit 49.
  std::uint64_t bits = cq->cq_uk.cq_id & 0x1FFFFu;
  if (cq->ceq_id_valid != 0) bits |= std::uint64_t{cq->ceq_id & 0x7Fu} << 24;
  bits |= std::uint64_t{cq->flag_48 & 1u} << 48 | std::uint64_t{cq->ceq_id_valid & 1u} << 49 |
          std::uint64_t{cq->flag_60 & 1u} << 60 | std::uint64_t{cq->cq_uk.cqe_64 & 1u} << 61;
  return bits;
}

// The order of the tests matters: each pointer is checked for null before anything is read through
// it, and the device's signature comes last because it is reached through the CQP.
bool CqpLooksValid(const SKARV_CQP* cqp) {
  return cqp != nullptr && cqp->signature == SKARV_CQP_SIGNATURE && cqp->sq_base != nullptr && cqp->dev != nullptr &&
         cqp->dev->uk_device.signature == SKARV_DEVICE_SIGNATURE;
}

}  // namespace

// ---- CCQ ----

SKARV_STATUS skarv_sc_ccq_init(SKARV_CQ* cq, const SKARV_CCQ_INIT_INFO* info) {
  // Accepts 1 to 1048575 entries. Zero has to be refused because the ring arithmetic takes
  // remainders by this size.
  if (info->num_elem == 0 || info->num_elem > 0xFFFFF) return SKARV_ERR_INVALID_SIZE;
  if (info->ceq_id > 256) return SKARV_ERR_INVALID_CEQ_ID;
  cq->cq_uk.signature = SKARV_CQ_SIGNATURE;
  cq->cq_uk.cq_base = info->cq_base;
  // The CCQ has no arm register pointer of its own; skarv_sc_ccq_arm goes through the device's
  // adapter instead.
  cq->cq_uk.arm_reg = nullptr;
  cq->cq_uk.shadow_area = info->shadow_area;
  cq->cq_uk.cq_id = 0;
  cq->cq_uk.cq_size = info->num_elem;
  cq->cq_uk.cq_ring = {0, 0, info->num_elem};
  // In the first pass an entry is new when its bit 63 is 1. The entry memory must therefore start
  // out zeroed, so that unwritten entries read as empty.
  cq->cq_uk.polarity = 1;
  cq->cq_uk.cqe_64 = info->cqe_64;
  cq->cq_pa = info->cq_pa;
  cq->shadow_area_pa = info->shadow_area_pa;
  cq->dev = info->dev;
  cq->pbl_list = info->pble_mapped != 0 ? info->pbl_list : nullptr;
  cq->ceq_id = info->ceq_id;
  cq->q16_value = info->q16_value;
  cq->flag_48 = info->flag_48;
  cq->pble_mapped = info->pble_mapped;
  cq->pble_chunk_size = info->pble_chunk_size;
  cq->cq_type = 4;
  cq->ceq_id_valid = info->ceq_id_valid;
  cq->flag_60 = info->flag_60;
  cq->byte_56 = info->byte_56;
  cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
  // skarv_sc_poll_for_cqp_op_done finds the CCQ through this pointer and fails with
  // SKARV_ERR_BAD_PTR without it, so the init has to come before any wait.
  if (cq->dev != nullptr) cq->dev->ccq = cq;
  return SKARV_SUCCESS;
}

// Queues the create WQE and, if asked to post, waits for the completion on the very CCQ being
// created. That works only because skarv_sc_ccq_init has already set up the ring and entered it in
// the device.
SKARV_STATUS skarv_sc_ccq_create(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t check, std::uint8_t post) {
  SKARV_CQP* cqp = cq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 0, cq->cq_uk.cq_size);
  // Hands the engine the address of the SKARV_CQ itself, shifted right by one: 0x1000 is written
  // as 0x800. The destroy writes the same value.
  skarv_write_quad(wqe, 8, reinterpret_cast<std::uintptr_t>(cq) >> 1);
  skarv_write_quad(wqe, 16, cq->q16_value & 0x3FFFFu);
  // Either this quad holds the physical address or quad 48 holds the first PBLE index; the one not
  // in use is 0.
  skarv_write_quad(wqe, 32, cq->pble_mapped != 0 ? 0 : cq->cq_pa);
  skarv_write_quad(wqe, 40, cq->shadow_area_pa);
  skarv_write_quad(wqe, 48, cq->pble_mapped != 0 ? cq->first_pm_pbl_idx : 0);
  skarv_write_quad(wqe, 56, cq->byte_56);
  const std::uint64_t bits = CcqHeaderBits(cq) | std::uint64_t{cq->pble_chunk_size & 3u} << 44 |
                             std::uint64_t{check & 1u} << 46 | std::uint64_t{cq->pble_mapped & 1u} << 47;
  skarv_write_wqe_header(wqe, QueuesHeader(cqp, SKARV_CQP_OP_CQ_CREATE, bits));
  skarv_dump_buffer(cq->dev, 0x1000, "CCQ_CREATE WQE", wqe, 64);
  if (post != 0) {
    (void)skarv_sc_cqp_post_sq(cqp);
    // The post's own status is dropped because this wait decides the outcome. On failure the
    // function returns before switching process_cqp_sds, so SD updates keep their former way of
    // waiting.
    const SKARV_STATUS done = skarv_sc_ccq_create_done(cq);
    if (done != SKARV_SUCCESS) return done;
  }
  // From now on completions arrive on the CCQ: SD updates wait there.
  cqp->process_cqp_sds = skarv_update_sds_and_poll_ccq;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_ccq_create_done(SKARV_CQ* cq) {
  return skarv_sc_poll_for_cqp_op_done(cq->dev->cqp, SKARV_CQP_OP_CQ_CREATE, nullptr);
}

// Cannot rely on the CCQ for its own end, so it watches the CQP's registers and looks at the CCQ
// only afterwards, for a failure entry. The WQE repeats the create's size, address and shared
// header bits.
SKARV_STATUS skarv_sc_ccq_destroy(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t post) {
  SKARV_CQP* cqp = cq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 0, cq->cq_uk.cq_size);
  skarv_write_quad(wqe, 8, reinterpret_cast<std::uintptr_t>(cq) >> 1);
  skarv_write_quad(wqe, 40, cq->shadow_area_pa);
  skarv_write_wqe_header(wqe, QueuesHeader(cqp, SKARV_CQP_OP_CQ_DESTROY, CcqHeaderBits(cq)));
  skarv_dump_buffer(cq->dev, 0x1000, "CCQ_DESTROY WQE", wqe, 64);
  std::uint32_t value = 0, tail = 0, error = 0;
  // Has to be read before the post: the tail taken here is the mark against which the poll below
  // sees the engine move.
  skarv_read_cqp_status(cqp, &value, &tail, &error);
  // An error that is already pending ends the call before the post, as it could not be told apart
  // from a failure of this destroy.
  if (error != 0) return SKARV_ERR_CQP_COMPL_ERROR;
  if (post == 0) return SKARV_SUCCESS;
  (void)skarv_sc_cqp_post_sq(cqp);
  const SKARV_STATUS polled = skarv_cqp_poll_registers(cqp, tail, 1000);
  if (polled != SKARV_SUCCESS) return polled;
  // The engine moves its tail past a failed destroy as well; the CCQ then
  // still lives and the failure arrives as an entry on it, not in the
  // registers. Taking that entry leaves the CQP free of errors, so the
  // destroy can simply be asked again.
  SKARV_CCQ_CQE_INFO info{};
  // Saved because skarv_sc_ccq_get_cqe_info moves this tail too; without the restore one WQE would
  // be counted twice and the ring would seem to have a free slot too many.
  const std::uint32_t sq_tail = cqp->sq_ring.tail;
  if (skarv_sc_ccq_get_cqe_info(cq, &info) == SKARV_ERR_QUEUE_EMPTY) return SKARV_SUCCESS;
  cqp->sq_ring.tail = sq_tail;  // the register poll already counted this WQE
  return info.error != 0 ? SKARV_ERR_CQP_COMPL_ERROR : SKARV_SUCCESS;
}

// Takes one entry off the CCQ: checks that it is new, finds the WQE it answers, fills info from
// both, then advances the rings. On an empty queue or a bad entry it returns before changing info
// or any ring.
SKARV_STATUS skarv_sc_ccq_get_cqe_info(SKARV_CQ* ccq, SKARV_CCQ_CQE_INFO* info) {
  SKARV_CQ_UK& uk = ccq->cq_uk;
  SKARV_RING& ring = uk.cq_ring;
  const std::uint32_t stride = uk.cqe_64 != 0 ? 64 : 32;
  // Entries are 32 or 64 bytes apart, depending on cqe_64: head 3 with 64-byte entries is at byte
  // 192.
  const std::uint8_t* entry = uk.cq_base + std::size_t{ring.head} * stride;
  std::uint64_t q3 = 0;
  skarv_read_quad(entry, 24, &q3);
  // The entry is new only if its bit 63 matches the polarity of the current pass. The other quads
  // are read after this test, since they mean nothing until it holds.
  if (((q3 >> 63) & 1u) != uk.polarity) return SKARV_ERR_QUEUE_EMPTY;
  std::uint64_t q1 = 0, q2 = 0;
  skarv_read_quad(entry, 8, &q1);
  skarv_read_quad(entry, 16, &q2);
  // The entry is the engine's word: it must name this device's CQP and a
  // WQE index inside its ring before anything is looked up through it.
  auto* cqp = reinterpret_cast<SKARV_CQP*>(static_cast<std::uintptr_t>(q1));
  if (ccq->dev == nullptr || cqp == nullptr || cqp != ccq->dev->cqp || !CqpLooksValid(cqp)) return SKARV_ERR_BAD_PTR;
  const auto index = static_cast<std::uint32_t>((q3 >> 32) & 0x3FFFu);
  if (index >= cqp->sq_size) return SKARV_ERR_BAD_PTR;
  info->error = static_cast<std::uint8_t>((q3 >> 55) & 1u);
  // The minor code is the low 16 bits and is set even without an error; the major code is the next
  // 16 and is reported only with one. A failed entry whose low half is 0x00050002 gives major 5
  // and minor 2.
  info->min_err_code = static_cast<std::uint16_t>(q3);
  info->maj_err_code = info->error != 0 ? static_cast<std::uint16_t>(q3 >> 16) : 0;
  info->scratch = cqp->scratch_array[index];
  info->op_ret_val = static_cast<std::uint32_t>(q2);
  std::uint64_t header = 0;
  // The completion does not carry the opcode, so it is read back from the WQE in the CQP's send
  // queue. That slot must stay untouched until here, which is why the CQP's tail moves only at the
  // end.
  skarv_read_quad(cqp->sq_base + std::size_t{index} * 64, 24, &header);
  info->op_code = static_cast<std::uint8_t>((header >> 32) & 0x3Fu);
  info->cqp = cqp;
  SKARV_STATUS status = SKARV_SUCCESS;
  // Adding the size first keeps the unsigned difference from going below zero: head 1, tail 6 and
  // size 8 give (1 + 8 - 6) % 8 = 3.
  if ((ring.head + ring.size - ring.tail) % ring.size == ring.size - 1) {
    status = SKARV_ERR_RING_FULL;
  } else {
    ring.head = (ring.head + 1) % ring.size;
    // Flipped at each wrap. With 8 entries, head going from 7 to 0 turns polarity 1 into 0, so the
    // entries left from the last pass, which carry a 1, now read as empty.
    if (ring.head == 0) uk.polarity = static_cast<std::uint8_t>(uk.polarity ^ 1u);
  }
  ring.tail = (ring.tail + 1) % ring.size;
  // Publishes the new head in the shadow area, where the engine can see how far the entries have
  // been taken.
  skarv_write_quad(uk.shadow_area, 0, ring.head);
  // Gives the answered WQE's slot back to the CQP's send ring.
  cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
  return status;
}

void skarv_sc_ccq_arm(SKARV_CQ* ccq) {
  std::uint64_t word = 0;
  skarv_read_quad(ccq->cq_uk.shadow_area, 32, &word);
  // A two-bit sequence in bits 16-17 moves on with each arming and wraps from 3 to 0. A word of 0
  // becomes 0x14000: sequence 1 plus bit 14, which is set every time.
  const std::uint64_t sequence = ((word >> 16) + 1) & 3u;
  word = (word & 0xBFFFu) | 0x4000u | sequence << 16;
  // The shadow word goes out before the register write below, so the engine finds the new sequence
  // when it is told to arm. Without a device or its hw only the shadow word changes.
  skarv_write_quad(ccq->cq_uk.shadow_area, 32, word);
  const bool pf = ccq->dev == nullptr || ccq->dev->is_pf != 0;
  if (ccq->dev != nullptr && ccq->dev->hw != nullptr)
    (void)OxaWriteMacRegister32(ccq->dev->hw->back_adapter, pf ? kQueuesCqArmDoorbell : kQueuesVfCqArmDoorbell,
                                ccq->cq_uk.cq_id);
}

// Takes entries off the CCQ until one carries the wanted opcode. Completions of other operations
// met on the way are consumed and only logged, so a caller must not have another operation pending
// whose result it still needs.
SKARV_STATUS skarv_sc_poll_for_cqp_op_done(SKARV_CQP* cqp, std::uint8_t opcode, SKARV_CCQ_CQE_INFO* out) {
  auto* ccq = static_cast<SKARV_CQ*>(cqp->dev->ccq);
  if (ccq == nullptr) return SKARV_ERR_BAD_PTR;
  for (std::uint32_t n = 0; n < kQueuesDonePolls; ++n) {
    SKARV_CCQ_CQE_INFO info{};
    // Every failure to read an entry, not just an empty queue, is handled as nothing there yet and
    // tried again after the delay.
    if (skarv_sc_ccq_get_cqe_info(ccq, &info) != SKARV_SUCCESS) {
      OxaDelayMicroseconds(10);
      continue;
    }
    // Tested before the opcode, so a failed completion ends the wait even if it belongs to another
    // operation. The caller can tell from op_code in out, if it passed one.
    if (info.error != 0) {
      if (out != nullptr) *out = info;
      return SKARV_ERR_CQP_COMPL_ERROR;
    }
    if (info.op_code != opcode) {
      skarv_print(cqp->dev, kQueuesPrintMask, "%s: opcode mismatch for my op code 0x%x, returned opcode %x\n",
                  "skarv_sc_poll_for_cqp_op_done", opcode, info.op_code);
      continue;
    }
    if (out != nullptr) *out = info;
    return SKARV_SUCCESS;
  }
  return SKARV_ERR_TIMEOUT;
}

// The form of SD update that skarv_sc_ccq_create installs in process_cqp_sds. It needs a working
// CCQ, because the result is awaited there. A WQE that could not be built is not posted.
SKARV_STATUS skarv_update_sds_and_poll_ccq(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info) {
  const SKARV_STATUS built = skarv_sc_update_pe_sds(dev->cqp, info, 0);
  if (built != SKARV_SUCCESS) return built;
  (void)skarv_sc_cqp_post_sq(dev->cqp);
  return skarv_sc_poll_for_cqp_op_done(dev->cqp, SKARV_CQP_OP_UPDATE_PE_SDS, nullptr);
}

// ---- CEQ ----

SKARV_STATUS skarv_sc_ceq_init(SKARV_CEQ* ceq, const SKARV_CEQ_INIT_INFO* info) {
  if (info->elem_cnt == 0 || info->elem_cnt > 0x1FFFF) return SKARV_ERR_INVALID_SIZE;
  // The id is also the index into the device's ceq array below, so the check has to come before
  // that store.
  if (info->ceq_id >= 256) return SKARV_ERR_INVALID_CEQ_ID;
  ceq->signature = SKARV_CEQ_SIGNATURE;
  ceq->size = sizeof(SKARV_CEQ);
  ceq->ceqe_pa = info->ceqe_pa;
  ceq->dev = info->dev;
  ceq->ceqe_base = info->ceqe_base;
  ceq->pbl_list = info->pble_mapped != 0 ? info->pbl_list : nullptr;
  ceq->ceq_id = info->ceq_id;
  ceq->elem_cnt = info->elem_cnt;
  ceq->ceq_ring = {0, 0, info->elem_cnt};
  ceq->pble_mapped = info->pble_mapped;
  // Without PBLE mapping the chunk size and first index are forced to 0, so the create and destroy
  // can use them without asking again.
  ceq->pble_chunk_size = info->pble_mapped != 0 ? info->pble_chunk_size : 0;
  ceq->flag_60 = info->flag_60;
  ceq->byte_56 = info->byte_56;
  ceq->first_pm_pbl_idx = info->pble_mapped != 0 ? info->first_pm_pbl_idx : 0;
  ceq->polarity = 1;
  if (ceq->dev != nullptr) ceq->dev->ceq[info->ceq_id] = ceq;
  return SKARV_SUCCESS;
}

namespace {

// The id takes the low 8 bits, the chunk size bits 44-45, the mapped flag bit 47 and flag_60 bit
// 60. Id 2 with chunk size 1 and mapping on gives 0x900000000002.
std::uint64_t CeqHeaderBits(const SKARV_CEQ* ceq) {
  return (ceq->ceq_id & 0xFFu) | std::uint64_t{ceq->pble_chunk_size & 3u} << 44 |
         std::uint64_t{ceq->pble_mapped & 1u} << 47 | std::uint64_t{ceq->flag_60 & 1u} << 60;
}

}  // namespace

// With post set, success means only that the WQE was handed to the engine; the result comes from
// skarv_sc_cceq_create_done.
SKARV_STATUS skarv_sc_ceq_create(SKARV_CEQ* ceq, std::uint64_t scratch, std::uint8_t post) {
  SKARV_CQP* cqp = ceq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, ceq->elem_cnt);
  skarv_write_quad(wqe, 32, ceq->pble_mapped != 0 ? 0 : ceq->ceqe_pa);
  skarv_write_quad(wqe, 48, ceq->pble_mapped != 0 ? ceq->first_pm_pbl_idx : 0);
  skarv_write_quad(wqe, 56, ceq->byte_56);
  skarv_write_wqe_header(wqe, QueuesHeader(cqp, SKARV_CQP_OP_CEQ_CREATE, CeqHeaderBits(ceq)));
  skarv_dump_buffer(ceq->dev, 0x1000, "CEQ_CREATE WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_cceq_create_done(SKARV_CEQ* ceq) {
  return skarv_sc_poll_for_cqp_op_done(ceq->dev->cqp, SKARV_CQP_OP_CEQ_CREATE, nullptr);
}

// Puts SD updates back on skarv_update_sds_and_wait, undoing what skarv_sc_ccq_create installed.
// The switch comes before the wait and stays in force even if the wait fails.
SKARV_STATUS skarv_sc_cceq_destroy_done(SKARV_CEQ* ceq) {
  ceq->dev->cqp->process_cqp_sds = skarv_update_sds_and_wait;
  return skarv_sc_poll_for_cqp_op_done(ceq->dev->cqp, SKARV_CQP_OP_CEQ_DESTROY, nullptr);
}

SKARV_STATUS skarv_sc_cceq_create(SKARV_CEQ* ceq, std::uint64_t scratch) {
  // Post must be 1 here: an unposted WQE would never complete and the wait below would run into
  // its timeout.
  const SKARV_STATUS created = skarv_sc_ceq_create(ceq, scratch, 1);
  if (created != SKARV_SUCCESS) return created;
  return skarv_sc_cceq_create_done(ceq);
}

// Unlike the create it sends no queue address, only the size, the PBLE index and the same header
// bits. The CEQ stays entered in the device's ceq array.
SKARV_STATUS skarv_sc_ceq_destroy(SKARV_CEQ* ceq, std::uint64_t scratch, std::uint8_t post) {
  SKARV_CQP* cqp = ceq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, ceq->elem_cnt);
  skarv_write_quad(wqe, 48, ceq->first_pm_pbl_idx);
  skarv_write_wqe_header(wqe, QueuesHeader(cqp, SKARV_CQP_OP_CEQ_DESTROY, CeqHeaderBits(ceq)));
  skarv_dump_buffer(ceq->dev, 0x1000, "CEQ_DESTROY WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// ---- AEQ ----

SKARV_STATUS skarv_sc_aeq_init(SKARV_AEQ* aeq, const SKARV_AEQ_INIT_INFO* info) {
  // Accepts 1 to 524287 entries.
  if (info->elem_cnt == 0 || info->elem_cnt > 0x7FFFF) return SKARV_ERR_INVALID_SIZE;
  aeq->signature = SKARV_AEQ_SIGNATURE;
  aeq->size = sizeof(SKARV_AEQ);
  aeq->aeq_elem_pa = info->aeq_elem_pa;
  aeq->dev = info->dev;
  aeq->aeqe_base = info->aeqe_base;
  aeq->pbl_list = info->pble_mapped != 0 ? info->pbl_list : nullptr;
  aeq->elem_cnt = info->elem_cnt;
  aeq->aeq_ring = {0, 0, info->elem_cnt};
  aeq->pble_mapped = info->pble_mapped;
  aeq->pble_chunk_size = info->pble_mapped != 0 ? info->pble_chunk_size : 0;
  aeq->first_pm_pbl_idx = info->pble_mapped != 0 ? info->first_pm_pbl_idx : 0;
  aeq->polarity = 1;
  // The device holds a single AEQ pointer, so a later init on the same device replaces the earlier
  // one.
  if (aeq->dev != nullptr) aeq->dev->aeq = aeq;
  return SKARV_SUCCESS;
}

namespace {

// Shared by the create and the destroy, which differ in opcode, label and the address quad. The
// header carries no queue id, as a device has just one AEQ pointer.
SKARV_STATUS AeqCommand(SKARV_AEQ* aeq, std::uint8_t opcode, const char* label, std::uint64_t scratch,
                        std::uint8_t post) {
  SKARV_CQP* cqp = aeq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, aeq->elem_cnt);
  if (opcode == SKARV_CQP_OP_AEQ_CREATE) {
    skarv_write_quad(wqe, 32, aeq->pble_mapped != 0 ? 0 : aeq->aeq_elem_pa);
    skarv_write_quad(wqe, 48, aeq->pble_mapped != 0 ? aeq->first_pm_pbl_idx : 0);
  } else {
    // Needs no test for mapping, since skarv_sc_aeq_init already set the index to 0 for an
    // unmapped queue.
    skarv_write_quad(wqe, 48, aeq->first_pm_pbl_idx);
  }
  const std::uint64_t bits = std::uint64_t{aeq->pble_chunk_size & 3u} << 44 | std::uint64_t{aeq->pble_mapped & 1u} << 47;
  skarv_write_wqe_header(wqe, QueuesHeader(cqp, opcode, bits));
  skarv_dump_buffer(aeq->dev, 0x1000, label, wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

}  // namespace

SKARV_STATUS skarv_sc_aeq_create(SKARV_AEQ* aeq, std::uint64_t scratch, std::uint8_t post) {
  return AeqCommand(aeq, SKARV_CQP_OP_AEQ_CREATE, "AEQ_CREATE WQE", scratch, post);
}

SKARV_STATUS skarv_sc_aeq_destroy(SKARV_AEQ* aeq, std::uint64_t scratch, std::uint8_t post) {
  return AeqCommand(aeq, SKARV_CQP_OP_AEQ_DESTROY, "AEQ_DESTROY WQE", scratch, post);
}

// Belongs after a create that was posted, and needs a CCQ on the device, as the completion is
// awaited there.
SKARV_STATUS skarv_sc_aeq_create_done(SKARV_AEQ* aeq) {
  return skarv_sc_poll_for_cqp_op_done(aeq->dev->cqp, SKARV_CQP_OP_AEQ_CREATE, nullptr);
}

SKARV_STATUS skarv_sc_aeq_destroy_done(SKARV_AEQ* aeq) {
  return skarv_sc_poll_for_cqp_op_done(aeq->dev->cqp, SKARV_CQP_OP_AEQ_DESTROY, nullptr);
}
