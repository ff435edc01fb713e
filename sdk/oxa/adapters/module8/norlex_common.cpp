/*
 * Detects whether a PCI function belongs to this family, brings up its admin queue, resets the
 * device and negotiates firmware resources. Detection works from ids the caller has already stored
 * in the NORLEX_HW, and initialisation then builds the admin queue. Resets act directly on
 * registers and poll them, while the version and resource commands travel as descriptors through
 * norlex_aq_send_cmd and so need a running queue. The acquire and release functions add retries to
 * the raw resource commands.
 */
#include "sdk/oxa/adapters/module8/norlex_common.h"

#include <cstring>

#include "sdk/oxa/adapters/module8/norlex_device_ids.h"
#include "sdk/oxa/adapters/module8/norlex_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

// The vendor id alone decides the status. A device id of this vendor other than
// NORLEX_DEV_ID_TARVEL still returns success with NORLEX_MAC_UNKNOWN, so a caller that needs a
// supported chip must test mac_type too. A foreign vendor leaves mac_type as it was.
NORL_STATUS norlex_set_mac_type(NORLEX_HW* hw) {
  norlex_debug(hw, NORLEX_DBG_INIT, "norlex_set_mac_type\n");
  NORL_STATUS status = NORL_SUCCESS;
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) {
    status = NORL_ERR_DEVICE_NOT_SUPPORTED;
  } else {
    hw->mac_type = hw->device_id == NORLEX_DEV_ID_TARVEL ? NORLEX_MAC_TARVEL : NORLEX_MAC_UNKNOWN;
  }
  norlex_debug(hw, NORLEX_DBG_INIT, "found mac_type: %d, status: %d\n",
               static_cast<int>(hw->mac_type), status);
  return status;
}

NORL_STATUS norlex_init_hw(NORLEX_HW* hw) {
  norlex_debug(hw, NORLEX_DBG_INIT, "norlex_init_hw");
  NORL_STATUS status = norlex_set_mac_type(hw);
  if (status != NORL_SUCCESS) return status;
  return norlex_init_ctrlq(hw, NORLEX_CTL_Q_ADMIN);
}

NORL_STATUS norlex_check_reset(NORLEX_HW* hw) {
  // The low six bits count 0 to 63 and ten more are added, so this wait runs 10 to 73 polls of 100
  // ms. A field of 20 gives 30 polls, about 3 seconds.
  const std::uint32_t limit = (norlex_rd32(hw, NORLEX_GLGEN_RSTCTL) & 0x3F) + 10;
  std::uint32_t attempt = 0;
  for (; attempt < limit; ++attempt) {
    if ((norlex_rd32(hw, NORLEX_GLGEN_RSTAT) & 0x3) == 0) break;
    norlex_msec_delay(100);
  }
  if (attempt == limit) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Global reset polling failed to complete.\n");
    return NORL_ERR_RESET_FAILED;
  }
  std::uint32_t value = 0;
  for (std::uint32_t done = 0; done < NORLEX_RESET_DONE_POLLS; ++done) {
    value = norlex_rd32(hw, NORLEX_GLNVM_ULD);
    // Both load bits must be set: 0x08 or 0x10 alone keeps the loop polling, up to 200 times 10
    // ms, about 2 seconds.
    if ((value & NORLEX_GLNVM_ULD_DONE) == NORLEX_GLNVM_ULD_DONE) {
      norlex_debug(hw, NORLEX_DBG_INIT, "Global reset processes done. %d\n", done);
      return NORL_SUCCESS;
    }
    norlex_msec_delay(10);
  }
  norlex_debug(hw, NORLEX_DBG_INIT, "Wait for Reset Done timed out. GLNVM_ULD = 0x%x\n", value);
  return NORL_ERR_RESET_FAILED;
}

NORL_STATUS norlex_pf_reset(NORLEX_HW* hw) {
  // A global reset pending or running: wait for it instead of a PF reset.
  const std::uint32_t loads = norlex_rd32(hw, NORLEX_GLNVM_ULD);
  const std::uint32_t reset_status = norlex_rd32(hw, NORLEX_GLGEN_RSTAT);
  if ((loads & NORLEX_GLNVM_ULD_DONE) != NORLEX_GLNVM_ULD_DONE || (reset_status & 0x3) != 0) {
    return norlex_check_reset(hw) != NORL_SUCCESS ? NORL_ERR_RESET_FAILED : NORL_SUCCESS;
  }
  // The other control bits are written back as read. Bit 0 stays set while the reset runs, so the
  // loop below waits for it to clear, about 2 seconds at most.
  norlex_wr32(hw, NORLEX_PFGEN_CTRL, norlex_rd32(hw, NORLEX_PFGEN_CTRL) | 0x1);
  for (std::uint32_t poll = 0; poll < NORLEX_PF_RESET_POLLS; ++poll) {
    if ((norlex_rd32(hw, NORLEX_PFGEN_CTRL) & 0x1) == 0) return NORL_SUCCESS;
    norlex_msec_delay(10);
  }
  norlex_debug(hw, NORLEX_DBG_INIT, "PF reset polling failed to complete.\n");
  return NORL_ERR_RESET_FAILED;
}

NORL_STATUS norlex_reset(NORLEX_HW* hw, std::uint32_t type) {
  std::uint32_t trigger = 0;
  switch (type) {
    case NORLEX_RESET_PFR:
      return norlex_pf_reset(hw);
    case NORLEX_RESET_CORER:
      norlex_debug(hw, NORLEX_DBG_INIT, "CoreR requested\n");
      trigger = 0x1;
      break;
    case NORLEX_RESET_GLOBR:
      norlex_debug(hw, NORLEX_DBG_INIT, "GlobalR requested\n");
      trigger = 0x2;
      break;
    case NORLEX_RESET_EMPR:
      norlex_debug(hw, NORLEX_DBG_INIT, "EMP Reset requested\n");
      trigger = 0x4;
      break;
    default:
      norlex_debug(hw, NORLEX_DBG_INIT, "Unknown RESET type requested\n");
      return NORL_ERR_OUT_OF_RANGE;
  }
  norlex_wr32(hw, NORLEX_GLGEN_RTRIG, norlex_rd32(hw, NORLEX_GLGEN_RTRIG) | trigger);
  return norlex_check_reset(hw);
}

NORL_STATUS norlex_aq_send_driver_ver(NORLEX_HW* hw, const NORLEX_DRIVER_VER* dv,
                                      NORLEX_CMD_DETAILS* cd) {
  if (dv == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_DRIVER_VER);
  desc.flags |= NORLEX_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, dv->major_ver);
  norl_desc_put8(&desc, 17, dv->minor_ver);
  norl_desc_put8(&desc, 18, dv->build_ver);
  norl_desc_put8(&desc, 19, dv->subbuild_ver);
  std::uint16_t length = 0;
  // The length ends at the first zero or non-ASCII byte and cannot pass the field: "Ab1" gives 3,
  // and 32 ASCII bytes without a terminator give 32.
  while (length < sizeof(dv->driver_string) && dv->driver_string[length] != 0 &&
         dv->driver_string[length] < 0x80) {
    ++length;
  }
  std::uint8_t text[sizeof(dv->driver_string)];
  // The send copies its buffer back after the command, so it works on a local copy and the
  // caller's const record stays unchanged.
  std::memcpy(text, dv->driver_string, sizeof(text));
  // A zero length with the string as buffer is refused by the send (-1).
  return norlex_aq_send_cmd(hw, &desc, text, length, cd);
}

NORL_STATUS norlex_aq_req_res(NORLEX_HW* hw, std::uint16_t res, std::uint32_t access,
                              std::uint8_t sdp_number, std::uint32_t* timeout,
                              NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_REQ_RES);
  norl_desc_put16(&desc, 16, res);
  norl_desc_put16(&desc, 18, static_cast<std::uint16_t>(access));
  norl_desc_put32(&desc, 24, sdp_number);
  const NORL_STATUS status = norlex_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  // The send updates the descriptor in place, so offset 20 now holds the firmware's answer. On
  // other failures the caller's timeout keeps its old value, which is why norlex_acquire_res
  // starts it at zero.
  if (timeout != nullptr &&
      (status == NORL_SUCCESS || hw->adminq.sq_last_status == NORLEX_AQ_RC_EBUSY)) {
    *timeout = norl_desc_get32(&desc, 20);
  }
  return status;
}

NORL_STATUS norlex_aq_release_res(NORLEX_HW* hw, std::uint16_t res, std::uint8_t sdp_number,
                                  NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_RELEASE_RES);
  norl_desc_put16(&desc, 16, res);
  norl_desc_put32(&desc, 24, sdp_number);
  return norlex_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norlex_acquire_res(NORLEX_HW* hw, std::uint16_t res, std::uint32_t access) {
  norlex_debug(hw, NORLEX_DBG_RES, "norlex_acquire_res");
  std::uint32_t timeout = 0;
  NORL_STATUS status = norlex_aq_req_res(hw, res, access, 0, &timeout, nullptr);
  if (hw->adminq.sq_last_status == NORLEX_AQ_RC_EEXIST) {
    status = NORL_ERR_AQ_NO_WORK;
  } else {
    if (status != NORL_SUCCESS) {
      norlex_debug(hw, NORLEX_DBG_RES, "resource %d acquire type %d failed.\n", res,
                   static_cast<int>(access));
    }
    // The first answer sets the budget and each retry costs 10: an answer of 25 runs 25, 15, 5, 0,
    // which makes three retries. A first failure other than busy leaves timeout at zero, so
    // nothing is retried, and a later answer of zero also stops the loop.
    std::uint32_t budget = timeout;
    while (status != NORL_SUCCESS && budget != 0 && timeout != 0) {
      norlex_msec_delay(10);
      budget = budget > 10 ? budget - 10 : 0;
      status = norlex_aq_req_res(hw, res, access, 0, &timeout, nullptr);
      if (hw->adminq.sq_last_status == NORLEX_AQ_RC_EEXIST) {
        status = NORL_ERR_AQ_NO_WORK;
        break;
      }
    }
    if (status != NORL_SUCCESS && status != NORL_ERR_AQ_NO_WORK) {
      norlex_debug(hw, NORLEX_DBG_RES, "resource acquire timed out.\n");
    }
  }
  if (status == NORL_ERR_AQ_NO_WORK) {
    if (access == NORLEX_RES_WRITE) {
      norlex_debug(hw, NORLEX_DBG_RES, "resource indicates no work to do.\n");
    } else {
      norlex_debug(hw, NORLEX_DBG_RES, "Warning: NORLEX_ERR_AQ_NO_WORK not expected\n");
    }
  }
  return status;
}

void norlex_release_res(NORLEX_HW* hw, std::uint16_t res) {
  norlex_debug(hw, NORLEX_DBG_RES, "norlex_release_res");
  NORL_STATUS status = norlex_aq_release_res(hw, res, 0, nullptr);
  // Only a timed-out release is sent again, up to sq_cmd_timeout times with 1 ms in between;
  // success or a refusal ends the loop at once.
  for (std::uint32_t tries = 0; status == NORL_ERR_AQ_TIMEOUT && tries < hw->adminq.sq_cmd_timeout;
       ++tries) {
    norlex_msec_delay(1);
    status = norlex_aq_release_res(hw, res, 0, nullptr);
  }
}
