// The switch family's link, loopback, offload, VLAN, statistics and
// flash-information slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// The link settings the family starts from and resets the link with.
void _OxaSwivGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
