// The adapter operation table: the seam between the public adapter API and the
// controller families. Every open adapter record holds one table of 395 entries
// in a fixed order; a family fills the entries it implements while it opens the
// adapter, and every public adapter function checks its handle and arguments and
// then calls its entry. An empty entry means the family lacks the operation.
//
// Entries are stored untyped (OXA_OPERATION_ENTRY). Each entry's real signature
// is declared once, next to the public function that calls it, with
// OXA_OPERATION_SIGNATURE; families store entries with _OxaSetOperation and
// callers read them with _OxaGetOperation, both of which check the signature at
// compile time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "sdk/oxa/src/oxatypes.h"

// An open adapter: the address of its OXA_ADAPTER_STRUCTURE.
struct OXA_ADAPTER_HANDLE_OPAQUE;
typedef OXA_ADAPTER_HANDLE_OPAQUE* OXA_ADAPTER_HANDLE;

// Storage type of every entry; never called as such.
typedef void (*OXA_OPERATION_ENTRY)();

// zemlo's build of the SDK (OXA_PHY_OWNERSHIP_EX=1) has one entry more:
// AcquirePhyFlashOwnershipEx, the PHY-flash ownership that keeps the NVM
// semaphore, between AcquirePhyFlashOwnership and ReleasePhyFlashOwnership.
#ifndef OXA_PHY_OWNERSHIP_EX
#define OXA_PHY_OWNERSHIP_EX 0
#endif
#if OXA_PHY_OWNERSHIP_EX
inline constexpr std::uint32_t OXA_PHY_OWNERSHIP_EX_ENTRIES = 1;
#define OXA_PHY_OWNERSHIP_EX_OPERATION(X) X(351, AcquirePhyFlashOwnershipEx)
#else
inline constexpr std::uint32_t OXA_PHY_OWNERSHIP_EX_ENTRIES = 0;
#define OXA_PHY_OWNERSHIP_EX_OPERATION(X)
#endif
inline constexpr std::uint32_t OXA_ADAPTER_OPERATION_COUNT = 395 + OXA_PHY_OWNERSHIP_EX_ENTRIES;
// The family modules cite entries by a number this much higher than the position.
inline constexpr std::uint32_t OXA_OPERATION_CITATION_OFFSET = 73;

// Position (1-based) and name of every entry, in table order. Reserved entries
// are filled by no family; the five bypass operations, IsMacTypeCapable and
// IsSupportedOffload20000Set are filled by families but have no public function.
#define OXA_ADAPTER_OPERATION_LIST(X) \
  /* Life cycle */ \
  X(1, InitializeAdapter) \
  X(2, ReleaseAdapter) \
  X(3, StartAdapter) \
  X(4, StopAdapter) \
  X(5, ResetAdapter) \
  X(6, ResetAdapterEx) \
  X(7, ResetPhy) \
  X(8, SetRegisterAccessMethod) \
  X(9, SetAdapterLed) \
  /* Admin and control queues */ \
  X(10, InitializeAdminQ) \
  X(11, ShutdownAdminQ) \
  X(12, SendAdminQCmd) \
  X(13, CleanAdminQ) \
  X(14, ReceiveAdminQCmd) \
  X(15, InitializeControlQ) \
  X(16, ShutdownControlQ) \
  X(17, SendControlQCmd) \
  X(18, CleanControlQ) \
  X(19, ReceiveControlQCmd) \
  X(20, IsControlQSupported) \
  /* Register access */ \
  X(21, GetRegisterSetAddress) \
  X(22, ReadMacRegister32) \
  X(23, ReadMacRegister16) \
  X(24, ReadMacRegister8) \
  X(25, WriteMacRegister32) \
  X(26, WriteMacRegister16) \
  X(27, WriteMacRegister8) \
  X(28, GetIoBarAddress) \
  X(29, ReadMsixBarRegister32) \
  X(30, WriteMsixBarRegister32) \
  X(31, GetMsixBarSize) \
  /* PHY, mPHY, I2C and analog registers */ \
  X(32, GetPhyAddress) \
  X(33, GetPhyId) \
  X(34, ReadPhyRegister16) \
  X(35, ReadPhyRegister16Ex) \
  X(36, WritePhyRegister16) \
  X(37, WritePhyRegister16Ex) \
  X(38, ReadMphyRegister) \
  X(39, WriteMphyRegister) \
  X(40, IsPhyPageSelectRegister) \
  X(41, GetPhyFirmwareVersion) \
  X(42, GetPhyFirmwareVersionEx) \
  X(43, GetPhyFirmwareVersionString) \
  X(44, ReadI2CEeprom8) \
  X(45, WriteI2CEeprom8) \
  X(46, ReadI2CByte) \
  X(47, ReadI2CCombined) \
  X(48, ReadI2CByteByMdioPort) \
  X(49, WriteI2CByte) \
  X(50, WriteI2CCombined) \
  X(51, ReadAnalogRegister8) \
  X(52, WriteAnalogRegister8) \
  X(53, SetMphyGbeMode) \
  X(54, SetMphySapisMode) \
  X(55, SetMphySapisLoopbackMode) \
  /* Transmit and receive resources, units, interrupts and traffic */ \
  X(56, AllocateTransmitResources) \
  X(57, AllocateTxBlastResources) \
  X(58, AllocateReceiveResources) \
  X(59, FreeTransmitResources) \
  X(60, FreeReceiveResources) \
  X(61, FreeReceiveResourcesPerQueue) \
  X(62, AllocateReceiveResourcesPerQueue) \
  X(63, DisableRxQueue) \
  X(64, SetTransmitUnit) \
  X(65, SetReceiveUnit) \
  X(66, SetInterrupts) \
  X(67, TransmitData) \
  X(68, TransmitDataAndConfirm) \
  X(69, TransmitDataAndDescriptorOnQueueAndConfirm) \
  X(70, TransmitDescriptorOnQueue) \
  X(71, ReceiveData) \
  X(72, ReceiveDataAndDescriptorOnQueue) \
  X(73, GetTransmitResourceCount) \
  X(74, GetReceiveResourceCount) \
  X(75, TransmitDataAndDescriptorOnQueue) \
  X(76, GetTxMode) \
  X(77, SetTxMode) \
  X(78, SetRxDescriptorType) \
  X(79, SetTxDescriptorType) \
  X(80, GetRxDescriptorType) \
  X(81, GetTxDescriptorType) \
  X(82, SetResourceCalculationMethod) \
  X(83, GetResourceCalculationMethod) \
  /* Link and MAC address */ \
  X(84, ResetLink) \
  X(85, GetLinkState) \
  X(86, GetLinkSettings) \
  X(87, GetFlowControlPauseTime) \
  X(88, SetFlowControlPauseTime) \
  X(89, GetLinkCapabilities) \
  X(90, IsLinkStatusChanged) \
  X(91, GetPhyFecMode) \
  X(92, SetPhyFecMode) \
  X(93, ReadAdapterMacAddress) \
  /* EEPROM and Shadow RAM */ \
  X(94, GetEepromSize) \
  X(95, CalculateEepromSizeWord) \
  X(96, UpdateEepromSizeWord) \
  X(97, VerifyEepromSizeWord) \
  X(98, IsEepromPresent) \
  X(99, ReadEeprom16) \
  X(100, ReadEepromBuffer16) \
  X(101, WriteEeprom16) \
  X(102, WriteEepromBuffer16) \
  X(103, UpdateEepromChecksum) \
  X(104, VerifyEepromChecksum) \
  X(105, CalculateEepromChecksum) \
  X(106, UpdateManageabilityChecksums) \
  X(107, QueryEepromImage) \
  X(108, WriteEepromImage) \
  X(109, WriteEepromImageKeepConfig) \
  X(110, WriteSharedEepromImage) \
  X(111, WriteEepromImageToBuffer) \
  X(112, ManuallyDetectEeprom) \
  X(113, EraseEepromImage) \
  X(114, ReadPbaNumber) \
  X(115, ReadPbaString) \
  X(116, ReadETrackId) \
  X(117, WriteETrackId) \
  /* Flash, flash modules, NVM verification and updates */ \
  X(118, GetFlashMemoryAddress) \
  X(119, GetFlashSize) \
  X(120, GetFlashId) \
  X(121, GetFlashName) \
  X(122, GetFlashInfoStructure) \
  X(123, GetFlashProtectionMode) \
  X(124, GetFlashImageType) \
  X(125, IsFlashModuleSupported) \
  X(126, IsFlashModuleSigned) \
  X(127, UpdateImageBufferChecksum) \
  X(128, GetFlashModuleSize) \
  X(129, GetFlashModuleSizeFromBuffer) \
  X(130, GetModuleFromComboImage) \
  X(131, GetFlashModulePointerOffset) \
  X(132, GetOptionRomPointer) \
  X(133, GetFlashModuleOffset) \
  X(134, GetBaseDriverFlashOffset) \
  X(135, FindPfaSubmoduleOffsetInBuffer) \
  X(136, GetPfaSubmoduleOffset) \
  X(137, ReadPfaSubmodule) \
  X(138, GetPfaSubmoduleList) \
  X(139, FindPfaSubmoduleInBuffer) \
  X(140, GetPfaOffsetAndSize) \
  X(141, ReadFlash32) \
  X(142, ReadFlash16) \
  X(143, ReadFlash8) \
  X(144, ReadFlashImage) \
  X(145, ReadFlashModule) \
  X(146, FlashWriteEnable) \
  X(147, FlashWriteDisable) \
  X(148, WriteFlash32) \
  X(149, WriteFlash16) \
  X(150, WriteFlash8) \
  X(151, EraseFlashImage) \
  X(152, EraseFlashRegion) \
  X(153, UpdateFlashModule) \
  X(154, UpdateFlashModuleEx) \
  X(155, UpdateFlashModuleChecksum) \
  X(156, WriteFlashImage) \
  X(157, WriteFlashImageEx) \
  X(158, WriteActivate) \
  X(159, GetFwLog) \
  X(160, WriteFlashRegion) \
  X(161, WriteFlashRegionEx) \
  X(162, WriteSharedFlashImageEx) \
  X(163, ReservedFlashOperation1) \
  X(164, ReservedFlashOperation2) \
  X(165, AcquireFlashOwnership) \
  X(166, ReleaseFlashOwnership) \
  X(167, VerifyFlash) \
  X(168, GetEepromFlashSize) \
  X(169, GetFlashVerifyStartOffset) \
  X(170, VerifyNvm) \
  X(171, VerifyNvmModule) \
  X(172, ValidateImageForUpdate) \
  X(173, UpdateMinimalSecurityRevision) \
  X(174, ReadSbGemdrakRegister) \
  X(175, WriteSbGemdrakRegister) \
  X(176, AddUdpTunnel) \
  X(177, DelUdpTunnel) \
  X(178, OemPostUpdate) \
  X(179, WriteFlashStatusRegister) \
  X(180, Reserved180) \
  X(181, Reserved181) \
  X(182, Reserved182) \
  /* Statistics */ \
  X(183, GetAdapterStatistics) \
  X(184, ClearAdapterStatistics) \
  X(185, UpdatePacketCounters) \
  X(186, GetHwStatFailures) \
  X(187, ReservedStatisticsQuery) \
  X(188, ReservedStatisticsOperation1) \
  X(189, ReservedStatisticsOperation2) \
  /* Port, media, queues, LEDs, packets, receive addresses and set-up */ \
  X(190, GetPortNumber) \
  X(191, GetMediaType) \
  X(192, GetSupportedPhysicalLayers) \
  X(193, GetSfpType) \
  X(194, GetReceiveQueueRecord) \
  X(195, GetReceiveQueueRecordOnQueue) \
  X(196, GetTransmitQueueRecord) \
  X(197, GetTransmitQueueRecordOnQueue) \
  X(198, GetNextTransmitDescriptor) \
  X(199, GetNextReceiveDescriptor) \
  X(200, ReturnReceiveDescriptor) \
  X(201, SetCurrentTxQueue) \
  X(202, SetCurrentRxQueue) \
  X(203, SetupTxQueueOffload) \
  X(204, GetCurrentTxQueue) \
  X(205, GetCurrentRxQueue) \
  X(206, GetTxQueueCount) \
  X(207, GetRxQueueCount) \
  X(208, GetFilterCount) \
  X(209, IsQueueEnabled) \
  X(210, GetTransmitDescriptorCount) \
  X(211, GetReceiveDescriptorCount) \
  X(212, BlinkAdapterLeds) \
  X(213, TestAdapterLeds) \
  X(214, LoadPackets) \
  X(215, LoadBlastPackets) \
  X(216, TransmitPackets) \
  X(217, TransmitBlastPackets) \
  X(218, SetReceiveAddress) \
  X(219, GetReceiveAddress) \
  X(220, Reserved220) \
  X(221, Reserved221) \
  X(222, Reserved222) \
  X(223, SetupFunctionPointers) \
  /* PHY address, packet buffer, interrupts, offloads, VLAN, queue pools, RSS, IPsec, virtual functions, mailbox, time sync, wake-up, EEE, thermal, NVM versions, firmware, OTP */ \
  X(224, SetPhyMdioDevice) \
  X(225, SetPhyAddress) \
  X(226, GetConfigurationByteMap) \
  X(227, SetConfigurationByteMap) \
  X(228, ForceAccessToFlashByRegisters) \
  X(229, GetFifoSize) \
  X(230, GetMaximumFrameSize) \
  X(231, ReadFifo) \
  X(232, WriteFifo) \
  X(233, ReadFifoEx) \
  X(234, GetFifoRange) \
  X(235, GetMsixCapability) \
  X(236, GetStoredPepNumber) \
  X(237, GetPepNumber) \
  X(238, ConfigureVxlanUdpPortHandle) \
  X(239, GetMsiCapability) \
  X(240, GetDeviceParameterRecord) \
  X(241, SetupSupportedOffloads) \
  X(242, SetOffloadMode) \
  X(243, SetVlanFilterTableEntry) \
  X(244, EnableVlanFiltering) \
  X(245, EnablePlaxen) \
  X(246, ConfigurePacketBuffers) \
  X(247, GetInterruptCauseMask) \
  X(248, GetReceiveAddressCount) \
  X(249, IsMacTypeCapable) \
  X(250, GetIpSecSaTableSize) \
  X(251, IsSupportedOffload20000Set) \
  X(252, GetIpSecRxSaIndex) \
  X(253, EnableVirtualDevices) \
  X(254, GetVirtualDeviceList) \
  X(255, WriteMailboxMessage) \
  X(256, ReadMailboxMessage) \
  X(257, GetAdapterModuleNumber) \
  X(258, SetStoreBadPacket) \
  X(259, ReadPcieExtendedConfigValue) \
  X(260, SetLineLoopback) \
  X(261, SetupBcnFilter) \
  X(262, SetupTxOffloadContext) \
  X(263, GetPacketBufferMemorySize) \
  X(264, GetPacketBufferMemoryRange) \
  X(265, ReadPacketBufferMemory32) \
  X(266, GetTransmitDescriptorCountOnQueue) \
  X(267, GetPlaxenCapabilities) \
  X(268, VerifyTimeSyncTimestamps) \
  X(269, SetPromiscuousMode) \
  X(270, SetAdapterMacAddress) \
  X(271, SetInterruptThrottleRate) \
  X(272, GetNumOfSupportedVfs) \
  X(273, GetRssHwSpecs) \
  X(274, SetupRss) \
  X(275, GetRssLookupTableEntry) \
  X(276, FindReceiveAddress) \
  X(277, GetLinkMode) \
  X(278, SetLinkMode) \
  X(279, GetSupportedLinkMode) \
  X(280, EnableRxFcoeFiltering) \
  X(281, SetFcoeMode) \
  X(282, ReadMacAddressFromEeprom) \
  X(283, WriteMacAddressToEeprom) \
  X(284, GetMacAddressOffset) \
  X(285, WriteMacAddressByIndex) \
  X(286, WriteIndirectRegister) \
  X(287, ReadIndirectRegister) \
  X(288, GetNvmVersionString) \
  X(289, GetNvmVersionStringFromBuffer) \
  X(290, GetFlashModuleVersionStringFromBuffer) \
  X(291, GetInvmVersionString) \
  X(292, IsNvmWordListed) \
  X(293, GetTimeSyncSystemTime) \
  X(294, GetTimeSyncTxTimestamp) \
  X(295, GetTimeSyncRxTimestamp) \
  X(296, ClearTimeSyncTxTimestamp) \
  X(297, ClearTimeSyncRxTimestamp) \
  X(298, GetTimeSyncRxSequenceId) \
  X(299, AdjustTimeSyncFrequency) \
  X(300, SetTimeSyncTargetTime) \
  X(301, SetTimeSyncClock) \
  X(302, AdjustTimeSyncSystemTime) \
  X(303, SetWakeUpFilters) \
  X(304, ClearWakeUpStatus) \
  X(305, GetWakeUpStatus) \
  X(306, GetVlanEtherTypeSettings) \
  X(307, SetDoubleVlanMode) \
  X(308, SetVlanEtherTypes) \
  X(309, CheckCsrAccessViaPciIo) \
  X(310, SetEeeParameter) \
  X(311, GetEeeParameter) \
  X(312, GetEeeStatus) \
  X(313, SetEeeDefaults) \
  X(314, EnableEee) \
  X(315, SetK1Mode) \
  X(316, EnableFifoAccess) \
  X(317, SetJumboFrameWorkaround) \
  X(318, CheckOverheating) \
  X(319, ReloadNvm) \
  X(320, GetMediaStateCode) \
  X(321, LoadFirmware) \
  X(322, GetFirmwareVersion) \
  X(323, GetFirmwareStatus) \
  X(324, GetFirmwareRecoveryMode) \
  X(325, IsManageabilityEnabled) \
  X(326, DetectOtp) \
  X(327, IsOtpAvailable) \
  X(328, GetOtpSize) \
  X(329, ReadOtp) \
  X(330, WriteOtp) \
  X(331, FinishOtpWrite) \
  X(332, ReadOtp32) \
  X(333, WriteOtp32) \
  X(334, GetOtpLockBit) \
  X(335, SetOtpLockBit) \
  X(336, GetOtpProtectionStatus) \
  X(337, GetAvailableOtpSize) \
  X(338, ReadThermalData) \
  /* Bypass adapters */ \
  X(339, BypassOperation1) \
  X(340, BypassOperation2) \
  X(341, BypassOperation3) \
  X(342, BypassOperation4) \
  X(343, BypassOperation5) \
  X(344, ClearBypassLog) \
  /* Alternate RAM */ \
  X(345, ReadAltRam32) \
  X(346, WriteAltRam32) \
  X(347, ReadAltRam) \
  X(348, WriteAltRam) \
  X(349, GetAltRamSize) \
  /* External PHY flash and EEPROM */ \
  X(350, AcquirePhyFlashOwnership) \
  OXA_PHY_OWNERSHIP_EX_OPERATION(X) \
  X(351, ReleasePhyFlashOwnership) \
  X(352, WritePhyFlash8) \
  X(353, WritePhyFlash16) \
  X(354, WritePhyFlash32) \
  X(355, WritePhyFlashImage) \
  X(356, ReadPhyFlash8) \
  X(357, ReadPhyFlash16) \
  X(358, ReadPhyFlash32) \
  X(359, ReadPhyFlashImage) \
  X(360, ErasePhyFlash) \
  X(361, DetectPhyFlash) \
  X(362, UploadPhyFirmwareModule) \
  X(363, PhyFirmwareModuleRequest) \
  X(364, WritePhyEeprom8) \
  X(365, WritePhyEepromImage) \
  X(366, ReadPhyEeprom8) \
  X(367, ReadPhyEepromImage) \
  X(368, ErasePhyEeprom) \
  X(369, DetectPhyEeprom) \
  /* NVM configuration, FEC, PHY-ID NVM, PHY ownership, pipeline package, firmware activation */ \
  X(370, IsNvmConfigurationSupported) \
  X(371, ReadNvmDefaultConfiguration) \
  X(372, WriteNvmConfiguration) \
  X(373, WriteNvmFeatureConfig) \
  X(374, ReadNvmConfiguration) \
  X(375, SaveFactorySettings) \
  X(376, IsPhyIdNvmSupported) \
  X(377, WritePhyIdNvm8) \
  X(378, ReadPhyIdNvm8) \
  X(379, WritePhyIdNvmImage) \
  X(380, ReadPhyIdNvmImage) \
  X(381, GetFecCapabilities) \
  X(382, GetFecMode) \
  X(383, SetFecMode) \
  X(384, AcquirePhyInterfaceOwnership) \
  X(385, ReleasePhyInterfaceOwnership) \
  X(386, ReadFlashThroughBaseDriver) \
  X(387, WriteGanthePackage) \
  X(388, ReadGanthePackageSelected) \
  X(389, GetGanthePackageInfo) \
  X(390, GetGanthePackageInfoFromBuffer) \
  X(391, TestGanthePackage) \
  X(392, ActivateNewFirmware) \
  X(393, IsPendingUpdate) \
  X(394, CheckFwApiSupport) \
  X(395, IsEomDone)


struct OXA_ADAPTER_OPERATIONS {
#define OXA_DECLARE_OPERATION_ENTRY(position, name) OXA_OPERATION_ENTRY name;
  OXA_ADAPTER_OPERATION_LIST(OXA_DECLARE_OPERATION_ENTRY)
#undef OXA_DECLARE_OPERATION_ENTRY
};

static_assert(sizeof(OXA_ADAPTER_OPERATIONS) ==
              OXA_ADAPTER_OPERATION_COUNT * sizeof(OXA_OPERATION_ENTRY));
// Table position of a listed entry: the listed numbers are those of the
// standard table; with the extra entry every entry after it moves one down.
constexpr std::uint32_t _OxaTablePosition(std::uint32_t listed, std::string_view name) {
  return listed > 350 && name != "AcquirePhyFlashOwnershipEx" ? listed + OXA_PHY_OWNERSHIP_EX_ENTRIES : listed;
}
#define OXA_CHECK_OPERATION_POSITION(position, name)                                 \
  static_assert(offsetof(OXA_ADAPTER_OPERATIONS, name) ==                            \
                    (_OxaTablePosition(position, #name) - 1) * sizeof(OXA_OPERATION_ENTRY), \
                "entry " #name " is not at position " #position);
OXA_ADAPTER_OPERATION_LIST(OXA_CHECK_OPERATION_POSITION)
#undef OXA_CHECK_OPERATION_POSITION
// Both layouts, pinned: the PHY-flash ownership entries and the last entry.
#if OXA_PHY_OWNERSHIP_EX
static_assert(offsetof(OXA_ADAPTER_OPERATIONS, AcquirePhyFlashOwnershipEx) == 350 * sizeof(OXA_OPERATION_ENTRY));
static_assert(offsetof(OXA_ADAPTER_OPERATIONS, ReleasePhyFlashOwnership) == 351 * sizeof(OXA_OPERATION_ENTRY));
static_assert(offsetof(OXA_ADAPTER_OPERATIONS, IsEomDone) == 395 * sizeof(OXA_OPERATION_ENTRY));
static_assert(sizeof(OXA_ADAPTER_OPERATIONS) == 396 * sizeof(OXA_OPERATION_ENTRY));
#else
static_assert(offsetof(OXA_ADAPTER_OPERATIONS, ReleasePhyFlashOwnership) == 350 * sizeof(OXA_OPERATION_ENTRY));
static_assert(offsetof(OXA_ADAPTER_OPERATIONS, IsEomDone) == 394 * sizeof(OXA_OPERATION_ENTRY));
static_assert(sizeof(OXA_ADAPTER_OPERATIONS) == 395 * sizeof(OXA_OPERATION_ENTRY));
#endif

// One row per entry, for walking the table by position or name.
struct OXA_OPERATION_DESCRIPTOR {
  std::uint32_t Position;   // 1-based
  const char* Name;
  std::size_t Offset;       // byte offset inside OXA_ADAPTER_OPERATIONS
};

inline constexpr OXA_OPERATION_DESCRIPTOR OXA_ADAPTER_OPERATION_DESCRIPTORS[] = {
#define OXA_DESCRIBE_OPERATION(position, name) \
  {_OxaTablePosition(position, #name), #name, offsetof(OXA_ADAPTER_OPERATIONS, name)},
    OXA_ADAPTER_OPERATION_LIST(OXA_DESCRIBE_OPERATION)
#undef OXA_DESCRIBE_OPERATION
};
static_assert(std::size(OXA_ADAPTER_OPERATION_DESCRIPTORS) == OXA_ADAPTER_OPERATION_COUNT);

// Position of a named entry, 0 when there is none.
constexpr std::uint32_t _OxaFindOperationPosition(std::string_view name) {
  for (const OXA_OPERATION_DESCRIPTOR& row : OXA_ADAPTER_OPERATION_DESCRIPTORS) {
    if (name == row.Name) return row.Position;
  }
  return 0;
}

// Position of the entry that the family modules cite under the number, 0 when
// the number names no entry.
constexpr std::uint32_t _OxaOperationPositionFromCitation(std::uint32_t cited) {
  if (cited <= OXA_OPERATION_CITATION_OFFSET ||
      cited > OXA_OPERATION_CITATION_OFFSET + OXA_ADAPTER_OPERATION_COUNT) {
    return 0;
  }
  return cited - OXA_OPERATION_CITATION_OFFSET;
}

// The entry at a 1-based position of a table, null for a position outside it.
inline OXA_OPERATION_ENTRY* _OxaOperationAt(OXA_ADAPTER_OPERATIONS& table, std::uint32_t position) {
  if (position == 0 || position > OXA_ADAPTER_OPERATION_COUNT) return nullptr;
  return reinterpret_cast<OXA_OPERATION_ENTRY*>(reinterpret_cast<unsigned char*>(&table) +
                                                OXA_ADAPTER_OPERATION_DESCRIPTORS[position - 1].Offset);
}

// The private (virtual-function, mailbox and two NVM) operations: a second,
// smaller table of 29 entries numbered 0 to 28, allocated with every record.
#define OXA_PRIVATE_OPERATION_LIST(X)    \
  X(0, EnableQueue)                      \
  X(1, DisableQueue)                     \
  X(2, VfInitializeAdapter)              \
  X(3, VfReleaseAdapter)                 \
  X(4, VfInitializeAdminQ)               \
  X(5, VfShutdownAdminQ)                 \
  X(6, Unnamed6)                         \
  X(7, Unnamed7)                         \
  X(8, VfSendMessageToPf)                \
  X(9, PfReceiveMessageFromVf)           \
  X(10, PfSendMessageToVf)               \
  X(11, VfReceiveMessageFromPf)          \
  X(12, VfGetCurrentTxQueue)             \
  X(13, VfGetCurrentRxQueue)             \
  X(14, Unnamed14)                       \
  X(15, Unnamed15)                       \
  X(16, VfEnableQueue)                   \
  X(17, VfDisableQueue)                  \
  X(18, VfAllocateTransmitResources)     \
  X(19, VfAllocateTransmitResourcesPerQueue) \
  X(20, VfAllocateReceiveResources)      \
  X(21, VfAllocateReceiveResourcesPerQueue) \
  X(22, VfFreeTransmitResources)         \
  X(23, VfFreeTransmitResourcesPerQueue) \
  X(24, VfFreeReceiveResources)          \
  X(25, VfFreeReceiveResourcesPerQueue)  \
  X(26, Unnamed26)                       \
  X(27, PreserveFeatureConfiguration)    \
  X(28, WritePhyNvrCommand)

inline constexpr std::uint32_t OXA_PRIVATE_OPERATION_COUNT = 29;

struct OXA_PRIVATE_OPERATIONS {
#define OXA_DECLARE_OPERATION_ENTRY(number, name) OXA_OPERATION_ENTRY name;
  OXA_PRIVATE_OPERATION_LIST(OXA_DECLARE_OPERATION_ENTRY)
#undef OXA_DECLARE_OPERATION_ENTRY
};
static_assert(sizeof(OXA_PRIVATE_OPERATIONS) ==
              OXA_PRIVATE_OPERATION_COUNT * sizeof(OXA_OPERATION_ENTRY));
#define OXA_CHECK_PRIVATE_POSITION(number, name)                                     \
  static_assert(offsetof(OXA_PRIVATE_OPERATIONS, name) == (number) * sizeof(OXA_OPERATION_ENTRY));
OXA_PRIVATE_OPERATION_LIST(OXA_CHECK_PRIVATE_POSITION)
#undef OXA_CHECK_PRIVATE_POSITION

// Signature of an entry, named by its member pointer, e.g.
// &OXA_ADAPTER_OPERATIONS::ReadEeprom16. Declared with OXA_OPERATION_SIGNATURE;
// an entry without a declared signature cannot be stored or called.
template <auto Entry>
struct OxaOperationSignature;

// Declares the signature of an entry of OXA_ADAPTER_OPERATIONS: the result type,
// then the argument types after the adapter handle.
#define OXA_OPERATION_SIGNATURE(name, result, ...)                                     \
  template <>                                                                           \
  struct OxaOperationSignature<&OXA_ADAPTER_OPERATIONS::name> {                         \
    using type = result (*)(OXA_ADAPTER_HANDLE __VA_OPT__(, ) __VA_ARGS__);             \
  }

// Declares the signature of an entry whose arguments do not start with the
// adapter handle (SetupFunctionPointers takes the record and the init flags).
#define OXA_OPERATION_SIGNATURE_EXACT(name, result, ...)                                \
  template <>                                                                           \
  struct OxaOperationSignature<&OXA_ADAPTER_OPERATIONS::name> {                         \
    using type = result (*)(__VA_ARGS__);                                               \
  }

// Declares the signature of an entry of OXA_PRIVATE_OPERATIONS (whole argument
// list: some entries take a virtual-function handle, one takes no handle).
#define OXA_PRIVATE_OPERATION_SIGNATURE(name, result, ...)                              \
  template <>                                                                           \
  struct OxaOperationSignature<&OXA_PRIVATE_OPERATIONS::name> {                         \
    using type = result (*)(__VA_ARGS__);                                               \
  }

template <auto Entry>
using OxaOperationType = typename OxaOperationSignature<Entry>::type;

// Stores a routine in an entry; the routine must have the entry's signature.
template <auto Entry, typename Table>
void _OxaSetOperation(Table& table, OxaOperationType<Entry> routine) {
  table.*Entry = reinterpret_cast<OXA_OPERATION_ENTRY>(routine);
}

// The routine an entry holds, with its signature; null when the entry is empty.
template <auto Entry, typename Table>
OxaOperationType<Entry> _OxaGetOperation(const Table& table) {
  return reinterpret_cast<OxaOperationType<Entry>>(table.*Entry);
}
