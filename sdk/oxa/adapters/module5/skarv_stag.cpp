// Steering-tag WQEs: allocate, register (non-shared and shared), free,
// query and window allocation. An STag is index << 8 | key; quad 16 bits
// 8-31 carry the index and quad 8 bits 48-62 the protection domain.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// Masks before shifting, so an oversized value loses its high bits instead of spilling into the
// neighbouring field. StagBits(5, 44, 2) keeps 5 & 3 = 1 and gives 1 << 44. The width must stay
// below 64, since a shift by 64 is undefined.
std::uint64_t StagBits(std::uint64_t value, unsigned lo, unsigned width) {
  return (value & ((std::uint64_t{1} << width) - 1)) << lo;
}

// The low byte stays zero so that a caller can OR the key in: index 0x12 gives 0x1200, and with
// key 0x34 the tag is 0x1234. Index bits above 23 are dropped.
std::uint64_t StagIndexQuad(std::uint32_t index) { return (std::uint64_t{index} << 8) & 0xFFFFFF00u; }
// Fifteen bits are kept, so a domain id has to stay below 0x8000 to reach the hardware unchanged.
std::uint64_t StagPdQuad(std::uint16_t pd_id) { return StagBits(pd_id, 48, 15); }
// Bits 2 and 3 of the access mask raise one summary bit, header bit 53. An access value of 0x04,
// 0x08 or 0x0C sets it, while 0x13 does not.
std::uint64_t StagRemoteAccess(std::uint32_t access_bits) { return (access_bits & 0x0Cu) != 0 ? 1ull << 53 : 0; }

// Takes a slot, lets `fill` write the operands, writes the header and posts.
template <typename Fill>
SKARV_STATUS StagCommand(SKARV_DEVICE* dev, std::uint8_t opcode, std::uint64_t bits, const char* label,
                         std::uint64_t scratch, std::uint8_t post, Fill fill) {
  // The device's control QP is used without a null check, so it must be attached before a tag
  // command is built.
  SKARV_CQP* cqp = dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  // Nothing has been written at this point, so the caller can repeat the same command once the
  // ring has room.
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // The operands go in before the header, because the header carries the polarity bit in bit 63.
  // The lambda runs inside this call, which is why the callers may capture their arguments by
  // reference.
  fill(wqe);
  skarv_write_wqe_header(wqe, bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63);
  skarv_dump_buffer(dev, 0x1000, label, wqe, 64);
  // With post zero the finished entry stays in the ring and success is returned; the caller then
  // has to post the queue itself.
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Header bit 43 marks the tag as a memory region. Deallocating a window and allocating one leave
// it clear.
constexpr std::uint64_t kStagRegion = 1ull << 43;

}  // namespace

SKARV_STATUS alloc_stag(SKARV_DEVICE* dev, const SKARV_ALLOC_STAG_INFO* info, std::uint64_t scratch,
                        std::uint8_t post) {
  // Here bit 53 comes straight from the caller's sflag_53, whereas the two registration calls
  // derive it from the access bits.
  const std::uint64_t bits = kStagRegion | StagBits(info->pble_chunk_size, 44, 2) | StagBits(info->sflag_46, 46, 1) |
                             StagBits(info->access_bits, 48, 5) | StagBits(info->sflag_53, 53, 1) |
                             StagBits(info->sflag_60, 60, 1) | StagBits(info->sflag_61, 61, 1);
  return StagCommand(dev, SKARV_CQP_OP_ALLOC_STAG, bits, "ALLOC_STAG WQE", scratch, post, [&](std::uint64_t* wqe) {
    // The length takes bits 0-45 and the domain starts at bit 48, so the two cannot overlap. A
    // length of 2^46 or more would be cut.
    skarv_write_quad(wqe, 8, StagBits(info->total_len, 0, 46) | StagPdQuad(info->pd_id));
    skarv_write_quad(wqe, 16, StagIndexQuad(info->stag_idx));
    skarv_write_quad(wqe, 40, info->sbyte_40 & 0x3Fu);
  });
}

SKARV_STATUS mr_reg_non_shared(SKARV_DEVICE* dev, const SKARV_REG_NS_STAG_INFO* info, std::uint64_t scratch,
                               std::uint8_t post) {
  // A nonzero chunk size means the region's pages are listed in PBLEs; zero means one physical
  // address describes it.
  const bool pbles = info->pble_chunk_size != 0;
  if (pbles) {
    const SKARV_HMC_INFO* hmc = dev->hmc_info;
    // A device with no HMC record or object table counts as having no PBLEs, so every PBLE-mapped
    // registration is refused rather than reading through a null pointer.
    const std::uint32_t count =
        hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt : 0;
    // The check runs before a ring slot is taken, so a refused registration consumes nothing. With
    // a count of 1024, index 1023 passes and 1024 fails.
    if (info->first_pm_pbl_index >= count) return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  const std::uint64_t bits = kStagRegion | StagBits(info->pble_chunk_size, 44, 2) | StagBits(info->sflag_46, 46, 1) |
                             StagBits(info->access_bits, 48, 5) | StagRemoteAccess(info->access_bits) |
                             (info->addr_type == 1 ? 1ull << 59 : 0) | StagBits(info->sflag_60, 60, 1) |
                             StagBits(info->sflag_61, 61, 1);
  return StagCommand(dev, SKARV_CQP_OP_REG_MR, bits, "MR_REG_NS WQE", scratch, post, [&](std::uint64_t* wqe) {
    // Address type 1 sends the virtual address and also sets header bit 59; other types send the
    // first-byte offset. The two choices must agree.
    skarv_write_quad(wqe, 0, info->addr_type == 1 ? info->va : info->fbo);
    skarv_write_quad(wqe, 8, StagBits(info->total_len, 0, 46) | StagPdQuad(info->pd_id));
    skarv_write_quad(wqe, 16, StagIndexQuad(info->stag_idx) | info->stag_key);
    // This quad and the one at 48 are alternatives: the one not in use is written as zero, so no
    // stale address or index is left in the slot.
    skarv_write_quad(wqe, 32, pbles ? 0 : info->reg_addr_pa);
    skarv_write_quad(wqe, 40, info->sbyte_40);
    skarv_write_quad(wqe, 48, pbles ? info->first_pm_pbl_index : 0);
    skarv_write_quad(wqe, 56, 0);
  });
}

SKARV_STATUS dealloc_stag(SKARV_DEVICE* dev, const SKARV_DEALLOC_STAG_INFO* info, std::uint64_t scratch,
                          std::uint8_t post) {
  // The flag has to match how the tag was made: set for a region, clear for one from
  // skarv_sc_mw_alloc.
  const std::uint64_t bits = info->mr_flag != 0 ? kStagRegion : 0;
  return StagCommand(dev, SKARV_CQP_OP_DEALLOC_STAG, bits, "DEALLOC_STAG WQE", scratch, post,
                     [&](std::uint64_t* wqe) {
                       skarv_write_quad(wqe, 8, StagPdQuad(info->pd_id));
                       skarv_write_quad(wqe, 16, StagIndexQuad(info->stag_idx));
                     });
}

SKARV_STATUS skarv_sc_mr_reg_shared(SKARV_DEVICE* dev, const SKARV_REG_SHARED_STAG_INFO* info,
                                    std::uint64_t scratch, std::uint8_t post) {
  const std::uint64_t bits = kStagRegion | StagBits(info->access_bits, 48, 5) | StagRemoteAccess(info->access_bits) |
                             (info->addr_type == 1 ? 1ull << 59 : 0);
  return StagCommand(dev, SKARV_CQP_OP_REG_SMR, bits, "MR_REG_SHARED WQE", scratch, post, [&](std::uint64_t* wqe) {
    // Without virtual addressing just the offset inside a 4 KB page is kept, so 0x12345678 becomes
    // 0x678.
    skarv_write_quad(wqe, 0, info->addr_type == 1 ? info->va : info->va & 0xFFFu);
    skarv_write_quad(wqe, 8, StagPdQuad(info->pd_id));
    // One quad names both tags: the new key in bits 0-7, the new index in bits 8-31 and the parent
    // index in bits 32-55. No length or page address is sent with a shared registration.
    skarv_write_quad(wqe, 16, StagIndexQuad(info->new_stag_idx) | info->new_stag_key |
                                  StagBits(info->parent_stag_idx, 32, 24));
  });
}

SKARV_STATUS skarv_sc_query_stag(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index,
                                 std::uint8_t post) {
  // The returned status covers building and posting the command; it carries none of the queried
  // tag's data.
  return StagCommand(dev, SKARV_CQP_OP_QUERY_STAG, 0, "QUERY_STAG WQE", scratch, post,
                     [&](std::uint64_t* wqe) { skarv_write_quad(wqe, 16, StagIndexQuad(stag_index)); });
}

SKARV_STATUS skarv_sc_mw_alloc(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index,
                               std::uint16_t pd_id, std::uint8_t post) {
  // Windows share the opcode of alloc_stag; the clear region bit in the header is what tells the
  // two apart.
  return StagCommand(dev, SKARV_CQP_OP_ALLOC_STAG, 0, "MW_ALLOC WQE", scratch, post, [&](std::uint64_t* wqe) {
    skarv_write_quad(wqe, 8, StagPdQuad(pd_id));
    skarv_write_quad(wqe, 16, StagIndexQuad(stag_index));
  });
}

// The entries are matched to SKARV_MR_OPS by position. The six signatures all differ, so a swapped
// pair fails to compile.
const SKARV_MR_OPS skarv_mr_ops_table = {alloc_stag,   mr_reg_non_shared,   skarv_sc_mr_reg_shared,
                                         dealloc_stag, skarv_sc_query_stag, skarv_sc_mw_alloc};
