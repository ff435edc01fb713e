// A CQP operation described as a request record, so that one finding the
// ring full can wait in the device's request list, and the routine that
// turns a request into its WQE builder's call.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"

// Request codes (the WQE each produces).
enum SKARV_CQP_CMD : std::uint8_t {
  SKARV_CQP_CMD_DEL_LOCAL_MAC_IPADDR_ENTRY = 1,
  SKARV_CQP_CMD_CEQ_DESTROY = 2,
  SKARV_CQP_CMD_AEQ_DESTROY = 3,
  SKARV_CQP_CMD_DEL_ARP_CACHE_ENTRY = 4,
  SKARV_CQP_CMD_MANAGE_APBVT_ENTRY = 5,
  SKARV_CQP_CMD_CEQ_CREATE = 6,
  SKARV_CQP_CMD_AEQ_CREATE = 7,
  SKARV_CQP_CMD_ALLOC_LOCAL_MAC_IPADDR_ENTRY = 8,
  SKARV_CQP_CMD_ADD_LOCAL_MAC_IPADDR_ENTRY = 9,
  SKARV_CQP_CMD_MANAGE_QHASH_TABLE_ENTRY = 10,
  SKARV_CQP_CMD_QP_MODIFY = 11,
  SKARV_CQP_CMD_QP_UPLOAD_CONTEXT = 12,
  SKARV_CQP_CMD_CQ_CREATE = 13,
  SKARV_CQP_CMD_CQ_DESTROY = 14,
  SKARV_CQP_CMD_QP_CREATE = 15,
  SKARV_CQP_CMD_QP_DESTROY = 16,
  SKARV_CQP_CMD_ALLOC_STAG = 17,
  SKARV_CQP_CMD_MR_REG_NON_SHARED = 18,
  SKARV_CQP_CMD_DEALLOC_STAG = 19,
  SKARV_CQP_CMD_MW_ALLOC = 20,
  SKARV_CQP_CMD_QP_FLUSH_WQES = 21,
  SKARV_CQP_CMD_ADD_ARP_CACHE_ENTRY = 22,
  SKARV_CQP_CMD_MANAGE_PUSH_PAGE = 23,
  SKARV_CQP_CMD_UPDATE_PE_SDS = 24,
  SKARV_CQP_CMD_MANAGE_HMC_PM_FUNC_TABLE = 25,
  SKARV_CQP_CMD_SUSPEND_QP = 26,
  SKARV_CQP_CMD_RESUME_QP = 27,
  SKARV_CQP_CMD_MANAGE_VF_PBLE_BP = 28,
  SKARV_CQP_CMD_QUERY_FPM_VALUES = 29,
  SKARV_CQP_CMD_COMMIT_FPM_VALUES = 30,
};

inline constexpr std::uint32_t SKARV_CQP_CMD_COUNT = 31;  // counters for codes 0-30
inline constexpr SKARV_STATUS SKARV_ERR_NOT_SUPPORTED = -49;

// The operands of a request, by code. An operand record comes first, its
// scratch after it; the SD update is the largest member.
union SKARV_CQP_REQUEST_OPERANDS {
  struct {
    std::uint64_t scratch;
  } generic;  // codes 2, 3, 6, 7, 8, 14
  struct {
    std::uint64_t scratch;
    std::uint8_t entry_index;
    std::uint8_t ignore_ref_count;
  } del_local_mac_entry;  // 1
  struct {
    std::uint64_t scratch;
    std::uint16_t arp_index;
  } del_arp_cache_entry;  // 4
  struct {
    std::uint64_t scratch;
    std::uint8_t check;
  } cq_create;  // 13
  struct {
    std::uint64_t scratch;
    std::uint8_t dflag_55;
    std::uint8_t dflag_54;
  } qp_destroy;  // 16
  struct {
    std::uint64_t scratch;
    std::uint32_t stag_index;
    std::uint16_t pd_id;
  } mw_alloc;  // 20
  struct {
    SKARV_UPDATE_SDS_INFO info;
    std::uint64_t scratch;
  } update_pe_sds;  // 24
  struct {
    SKARV_VCHNL_FCN_WORK info;
    std::uint64_t scratch;
  } manage_hmc_pm;  // 25
  struct {
    void* qp;
    std::uint64_t scratch;
  } suspend_resume;  // 26, 27
  struct {
    void* va;
    std::uint64_t pa;
    std::uint8_t hmc_fn_id;
    std::uint64_t scratch;
  } fpm;  // 29, 30
  struct {
    SKARV_APBVT_INFO info;
    std::uint64_t scratch;
  } manage_apbvt_entry;  // 5
  struct {
    SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO info;
    std::uint64_t scratch;
  } add_local_mac_entry;  // 9
  struct {
    SKARV_QHASH_TABLE_INFO info;
    std::uint64_t scratch;
  } manage_qhash_table_entry;  // 10
  struct {
    SKARV_MODIFY_QP_INFO info;
    std::uint64_t scratch;
  } qp_modify;  // 11
  struct {
    SKARV_UPLOAD_CONTEXT_INFO info;
    std::uint64_t scratch;
  } qp_upload_context;  // 12
  struct {
    SKARV_CREATE_QP_INFO info;
    std::uint64_t scratch;
  } qp_create;  // 15
  struct {
    SKARV_ALLOC_STAG_INFO info;
    std::uint64_t scratch;
  } alloc_stag;  // 17
  struct {
    SKARV_REG_NS_STAG_INFO info;
    std::uint64_t scratch;
  } mr_reg_non_shared;  // 18
  struct {
    SKARV_DEALLOC_STAG_INFO info;
    std::uint64_t scratch;
  } dealloc_stag;  // 19
  struct {
    SKARV_QP_FLUSH_INFO info;
    std::uint64_t scratch;
  } qp_flush;  // 21
  struct {
    SKARV_ARP_CACHE_ENTRY_INFO info;
    std::uint64_t scratch;
  } add_arp_cache_entry;  // 22
  struct {
    SKARV_PUSH_PAGE_INFO info;
    std::uint64_t scratch;
  } manage_push_page;  // 23
  struct {
    SKARV_MANAGE_VF_PBLE_BP_INFO info;
    std::uint64_t scratch;
  } manage_vf_pble_bp;  // 28
};
static_assert(sizeof(SKARV_CQP_REQUEST_OPERANDS) == sizeof(SKARV_CQP_REQUEST_OPERANDS{}.update_pe_sds),
              "the SD update is the largest operand record");

struct SKARV_CQP_REQUEST {
  SKARV_LIST_ENTRY links;
  std::uint8_t cmd;   // SKARV_CQP_CMD
  std::uint8_t post;  // the request's post flag
  void* object;       // the CQP, a CEQ, the AEQ, a CQ, a QP or the device, by code
  SKARV_CQP_REQUEST_OPERANDS operands;
};

// Counts the request (codes 0-30) and calls its code's builder; -49 for a
// code outside 1-30 (above 30 without counting).
SKARV_STATUS skarv_run_cqp_request(SKARV_DEVICE* dev, SKARV_CQP_REQUEST* request);
// True when only one slot is free: the ring never fills its last slot.
bool skarv_cqp_ring_is_full(const SKARV_CQP* cqp);
