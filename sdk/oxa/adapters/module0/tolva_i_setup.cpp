// The operation table of a 1G adapter. The set-up walks tables of rows
// {slot, routine, condition} in a fixed order; a later row overwrites an
// earlier one for the same slot, and slots no row reaches keep what they
// had. The conditions read one snapshot of the inputs: the MAC id, the flags
// given to the run, the adapter's PCI-X byte, flash window, base-driver byte,
// device id and flash protection mode.
//
// Slots that no row reaches stay empty and answer "not implemented". The
// Jarnel's SR-IOV slots and the virtual functions' own table are in
// tolva_virt_table.cpp.
#include <cstddef>
#include <iterator>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_io_window.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_timesync.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"

namespace {

using O = OXA_ADAPTER_OPERATIONS;

// What the rules of one run look at.
struct SetupInputs {
  std::uint64_t id;            // OXA MAC id
  std::uint32_t flags;         // flags given to the run
  // Zero keeps the default MAC register routines. Any other value also decides rule 5, which then
  // picks the serial flash accessors before looking at anything else.
  std::uint32_t path;          // flags & 6: 2 PCI I/O window, 4 port I/O
  // Has an effect only while path is 0, because rule 5 tests the path first.
  bool alternative_flash;      // flags 0x200, or id 6 on a PCI-X bus
  bool flash_window;           // the flash window is mapped
  // Works in opposite directions: rule 7 needs it false, while rule 10 needs it true unless the
  // base driver is forced.
  bool base_driver_available;  // the adapter record's base-driver byte
  bool virtual_function;       // the device id is a virtual function's
  // Stays false until rule 10 is done, because the mode is asked for through the adapter's
  // operations once they are filled. Only conditions in kLateRows may depend on it.
  bool flashless;              // ids 67-70 whose flash protection mode is 2
  bool driverless;             // driverless operation without the OS layer's mark
  // Decides in rule 7 between memory and serial accessors.
  bool flash_size_known;       // the flash-size word is not negative
};

using Condition = bool (*)(const SetupInputs&);
using Installer = void (*)(O&);

// One step of a rule. Apply and ApplyFirst look at the condition and the installer only; the slot
// number is a label for the reader, and an installer may fill several slots, as the flash groups
// do.
struct SlotRow {
  std::uint32_t slot;  // the slot number the family cites (position + 73)
  Installer install;
  Condition when;
};

// Stores one routine (or empties the slot when the routine is null); the
// routine must have the slot's signature.
template <auto Entry, OxaOperationType<Entry> Routine>
void Put(O& ops) {
  // Entry and Routine are template arguments, so each pair becomes a plain function without state
  // whose address fits into a SlotRow, and a routine of the wrong signature fails to compile.
  _OxaSetOperation<Entry>(ops, Routine);
}

// The cited number of an entry from its place in the table (entries are laid
// out in position order, which the operation table's own checks pin), so no
// row searches the table's names while compiling.
#define TOLVA_SLOT(name) \
  static_cast<std::uint32_t>(offsetof(O, name) / sizeof(OXA_OPERATION_ENTRY) + 1 + OXA_OPERATION_CITATION_OFFSET)

// The condition is taken as variadic arguments because the preprocessor splits at the comma inside
// Within<64, 67>; __VA_ARGS__ joins the two halves again.
#define TOLVA_ROW(name, routine, ...) \
  SlotRow { TOLVA_SLOT(name), &Put<&O::name, routine>, __VA_ARGS__ }

// ---- conditions ----
bool Always(const SetupInputs&) { return true; }
// The id is a template argument so that each use, such as Is<62>, is an ordinary function that
// fits the Condition pointer.
template <std::uint64_t Id>
bool Is(const SetupInputs& in) { return in.id == Id; }
template <std::uint64_t Id>
bool Not(const SetupInputs& in) { return in.id != Id; }
// Both ends belong to the range: Within<64, 67> accepts 64, 65, 66 and 67.
template <std::uint64_t First, std::uint64_t Last>
bool Within(const SetupInputs& in) { return in.id >= First && in.id <= Last; }
// Includes First itself. Paired with Below of the same number it splits the ids without gap or
// overlap: 63 takes the Below<64> row and 64 the From<64> row.
template <std::uint64_t First>
bool From(const SetupInputs& in) { return in.id >= First; }
// Excludes Last itself, unlike the upper end of Within.
template <std::uint64_t Last>
bool Below(const SetupInputs& in) { return in.id < Last; }

bool PciIoWindowPath(const SetupInputs& in) {
  // Needs exactly this path value and one of the ids 54, 55, 57-59 or 64 and above; 56 and 60-63
  // keep their other register routines. _OxaTolvaSetupFunctionPointers asks the same condition
  // again for its log line.
  return in.path == TOLVA_INIT_PCI_IO_WINDOW && (in.id >= 64 || in.id == 54 || in.id == 55 || (in.id >= 57 && in.id <= 59));
}
// Holds for every id, so port access depends on the flags of the run alone.
bool PortIoPath(const SetupInputs& in) { return in.path == TOLVA_INIT_IO_PORTS; }
// Both parts are needed: a run without the EEPROM flag leaves the OTP slots untouched even on ids
// 68 and above.
bool OtpSlots(const SetupInputs& in) { return in.id >= 68 && (in.flags & TOLVA_INIT_EEPROM) != 0; }
// Ids 13-20 get the working routines for calculating, verifying and erasing; the other ids get
// routines that do nothing for the first two and no row at all for the erase.
bool SizeWordIds(const SetupInputs& in) { return in.id >= 13 && in.id <= 20; }
[[maybe_unused]] bool NotSizeWordIds(const SetupInputs& in) { return !SizeWordIds(in); }
// Wider than SizeWordIds. Id 62, for example, gets the working update routine but the do-nothing
// versions of calculate and verify.
bool UpdateSizeWordIds(const SetupInputs& in) { return SizeWordIds(in) || in.id >= 60; }
// The exact opposite of the condition above, so one of the two update rows applies to each id.
[[maybe_unused]] bool NotUpdateSizeWordIds(const SetupInputs& in) { return !UpdateSizeWordIds(in); }
// The same ids as ManageabilityIds today, but the two steer different slots and can change
// independently.
bool MsixIds(const SetupInputs& in) { return in.id == 31 || in.id >= 60; }
[[maybe_unused]] bool ComboIds(const SetupInputs& in) { return in.id == 68 || in.id == 69; }
bool Flashless(const SetupInputs& in) { return in.flashless; }
// Id 67 keeps its NVM version string even when it counts as flashless; ids 68-70 lose it.
bool FlashlessNot67(const SetupInputs& in) { return in.flashless && in.id != 67; }
[[maybe_unused]] bool VirtualFunction(const SetupInputs& in) { return in.virtual_function; }
// With Is<62>, Within<64, 67> and From<68> this divides the ids so that each gets exactly one set
// of FIFO routines; id 63 still belongs to the old set.
bool OldFifoIds(const SetupInputs& in) { return in.id < 64 && in.id != 62; }
// Id 67 is left out because rule 9 gives it rows of its own: the parameter and default slots are
// emptied and only the status slot is filled.
bool EeeParameterIds(const SetupInputs& in) { return in.id >= 65 && in.id != 67; }
bool ManageabilityIds(const SetupInputs& in) { return in.id == 31 || in.id >= 60; }

// ---- rule 2: life cycle, register and PHY access ----
const SlotRow kLifeCycleRows[] = {
    TOLVA_ROW(SetupFunctionPointers, _OxaTolvaSetupFunctionPointers, Always),
    TOLVA_ROW(InitializeAdapter, _OxaTolvaInitializeAdapter, Always),
    TOLVA_ROW(ReleaseAdapter, _OxaTolvaReleaseAdapter, Always),
    TOLVA_ROW(StartAdapter, _OxaTolvaStartAdapter, Always),
    TOLVA_ROW(StopAdapter, _OxaTolvaStopAdapter, Always),
    TOLVA_ROW(ResetAdapter, _OxaTolvaResetAdapter, Always),
    TOLVA_ROW(ResetPhy, _OxaTolvaResetPhy, Always),
    TOLVA_ROW(SetRegisterAccessMethod, _OxaTolvaSetRegisterAccessMethod, Always),
    TOLVA_ROW(GetRegisterSetAddress, _OxaTolvaGetRegisterSetAddress, Always),
    TOLVA_ROW(GetIoBarAddress, _OxaTolvaGetIoBarAddress, Always),
    TOLVA_ROW(ReadMsixBarRegister32, _OxaGenericReadSecondWindowRegister32, Always),
    TOLVA_ROW(WriteMsixBarRegister32, _OxaGenericWriteSecondWindowRegister32, Always),
    TOLVA_ROW(GetMsixBarSize, _OxaTolvaGetMsixBarSize, Always),
    TOLVA_ROW(ReadMacRegister32, _OxaTolvaReadMacRegister32, Always),
    TOLVA_ROW(WriteMacRegister32, _OxaTolvaWriteMacRegister32, Always),
    TOLVA_ROW(ReadMacRegister32, _OxaTolvaReadMacRegister32IoMapped, PortIoPath),
    TOLVA_ROW(WriteMacRegister32, _OxaTolvaWriteMacRegister32IoMapped, PortIoPath),
    TOLVA_ROW(ReadMacRegister32, _OxaGenericReadMacRegister32ViaPciIo, PciIoWindowPath),
    TOLVA_ROW(WriteMacRegister32, _OxaGenericWriteMacRegister32ViaPciIo, PciIoWindowPath),
    TOLVA_ROW(CheckCsrAccessViaPciIo, _OxaTolvaCheckCsrAccessViaPciIo, PciIoWindowPath),
    TOLVA_ROW(ReadMacRegister16, nullptr, Always),
    TOLVA_ROW(ReadMacRegister8, nullptr, Always),
    TOLVA_ROW(WriteMacRegister16, nullptr, Always),
    TOLVA_ROW(WriteMacRegister8, nullptr, Always),
    TOLVA_ROW(GetPhyAddress, _OxaTolvaGetPhyAddress, Always),
    TOLVA_ROW(GetPhyId, _OxaTolvaGetPhyId, Always),
    TOLVA_ROW(ReadPhyRegister16, _OxaTolvaReadPhyRegister16, Always),
    TOLVA_ROW(WritePhyRegister16, _OxaTolvaWritePhyRegister16, Always),
    TOLVA_ROW(IsPhyPageSelectRegister, _OxaTolvaIsPhyPageSelectRegister, Always),
    TOLVA_ROW(ReadI2CEeprom8, _OxaTolvaReadI2CEeprom8, Always),
    TOLVA_ROW(WriteI2CEeprom8, _OxaTolvaWriteI2CEeprom8, Always),
    TOLVA_ROW(SetPhyAddress, _OxaTolvaSetPhyAddress, Always),
    // The mPHY belongs to id 67 only.
    TOLVA_ROW(ReadMphyRegister, nullptr, Not<67>),
    TOLVA_ROW(WriteMphyRegister, nullptr, Not<67>),
    TOLVA_ROW(SetMphyGbeMode, nullptr, Not<67>),
    TOLVA_ROW(SetMphySapisMode, nullptr, Not<67>),
    TOLVA_ROW(SetMphySapisLoopbackMode, nullptr, Not<67>),
    TOLVA_ROW(ReadPhyRegister16Ex, _OxaTolvaReadPhyRegister16Ex, Always),
    TOLVA_ROW(WritePhyRegister16Ex, _OxaTolvaWritePhyRegister16Ex, Always),
    TOLVA_ROW(ReadMphyRegister, _OxaTolvaReadMphyRegister, Is<67>),
    TOLVA_ROW(WriteMphyRegister, _OxaTolvaWriteMphyRegister, Is<67>),
    TOLVA_ROW(SetMphyGbeMode, _OxaTolvaSetMphyGbeMode, Is<67>),
    TOLVA_ROW(SetMphySapisMode, _OxaTolvaSetMphySapisMode, Is<67>),
    TOLVA_ROW(SetMphySapisLoopbackMode, _OxaTolvaSetMphySapisLoopbackMode, Is<67>),
    TOLVA_ROW(ForceAccessToFlashByRegisters, _OxaWembricForceAccessToFlashByRegisters, Always),
    TOLVA_ROW(SetupSupportedOffloads, _OxaTolvaSetSupportedOffloads, Always),
    TOLVA_ROW(GetAdapterModuleNumber, _OxaTolvaGetAdapterModuleNumber, Always),
    TOLVA_ROW(SetAdapterLed, _OxaTolvaSetAdapterLed, Always),
    TOLVA_ROW(BlinkAdapterLeds, _OxaTolvaBlinkAdapterLeds, Always),
    TOLVA_ROW(TestAdapterLeds, _OxaTolvaTestAdapterLeds, From<65>),
    TOLVA_ROW(GetMaximumFrameSize, _OxaTolvaGetMaximumFrameSize, Always),
    TOLVA_ROW(GetDeviceParameterRecord, _OxaTolvaReadInfoRegisters, Always),
};

// ---- rule 3: transmit/receive, link, statistics, EEPROM ----
const SlotRow kTransmitReceiveLinkEepromRows[] = {
    TOLVA_ROW(GetTransmitResourceCount, _OxaGenericGetTransmitResourceCountOnQueue, Always),
    TOLVA_ROW(SetInterrupts, _OxaTolvaSetInterrupts, Always),
    // Rings, units and the transmit and receive paths.
    TOLVA_ROW(AllocateTransmitResources, _OxaTolvaAllocateTransmitResources, Always),
    TOLVA_ROW(AllocateReceiveResources, _OxaTolvaAllocateReceiveResourcesDefault, Always),
    TOLVA_ROW(FreeTransmitResources, _OxaTolvaFreeTransmitResources, Always),
    TOLVA_ROW(FreeReceiveResources, _OxaTolvaFreeReceiveResources, Always),
    TOLVA_ROW(FreeReceiveResourcesPerQueue, _OxaTolvaFreeReceiveResourcesPerQueue, Always),
    TOLVA_ROW(DisableRxQueue, _OxaTolvaDisableRxQueue, Always),
    TOLVA_ROW(SetTransmitUnit, _OxaTolvaSetTransmitUnit, Always),
    TOLVA_ROW(SetReceiveUnit, _OxaTolvaSetReceiveUnit, Always),
    TOLVA_ROW(TransmitData, _OxaTolvaTransmitData, Always),
    TOLVA_ROW(TransmitDataAndConfirm, _OxaTolvaTransmitDataAndConfirm, Always),
    TOLVA_ROW(TransmitDataAndDescriptorOnQueueAndConfirm, _OxaTolvaTransmitDataAndDescriptorOnQueueAndConfirm,
              Always),
    TOLVA_ROW(TransmitDescriptorOnQueue, _OxaTolvaTransmitDescriptorOnQueue, Always),
    TOLVA_ROW(ReceiveData, _OxaTolvaReceiveData, Always),
    TOLVA_ROW(ReceiveDataAndDescriptorOnQueue, OxaTolvaReceiveDataAndDescriptor, Always),
    TOLVA_ROW(GetReceiveResourceCount, _OxaTolvaGetReceiveResourceCount, Always),
    TOLVA_ROW(TransmitDataAndDescriptorOnQueue, _OxaTolvaTransmitDataAndDescriptorOnQueue, Always),
    TOLVA_ROW(SetRxDescriptorType, _OxaTolvaSetRxDescriptorType, Always),
    TOLVA_ROW(SetTxDescriptorType, _OxaTolvaSetTxDescriptorType, Always),
    TOLVA_ROW(GetRxDescriptorType, _OxaTolvaGetRxDescriptorType, Always),
    TOLVA_ROW(GetTxDescriptorType, _OxaTolvaGetTxDescriptorType, Always),
    TOLVA_ROW(SetResourceCalculationMethod, _OxaTolvaSetResourceCalculationMethod, Always),
    TOLVA_ROW(GetResourceCalculationMethod, _OxaTolvaGetResourceCalculationMethods, Always),
    TOLVA_ROW(GetReceiveQueueRecord, _OxaTolvaGetReceiveQueueRecord, Always),
    TOLVA_ROW(GetReceiveQueueRecordOnQueue, _OxaTolvaGetReceiveQueueRecordOnQueue, Always),
    TOLVA_ROW(GetTransmitQueueRecord, _OxaTolvaGetTransmitQueueRecord, Always),
    TOLVA_ROW(GetTransmitQueueRecordOnQueue, _OxaTolvaGetTransmitQueueRecordOnQueue, Always),
    TOLVA_ROW(GetNextTransmitDescriptor, _OxaTolvaGetNextTransmitDescriptor, Always),
    TOLVA_ROW(GetNextReceiveDescriptor, _OxaTolvaGetNextReceiveBuffer, Always),
    TOLVA_ROW(ReturnReceiveDescriptor, _OxaTolvaReturnNextReceiveDescriptor, Always),
    TOLVA_ROW(SetCurrentTxQueue, _OxaTolvaSetCurrentTxQueue, Always),
    TOLVA_ROW(SetCurrentRxQueue, _OxaTolvaSetCurrentRxQueue, Always),
    TOLVA_ROW(GetCurrentTxQueue, _OxaTolvaGetCurrentTxQueue, Always),
    TOLVA_ROW(GetCurrentRxQueue, _OxaTolvaGetCurrentRxQueue, Always),
    TOLVA_ROW(GetTxQueueCount, _OxaTolvaGetTxQueueCount, Always),
    TOLVA_ROW(GetRxQueueCount, _OxaTolvaGetRxQueueCount, Always),
    TOLVA_ROW(IsQueueEnabled, _OxaTolvaIsQueueEnabled, Always),
    TOLVA_ROW(GetTransmitDescriptorCount, _OxaTolvaGetTransmitDescriptorCount, Always),
    TOLVA_ROW(GetReceiveDescriptorCount, _OxaTolvaGetReceiveDescriptorCount, Always),
    TOLVA_ROW(LoadPackets, _OxaTolvaLoadPackets, Always),
    TOLVA_ROW(TransmitPackets, _OxaTolvaTransmitPackets, Always),
    TOLVA_ROW(GetTransmitDescriptorCountOnQueue, _OxaTolvaGetTransmitDescriptorCountOnQueue, Always),
    // Link, MAC address, media.
    TOLVA_ROW(ResetLink, _OxaTolvaResetLink, Always),
    TOLVA_ROW(GetLinkState, _OxaTolvaGetLinkState, Always),
    TOLVA_ROW(GetLinkSettings, _OxaTolvaGetLinkSettings, Always),
    TOLVA_ROW(GetFlowControlPauseTime, _OxaTolvaGetFlowControlPauseTime, Always),
    TOLVA_ROW(SetFlowControlPauseTime, _OxaTolvaSetFlowControlPauseTime, Always),
    TOLVA_ROW(GetLinkCapabilities, _OxaTolvaGetLinkCapabilities, Always),
    TOLVA_ROW(IsLinkStatusChanged, _OxaTolvaIsLinkStatusChanged, Always),
    TOLVA_ROW(ReadAdapterMacAddress, _OxaTolvaReadAdapterMacAddress, Always),
    TOLVA_ROW(GetMediaType, _OxaTolvaGetMediaType, Always),
    TOLVA_ROW(GetSfpType, _OxaTolvaGetSfpType, Always),
    TOLVA_ROW(GetPortNumber, _OxaTolvaGetPortNumber, Always),
    TOLVA_ROW(SetLineLoopback, _OxaTolvaSetLineLoopback, Always),
    TOLVA_ROW(GetLinkMode, _OxaTolvaGetLinkMode, Always),
    TOLVA_ROW(SetLinkMode, _OxaTolvaSetLinkMode, Always),
    TOLVA_ROW(GetSupportedLinkMode, _OxaTolvaGetSupportedLinkMode, Always),
    TOLVA_ROW(GetInterruptCauseMask, _OxaTolvaGetInterruptCauseMask, Always),
    TOLVA_ROW(GetReceiveAddressCount, _OxaTolvaGetReceiveAddressCount, Always),
    // Statistics.
    TOLVA_ROW(GetAdapterStatistics, _OxaTolvaGetAdapterStatistics, Always),
    TOLVA_ROW(ClearAdapterStatistics, _OxaTolvaClearAdapterStatistics, Always),
    // EEPROM and NVM.
    TOLVA_ROW(GetEepromSize, _OxaTolvaGetEepromSize, Always),
    TOLVA_ROW(IsEepromPresent, _OxaTolvaIsEepromPresent, Always),
    TOLVA_ROW(ReadEeprom16, _OxaTolvaReadEeprom16, Always),
    TOLVA_ROW(ReadEepromBuffer16, _OxaTolvaReadEepromBuffer16, Always),
    TOLVA_ROW(WriteEeprom16, _OxaTolvaWriteEeprom16, Always),
    TOLVA_ROW(UpdateEepromChecksum, _OxaTolvaUpdateEepromChecksum, Always),
    TOLVA_ROW(VerifyEepromChecksum, _OxaTolvaVerifyEepromChecksum, Always),
    TOLVA_ROW(CalculateEepromChecksum, _OxaTolvaCalculateEepromChecksum, Always),
    TOLVA_ROW(UpdateManageabilityChecksums, _OxaTolvaUpdateManageabilityChecksums, Always),
    TOLVA_ROW(QueryEepromImage, _OxaTolvaGetManageabilityKind, Always),
    TOLVA_ROW(WriteEepromImageKeepConfig, _OxaTolvaWriteEepromImageKeepConfig, Always),
    TOLVA_ROW(ManuallyDetectEeprom, _OxaTolvaManuallyDetectEeprom, Always),
    TOLVA_ROW(CalculateEepromSizeWord, _OxaTolvaCalculateEepromSizeWord, SizeWordIds),
    TOLVA_ROW(UpdateEepromSizeWord, _OxaTolvaUpdateEepromSizeWord, UpdateSizeWordIds),
    TOLVA_ROW(VerifyEepromSizeWord, _OxaTolvaVerifyEepromSizeWord, SizeWordIds),
    TOLVA_ROW(EraseEepromImage, _OxaTolvaEraseEepromImage, SizeWordIds),
    TOLVA_ROW(CalculateEepromSizeWord, _OxaTolvaCalculateEepromSizeWordNoOp, NotSizeWordIds),
    TOLVA_ROW(UpdateEepromSizeWord, _OxaTolvaUpdateEepromSizeWordNoOp, NotUpdateSizeWordIds),
    TOLVA_ROW(VerifyEepromSizeWord, _OxaTolvaVerifyEepromSizeWordNoOp, NotSizeWordIds),
    TOLVA_ROW(WriteEepromImage, _OxaTolvaWriteEepromImage, Below<64>),
    TOLVA_ROW(WriteEepromImage, _OxaTolvaWriteEepromImageEx, From<64>),
    TOLVA_ROW(WriteEepromImageToBuffer, _OxaGenericWriteEepromImageToBuffer, Below<64>),
    TOLVA_ROW(WriteEepromImageToBuffer, _OxaTolvaWriteEepromImageToBuffer, From<64>),
    TOLVA_ROW(ReadMacAddressFromEeprom, _OxaTolvaReadMacAddressFromEeprom, Below<64>),
    TOLVA_ROW(WriteMacAddressToEeprom, _OxaTolvaWriteMacAddressToEeprom, Below<64>),
    TOLVA_ROW(ReadMacAddressFromEeprom, _OxaTolvaReadMacAddressFromEepromEx, From<64>),
    TOLVA_ROW(WriteMacAddressToEeprom, _OxaTolvaWriteMacAddressToEepromEx, From<64>),
    TOLVA_ROW(ReadETrackId, _OxaTolvaReadETrackId, From<60>),
    TOLVA_ROW(WriteETrackId, _OxaTolvaWriteETrackId, From<60>),
    TOLVA_ROW(GetNvmVersionString, _OxaTolvaGetNvmVersionString, Always),
    TOLVA_ROW(GetInvmVersionString, _OxaTolvaGetInvmVersionString, From<68>),
    TOLVA_ROW(ReadPbaString, _OxaTolvaReadPbaString, Always),
    TOLVA_ROW(GetInvmVersionString, nullptr, Below<68>),
};

// ---- rule 4: packet buffer and FIFO by id, then virtualisation and offload slots ----
const SlotRow kCapabilityRows[] = {
    TOLVA_ROW(GetFifoSize, _OxaTolvaGetFifoSize, OldFifoIds),
    TOLVA_ROW(ReadFifo, _OxaTolvaReadFifo, OldFifoIds),
    TOLVA_ROW(WriteFifo, _OxaTolvaWriteFifo, OldFifoIds),
    TOLVA_ROW(GetFifoRange, _OxaTolvaGetFifoRange, OldFifoIds),
    TOLVA_ROW(GetFifoSize, _OxaTolvaJarnelGetFifoSize, Is<62>),
    TOLVA_ROW(ReadFifo, _OxaTolvaJarnelReadFifo, Is<62>),
    TOLVA_ROW(WriteFifo, _OxaTolvaJarnelWriteFifo, Is<62>),
    TOLVA_ROW(GetFifoRange, _OxaTolvaJarnelGetFifoRange, Is<62>),
    TOLVA_ROW(GetFifoSize, _OxaTolvaLottuGetFifoSize, Within<64, 67>),
    TOLVA_ROW(ReadFifo, _OxaTolvaLottuReadFifo, Within<64, 67>),
    TOLVA_ROW(WriteFifo, _OxaTolvaLottuWriteFifo, Within<64, 67>),
    TOLVA_ROW(ReadFifoEx, _OxaTolvaLottuReadFifoRegion, Within<64, 67>),
    TOLVA_ROW(GetFifoRange, _OxaTolvaLottuGetFifoRange, Within<64, 67>),
    TOLVA_ROW(GetFifoSize, _OxaTolvaPembrixGetFifoSize, From<68>),
    TOLVA_ROW(ReadFifo, _OxaTolvaPembrixReadFifo, From<68>),
    TOLVA_ROW(WriteFifo, _OxaTolvaPembrixWriteFifo, From<68>),
    TOLVA_ROW(ReadFifoEx, _OxaTolvaPembrixReadFifoRegion, From<68>),
    TOLVA_ROW(GetFifoRange, _OxaTolvaPembrixGetFifoRange, From<68>),
    TOLVA_ROW(GetPacketBufferMemorySize, _OxaTolvaGetPacketBufferMemorySize, From<60>),
    TOLVA_ROW(GetPacketBufferMemoryRange, _OxaTolvaGetPacketBufferMemoryRange, From<60>),
    TOLVA_ROW(ReadPacketBufferMemory32, _OxaTolvaReadPacketBufferMemory32, From<60>),
    TOLVA_ROW(GetMsixCapability, _OxaGenericGetMsixCapability, MsixIds),
    TOLVA_ROW(GetMsiCapability, _OxaGenericGetMsiCapability, From<20>),
    TOLVA_ROW(ConfigurePacketBuffers, _OxaTolvaConfigurePacketBuffers, Is<62>),
};

// ---- receive filters, offload switches, counters, time sync ----
bool TimeSyncIds(const SetupInputs& in) { return TolvaHasTimeSync(in.id); }
// Adds an upper limit to TimeSyncIds for routines that later ids replace or do without.
template <std::uint64_t Last>
bool TimeSyncBelow(const SetupInputs& in) { return TolvaHasTimeSync(in.id) && in.id < Last; }
// Id 63 is not included, although both its neighbours are.
bool FilterCountIds(const SetupInputs& in) { return in.id == 62 || in.id >= 64; }
// Narrower than the row for the capabilities, which starts at 52: ids 53-59 can be asked for their
// capabilities but get no enable routine here.
bool PlaxenIds(const SetupInputs& in) { return in.id == 52 || in.id >= 60; }

// The time-sync rows switch at different ids. Frequency and clock change routine at 64, the
// system-time adjustment at 68, and the sequence-id reader ends below 68. The From rows do not ask
// TolvaHasTimeSync, so they also fill their slots on an id for which it says no.
const SlotRow kFilterOffloadRows[] = {
    TOLVA_ROW(UpdatePacketCounters, _OxaTolvaUpdatePacketCounters, Always),
    TOLVA_ROW(GetHwStatFailures, _OxaTolvaGetHwStatFailures, Always),
    TOLVA_ROW(SetReceiveAddress, _OxaTolvaSetReceiveAddress, Always),
    TOLVA_ROW(GetReceiveAddress, _OxaTolvaGetReceiveAddress, Always),
    TOLVA_ROW(SetAdapterMacAddress, _OxaTolvaSetAdapterMacAddress, Always),
    TOLVA_ROW(FindReceiveAddress, _OxaTolvaFindReceiveAddress, Always),
    TOLVA_ROW(SetStoreBadPacket, _OxaTolvaSetStoreBadPacket, Always),
    TOLVA_ROW(SetupBcnFilter, _OxaTolvaSetupBcnFilter, Always),
    TOLVA_ROW(SetPromiscuousMode, _OxaTolvaSetPromiscuousMode, Always),
    TOLVA_ROW(SetupTxOffloadContext, _OxaTolvaSetupTxOffloadContext, Always),
    TOLVA_ROW(SetOffloadMode, _OxaTolvaSetOffloadMode, Always),
    TOLVA_ROW(SetVlanFilterTableEntry, _OxaTolvaSetVlanFilterTableEntry, Always),
    TOLVA_ROW(EnableVlanFiltering, _OxaTolvaEnableVlanFiltering, Always),
    TOLVA_ROW(IsMacTypeCapable, _OxaTolvaSlot322Query, Always),
    TOLVA_ROW(GetIpSecSaTableSize, _OxaTolvaGetIpSecSaTableSize, Always),
    TOLVA_ROW(GetIpSecRxSaIndex, _OxaTolvaGetIpSecRxSaIndex, Always),
    TOLVA_ROW(GetFilterCount, _OxaTolvaGetFilterCount, FilterCountIds),
    TOLVA_ROW(EnablePlaxen, _OxaTolvaEnablePlaxen, PlaxenIds),
    TOLVA_ROW(GetPlaxenCapabilities, _OxaTolvaGetPlaxenCapabilities, From<52>),
    TOLVA_ROW(GetRssHwSpecs, _OxaTolvaGetRssHwSpecs, From<64>),
    TOLVA_ROW(GetRssLookupTableEntry, _OxaTolvaGetRssLookupTableEntry, From<64>),
    TOLVA_ROW(VerifyTimeSyncTimestamps, _OxaTolvaVerifyTimeSyncTimestamps, TimeSyncIds),
    TOLVA_ROW(GetTimeSyncSystemTime, _OxaTolvaGetTimeSyncSystemTime, TimeSyncIds),
    TOLVA_ROW(GetTimeSyncTxTimestamp, _OxaTolvaGetTimeSyncTxTimestamp, TimeSyncIds),
    TOLVA_ROW(GetTimeSyncRxTimestamp, _OxaTolvaGetTimeSyncRxTimestamp, TimeSyncIds),
    TOLVA_ROW(ClearTimeSyncTxTimestamp, _OxaTolvaClearTimeSyncTxTimestamp, TimeSyncIds),
    TOLVA_ROW(ClearTimeSyncRxTimestamp, _OxaTolvaClearTimeSyncRxTimestamp, TimeSyncIds),
    TOLVA_ROW(GetTimeSyncRxSequenceId, _OxaTolvaGetTimeSyncRxSequenceId, TimeSyncBelow<68>),
    TOLVA_ROW(AdjustTimeSyncFrequency, _OxaTolvaAdjustTimeSyncFrequency, TimeSyncBelow<64>),
    TOLVA_ROW(AdjustTimeSyncFrequency, _OxaTolvaAdjustTimeSyncFrequencyLottu, From<64>),
    TOLVA_ROW(SetTimeSyncTargetTime, _OxaTolvaSetTimeSyncTargetTime, TimeSyncIds),
    TOLVA_ROW(SetTimeSyncClock, _OxaTolvaSetTimeSyncClock, TimeSyncBelow<64>),
    TOLVA_ROW(SetTimeSyncClock, _OxaTolvaSetTimeSyncClockLottu, From<64>),
    TOLVA_ROW(AdjustTimeSyncSystemTime, _OxaTolvaAdjustTimeSyncSystemTime, TimeSyncBelow<68>),
    TOLVA_ROW(AdjustTimeSyncSystemTime, _OxaTolvaAdjustTimeSyncSystemTimePembrix, From<68>),
};

// ---- rule 5: flash read/write accessors, first matching rule ----
bool AccessorsSerialByPath(const SetupInputs& in) { return in.path != 0; }
// Flags 0x200, or id 6 on a PCI-X bus; it is reached only when the run asked for no other register
// path.
[[maybe_unused]] bool AccessorsAlternative(const SetupInputs& in) { return in.alternative_flash; }
// Requires the window to be mapped at the time of the run. A window mapped later is not noticed
// until the operations are set up again.
bool AccessorsWindow(const SetupInputs& in) { return in.flash_window; }
// The fallback without a window. Ids 68 and above do not qualify and end up with empty accessor
// slots.
bool AccessorsSerial(const SetupInputs& in) { return in.id < 68; }

// Fills all six accessors together, as the other groups below do, so that a choice in rule 5 does
// not leave some widths on an older route. Rule 7 uses this group too.
void PutSerialAccessors(O& ops) {
  Put<&O::ReadFlash32, _OxaSerialFlashReadFlash32>(ops);
  Put<&O::ReadFlash16, _OxaSerialFlashReadFlash16>(ops);
  Put<&O::ReadFlash8, _OxaSerialFlashReadFlash8>(ops);
  Put<&O::WriteFlash32, _OxaSerialFlashWriteFlash32>(ops);
  Put<&O::WriteFlash16, _OxaSerialFlashWriteFlash16>(ops);
  Put<&O::WriteFlash8, _OxaSerialFlashWriteFlash8>(ops);
}
// The group for the alternative flash path; only the second row of rule 5 installs it.
void PutIoWindowAccessors(O& ops) {
  Put<&O::ReadFlash32, _OxaTolvaIoReadFlash32>(ops);
  Put<&O::ReadFlash16, _OxaTolvaIoReadFlash16>(ops);
  Put<&O::ReadFlash8, _OxaTolvaIoReadFlash8>(ops);
  Put<&O::WriteFlash32, _OxaTolvaIoWriteFlash32>(ops);
  Put<&O::WriteFlash16, _OxaTolvaIoWriteFlash16>(ops);
  Put<&O::WriteFlash8, _OxaTolvaIoWriteFlash8>(ops);
}
// For access through the mapped flash window in rule 5, and in rule 7 for driverless runs whose
// flash size is known.
void PutMemoryAccessors(O& ops) {
  Put<&O::ReadFlash32, OxaMemReadFlash32>(ops);
  Put<&O::ReadFlash16, OxaMemReadFlash16>(ops);
  Put<&O::ReadFlash8, OxaMemReadFlash8>(ops);
  Put<&O::WriteFlash32, OxaMemWriteFlash32>(ops);
  Put<&O::WriteFlash16, OxaMemWriteFlash16>(ops);
  Put<&O::WriteFlash8, OxaMemWriteFlash8>(ops);
}
// Emptying has to be done explicitly: the operation table is not cleared before a run, so
// accessors of an earlier run would otherwise stay in place.
void PutNoAccessors(O& ops) {
  Put<&O::ReadFlash32, nullptr>(ops);
  Put<&O::ReadFlash16, nullptr>(ops);
  Put<&O::ReadFlash8, nullptr>(ops);
  Put<&O::WriteFlash32, nullptr>(ops);
  Put<&O::WriteFlash16, nullptr>(ops);
  Put<&O::WriteFlash8, nullptr>(ops);
}

// The order is the priority, as ApplyFirst stops at the first match. With a register path in the
// flags the serial group wins even over a mapped window. Id 70 with path 0 gets memory accessors
// if the window is mapped and empty slots if it is not. The number 214 stands for the whole group
// of six slots.
const SlotRow kFlashAccessorRules[] = {
    {214, PutSerialAccessors, AccessorsSerialByPath},
    {214, PutIoWindowAccessors, AccessorsAlternative},
    {214, PutMemoryAccessors, AccessorsWindow},
    {214, PutSerialAccessors, AccessorsSerial},
    {214, PutNoAccessors, Always},
};

// ---- rule 6: flash erase by id, first matching rule ----
bool SerialEraseIds(const SetupInputs& in) { return in.id == 7 || (in.id >= 11 && in.id <= 49 && in.id != 30); }
// Covers ids 0-6 and 8-10; id 7 is a serial part and is taken by the row before.
bool ParallelEraseIds(const SetupInputs& in) { return in.id < 11 && in.id != 7; }

// Changes the two erase slots only; the read and write accessors remain those chosen by rule 5.
void PutServerErase(O& ops) {
  Put<&O::EraseFlashImage, _OxaTolvaEraseFlashImage>(ops);
  Put<&O::EraseFlashRegion, _OxaSerialFlashEraseFlashRegion>(ops);
}
// Replaces the six accessors as well as the two erase slots, so for ids 50-59 the choice of rule 5
// is overwritten. This works only because rule 6 runs after rule 5.
void PutChipsetFlash(O& ops) {
  Put<&O::EraseFlashImage, _OxaTolvaWobraEraseFlashImage>(ops);
  Put<&O::EraseFlashRegion, _OxaTolvaWobraEraseFlashRegion>(ops);
  Put<&O::ReadFlash32, _OxaTolvaWobraReadFlash32>(ops);
  Put<&O::ReadFlash16, _OxaTolvaWobraReadFlash16>(ops);
  Put<&O::ReadFlash8, _OxaTolvaWobraReadFlash8>(ops);
  Put<&O::WriteFlash32, _OxaTolvaWobraWriteFlash32>(ops);
  Put<&O::WriteFlash16, _OxaTolvaWobraWriteFlash16>(ops);
  Put<&O::WriteFlash8, _OxaTolvaWobraWriteFlash8>(ops);
}
// Differs from PutSerialErase in the image erase only; the region erase is the common serial one.
void PutMiraboErase(O& ops) {
  Put<&O::EraseFlashImage, _OxaTolvaEraseMiraboFlashImage>(ops);
  Put<&O::EraseFlashRegion, _OxaSerialFlashEraseFlashRegion>(ops);
}
// Used on its own for most serial ids and as the first half of PutSerialEraseAndWriters.
void PutSerialErase(O& ops) {
  Put<&O::EraseFlashImage, _OxaSerialFlashEraseImage>(ops);
  Put<&O::EraseFlashRegion, _OxaSerialFlashEraseFlashRegion>(ops);
}
// Forces serial writes whatever rule 5 chose, but leaves the reads alone: with a mapped window, id
// 40 reads through memory and writes through the serial routines.
void PutSerialEraseAndWriters(O& ops) {
  PutSerialErase(ops);
  Put<&O::WriteFlash32, _OxaSerialFlashWriteFlash32>(ops);
  Put<&O::WriteFlash16, _OxaSerialFlashWriteFlash16>(ops);
  Put<&O::WriteFlash8, _OxaSerialFlashWriteFlash8>(ops);
}
// Parallel parts erase only as a whole: their region erase always answers a
// time-out.
void PutParallelErase(O& ops) {
  Put<&O::EraseFlashImage, _OxaParallelFlashEraseImage>(ops);
  Put<&O::EraseFlashRegion, _OxaParallelFlashEraseRegion>(ops);
}

// The rows for ids 30 and 40 stand before the general serial row. Id 40 also satisfies
// SerialEraseIds, and with the rows swapped it would lose its own writers. Together the conditions
// cover each id from 0 upwards, so one row applies in every run.
const SlotRow kFlashEraseRules[] = {
    {224, PutServerErase, From<60>},
    {224, PutChipsetFlash, Within<50, 59>},
    {224, PutMiraboErase, Is<30>},
    {224, PutSerialEraseAndWriters, Is<40>},
    {224, PutSerialErase, SerialEraseIds},
    {224, PutParallelErase, ParallelEraseIds},
};

// ---- rule 7: driverless operation ----
bool DriverlessSerial(const SetupInputs& in) {
  // Limited to ids below 68, and only while the base-driver byte is 0.
  return in.driverless && in.id < 68 && !in.base_driver_available;
}
// Built on DriverlessSerial, so whenever this holds the serial row holds as well.
bool DriverlessMemory(const SetupInputs& in) { return DriverlessSerial(in) && in.flash_size_known; }

// Applied with Apply and not ApplyFirst, so both rows can run and the second one wins. A
// driverless id 62 first gets the serial accessors and then, if the flash size is known, the
// memory ones. For ids 50-59 this also replaces the accessors rule 6 has just installed, while
// their erase routines stay.
const SlotRow kDriverlessRules[] = {
    {214, PutSerialAccessors, DriverlessSerial},
    {214, PutMemoryAccessors, DriverlessMemory},
};

// ---- rule 8: flash image, identity and verification ----
const SlotRow kFlashRows[] = {
    TOLVA_ROW(WriteFlashImage, OxaGenericWriteFlashImage, Always),
    TOLVA_ROW(FlashWriteEnable, _OxaTolvaFlashWriteEnable, Always),
    TOLVA_ROW(FlashWriteDisable, _OxaTolvaFlashWriteDisable, Always),
    TOLVA_ROW(GetFlashMemoryAddress, _OxaTolvaGetFlashMemoryAddress, Always),
    TOLVA_ROW(GetFlashVerifyStartOffset, _OxaTolvaGetFlashVerifyStartOffset, Always),
    TOLVA_ROW(GetFlashSize, _OxaTolvaGetFlashSize, Not<69>),
    TOLVA_ROW(GetFlashId, _OxaTolvaGetFlashId, Not<69>),
    TOLVA_ROW(GetFlashInfoStructure, _OxaTolvaGetFlashInfoStructure, Not<69>),
    TOLVA_ROW(GetFlashProtectionMode, _OxaPembrixGetFlashProtectionMode, From<68>),
    TOLVA_ROW(UpdateImageBufferChecksum, _OxaPembrixUpdateImageBufferChecksum, From<68>),
    TOLVA_ROW(GetEepromFlashSize, _OxaTolvaGetEepromFlashSize, Not<69>),
    TOLVA_ROW(ReservedFlashOperation1, nullptr, Always),
    TOLVA_ROW(WriteFlashStatusRegister, _OxaSerialFlashWriteStatusRegister, Always),
    TOLVA_ROW(GetFlashName, nullptr, Not<69>),
    TOLVA_ROW(VerifyFlash, _OxaGenericVerifyFlash, Not<69>),
    TOLVA_ROW(GetModuleFromComboImage, _OxaPembrixGetModuleFromComboImage, ComboIds),
    TOLVA_ROW(GetModuleFromComboImage, _OxaZorpaGetModuleFromComboImage, Is<70>),
    // Id 31 keeps the first 8 KB of its flash.
    TOLVA_ROW(EraseFlashImage, _OxaTolvaEraseCuvatFlashImage, Is<31>),
    TOLVA_ROW(WriteFlashImage, _OxaTolvaWriteCuvatFlashImage, Is<31>),
};

// ---- rule 9: id ranges: firmware, OTP ----
const SlotRow kRangeRows[] = {
    TOLVA_ROW(LoadFirmware, _OxaTolvaLoadFirmware, From<68>),
    TOLVA_ROW(GetFirmwareVersion, _OxaTolvaGetFirmwareVersion, Within<65, 67>),
    TOLVA_ROW(GetFirmwareVersion, _OxaTolvaPembrixGetFirmwareVersion, From<68>),
    TOLVA_ROW(GetFirmwareStatus, _OxaPembrixGetFirmwareStatus, From<68>),
    TOLVA_ROW(DetectOtp, _OxaPembrixInitializeOtp, OtpSlots),
    TOLVA_ROW(IsOtpAvailable, _OxaTolvaIsOtpAvailable, OtpSlots),
    TOLVA_ROW(GetOtpSize, _OxaGetOtpSize, OtpSlots),
    TOLVA_ROW(ReadOtp, _OxaReadOtp, OtpSlots),
    TOLVA_ROW(WriteOtp, _OxaWriteOtp, OtpSlots),
    TOLVA_ROW(ReadOtp32, _OxaPembrixReadOtp32, OtpSlots),
    TOLVA_ROW(WriteOtp32, _OxaPembrixWriteOtp32, OtpSlots),
    TOLVA_ROW(GetOtpLockBit, _OxaPembrixGetOtpLockBit, OtpSlots),
    TOLVA_ROW(SetOtpLockBit, _OxaPembrixSetOtpLockBit, OtpSlots),
    TOLVA_ROW(GetOtpProtectionStatus, _OxaPembrixGetOtpProtectionStatus, OtpSlots),
    TOLVA_ROW(GetAvailableOtpSize, _OxaGetAvailableOtpSize, OtpSlots),
    // Wake-up, power and thermal.
    TOLVA_ROW(SetWakeUpFilters, _OxaTolvaSetWakeUpFilters, From<64>),
    TOLVA_ROW(ClearWakeUpStatus, _OxaTolvaClearWakeUpStatus, From<64>),
    TOLVA_ROW(GetWakeUpStatus, _OxaTolvaGetWakeUpStatus, From<64>),
    TOLVA_ROW(SetEeeParameter, _OxaTolvaSetEeeParameter, EeeParameterIds),
    TOLVA_ROW(GetEeeParameter, _OxaTolvaGetEeeParameter, EeeParameterIds),
    TOLVA_ROW(GetEeeStatus, nullptr, EeeParameterIds),
    TOLVA_ROW(SetEeeDefaults, _OxaTolvaSetEeeDefaults, EeeParameterIds),
    TOLVA_ROW(SetEeeParameter, nullptr, Is<67>),
    TOLVA_ROW(GetEeeParameter, nullptr, Is<67>),
    TOLVA_ROW(GetEeeStatus, _OxaTolvaGetEeeStatus, Is<67>),
    TOLVA_ROW(SetEeeDefaults, nullptr, Is<67>),
    TOLVA_ROW(EnableEee, _OxaTolvaEnableEee, From<65>),
    TOLVA_ROW(SetK1Mode, _OxaTolvaSetK1Mode, From<54>),
    TOLVA_ROW(EnableFifoAccess, _OxaTolvaEnableFifoAccess, From<55>),
    TOLVA_ROW(SetJumboFrameWorkaround, _OxaTolvaSetJumboFrameWorkaround, Within<54, 58>),
    TOLVA_ROW(CheckOverheating, _OxaTolvaCheckOverheating, Within<65, 67>),
    TOLVA_ROW(GetMediaStateCode, _OxaTolvaGetThermalSensorStatus, Within<65, 67>),
    TOLVA_ROW(ReadThermalData, _OxaFennetReadThermalData, Within<65, 67>),
};

// ---- rule 10: base-driver path ----
bool BaseDriverPath(const SetupInputs& in) {
  // The forced flag is enough by itself; the ordinary flag counts only if the adapter's
  // base-driver byte is set too.
  return (in.flags & TOLVA_INIT_FORCED_BASE_DRIVER) != 0 ||
         ((in.flags & TOLVA_INIT_BASE_DRIVER) != 0 && in.base_driver_available);
}

// The base driver's image reader works on 32-bit words.
OXA_STATUS BaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                    OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Only the pointer type changes; size and progress callback are passed on as they came. The
  // buffer must be aligned for 32-bit words.
  return _OxaVarnBaseDriverReadFlashImage(handle, reinterpret_cast<std::uint32_t*>(buffer), size, progress);
}

// All rows share one condition, so flash and MAC register access move to the base driver together
// or not at all. The table has to come after rules 2 and 5 to 7, whose routines for the same slots
// it replaces.
const SlotRow kBaseDriverRows[] = {
    TOLVA_ROW(ReadFlash32, _OxaViaBaseDriverReadFlash32, BaseDriverPath),
    TOLVA_ROW(ReadFlash16, _OxaViaBaseDriverReadFlash16, BaseDriverPath),
    TOLVA_ROW(ReadFlash8, _OxaViaBaseDriverReadFlash8, BaseDriverPath),
    TOLVA_ROW(WriteFlash32, _OxaViaBaseDriverWriteFlash32, BaseDriverPath),
    TOLVA_ROW(WriteFlash16, _OxaViaBaseDriverWriteFlash16, BaseDriverPath),
    TOLVA_ROW(WriteFlash8, _OxaViaBaseDriverWriteFlash8, BaseDriverPath),
    TOLVA_ROW(ReadFlashImage, BaseDriverReadFlashImage, BaseDriverPath),
    TOLVA_ROW(ReadMacRegister32, _OxaBaseDriverReadMacRegister32, BaseDriverPath),
    TOLVA_ROW(WriteMacRegister32, _OxaBaseDriverWriteMacRegister32, BaseDriverPath),
    TOLVA_ROW(GetBaseDriverFlashOffset, _OxaTolvaGetBaseDriverFlashOffset, BaseDriverPath),
};

// ---- rules 11 and 13: flashless parts, virtual functions ----
const SlotRow kLateRows[] = {
    TOLVA_ROW(ReadFlash32, nullptr, Flashless),
    TOLVA_ROW(ReadFlash16, nullptr, Flashless),
    TOLVA_ROW(ReadFlash8, nullptr, Flashless),
    TOLVA_ROW(WriteFlash32, nullptr, Flashless),
    TOLVA_ROW(WriteFlash16, nullptr, Flashless),
    TOLVA_ROW(WriteFlash8, nullptr, Flashless),
    TOLVA_ROW(EraseFlashImage, nullptr, Flashless),
    TOLVA_ROW(EraseFlashRegion, nullptr, Flashless),
    TOLVA_ROW(WriteFlashImage, nullptr, Flashless),
    TOLVA_ROW(WriteFlashRegion, nullptr, Flashless),
    TOLVA_ROW(FlashWriteEnable, nullptr, Flashless),
    TOLVA_ROW(FlashWriteDisable, nullptr, Flashless),
    TOLVA_ROW(IsFlashModuleSupported, nullptr, Flashless),
    TOLVA_ROW(IsFlashModuleSigned, nullptr, Flashless),
    TOLVA_ROW(GetFlashModuleSize, nullptr, Flashless),
    TOLVA_ROW(ReadFlashModule, nullptr, Flashless),
    TOLVA_ROW(UpdateFlashModule, nullptr, Flashless),
    TOLVA_ROW(WriteSharedFlashImageEx, nullptr, Flashless),
    TOLVA_ROW(VerifyFlash, nullptr, Flashless),
    TOLVA_ROW(FinishOtpWrite, _OxaTolvaFinishOtpWrite, Flashless),
    TOLVA_ROW(GetNvmVersionString, nullptr, FlashlessNot67),
    TOLVA_ROW(IsManageabilityEnabled, _OxaTolvaIsManageabilityEnabled, ManageabilityIds),  // rule 12
    TOLVA_ROW(ResetAdapter, _OxaTolvaVfResetAdapter, VirtualFunction),
};

// Runs every matching row in table order, so a later row overrides an earlier one. With port I/O
// selected, ReadMacRegister32 first gets the default routine and then the I/O-mapped one; moving
// the special row above the default would undo it.
template <std::size_t N>
void Apply(const SlotRow (&rows)[N], const SetupInputs& in, O& ops) {
  for (const SlotRow& row : rows) {
    if (row.when(in)) row.install(ops);
  }
}

// Runs the first matching row and stops, which suits tables whose rows are alternatives with a
// priority. If no row matches, the operations stay as they are.
template <std::size_t N>
void ApplyFirst(const SlotRow (&rows)[N], const SetupInputs& in, O& ops) {
  for (const SlotRow& row : rows) {
    if (row.when(in)) {
      row.install(ops);
      return;
    }
  }
}

#undef TOLVA_ROW

}  // namespace

// Takes one snapshot of the inputs and applies the tables to the adapter's operations in place.
// Nothing is cleared beforehand, and during the run a slot may hold the routine of an earlier row.
// The order of the calls is part of the result: each table may replace what those before it
// installed.
OXA_STATUS _OxaTolvaSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t flags) {
  if (adapter == nullptr) return OXA_INVALID_PARAMETER;
  O& ops = adapter->Operations;
  // Value-initialised, so flashless is false for all the tables applied before it is worked out.
  SetupInputs in{};
  in.id = adapter->MacType;
  in.flags = flags;
  // Keeps the two path bits only. A value with both bits set matches neither register condition,
  // but it is still non-zero and so selects the serial flash accessors.
  in.path = flags & TOLVA_INIT_REGISTER_PATH;
  // Rule 1: the alternative flash path.
  in.alternative_flash = (flags & TOLVA_INIT_ALTERNATIVE_FLASH) != 0 || (in.id == 6 && adapter->PciX != 0);
  in.flash_window = adapter->FlashInfo.MappedWindow != nullptr;
  in.base_driver_available = adapter->OsCapable != 0;
  in.virtual_function = _OxaTolvaIsVirtualFunctionDeviceId(adapter->DeviceId) != 0;
  // Two different functions with nearly the same name: the first must say yes and the second no.
  in.driverless = OxaIsDriverlessMode() && !_OxaIsDriverlessMode();
  // Reads the top bit of the size word as a sign: 0x00100000 counts as known, 0xFFFFFFFF does not.
  in.flash_size_known = static_cast<std::int32_t>(adapter->FlashInfo.FlashSize) >= 0;

  // Installs the default register routines and, after them, those of the path chosen in the flags.
  Apply(kLifeCycleRows, in, ops);  // rule 2
  // Only writes a log line; the slots themselves were already filled by the rows with this
  // condition.
  if (PciIoWindowPath(in)) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
  }
  Apply(kTransmitReceiveLinkEepromRows, in, ops);  // rule 3
  Apply(kCapabilityRows, in, ops);         // rule 4
  Apply(kFilterOffloadRows, in, ops);
  // The tables applied after this call win on any slot they share with it.
  _OxaTolvaSetupSriovFunctionPointers(adapter);
  // Has to come before rule 6, which overwrites some or all of these accessors for ids 40 and
  // 50-59.
  ApplyFirst(kFlashAccessorRules, in, ops);  // rule 5
  ApplyFirst(kFlashEraseRules, in, ops);     // rule 6
  // After rule 6, so that a driverless run has the last word on the accessors, short of the base
  // driver and the flashless rows.
  Apply(kDriverlessRules, in, ops);          // rule 7
  // After rule 6, because id 31 gets the plain serial image erase there and its own routine, which
  // keeps the first 8 KB, only here. In the other order an image erase would no longer spare that
  // part.
  Apply(kFlashRows, in, ops);                // rule 8
  // Within this table the order matters for firmware and energy settings: the rows for id 67 empty
  // slots that an earlier run may have filled.
  Apply(kRangeRows, in, ops);                // rule 9
  // The last change to the 32-bit MAC register slots. The protection-mode query below therefore
  // already runs with the final register routines.
  Apply(kBaseDriverRows, in, ops);           // rule 10
  // Rule 11 reads the protection mode through the slot filled above.
  if (in.id >= 67 && in.id <= 70) in.flashless = OxaGetFlashProtectionMode(_OxaAdapterHandleFromStructure(adapter)) == 2;
  // Must follow the query above, since its flash rows depend on flashless. It empties slots filled
  // by rules 5 to 10, and gives virtual functions their own reset in place of the one from rule 2.
  Apply(kLateRows, in, ops);  // rules 11 and 13
  // Rule 14: private operation 26.
  if (adapter->PrivateOperations != nullptr) {
    // The private table is optional; an adapter without one skips this step and the run still
    // succeeds.
    _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::Unnamed26>(*adapter->PrivateOperations, _OxaTolvaPrivateOperation26);
  }
  return OXA_SUCCESS;
}

// Switches the access method by running the whole set-up again with new flags, so all the rules
// are evaluated anew and not just the register slots. Values other than 1 and 2 add no flag, which
// means that 0 and 0 select the default routines again.
OXA_STATUS _OxaTolvaSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t register_method,
                                            std::uint32_t flash_method) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, "tolva_i_setup", __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // A fresh word from the arguments only: none of the adapter's init flags.
  std::uint32_t flags = 0;
  // Port I/O also settles the flash route: the path becomes non-zero, so rule 5 installs the
  // serial accessors even if flash_method asks for the alternative path.
  if (register_method == 1) flags |= TOLVA_INIT_IO_PORTS;
  // This bit lies outside the path mask, so the path stays 0 and the port and PCI I/O window rows
  // do not apply.
  if (register_method == 2) flags |= 0x1;
  if (flash_method == 1) flags |= TOLVA_INIT_ALTERNATIVE_FLASH;
  if (flash_method == 2) flags |= 0x100;
  (void)_OxaTolvaSetupFunctionPointers(adapter, flags);
  return OXA_SUCCESS;
}
