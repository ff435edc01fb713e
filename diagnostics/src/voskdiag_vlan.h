// VLAN filtering, transmit checksum insertion and Plaxen pool tests of the
// diagnostics library, with the small routines the engines and family code
// use: VLAN-id stepping for transmitted packets, the VLAN-tag check of received
// packets and the receive-address set-up for Plaxen pools.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Transmit flags bit that asks for VLAN tag insertion; the id rides in bits 16-31.
inline constexpr std::uint32_t VOSK_TX_FLAG_INSERT_VLAN = 4;

// The VLAN filtering test: enabled ids pass a loopback run, disabled ids put
// nothing through.
OXA_STATUS _VoskGenericTestVlan(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
// The loopback run with enabled ids only; linkSettings is not used.
OXA_STATUS _VoskGenericTestVlanEnabledOnly(VOSK_ADAPTER_NODE* node,
                                           VOSK_TXRX_PARAMETERS* parameters,
                                           VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
// The transmit checksum insertion test: IPv4 header, TCP and UDP checksums
// filled in by the adapter, compared with the checksums computed here.
OXA_STATUS _VoskGenericTestTxChecksumOffload(VOSK_ADAPTER_NODE* node,
                                             VOSK_TXRX_PARAMETERS* parameters,
                                             VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
// The Plaxen support test: frames to derived addresses arrive on their pools'
// queues.
OXA_STATUS _VoskGenericTestPlaxen(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// Enable 1: writes derived receive addresses 1 .. count-1 (from base, or the
// adapter's address when base is null), selects the pools' receive queues and
// enables Plaxen; enable 0: frees receive resources, selects queues 0 and
// disables it. The status of the Plaxen switch; 1 for a null handle.
OXA_STATUS _VoskSetupReceiveAddresses(OXA_ADAPTER_HANDLE* handle, const std::uint8_t* base,
                                      std::uint32_t count, std::uint8_t enable);
// Steps *vlanId as the parameters' VLAN settings ask and, when it stepped,
// puts it into *txFlags with the insertion bit. Always 0.
OXA_STATUS _VoskGetNextVlanId(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              std::uint32_t* txFlags, std::uint32_t* vlanId);
// Checks a receive result against the VLAN settings: a disabled id that did not
// arrive passes, one that arrived fails, and a stripped tag must equal the one
// sent. The status so far, or 0x486B7020.
OXA_STATUS _VoskValidateReceivedVlanTag(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        std::uint32_t txFlags, std::uint32_t rxFlags,
                                        std::uint32_t vlanId, OXA_STATUS status);
