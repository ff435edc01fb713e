// Pembrix MAC types (33, 34): flash detection and the iNVM version record.
#pragma once
#include "sdk/oxa/adapters/module0/ombel_type.h"

// True when the part has an external serial flash (EECD bit 19).
bool ombel_get_flash_presence_pembrix(OMBEL_HW* hw);
// Fills invm_major, invm_minor and invm_image_type from the iNVM records;
// 0 when either was found, else -20.
OMBEL_STATUS ombel_read_invm_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version);
