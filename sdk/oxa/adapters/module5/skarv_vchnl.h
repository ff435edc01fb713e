// The virtual channel between a VF and its PF: request and response
// messages (little-endian byte strings), the PF's record of each VF, the
// PF's receive handler with its deferred works, and the VF's requests.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/skarv.h"

// These codes are sent as the first 16 bits of a request, so PF and VF must agree on their values.
inline constexpr std::uint16_t SKARV_VCHNL_OP_GET_VER = 0;
inline constexpr std::uint16_t SKARV_VCHNL_OP_GET_HMC_FCN = 1;
inline constexpr std::uint16_t SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE = 2;
inline constexpr std::uint16_t SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE = 3;
inline constexpr std::uint16_t SKARV_VCHNL_OP_GET_PE_STATS = 4;

// Requests and responses both have a 16-byte header, but with different fields in it.
inline constexpr std::uint32_t SKARV_VCHNL_HEADER_SIZE = 16;
inline constexpr std::uint32_t SKARV_VCHNL_MAX_MSG_SIZE = 544;  // the PF's copy of a request
inline constexpr std::uint32_t SKARV_VCHNL_STATS_SIZE = SKARV_PESTAT_COUNTERS * 8;  // 280
// This bounds the PF's scan of dev->vf_dev. The function ids 16 to 47 below, both ends included,
// also make 32.
inline constexpr std::uint32_t SKARV_MAX_VF_DEVICES = 32;
inline constexpr std::uint8_t SKARV_FIRST_VF_HMC_FN_ID = 16;
inline constexpr std::uint8_t SKARV_LAST_VF_HMC_FN_ID = 47;

// Status values travel in 16 bits on the channel, so a new one must fit that range.
inline constexpr SKARV_STATUS SKARV_ERR_BAD_OPCODE = -46;

// The transport: answers 0 when the message went out.
using SKARV_VCHNL_SEND = SKARV_STATUS (*)(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* msg,
                                          std::uint16_t len);
using SKARV_VCHNL_RECV = SKARV_STATUS (*)(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* msg,
                                          std::uint16_t len);

// The PF's record of one VF (plain zeroed memory; `mem` is its own block).
struct SKARV_VF_DEVICE {
  SKARV_DEVICE* dev;
  SKARV_PESTAT pestat;
  // Its hmc_obj pointer is set to the hmc_obj table further down in this record.
  SKARV_HMC_INFO hmc_info;
  // Holds the request being worked on until it has been answered. The deferred works read their
  // range and the op_ctx from here.
  std::uint8_t msg_buf[SKARV_VCHNL_MAX_MSG_SIZE];
  std::uint32_t vf_id;
  // Used as a busy flag: 1 while a request is in progress, 0 when the next one may come in.
  std::uint32_t msg_count;
  // Becomes 1 after the first add request has set up the VF's HMC.
  std::uint8_t pf_hmc_initialized;
  // This is 0 until skarv_vf_hmc_fcn_done stores the id.
  std::uint16_t hmc_fn_id;
  // Index of this record in dev->vf_dev, needed to clear the entry when the record is freed.
  std::uint16_t vf_slot;
  std::uint8_t stats_initialized;
  SKARV_HMC_OBJ_INFO hmc_obj[SKARV_HMC_OBJ_TYPES];
  // Copy this out before freeing, as it lies within the block it describes.
  FJELK_VIRT_MEM mem;
};

// The VF's one outstanding request.
struct SKARV_VCHNL_PENDING {
  SKARV_DEVICE* dev;
  // Points to the device's shared message buffer, not to storage of its own.
  std::uint8_t* msg;
  // Receives the response's payload; null when only a status is expected.
  void* parm;
  // The exact payload size expected. A response of another size leaves parm untouched.
  std::uint16_t parm_len;
  // Starts at 0 and is replaced by the response's status or by that of a failed send.
  std::int16_t resp_status;
};

// What the PF hands to the HMC-function work hook.
struct SKARV_VCHNL_FCN_WORK {
  // To be called when the operation completes; info carries either the error codes or the new
  // function id.
  SKARV_STATUS (*callback)(SKARV_DEVICE* dev, SKARV_VF_DEVICE* vf_dev, const SKARV_CCQ_CQE_INFO* info);
  SKARV_VF_DEVICE* vf_dev;
  std::uint32_t vf_id;
  std::uint16_t vf_slot;
  std::uint8_t free_flag;
};

// Pairs an add or delete function with the record it works on. The range itself is not here but in
// the record's msg_buf.
struct SKARV_VCHNL_OBJ_WORK {
  void (*callback)(SKARV_VF_DEVICE* vf_dev);
  SKARV_VF_DEVICE* vf_dev;
};

// PF side.
SKARV_STATUS skarv_vchnl_recv_pf(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* msg, std::uint16_t len);
// On a completion error this frees vf_dev.
SKARV_STATUS skarv_vf_hmc_fcn_done(SKARV_DEVICE* dev, SKARV_VF_DEVICE* vf_dev, const SKARV_CCQ_CQE_INFO* info);
void skarv_vf_add_hmc_objs_work(SKARV_VF_DEVICE* vf_dev);
void skarv_vf_del_hmc_objs_work(SKARV_VF_DEVICE* vf_dev);
void vchnl_pf_send_get_ver_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request);
void vchnl_pf_send_get_hmc_fcn_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                                    std::uint16_t hmc_fn_id);
void vchnl_pf_send_get_pe_stats_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                                     const std::uint8_t* stats);
void vchnl_pf_send_error_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                              std::int16_t status);

// VF side.
SKARV_STATUS skarv_vchnl_recv_vf(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* msg, std::uint16_t len);
SKARV_STATUS skarv_vchnl_vf_get_ver(SKARV_DEVICE* dev, std::uint32_t* version);
SKARV_STATUS skarv_vchnl_vf_get_hmc_fcn(SKARV_DEVICE* dev, std::uint16_t* hmc_fn_id);
SKARV_STATUS skarv_vchnl_vf_add_hmc_objs(SKARV_DEVICE* dev, std::uint32_t type, std::uint32_t start,
                                         std::uint32_t count);
SKARV_STATUS skarv_vchnl_vf_del_hmc_obj(SKARV_DEVICE* dev, std::uint32_t type, std::uint32_t start,
                                        std::uint32_t count);
// stats must have room for SKARV_VCHNL_STATS_SIZE bytes, which arrive as little-endian 64-bit
// counters.
SKARV_STATUS skarv_vchnl_vf_get_pe_stats(SKARV_DEVICE* dev, std::uint8_t* stats);
SKARV_STATUS vchnl_vf_send_get_ver_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending);
SKARV_STATUS vchnl_vf_send_get_hmc_fcn_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending);
SKARV_STATUS vchnl_vf_send_get_pe_stats_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending);
SKARV_STATUS vchnl_vf_send_add_hmc_objs_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint32_t type,
                                            std::uint32_t start, std::uint32_t count);
SKARV_STATUS vchnl_vf_send_del_hmc_objs_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint32_t type,
                                            std::uint32_t start, std::uint32_t count);

// The VF devices' HMC on the PF.
SKARV_VF_DEVICE* skarv_find_vf_dev(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
SKARV_HMC_INFO* skarv_find_vf_hmc_info(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id);
// A null counts selects the maximum for each object type.
SKARV_STATUS skarv_pf_init_vfhmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, const std::uint32_t* counts);

// Host hooks of the channel, empty in this system.
SKARV_STATUS skarv_vchnl_wait_hook(SKARV_DEVICE* dev);
// work points to a local variable of the caller, so a hook that defers the call must copy its
// contents.
void skarv_vchnl_obj_work_hook(SKARV_DEVICE* dev, const SKARV_VCHNL_OBJ_WORK* work, std::uint16_t vf_slot);
// The same holds here: work is gone once the caller returns. A result other than success is only
// printed by the caller.
SKARV_STATUS skarv_vchnl_fcn_work_hook(SKARV_DEVICE* dev, const SKARV_VCHNL_FCN_WORK* work);
SKARV_STATUS skarv_vf_pble_bp_hook(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, void* request);
