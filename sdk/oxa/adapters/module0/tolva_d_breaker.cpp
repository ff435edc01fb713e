// The 1G circuit breaker: the register maps of the chipset LAN controllers
// (ids 50-59) and Hosmi (60), its presence, the filter programming of the
// traffic test, that test, and Hosmi's write/read-back test of the block.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kBreakerSource[] = "tolva_d_breaker.cpp";

// These values index TOLVA_BREAKER_MAP_CHIPSET and TOLVA_BREAKER_MAP_HOSMI, so their order must
// match the order of both tables. kPosM is 12, which selects 0x3000 on the chipset parts and
// 0xAC00 on Hosmi.
enum BreakerPosition : std::uint32_t {
  kPosA,
  kPosB,
  kPosC,
  kPosD,
  kPosE,
  kPosF,
  kPosG,
  kPosH,
  kPosI,
  kPosJ,
  kPosK,
  kPosL,
  kPosM,
  kPosN,
  kPosO,
  kPosP,
  kPosQ,
  kPosR,
  kPosS,
  kPosT
};

// The strides are the byte distance between neighbouring entries of one register array. Entry 5 of
// the kPosD array is at 0x1300 + 8 * 5 = 0x1328 on the chipset parts and at 0xA0C0 + 4 * 5 =
// 0xA0D4 on Hosmi.
constexpr std::uint32_t kBreakerChipsetStride = 8;
constexpr std::uint32_t kBreakerHosmiStride = 4;
// Two bits that must both be set, so readers compare the masked value with 3 instead of testing it
// for nonzero.
constexpr std::uint32_t kBreakerEnabled = 3;
constexpr std::uint32_t kBreakerHosmiFeatures = 0x5B84;
constexpr std::uint32_t kBreakerHosmiPresent = 1u << 3;

// Traffic test registers and sizes.
constexpr std::uint32_t kBreakerRxHead = 0x2810;
constexpr std::uint32_t kBreakerGoodTx = 0x4080;
constexpr std::uint32_t kBreakerGoodRx = 0x4074;
constexpr std::uint32_t kBreakerPacketBytes = 100;
constexpr std::uint32_t kBreakerBurst = 100;
constexpr std::uint32_t kBreakerLongBurst = 400;
constexpr std::uint32_t kBreakerPhyLoopback = 2;
constexpr std::uint32_t kBreakerSettleMs = 1000;
// A broadcast IPv4/UDP frame from 192.168.0.127 to 192.168.0.101.
constexpr std::uint8_t kBreakerFrame[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA, 0x00, 0x02, 0x34, 0x12, 0x08,
                                          0x00, 0x45, 0x00, 0x00, 0x62, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x00, 0x00,
                                          0xC0, 0xA8, 0x00, 0x7F, 0xC0, 0xA8, 0x00, 0x65, 0x11, 0x22, 0x33, 0x44, 0x55,
                                          0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33};
// Counted from the start of the frame: 14 bytes of Ethernet header plus 15 gives the last byte of
// the IPv4 source address, and 14 + 19 = 33 that of the destination. The traffic test changes
// addresses by writing these two bytes alone.
constexpr std::uint32_t kBreakerSourceLastByte = 29;
constexpr std::uint32_t kBreakerDestinationLastByte = 33;

// Hosmi's block test: each run of registers written with a pattern must read
// back the value given.
struct BreakerBlockRow {
  std::uint32_t offset;
  std::uint32_t count;
  // The two expected values together show which bits of a register keep data. 0xA940 gives back
  // 0x00000015 and 0x8000002A, so bits 0 to 5 and bit 31 hold what was written and the rest read
  // as 0.
  std::uint32_t after55;
  std::uint32_t afterAA;
};
// 0xA87C and 0xAC7C are the words right behind the 31-register runs at 0xA800 and 0xAC00 (0xA800 +
// 4 * 31 = 0xA87C). They keep fewer bits than those runs and so need rows of their own.
constexpr BreakerBlockRow kBreakerBlockRows[] = {
    {0xA87C, 1, 0x00000005, 0x0000000B},  {0xAC7C, 1, 0x00000005, 0x0000000B},  {0xA040, 32, 0x00001001, 0x00000002},
    {0xA0C0, 31, 0x55555555, 0xAAAAAAAA}, {0xA800, 31, 0x01010155, 0x0202022A}, {0xA8C0, 31, 0x55555555, 0xAAAAAAAA},
    {0xA940, 31, 0x00000015, 0x8000002A}, {0xA9C0, 31, 0x55555555, 0xAAAAAAAA}, {0xAA40, 31, 0x00000055, 0x000000AA},
    {0xAAC0, 31, 0x00000015, 0x0000002A}, {0xAB40, 31, 0x00000555, 0x00000AAA}, {0xAC00, 31, 0x01010155, 0x0202022A},
    {0xACC0, 31, 0x55555555, 0xAAAAAAAA}, {0xAD40, 31, 0x00000015, 0x8000002A}, {0xADC0, 31, 0x55555555, 0xAAAAAAAA},
    {0xAE40, 31, 0x00000055, 0x000000AA}, {0xAEC0, 31, 0x00000015, 0x0000002A}, {0xAF40, 31, 0x00000555, 0x00000AAA},
};
constexpr std::uint32_t kBreakerBlockRowCount = sizeof kBreakerBlockRows / sizeof kBreakerBlockRows[0];

OXA_STATUS BreakerFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x701D, "Circuit Breaker Test Failed.");
}
OXA_STATUS BreakerNotSupported() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
OXA_STATUS BreakerRegisterTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}

// The status of the read is dropped. The value starts at 0, so a read that delivers nothing shows
// up as 0.
std::uint32_t BreakerMacRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

// Takes the indirect register path, as the chipset probe and the filter programming do, while
// Hosmi's register test writes through OxaWriteMacRegister32. A failed write goes unreported.
void BreakerWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)_OxaTolvaWriteIndirectRegister32(handle, reg, value);
}

std::uint32_t BreakerRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)_OxaTolvaReadIndirectRegister32(handle, reg, &value);
  return value;
}

std::uint16_t BreakerDeviceId(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  return adapter != nullptr ? adapter->DeviceId : 0;
}

}  // namespace

// 0xFFFFF stands at kPosL and kPosT, the two positions the traffic test leaves out on these parts.
// Code that walks this map must skip them before it adds a stride and writes.
const std::uint32_t TOLVA_BREAKER_MAP_CHIPSET[TOLVA_BREAKER_MAP_POSITIONS] = {
    0x1000, 0x1100,  0x1200, 0x1300, 0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2500,
    0x2600, 0xFFFFF, 0x3000, 0x3100, 0x3200, 0x3300, 0x3400, 0x3500, 0x3600, 0xFFFFF};
const std::uint32_t TOLVA_BREAKER_MAP_HOSMI[TOLVA_BREAKER_MAP_POSITIONS] = {
    0xA000, 0xA010, 0xA040, 0xA0C0, 0xA800, 0xA880, 0xA8C0, 0xA940, 0xA9C0, 0xAA40,
    0xAAC0, 0xAB40, 0xAC00, 0xAC80, 0xACC0, 0xAD40, 0xADC0, 0xAE40, 0xAEC0, 0xAF40};

// The chipset parts are probed by writing to the enable register, Hosmi is judged by a feature
// bit, and other MAC types report FALSE. The call is therefore not passive on the chipset parts:
// it leaves the breaker switched off.
BOOLEAN _VoskTolvaIsCircuitBreakerPresent(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t m = OxaGetMacType(handle);
  if (m >= TOLVA_OXA_MAC_WOBRA8 && m <= TOLVA_OXA_MAC_HINDRAK3) {
    const std::uint32_t enable = TOLVA_BREAKER_MAP_CHIPSET[kPosA];
    BreakerWrite(handle, enable, kBreakerEnabled);
    const std::uint32_t value = BreakerRead(handle, enable);
    // Written before the verdict so that both outcomes leave the register at 0. The value it held
    // before the probe is not kept.
    BreakerWrite(handle, enable, 0);
    return (value & kBreakerEnabled) == kBreakerEnabled ? TRUE : FALSE;
  }
  if (m != TOLVA_OXA_MAC_HOSMI) return FALSE;
  // The FPGA device counts as present by its id alone, without a look at the feature register.
  if (BreakerDeviceId(handle) == TOLVA_DEV_ID_DIAG_HOSMI_FPGA) return TRUE;
  return (BreakerMacRead(handle, kBreakerHosmiFeatures) & kBreakerHosmiPresent) != 0 ? TRUE : FALSE;
}

// Programs two address rules and switches the block on. The pass argument changes a single bit in
// two registers: TRUE is what the test uses while it expects frames to be stopped, FALSE is what
// it uses when it expects them all through.
void _VoskTolvaSetCircuitBreakerFilters(OXA_ADAPTER_HANDLE handle, const std::uint32_t* map, std::uint32_t stride,
                                        BOOLEAN pass) {
  BreakerWrite(handle, map[kPosA], kBreakerEnabled);
  BreakerWrite(handle, map[kPosC], 1);
  // The second entry of the array, one stride on: 0x1208 on the chipset parts, 0xA044 on Hosmi. A
  // wrong stride would hit a different entry.
  BreakerWrite(handle, map[kPosC] + stride, 3);
  BreakerWrite(handle, map[kPosD], 0x80000000u);
  BreakerWrite(handle, map[kPosD] + stride, 0x80000000u);
  // 0x205 and 0x201 differ in bit 2 only, here and in the kPosM write below.
  BreakerWrite(handle, map[kPosE], pass != FALSE ? 0x00020205u : 0x00020201u);
  BreakerWrite(handle, map[kPosM], pass != FALSE ? 0x00010205u : 0x00010201u);
  BreakerWrite(handle, map[kPosH], 32);
  BreakerWrite(handle, map[kPosG], 0xC0A80065u);  // 192.168.0.101
  BreakerWrite(handle, map[kPosP], 32);
  BreakerWrite(handle, map[kPosO], 0xC0A80064u);  // 192.168.0.100
}

void _VoskTolvaClearCircuitBreakerFilters(OXA_ADAPTER_HANDLE handle, const std::uint32_t* map, std::uint32_t stride) {
  // The list holds the same eleven registers that _VoskTolvaSetCircuitBreakerFilters writes, with
  // the enable register first. A register added there must be added here too, or its setting
  // outlives the test.
  const std::uint32_t cleared[] = {map[kPosA],          map[kPosC], map[kPosC] + stride, map[kPosD],
                                   map[kPosD] + stride, map[kPosE], map[kPosH],          map[kPosG],
                                   map[kPosM],          map[kPosP], map[kPosO]};
  for (const std::uint32_t reg : cleared) BreakerWrite(handle, reg, 0);
}

// Writes each register of kBreakerBlockRows with 0x55555555 and compares, then repeats the whole
// table with 0xAAAAAAAA. The result starts as a failure and turns to success only after a full run
// without mismatch, so a block that is absent or not enabled fails as well. Old register contents
// are overwritten and not restored.
OXA_STATUS _VoskHosmiTestCircuitBreakerRegisters(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = BreakerRegisterTestFailed();
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Gigabit Hosmi Circuit Breaker Register Test\n");
  std::uint32_t features = BreakerMacRead(handle, kBreakerHosmiFeatures);
  const std::uint32_t enable = TOLVA_BREAKER_MAP_HOSMI[kPosA];
  const bool fpga = BreakerDeviceId(handle) == TOLVA_DEV_ID_DIAG_HOSMI_FPGA;
  // Only the FPGA device is enabled by the test itself, and its feature bit is set in the local
  // copy so that the check below passes. Other Hosmi devices must arrive with both enable bits
  // already set.
  if (fpga) {
    (void)OxaWriteMacRegister32(handle, enable, BreakerMacRead(handle, enable) | kBreakerEnabled);
    features |= kBreakerHosmiPresent;
  }
  if ((BreakerMacRead(handle, enable) & kBreakerEnabled) == kBreakerEnabled && (features & kBreakerHosmiPresent) != 0) {
    bool mismatch = false;
    // One loop covers both passes: 18 rows times 2 patterns. Round 20 is row 20 % 18 = 2 in the
    // second pass, so 0xA040 is written with 0xAAAAAAAA and must read back 0x00000002.
    for (std::uint32_t r = 0; r < 2 * kBreakerBlockRowCount && !mismatch; ++r) {
      const BreakerBlockRow& row = kBreakerBlockRows[r % kBreakerBlockRowCount];
      const bool first_pass = r < kBreakerBlockRowCount;
      const std::uint32_t pattern = first_pass ? 0x55555555u : 0xAAAAAAAAu;
      const std::uint32_t expected = first_pass ? row.after55 : row.afterAA;
      for (std::uint32_t j = 0; j < row.count; ++j) {
        (void)OxaWriteMacRegister32(handle, row.offset + 4 * j, pattern);
        const std::uint32_t value = BreakerMacRead(handle, row.offset + 4 * j);
        if (value != expected) {
          OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE,
                        "Offset 0x%08x not expected value. Expected = 0x%08x, Register = 0x%08x\n", row.offset,
                        expected, value);
          // The break leaves only the inner loop; the flag in the outer loop's condition ends the
          // rest.
          mismatch = true;
          break;
        }
      }
    }
    if (!mismatch) result = OXA_SUCCESS;
  }
  // Reached after success and failure alike. It clears just the two enable bits and keeps the
  // other bits of the register.
  if (fpga) (void)OxaWriteMacRegister32(handle, enable, BreakerMacRead(handle, enable) & ~kBreakerEnabled);
  return result;
}

namespace {

// Good packets sent and received in one phase, and where the receive ring's
// head stands.
struct BreakerPhase {
  // Kept apart from the counters because a phase whose frames are meant to be stopped is judged by
  // the counters alone.
  OXA_STATUS send = OXA_SUCCESS;
  std::uint32_t head = 0;
  std::uint32_t transmitted = 0;
  std::uint32_t received = 0;
};

// Resets the statistics first so that the counts belong to this phase, then sends the packet as it
// stands in the buffer. A failed send does not end the phase early: the registers are read anyway,
// and the caller decides what the numbers mean.
BreakerPhase BreakerRunPhase(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* packet) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  BreakerPhase p;
  (void)VoskResetAdapterStatistics(node);
  p.send = VoskTestTransmitAndReceiveSamePacket(node, parameters, packet, kBreakerPacketBytes, packet, nullptr);
  p.head = BreakerMacRead(handle, kBreakerRxHead);
  p.transmitted = BreakerMacRead(handle, kBreakerGoodTx);
  p.received = BreakerMacRead(handle, kBreakerGoodRx);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Circuit breaker phase: head %u, transmitted %u, received %u\n", p.head,
                p.transmitted, p.received);
  return p;
}

}  // namespace

// Zeroes the breaker block, puts the link in loopback, programs the rules and runs three phases.
// Phase 0 sends .127 to .101 and wants no packet counted; phase 1 sends .100 to .127 and wants
// packets counted with the ring head still at 0; phase 2 sends .100 to .101 with the other rule
// setting and wants at least 400 counted each way and a moved head. The first failure ends the
// phases, and the clean-up follows in every case.
OXA_STATUS _VoskTolvaTestCircuitBreaker(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = OxaGetMacType(handle);
  const std::uint32_t* map = nullptr;
  std::uint32_t stride = 0;
  if (m >= TOLVA_OXA_MAC_WOBRA8 && m <= TOLVA_OXA_MAC_HINDRAK3) {
    map = TOLVA_BREAKER_MAP_CHIPSET;
    stride = kBreakerChipsetStride;
  } else if (m == TOLVA_OXA_MAC_HOSMI) {
    map = TOLVA_BREAKER_MAP_HOSMI;
    stride = kBreakerHosmiStride;
  }
  auto* packet = static_cast<std::uint8_t*>(OxaAllocateMemory(kBreakerPacketBytes, kBreakerSource, __LINE__));
  // The order matters: on other MAC types the map is null and the presence probe, which may write
  // to the device, is not reached.
  if (map == nullptr || packet == nullptr || _VoskTolvaIsCircuitBreakerPresent(handle) != TRUE) {
    OxaFreeMemory(packet, kBreakerSource, __LINE__);
    return BreakerNotSupported();
  }
  // The frame template fills 52 bytes of the 100, so the last 48 go out as zeros.
  std::memset(packet, 0, kBreakerPacketBytes);
  std::memcpy(packet, kBreakerFrame, sizeof kBreakerFrame);

  (void)OxaResetAdapter(handle);
  // Just the two MAC groups above get this far, so this is true for Hosmi. The literal addresses
  // used under it are Hosmi's and do not fit the chipset map.
  const bool later = m > 59;
  // The enable register is in this list, so the breaker is off before its arrays are zeroed.
  const std::uint32_t singles[] = {map[kPosA], map[kPosB], map[kPosF], map[kPosN]};
  for (const std::uint32_t reg : singles) BreakerWrite(handle, reg, 0);
  if (later) {
    const std::uint32_t more[] = {0xAC7C, 0xA87C, map[kPosF] + 4, map[kPosN] + 4};
    for (const std::uint32_t reg : more) BreakerWrite(handle, reg, 0);
  }
  // This array has 32 entries, one more than those below. Its last one on the chipset parts is
  // 0x1200 + 8 * 31 = 0x12F8, just short of kPosD at 0x1300.
  for (std::uint32_t i = 0; i < 32; ++i) BreakerWrite(handle, map[kPosC] + stride * i, 0);
  // kPosL and kPosT must stay last: a count of 13 cuts them off for the chipset parts, whose map
  // has no usable address there.
  const BreakerPosition arrays[] = {kPosD, kPosE, kPosG, kPosH, kPosI, kPosJ, kPosK, kPosM,
                                    kPosO, kPosP, kPosQ, kPosR, kPosS, kPosL, kPosT};
  const std::uint32_t array_count = later ? 15 : 13;
  // 31 entries end at 0xA878 for kPosE on Hosmi; the word after it, 0xA87C, was zeroed above.
  for (std::uint32_t i = 0; i < 31; ++i)
    for (std::uint32_t k = 0; k < array_count; ++k) BreakerWrite(handle, map[arrays[k]] + stride * i, 0);

  VOSK_TXRX_PARAMETERS parameters{};
  parameters.PacketCountLimit = kBreakerBurst;
  parameters.PacketsToSend = kBreakerBurst;
  parameters.PacketsToReceive = kBreakerBurst;
  parameters.PacketSize = kBreakerPacketBytes;
  parameters.PacketPacingMicrosecondValue = 1000;
  parameters.PacketFormat = 0xFF000003u;
  parameters.AcceptBroadcastPackets = 1;
  parameters.CalculatePacketDataCrc = 1;
  parameters.ConfirmEveryTransmit = 1;
  // Loopback and rules are set up once, ahead of the phases, and have to last through all three.
  parameters.DontResetAdapter = 1;

  VOSK_LINK_SETTINGS saved{};
  saved.Size = sizeof saved;
  (void)OxaGetLinkSettings(handle, &saved);
  // Works on a copy, so the saved settings can be put back unchanged after the phases.
  VOSK_LINK_SETTINGS loop = saved;
  std::uint32_t speeds = 0;
  (void)_OxaTolvaGetLinkCapabilities(handle, &speeds);
  loop.AutoNegotiation = 1;
  loop.AdvertisedSpeedDuplex = speeds;
  loop.LoopbackMode = kBreakerPhyLoopback;
  (void)OxaResetLink(handle, &loop, nullptr);
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  _VoskTolvaSetCircuitBreakerFilters(handle, map, stride, TRUE);
  const bool settle = BreakerDeviceId(handle) == TOLVA_DEV_ID_DIAG_PRE_PRODUCTION;
  if (settle) OxaDelayMilliseconds(kBreakerSettleMs);

  OXA_STATUS result = OXA_SUCCESS;
  // Each branch judges the phase that has just run and then prepares the frame and parameters for
  // the next one.
  for (std::uint32_t r = 0; r < 3 && result == OXA_SUCCESS; ++r) {
    const BreakerPhase p = BreakerRunPhase(node, &parameters, packet);
    if (settle) OxaDelayMilliseconds(kBreakerSettleMs);
    if (r == 0) {
      // Frames to 192.168.0.101 never leave.
      result = p.transmitted == 0 && p.received == 0 ? OXA_SUCCESS : BreakerFailed();
      packet[kBreakerSourceLastByte] = 100;
      packet[kBreakerDestinationLastByte] = 127;
    } else if (r == 1) {
      // Frames from 192.168.0.100 are counted but reach no ring.
      result = p.transmitted != 0 && p.received != 0 && p.head == 0 ? p.send : BreakerFailed();
      _VoskTolvaSetCircuitBreakerFilters(handle, map, stride, FALSE);
      // Now both ends of the frame match a programmed rule address, so its arrival shows that
      // neither rule stops traffic any more.
      packet[kBreakerSourceLastByte] = 100;
      packet[kBreakerDestinationLastByte] = 101;
      parameters.PacketsToSend = kBreakerLongBurst;
      parameters.PacketsToReceive = kBreakerLongBurst;
    } else {
      // With the rules off everything passes.
      result = p.transmitted >= kBreakerLongBurst && p.received >= kBreakerLongBurst && p.head != 0 ? p.send
                                                                                                    : BreakerFailed();
    }
  }
  (void)OxaResetLink(handle, &saved, nullptr);
  (void)OxaStopAdapter(handle);
  // Switches the breaker off along with its rules, which would otherwise go on filtering after the
  // test.
  _VoskTolvaClearCircuitBreakerFilters(handle, map, stride);
  OxaFreeMemory(packet, kBreakerSource, __LINE__);
  return result;
}
