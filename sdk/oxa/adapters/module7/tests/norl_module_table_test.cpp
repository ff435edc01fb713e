// The operation table an open 100G adapter gets, by init flags and by what
// the flash turned out to be.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_mac.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"

namespace norl_test {
namespace {

using Names = std::set<std::string>;

// OXA_ADAPTER_OPERATION_LIST applies the macro to each operation, and each use tests that slot's
// pointer and inserts the slot's own spelling as a string. The tests can therefore compare whole
// tables as sets of names, and a mismatch prints the names. An operation that joins the list takes
// part without a change here, so if an open installs it, the expected groups below need its name
// too.
Names Installed(const OXA_ADAPTER_OPERATIONS& ops) {
  Names names;
#define NORL_INSTALLED(position, name) \
  if (ops.name != nullptr) names.insert(#name);
  OXA_ADAPTER_OPERATION_LIST(NORL_INSTALLED)
#undef NORL_INSTALLED
  return names;
}

// A set union, so groups may overlap: SetAdapterMacAddress and ReadAdapterMacAddress stand in both
// kQueues and kEeprom and still count once.
Names Join(std::initializer_list<Names> groups) {
  Names all;
  for (const Names& g : groups) all.insert(g.begin(), g.end());
  return all;
}

// Compared for equality with the table of an open without flags, so a missing name and a surplus
// one both fail. The groups below are added on top of this one.
const Names kAlways = {"SetupFunctionPointers", "InitializeAdapter",      "ReleaseAdapter",
                       "StartAdapter",          "StopAdapter",            "ResetAdapter",
                       "ResetAdapterEx",        "GetAdapterModuleNumber", "GetRegisterSetAddress",
                       "ReadMacRegister32",     "WriteMacRegister32",     "ReadMsixBarRegister32",
                       "WriteMsixBarRegister32", "GetFirmwareRecoveryMode", "GetFirmwareVersion",
                       "GetFlashProtectionMode", "GetFlashImageType",    "GetFirmwareStatus",
                       "FindPfaSubmoduleOffsetInBuffer", "ValidateImageForUpdate", "GetPfaSubmoduleOffset",
                       "ReadPfaSubmodule",      "GetPfaOffsetAndSize",    "FindPfaSubmoduleInBuffer",
                       "WriteActivate",         "UpdateMinimalSecurityRevision", "ActivateNewFirmware",
                       "IsPendingUpdate", "GetFwLog", "GetPfaSubmoduleList",
                       "SetInterrupts", "BlinkAdapterLeds", "TestAdapterLeds", "IsEomDone",
                       "WriteGanthePackage", "ReadGanthePackageSelected", "GetGanthePackageInfo",
                       "GetGanthePackageInfoFromBuffer", "TestGanthePackage",
                       // the second always-present block: link, PHY, FEC, I2C and sideband
                       "ResetLink", "GetLinkState", "GetLinkSettings", "ReadPhyRegister16", "WritePhyRegister16",
                       "ReadPhyRegister16Ex", "WritePhyRegister16Ex", "GetFecMode", "GetFecCapabilities",
                       "SetFecMode", "ReadI2CByte", "WriteI2CByte", "ReadI2CEeprom8", "WriteI2CEeprom8",
                       "ReadSbGemdrakRegister", "WriteSbGemdrakRegister"};
// Besides the admin and control queue calls, this group holds the factory settings, MAC address
// and NVM configuration operations, which appear with the queues even when no EEPROM or flash
// group is asked for.
const Names kQueues = {"InitializeAdminQ", "ShutdownAdminQ",     "SendAdminQCmd",   "CleanAdminQ",
                       "ReceiveAdminQCmd", "CheckFwApiSupport",  "InitializeControlQ",
                       "ShutdownControlQ", "SendControlQCmd",    "CleanControlQ",   "ReceiveControlQCmd",
                       "IsControlQSupported", "SaveFactorySettings", "SetAdapterMacAddress",
                       "ReadAdapterMacAddress", "WriteNvmFeatureConfig", "ReadNvmConfiguration",
                       "WriteNvmConfiguration", "ReadNvmDefaultConfiguration"};
// Alternate RAM: init flags given and the SDK not driverless (or the command window on).
const Names kAltRam = {"ReadAltRam32", "WriteAltRam32", "GetAltRamSize"};
const Names kEeprom = {"GetEepromSize", "IsNvmWordListed", "ReadEeprom16", "ReadEepromBuffer16",
                       "VerifyEepromChecksum", "CalculateEepromChecksum", "WriteEeprom16", "WriteEepromImage",
                       "WriteSharedEepromImage", "GetMacAddressOffset", "UpdateEepromChecksum",
                       "GetNvmVersionString", "GetNvmVersionStringFromBuffer",
                       "GetFlashModuleVersionStringFromBuffer", "ReadETrackId", "WriteETrackId", "ReadPbaString",
                       "SetAdapterMacAddress", "ReadAdapterMacAddress", "ReadMacAddressFromEeprom",
                       "WriteMacAddressToEeprom", "WriteMacAddressByIndex"};
const Names kFlash = {"AcquireFlashOwnership", "ReleaseFlashOwnership", "ReadFlashImage", "VerifyFlash",
                      "GetFlashVerifyStartOffset", "IsFlashModuleSupported", "IsFlashModuleSigned",
                      "GetFlashModuleSizeFromBuffer", "GetModuleFromComboImage"};
// A group of names only. Which function stands behind them differs by flash state, so the tests
// below also compare pointers: firmware reads, SPI reads or reads through the mapped window.
const Names kFlashReads = {"ReadFlash8", "ReadFlash16", "ReadFlash32"};
// The operations that a blank flash goes without, except WriteSharedFlashImageEx, whose slot is
// then filled by the SPI image write.
const Names kModules = {"GetFlashModuleSize", "GetFlashModulePointerOffset", "GetFlashModuleOffset",
                        "ReadFlashModule", "VerifyNvmModule", "UpdateFlashModule", "UpdateFlashModuleEx",
                        "WriteSharedFlashImageEx", "VerifyNvm"};

class NorlOperationTable : public NorlModuleTest {};

TEST_F(NorlOperationTable, NoInitFlagsGiveOnlyTheAlwaysPresentSlots) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  EXPECT_EQ(Installed(record()->Operations), kAlways);
  // Without init flags the open sends the firmware no command at all.
  EXPECT_TRUE(dev().Commands().empty());
}

TEST_F(NorlOperationTable, QueueUsersWithoutNvmAccessGetTheQueues) {
  ASSERT_EQ(Open(0x10000000), OXA_SUCCESS) << Log();
  // Equality also proves what is absent: this flag alone brings no EEPROM, flash or module
  // operation.
  EXPECT_EQ(Installed(record()->Operations), Join({kAlways, kQueues, kAltRam}));
}

TEST_F(NorlOperationTable, AProtectedFlashReadsThroughTheFirmware) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const OXA_ADAPTER_OPERATIONS& ops = record()->Operations;
  // The expected groups contain no GetFlashSize, EraseFlashImage, WriteFlashImage or
  // WriteFlashImageEx, so this equality also shows that a protected flash gets none of the direct
  // operations the blank flash test finds.
  EXPECT_EQ(Installed(ops), Join({kAlways, kQueues, kAltRam, kEeprom, kFlash, kFlashReads, kModules}));
  // The names above only show that a slot is filled. These comparisons show by which function, and
  // for VerifyNvmModule that is the generic one and not one of the module's own.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops), &_OxaNorlReadFlash16);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(ops), &_OxaNorlReadFlashModule);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashImage>(ops), &_OxaNorlReadFlashImageByPages);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::VerifyNvmModule>(ops), &_OxaGenericVerifyNvmModule);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::IsNvmWordListed>(ops), &_OxaNorlIsShadowRamPointerWord);
}

TEST_F(NorlOperationTable, ABlankFlashGetsNoModuleOperations) {
  // Clearing this register makes the open treat the flash as blank. It has to happen before Open,
  // because the operations are chosen there.
  dev().SetRegister(0xB6108, 0);
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  const OXA_ADAPTER_OPERATIONS& ops = record()->Operations;
  const Names installed = Installed(ops);
  for (const std::string& name : kModules) {
    // This slot stays filled on a blank flash, with another function behind it, and is checked
    // separately below.
    if (name != "WriteSharedFlashImageEx") {
      EXPECT_EQ(installed.count(name), 0u) << name;
    }
  }
  // The direct flash path serves the reads and writes of a blank flash; the firmware's do not.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops), &_OxaNorlSpiReadFlash8);
  // All three read widths are checked one by one, since each has its own slot and could be left on
  // the firmware path alone.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops), &_OxaNorlSpiReadFlash16);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops), &_OxaNorlSpiReadFlash32);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashSize>(ops), &_OxaNorlSpiGetFlashSize);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(ops), &_OxaNorlSpiEraseFlashImage);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImage>(ops), &_OxaNorlSpiWriteFlashImage);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImageEx>(ops), &_OxaNorlSpiWriteFlashImageEx);
  // The flash flag brings the EEPROM group: a blank flash's whole-image write, checksum and
  // address writes go over SPI too.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedFlashImageEx>(ops), &_OxaNorlSpiWriteFlashImageEx);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::UpdateEepromChecksum>(ops), &_OxaNorlSpiUpdateChecksum);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteMacAddressByIndex>(ops), &_OxaNorlSpiWriteMacAddressByIndex);
  EXPECT_EQ(installed.count("ReadAdapterMacAddress"), 1u);
  // Unlike the address write above, reading the adapter's address keeps the module's ordinary
  // function on a blank flash.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadAdapterMacAddress>(ops), &_OxaNorlReadAdapterMacAddress);
  // A blank flash reports mode 4, while the debug mode test below gets 1 from the same call.
  EXPECT_EQ(OxaGetFlashProtectionMode(handle()), 4u);
}

TEST_F(NorlOperationTable, FlashDebugModeKeepsTheModuleOperations) {
  // Set before Open for the same reason as in the blank flash test: the open reads the flash state
  // and fills the table from it.
  dev().SetRegister(0x75750, 1);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const OXA_ADAPTER_OPERATIONS& ops = record()->Operations;
  const Names installed = Installed(ops);
  // No exception is needed here, unlike for a blank flash: the whole group is present,
  // WriteSharedFlashImageEx included.
  for (const std::string& name : kModules) EXPECT_EQ(installed.count(name), 1u) << name;
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashSize>(ops), &_OxaNorlSpiGetFlashSize);
  // The flash is read and written directly; the module operations stay for the firmware's modules.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash16>(ops), &_OxaNorlSpiReadFlash16);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImageEx>(ops), &_OxaNorlSpiWriteFlashImageEx);
  // This write and the checksum update below are where debug mode parts from a blank flash: both
  // stay with the firmware functions, although plain reads and writes of the flash go over SPI.
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedFlashImageEx>(ops), &_OxaNorlWriteSharedFlashImageEx);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::UpdateEepromChecksum>(ops), &_OxaNorlUpdateShadowRamSwChecksum);
  EXPECT_EQ(OxaGetFlashProtectionMode(handle()), 1u);
}

TEST_F(NorlOperationTable, AnExposedFlashIsReadThroughItsWindow) {
  ImageLayout layout;
  // 1 shifted left by 20 is 1048576 bytes. The open must find the same size, as the FlashSize
  // check below confirms.
  layout.flash_size = 1u << 20;
  // The image and the register that exposes the flash must both be in place before Open, which
  // maps the window and picks the read functions.
  fw().SetFlash(BuildImage(layout));
  dev().SetRegister(0x9DE74, 0x8);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const OXA_ADAPTER_OPERATIONS& ops = record()->Operations;
  // An assertion that ends the test, because the reads below go through this window.
  ASSERT_NE(record()->FlashInfo.MappedWindow, nullptr) << Log();
  EXPECT_EQ(record()->FlashInfo.FlashSize, 1u << 20);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops), &OxaMemReadFlash8);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash32>(ops), &OxaMemReadFlash32);
  std::uint16_t word = 0;
  // The offset lies 64 KiB into the image, where the word reads as erased flash, all ones.
  ASSERT_EQ(OxaReadFlash16(handle(), 0x10000, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0xFFFF);
  // OxaReadFlash16 takes a byte offset while 0x42 counts 16-bit words, hence the doubling to byte
  // 0x84. Finding the layout's pointer there shows that the window starts at the beginning of the
  // flash.
  ASSERT_EQ(OxaReadFlash16(handle(), 2 * 0x42, &word), OXA_SUCCESS);
  EXPECT_EQ(word, layout.nvm.pointer);
}

}  // namespace
}  // namespace norl_test
