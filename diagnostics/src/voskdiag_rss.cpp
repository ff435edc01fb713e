// RSS offload test.
#include "diagnostics/src/voskdiag_rss.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

// Generated once with the standard key; the first two are its published
// examples. The packet builder reads an IPv6 address as eight 16-bit words,
// each in host order, so every 32-bit word of an IPv6 address here holds the
// address's later 16 bits in its upper half (3ffe:2501:... is 0x25013FFE).
const VOSK_RSS_FLOW_ENTRY VoskRssTestFlows[VOSK_RSS_TEST_FLOW_COUNT] = {
    {{0x00000000, 0x00000000, 0x00000000, 0x420995BB}, {0x00000000, 0x00000000, 0x00000000, 0xA18E6450}, 2794, 1766, 0x51CCC178, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x420995BB}, {0x00000000, 0x00000000, 0x00000000, 0xA18E6450}, 2794, 1766, 0x323E8FC2, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00010000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00020000}, 2794, 1766, 0x41BA44E5, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00010000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00020000}, 2794, 1766, 0x2D5BB50D, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x378293CF}, {0x00000000, 0x00000000, 0x00000000, 0x68CEEFC7}, 41018, 15623, 0xBAEBB11B, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x378293CF}, {0x00000000, 0x00000000, 0x00000000, 0x68CEEFC7}, 41018, 15623, 0x6E3E42CC, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00020000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00030000}, 41018, 15623, 0x35B59B30, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00020000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00030000}, 41018, 15623, 0x442D7187, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x2AE8017B}, {0x00000000, 0x00000000, 0x00000000, 0xA1943D4B}, 55669, 17898, 0x8F31A743, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x2AE8017B}, {0x00000000, 0x00000000, 0x00000000, 0xA1943D4B}, 55669, 17898, 0xBAE4D3E2, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00030000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00040000}, 55669, 17898, 0x92C5DC6E, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00030000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00040000}, 55669, 17898, 0x8EB1C4D6, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x797EDFBD}, {0x00000000, 0x00000000, 0x00000000, 0xBE8AFB07}, 9851, 29413, 0x0FF47802, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x797EDFBD}, {0x00000000, 0x00000000, 0x00000000, 0xBE8AFB07}, 9851, 29413, 0x3E6AE42E, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00040000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00050000}, 9851, 29413, 0x04156279, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00040000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00050000}, 9851, 29413, 0xFDDE4525, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x93C4AD85}, {0x00000000, 0x00000000, 0x00000000, 0x4330A921}, 9681, 18002, 0x6C777506, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x93C4AD85}, {0x00000000, 0x00000000, 0x00000000, 0x4330A921}, 9681, 18002, 0x96B577A9, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00050000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00060000}, 9681, 18002, 0xF13C751F, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00050000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00060000}, 9681, 18002, 0xBA0AA693, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0xD53AEB7D}, {0x00000000, 0x00000000, 0x00000000, 0xAF06C755}, 61249, 62908, 0xB3F3EA63, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0xD53AEB7D}, {0x00000000, 0x00000000, 0x00000000, 0xAF06C755}, 61249, 62908, 0x4C90E50B, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00060000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00070000}, 61249, 62908, 0x45907BE1, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00060000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00070000}, 61249, 62908, 0xD37C6219, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x6C60198D}, {0x00000000, 0x00000000, 0x00000000, 0xA58CD50F}, 34543, 43637, 0x653DF5B6, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x6C60198D}, {0x00000000, 0x00000000, 0x00000000, 0xA58CD50F}, 34543, 43637, 0x68D4FB4A, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00070000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00080000}, 34543, 43637, 0x114F3176, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00070000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00080000}, 34543, 43637, 0xDF44FC3B, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x18B6B76F}, {0x00000000, 0x00000000, 0x00000000, 0x5D4253EF}, 49724, 37645, 0x5DF2EB6A, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x18B6B76F}, {0x00000000, 0x00000000, 0x00000000, 0x5D4253EF}, 49724, 37645, 0xF462416E, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00080000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00090000}, 49724, 37645, 0xA303C1F6, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00080000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00090000}, 49724, 37645, 0xA127DF74, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x07BC45A1}, {0x00000000, 0x00000000, 0x00000000, 0x05A8C151}, 17130, 20423, 0x84FB4809, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x07BC45A1}, {0x00000000, 0x00000000, 0x00000000, 0x05A8C151}, 17130, 20423, 0xA0653A43, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00090000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000A0000}, 17130, 20423, 0x4B03A184, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00090000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000A0000}, 17130, 20423, 0xE6F33CC2, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x77F243C7}, {0x00000000, 0x00000000, 0x00000000, 0x193E9FC1}, 32723, 18239, 0xE46761C5, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x77F243C7}, {0x00000000, 0x00000000, 0x00000000, 0x193E9FC1}, 32723, 18239, 0xDD11DAA5, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000A0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000B0000}, 32723, 18239, 0xCC5A5048, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000A0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000B0000}, 32723, 18239, 0x8F85F848, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x11D831B1}, {0x00000000, 0x00000000, 0x00000000, 0x24846D6D}, 16905, 25759, 0x0195D2BE, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x11D831B1}, {0x00000000, 0x00000000, 0x00000000, 0x24846D6D}, 16905, 25759, 0x19518D0C, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000B0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000C0000}, 16905, 25759, 0x3EB857F8, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000B0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000C0000}, 16905, 25759, 0x45194D19, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x85EE8F4B}, {0x00000000, 0x00000000, 0x00000000, 0x20FAABC9}, 6030, 10345, 0x1DD48429, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x85EE8F4B}, {0x00000000, 0x00000000, 0x00000000, 0x20FAABC9}, 6030, 10345, 0xD58FC8CB, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000C0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000D0000}, 6030, 10345, 0x5D40E1CC, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000C0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000D0000}, 6030, 10345, 0x3676CCEA, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x2BB4DDDF}, {0x00000000, 0x00000000, 0x00000000, 0x5E20D9F1}, 57623, 43796, 0xD70C9C29, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x2BB4DDDF}, {0x00000000, 0x00000000, 0x00000000, 0x5E20D9F1}, 57623, 43796, 0x557069D0, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000D0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000E0000}, 57623, 43796, 0x13479E10, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000D0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000E0000}, 57623, 43796, 0x71A22F5C, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8CAA9BEF}, {0x00000000, 0x00000000, 0x00000000, 0x7A767741}, 63520, 25930, 0xC8885512, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8CAA9BEF}, {0x00000000, 0x00000000, 0x00000000, 0x7A767741}, 63520, 25930, 0x96B191E7, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000E0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000F0000}, 63520, 25930, 0x18F656E2, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000E0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x000F0000}, 63520, 25930, 0x18D4EBD6, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x1050495F}, {0x00000000, 0x00000000, 0x00000000, 0x167C0501}, 23093, 9756, 0xDBFBD4E4, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x1050495F}, {0x00000000, 0x00000000, 0x00000000, 0x167C0501}, 23093, 9756, 0x246D7A2A, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000F0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00100000}, 23093, 9756, 0x330B3520, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x000F0000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00100000}, 23093, 9756, 0x77BE604D, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0xD8266747}, {0x00000000, 0x00000000, 0x00000000, 0x35B20355}, 22101, 33190, 0x6F7C7062, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0xD8266747}, {0x00000000, 0x00000000, 0x00000000, 0x35B20355}, 22101, 33190, 0x99B14FFA, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00100000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00110000}, 22101, 33190, 0x2B439A8E, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00100000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00110000}, 22101, 33190, 0x8F5B125C, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8DAC75AF}, {0x00000000, 0x00000000, 0x00000000, 0x7A98F1E1}, 14461, 13309, 0x50CA2DA8, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8DAC75AF}, {0x00000000, 0x00000000, 0x00000000, 0x7A98F1E1}, 14461, 13309, 0xCE26A9D8, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00110000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00120000}, 14461, 13309, 0x711F267E, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00110000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00120000}, 14461, 13309, 0xC88FF1EA, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8962F375}, {0x00000000, 0x00000000, 0x00000000, 0x2FAE4FAD}, 10971, 51387, 0xC9D55B49, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8962F375}, {0x00000000, 0x00000000, 0x00000000, 0x2FAE4FAD}, 10971, 51387, 0x01F6883D, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00120000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00130000}, 10971, 51387, 0x1A64DB5A, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00120000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00130000}, 10971, 51387, 0xA1F93560, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x27C8618D}, {0x00000000, 0x00000000, 0x00000000, 0xCB749D0B}, 45257, 44657, 0xC883A82F, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x27C8618D}, {0x00000000, 0x00000000, 0x00000000, 0xCB749D0B}, 45257, 44657, 0x0042FB21, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00130000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00140000}, 45257, 44657, 0xE7DD22EC, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00130000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00140000}, 45257, 44657, 0x6B658031, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x365E3FB1}, {0x00000000, 0x00000000, 0x00000000, 0x3C6A5BDB}, 24686, 26390, 0x81C5E341, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x365E3FB1}, {0x00000000, 0x00000000, 0x00000000, 0x3C6A5BDB}, 24686, 26390, 0xB1A5D41A, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00140000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00150000}, 24686, 26390, 0x7938466E, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00140000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00150000}, 24686, 26390, 0x180A01C2, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x93A40D81}, {0x00000000, 0x00000000, 0x00000000, 0x21100915}, 58209, 51367, 0xC02C62D4, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x93A40D81}, {0x00000000, 0x00000000, 0x00000000, 0x21100915}, 58209, 51367, 0x8191E060, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00150000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00160000}, 58209, 51367, 0x155147B9, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00150000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00160000}, 58209, 51367, 0x5FDEE274, 5, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8A1A4B6D}, {0x00000000, 0x00000000, 0x00000000, 0xCEE627B5}, 3677, 32852, 0xD51DF77C, 1, {}},
    {{0x00000000, 0x00000000, 0x00000000, 0x8A1A4B6D}, {0x00000000, 0x00000000, 0x00000000, 0xCEE627B5}, 3677, 32852, 0x58986862, 2, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00160000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00170000}, 3677, 32852, 0x96C0C3A3, 3, {}},
    {{0x25013FFE, 0x1FFF0200, 0x00000000, 0x00160000}, {0x25013FFE, 0x00030200, 0x00000000, 0x00170000}, 3677, 32852, 0x36A826FE, 5, {}},
};

namespace {

// The test checks receive-side scaling with precomputed flows: for each lookup table entry it
// predicts a queue from the flow's expected hash, compares that with the adapter's own table,
// sends the flow's packet and polls that queue for it. The packet must then carry the expected
// type in its receive status and the expected hash in the adapter record. The order matters,
// because the table is checked before anything is sent and the hash is read before another frame
// can replace it. The first failure ends the run, and teardown then reduces the adapter to queue 0
// and stops it.
constexpr const char* kSourceFile = "voskdiag_rss";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x800000;
constexpr std::uint32_t kDebugFailureLine = 0x900000;
// Used to clear a whole receive buffer, so it must not exceed what _VoskAllocateFrameBuffer
// provides. The capacity offered to a receive is smaller, VOSK_PACKET_BUFFER_SIZE alone, without
// the trailer room.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// The one poll status that starts the search through the other queues. It has to stay equal to the
// code the poll returns when nothing arrives.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
// The masks pick the low 7 or the low 9 bits of a hash, which index a table of 128 or 512 entries.
// Each mask is a table size less one, so it works only for sizes that are powers of two.
constexpr std::uint32_t kSmallMask = 127, kLargeMask = 511, kSmallTable = 128;
// The type sits in four bits, 23 to 26, of the receive status. A status of 0x02800000 shifted
// right by 23 gives 5, the type of the last row in each group of four in the flow table.
constexpr unsigned kTypeShift = 23;
constexpr std::uint32_t kTypeMask = 0xF;

// The severity is only informational, but the code is not zero, so a caller that compares with
// OXA_SUCCESS still sees a failure. It covers a packet that is missing from its queue, a wrong
// type and a wrong hash; the debug output tells them apart.
OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
// Reported when the adapter's lookup table disagrees with the prediction, which is found before
// the packet of that round is sent.
OXA_STATUS HardwareConfiguration() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}

// The line is a parameter so that the allocation is recorded with the place of the call and not
// with this wrapper. Free works the same way.
std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }
void Free(std::uint8_t* p, std::int32_t line) { _VoskFreeFrameBuffer(p, kSourceFile, line); }

// The hash the adapter layer kept of the last received frame.
std::uint32_t LastHash(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr ? record->PlaxenSettings.Setting2 : 0;
}

}  // namespace

// Returns 0 only when every round passes. Bad pointers and missing RSS limits return at once,
// before the adapter is changed; every later path falls through to the common teardown, even when
// the start itself failed. The result then holds the status of the first step that stopped the
// test.
OXA_STATUS _VoskGenericTestRssOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Stays 1 when the RSS limits can't be read or there is no queue, and also when the adapter
  // reports no table entries, since the test loop then has no round that could replace it.
  OXA_STATUS result = 1;
  std::uint32_t queues = 0, entries = 0, mask = kSmallMask;
  // No RSS queue is as no limits: the prediction divides by the queue count.
  if (OxaGetRssHwSpecs(handle, &queues, &entries) != OXA_SUCCESS || queues == 0) {
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't get parameters needed for RSS test\n");
    return result;
  }
  // The mask follows the table size. The hash 0x51CCC178 has index 0x78 = 120 in a table of 128
  // entries, but 0x178 = 376 in one of 512, so a wrong mask could predict the wrong queue.
  if (entries > kSmallTable) mask = kLargeMask;
  // A refused descriptor type, here or for receive below, is only logged and the test goes on;
  // neither changes the result.
  if (OxaSetTxDescriptorType(handle, 1) != OXA_SUCCESS)
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't set Tx descriptor type\n");
  if (OxaSetRxDescriptorType(handle, 1) != OXA_SUCCESS)
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't set Rx descriptor type\n");
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  // Becomes true only after both the adapter start and the link reset have succeeded. It gates the
  // traffic but not the teardown, so an adapter that started and then failed the link reset is
  // still stopped.
  bool started = false;
  OXA_STATUS status = _VoskStartAdapterForTest(node, parameters, linkSettings, true);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't start adapter for test\n");
    result = status;
  } else if ((status = _VoskResetLinkForTest(node, linkSettings)) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't set loopback mode\n");
    result = status;
  } else {
    started = true;
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    // Both buffers are requested before either is checked. If just one is missing, the other is
    // still released by the two Free calls at the end.
    sent = Allocate(__LINE__);
    received = Allocate(__LINE__);
    if (sent == nullptr || received == nullptr) {
      result = NoSpace();
      OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't allocate memory for Tx or/and Rx buffer\n");
    }
  }
  if (started && sent != nullptr && received != nullptr) {
    OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Starting RSS test\n");
    bool selected = true;
    // Selects every queue once before any traffic, so a queue that can't be selected ends the test
    // early, with the "Not enough space" code. Afterwards the last queue is the current one, which
    // doesn't affect the polls below because they name their queue.
    for (std::uint32_t q = 0; q < queues && selected; ++q) {
      if (OxaSetCurrentRxQueue(handle, q) != OXA_SUCCESS) {
        OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't set current Rx Queue no: %d\n", q);
        result = NoSpace();
        selected = false;
      }
    }
    if (selected) {
      node->TestState = 7;
      // One round for each lookup table entry, not for each flow. Any failure leaves by break with
      // its own result, so a later round can't hide an earlier error.
      for (std::uint32_t i = 0; i < entries; ++i) {
        // Reuses the flows when the table has more entries than there are flows: with 128 entries
        // and the 88 rows above, round 87 takes the last row and round 88 starts again at row 0.
        const std::uint32_t f = i % VOSK_RSS_TEST_FLOW_COUNT;
        const VOSK_RSS_FLOW_ENTRY& flow = VoskRssTestFlows[f];
        // Asks the adapter which queue its table holds for this hash; the next line computes the
        // same answer in software.
        const std::uint32_t h = OxaGetRssLookupTableEntry(handle, flow.ExpectedHash);
        // Assumes a table filled with the queue numbers in rotation, so that entry n holds n %
        // queues. For the hash 0x323E8FC2, the mask 127 and 4 queues, the index is 0x42 = 66 and
        // the queue is 66 % 4 = 2.
        const std::uint32_t s = (flow.ExpectedHash & mask) % queues;
        // Checked before sending, so that a badly filled table is reported as a configuration
        // failure and not as a lost packet. Past this point h and s are equal.
        if (s != h) {
          OxaDebugPrint(kDebugFailure,
                        "_VoskGenericTestRssOffload: RDTABLE did not get configured right, SW calcualated Rx Queue "
                        "%d, In Hw %d\n",
                        s, h);
          result = HardwareConfiguration();
          break;
        }
        // The packet is built from row f, the same row that supplied the expected hash, and
        // addressed to the node's own MAC address. Using a different row here would make the
        // queue, type and hash checks meaningless.
        const std::uint16_t length =
            _VoskGenerateRssTestPacket(node, parameters, VoskRssTestFlows, f, node->MacAddress, sent);
        // Set again in each round because the send takes it by address and may change it.
        std::uint32_t flags = 1;
        status = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &flags);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kDebugTest, "_VoskGenericTestRssOffload: Can't send packet no.: %d\n", i);
          result = status;
          break;
        }
        std::memset(received, 0, kBufferSize);
        // Goes in as the capacity and may come back as the frame's length, so it has to be set
        // again before every poll.
        std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
        // Starts at 0, which is no flow's type. A poll that fails with some other status and
        // stores nothing here is therefore still caught by the type check below.
        std::uint32_t rx_status = 0;
        // Polls only the predicted queue. A packet that the adapter steered elsewhere counts as
        // not received, and this is how wrong steering is noticed.
        status = _VoskPollForAndReceivePacket(node, parameters, h, received, &received_length, stop, &rx_status);
        if (status == kNotReceived) {
          OxaDebugPrint(kDebugFailureLine, "_VoskGenericTestRssOffload: No packet received in RSS offload test.\n");
          // Looks for the missing packet in every queue, only to report where it went. The outcome
          // is the same whether or not it turns up: the result becomes Failed() and the test ends.
          for (std::uint32_t q = 0; q < queues; ++q) {
            // Each look starts from the full capacity.
            received_length = VOSK_PACKET_BUFFER_SIZE;
            if (_VoskPollForAndReceivePacket(node, parameters, q, received, &received_length, stop, nullptr) !=
                OXA_SUCCESS)
              continue;
            OxaDebugPrint(kDebugFailureLine,
                          "_VoskGenericTestRssOffload: Packet erroneously received in queue %d in RSS test\n", q);
            // This hash is that of the stray packet, because the successful poll just above was
            // the latest receive. Comparing the two values shows whether the hash or the steering
            // was wrong.
            OxaDebugPrint(kDebugFailureLine, "_VoskGenericTestRssOffload: RSS hash by the HW %x and in SW %x\n",
                          LastHash(handle), flow.ExpectedHash);
            // The first queue that yields a packet ends the search, since one packet was sent in
            // this round.
            break;
          }
          result = Failed();
          break;
        }
        // The type tells which kind of hash the adapter computed. Two neighbouring rows can share
        // addresses and ports and differ only in type and hash, as rows 0 and 1 do with types 1
        // and 2, so the queue alone would not prove the right kind was used.
        if (((rx_status >> kTypeShift) & kTypeMask) != flow.FlowType) {
          OxaDebugPrint(kDebugFailureLine, "_VoskGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n");
          result = Failed();
          break;
        }
        // The queue depends only on the low bits of the hash, so a packet can reach the right
        // queue with a wrong hash. This compares all 32 bits.
        if (LastHash(handle) != flow.ExpectedHash) {
          OxaDebugPrint(kDebugFailureLine,
                        "_VoskGenericTestRssOffload: Hardware didnot calculate the right HASH for the Packet in RSS "
                        "test\n");
          OxaDebugPrint(kDebugFailureLine,
                        "_VoskGenericTestRssOffload:  Packet entry %d Hardware Hash %x Expected Hash %x\n", f,
                        LastHash(handle), flow.ExpectedHash);
          result = Failed();
          break;
        }
        // Set at the end of each round, so it survives only if the final round also gets here.
        result = OXA_SUCCESS;
      }
    }
  }
  // Only queue 0 stays set up.
  const std::uint32_t held = OxaGetRxQueueCount(handle);
  // Runs on failure paths too, so it is limited both by the queues the adapter supports and by the
  // number it now holds. Each queue is disabled before its resources are freed, so that the
  // adapter doesn't go on writing into released memory.
  for (std::uint32_t q = 1; q < queues && q < held; ++q) {
    (void)OxaDisableRxQueue(handle, q);
    (void)OxaFreeReceiveResourcesPerQueue(handle, q);
  }
  (void)OxaSetOffloadMode(handle, 0);
  // Either pointer may still be null here, when the start, the link reset or an allocation failed.
  Free(sent, __LINE__);
  Free(received, __LINE__);
  (void)OxaStopAdapter(handle);
  return result;
}
