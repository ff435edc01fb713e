// The register path the open settles and the operation table the set-up
// fills, by MAC type, init flags and device class.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace varn_test {
namespace {

using O = OXA_ADAPTER_OPERATIONS;

// Tells whether a slot of the operation table holds a given routine. Entry is a pointer to the
// table's member, for example &O::ReadFlash16; the routine is cast to the common slot type only to
// be compared, not to be called.
template <auto Entry, typename Routine>
bool Holds(const OXA_ADAPTER_STRUCTURE* record, Routine* routine) {
  return record->Operations.*Entry == reinterpret_cast<OXA_OPERATION_ENTRY>(routine);
}

template <auto Entry>
bool Empty(const OXA_ADAPTER_STRUCTURE* record) {
  return record->Operations.*Entry == nullptr;
}

// With no memory resource, the open must settle on the PCI I/O window by itself, although no init
// flag asks for it.
TEST(VarnModulePath, NoRegisterWindowOpensThroughThePciIoWindowFromYarvelOn) {
  for (const std::uint16_t device : {VARN_DEV_ID_YARVEL_SFP, VARN_DEV_ID_MENDOEM_A_SFP}) {
    SCOPED_TRACE(::testing::Message() << std::hex << device);
    // The check reads an NVM word through EERD right after starting it: the
    // word register answers at once.
    ModuleRig rig(device, {{"eerd_us", 0}});
    // This has to come before Open(), which builds the device information from the setting.
    rig.DropMemoryResources();
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    OXA_ADAPTER_STRUCTURE* record = rig.record();
    EXPECT_EQ(record->RegisterWindowAddress, 0u);
    // Masking with both path bits checks two things at once: the window bit is set and the port
    // bit is not.
    EXPECT_EQ(record->InitFlags & VARN_INIT_REGISTER_PATH, VARN_INIT_PCI_IO_WINDOW);
    EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaGenericReadMacRegister32ViaPciIo));
    EXPECT_TRUE(Holds<&O::CheckCsrAccessViaPciIo>(record, _OxaVarnCheckCsrAccessViaPciIo));
    EXPECT_NE(rig.Log().find("Access to the CSR via PCI I/O Configuration Space - enabled"), std::string::npos);
    // Registers are reached through the window: a write lands in the device.
    ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x5400, 0x12345678), OXA_SUCCESS);
    // The value is read back over the machine's bus, so the check does not depend on the routine
    // that wrote it.
    EXPECT_EQ(rig.Register(0x5400), 0x12345678u);
    std::uint32_t status = 0;
    ASSERT_EQ(OxaReadMacRegister32(rig.handle(), 0x8, &status), OXA_SUCCESS);
    EXPECT_EQ(status, rig.Register(0x8));
  }
}

TEST(VarnModulePath, WithoutAnyUsablePathTheOpenFailsAndLeavesNothingMapped) {
  // Frandle has no PCI I/O window and the machine no I/O BAR: forced path 2
  // maps the registers and the MSI-X window first, then fails.
  ModuleRig forced(VARN_DEV_ID_FRANDLE_SFP);
  const std::size_t before = forced.Mappings();
  EXPECT_EQ(forced.Open(VARN_INIT_PCI_IO_WINDOW), VARN_OXA_ADAPTER_INIT_FAILED);
  // An equal count shows that the failed open took back the windows it had mapped before it gave
  // up.
  EXPECT_EQ(forced.Mappings(), before);
  EXPECT_NE(forced.Log().find("Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was "
                              "forced"),
            std::string::npos);

  // Here no path is forced: the open fails because there is no memory resource and no other path
  // for this type.
  ModuleRig missing(VARN_DEV_ID_SULVEK_FIBER_A);
  missing.DropMemoryResources();
  EXPECT_EQ(missing.Open(0), VARN_OXA_ADAPTER_INIT_FAILED);
  // The count from the first rig serves as the baseline here too, since it was also taken from a
  // rig with no open adapter.
  EXPECT_EQ(missing.Mappings(), before);
}

// The register test maps the window and reads the device status: all ones
// means the registers do not answer and nothing is kept; any other value
// keeps the window. Host memory stands in for the window to give that value.
TEST(VarnModulePath, RegisterTestRefusesAWindowReadingAllOnes) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // 0xFFFFFFFE differs from the refused value in a single bit, which shows that the test is for
  // exactly all ones and not for a high value.
  for (const std::uint32_t status : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x00080000u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << status);
    std::uint64_t physical = 0;
    void* memory = _OxaAllocateDmaMemory(VARN_REGISTER_WINDOW_SIZE, 0x1000, &physical, __FILE__);
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0, VARN_REGISTER_WINDOW_SIZE);
    // Offset 8 is the device status register, the one that the mapping code reads to decide.
    std::memcpy(static_cast<std::uint8_t*>(memory) + 8, &status, sizeof(status));
    OXA_DEVICE_INFO info{};
    info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, physical};
    // Counted after the allocation, so that only a mapping made by the call under test changes the
    // number.
    const std::size_t before = rig.Mappings();
    std::uint64_t mapped = 0;
    std::uint64_t reached = 0;
    _OxaVarnMapRegisters(rig.record(), &info, &mapped, &reached);
    if (status == 0xFFFFFFFFu) {
      EXPECT_EQ(mapped, 0u);
      EXPECT_EQ(reached, 0u);
      EXPECT_EQ(rig.Mappings(), before);
    } else {
      // A fatal check, because the unmapping below needs a valid address.
      ASSERT_NE(mapped, 0u);
      EXPECT_EQ(reached, physical);
      EXPECT_EQ(rig.Mappings(), before + 1);
      // A window that was kept belongs to the caller, so the test unmaps it, and does so before
      // the memory behind it is freed.
      EXPECT_EQ(OxaUnmapPhysicalMemory(reinterpret_cast<void*>(mapped), physical, VARN_REGISTER_WINDOW_SIZE),
                OXA_SUCCESS);
    }
    _OxaFreeDmaMemory(memory, __FILE__, __LINE__);
  }
}

TEST(VarnModulePath, BaseDriverFlagsNeverRedecideThePath) {
  // The adapter layer keeps 0x2000 from the family; the family's own open
  // is called with it on an adapter record of the rig.
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE handle = rig.handle();
  // Only the family's part is released. The adapter layer's record and handle stay valid, which
  // lets the family's open be called on them again.
  ASSERT_EQ(_OxaVarnReleaseAdapter(handle), OXA_SUCCESS);
  rig.DropMemoryResources();
  OXA_DEVICE_LOCATION location = rig.Location();
  OXA_DEVICE_INFO info = rig.DeviceInfo();
  // With the flags cleared, path bits found afterwards can only come from the open that follows.
  rig.record()->InitFlags = 0;
  ASSERT_EQ(_OxaVarnInitializeAdapter(&location, &info, &handle, VARN_INIT_FORCED_BASE_DRIVER), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  // No path bit is set although there is no memory resource: the base driver's routines fill the
  // table, so no path has to be chosen.
  EXPECT_EQ(record->InitFlags & VARN_INIT_REGISTER_PATH, 0u);
  EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaBaseDriverReadMacRegister32));
  EXPECT_TRUE(Holds<&O::GetBaseDriverFlashOffset>(record, _OxaVarnGetBaseDriverFlashOffset));
  EXPECT_EQ(rig.Log().find("Device could not get mapped memory address"), std::string::npos);
  // Without the flag the same open re-decides and fails.
  ASSERT_EQ(_OxaVarnReleaseAdapter(handle), OXA_SUCCESS);
  // The same location and information, still without memory, now fail. That makes the flag the
  // only difference between the two opens.
  EXPECT_EQ(_OxaVarnInitializeAdapter(&location, &info, &handle, 0), VARN_OXA_ADAPTER_INIT_FAILED);
  // The failed open leaves no family structure behind. The rig still holds its handle and releases
  // the adapter layer's part at the end.
  EXPECT_EQ(rig.family(), nullptr);
}

TEST(VarnModulePath, BothPathBitsAreRefused) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  const std::size_t before = rig.Mappings();
  // VARN_INIT_REGISTER_PATH is otherwise used as the mask for the path bits; given as init flags
  // it asks for two paths at once.
  EXPECT_EQ(rig.Open(VARN_INIT_REGISTER_PATH), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.Mappings(), before);
}

struct PathCase {
  std::uint16_t device;
  bool pci_io_routines;  // path 2 installs the window's register routines
  bool bit_banged;       // path 2 puts the flash words on the serial pins
};

// Runs the set-up again and again on one open record and looks at the table after each run. The
// two effects of path 2 are independent: Frandle gets only the serial flash routines, Mendo only
// the window's register routines, Yarvel both and Sulvek neither.
TEST(VarnModuleSetup, PathTwoByMacType) {
  const PathCase cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, false, false},
      {VARN_DEV_ID_FRANDLE_SFP, false, true},
      {VARN_DEV_ID_YARVEL_SFP, true, true},
      {VARN_DEV_ID_MENDO_SFP, true, false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    OXA_ADAPTER_STRUCTURE* record = rig.record();
    (void)_OxaVarnSetupFunctionPointers(record, VARN_INIT_PCI_IO_WINDOW);
    // Where path 2 brings no register routines of its own, the memory routine must stay in the
    // slot.
    EXPECT_EQ(Holds<&O::ReadMacRegister32>(record, _OxaVarnReadMacRegister32), !c.pci_io_routines);
    EXPECT_EQ(Holds<&O::WriteMacRegister32>(record, _OxaGenericWriteMacRegister32ViaPciIo), c.pci_io_routines);
    EXPECT_EQ(Empty<&O::CheckCsrAccessViaPciIo>(record), !c.pci_io_routines);
    EXPECT_EQ(Holds<&O::ReadFlash16>(record, _OxaSerialFlashReadFlash16), c.bit_banged);
    EXPECT_EQ(Holds<&O::WriteFlash8>(record, _OxaSerialFlashWriteFlash8), c.bit_banged);
    // Path 0 puts the memory routines back.
    (void)_OxaVarnSetupFunctionPointers(record, 0);
    // The set-up overwrites slots that are already filled, so running it with path 0 undoes path
    // 2. The last call of the loop relies on this to leave working routines for the release.
    EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaVarnReadMacRegister32));
    EXPECT_FALSE(Holds<&O::ReadFlash16>(record, _OxaSerialFlashReadFlash16));
    // The base-driver step wins over the path.
    (void)_OxaVarnSetupFunctionPointers(record, VARN_INIT_PCI_IO_WINDOW | VARN_INIT_FORCED_BASE_DRIVER);
    // Both flags are given here and the base driver's routines end up in the table, for registers
    // as well as for flash.
    EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaBaseDriverReadMacRegister32));
    EXPECT_TRUE(Holds<&O::ReadFlash16>(record, _OxaViaBaseDriverReadFlash16));
    (void)_OxaVarnSetupFunctionPointers(record, 0);
  }
}

TEST(VarnModuleSetup, PathFourTakesPortIo) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  (void)_OxaVarnSetupFunctionPointers(record, VARN_INIT_IO_PORTS);
  // Only the slot is inspected. The machine has no I/O BAR, so the memory routines are put back
  // before the release needs registers.
  EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaVarnReadMacRegister32Io));
  (void)_OxaVarnSetupFunctionPointers(record, 0);
}

TEST(VarnModuleSetup, RegisterAccessInstaller) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  // The second argument picks the routines: 1 installs port access and 0 installs memory access.
  EXPECT_EQ(_OxaVarnSetRegisterAccessMethod(rig.handle(), 1, 0), OXA_SUCCESS);
  EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaVarnReadMacRegister32Io));
  EXPECT_TRUE(Holds<&O::WriteMacRegister32>(record, _OxaVarnWriteMacRegister32Io));
  // The error does not mean that nothing changed: with a nonzero third argument the memory
  // routines are still installed, as the next check shows.
  EXPECT_EQ(_OxaVarnSetRegisterAccessMethod(rig.handle(), 0, 1), VARN_OXA_NOT_IMPLEMENTED);
  EXPECT_TRUE(Holds<&O::ReadMacRegister32>(record, _OxaVarnReadMacRegister32));
  // A null handle gives the same code as the unsupported argument, not the invalid-handle code
  // that other entries return.
  EXPECT_EQ(_OxaVarnSetRegisterAccessMethod(nullptr, 0, 0), VARN_OXA_NOT_IMPLEMENTED);
}

// Which MAC types get which of the set-up's type-dependent slots.
TEST(VarnModuleSetup, SlotsByMacType) {
  struct Case {
    std::uint16_t device;
    bool size_word, recovery, yarvel_modules, overheating, sideband, feature_config, mailbox;
  };
  const Case cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, true, false, false, false, false, false, false},
      {VARN_DEV_ID_FRANDLE_SFP, true, false, false, false, false, false, true},
      {VARN_DEV_ID_YARVEL_SFP, false, false, true, true, false, false, true},
      {VARN_DEV_ID_MENDO_SFP, false, true, false, true, false, false, true},
      {VARN_DEV_ID_MENDOEM_X_SFP, false, true, false, false, true, false, true},
      {VARN_DEV_ID_MENDOEM_A_SFP, false, true, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    const OXA_ADAPTER_STRUCTURE* r = rig.record();
    EXPECT_EQ(!Empty<&O::UpdateEepromSizeWord>(r), c.size_word);
    EXPECT_EQ(!Empty<&O::GetFirmwareRecoveryMode>(r), c.recovery);
    EXPECT_EQ(!Empty<&O::GetFlashVerifyStartOffset>(r), c.yarvel_modules);
    EXPECT_EQ(!Empty<&O::CheckOverheating>(r), c.overheating);
    EXPECT_EQ(!Empty<&O::ReadSbGemdrakRegister>(r), c.sideband);
    EXPECT_EQ(!Empty<&O::WriteNvmConfiguration>(r), c.feature_config);
    // The private and the public slot for the feature configuration come together, so one flag
    // covers both.
    EXPECT_EQ(r->PrivateOperations->PreserveFeatureConfiguration != nullptr, c.feature_config);
    EXPECT_EQ(!Empty<&O::ReadMailboxMessage>(r), c.mailbox);
    // This slot and the next depend on a lowest type rather than on single types, so they are
    // compared with the type number and need no column.
    EXPECT_EQ(!Empty<&O::GetFirmwareStatus>(r), r->MacType >= VARN_OXA_MAC_YARVEL);
    EXPECT_EQ(!Empty<&O::AcquireFlashOwnership>(r), r->MacType >= VARN_OXA_MAC_FRANDLE);
    // Always there, whatever the type.
    EXPECT_FALSE(Empty<&O::ReadEeprom16>(r));
    EXPECT_FALSE(Empty<&O::ForceAccessToFlashByRegisters>(r));
    EXPECT_FALSE(Empty<&O::AcquirePhyInterfaceOwnership>(r));
    // These slots stay empty for all six types, so a caller has to test them before use.
    EXPECT_TRUE(Empty<&O::ResetAdapterEx>(r));
    EXPECT_TRUE(Empty<&O::GetFlashName>(r));
    EXPECT_TRUE(Empty<&O::ReservedFlashOperation1>(r));
    EXPECT_NE(r->PrivateOperations->Unnamed26, nullptr);
  }
}

TEST(VarnModuleSetup, DeviceClasses) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  // The id is changed only in the record; the simulated device keeps its own. The saved value is
  // put back at the end so that the release sees the real id.
  const std::uint16_t own = record->DeviceId;
  EXPECT_TRUE(Holds<&O::ResetAdapter>(record, _OxaVarnResetAdapter));
  // The slot starts out empty, so finding it filled below is the effect of the thermal-sensor id
  // alone.
  EXPECT_TRUE(Empty<&O::CheckOverheating>(record));
  // A VF device id makes the reset a no-op; a thermal-sensor board gets the
  // overheating test.
  record->DeviceId = VARN_DEV_ID_FRANDLE_VF;
  (void)_OxaVarnSetupFunctionPointers(record, 0);
  EXPECT_TRUE(Holds<&O::ResetAdapter>(record, _OxaVarnResetAdapterNoOp));
  record->DeviceId = VARN_DEV_ID_FRANDLE_COPPER_TN;
  (void)_OxaVarnSetupFunctionPointers(record, 0);
  // The real reset is back after the VF id had replaced it, so the set-up decides the slot anew on
  // each run.
  EXPECT_TRUE(Holds<&O::ResetAdapter>(record, _OxaVarnResetAdapter));
  EXPECT_TRUE(Holds<&O::CheckOverheating>(record, _OxaVarnCheckOverheating));
  record->DeviceId = own;
}

TEST(VarnModuleSetup, BypassOperationsOnlyOnFunctionZero) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP_BYPASS, nlohmann::json::object(), 2);
  ASSERT_EQ(rig.Open(0, 0), OXA_SUCCESS);
  EXPECT_TRUE(_OxaVarnTakesBypassOperations(rig.record()));
  // Opening function 1 first releases function 0, so the rig never has both open.
  ASSERT_EQ(rig.Open(0, 1), OXA_SUCCESS);
  EXPECT_FALSE(_OxaVarnTakesBypassOperations(rig.record()));
  ModuleRig plain(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(plain.Open(0), OXA_SUCCESS);
  // Being function 0 is not enough: an ordinary device id gets no bypass operations either.
  EXPECT_FALSE(_OxaVarnTakesBypassOperations(plain.record()));
}

}  // namespace
}  // namespace varn_test
