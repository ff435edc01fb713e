// The switch family's link, loopback, offload, VLAN, statistics and
// flash-information slots.
#include "sdk/oxa/adapters/module6/swiv_slots.h"

void _OxaSwivGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  (void)handle;
  *settings = OXA_DEFAULT_LINK_SETTINGS;
}
