// The 40G family's protocol-engine tests (fjelk_d_pe.cpp): the engine
// brought up with one ARP entry added and removed, and two iWARP queue
// pairs facing each other on the port that move five registered regions
// through the VSI's loopback.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// The two connections of the loopback test: queue pair n (1 or 2) takes
// ARP index n, CQ n and its own address; both use the same TCP port.
inline constexpr std::uint32_t FJELK_DIAG_PE_FIRST_IP = 0xC0A80101;   // 192.168.1.1
inline constexpr std::uint32_t FJELK_DIAG_PE_SECOND_IP = 0xC0A80102;  // 192.168.1.2
inline constexpr std::uint16_t FJELK_DIAG_PE_PORT = 1234;
// Regions per queue pair and their size; queue pair 1's regions take the
// STag indexes from 1, queue pair 2's the next five.
inline constexpr std::uint32_t FJELK_DIAG_PE_REGIONS = 5;
inline constexpr std::uint32_t FJELK_DIAG_PE_REGION_BYTES = 1024;
inline constexpr std::uint32_t FJELK_DIAG_PE_FIRST_STAG = 1;
// The payloads sent from queue pair 1's regions, taken as one block.
inline constexpr std::uint32_t FJELK_DIAG_PE_PAYLOAD_BYTES = FJELK_DIAG_PE_REGIONS * FJELK_DIAG_PE_REGION_BYTES;
// Empty polls allowed per expected completion, and the wait between them.
inline constexpr std::uint32_t FJELK_DIAG_PE_POLLS = 10;
inline constexpr std::uint32_t FJELK_DIAG_PE_POLL_WAIT_MS = 1;
// Mask of the tests' failure lines.
inline constexpr std::uint32_t FJELK_DIAG_PE_DEBUG_FAILURE = 0x2000200;

// Slot PreconfiguredPeBasicTest: 0, 0xC86A2001 without an adapter handle,
// else 0xC86B6009; the engine is down again whatever failed after it came
// up.
OXA_STATUS _VoskFjelkPreconfiguredPeBasicTest(VOSK_ADAPTER_NODE* node);
// Slot PreconfiguredIwarpLoopbackTest: the same answers (0xC86A0002 when
// the payload buffers cannot be had). Whatever was taken is given back in
// reverse order, on failure too; region i of queue pair 2 must equal the
// payload sent from queue pair 1's region i.
OXA_STATUS _VoskFjelkPreconfiguredIwarpLoopbackTest(VOSK_ADAPTER_NODE* node);
