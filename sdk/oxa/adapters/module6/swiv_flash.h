// The switch family's SPI flash: controller, identification, reads, erases
// and programming.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Identifies the flash behind BAR4 and fills the adapter's flash information.
OXA_STATUS _OxaSwivGetFlashInformation(OXA_ADAPTER_HANDLE handle);
