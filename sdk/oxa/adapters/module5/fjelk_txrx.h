// The 40G module's transmit/receive operations: the adapter's MAC address as
// the firmware reports it.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Answer of a MAC address read the firmware refused.
inline constexpr OXA_STATUS FJELK_OXA_HARDWARE_FAILURE = 0xC86A2019;

// The LAN MAC address (6 bytes) read by the firmware's MAC address command
// under the tools admin queue; the tools admin queue's failure is returned as
// it is, a failed read gives 0xC86A2019.
OXA_STATUS _OxaFjelkReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address);
