// WQEs of the engine's device-wide tables: push pages, the HMC function
// table and profile, the ARP cache, the port bit vector, the quad hash
// table and the local MAC/IP table; and the misc-operations table.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// Builds control-QP commands for the device-wide tables. Apart from the profile command, each
// function packs its fields into header bits and hands them to ObjCommand, which claims a WQE,
// lets a callback write the operands, adds the header and posts if asked. With post 0 the WQE
// stays in the ring for a later post. Most calls return without waiting for completion; the _done
// functions and the profile command wait. Fields are masked to their width, so an oversized value
// loses its high bits instead of spilling into its neighbour.
std::uint64_t ObjBits(std::uint64_t value, unsigned lo, unsigned width) {
  return (value & ((std::uint64_t{1} << width) - 1)) << lo;
}

// First byte of the address in bits 47:40 down to the sixth in bits 7:0.
std::uint64_t ObjMac(const std::uint8_t* mac) {
  // Bytes 1, 2, 3, 4, 5, 6 give 0x010203040506; the top 16 bits stay zero.
  std::uint64_t word = 0;
  for (int i = 0; i < 6; ++i) word = word << 8 | mac[i];
  return word;
}

// The common path of the simple commands. fill receives the claimed WQE and writes only operand
// quads; the header belongs to this function. A full ring returns before anything is written.
template <typename Fill>
SKARV_STATUS ObjCommand(SKARV_CQP* cqp, std::uint8_t opcode, std::uint64_t bits, const char* label,
                        std::uint64_t scratch, std::uint8_t post, Fill fill) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  fill(wqe);
  // The header goes in after the operands because it carries the polarity bit that marks the entry
  // as current. The opcode takes bits 32 to 37 and the polarity bit 63, so callers must keep those
  // clear in bits.
  skarv_write_wqe_header(wqe, bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63);
  skarv_dump_buffer(cqp->dev, 0x1000, label, wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// For commands that fit entirely in the header.
constexpr auto kObjNoOperands = [](std::uint64_t*) {};

}  // namespace

SKARV_STATUS skarv_sc_manage_push_page(SKARV_CQP* cqp, const SKARV_PUSH_PAGE_INFO* info, std::uint64_t scratch,
                                       std::uint8_t post) {
  if (info->push_idx > 4095) return SKARV_ERR_INVALID_PUSH_PAGE_INDEX;
  const std::uint64_t bits = ObjBits(info->push_idx, 0, 10) | ObjBits(info->free_page, 62, 1);
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_PUSH_PAGES, bits, "MANAGE_PUSH_PAGES WQE", scratch, post,
                    [&](std::uint64_t* wqe) { skarv_write_quad(wqe, 16, info->page_q16); });
}

SKARV_STATUS skarv_sc_manage_hmc_pm_func_table(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t vf_index,
                                               std::uint8_t free_fcn, std::uint8_t post) {
  // The accepted range 0 to 126 fits the 7-bit field below, so the index is never cut. free_fcn
  // contributes only its lowest bit and should be 0 or 1.
  if (vf_index > 126) return SKARV_ERR_INVALID_VF_ID;
  const std::uint64_t bits = ObjBits(vf_index, 0, 7) | ObjBits(free_fcn, 62, 1);
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, bits, "MANAGE_HMC_PM_FUNC_TABLE WQE", scratch, post,
                    kObjNoOperands);
}

// Waits for the completion of skarv_sc_manage_hmc_pm_func_table, which itself returns after
// posting. Call it only once that command has been posted.
SKARV_STATUS skarv_sc_manage_hmc_pm_func_table_done(SKARV_CQP* cqp) {
  return skarv_sc_poll_for_cqp_op_done(cqp, SKARV_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, nullptr);
}

SKARV_STATUS skarv_sc_commit_fpm_values_done(SKARV_CQP* cqp) {
  return skarv_sc_poll_for_cqp_op_done(cqp, SKARV_CQP_OP_COMMIT_FPM_VALUES, nullptr);
}

SKARV_STATUS skarv_sc_query_fpm_values_done(SKARV_CQP* cqp) {
  return skarv_sc_poll_for_cqp_op_done(cqp, SKARV_CQP_OP_QUERY_FPM_VALUES, nullptr);
}

// The profile waits: by register poll (1000000 tries) with the flag set,
// else for its completion on the CCQ.
SKARV_STATUS skarv_sc_set_hmc_profile(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t profile_type,
                                      std::uint8_t vf_count, std::uint8_t post, std::uint8_t poll_registers) {
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // Example: profile_type 2 with vf_count 8 gives 0x800000002. vf_count has six bits, so 63 is the
  // largest value that survives.
  skarv_write_quad(wqe, 16, ObjBits(profile_type, 0, 3) | ObjBits(vf_count, 32, 6));
  skarv_write_wqe_header(wqe, std::uint64_t{SKARV_CQP_OP_SET_HMC_PROFILE} << 32 |
                                  std::uint64_t{cqp->polarity & 1u} << 63);
  skarv_dump_buffer(cqp->dev, 0x1000, "MANAGE_HMC_PM_FUNC_TABLE WQE", wqe, 64);
  std::uint32_t value = 0, tail = 0, error = 0;
  // Read before posting, because the register poll below needs the tail as it was before this
  // command. That is why this function does not go through ObjCommand. An error already pending
  // stops the command from being posted.
  skarv_read_cqp_status(cqp, &value, &tail, &error);
  if (error != 0) return SKARV_ERR_CQP_COMPL_ERROR;
  // An unposted command cannot complete, so waiting for it here would be pointless.
  if (post == 0) return SKARV_SUCCESS;
  const SKARV_STATUS posted = skarv_sc_cqp_post_sq(cqp);
  if (posted != SKARV_SUCCESS) return posted;
  if (poll_registers != 0) return skarv_cqp_poll_registers(cqp, tail, 1000000);
  return skarv_sc_poll_for_cqp_op_done(cqp, SKARV_CQP_OP_SET_HMC_PROFILE, nullptr);
}

SKARV_STATUS add_arp_cache_entry(SKARV_CQP* cqp, const SKARV_ARP_CACHE_ENTRY_INFO* info, std::uint64_t scratch,
                                 std::uint8_t post) {
  if (info->arp_index > 4095) return SKARV_ERR_INVALID_ARP_INDEX;
  // Add, delete and query share one opcode and differ in the header: add sets bit 42, query bit
  // 44, delete neither. Entry 7 with permanent set gives 0xC0000000007 before opcode and polarity.
  const std::uint64_t bits = ObjBits(info->arp_index, 0, 12) | 1ull << 42 | ObjBits(info->permanent, 43, 1);
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_ARP, bits, "ARP_CACHE_ENTRY WQE", scratch, post,
                    [&](std::uint64_t* wqe) {
                      skarv_write_quad(wqe, 8, info->reach_max);
                      skarv_write_quad(wqe, 16, ObjMac(info->mac_addr));
                    });
}

SKARV_STATUS delete_arp_cache_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                    std::uint8_t post) {
  // 4095 is the largest value of the 12-bit field; anything higher would be cut to another entry's
  // index and delete that one.
  if (arp_index > 4095) return SKARV_ERR_INVALID_ARP_INDEX;
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_ARP, ObjBits(arp_index, 0, 12), "ARP_CACHE_DEL_ENTRY WQE", scratch,
                    post, kObjNoOperands);
}

SKARV_STATUS skarv_sc_query_arp_cache_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                            std::uint8_t post) {
  if (arp_index > 4095) return SKARV_ERR_INVALID_ARP_INDEX;
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_ARP, ObjBits(arp_index, 0, 12) | 1ull << 44,
                    "QUERY_ARP_CACHE_ENTRY WQE", scratch, post, kObjNoOperands);
}

// Bit 62 is set to add the port and clear to remove it, the reverse of the local MAC/IP table,
// where it marks the delete.
SKARV_STATUS manage_apbvt_entry(SKARV_CQP* cqp, const SKARV_APBVT_INFO* info, std::uint64_t scratch,
                                std::uint8_t post) {
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_APBVT, ObjBits(info->add, 62, 1), "MANAGE_APBVT WQE", scratch, post,
                    [&](std::uint64_t* wqe) { skarv_write_quad(wqe, 16, info->port); });
}

SKARV_STATUS skarv_sc_manage_qhash_table_entry(SKARV_CQP* cqp, const SKARV_QHASH_TABLE_INFO* info,
                                               std::uint64_t scratch, std::uint8_t post) {
  const std::uint64_t bits = ObjBits(info->entry_type, 42, 3) | ObjBits(info->vlan_valid, 59, 1) |
                             ObjBits(info->ipv4_valid, 60, 1) | ObjBits(info->manage, 61, 2);
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_QHASH_TABLE_ENTRY, bits, "MANAGE_QHASH WQE", scratch, post,
                    [&](std::uint64_t* wqe) {
                      skarv_write_quad(wqe, 0, ObjMac(info->mac_addr));
                      // IPv4 uses a single word in quad 48. The longer form fills quad 56 with
                      // words 0 and 1 and quad 48 with words 2 and 3, the lower-numbered word in
                      // the high half.
                      if (info->ipv4_valid != 0) {
                        skarv_write_quad(wqe, 48, info->dest_ip[0]);
                      } else {
                        skarv_write_quad(wqe, 56, std::uint64_t{info->dest_ip[0]} << 32 | info->dest_ip[1]);
                        skarv_write_quad(wqe, 48, std::uint64_t{info->dest_ip[2]} << 32 | info->dest_ip[3]);
                      }
                      const std::uint16_t word22 = cqp->dev != nullptr ? cqp->dev->qp_ctx_word22_low : 0;
                      // The VLAN id is left zero unless vlan_valid is set, so a stale id in info
                      // does no harm.
                      skarv_write_quad(wqe, 16, ObjBits(word22, 0, 10) |
                                                    (info->vlan_valid != 0 ? ObjBits(info->vlan_id, 32, 12) : 0));
                      std::uint64_t q8 = ObjBits(info->dest_port, 0, 16) | ObjBits(info->qp_num, 32, 18);
                      // Only entry type 1 matches on the source as well; for other types src_port
                      // and src_ip are ignored. The source address is laid out like the
                      // destination, in quads 40 and 32.
                      if (info->entry_type == 1) {
                        q8 |= ObjBits(info->src_port, 16, 16);
                        if (info->ipv4_valid != 0) {
                          skarv_write_quad(wqe, 32, info->src_ip[0]);
                        } else {
                          skarv_write_quad(wqe, 40, std::uint64_t{info->src_ip[0]} << 32 | info->src_ip[1]);
                          skarv_write_quad(wqe, 32, std::uint64_t{info->src_ip[2]} << 32 | info->src_ip[3]);
                        }
                      }
                      // Written once, after the source port may have joined. Port 80 and QP 5 give
                      // 0x500000050; with source port 0x1234 it becomes 0x512340050.
                      skarv_write_quad(wqe, 8, q8);
                    });
}

SKARV_STATUS alloc_local_mac_ipaddr_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post) {
  return ObjCommand(cqp, SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY, 0, "ALLOCATE_LOCAL_MAC_IPADDR WQE", scratch,
                    post, kObjNoOperands);
}

// Uses the same opcode as the delete, with bit 62 clear. entry_idx is not range checked and has
// six bits, so callers must keep it within 0 to 63.
SKARV_STATUS add_local_mac_ipaddr_entry(SKARV_CQP* cqp, const SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO* info,
                                        std::uint64_t scratch, std::uint8_t post) {
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, ObjBits(info->entry_idx, 0, 6),
                    "ADD_LOCAL_MAC_IPADDR WQE", scratch, post,
                    [&](std::uint64_t* wqe) { skarv_write_quad(wqe, 32, ObjMac(info->mac_addr)); });
}

SKARV_STATUS delete_local_ipaddr_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t entry_idx,
                                       std::uint8_t ignore_ref_count, std::uint8_t post) {
  // Bit 62 turns the table command into a delete; ignore_ref_count travels beside it in bit 61.
  const std::uint64_t bits = ObjBits(entry_idx, 0, 6) | ObjBits(ignore_ref_count, 61, 1) | 1ull << 62;
  return ObjCommand(cqp, SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, bits, "DEL_LOCAL_MAC_IPADDR WQE", scratch, post,
                    kObjNoOperands);
}

// Filled by position, so the order must follow the fields of SKARV_CQP_MISC_OPS. The compiler will
// not catch every swap: the three _done functions share one signature, and so do the ARP delete
// and query.
const SKARV_CQP_MISC_OPS skarv_cqp_misc_ops_table = {skarv_sc_manage_push_page,
                                                     skarv_sc_manage_hmc_pm_func_table,
                                                     skarv_sc_set_hmc_profile,
                                                     skarv_sc_commit_fpm_values,
                                                     skarv_sc_query_fpm_values,
                                                     static_hmc_pages_allocated,
                                                     add_arp_cache_entry,
                                                     delete_arp_cache_entry,
                                                     skarv_sc_query_arp_cache_entry,
                                                     manage_apbvt_entry,
                                                     skarv_sc_manage_qhash_table_entry,
                                                     alloc_local_mac_ipaddr_entry,
                                                     add_local_mac_ipaddr_entry,
                                                     delete_local_ipaddr_entry,
                                                     skarv_sc_cqp_nop,
                                                     skarv_sc_commit_fpm_values_done,
                                                     skarv_sc_query_fpm_values_done,
                                                     skarv_sc_manage_hmc_pm_func_table_done,
                                                     skarv_sc_suspend_qp,
                                                     skarv_sc_resume_qp};
