// The switch family's SPI flash: controller, identification, reads, erases
// and programming.
#include "sdk/oxa/adapters/module6/swiv_flash.h"

OXA_STATUS _OxaSwivGetFlashInformation(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return OXA_SUCCESS;
}
