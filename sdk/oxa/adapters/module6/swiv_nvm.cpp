// The switch family's NVM layout, module access, checksums and image update.
#include "sdk/oxa/adapters/module6/swiv_nvm.h"

OXA_STATUS _OxaSwivGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID module,
                                               std::uint32_t* offset) {
  (void)handle;
  (void)module;
  if (offset != nullptr) *offset = 0;
  return OXA_STATUS_NOT_IMPLEMENTED;
}
