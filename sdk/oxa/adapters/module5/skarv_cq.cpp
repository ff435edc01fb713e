// Completion queues other than the CCQ: init, create, destroy and modify
// WQEs, and the device's records of live QPs and CQs.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// Byte offsets from hw_addr of the register that arms a CQ. iwarp_cq_init picks the PF or the VF
// one by is_pf.
constexpr std::uint32_t kCqPfDoorbell = 0x4C4200;
constexpr std::uint32_t kCqVfDoorbell = 0x2D000;

// Call this only after the WQE slot is claimed: skarv_sc_cqp_get_next_send_wqe flips cqp->polarity
// at slot 0, so a header built earlier could carry the previous lap's value in bit 63.
std::uint64_t CqHeader(const SKARV_CQP* cqp, std::uint8_t opcode, std::uint64_t bits) {
  return bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63;
}

// Returns 0 when the device or its HMC tables are absent, so the callers' "index >= count" tests
// then refuse every PBLE index. With a count of 1000, index 999 passes and 1000 is refused.
std::uint32_t CqPbleCount(const SKARV_DEVICE* dev) {
  if (dev == nullptr || dev->hmc_info == nullptr || dev->hmc_info->hmc_obj == nullptr) return 0;
  return dev->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
}

// Header bits create, modify and destroy share.
std::uint64_t CqCommonBits(std::uint32_t cq_id, std::uint8_t ceq_id_valid, std::uint32_t ceq_id,
                           const SKARV_CQ* cq) {
  // Example with the three cq flags clear: cq_id 5 on CEQ 3 with ceq_id_valid 1 gives 5 | 3 << 24
  // | 1 << 49 = 0x2000003000005. Without a valid CEQ both the id and bit 49 stay zero.
  std::uint64_t bits = cq_id & 0x1FFFFu;
  if (ceq_id_valid != 0) bits |= std::uint64_t{ceq_id & 0x7Fu} << 24;
  bits |= std::uint64_t{cq->flag_48 & 1u} << 48 | std::uint64_t{ceq_id_valid & 1u} << 49 |
          std::uint64_t{cq->flag_60 & 1u} << 60 | std::uint64_t{cq->cq_uk.cqe_64 & 1u} << 61;
  return bits;
}

}  // namespace

// Fills the software record only; no WQE is built and the CQ is not recorded until
// iwarp_cq_create. The PBLE check runs before any field is written, but a failure in
// skarv_cq_uk_setup leaves cq_pa, dev and ceq_id already set.
SKARV_STATUS iwarp_cq_init(SKARV_CQ* cq, const SKARV_CQ_INIT_INFO* info) {
  if (info->pble_mapped != 0 && info->first_pm_pbl_idx >= CqPbleCount(info->dev)) return SKARV_ERR_INVALID_PBLE_INDEX;
  cq->cq_pa = info->cq_base_pa;
  cq->dev = info->dev;
  cq->ceq_id = info->ceq_id;
  // A local copy, so that arm_reg can be worked out here without changing the caller's info. It
  // stays null when the device has no mapped registers.
  SKARV_CQ_UK_INIT_INFO uk = info->cq_uk_init_info;
  uk.arm_reg = nullptr;
  if (info->dev != nullptr && info->dev->hw != nullptr && info->dev->hw->hw_addr != nullptr)
    uk.arm_reg = reinterpret_cast<std::uint32_t*>(info->dev->hw->hw_addr +
                                                  (info->dev->is_pf != 0 ? kCqPfDoorbell : kCqVfDoorbell));
  const SKARV_STATUS status = skarv_cq_uk_setup(&cq->cq_uk, &uk);
  if (status != SKARV_SUCCESS) return status;
  cq->pble_mapped = info->pble_mapped;
  cq->pble_chunk_size = info->pble_chunk_size;
  cq->flag_48 = info->flag_48;
  // A type of 0 means the caller gave none and becomes 1.
  cq->cq_type = info->cq_type != 0 ? info->cq_type : 1;
  cq->shadow_area_pa = info->shadow_area_pa;
  cq->q16_value = info->q16_value;
  cq->ceq_id_valid = info->ceq_id_valid;
  cq->flag_60 = info->flag_60;
  cq->byte_56 = info->byte_56;
  cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
  cq->pbl_list = nullptr;
  return SKARV_SUCCESS;
}

// Both range checks come before the slot is claimed, because a claimed slot cannot be handed back.
// With post 0 the WQE waits in the ring until a later doorbell, which covers all slots claimed up
// to then.
SKARV_STATUS iwarp_cq_create(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t check, std::uint8_t post) {
  if (cq->cq_uk.cq_id > SKARV_MAX_CQ_ID) return SKARV_ERR_INVALID_CQ_ID;
  if (cq->ceq_id > 256) return SKARV_ERR_INVALID_CEQ_ID;
  SKARV_CQP* cqp = cq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 0, cq->cq_uk.cq_size);
  // The CQ's own address goes out as its context. The shift drops only the lowest bit, which is
  // zero for an aligned object.
  skarv_write_quad(wqe, 8, reinterpret_cast<std::uintptr_t>(cq) >> 1);
  skarv_write_quad(wqe, 16, cq->q16_value & 0x3FFFFu);
  // The ring is named in one of two ways: directly by cq_pa here, or by first_pm_pbl_idx at offset
  // 48 when it is PBLE mapped. The one not in use is written as zero.
  skarv_write_quad(wqe, 32, cq->pble_mapped != 0 ? 0 : cq->cq_pa);
  skarv_write_quad(wqe, 40, cq->shadow_area_pa);
  skarv_write_quad(wqe, 48, cq->pble_mapped != 0 ? cq->first_pm_pbl_idx : 0);
  skarv_write_quad(wqe, 56, cq->byte_56);
  const std::uint64_t bits = CqCommonBits(cq->cq_uk.cq_id, cq->ceq_id_valid, cq->ceq_id, cq) |
                             std::uint64_t{cq->pble_chunk_size & 3u} << 44 | std::uint64_t{check & 1u} << 46 |
                             std::uint64_t{cq->pble_mapped & 1u} << 47;
  skarv_write_wqe_header(wqe, CqHeader(cqp, SKARV_CQP_OP_CQ_CREATE, bits));
  skarv_dump_buffer(cq->dev, 0x1000, "CQ_CREATE WQE", wqe, 64);
  // Recorded before the doorbell, so that the CQ is already known when the adapter first names it.
  // Recording it twice does no harm.
  skarv_record_cq(cq->dev, cq);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Offsets 16, 32 and 56 are not written here and stay zero, because the slot was cleared when it
// was claimed. A full ring returns before skarv_forget_cq, so the CQ then stays recorded and the
// call can be tried again.
SKARV_STATUS iwarp_cq_destroy(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t post) {
  SKARV_CQP* cqp = cq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 0, cq->cq_uk.cq_size);
  skarv_write_quad(wqe, 8, reinterpret_cast<std::uintptr_t>(cq) >> 1);
  skarv_write_quad(wqe, 40, cq->shadow_area_pa);
  skarv_write_quad(wqe, 48, cq->pble_mapped != 0 ? cq->first_pm_pbl_idx : 0);
  const std::uint64_t bits = CqCommonBits(cq->cq_uk.cq_id, cq->ceq_id_valid, cq->ceq_id, cq) |
                             std::uint64_t{cq->pble_chunk_size & 3u} << 44 |
                             std::uint64_t{cq->pble_mapped & 1u} << 47;
  skarv_write_wqe_header(wqe, CqHeader(cqp, SKARV_CQP_OP_CQ_DESTROY, bits));
  skarv_dump_buffer(cq->dev, 0x1000, "CQ_DESTROY WQE", wqe, 64);
  // From here on no event may name the CQ.
  skarv_forget_cq(cq->dev, cq);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Builds one WQE from a mix of new and current values: what info does not ask to change is taken
// from the CQ record. The checks and the slot claim come first, so an early return leaves the
// record untouched.
SKARV_STATUS skarv_sc_cq_modify(SKARV_CQ* cq, const SKARV_MODIFY_CQ_INFO* info, std::uint64_t scratch,
                                std::uint8_t post) {
  if (info->check_ceq_id != 0 && info->ceq_id > 256) return SKARV_ERR_INVALID_CEQ_ID;
  if (info->cq_resize != 0 && info->pble_mapped != 0 && info->first_pm_pbl_idx >= CqPbleCount(cq->dev))
    return SKARV_ERR_INVALID_PBLE_INDEX;
  SKARV_CQP* cqp = cq->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // These three are taken from info whether or not a resize is asked for, so a caller changing
  // only the CEQ must fill them in too.
  cq->pbl_list = info->pbl_list;
  cq->cq_pa = info->cq_pa;
  cq->first_pm_pbl_idx = info->first_pm_pbl_idx;

  const std::uint32_t cq_size = info->cq_resize != 0 ? info->cq_size : cq->cq_uk.cq_size;
  std::uint8_t ceq_id_valid = 0;
  std::uint32_t ceq_id = 0;
  // Example: moving an unmapped CQ of size 256 to CEQ 3 without a resize keeps cq_size 256, sets
  // ceq_id_valid to 1 and ceq_id to 3, and leaves chunk and the resize bit 43 at zero.
  if (info->ceq_change != 0) {
    ceq_id_valid = 1;
    ceq_id = info->ceq_id;
  } else {
    ceq_id_valid = cq->ceq_id_valid;
    ceq_id = ceq_id_valid != 0 ? cq->ceq_id : 0;
  }
  const std::uint8_t pble_mapped = info->cq_resize != 0 ? info->pble_mapped : cq->pble_mapped;
  // An unmapped CQ always gets index 0, which also replaces the value stored from info above.
  const std::uint32_t first_pble = pble_mapped != 0 ? cq->first_pm_pbl_idx : 0;
  std::uint8_t chunk = 0;
  if (info->cq_resize != 0) chunk = info->pble_mapped != 0 ? info->pble_chunk_size : 0;
  else chunk = cq->pble_mapped != 0 ? cq->pble_chunk_size : 0;
  const std::uint8_t flag_46 = info->flag_46_change != 0 ? info->flag_46 : cq->flag_46;

  // The record takes the new values now, not when the adapter completes the command. CqCommonBits
  // below reads the flags from cq but gets the CEQ values as arguments.
  cq->cq_uk.cq_size = cq_size;
  cq->ceq_id_valid = ceq_id_valid;
  cq->ceq_id = ceq_id;
  cq->pble_mapped = pble_mapped;
  cq->first_pm_pbl_idx = first_pble;
  cq->pble_chunk_size = chunk;
  cq->flag_46 = flag_46;

  skarv_write_quad(wqe, 0, cq_size);
  skarv_write_quad(wqe, 8, reinterpret_cast<std::uintptr_t>(cq) >> 1);
  skarv_write_quad(wqe, 16, info->q16_value & 0x3FFFFu);
  skarv_write_quad(wqe, 32, pble_mapped != 0 ? 0 : cq->cq_pa);
  skarv_write_quad(wqe, 40, cq->shadow_area_pa);
  skarv_write_quad(wqe, 48, first_pble);
  skarv_write_quad(wqe, 56, cq->byte_56);
  const std::uint64_t bits = CqCommonBits(cq->cq_uk.cq_id, ceq_id_valid, ceq_id, cq) |
                             std::uint64_t{info->cq_resize & 1u} << 43 | std::uint64_t{chunk & 3u} << 44 |
                             std::uint64_t{flag_46 & 1u} << 46 | std::uint64_t{pble_mapped & 1u} << 47;
  skarv_write_wqe_header(wqe, CqHeader(cqp, SKARV_CQP_OP_CQ_MODIFY, bits));
  skarv_dump_buffer(cq->dev, 0x1000, "CQ_MODIFY WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// ---- records of live QPs and CQs ----

void skarv_record_qp(SKARV_DEVICE* dev, SKARV_QP* qp) {
  // The recorded flag guards the list: pushing a QP that is already at the head would make it
  // point to itself, and every later walk would loop.
  if (dev == nullptr || qp->recorded != 0) return;
  qp->next_recorded = dev->recorded_qps;
  qp->recorded = 1;
  dev->recorded_qps = qp;
}

void skarv_forget_qp(SKARV_DEVICE* dev, SKARV_QP* qp) {
  if (dev == nullptr) return;
  // link points at the pointer that leads to the current record, so removing the first record and
  // removing a later one are the same assignment.
  for (SKARV_QP** link = &dev->recorded_qps; *link != nullptr; link = &(*link)->next_recorded) {
    if (*link != qp) continue;
    *link = qp->next_recorded;
    break;
  }
  // Cleared even if the QP was not in the list, so it can be recorded again.
  qp->next_recorded = nullptr;
  qp->recorded = 0;
}

// Reads only QPs that are in the list. Completion polling relies on this to turn a QP id into a
// known QP before it compares the context the entry carries.
SKARV_QP* skarv_find_recorded_qp(const SKARV_DEVICE* dev, std::uint32_t qp_id) {
  if (dev == nullptr) return nullptr;
  for (SKARV_QP* qp = dev->recorded_qps; qp != nullptr; qp = qp->next_recorded)
    if (qp->qp_uk.qp_id == qp_id) return qp;
  return nullptr;
}

void skarv_record_cq(SKARV_DEVICE* dev, SKARV_CQ* cq) {
  if (dev == nullptr || cq->recorded != 0) return;
  cq->next_recorded = dev->recorded_cqs;
  cq->recorded = 1;
  dev->recorded_cqs = cq;
}

void skarv_forget_cq(SKARV_DEVICE* dev, SKARV_CQ* cq) {
  if (dev == nullptr) return;
  for (SKARV_CQ** link = &dev->recorded_cqs; *link != nullptr; link = &(*link)->next_recorded) {
    if (*link != cq) continue;
    *link = cq->next_recorded;
    break;
  }
  cq->next_recorded = nullptr;
  cq->recorded = 0;
}

// Compares addresses and never reads through cq, so any pointer value may be passed in. The CCQ is
// matched through dev->ccq rather than the list, and a null cq is not found.
bool skarv_cq_is_recorded(const SKARV_DEVICE* dev, const void* cq) {
  if (dev == nullptr) return false;
  if (cq != nullptr && cq == dev->ccq) return true;
  for (const SKARV_CQ* at = dev->recorded_cqs; at != nullptr; at = at->next_recorded)
    if (at == cq) return true;
  return false;
}

// Filled by position, so the order must follow the member order of SKARV_CQ_OPS. skarv_device_init
// hands this table to each device.
const SKARV_CQ_OPS skarv_cq_ops_table = {iwarp_cq_init, iwarp_cq_create, iwarp_cq_destroy, skarv_sc_cq_modify};
