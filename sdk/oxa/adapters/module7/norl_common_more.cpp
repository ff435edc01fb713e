/*
 * Builds firmware commands for a port's LED, for I2C devices and for a module's EEPROM. Each
 * function checks its pointers, fills a default descriptor, writes its parameters at fixed byte
 * offsets from 16 on and hands the result to norl_aq_send_cmd. I2C data travels inside the
 * descriptor itself, which limits its length, while EEPROM data goes through a separate buffer. No
 * state is kept between calls.
 */
#include "sdk/oxa/adapters/module7/norl_common_more.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

NORL_STATUS norl_aq_set_port_id_led(NORL_PORT_INFO* port, bool normal, NORL_CMD_DETAILS* cd) {
  if (port == nullptr || port->hw == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = port->hw;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_port_id_led");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_PORT_ID_LED);
  // Outside switch mode bytes 16 and 17 keep the zeros of the default fill, so the command names
  // no port.
  if (hw->switch_mode) {
    norl_desc_put8(&desc, 16, port->virt_port);
    norl_desc_put8(&desc, 17, 1);
  }
  norl_desc_put8(&desc, 18, normal ? 1 : 0);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

namespace {

// The parameters both I2C commands share.
void put_i2c_params(NORL_AQ_DESC* desc, const std::uint8_t* topology, std::uint16_t bus_address, std::uint16_t reg,
                    std::uint8_t size_byte) {
  // The topology handle takes bytes 16 to 21, which places the register number directly behind it
  // at 22.
  for (unsigned i = 0; i < NORL_LINK_TOPO_BYTES; ++i) norl_desc_put8(desc, 16 + i, topology[i]);
  norl_desc_put16(desc, 22, reg);
  norl_desc_put8(desc, 24, size_byte);
  // The caller gives the address in its 8-bit form with the direction bit lowest, and the shift
  // leaves the 7-bit address: 0xA0 becomes 0x50.
  norl_desc_put16(desc, 26, static_cast<std::uint16_t>(bus_address >> 1));
}

}  // namespace

NORL_STATUS norl_aq_read_i2c(NORL_HW* hw, const std::uint8_t* topology, std::uint16_t bus_address,
                             std::uint16_t reg, std::uint8_t size_byte, std::uint8_t* data, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || topology == nullptr || data == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_read_i2c");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_READ_I2C);
  put_i2c_params(&desc, topology, bus_address, reg, size_byte);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  if (status != NORL_SUCCESS) return status;
  // The answer holds the bytes read from byte 16 on: at most the 16 the descriptor has.
  const unsigned count = size_byte & 0xFu;
  // The answer overwrites the parameters in the same descriptor. The low four bits of size_byte
  // allow up to 15 bytes, and data must have room for that many.
  for (unsigned i = 0; i < count; ++i) data[i] = norl_desc_get8(&desc, 16 + i);
  return NORL_SUCCESS;
}

NORL_STATUS norl_aq_write_i2c(NORL_HW* hw, const std::uint8_t* topology, std::uint16_t bus_address,
                              std::uint16_t reg, std::uint8_t size_byte, const std::uint8_t* data,
                              NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || topology == nullptr || data == nullptr) return NORL_ERR_PARAM;
  const unsigned count = size_byte & 0xFu;
  // Write data starts at byte 28 of the 32-byte descriptor, so a fifth byte would fall outside it.
  if (count > NORL_I2C_MAX_WRITE) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_write_i2c");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_WRITE_I2C);
  put_i2c_params(&desc, topology, bus_address, reg, size_byte);
  for (unsigned i = 0; i < count; ++i) norl_desc_put8(&desc, 28 + i, data[i]);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_sff_eeprom(NORL_HW* hw, std::uint16_t logical_port, std::uint16_t bus_address,
                               std::uint16_t memory_address, std::uint16_t page, std::uint16_t bank,
                               std::uint8_t* buffer, std::uint16_t length, bool write, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || buffer == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_sff_eeprom");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SFF_EEPROM);
  // The assignment replaces the default flags, so NORL_AQ_FLAG_SI is dropped here.
  // NORL_AQ_FLAG_BUF is what makes norl_sq_send_cmd attach the buffer.
  desc.flags = NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>(logical_port));
  // Bit 8 of the argument lands in bit 0 of byte 17: 0x103 gives port byte 3 and flag byte 1.
  norl_desc_put8(&desc, 17, static_cast<std::uint8_t>((logical_port >> 8) & 1));
  // Bits 0 to 6 hold the 7-bit bus address, bits 11 and 12 the bank and bit 15 the write
  // direction. Bus address 0xA0 with bank 1 gives 0x0850, or 0x8850 for a write.
  std::uint16_t address = static_cast<std::uint16_t>(((bus_address >> 1) & 0x7F) | ((bank & 3u) << 11));
  if (write) address = static_cast<std::uint16_t>(address | 0x8000);
  norl_desc_put16(&desc, 18, address);
  norl_desc_put16(&desc, 20, memory_address);
  norl_desc_put16(&desc, 22, static_cast<std::uint16_t>(page << 8));
  // Only the low eight bits of length are passed on, so one call moves at most 255 bytes and the
  // caller has to split anything longer.
  return norl_aq_send_cmd(hw, &desc, buffer, static_cast<std::uint16_t>(length & 0xFF), cd);
}
