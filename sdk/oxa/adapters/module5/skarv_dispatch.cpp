// The CQP request dispatcher: one request record becomes the call of the
// WQE builder its code names, counted per code.
#include "sdk/oxa/adapters/module5/skarv_dispatch.h"

// Turns one request record into one builder call. The code is range-checked and counted on the
// device, then its case casts the untyped object to the type that code implies and passes on the
// matching operand record. Nothing here can verify that cmd, object and the filled union member
// belong together, so whoever fills the request must keep the three in step. The builder's status
// goes back unchanged. The ring test at the end is separate: dispatch does not call it.
SKARV_STATUS skarv_run_cqp_request(SKARV_DEVICE* dev, SKARV_CQP_REQUEST* request) {
  const std::uint8_t cmd = request->cmd;
  // A code above 30 has no counter: refused before anything is written.
  if (cmd >= SKARV_CQP_CMD_COUNT) return SKARV_ERR_NOT_SUPPORTED;
  // Counted before the switch, so the figure is the number of attempts: code 0 and requests whose
  // builder fails are included. The counter belongs to dev, while the builder works on
  // request->object, and the two are not compared.
  ++dev->cqp_cmd_stats[cmd];
  // A reference, not a copy: builders given an info pointer read it inside the request, which must
  // therefore stay alive and unchanged during the call.
  SKARV_CQP_REQUEST_OPERANDS& op = request->operands;
  // Not every case passes this on. The SD update, the FPM query and commit, the HMC function
  // table, and suspend and resume ignore it.
  const std::uint8_t post = request->post;
  // Codes 1 to 30 each have a case, so only 0 reaches the default. The switch is on a plain byte,
  // not the enum, so a compiler has no enumerator list to check it against: a new code needs its
  // enumerator, a higher SKARV_CQP_CMD_COUNT, its operands and a case here.
  switch (cmd) {
    // The generic record keeps scratch at offset 0, whereas records that begin with an info keep
    // it after the info. The scratch must be set through the member its case reads; writing
    // generic.scratch for a code with an info would overwrite the start of that info.
    case SKARV_CQP_CMD_CEQ_DESTROY:
      return skarv_sc_ceq_destroy(static_cast<SKARV_CEQ*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_AEQ_DESTROY:
      return skarv_sc_aeq_destroy(static_cast<SKARV_AEQ*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_CEQ_CREATE:
      return skarv_sc_ceq_create(static_cast<SKARV_CEQ*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_AEQ_CREATE:
      return skarv_sc_aeq_create(static_cast<SKARV_AEQ*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_UPDATE_PE_SDS:
      // Always built on the device's CQP and posted.
      return skarv_update_sds(static_cast<SKARV_DEVICE*>(request->object), &op.update_pe_sds.info,
                              op.update_pe_sds.scratch);
    // Query and commit share one operand record and differ only in the builder called.
    case SKARV_CQP_CMD_QUERY_FPM_VALUES:
    case SKARV_CQP_CMD_COMMIT_FPM_VALUES: {
      // The descriptor lives on this stack frame, so its address is good only until the builder
      // returns; the memory at va and pa belongs to the requester.
      const SKARV_DMA_MEM buffer = {op.fpm.va, op.fpm.pa};
      auto* cqp = static_cast<SKARV_CQP*>(request->object);
      // The last two arguments are fixed. The direct query in skarv_sc_init_iw_hmc ends in 1 where
      // this one ends in 3, so the two calls are not the same.
      return cmd == SKARV_CQP_CMD_QUERY_FPM_VALUES
                 ? skarv_sc_query_fpm_values(cqp, op.fpm.scratch, op.fpm.hmc_fn_id, &buffer, 1, 3)
                 : skarv_sc_commit_fpm_values(cqp, op.fpm.scratch, op.fpm.hmc_fn_id, &buffer, 1, 3);
    }
    case SKARV_CQP_CMD_DEL_LOCAL_MAC_IPADDR_ENTRY:
      return delete_local_ipaddr_entry(static_cast<SKARV_CQP*>(request->object), op.del_local_mac_entry.scratch,
                                       op.del_local_mac_entry.entry_index, op.del_local_mac_entry.ignore_ref_count,
                                       post);
    case SKARV_CQP_CMD_DEL_ARP_CACHE_ENTRY:
      return delete_arp_cache_entry(static_cast<SKARV_CQP*>(request->object), op.del_arp_cache_entry.scratch,
                                    op.del_arp_cache_entry.arp_index, post);
    case SKARV_CQP_CMD_MANAGE_APBVT_ENTRY:
      return manage_apbvt_entry(static_cast<SKARV_CQP*>(request->object), &op.manage_apbvt_entry.info,
                                op.manage_apbvt_entry.scratch, post);
    case SKARV_CQP_CMD_ALLOC_LOCAL_MAC_IPADDR_ENTRY:
      return alloc_local_mac_ipaddr_entry(static_cast<SKARV_CQP*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_ADD_LOCAL_MAC_IPADDR_ENTRY:
      return add_local_mac_ipaddr_entry(static_cast<SKARV_CQP*>(request->object), &op.add_local_mac_entry.info,
                                        op.add_local_mac_entry.scratch, post);
    case SKARV_CQP_CMD_MANAGE_QHASH_TABLE_ENTRY:
      return skarv_sc_manage_qhash_table_entry(static_cast<SKARV_CQP*>(request->object),
                                               &op.manage_qhash_table_entry.info,
                                               op.manage_qhash_table_entry.scratch, post);
    case SKARV_CQP_CMD_QP_MODIFY:
      return skarv_sc_qp_modify(static_cast<SKARV_QP*>(request->object), &op.qp_modify.info, op.qp_modify.scratch,
                                post);
    case SKARV_CQP_CMD_QP_UPLOAD_CONTEXT:
      return skarv_sc_qp_upload_context(static_cast<SKARV_DEVICE*>(request->object), &op.qp_upload_context.info,
                                        op.qp_upload_context.scratch, post);
    case SKARV_CQP_CMD_CQ_CREATE:
      return iwarp_cq_create(static_cast<SKARV_CQ*>(request->object), op.cq_create.scratch, op.cq_create.check, post);
    case SKARV_CQP_CMD_CQ_DESTROY:
      return iwarp_cq_destroy(static_cast<SKARV_CQ*>(request->object), op.generic.scratch, post);
    case SKARV_CQP_CMD_QP_CREATE:
      return skarv_sc_qp_create(static_cast<SKARV_QP*>(request->object), &op.qp_create.info, op.qp_create.scratch,
                                post);
    // dflag_55 goes before dflag_54. Both are bytes, so swapping them would still compile.
    case SKARV_CQP_CMD_QP_DESTROY:
      return iwarp_qp_destroy(static_cast<SKARV_QP*>(request->object), op.qp_destroy.scratch, op.qp_destroy.dflag_55,
                              op.qp_destroy.dflag_54, post);
    case SKARV_CQP_CMD_ALLOC_STAG:
      return alloc_stag(static_cast<SKARV_DEVICE*>(request->object), &op.alloc_stag.info, op.alloc_stag.scratch,
                        post);
    case SKARV_CQP_CMD_MR_REG_NON_SHARED:
      return mr_reg_non_shared(static_cast<SKARV_DEVICE*>(request->object), &op.mr_reg_non_shared.info,
                               op.mr_reg_non_shared.scratch, post);
    case SKARV_CQP_CMD_DEALLOC_STAG:
      return dealloc_stag(static_cast<SKARV_DEVICE*>(request->object), &op.dealloc_stag.info,
                          op.dealloc_stag.scratch, post);
    case SKARV_CQP_CMD_MW_ALLOC:
      return skarv_sc_mw_alloc(static_cast<SKARV_DEVICE*>(request->object), op.mw_alloc.scratch,
                               op.mw_alloc.stag_index, op.mw_alloc.pd_id, post);
    case SKARV_CQP_CMD_QP_FLUSH_WQES:
      return skarv_sc_qp_flush(static_cast<SKARV_QP*>(request->object), &op.qp_flush.info, op.qp_flush.scratch,
                               post);
    case SKARV_CQP_CMD_ADD_ARP_CACHE_ENTRY:
      return add_arp_cache_entry(static_cast<SKARV_CQP*>(request->object), &op.add_arp_cache_entry.info,
                                 op.add_arp_cache_entry.scratch, post);
    case SKARV_CQP_CMD_MANAGE_PUSH_PAGE:
      return skarv_sc_manage_push_page(static_cast<SKARV_CQP*>(request->object), &op.manage_push_page.info,
                                       op.manage_push_page.scratch, post);
    // The object is the device and is dereferenced here to reach its CQP, so it must not be null.
    // A VF id of 0x102 would arrive at the builder as 2.
    case SKARV_CQP_CMD_MANAGE_HMC_PM_FUNC_TABLE:
      // Always posted on the device's CQP; the low byte of the VF id is
      // the function table's VF index.
      return skarv_sc_manage_hmc_pm_func_table(static_cast<SKARV_DEVICE*>(request->object)->cqp,
                                               op.manage_hmc_pm.scratch,
                                               static_cast<std::uint8_t>(op.manage_hmc_pm.info.vf_id & 0xFFu),
                                               op.manage_hmc_pm.info.free_flag, 1);
    // The object is the CQP and the QP travels in the operands, unlike modify, flush and destroy,
    // where the object is the QP itself.
    case SKARV_CQP_CMD_SUSPEND_QP:
      // Always posted.
      return skarv_sc_suspend_qp(static_cast<SKARV_CQP*>(request->object),
                                 static_cast<SKARV_QP*>(op.suspend_resume.qp), op.suspend_resume.scratch);
    case SKARV_CQP_CMD_RESUME_QP:
      return skarv_sc_resume_qp(static_cast<SKARV_CQP*>(request->object),
                                static_cast<SKARV_QP*>(op.suspend_resume.qp), op.suspend_resume.scratch);
    case SKARV_CQP_CMD_MANAGE_VF_PBLE_BP:
      return skarv_manage_vf_pble_bp_wqe(static_cast<SKARV_CQP*>(request->object), &op.manage_vf_pble_bp.info,
                                         op.manage_vf_pble_bp.scratch, post);
    default:
      // Code 0 names no operation.
      return SKARV_ERR_NOT_SUPPORTED;
  }
}

// Equal head and tail mean an empty ring. If the last slot were filled too, head would meet tail
// again and full would look like empty, hence the slot kept free.
bool skarv_cqp_ring_is_full(const SKARV_CQP* cqp) {
  const SKARV_RING& ring = cqp->sq_ring;
  // The remainder is the number of used slots; adding size first keeps the difference from going
  // below zero after head has wrapped. With size 8, head 2 and tail 3 it is (2 + 8 - 3) % 8 = 7,
  // and 7 + 1 equals 8, so the ring is full. The size must not be 0.
  return ring.size == (ring.head + ring.size - ring.tail) % ring.size + 1;
}
