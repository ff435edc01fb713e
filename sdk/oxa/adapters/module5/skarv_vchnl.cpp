// The virtual channel: the PF serves its VFs' requests (version, HMC
// function, HMC object ranges, statistics) and answers each with a
// response; a VF sends its requests and takes the responses. The transport
// is the device's send callback; the PF's deferred works run wherever the
// host's hooks put them (nowhere in this system).
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kVchnlPrintMask = 0x20000;
constexpr std::uint32_t kVchnlErrorMask = 0x40;
// These lengths count the whole message, 16-byte header included: a range request is 16 + 12 = 28,
// the statistics 16 + 280 = 296, the version 16 + 4 = 20 and the function id 16 + 2 = 18. The
// 17-byte forms carry one zero byte after the header.
constexpr std::uint16_t kVchnlSmallRequest = 17;
constexpr std::uint16_t kVchnlRangeRequest = 28;
constexpr std::uint16_t kVchnlStatsMessage = 296;
constexpr std::uint16_t kVchnlStatusResponse = 17;
constexpr std::uint16_t kVchnlVersionResponse = 20;
constexpr std::uint16_t kVchnlFcnResponse = 18;

// Assembling the value byte by byte makes the result independent of host byte order and of the
// alignment of p: the bytes 34 12 (hex) read as 0x1234.
std::uint16_t VchnlGet16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t VchnlGet32(const std::uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t VchnlGet64(const std::uint8_t* p) { return VchnlGet32(p) | std::uint64_t{VchnlGet32(p + 4)} << 32; }
void VchnlPut16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void VchnlPut32(std::uint8_t* p, std::uint32_t v) {
  VchnlPut16(p, static_cast<std::uint16_t>(v));
  VchnlPut16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
void VchnlPut64(std::uint8_t* p, std::uint64_t v) {
  VchnlPut32(p, static_cast<std::uint32_t>(v));
  VchnlPut32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The device holds the callback in an untyped form, so it is cast back here. The result can be
// null, and both users test it before calling.
SKARV_VCHNL_SEND VchnlSender(const SKARV_DEVICE* dev) { return reinterpret_cast<SKARV_VCHNL_SEND>(dev->vchnl_send); }

// A response: zeroed, the request's op_ctx echoed, length and status set.
void VchnlRespond(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request, std::int16_t status,
                  std::uint16_t len, const void* payload, std::uint16_t payload_len, const char* name,
                  const char* failure) {
  // The buffer has the size of the largest response, so len must not exceed 296 and payload_len
  // must not exceed 280.
  std::uint8_t message[kVchnlStatsMessage] = {};
  // Requests and responses lay out their headers differently. A request has op at 0, length at 4
  // and op_ctx at 8; a response has op_ctx at 0, length at 8 and status at 10. Both put the
  // payload at 16.
  VchnlPut64(message, VchnlGet64(request + 8));
  VchnlPut16(message + 8, len);
  // A negative status survives the trip as 16 bits: -46 goes out as 0xFFD2, and the VF casts it
  // back to a signed value.
  VchnlPut16(message + 10, static_cast<std::uint16_t>(status));
  if (payload != nullptr) std::memcpy(message + SKARV_VCHNL_HEADER_SIZE, payload, payload_len);
  const SKARV_VCHNL_SEND send = VchnlSender(dev);
  const SKARV_STATUS sent = send != nullptr ? send(dev, vf_id, message, len) : SKARV_ERR_NO_CHANNEL;
  // A failed send is only logged. The functions that answer through here return nothing, so their
  // callers cannot tell whether the VF got the message.
  if (sent != SKARV_SUCCESS) (void)OxaDebugPrint(kVchnlErrorMask, failure, name, static_cast<unsigned>(sent));
}

// The payload of an object-range request: type, start, count.
void VchnlRange(const std::uint8_t* msg, std::uint32_t* type, std::uint32_t* start, std::uint32_t* count) {
  *type = VchnlGet16(msg + 16);
  *start = VchnlGet32(msg + 20);
  *count = VchnlGet32(msg + 24);
}

// Creates the PF's record for a VF that asks for its HMC function for the first time. No function
// id is sent from here: the reply comes from skarv_vf_hmc_fcn_done once the work has completed. An
// allocation failure is reported to the VF, and the caller still gets success.
SKARV_STATUS VchnlNewVfDevice(SKARV_DEVICE* dev, std::uint32_t vf_id, std::uint32_t slot, const std::uint8_t* msg,
                              std::uint16_t len) {
  FJELK_VIRT_MEM mem{};
  if (skarv_alloc_virt(dev->hw, &mem, sizeof(SKARV_VF_DEVICE)) != SKARV_SUCCESS || mem.va == nullptr) {
    skarv_print(dev, kVchnlPrintMask, "VF%u Unable to allocate a VF device structure.\n", vf_id);
    vchnl_pf_send_error_resp(dev, vf_id, msg, static_cast<std::int16_t>(SKARV_ERR_NO_MEMORY));
    return SKARV_SUCCESS;
  }
  auto* vf = static_cast<SKARV_VF_DEVICE*>(mem.va);
  // The clearing must come before mem is stored, or it would wipe the descriptor needed later to
  // free this block.
  std::memset(vf, 0, sizeof *vf);
  vf->mem = mem;
  vf->stats_initialized = 0;
  vf->dev = dev;
  // The record starts out busy, because the request that created it is still unanswered.
  // skarv_vf_hmc_fcn_done sets the count back to 0.
  vf->msg_count = 1;
  vf->vf_id = vf_id;
  vf->vf_slot = static_cast<std::uint16_t>(slot);
  vf->pf_hmc_initialized = 0;
  // The HMC info points into the same record, so a record must not be copied or moved to another
  // address.
  vf->hmc_info.hmc_obj = vf->hmc_obj;
  skarv_print(dev, kVchnlPrintMask, "vf_dev %p, hmc_info %p, hmc_obj %p\n", static_cast<void*>(vf),
              static_cast<void*>(&vf->hmc_info), static_cast<void*>(vf->hmc_obj));
  // The slot is filled before the work is handed over, because the completion handler clears this
  // slot when the operation fails.
  dev->vf_dev[slot] = vf;
  // The reply is built later from this copy, which supplies the op_ctx to echo.
  // skarv_vchnl_recv_pf has already limited len to the size of msg_buf.
  std::memcpy(vf->msg_buf, msg, len);
  const SKARV_VCHNL_FCN_WORK work = {skarv_vf_hmc_fcn_done, vf, vf_id, vf->vf_slot, 0};
  if (skarv_vchnl_fcn_work_hook(dev, &work) != SKARV_SUCCESS)
    skarv_print(dev, kVchnlPrintMask, "VF%u error CQP HMC Function operation.\n", vf_id);
  if (skarv_device_init_pestat(&vf->pestat) != 0)
    skarv_print(dev, kVchnlPrintMask, "VF%u - skarv_device_init_pestat failed\n", vf_id);
  vf->pestat.ops.init(&vf->pestat, static_cast<std::uint8_t>(vf->hmc_fn_id), dev->hw, 0);
  vf->stats_initialized = 1;
  return SKARV_SUCCESS;
}

}  // namespace

// ---- PF side ----

void vchnl_pf_send_get_ver_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request) {
  // The PF answers with version 0, sent as four zero bytes.
  std::uint8_t version[4] = {};
  VchnlRespond(dev, vf_id, request, 0, kVchnlVersionResponse, version, sizeof version, "vchnl_pf_send_get_ver_resp",
               "%s: vchnl_pf_send_get_ver_resp: virt channel send failed 0x%x\n");
}

void vchnl_pf_send_get_hmc_fcn_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                                    std::uint16_t hmc_fn_id) {
  std::uint8_t id[2];
  VchnlPut16(id, hmc_fn_id);
  VchnlRespond(dev, vf_id, request, 0, kVchnlFcnResponse, id, sizeof id, "vchnl_pf_send_get_hmc_fcn_resp",
               "%s: vchnl_send_get_hmc_fcn_resp: virt channel send failed 0x%x\n");
}

// stats must hold 280 bytes that are already in little-endian order, as they are copied unchanged.
void vchnl_pf_send_get_pe_stats_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                                     const std::uint8_t* stats) {
  VchnlRespond(dev, vf_id, request, 0, kVchnlStatsMessage, stats, SKARV_VCHNL_STATS_SIZE,
               "vchnl_pf_send_get_pe_stats_resp", "%s: vchnl_pf_send_get_pe_stats_resp: virt channel send failed 0x%x\n");
}

// With status 0 this also serves as the plain acknowledgement of an add or delete request. The
// response carries no payload beyond its one zero byte.
void vchnl_pf_send_error_resp(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* request,
                              std::int16_t status) {
  VchnlRespond(dev, vf_id, request, status, kVchnlStatusResponse, nullptr, 0, "vchnl_pf_send_error_resp",
               "%s: vchnl_send_unsupported_resp: virt channel send failed 0x%x\n");
}

// Checks a VF's message, finds the sender's record and either answers at once or passes the work
// to a hook. The return value is for the host; the VF learns the outcome only from a response.
SKARV_STATUS skarv_vchnl_recv_pf(SKARV_DEVICE* dev, std::uint32_t vf_id, const std::uint8_t* msg, std::uint16_t len) {
  if (dev == nullptr || msg == nullptr || len == 0) return SKARV_ERR_PARAM;
  if (dev->vchnl_send == nullptr) return SKARV_ERR_NO_CHANNEL;
  // A VF's message is outside input: it must hold its header, fit the copy
  // the PF keeps and, for an object range, its payload.
  if (len < SKARV_VCHNL_HEADER_SIZE) return SKARV_ERR_INVALID_SIZE;
  // The header is known to be complete at this point, so an oversized message can still be
  // answered with its own op_ctx.
  if (len > SKARV_VCHNL_MAX_MSG_SIZE) {
    vchnl_pf_send_error_resp(dev, vf_id, msg, static_cast<std::int16_t>(SKARV_ERR_INVALID_SIZE));
    return SKARV_ERR_INVALID_SIZE;
  }
  const std::uint16_t op = VchnlGet16(msg);
  // The version is answered before the record lookup, so a VF can ask for it before it has a
  // record and while another of its requests is in progress.
  if (op == SKARV_VCHNL_OP_GET_VER) {
    vchnl_pf_send_get_ver_resp(dev, vf_id, msg);
    return SKARV_SUCCESS;
  }
  SKARV_VF_DEVICE* vf = nullptr;
  // The value 32 means that no free slot has been found, as valid slots run from 0 to 31.
  std::uint32_t empty = SKARV_MAX_VF_DEVICES;
  // One pass finds both the sender's record and the lowest free slot. It does not stop at the
  // first gap, since the record may sit behind it: with slot 0 empty and the VF in slot 3, both
  // are noted.
  for (std::uint32_t slot = 0; slot < SKARV_MAX_VF_DEVICES; ++slot) {
    auto* candidate = static_cast<SKARV_VF_DEVICE*>(dev->vf_dev[slot]);
    if (candidate == nullptr) {
      if (empty == SKARV_MAX_VF_DEVICES) empty = slot;
    } else if (vf == nullptr && candidate->vf_id == vf_id) {
      vf = candidate;
    }
  }
  if (vf != nullptr) {
    // A VF has one request in progress at a time. A further one is dropped without a response,
    // which keeps msg_buf intact for the work still using it.
    if (vf->msg_count != 0) {
      skarv_print(dev, kVchnlPrintMask, "VF%u already has a channel message in progress.\n", vf_id);
      return SKARV_SUCCESS;
    }
    vf->msg_count = 1;
  }
  switch (op) {
    case SKARV_VCHNL_OP_GET_HMC_FCN:
      // A VF that already has a record gets the stored id again, and no second record is made.
      if (vf != nullptr) {
        vchnl_pf_send_get_hmc_fcn_resp(dev, vf_id, msg, vf->hmc_fn_id);
      } else if (empty < SKARV_MAX_VF_DEVICES) {
        return VchnlNewVfDevice(dev, vf_id, empty, msg, len);
      } else {
        vchnl_pf_send_error_resp(dev, vf_id, msg, static_cast<std::int16_t>(SKARV_ERR_NO_MEMORY));
      }
      break;
    case SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE:
    case SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE: {
      // Without a record there is no HMC to change, so the request is dropped without a response.
      if (vf == nullptr) break;
      std::uint32_t type = 0, start = 0, count = 0;
      // The payload covers bytes 16 to 27, so it is read only when len is at least 28.
      if (len >= kVchnlRangeRequest) VchnlRange(msg, &type, &start, &count);
      if (len < kVchnlRangeRequest || type >= SKARV_HMC_OBJ_TYPES) {
        // The type indexes the VF's 15-entry object table.
        vchnl_pf_send_error_resp(dev, vf_id, msg, static_cast<std::int16_t>(SKARV_ERR_INVALID_SIZE));
        // No work will run for this request, so the record is released here; otherwise later
        // messages from the VF would be dropped as still in progress.
        vf->msg_count = 0;
        return SKARV_ERR_INVALID_SIZE;
      }
      // The work reads its range from this copy, as msg belongs to the caller and need not outlive
      // this call.
      std::memcpy(vf->msg_buf, msg, len);
      const SKARV_VCHNL_OBJ_WORK work = {
          op == SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE ? skarv_vf_add_hmc_objs_work : skarv_vf_del_hmc_objs_work, vf};
      skarv_vchnl_obj_work_hook(dev, &work, vf->vf_slot);
      break;
    }
    case SKARV_VCHNL_OP_GET_PE_STATS: {
      if (vf == nullptr) break;
      std::uint8_t block[SKARV_VCHNL_STATS_SIZE];
      // The lock covers both the counter update and the encoding, so the block is one consistent
      // set of totals. It is released before the response goes out, so the send callback does not
      // run under it.
      fjelk_acquire_spinlock(&dev->pestat_lock);
      vf->pestat.ops.read_all(&vf->pestat, vf->pestat.totals);
      // Counter k goes to byte 8 * k; the last of the 35 counters fills bytes 272 to 279.
      for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS; ++k) VchnlPut64(block + 8 * k, vf->pestat.totals[k]);
      fjelk_release_spinlock(&dev->pestat_lock);
      vchnl_pf_send_get_pe_stats_resp(dev, vf_id, msg, block);
      vf->msg_count = 0;
      break;
    }
    default:
      (void)OxaDebugPrint(kVchnlErrorMask, "%s: skarv_vchnl_recv_pf: Invalid OpCode 0x%x\n", "skarv_vchnl_recv_pf",
                          op);
      vchnl_pf_send_error_resp(dev, vf_id, msg, static_cast<std::int16_t>(SKARV_ERR_BAD_OPCODE));
      break;
  }
  return SKARV_SUCCESS;
}

// Completes the request begun in VchnlNewVfDevice. On error it gives up the record and frees it,
// so the caller must not use vf afterwards; on success it stores the function id and answers the
// VF.
SKARV_STATUS skarv_vf_hmc_fcn_done(SKARV_DEVICE* dev, SKARV_VF_DEVICE* vf, const SKARV_CCQ_CQE_INFO* info) {
  if (info->error != 0) {
    skarv_print(dev, kVchnlPrintMask, "CQP Completion Error on Get HMC Function.  Maj = 0x%04x, Minor = 0x%04x\n",
                info->maj_err_code, info->min_err_code);
    dev->vf_dev[vf->vf_slot] = nullptr;
    // The error goes out before the memory is freed, because vf_id and the stored request are read
    // from the record.
    vchnl_pf_send_error_resp(dev, vf->vf_id, vf->msg_buf, static_cast<std::int16_t>(SKARV_ERR_CQP_COMPL_ERROR));
    // The descriptor lies inside the block it describes, so a local copy is passed to the free
    // call.
    FJELK_VIRT_MEM mem = vf->mem;
    return skarv_free_virt_mem(dev->hw, &mem);
  }
  skarv_print(dev, kVchnlPrintMask, "CQP Completion Operation Return information = 0x%08x\n", info->op_ret_val);
  // The low 16 bits of the completion's return value are the function id.
  vf->hmc_fn_id = static_cast<std::uint16_t>(info->op_ret_val);
  // The statistics were placed before the function was known: place them
  // at the VF's own function now.
  vf->pestat.ops.init(&vf->pestat, static_cast<std::uint8_t>(vf->hmc_fn_id), dev->hw, 0);
  vchnl_pf_send_get_hmc_fcn_resp(dev, vf->vf_id, vf->msg_buf, vf->hmc_fn_id);
  vf->msg_count = 0;
  return SKARV_SUCCESS;
}

// Carries out an add request from the copy in msg_buf. The VF is answered on each path and
// msg_count is cleared after the answer, which lets the next request in.
void skarv_vf_add_hmc_objs_work(SKARV_VF_DEVICE* vf) {
  SKARV_DEVICE* dev = vf->dev;
  SKARV_STATUS status = SKARV_SUCCESS;
  // The VF's HMC is set up on its first add request. The flag stays 0 when that fails, so the next
  // add tries again.
  if (vf->pf_hmc_initialized == 0) {
    status = skarv_pf_init_vfhmc(dev, static_cast<std::uint8_t>(vf->hmc_fn_id), nullptr);
    if (status != SKARV_SUCCESS) {
      vchnl_pf_send_error_resp(dev, vf->vf_id, vf->msg_buf, static_cast<std::int16_t>(status));
      vf->msg_count = 0;
      return;
    }
    vf->pf_hmc_initialized = 1;
  }
  std::uint32_t type = 0, start = 0, count = 0;
  VchnlRange(vf->msg_buf, &type, &start, &count);
  // The type is checked before use, as it selects an entry of hmc_obj, which has
  // SKARV_HMC_OBJ_TYPES entries.
  if (type >= SKARV_HMC_OBJ_TYPES) {
    status = SKARV_ERR_INVALID_SIZE;
  } else {
    SKARV_HMC_CREATE_OBJ_INFO info{};
    info.hmc_info = &vf->hmc_info;
    info.is_pf = 0;
    info.rsrc_type = type;
    // PBLE objects get paged backing; the other types get direct backing.
    info.entry_type = type == SKARV_HMC_OBJ_PBLE ? SKARV_SD_TYPE_PAGED : SKARV_SD_TYPE_DIRECT;
    info.start_idx = start;
    info.count = count;
    skarv_print(dev, kVchnlPrintMask, "SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add %u type %u objects\n", count, type);
    status = skarv_sc_create_hmc_obj(dev, &info);
    if (status == SKARV_SUCCESS) vf->hmc_obj[type].cnt = count;
  }
  vchnl_pf_send_error_resp(dev, vf->vf_id, vf->msg_buf, static_cast<std::int16_t>(status));
  vf->msg_count = 0;
}

void skarv_vf_del_hmc_objs_work(SKARV_VF_DEVICE* vf) {
  SKARV_DEVICE* dev = vf->dev;
  SKARV_STATUS status = SKARV_SUCCESS;
  // If no add request has set up the HMC, there is nothing to delete, and the VF is answered with
  // success.
  if (vf->pf_hmc_initialized != 0) {
    std::uint32_t type = 0, start = 0, count = 0;
    VchnlRange(vf->msg_buf, &type, &start, &count);
    if (type >= SKARV_HMC_OBJ_TYPES) {
      status = SKARV_ERR_INVALID_SIZE;
    } else {
      SKARV_HMC_DEL_OBJ_INFO info{};
      info.hmc_info = &vf->hmc_info;
      info.is_pf = 0;
      info.rsrc_type = type;
      info.start_idx = start;
      info.count = count;
      skarv_print(dev, kVchnlPrintMask, "SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE.  Delete %u type %u objects\n", count,
                  type);
      status = skarv_sc_del_hmc_obj(dev, &info);
    }
  }
  vchnl_pf_send_error_resp(dev, vf->vf_id, vf->msg_buf, static_cast<std::int16_t>(status));
  vf->msg_count = 0;
}

// ---- VF HMC on the PF ----

SKARV_VF_DEVICE* skarv_find_vf_dev(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  // Empty slots are skipped, and the first match in slot order is returned.
  for (void* slot : dev->vf_dev) {
    auto* vf = static_cast<SKARV_VF_DEVICE*>(slot);
    // The stored id has 16 bits but only its low 8 are compared, so 0x0110 would match 0x10.
    if (vf != nullptr && static_cast<std::uint8_t>(vf->hmc_fn_id) == hmc_fn_id) return vf;
  }
  return nullptr;
}

SKARV_HMC_INFO* skarv_find_vf_hmc_info(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  SKARV_VF_DEVICE* vf = skarv_find_vf_dev(dev, hmc_fn_id);
  // The result points into the VF's record and is valid only as long as that record exists.
  return vf != nullptr ? &vf->hmc_info : nullptr;
}

// Sets up the HMC of one VF function and then its object counts. counts, when given, must have
// SKARV_HMC_OBJ_TYPES entries; with null, each type gets its maximum. The function id must already
// be stored in a VF record, or the lookup ends in SKARV_ERR_BAD_PTR.
SKARV_STATUS skarv_pf_init_vfhmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, const std::uint32_t* counts) {
  if (hmc_fn_id < SKARV_FIRST_VF_HMC_FN_ID || hmc_fn_id > SKARV_LAST_VF_HMC_FN_ID) {
    skarv_print(dev, kVchnlErrorMask, "skarv_pf_init_vfhmc: invalid vf_hmc_fn_id  0x%x\n", hmc_fn_id);
    return SKARV_ERR_INVALID_HMCFN_ID;
  }
  const SKARV_STATUS initialised = skarv_sc_init_iw_hmc(dev, hmc_fn_id);
  if (initialised != SKARV_SUCCESS) return initialised;
  SKARV_HMC_INFO* info = skarv_find_vf_hmc_info(dev, hmc_fn_id);
  if (info == nullptr) return SKARV_ERR_BAD_PTR;
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type)
    info->hmc_obj[type].cnt = counts != nullptr ? counts[type] : info->hmc_obj[type].max_cnt;
  return SKARV_SUCCESS;
}

// ---- VF side ----

namespace {

// failure is a format string: sender fills its %s and the send status its 0x%x.
struct VchnlRequestKind {
  const char* sender;
  const char* failure;
};

// range: the 12 payload bytes of an object-range request, or none.
SKARV_STATUS VchnlSend(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint16_t op, std::uint16_t len,
                       const VchnlRequestKind& kind, const std::uint8_t* range = nullptr) {
  std::uint8_t* msg = pending->msg;
  std::memset(msg, 0, kVchnlSmallRequest);
  // The address of the pending record serves as op_ctx. The PF echoes it, and skarv_vchnl_recv_vf
  // uses it to match the response to this request.
  VchnlPut64(msg + 8, reinterpret_cast<std::uintptr_t>(pending));
  VchnlPut16(msg + 4, len);
  VchnlPut16(msg, op);
  VchnlPut16(msg + 2, 0);
  if (range != nullptr) std::memcpy(msg + SKARV_VCHNL_HEADER_SIZE, range, kVchnlRangeRequest - SKARV_VCHNL_HEADER_SIZE);
  const SKARV_VCHNL_SEND send = VchnlSender(dev);
  if (send == nullptr) return SKARV_ERR_NO_CHANNEL;
  // A transport may deliver the response before the send returns: only a
  // failed send's status replaces what the response brought.
  const SKARV_STATUS sent = send(dev, 0, msg, len);
  if (sent != SKARV_SUCCESS) {
    (void)OxaDebugPrint(kVchnlErrorMask, kind.failure, kind.sender, static_cast<unsigned>(sent));
    pending->resp_status = static_cast<std::int16_t>(sent);
  }
  return sent;
}

// Sends one request and waits for its response; the request buffer forgets
// the pending record afterwards, so a late response finds nothing to fill.
SKARV_STATUS VchnlRequest(SKARV_DEVICE* dev, const char* name, void* parm, std::uint16_t parm_len,
                          SKARV_STATUS (*sender)(SKARV_DEVICE*, SKARV_VCHNL_PENDING*, std::uint32_t, std::uint32_t,
                                                 std::uint32_t),
                          std::uint32_t type, std::uint32_t start, std::uint32_t count) {
  // The record lives on this stack frame while its address sits in the device's one message
  // buffer. A second request on the same device would overwrite both message and address, so
  // callers must run requests one at a time.
  SKARV_VCHNL_PENDING pending = {dev, dev->vchnl_msg_buf, parm, parm_len, 0};
  SKARV_STATUS status = sender(dev, &pending, type, start, count);
  if (status != SKARV_SUCCESS) {
    // A device without a send callback is reported through the status only, without a print.
    if (status != SKARV_ERR_NO_CHANNEL)
      skarv_print(dev, kVchnlErrorMask, "%s Send message failed 0x%0x\n", name, static_cast<unsigned>(status));
  } else {
    const SKARV_STATUS waited = skarv_vchnl_wait_hook(dev);
    // A failed wait takes precedence; otherwise the result is the status stored from the response.
    status = waited == SKARV_SUCCESS ? SKARV_STATUS{pending.resp_status} : waited;
  }
  VchnlPut64(dev->vchnl_msg_buf + 8, 0);
  return status;
}

// This and the next two functions give requests without a range the signature VchnlRequest
// expects, and ignore the range arguments.
SKARV_STATUS VchnlVerSender(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* p, std::uint32_t, std::uint32_t, std::uint32_t) {
  return vchnl_vf_send_get_ver_req(dev, p);
}
SKARV_STATUS VchnlFcnSender(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* p, std::uint32_t, std::uint32_t, std::uint32_t) {
  return vchnl_vf_send_get_hmc_fcn_req(dev, p);
}
SKARV_STATUS VchnlStatsSender(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* p, std::uint32_t, std::uint32_t,
                              std::uint32_t) {
  return vchnl_vf_send_get_pe_stats_req(dev, p);
}

// Builds the 12 payload bytes: type at 0, two zero bytes, start at 4 and count at 8. Type 3, start
// 256 and count 5 become 03 00 00 00, 00 01 00 00, 05 00 00 00 in hex. Only the low 16 bits of
// type are sent.
SKARV_STATUS VchnlRangeSend(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint16_t op, std::uint32_t type,
                            std::uint32_t start, std::uint32_t count, const VchnlRequestKind& kind) {
  std::uint8_t range[kVchnlRangeRequest - SKARV_VCHNL_HEADER_SIZE] = {};
  VchnlPut16(range, static_cast<std::uint16_t>(type));
  VchnlPut32(range + 4, start);
  VchnlPut32(range + 8, count);
  return VchnlSend(dev, pending, op, kVchnlRangeRequest, kind, range);
}

}  // namespace

SKARV_STATUS vchnl_vf_send_get_ver_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending) {
  return VchnlSend(dev, pending, SKARV_VCHNL_OP_GET_VER, kVchnlSmallRequest,
                   {"vchnl_vf_send_get_ver_req", "%s: vchnl_send_get_hmc_fcn_req: virt channel send failed 0x%x\n"});
}

SKARV_STATUS vchnl_vf_send_get_hmc_fcn_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending) {
  return VchnlSend(dev, pending, SKARV_VCHNL_OP_GET_HMC_FCN, kVchnlSmallRequest,
                   {"vchnl_vf_send_get_hmc_fcn_req",
                    "%s: vchnl_send_get_hmc_fcn_req: virt channel send failed 0x%x\n"});
}

SKARV_STATUS vchnl_vf_send_get_pe_stats_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending) {
  return VchnlSend(dev, pending, SKARV_VCHNL_OP_GET_PE_STATS, kVchnlStatsMessage,
                   {"vchnl_vf_send_get_pe_stats_req",
                    "%s: vchnl_vf_send_get_pe_stats_req: virt channel send failed 0x%x\n"});
}

SKARV_STATUS vchnl_vf_send_add_hmc_objs_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint32_t type,
                                            std::uint32_t start, std::uint32_t count) {
  return VchnlRangeSend(dev, pending, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE, type, start, count,
                        {"vchnl_vf_send_add_hmc_objs_req",
                         "%s: vchnl_vf_send_add_hmc_objs_req: virt channel send failed 0x%x\n"});
}

SKARV_STATUS vchnl_vf_send_del_hmc_objs_req(SKARV_DEVICE* dev, SKARV_VCHNL_PENDING* pending, std::uint32_t type,
                                            std::uint32_t start, std::uint32_t count) {
  return VchnlRangeSend(dev, pending, SKARV_VCHNL_OP_DEL_HMC_OBJ_RANGE, type, start, count,
                        {"vchnl_vf_send_del_hmc_objs_req",
                         "%s: vchnl_vf_send_add_hmc_objs_req: virt channel send failed 0x%x\n"});
}

SKARV_STATUS skarv_vchnl_vf_get_ver(SKARV_DEVICE* dev, std::uint32_t* version) {
  std::uint8_t raw[4] = {};
  const SKARV_STATUS status = VchnlRequest(dev, "skarv_vchnl_vf_get_ver", raw, sizeof raw, VchnlVerSender, 0, 0, 0);
  // The value is written even when the request failed, and is then 0 unless a payload arrived, so
  // the status must be checked first.
  if (version != nullptr) *version = VchnlGet32(raw);
  return status;
}

SKARV_STATUS skarv_vchnl_vf_get_hmc_fcn(SKARV_DEVICE* dev, std::uint16_t* hmc_fn_id) {
  std::uint8_t raw[2] = {};
  const SKARV_STATUS status =
      VchnlRequest(dev, "skarv_vchnl_vf_get_hmc_fcn", raw, sizeof raw, VchnlFcnSender, 0, 0, 0);
  // As with the version, an id of 0 may just mean that no payload came; the status decides.
  if (hmc_fn_id != nullptr) *hmc_fn_id = VchnlGet16(raw);
  return status;
}

SKARV_STATUS skarv_vchnl_vf_add_hmc_objs(SKARV_DEVICE* dev, std::uint32_t type, std::uint32_t start,
                                         std::uint32_t count) {
  // The lambda captures nothing, so it converts to the plain function pointer VchnlRequest takes.
  // No payload is expected back, only a status.
  return VchnlRequest(
      dev, "skarv_vchnl_vf_add_hmc_objs", nullptr, 0,
      [](SKARV_DEVICE* d, SKARV_VCHNL_PENDING* p, std::uint32_t t, std::uint32_t s, std::uint32_t c) {
        return vchnl_vf_send_add_hmc_objs_req(d, p, t, s, c);
      },
      type, start, count);
}

SKARV_STATUS skarv_vchnl_vf_del_hmc_obj(SKARV_DEVICE* dev, std::uint32_t type, std::uint32_t start,
                                        std::uint32_t count) {
  return VchnlRequest(
      dev, "skarv_vchnl_vf_del_hmc_obj", nullptr, 0,
      [](SKARV_DEVICE* d, SKARV_VCHNL_PENDING* p, std::uint32_t t, std::uint32_t s, std::uint32_t c) {
        return vchnl_vf_send_del_hmc_objs_req(d, p, t, s, c);
      },
      type, start, count);
}

SKARV_STATUS skarv_vchnl_vf_get_pe_stats(SKARV_DEVICE* dev, std::uint8_t* stats) {
  return VchnlRequest(dev, "skarv_vchnl_vf_get_pe_stats", stats, static_cast<std::uint16_t>(SKARV_VCHNL_STATS_SIZE),
                      VchnlStatsSender, 0, 0, 0);
}

// Takes a response on the VF and fills in the request waiting for it. Messages that are too short,
// or that answer no outstanding request, are ignored, and the result is success in each case.
SKARV_STATUS skarv_vchnl_recv_vf(SKARV_DEVICE* dev, std::uint32_t, const std::uint8_t* msg, std::uint16_t len) {
  if (dev == nullptr || msg == nullptr || len < SKARV_VCHNL_HEADER_SIZE) return SKARV_SUCCESS;
  const std::uint64_t outstanding = VchnlGet64(dev->vchnl_msg_buf + 8);
  // An op_ctx of 0 means that nothing is outstanding. The message's value must equal the one kept
  // in the device's own buffer before it is used as a pointer.
  if (outstanding == 0 || VchnlGet64(msg) != outstanding) return SKARV_SUCCESS;
  auto* pending = reinterpret_cast<SKARV_VCHNL_PENDING*>(static_cast<std::uintptr_t>(outstanding));
  // The status is taken before the length test, so an error response without the expected payload
  // still delivers its status.
  pending->resp_status = static_cast<std::int16_t>(VchnlGet16(msg + 10));
  // The payload is copied only when its size is exactly what was asked for; otherwise the caller's
  // buffer stays as it was.
  if (len == pending->parm_len + SKARV_VCHNL_HEADER_SIZE) {
    if (pending->parm != nullptr && pending->parm_len != 0)
      std::memcpy(pending->parm, msg + SKARV_VCHNL_HEADER_SIZE, pending->parm_len);
    skarv_print(dev, kVchnlPrintMask, "%s: Got response, data size %u\n", "skarv_vchnl_recv_vf", pending->parm_len);
  } else {
    skarv_print(dev, kVchnlPrintMask, "%s: error length on response, Got %u, expected %u\n", "skarv_vchnl_recv_vf",
                len, pending->parm_len + SKARV_VCHNL_HEADER_SIZE);
  }
  return SKARV_SUCCESS;
}

// ---- host hooks, empty in this system ----

SKARV_STATUS skarv_vchnl_wait_hook(SKARV_DEVICE*) { return SKARV_SUCCESS; }
// The function in work->callback is what answers the VF and clears msg_count, so a body placed
// here must get it run with work->vf_dev.
void skarv_vchnl_obj_work_hook(SKARV_DEVICE*, const SKARV_VCHNL_OBJ_WORK*, std::uint16_t) {}
// A body placed here must see to it that work->callback runs with the completion info, since that
// call delivers the function id to the VF.
SKARV_STATUS skarv_vchnl_fcn_work_hook(SKARV_DEVICE*, const SKARV_VCHNL_FCN_WORK*) { return SKARV_SUCCESS; }
SKARV_STATUS skarv_vf_pble_bp_hook(SKARV_DEVICE*, std::uint8_t, void*) { return SKARV_SUCCESS; }
