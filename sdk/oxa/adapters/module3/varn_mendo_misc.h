// Small MAC operations of the Mendo family that the older generations lack:
// DMA coalescing with per-traffic-class thresholds, malicious-driver
// detection for virtual functions, source-address pruning, EtherType
// anti-spoofing, energy-efficient Ethernet, the receive disable that asks
// the firmware first, and the driver-version notice to the firmware.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Installs the operations below in the record's MAC slots (the Mendo set-up
// calls it; the embedded members inherit them).
void varn_init_mendo_misc_ops(VARN_HW* hw);

VARN_STATUS varn_dmac_config_Mendo(VARN_HW* hw);
VARN_STATUS varn_dmac_config_tcs_Mendo(VARN_HW* hw);
VARN_STATUS varn_dmac_update_tcs_Mendo(VARN_HW* hw);

void varn_disable_mdd_Mendo(VARN_HW* hw);
void varn_enable_mdd_Mendo(VARN_HW* hw);
// ORs into vf_bitmap (one bit per VF, 32 per word) the VFs whose queues
// reported a malicious-driver event.
void varn_mdd_event_Mendo(VARN_HW* hw, std::uint32_t* vf_bitmap);
// Clears the event bits of the VF's queues; VFs beyond the 128 queues are ignored.
void varn_restore_mdd_vf_Mendo(VARN_HW* hw, std::uint32_t vf);

// Pools above 63 are ignored.
void varn_set_source_address_pruning_Mendo(VARN_HW* hw, bool enable, std::uint32_t pool);
// VFs outside 0-63 are ignored.
void varn_set_ethertype_anti_spoofing_Mendo(VARN_HW* hw, bool enable, std::int32_t vf);

VARN_STATUS varn_setup_eee_Mendo(VARN_HW* hw, bool enable);
VARN_STATUS varn_eee_enable_Mendo(VARN_HW* hw);
VARN_STATUS varn_eee_disable_Mendo(VARN_HW* hw);

// Asks the firmware to stop receive; receive is turned off directly when the
// firmware does not do it.
void varn_disable_rx_mendo(VARN_HW* hw);
// Tells the firmware the driver version and its text (1-39 bytes): 0, -32,
// -33 or the failed command's status.
VARN_STATUS varn_set_fw_drv_ver_mendo(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                      std::uint8_t sub, std::uint16_t len, const char* text);
