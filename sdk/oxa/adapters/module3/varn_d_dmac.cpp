// The 10G family's DMA-coalescing test (Mendo and later): turns coalescing
// on with its watchdog as it stands and runs the library's transmit test in
// MAC loopback at 10 Gbit/s, one packet per watchdog period.
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

constexpr std::uint32_t kDmacControl = 0x2400;
constexpr std::uint32_t kDmacOn = 1u << 31;
constexpr std::uint32_t kDmacWatchdog = 0xFFFF;
constexpr std::uint32_t kDmacPacingPerTick = 64;  // microseconds of pacing per watchdog unit
constexpr std::uint32_t kDmacSpeed10G = 0x80;
constexpr std::uint32_t kDmacMacLoopback = 1;
constexpr std::uint64_t kDmacPackets = 100;
constexpr std::uint64_t kDmacFormat = 0xFF010000;

}  // namespace

OXA_STATUS _VoskVarnTestDmac(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_LINK_SETTINGS link;
  std::memset(&link, 0, sizeof link);
  link.Size = sizeof link;
  link.AutoNegotiation = 0;
  link.AdvertisedSpeedDuplex = kDmacSpeed10G;
  link.ForcedSpeedDuplex = kDmacSpeed10G;
  link.LoopbackMode = kDmacMacLoopback;
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.PacketsToSend = kDmacPackets;
  parameters.PacketFormat = kDmacFormat;
  parameters.IgnoreLinkStatus = 1;
  const std::uint32_t control = OxaReadMacRegister32Value(handle, kDmacControl);
  parameters.PacketPacingMicrosecondValue = (control & kDmacWatchdog) * kDmacPacingPerTick;
  // Coalescing stays on after the test.
  (void)OxaWriteMacRegister32(handle, kDmacControl, control | kDmacOn);
  std::int32_t cancel = 0;
  // The transmit test on the parameters' queues: no destination, no data.
  return VoskTestTransmit(node, &parameters, &link, nullptr, 0, nullptr, &cancel);
}
