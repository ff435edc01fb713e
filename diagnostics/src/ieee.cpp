// The IEEE test-mode driver: parameter record, link and traffic table of the
// copper modes, setup and stop dispatch, traffic and the wait for the stop.
#include "diagnostics/src/ieee.h"

#include <cstdint>
#include <cstring>

#include "diagnostics/src/ieee_copper.h"
#include "diagnostics/src/ieee_fjelk.h"
#include "diagnostics/src/ieee_sideband.h"
#include "diagnostics/src/ieee_varn.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_build.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

constexpr const char* kSourceFile = "ieee";

// Modules of the families with IEEE test modes.
constexpr std::uint32_t kModuleOneG = 0;
constexpr std::uint32_t kModuleTenHundred = 1;
constexpr std::uint32_t kModuleTenG = 3;
constexpr std::uint32_t kModuleFortyG = 5;

// The Roskim stop's end of a retimer pattern.
constexpr std::uint16_t kRetimerStopRegister = 0x000D;
constexpr std::uint16_t kRetimerStopValue = 0xDEAD;
constexpr std::uint32_t kRetimerStopWaitMilliseconds = 50;

// PHY identifiers that send a system-on-chip port to the 10G setup (the
// clause-45 copper PHYs) or to the 1G setup (the 1G copper PHYs).
constexpr std::uint32_t kTenGPhyIds[] = {0x01540242, 0x01540252, 0x01540240, 0x01540250};
constexpr std::uint32_t kOneGPhyIds[] = {0x01410DD0, 0x01410EA2, 0x01410DD1, 0x01410EA0, 0x01410EA1};

// Traffic of the frame-sending modes: 100 us between cycles and between the
// tries of one cycle, at most 20 tries per frame.
constexpr std::uint32_t kCycleWaitMicroseconds = 100;
constexpr std::uint32_t kTransmitTries = 20;
constexpr std::uint32_t kRandomPayloadPattern = 1;
// The generator writes up to 16384 frame bytes plus its trailer room, whatever
// PacketSize asks for.
constexpr std::uint32_t kFrameBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

// The link reset of the copper modes and its settle time.
constexpr std::uint32_t kLinkSettleMilliseconds = 250;

OXA_STATUS NotImplemented() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
}
OXA_STATUS AllocationFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}

// The caller's stop request. A null flag could never be set, so it ends the
// waits at once instead of blocking the thread for good.
bool StopRequested(std::int32_t* stop) { return stop == nullptr || vosk_words::Stopped(stop); }

template <typename T, std::size_t N>
bool Listed(const T (&list)[N], T value) {
  for (const T& entry : list)
    if (entry == value) return true;
  return false;
}

bool IsSystemOnChipPort(std::uint64_t mac_type) {
  return mac_type == VARN_OXA_MAC_MENDOEM_X || mac_type == VARN_OXA_MAC_MENDOEM_A ||
         mac_type == FJELK_OXA_MAC_ROSKIM;
}

// A system-on-chip port: the retimer when one answers, else the outside PHY's
// family, else the sideband patterns.
OXA_STATUS SetupSystemOnChipPort(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* parameters,
                                 std::uint64_t mac_type, std::uint32_t phy_id) {
  if (_IeeeFindInPhiRetimer(node, &parameters->RetimerAddress) == OXA_SUCCESS) {
    OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering _IeeeInPhiSetupTest\n");
    return _IeeeInPhiSetupTest(node, mode, parameters);
  }
  if (Listed(kTenGPhyIds, phy_id)) {
    OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering _IeeeVarnSetupTest\n");
    return _IeeeVarnSetupTest(node, mode, parameters);
  }
  if (Listed(kOneGPhyIds, phy_id)) {
    OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering _IeeeTolvaSetupTest\n");
    return _IeeeTolvaSetupTest(node, mode, parameters);
  }
  if (mac_type == VARN_OXA_MAC_MENDOEM_X) {
    OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering _IeeeCindrelDravitSetupTest\n");
    return _IeeeCindrelDravitSetupTest(node, mode, parameters);
  }
  OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering _IeeeWelvanceDravit73SetupTest\n");
  return _IeeeWelvanceDravit73SetupTest(node, mode, parameters);
}

// The Roskim ports that end a retimer pattern themselves: the retimer's stop
// write when one answers, else "Not Implemented"; the family stop does not
// run. The write runs with PHY interface ownership marked held, as the
// 40G combined access expects of its owner; nothing was taken, so both
// ownership marks are the caller's again afterwards.
OXA_STATUS StopRoskimRetimer(VOSK_ADAPTER_NODE* node, OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return NotImplemented();
  const std::uint8_t interface_owned = record->PhyInterfaceOwned;
  const std::uint8_t flash_owned = record->PhyFlashInfo.Owned;
  std::uint8_t address = 0;
  OXA_STATUS status = _IeeeFindInPhiRetimer(node, &address);
  if (status == OXA_SUCCESS) {
    record->PhyInterfaceOwned = 1;
    status = OxaWriteI2CCombined(handle, kRetimerStopRegister, kRetimerStopValue, address);
    OxaDelayMilliseconds(kRetimerStopWaitMilliseconds);
    (void)_OxaFjelkSetPhyDebugMode(handle, FALSE, FALSE);
  }
  record->PhyInterfaceOwned = interface_owned;
  record->PhyFlashInfo.Owned = flash_owned;
  return status;
}

void WaitForStopMicroseconds(std::int32_t* stop) {
  while (!StopRequested(stop)) OxaDelayMicroseconds(1);
}

// One row of the copper modes' table; a field marked unused stays as it was.
struct GenericModeRow {
  IEEE_TEST_MODE Mode;
  std::uint32_t SpeedDuplex;  // 0: leave
  IEEE_TRAFFIC_KIND TrafficKind;
  bool SetsTraffic;
  std::uint32_t PacketSize;   // 0: leave
  bool SetsFormat;            // preset and pattern below
  std::uint32_t HeaderPreset;
  std::uint32_t PayloadPattern;
  std::uint32_t Flags[4];     // IEEE_FLAG_LEAVE leaves the flag
  std::uint32_t AutoNegControl;
};

constexpr std::uint32_t S = IEEE_FLAG_SET;
constexpr std::uint32_t C = IEEE_FLAG_CLEAR;
constexpr std::uint32_t kOff = IEEE_AUTONEG_OFF;
constexpr std::uint32_t kRestart = IEEE_AUTONEG_RESTART;
constexpr std::uint32_t kLeave = IEEE_AUTONEG_LEAVE;

constexpr GenericModeRow kGenericModes[] = {
    {1, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 1500, true, 0, 6, {S, C, C, C}, kOff},
    {2, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 512, true, 1, 1, {S, C, C, C}, kOff},
    {3, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 1500, true, 0, 5, {S, C, C, C}, kOff},
    {4, 1, IEEE_TRAFFIC_ENABLE_TRANSMIT, true, 0, false, 0, 0, {S, C, C, C}, kOff},
    {5, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 1500, true, 0, 1, {S, C, C, C}, kOff},
    {6, 1, IEEE_TRAFFIC_ENABLE_RECEIVE, true, 0, false, 0, 0, {C, C, C, C}, kOff},
    {7, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 1500, true, 1, 1, {C, C, C, C}, kOff},
    {8, 1, IEEE_TRAFFIC_IDLE, true, 0, false, 0, 0, {C, C, C, C}, kRestart},
    {9, 1, IEEE_TRAFFIC_SEND_FRAMES, true, 1500, true, 0, 11, {S, C, C, C}, kOff},
    {10, 8, IEEE_TRAFFIC_SEND_FRAMES, true, 512, true, 0, 10, {S, S, S, C}, kLeave},
    {11, 8, IEEE_TRAFFIC_ENABLE_TRANSMIT, true, 0, false, 0, 0, {S, S, S, C}, kLeave},
    {12, 8, IEEE_TRAFFIC_SEND_FRAMES, true, 64, false, 0, 0, {S, S, C, S}, kLeave},
    {13, 8, IEEE_TRAFFIC_ENABLE_TRANSMIT, true, 0, false, 0, 0, {S, C, C, C}, kLeave},
    {14, 8, IEEE_TRAFFIC_ENABLE_RECEIVE, true, 0, false, 0, 0, {C, C, C, C}, kLeave},
    {15, 32, 0, false, 0, false, 0, 0, {}, kLeave},
    {16, 32, 0, false, 0, false, 0, 0, {}, kLeave},
    {17, 32, 0, false, 0, false, 0, 0, {}, kLeave},
    {18, 32, 0, false, 0, false, 0, 0, {}, kLeave},
    {19, 32, 0, false, 0, false, 0, 0, {}, kLeave},
};
// Every mode the table does not list.
constexpr GenericModeRow kGenericOtherMode = {0, 0, IEEE_TRAFFIC_IDLE, true, 0, false, 0, 0, {C, C, C, C}, kLeave};

const GenericModeRow& GenericRow(IEEE_TEST_MODE mode) {
  for (const GenericModeRow& row : kGenericModes)
    if (row.Mode == mode) return row;
  return kGenericOtherMode;
}

void ApplyGenericRow(const GenericModeRow& row, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* p) {
  p->TestMode = mode;
  if (row.SpeedDuplex != 0) p->SpeedDuplex = row.SpeedDuplex;
  if (row.SetsTraffic) p->TrafficKind = row.TrafficKind;
  if (row.PacketSize != 0) p->PacketSize = row.PacketSize;
  if (row.SetsFormat) {
    p->HeaderPreset = row.HeaderPreset;
    p->PayloadPattern = row.PayloadPattern;
  }
  std::uint32_t* flags[4] = {&p->PhyControl1, &p->PhyControl2, &p->PhyControl3, &p->PhyControl4};
  for (std::uint32_t i = 0; i < 4; ++i)
    if (row.Flags[i] != IEEE_FLAG_LEAVE) *flags[i] = row.Flags[i];
  if (row.AutoNegControl != IEEE_AUTONEG_LEAVE) p->AutoNegControl = row.AutoNegControl;
}

std::uint16_t BuildFrame(VOSK_ADAPTER_NODE* node, const IEEE_TEST_PARAMETERS* p, std::uint8_t* frame) {
  return _VoskGeneratePacketOfType(node, nullptr, p->HeaderPreset, p->PayloadPattern, p->PacketSize,
                                   p->PatternData, p->PatternDataLength, frame);
}

// Frames until the stop flag holds 1 (tested after each cycle); the status of
// the last transmit try.
OXA_STATUS SendFramesUntilStopped(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* p, std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  (void)OxaSetTransmitUnit(handle, TRUE);
  auto* frame = static_cast<std::uint8_t*>(OxaAllocateMemory(kFrameBufferSize, kSourceFile, __LINE__));
  if (frame == nullptr) return AllocationFailed();
  p->PacketSize = BuildFrame(node, p, frame);
  OXA_STATUS status = OXA_SUCCESS;
  do {
    OxaDelayMicroseconds(kCycleWaitMicroseconds);
    for (std::uint32_t attempt = 0; attempt < kTransmitTries; ++attempt) {
      status = OxaTransmitData(handle, frame, p->PacketSize, nullptr);
      if (status == OXA_SUCCESS) {
        // A random payload is new in every frame.
        if (p->PayloadPattern == kRandomPayloadPattern) p->PacketSize = BuildFrame(node, p, frame);
        break;
      }
      OxaDelayMicroseconds(kCycleWaitMicroseconds);
    }
  } while (!StopRequested(stop));
  OxaFreeMemory(frame, kSourceFile, __LINE__);
  return status;
}

}  // namespace

OXA_STATUS IeeeModeNotSupportedCode() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7021,
                     "Test mode not supported by this adapter");
}

OXA_STATUS _IeeeSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, BOOLEAN leave) {
  // The debug mode is a 40G firmware command over the 40G family's record;
  // ports of the other families have no such step.
  if (OxaGetAdapterModuleNumber(handle) != kModuleFortyG) return OXA_SUCCESS;
  return leave ? _OxaFjelkSetPhyDebugMode(handle, FALSE, FALSE) : _OxaFjelkSetPhyDebugMode(handle, TRUE, TRUE);
}

OXA_STATUS GenericSetupIeeeTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                IEEE_TEST_PARAMETERS* parameters) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  (void)OxaGetLinkSettings(handle, &settings);
  ApplyGenericRow(GenericRow(mode), mode, parameters);
  switch (parameters->SpeedDuplex) {
    case 1:
    case 2:
    case 4:
    case 8:
      settings.AdvertisedSpeedDuplex = parameters->SpeedDuplex;
      settings.ForcedSpeedDuplex = parameters->SpeedDuplex;
      settings.AutoNegotiation = 0;
      break;
    case 32:
    case 128:
      settings.AdvertisedSpeedDuplex = parameters->SpeedDuplex;
      settings.ForcedSpeedDuplex = parameters->SpeedDuplex;
      settings.AutoNegotiation = 1;
      break;
    default:
      break;
  }
  std::uint16_t control = 0;
  (void)OxaReadPhyRegister16(handle, 0, &control);
  (void)OxaResetLink(handle, &settings, nullptr);
  OxaDelayMilliseconds(kLinkSettleMilliseconds);
  (void)OxaReadPhyRegister16(handle, 0, &control);
  const OXA_STATUS status = OXA_SUCCESS;
  OxaDebugPrint(IEEE_DEBUG_EXIT, "GenericSetupIeeeTest exit status is %x!\n", status);
  return status;
}

OXA_STATUS IeeeSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                         IEEE_TEST_PARAMETERS* parameters) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::uint32_t phy_id = 0;
  OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering IeeeSetupTest\n");
  OXA_DEVICE_LOCATION location{};
  const OXA_STATUS status = OxaGetAdapterLocation(handle, &location);
  const std::uint32_t module = OxaGetDeviceModuleNumber(&location);
  const std::uint64_t mac_type = OxaGetMacType(handle);
  (void)OxaGetPhyId(handle, &phy_id);
  if (mode == IEEE_TEST_MODE_NONE) {
    (void)IeeeStopTest(node);
    return status;
  }
  if (IsSystemOnChipPort(mac_type)) return SetupSystemOnChipPort(node, mode, parameters, mac_type, phy_id);
  switch (module) {
    case kModuleOneG:
      return _IeeeTolvaSetupTest(node, mode, parameters);
    case kModuleTenHundred:
      return _IeeePernikSetupTest(node, mode, parameters);
    case kModuleTenG:
      return _IeeeVarnSetupTest(node, mode, parameters);
    case kModuleFortyG:
      return _IeeeFjelkSetupTest(node, mode, parameters);
    default:
      return NotImplemented();
  }
}

OXA_STATUS IeeeStopTest(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_DEVICE_LOCATION location{};
  OXA_STATUS status = OxaGetAdapterLocation(handle, &location);
  const std::uint32_t module = OxaGetDeviceModuleNumber(&location);
  const std::uint16_t device_id = node != nullptr ? node->DeviceData.DeviceInfo.DeviceId : 0;
  OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering IeeeStopTest\n");
  if (device_id == VARN_DEV_ID_MENDOEM_X_IEEE_SIDEBAND_STOP) status = _IeeeCindrelStopTest(node);
  if (Listed(FJELK_DEVICES_ROSKIM_IEEE_RETIMER_STOP, device_id)) return StopRoskimRetimer(node, handle);
  switch (module) {
    case kModuleOneG:
      status = _IeeeTolvaStopTest(node);
      break;
    case kModuleTenHundred:
      (void)OxaSetTransmitUnit(handle, TRUE);
      status = OxaSetReceiveUnit(handle, TRUE);
      break;
    case kModuleTenG:
      status = _IeeeVarnStopTest(node);
      break;
    case kModuleFortyG:
      status = _IeeeFjelkStopTest(node);
      break;
    default:
      status = NotImplemented();
      break;
  }
  return status;
}

OXA_STATUS IeeeTransmitReceive(VOSK_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* parameters,
                               std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering IeeeTransmitReceive\n");
  switch (parameters->TrafficKind) {
    case IEEE_TRAFFIC_ENABLE_TRANSMIT:
      status = OxaSetTransmitUnit(handle, TRUE);
      break;
    case IEEE_TRAFFIC_ENABLE_RECEIVE:
      status = OxaSetReceiveUnit(handle, TRUE);
      break;
    case IEEE_TRAFFIC_SEND_FRAMES:
      status = SendFramesUntilStopped(node, parameters, stop);
      break;
    default:
      break;
  }
  while (!StopRequested(stop)) OxaDelayMilliseconds(1);
  return status;
}

OXA_STATUS IeeeRunTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, std::int32_t* stop) {
  OxaDebugPrint(IEEE_DEBUG_TRACE, "Entering IeeeRunTest\n");
  IEEE_TEST_PARAMETERS parameters{};
  (void)VoskResetAdapterStatistics(node);
  if (IeeeSetupTest(node, mode, &parameters) == OXA_SUCCESS)
    (void)IeeeTransmitReceive(node, &parameters, stop);
  WaitForStopMicroseconds(stop);
  return IeeeStopTest(node);
}

OXA_STATUS IeeeRunTestUntilStopped(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                   std::uint32_t pattern0, std::uint32_t pattern1,
                                   std::int32_t* stop) {
  IEEE_TEST_PARAMETERS parameters{};
  parameters.PatternWords[0] = pattern0;
  parameters.PatternWords[1] = pattern1;
  if (IeeeSetupTest(node, mode, &parameters) == OXA_SUCCESS) WaitForStopMicroseconds(stop);
  return IeeeStopTest(node);
}
