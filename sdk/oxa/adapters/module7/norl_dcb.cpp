#include "sdk/oxa/adapters/module7/norl_dcb.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"

NORL_STATUS norl_aq_stop_lldp(NORL_HW* hw, bool first, bool second, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_STOP_LLDP);
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((first ? 1 : 0) | (second ? 2 : 0)));
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}
