// The 1G DMA-coalescing test (Pembrix, Zorpa): turns coalescing on with its
// timer as it stands and runs the library's transmit test in MAC loopback at
// 1 Gbit/s on the adapter as it is, one packet per timer period.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"

namespace {

constexpr std::uint32_t kTolvaDmacControl = 0x2508;
constexpr std::uint32_t kTolvaDmacOn = 1u << 31;
constexpr std::uint32_t kTolvaDmacTimer = 0x3FFF;
constexpr std::uint32_t kTolvaDmacStatus = 0x3F1C;
constexpr std::uint32_t kTolvaDmacPacingPerTick = 64;  // microseconds of pacing per timer unit
constexpr std::uint32_t kTolvaDmacSpeed1G = 32;
constexpr std::uint32_t kTolvaDmacMacLoopback = 1;
constexpr std::uint64_t kTolvaDmacPackets = 100;
constexpr std::uint64_t kTolvaDmacFormat = 0xFF010000;

}  // namespace

OXA_STATUS _VoskPembrixTestDmac(VOSK_ADAPTER_NODE* node) {
  OXA_STATUS result = OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8024, "DMAC test failed");
  if (node == nullptr) return result;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_LINK_SETTINGS link;
  std::memset(&link, 0, sizeof link);
  link.Size = sizeof link;
  link.AutoNegotiation = 0;
  link.AdvertisedSpeedDuplex = kTolvaDmacSpeed1G;
  link.FlowControl = 0;
  link.ForcedSpeedDuplex = kTolvaDmacSpeed1G;
  link.LoopbackMode = kTolvaDmacMacLoopback;
  std::uint32_t control = 0;
  (void)OxaReadMacRegister32(handle, kTolvaDmacControl, &control);
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.PacketsToSend = kTolvaDmacPackets;
  parameters.PacketFormat = kTolvaDmacFormat;
  parameters.PacketPacingMicrosecondValue = (control & kTolvaDmacTimer) * kTolvaDmacPacingPerTick;
  parameters.DontResetAdapter = 1;
  parameters.DontStartAdapter = 1;
  parameters.IgnoreLinkStatus = 1;
  // Coalescing stays on after the test.
  (void)OxaWriteMacRegister32(handle, kTolvaDmacControl, control | kTolvaDmacOn);
  std::uint32_t status = 0;
  (void)OxaReadMacRegister32(handle, kTolvaDmacStatus, &status);
  VOSK_TXRX_PARAMETERS copy = parameters;
  std::int32_t counter = 0;
  // The transmit test on the parameters' queues: no destination, no data.
  result = VoskTestTransmit(node, &copy, &link, nullptr, 0, nullptr, &counter);
  return result;
}
