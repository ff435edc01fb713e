/*
 * Builds the firmware commands that set the PHY debug mode and that read or write the adapter's
 * MAC address. The MAC read also parses the answer: it checks a validity bit, bounds the record
 * count by the buffer and copies each LAN address into the matching port record. In switch mode a
 * command names a port and the answer may cover several, otherwise the single port record of the
 * function is used. The port records must therefore exist before the read.
 */
#include "sdk/oxa/adapters/module7/norl_common_phy.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

#include <cstring>

NORL_STATUS norl_aq_set_phy_debug(NORL_HW* hw, std::uint8_t logical_port, std::uint8_t flags, std::uint8_t value,
                                  NORL_CMD_DETAILS* cd) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_PHY_DEBUG);
  norl_desc_put8(&desc, 16, logical_port);
  if (hw->switch_mode) norl_desc_put8(&desc, 17, 1);
  // value goes before flags in the descriptor, the reverse of the parameter order.
  norl_desc_put8(&desc, 18, value);
  norl_desc_put8(&desc, 19, flags);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_manage_mac_read(NORL_HW* hw, void* buffer, std::uint16_t size, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || buffer == nullptr) return NORL_ERR_PARAM;
  if (hw->num_ports == 0) return NORL_ERR_NOT_READY;
  const std::uint32_t records = hw->switch_mode ? NORL_MANAGE_MAC_SWITCH_RECORDS : 1;
  // A record is 8 bytes, so switch mode needs at least 21 * 8 = 168 bytes and the other mode 8.
  if (size < 8 * records) return NORL_ERR_BUF_TOO_SHORT;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_MANAGE_MAC_READ);
  desc.flags |= NORL_AQ_FLAG_BUF;
  if (hw->switch_mode) {
    norl_desc_put8(&desc, 18, 255);
    norl_desc_put8(&desc, 19, 1);
  }
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, size, cd);
  if (status != NORL_SUCCESS) return status;
  const std::uint16_t valid = static_cast<std::uint16_t>(norl_desc_get8(&desc, 16) | (norl_desc_get8(&desc, 17) << 8));
  // The flag word is assembled from two bytes, low byte first. Without bit 4 the records are not
  // looked at and the port records keep their old addresses.
  if (!(valid & 0x10)) {
    norl_debug(hw, NORL_DBG_LAN, "got invalid MAC address\n");
    return NORL_ERR_CFG;
  }
  // The firmware's count is trusted only as far as the buffer reaches.
  std::uint32_t count = norl_desc_get8(&desc, 20);
  if (count > size / 8u) count = size / 8u;
  const auto* record = static_cast<const std::uint8_t*>(buffer);
  for (std::uint32_t r = 0; r < count; ++r, record += 8) {
    // A record holds the port number in byte 0, the address type in byte 1 and the address in
    // bytes 2 to 7.
    if (record[1] != 0) continue;  // not the LAN address
    NORL_PORT_INFO* port = nullptr;
    if (!hw->switch_mode) {
      port = hw->port_info;
    } else {
      for (std::uint32_t p = 0; p < hw->num_ports && hw->port_info != nullptr; ++p) {
        if (hw->port_info[p].lport == record[0]) {
          port = &hw->port_info[p];
          break;
        }
      }
    }
    // A record for a port the driver does not know is skipped; it does not fail the call.
    if (port == nullptr) continue;
    std::memcpy(port->lan_addr, record + 2, 6);
    std::memcpy(port->perm_addr, record + 2, 6);
    // With one port record the first LAN address wins. In switch mode the loop goes on, because
    // later records can belong to other ports.
    if (!hw->switch_mode) break;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_aq_manage_mac_write(NORL_HW* hw, const std::uint8_t* address, std::uint8_t port, std::uint8_t flags,
                                     NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || address == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_MANAGE_MAC_WRITE);
  if (hw->switch_mode) {
    // flags is a by-value parameter, so the added bit stays local to this call. port is used in
    // switch mode only.
    flags |= 4;
    norl_desc_put8(&desc, 16, port);
  }
  norl_desc_put8(&desc, 17, flags);
  // The first two bytes as a 16-bit value with the first byte high, the last four likewise.
  norl_desc_put8(&desc, 18, address[1]);
  // For 00:11:22:33:44:55 bytes 18 and 19 become 11 00 and bytes 20 to 23 become 55 44 33 22,
  // which read as little-endian values are 0x0011 and 0x22334455.
  norl_desc_put8(&desc, 19, address[0]);
  norl_desc_put8(&desc, 20, address[5]);
  norl_desc_put8(&desc, 21, address[4]);
  norl_desc_put8(&desc, 22, address[3]);
  norl_desc_put8(&desc, 23, address[2]);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}
