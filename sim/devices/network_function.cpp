/*
 * Fills the identity, class and capability-pointer registers of a PCI configuration header from a
 * short description.
 */
#include "sim/devices/network_function.h"

#include "sdk/oxa/src/oxa_vendor_id.h"

namespace sim {

void SetNetworkFunctionHeader(ConfigSpace& c, const NetworkFunctionHeader& h) {
  c.Set16(0x00, OXA_MAKER_VENDOR_ID);
  c.Set16(0x02, h.device_id);
  c.Set16(0x04, 0x0000);
  c.SetWriteMask(0x04, 2, h.command_write_mask);
  // Tells PCI software that the pointer at 0x34 leads to a capability list; without it the list
  // goes unread.
  c.Set16(0x06, 0x0010);  // capability list
  c.Set8(0x08, h.revision);
  c.Set8(0x09, 0x00);
  c.Set8(0x0A, 0x00);
  c.Set8(0x0B, 0x02);  // network controller, Ethernet
  c.Set8(0x0E, h.multi_function ? 0x80 : 0x00);
  c.Set16(0x2C, h.subsystem_vendor_id != 0 ? h.subsystem_vendor_id : OXA_MAKER_VENDOR_ID);
  c.Set16(0x2E, h.subsystem_id);
  c.Set8(0x34, h.cap_pointer);
}

}  // namespace sim
