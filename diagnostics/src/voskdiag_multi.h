// Traffic between the adapters of the process-wide multi-adapter list: a
// round-robin engine in which each row's adapter sends to its row's MAC
// address and receives what arrives for it, and a lock-step engine that
// sends one packet per adapter and waits for one back on that adapter.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Packet size above which the round-robin engine lowers the caller's
// PacketSize, and the size of its per-row packet and receive buffers.
inline constexpr std::uint32_t VOSK_MULTI_MAX_PACKET_SIZE = 0x2FF0;
inline constexpr std::uint32_t VOSK_MULTI_SLICE_SIZE = 2048;

// Starts every listed adapter (resetting its link first when settings are
// given), runs the round-robin engine and stops them again; 1 for an empty
// list or a row without a node.
OXA_STATUS _VoskRunMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings,
                                       std::uint32_t custom_payload_length,
                                       std::uint8_t* custom_payload, std::int32_t* stop);
// Round robin over the listed adapters by role (1 send and receive, 2 send,
// 3 receive, 0 none); 1 when no row has a role, 0xC86A2008 without link.
OXA_STATUS _VoskGenericMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                           std::uint32_t custom_payload_length,
                                           std::uint8_t* custom_payload, std::int32_t* stop);
// Sets every listed adapter's link through its SetLinkSpeed slot, then runs
// the lock-step engine.
OXA_STATUS _VoskLaunchMultipleAdapterExternalLoopback(VOSK_TXRX_PARAMETERS* parameters,
                                                      std::uint32_t link_value,
                                                      std::int32_t* stop);
// Sends one packet per listed adapter and waits for one back on it, until
// the counts are reached or the stop flag is set.
OXA_STATUS _VoskGenericMultiTransmitAndReceiveLockStep(VOSK_TXRX_PARAMETERS* parameters,
                                                       std::int32_t* stop);
