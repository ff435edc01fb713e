// The CQP request dispatcher: one request record becomes the call of the
// WQE builder its code names, counted per code.
#include "sdk/oxa/adapters/module5/skarv_dispatch.h"

SKARV_STATUS skarv_run_cqp_request(SKARV_DEVICE* dev, SKARV_CQP_REQUEST* request) {
  const std::uint8_t cmd = request->cmd;
  // A code above 30 has no counter: refused before anything is written.
  if (cmd >= SKARV_CQP_CMD_COUNT) return SKARV_ERR_NOT_SUPPORTED;
  ++dev->cqp_cmd_stats[cmd];
  SKARV_CQP_REQUEST_OPERANDS& op = request->operands;
  const std::uint8_t post = request->post;
  switch (cmd) {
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
    case SKARV_CQP_CMD_QUERY_FPM_VALUES:
    case SKARV_CQP_CMD_COMMIT_FPM_VALUES: {
      const SKARV_DMA_MEM buffer = {op.fpm.va, op.fpm.pa};
      auto* cqp = static_cast<SKARV_CQP*>(request->object);
      return cmd == SKARV_CQP_CMD_QUERY_FPM_VALUES
                 ? skarv_sc_query_fpm_values(cqp, op.fpm.scratch, op.fpm.hmc_fn_id, &buffer, 1, 3)
                 : skarv_sc_commit_fpm_values(cqp, op.fpm.scratch, op.fpm.hmc_fn_id, &buffer, 1, 3);
    }
    default:
      // Code 0, and the codes whose builders are not part of this control
      // path yet.
      return SKARV_ERR_NOT_SUPPORTED;
  }
}

bool skarv_cqp_ring_is_full(const SKARV_CQP* cqp) {
  const SKARV_RING& ring = cqp->sq_ring;
  return ring.size == (ring.head + ring.size - ring.tail) % ring.size + 1;
}
