// Security-association offload tests of the diagnostics library: MAC
// security (Tavroth), IPsec, and IPsec with TCP segmentation, each in the
// adapter's loopback. The IPsec tests fill the adapter's security-association
// table with per-entry test keys and salts and check that every frame comes
// back recognised as IPsec by the receive side and as sent (the integrity
// value the adapter writes excepted).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxatypes.h"

// The test's association j of a table of count entries: key word w =
// (4j + w + 1) * 0x9E3779B9, salt (j + 1) * 0x85EBCA6B ((j + 2) * 0x85EBCA6B
// with segmentation), IP words 0-2 zero and word 3 j + 1 (count 256) or
// (j mod 128) + 1, SPI j + 1, mode j mod 3 (0 with segmentation), both
// further words j + 1, installed (remove flag 0) for IPv4. The entry is
// written whole.
void _VoskFillIpSecTestEntry(OXA_IPSEC_SA_ENTRY* entry, std::uint32_t j, std::uint32_t count, bool segmentation);

// Test 27: 100 frames of the PacketFormat preset with MAC security on, each
// back with status 0x1000 and equal to the frame sent. 0, 0xC86A0002 (no
// buffers), 0x486B701A (not received, not marked, changed).
OXA_STATUS _VoskGenericTestTavroth(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// Test 28: the table filled and installed, 1500 frames through the
// associations in turn, each back with status 0x10000; AH frames equal from
// their payload on, ESP frames from byte 44 except in their last 16 bytes.
// 0, 0xC86A0002, 0x486B701A.
OXA_STATUS _VoskGenericTestIpSec(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// Test 29: as test 28 with AH associations only and segmentation on: every
// segment the software expects must come back recognised, in order (a frame
// that matches no expected segment is skipped). 0, 0xC86A0002, 0x486B701A.
OXA_STATUS _VoskGenericTestIpSecWithTso(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
