// The switch family's NVM layout, module access, checksums and image update.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// NVM byte offset of a module's 24-bit pointer.
OXA_STATUS _OxaSwivGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID module,
                                               std::uint32_t* offset);
