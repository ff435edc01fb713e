// The RDMA control path of the 40G family: support routines, the device
// record's initialisation, the control QP and its register-polled waits,
// the FPM query/commit and SD-update WQEs, and the HMC's FPM negotiation.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/skarv_type.h"

// Support routines: word access (offsets truncated to the word size) through
// the OS layer's mapped-memory copies, the CQP status register, the print.
void skarv_read_dword(const void* base, std::uint32_t offset, std::uint32_t* value);
void skarv_read_quad(const void* base, std::uint32_t offset, std::uint64_t* value);
void skarv_write_quad(void* base, std::uint32_t offset, std::uint64_t value);
void skarv_write_wqe_header(std::uint64_t* wqe, std::uint64_t header);
void skarv_read_cqp_status(const SKARV_CQP* cqp, std::uint32_t* value, std::uint32_t* tail, std::uint32_t* error);
void skarv_print(const SKARV_DEVICE* dev, std::uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void skarv_dump_buffer(const SKARV_DEVICE* dev, std::uint32_t mask, const char* label, const void* buffer,
                       std::uint32_t length);
SKARV_STATUS skarv_alloc_dma(SKARV_HW* hw, FJELK_DMA_MEM* mem, std::uint64_t size, std::uint32_t alignment);
SKARV_STATUS skarv_free_dma_mem(SKARV_HW* hw, FJELK_DMA_MEM* mem);
SKARV_STATUS skarv_alloc_virt(SKARV_HW* hw, FJELK_VIRT_MEM* mem, std::uint32_t size);
SKARV_STATUS skarv_free_virt_mem(SKARV_HW* hw, FJELK_VIRT_MEM* mem);
void skarv_list_init(SKARV_LIST_ENTRY* head);
bool skarv_list_is_empty(const SKARV_LIST_ENTRY* head);

// Host hooks, empty in this system.
SKARV_STATUS skarv_sds_noop(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info);
SKARV_STATUS skarv_vf_query_fpm_hook(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
void skarv_vf_commit_fpm_hook(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_STATUS skarv_vf_fpm_buf_hook(SKARV_DEVICE* dev, std::uint8_t vf_index, FJELK_DMA_MEM* buffer);

// Device record and control QP.
SKARV_STATUS skarv_device_init(SKARV_DEVICE* dev, const SKARV_DEVICE_INIT_INFO* info);
std::uint8_t skarv_encode_queue_size(std::uint32_t size, std::uint8_t flag);
SKARV_STATUS skarv_sc_cqp_init(SKARV_CQP* cqp, const SKARV_CQP_INIT_INFO* info);
SKARV_STATUS skarv_sc_cqp_create(SKARV_CQP* cqp, std::uint16_t create, std::uint16_t* maj_err, std::uint16_t* min_err);
SKARV_STATUS skarv_sc_cqp_destroy(SKARV_CQP* cqp);
std::uint64_t* skarv_sc_cqp_get_next_send_wqe(SKARV_CQP* cqp, std::uint64_t scratch);
SKARV_STATUS skarv_sc_cqp_post_sq(SKARV_CQP* cqp);
SKARV_STATUS skarv_cqp_poll_registers(SKARV_CQP* cqp, std::uint32_t tail, std::uint32_t count);
SKARV_STATUS skarv_update_sds_and_wait(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info);
SKARV_STATUS skarv_update_sds(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info, std::uint64_t scratch);

// WQE kinds of the HMC negotiation. Wait kind 1 polls the CQP registers,
// 2 waits for the kind's completion on the CCQ, any other does not wait.
SKARV_STATUS skarv_sc_update_pe_sds(SKARV_CQP* cqp, const SKARV_UPDATE_SDS_INFO* info, std::uint64_t scratch);
SKARV_STATUS skarv_sc_query_fpm_values(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                       const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind);
SKARV_STATUS skarv_sc_commit_fpm_values(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                        const SKARV_DMA_MEM* buffer, std::uint8_t post, std::uint8_t wait_kind);
SKARV_STATUS static_hmc_pages_allocated(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t hmc_fn_id,
                                        std::uint8_t post, std::uint8_t poll_registers);
SKARV_STATUS skarv_sc_cqp_nop(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post);

// FPM values.
SKARV_STATUS skarv_sc_init_iw_hmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_STATUS skarv_sc_parse_fpm_query_buf(const std::uint8_t* buf, SKARV_HMC_INFO* info, SKARV_FPM_LIMITS* limits);
SKARV_STATUS skarv_sc_parse_fpm_commit_buf(const std::uint8_t* buf, SKARV_HMC_OBJ_INFO* info);
SKARV_STATUS skarv_sc_configure_iw_fpm(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_STATUS skarv_config_fpm_values(SKARV_DEVICE* dev, std::uint32_t qp_count);
// Steps between the query and the commit: sets every type's count for
// qp_count queue pairs, reducing regions and PBLEs until the need fits the
// function's SDs; -16 when the parsed values describe no layout or no pass
// makes the need fit.
SKARV_STATUS skarv_choose_fpm_counts(SKARV_HMC_INFO* info, const SKARV_FPM_LIMITS* limits, std::uint32_t qp_count);

// Control completion queue, CEQs and the AEQ as the bring-up uses them.
SKARV_STATUS skarv_sc_ccq_init(SKARV_CQ* cq, const SKARV_CCQ_INIT_INFO* info);
SKARV_STATUS skarv_sc_ccq_create(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t check, std::uint8_t post);
SKARV_STATUS skarv_sc_ccq_create_done(SKARV_CQ* cq);
SKARV_STATUS skarv_sc_ccq_destroy(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_ccq_get_cqe_info(SKARV_CQ* ccq, SKARV_CCQ_CQE_INFO* info);
void skarv_sc_ccq_arm(SKARV_CQ* ccq);
SKARV_STATUS skarv_sc_poll_for_cqp_op_done(SKARV_CQP* cqp, std::uint8_t opcode, SKARV_CCQ_CQE_INFO* out);
// The SD update once the CCQ exists: posted and awaited on the CCQ.
SKARV_STATUS skarv_update_sds_and_poll_ccq(SKARV_DEVICE* dev, const SKARV_UPDATE_SDS_INFO* info);
SKARV_STATUS skarv_sc_ceq_init(SKARV_CEQ* ceq, const SKARV_CEQ_INIT_INFO* info);
SKARV_STATUS skarv_sc_ceq_create(SKARV_CEQ* ceq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_cceq_create_done(SKARV_CEQ* ceq);
SKARV_STATUS skarv_sc_cceq_destroy_done(SKARV_CEQ* ceq);
SKARV_STATUS skarv_sc_cceq_create(SKARV_CEQ* ceq, std::uint64_t scratch);
SKARV_STATUS skarv_sc_ceq_destroy(SKARV_CEQ* ceq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_aeq_init(SKARV_AEQ* aeq, const SKARV_AEQ_INIT_INFO* info);
SKARV_STATUS skarv_sc_aeq_create(SKARV_AEQ* aeq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_aeq_destroy(SKARV_AEQ* aeq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_aeq_create_done(SKARV_AEQ* aeq);
SKARV_STATUS skarv_sc_aeq_destroy_done(SKARV_AEQ* aeq);

// ---- queue pairs, completion queues, steering tags, the engine's tables ----

// User-kernel set-ups the QP and CQ inits run, and the WQE sizes they use.
SKARV_STATUS skarv_wqe_shift_for_frags(std::uint32_t queue_size, std::uint32_t frags, std::uint8_t* shift);
SKARV_STATUS skarv_sq_wqe_size_for_frags(std::uint32_t frags, std::uint32_t* size);
SKARV_STATUS skarv_rq_wqe_size_for_frags(std::uint32_t frags, std::uint32_t* size);
SKARV_STATUS skarv_qp_uk_setup(SKARV_QP_UK* qp, const SKARV_QP_UK_INIT_INFO* info);
SKARV_STATUS skarv_cq_uk_setup(SKARV_CQ_UK* cq, const SKARV_CQ_UK_INIT_INFO* info);

// CQs other than the CCQ.
SKARV_STATUS iwarp_cq_init(SKARV_CQ* cq, const SKARV_CQ_INIT_INFO* info);
SKARV_STATUS iwarp_cq_create(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t check, std::uint8_t post);
SKARV_STATUS iwarp_cq_destroy(SKARV_CQ* cq, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_cq_modify(SKARV_CQ* cq, const SKARV_MODIFY_CQ_INFO* info, std::uint64_t scratch,
                                std::uint8_t post);

// QP control operations.
SKARV_STATUS skarv_sc_qp_init(SKARV_QP* qp, const SKARV_QP_INIT_INFO* info);
SKARV_STATUS skarv_sc_qp_set_host_context(SKARV_QP* qp, std::uint8_t* host_ctx, const SKARV_QP_HOST_CTX_INFO* info);
SKARV_STATUS skarv_sc_qp_create(SKARV_QP* qp, const SKARV_CREATE_QP_INFO* info, std::uint64_t scratch,
                                std::uint8_t post);
SKARV_STATUS skarv_sc_qp_modify(SKARV_QP* qp, const SKARV_MODIFY_QP_INFO* info, std::uint64_t scratch,
                                std::uint8_t post);
SKARV_STATUS iwarp_qp_destroy(SKARV_QP* qp, std::uint64_t scratch, std::uint8_t dflag_55, std::uint8_t dflag_54,
                              std::uint8_t post);
SKARV_STATUS skarv_sc_qp_flush(SKARV_QP* qp, const SKARV_QP_FLUSH_INFO* info, std::uint64_t scratch,
                               std::uint8_t post);
SKARV_STATUS skarv_sc_qp_upload_context(SKARV_DEVICE* dev, const SKARV_UPLOAD_CONTEXT_INFO* info,
                                        std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_send_lsmm(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size, std::uint32_t stag);
SKARV_STATUS skarv_sc_send_lsmm_nostag(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size);
SKARV_STATUS skarv_sc_send_rtr(SKARV_QP* qp, std::uint8_t read);

// The device's records of live QPs and CQs. A QP is recorded by its create
// and forgotten by its destroy (or by its owner when the create's
// completion failed); lookups compare addresses and never follow one that
// is not recorded.
void skarv_record_qp(SKARV_DEVICE* dev, SKARV_QP* qp);
void skarv_forget_qp(SKARV_DEVICE* dev, SKARV_QP* qp);
SKARV_QP* skarv_find_recorded_qp(const SKARV_DEVICE* dev, std::uint32_t qp_id);
void skarv_record_cq(SKARV_DEVICE* dev, SKARV_CQ* cq);
void skarv_forget_cq(SKARV_DEVICE* dev, SKARV_CQ* cq);
bool skarv_cq_is_recorded(const SKARV_DEVICE* dev, const void* cq);

// Operation tables of this block; the device init installs them.
extern const SKARV_QP_OPS skarv_qp_ops_table;
extern const SKARV_CQ_OPS skarv_cq_ops_table;
extern const SKARV_MR_OPS skarv_mr_ops_table;

// Steering tags.
SKARV_STATUS alloc_stag(SKARV_DEVICE* dev, const SKARV_ALLOC_STAG_INFO* info, std::uint64_t scratch,
                        std::uint8_t post);
SKARV_STATUS mr_reg_non_shared(SKARV_DEVICE* dev, const SKARV_REG_NS_STAG_INFO* info, std::uint64_t scratch,
                               std::uint8_t post);
SKARV_STATUS dealloc_stag(SKARV_DEVICE* dev, const SKARV_DEALLOC_STAG_INFO* info, std::uint64_t scratch,
                          std::uint8_t post);
SKARV_STATUS skarv_sc_mr_reg_shared(SKARV_DEVICE* dev, const SKARV_REG_SHARED_STAG_INFO* info,
                                    std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS skarv_sc_query_stag(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index,
                                 std::uint8_t post);
SKARV_STATUS skarv_sc_mw_alloc(SKARV_DEVICE* dev, std::uint64_t scratch, std::uint32_t stag_index,
                               std::uint16_t pd_id, std::uint8_t post);

// Device-wide tables (the device's cqp_misc_ops).
SKARV_STATUS skarv_sc_manage_push_page(SKARV_CQP* cqp, const SKARV_PUSH_PAGE_INFO* info, std::uint64_t scratch,
                                       std::uint8_t post);
SKARV_STATUS skarv_sc_manage_hmc_pm_func_table(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t vf_index,
                                               std::uint8_t free_fcn, std::uint8_t post);
SKARV_STATUS skarv_sc_set_hmc_profile(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t profile_type,
                                      std::uint8_t vf_count, std::uint8_t post, std::uint8_t poll_registers);
SKARV_STATUS add_arp_cache_entry(SKARV_CQP* cqp, const SKARV_ARP_CACHE_ENTRY_INFO* info, std::uint64_t scratch,
                                 std::uint8_t post);
SKARV_STATUS delete_arp_cache_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                    std::uint8_t post);
SKARV_STATUS skarv_sc_query_arp_cache_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint16_t arp_index,
                                            std::uint8_t post);
SKARV_STATUS manage_apbvt_entry(SKARV_CQP* cqp, const SKARV_APBVT_INFO* info, std::uint64_t scratch,
                                std::uint8_t post);
SKARV_STATUS skarv_sc_manage_qhash_table_entry(SKARV_CQP* cqp, const SKARV_QHASH_TABLE_INFO* info,
                                               std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS alloc_local_mac_ipaddr_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS add_local_mac_ipaddr_entry(SKARV_CQP* cqp, const SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO* info,
                                        std::uint64_t scratch, std::uint8_t post);
SKARV_STATUS delete_local_ipaddr_entry(SKARV_CQP* cqp, std::uint64_t scratch, std::uint8_t entry_idx,
                                       std::uint8_t ignore_ref_count, std::uint8_t post);
SKARV_STATUS skarv_sc_commit_fpm_values_done(SKARV_CQP* cqp);
SKARV_STATUS skarv_sc_query_fpm_values_done(SKARV_CQP* cqp);
SKARV_STATUS skarv_sc_manage_hmc_pm_func_table_done(SKARV_CQP* cqp);
extern const SKARV_CQP_MISC_OPS skarv_cqp_misc_ops_table;

// List routines (the caller holds the list's lock) and the device's CQP
// request backlog. A request record begins with its list links.
void skarv_list_append(SKARV_LIST_ENTRY* head, SKARV_LIST_ENTRY* entry);
void skarv_list_unlink(SKARV_LIST_ENTRY* entry);
SKARV_LIST_ENTRY* skarv_list_pop_first(SKARV_LIST_ENTRY* head);
struct SKARV_CQP_REQUEST;
// Issues the request now, or queues it at the tail of the request list
// when the CQP ring is full or requests are already waiting (answer 0).
SKARV_STATUS skarv_post_cqp_request(SKARV_DEVICE* dev, SKARV_CQP_REQUEST* request);
// Issues waiting requests, oldest first, while the ring has room; the
// first failure ends it and is the answer.
SKARV_STATUS skarv_process_cqp_backlog(SKARV_DEVICE* dev);

// Consuming CEQ and AEQ entries. A CEQ entry is followed only when it names
// a CQ the device has recorded as live (or its CCQ).
SKARV_CQ* skarv_sc_process_ceq(SKARV_DEVICE* dev, SKARV_CEQ* ceq);
SKARV_STATUS skarv_sc_get_next_aeq_entry(SKARV_AEQ* aeq, SKARV_AEQ_ENTRY_INFO* info);
SKARV_STATUS skarv_sc_repost_aeq_entries(SKARV_DEVICE* dev, std::uint32_t count);

// ---- queue-pair work queues and completion polls ----

void skarv_uk_dev_init(SKARV_UK_DEVICE* dev);
// The operation tables the QP and CQ set-ups copy in.
extern const SKARV_QP_UK_OPS skarv_qp_uk_ops;
extern const SKARV_CQ_UK_OPS skarv_cq_uk_ops;

// WQE size in bytes for an inline length.
SKARV_STATUS skarv_inline_wqe_size(std::uint32_t length, std::uint32_t* size);
void skarv_write_db_register(void* base, std::uint32_t offset, std::uint32_t value);

std::uint64_t* skarv_qp_uk_next_send_wqe(SKARV_QP_UK* qp, std::uint32_t* slot, std::uint32_t size);
std::uint64_t* skarv_qp_uk_next_recv_wqe(SKARV_QP_UK* qp, std::uint32_t* index);
SKARV_STATUS skarv_qp_uk_pad_nop(SKARV_QP_UK* qp);
void skarv_set_wqe_fragment(std::uint64_t* wqe, std::uint32_t offset, const SKARV_FRAGMENT* fragment);

// The QP operation table's slots.
void skarv_qp_uk_ring_doorbell(SKARV_QP_UK* qp);
void skarv_qp_uk_ring_push_doorbell(SKARV_QP_UK* qp, std::uint32_t wqe_index);
SKARV_STATUS skarv_qp_uk_rdma_write(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
SKARV_STATUS skarv_qp_uk_rdma_read(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t invalidate,
                                   std::uint8_t post);
SKARV_STATUS skarv_qp_uk_send(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                              std::uint8_t post);
SKARV_STATUS skarv_qp_uk_inline_rdma_write(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
SKARV_STATUS skarv_qp_uk_inline_send(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                                     std::uint8_t post);
SKARV_STATUS skarv_qp_uk_local_invalidate(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
SKARV_STATUS skarv_qp_uk_bind_memory_window(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post);
SKARV_STATUS skarv_qp_uk_post_receive(SKARV_QP_UK* qp, const SKARV_POST_RQ_INFO* info);
SKARV_STATUS skarv_qp_uk_post_nop(SKARV_QP_UK* qp, std::uint64_t wr_id, std::uint8_t signaled, std::uint8_t post);

// The CQ operation table's slots.
SKARV_STATUS skarv_cq_uk_arm(SKARV_CQ_UK* cq, std::uint32_t notify_type);
SKARV_STATUS iw_cq_poll_completion(SKARV_CQ_UK* cq, SKARV_CQ_POLL_INFO* info, std::uint8_t post);
SKARV_STATUS skarv_cq_uk_return_entries(SKARV_CQ_UK* cq, std::uint8_t count);
SKARV_STATUS skarv_cq_uk_clear_qp_entries(void* context, SKARV_CQ_UK* cq);

// ---- protection domains ----

// Fills the PD record: signature, size, device and id.
SKARV_STATUS iwarp_pd_init(SKARV_DEVICE* dev, SKARV_PD* pd, std::uint16_t pd_id);
extern const SKARV_PD_OPS skarv_pd_ops_table;
// Writes a fast-register WQE (32 bytes) into the QP's send queue and, when
// posting, rings the QP doorbell; -20 when the queue has no room.
SKARV_STATUS skarv_sc_mr_fast_register(SKARV_QP* qp, const SKARV_FAST_REG_INFO* info, std::uint8_t post);
// Suspend and resume a QP (CQP WQEs 0x29 and 0x2A, always posted); -51
// when the CQP ring is full.
SKARV_STATUS skarv_sc_suspend_qp(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch);
SKARV_STATUS skarv_sc_resume_qp(SKARV_CQP* cqp, SKARV_QP* qp, std::uint64_t scratch);
