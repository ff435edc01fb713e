// The small operations of the 100G module on the simulated controller: I2C
// bytes by module page or by link topology, sideband registers behind their
// access enable, alternate RAM bounds and the function's alternate MAC
// address, the PHY-register stubs, the identification LED, the NVM
// configuration elements and flash ownership, the end-of-manufacturing
// check, interrupt enabling and the installation of their slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_misc.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {
namespace {

// Runs the adapter's small operations end to end on a simulated controller. A test prepares a
// config, calls Start, invokes an operation through the handle, then compares the returned status
// and data with the commands the model recorded and with the model's own registers and firmware
// state. Start has to come before handle(), family() or model() is used, because it sets what they
// return. Recorded commands accumulate, so tests clear them between steps whose commands they
// count. The installer test at the end needs no controller and works on a bare adapter record.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The next command of the opcode runs and is answered with the return code.
sim::NorlFault Refusal(std::uint16_t opcode, std::uint16_t code) {
  // Skip and count keep the struct's defaults, and those decide which commands the fault hits and
  // how many.
  sim::NorlFault f;
  f.kind = sim::NorlFault::Kind::kReturnCode;
  f.opcode = opcode;
  f.return_code = code;
  return f;
}

// The module function of the test machine ("norl1") with a controller of the
// test's own on a small flash in memory, opened by the integrity tool's flags.
class NorlModuleMisc : public NorlFunctionTest {
 protected:
  // The second argument has all bits set but 0x40 (0xFFFFFFBF). Tests here search Log() for
  // messages, so narrowing this mask can break them.
  NorlModuleMisc() : NorlFunctionTest(kSmallFlashSize, 0xFFFFFFFFu & ~0x40u) {}

  // Returned by value so that a test can change fields, such as pf_id, before handing the config
  // to Start.
  sim::NorlModelConfig Config() {
    sim::NorlModelConfig c;
    // Offsets 0x02 and 0x08 are the device ID and revision in PCI configuration space. Taking them
    // from the function keeps the controller consistent with the device the adapter layer opens.
    c.device_id = static_cast<std::uint16_t>(function_->config.Read(0x02, 2));
    c.revision = static_cast<std::uint8_t>(function_->config.Read(0x08, 1));
    c.flash_size = kSmallFlashSize;
    // The flash contents come from Start, which writes the image chosen by the test.
    c.factory_image = false;
    c.shadow_ram_size_code = kSmallShadowRamSizeCode;
    return c;
  }
  // Powers a controller on the small image and opens the adapter.
  void Start(const sim::NorlModelConfig& config, const sim::NorlImageOptions& image = SmallImage(),
             std::uint32_t flags = kIntegrityToolFlags) {
    // The image goes into the flash before the controller is built and the adapter opened, so both
    // begin with the contents the test asked for.
    const std::vector<std::uint8_t> bytes = sim::BuildNorlDefaultImage(image);
    flash_->Write(0, bytes.data(), bytes.size());
    // Lets a test call Start more than once: the handle of the previous round is closed before its
    // model is replaced.
    Close();
    model_ = std::make_shared<sim::NorlModel>(config);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    // A failed ASSERT leaves just this helper, not the test that called it. Callers therefore wrap
    // Start in ASSERT_NO_FATAL_FAILURE, or they would go on with an adapter that did not open.
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info, &handle_, flags), OXA_SUCCESS) << Log();
    // Recording is switched on and emptied after the open, so the counts in the tests leave out
    // the commands of initialization.
    model_->RecordCommands(true);
    model_->ClearCommandsSeen();
  }
  // Filters the recorded commands by the opcode in bytes 2-3, low byte first, and keeps their
  // order. The result holds copies, so it stays usable after ClearCommandsSeen.
  std::vector<sim::NorlSeenCommand> Seen(std::uint16_t opcode) {
    std::vector<sim::NorlSeenCommand> out;
    for (const sim::NorlSeenCommand& c : model_->commands_seen())
      if (Le16(&c.command[2]) == opcode) out.push_back(c);
    return out;
  }
  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  // This is the adapter's live record, not a copy. Tests write to it to force a state, and what
  // they change affects the operations that follow.
  NORL_FAMILY_RECORD* family() const { return _OxaNorlFamily(handle_); }
  sim::NorlModel& model() { return *model_; }

};

// The device address argument has two meanings. A small value such as 2 or 4 is a page of the
// EEPROM at 0xA0, while 5 or 0xA2 is an 8-bit device address that is shifted right by one for the
// command.
TEST_F(NorlModuleMisc, SmallDeviceAddressesArePagesOfTheModuleEeprom) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  // A user byte of page 2 written and read back through the page form.
  ASSERT_EQ(_OxaNorlWriteI2CByte(handle(), 130, 2, 0x77), OXA_SUCCESS) << Log();
  std::uint8_t byte = 0;
  ASSERT_EQ(_OxaNorlReadI2CByte(handle(), 130, 2, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x77);
  // The write was issued first, so index 0 is the write and index 1 the read.
  const std::vector<sim::NorlSeenCommand> sent = Seen(0x06EE);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Le16(&sent[1].command[0]), 0x1400);        // buffer read by the firmware, nothing else
  EXPECT_EQ(Le16(&sent[1].command[4]), 1);             // one byte
  EXPECT_EQ(Le16(&sent[1].command[18]), 0x50 | 1u << 11);  // device 0xA0, bank 1
  EXPECT_EQ(Le16(&sent[1].command[20]), 130);
  EXPECT_EQ(Le16(&sent[1].command[22]), 2u << 8);     // page 2
  // The write differs from the read in bit 15: 0x8850 here against 0x0850 above.
  EXPECT_EQ(Le16(&sent[0].command[18]), 0x8000 | 0x50 | 1u << 11);
  // Device 0xA2 is read as itself, page 0, bank 0.
  model().ClearCommandsSeen();
  ASSERT_EQ(_OxaNorlReadI2CByte(handle(), 0, 0xA2, &byte), OXA_SUCCESS);
  const std::vector<sim::NorlSeenCommand> a2 = Seen(0x06EE);
  ASSERT_EQ(a2.size(), 1u);
  // 0xA2 >> 1 is 0x51, and no bank bit is added.
  EXPECT_EQ(Le16(&a2[0].command[18]), 0x51);
  EXPECT_EQ(Le16(&a2[0].command[22]), 0);
  // The last page number and the first device address past the pages.
  struct PageCase {
    std::uint8_t device_address;
    std::uint16_t address_word;  // bytes 18-19: device >> 1 and the bank
    std::uint16_t page_word;     // bytes 22-23
  };
  // Address 4 still gives a page, 4 << 8 = 0x0400, with the bank bit set. Address 5 is already a
  // device: 5 >> 1 = 2, with page and bank at 0.
  for (const PageCase& c : {PageCase{4, 0x50 | 1u << 11, 4u << 8}, PageCase{5, 0x02, 0}}) {
    model().ClearCommandsSeen();
    (void)_OxaNorlReadI2CByte(handle(), 0, c.device_address, &byte);
    const std::vector<sim::NorlSeenCommand> one = Seen(0x06EE);
    ASSERT_EQ(one.size(), 1u) << int{c.device_address};
    EXPECT_EQ(Le16(&one[0].command[18]), c.address_word) << int{c.device_address};
    EXPECT_EQ(Le16(&one[0].command[22]), c.page_word) << int{c.device_address};
  }
  // The EEPROM form reads device 0xA0: its identifier.
  ASSERT_EQ(_OxaNorlReadI2CEeprom8(handle(), 0, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(_OxaNorlReadI2CByte(handle(), 0, 0xA0, nullptr), OXA_INVALID_PARAMETER);
  // A command that ran but was answered with an error gives no byte.
  model().firmware().AddFault(Refusal(0x06EE, 14));
  // The byte starts as 0x99 so that the 0 expected below proves the failing read cleared the
  // caller's byte and did not just leave it alone.
  byte = 0x99;
  EXPECT_EQ(_OxaNorlReadI2CEeprom8(handle(), 0, &byte), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(byte, 0);
}

TEST_F(NorlModuleMisc, AFailedI2CReadGivesZeroAndTheCommandFailure) {
  sim::NorlModelConfig c = Config();
  // Has to be set before Start, which builds the model from this config.
  c.firmware.misc.module.present = false;
  ASSERT_NO_FATAL_FAILURE(Start(c));
  std::uint8_t byte = 0x99;
  EXPECT_EQ(_OxaNorlReadI2CByte(handle(), 0, 0xA0, &byte), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(_OxaNorlWriteI2CByte(handle(), 0, 0xA0, 1), NORL_OXA_AQ_COMMAND_FAILED);
  const std::string log = Log();
  // Failed I2C accesses are logged with a PHY register text, so that is the wording to search for
  // when tracing one.
  EXPECT_NE(log.find("ERROR: can't read PHY register via AQ command."), std::string::npos);
  EXPECT_NE(log.find("ERROR: can't write PHY register via AQ command."), std::string::npos);
}

TEST_F(NorlModuleMisc, TopologyModeUsesTheRawI2CCommands) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  // Switches the same I2C entry points to another command pair. The flag sits in the family
  // record, so it can be set only once Start has opened the adapter.
  family()->i2c_topology_mode = 1;
  // Here 0xA0 is passed as the plain device address and the page is not an argument, so the page
  // is chosen by writing it to byte 127 before byte 140 is accessed.
  ASSERT_EQ(_OxaNorlWriteI2CByte(handle(), 127, 0xA0, 2), OXA_SUCCESS);  // page select
  ASSERT_EQ(_OxaNorlWriteI2CByte(handle(), 140, 0xA0, 0x3C), OXA_SUCCESS);
  std::uint8_t byte = 0;
  ASSERT_EQ(_OxaNorlReadI2CByte(handle(), 140, 0xA0, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x3C);
  const std::vector<sim::NorlSeenCommand> reads = Seen(0x06E2);
  ASSERT_EQ(reads.size(), 1u);
  // The port number in the topology bytes comes from the adapter's own port record, so the test
  // does not depend on a fixed port.
  const std::uint8_t lport = family()->hw.port_info->virt_port;
  const std::uint8_t topology[6] = {lport, 1, 0x26, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(reads[0].command.begin() + 16, reads[0].command.begin() + 22),
            std::vector<std::uint8_t>(topology, topology + 6));
  EXPECT_EQ(reads[0].command[24], 0xA1);
  // The 7-bit form of the device address: 0xA0 >> 1 = 0x50.
  EXPECT_EQ(Le16(&reads[0].command[26]), 0x50);
  const std::vector<sim::NorlSeenCommand> writes = Seen(0x06E3);
  ASSERT_EQ(writes.size(), 2u);
  // Index 1 is the data write, as index 0 was the page select. The value written travels inside
  // the command, in byte 28.
  EXPECT_EQ(writes[1].command[24], 0x01);
  EXPECT_EQ(writes[1].command[28], 0x3C);
  // The page-form command must not appear: the mode replaces it, it does not add to it.
  EXPECT_TRUE(Seen(0x06EE).empty());
}

TEST_F(NorlModuleMisc, SidebandRegistersOpenTheirAccessEnableFirst) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  // Both the register and the firmware model's flag are cleared, so the write below can succeed
  // only if the operation opens the access itself.
  model().Poke(0, sim::kNorlRegSidebandEnable, 0);
  model().firmware().misc().sideband_enabled = false;
  ASSERT_EQ(_OxaNorlWriteSbGemdrakRegister(handle(), 0x0012ABCD, 7, 0x55AA), OXA_SUCCESS) << Log();
  EXPECT_EQ(model().Peek(0, sim::kNorlRegSidebandEnable) & 0xFF, 0xFFu);
  // The model takes the destination first and the address second, the reverse of the adapter's
  // operations.
  EXPECT_EQ(model().firmware().sideband_register(7, 0x0012ABCD), 0x55AAu);
  std::uint32_t value = 0;
  ASSERT_EQ(_OxaNorlReadSbGemdrakRegister(handle(), 0x0012ABCD, 7, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x55AAu);
  // The last destination is reachable.
  ASSERT_EQ(_OxaNorlWriteSbGemdrakRegister(handle(), 0x20, 15, 0x1234), OXA_SUCCESS);
  EXPECT_EQ(model().firmware().sideband_register(15, 0x20), 0x1234u);
  // Destination 16 touches nothing.
  model().ClearCommandsSeen();
  // Clearing the enable again shows that the destination is checked before anything else: had the
  // operation opened access first, the register would no longer read 0.
  model().Poke(0, sim::kNorlRegSidebandEnable, 0);
  EXPECT_EQ(_OxaNorlReadSbGemdrakRegister(handle(), 0x10, 16, &value), OXA_INVALID_PARAMETER);
  EXPECT_EQ(model().Peek(0, sim::kNorlRegSidebandEnable), 0u);
  EXPECT_TRUE(model().commands_seen().empty());
  EXPECT_EQ(_OxaNorlReadSbGemdrakRegister(handle(), 0x10, 15, nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(NorlModuleMisc, AnEnableThatStaysOffFailsTheSidebandAccess) {
  sim::NorlModelConfig c = Config();
  // Makes the enable fail to take effect, so the operation has to notice that and give up.
  c.firmware.misc.sideband_stays_off = true;
  ASSERT_NO_FATAL_FAILURE(Start(c));
  std::uint32_t value = 1;
  EXPECT_EQ(_OxaNorlReadSbGemdrakRegister(handle(), 0x10, 2, &value), NORL_OXA_GEMDRAK_ACCESS_FAILED);
  EXPECT_NE(Log().find("Could not enable RW to SB_GEMDRAK targets!"), std::string::npos);
  // The sideband command must not go out when the enable did not hold.
  EXPECT_TRUE(model().commands_seen().empty());
}

TEST_F(NorlModuleMisc, AlternateRamIsBoundedByItsSize) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetAltRamSize(handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 2048u);
  // Addresses count 32-bit entries, so with a size of 2048 the last valid one is 2047.
  ASSERT_EQ(_OxaNorlWriteAltRam32(handle(), 2047, 0xA5A5F00D), OXA_SUCCESS);
  EXPECT_EQ(model().firmware().alt_ram(2047), 0xA5A5F00Du);
  std::uint32_t value = 0;
  ASSERT_EQ(_OxaNorlReadAltRam32(handle(), 2047, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xA5A5F00Du);
  model().ClearCommandsSeen();
  // The first address past the end is refused before a command is sent, which the empty command
  // list below confirms.
  EXPECT_EQ(_OxaNorlReadAltRam32(handle(), 2048, &value), NORL_OXA_ALT_RAM_READ_FAILED);
  EXPECT_EQ(_OxaNorlWriteAltRam32(handle(), 2048, 1), NORL_OXA_ALT_RAM_WRITE_FAILED);
  EXPECT_TRUE(model().commands_seen().empty());
  // The message prints the address in hexadecimal: 2048 is 0x800.
  EXPECT_NE(Log().find("_OxaNorlReadAltRam32: address: 800 is beyond AltRAM size"), std::string::npos);
  // A refused command.
  model().firmware().AddFault(Refusal(0x0902, 14));
  // A refusal by the firmware gives the same status as an address out of range, so a caller can
  // tell them apart only by the log.
  EXPECT_EQ(_OxaNorlReadAltRam32(handle(), 5, &value), NORL_OXA_ALT_RAM_READ_FAILED);
}

TEST_F(NorlModuleMisc, PfThreeReadsItsAlternateMacFromEntries192And193) {
  sim::NorlModelConfig c = Config();
  // The expected entry follows from the PF number: 3 * 64 = 192, with the second half of the
  // address in the entry after it.
  c.pf_id = 3;
  ASSERT_NO_FATAL_FAILURE(Start(c));
  std::uint8_t mac[6] = {};
  ASSERT_EQ(_OxaNorlReadAltRamMacAddress(handle(), mac), OXA_SUCCESS);
  const std::vector<sim::NorlSeenCommand> reads = Seen(0x0902);
  // Both entries are fetched by one command, with their addresses in bytes 16 and 24.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(Le16(&reads[0].command[16]), 192);
  EXPECT_EQ(Le16(&reads[0].command[24]), 193);
  const std::uint32_t first = model().firmware().alt_ram(192);
  const std::uint32_t second = model().firmware().alt_ram(193);
  // The MAC address is stored low byte first: four bytes in the first entry and two in the low
  // half of the second. Bit 31 of the second entry marks the address as valid and is not part of
  // it.
  const std::uint8_t expected[6] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
                                    static_cast<std::uint8_t>(first >> 16), static_cast<std::uint8_t>(first >> 24),
                                    static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(second >> 8)};
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), std::vector<std::uint8_t>(expected, expected + 6));
  // Without bit 31 the address is kept but reported invalid.
  ASSERT_EQ(_OxaNorlWriteAltRam32(handle(), 193, second & 0x7FFFFFFFu), OXA_SUCCESS);
  std::uint8_t again[6] = {};
  EXPECT_EQ(_OxaNorlReadAltRamMacAddress(handle(), again), NORL_OXA_ALT_RAM_MAC_INVALID);
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + 6), std::vector<std::uint8_t>(mac, mac + 6));
}

TEST_F(NorlModuleMisc, PhyRegistersAreNotReachable) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadPhyRegister16(handle(), 1, &value), NORL_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(OxaWritePhyRegister16(handle(), 1, 2), NORL_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(_OxaNorlReadPhyRegister16Ex(handle(), 1, 2, &value), NORL_OXA_NOT_IMPLEMENTED);
  EXPECT_EQ(_OxaNorlWritePhyRegister16Ex(handle(), 1, 2, 3), NORL_OXA_NOT_IMPLEMENTED);
  const std::string log = Log();
  // Four calls, the plain and Ex forms of read and write, should each log the message once.
  std::size_t count = 0;
  for (std::size_t at = log.find("Cannot access PHY, function is not implemented"); at != std::string::npos;
       at = log.find("Cannot access PHY, function is not implemented", at + 1))
    ++count;
  EXPECT_EQ(count, 4u);
}

TEST_F(NorlModuleMisc, TheLedBlinksForTheSecondsAskedAndIsGivenBack) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  // Zero seconds is the edge case: the LED commands are still sent as a pair, with no wait
  // required between them.
  for (const std::uint32_t seconds : {0u, 2u}) {
    model().ClearCommandsSeen();
    const std::uint64_t before = sim::now_ns();
    ASSERT_EQ(_OxaNorlBlinkAdapterLeds(handle(), seconds, 0), OXA_SUCCESS);
    // A lower bound on simulated time, since the commands themselves may take time too.
    EXPECT_GE(sim::now_ns() - before, std::uint64_t{seconds} * 1'000'000'000u);
    const std::vector<sim::NorlSeenCommand> sent = Seen(0x06E9);
    ASSERT_EQ(sent.size(), 2u) << seconds;
    // Byte 18 is 0 in the command that starts the blinking and 1 in the one that hands the LED
    // back.
    EXPECT_EQ(sent[0].command[18], 0);
    EXPECT_EQ(sent[1].command[18], 1);
  }
  for (const auto& [port, blinking] : model().firmware().misc().led_identify) EXPECT_FALSE(blinking) << int{port};
  // A refused first command sends nothing more.
  model().ClearCommandsSeen();
  model().firmware().AddFault(Refusal(0x06E9, 14));
  // This operation reports a refused command as a send failure, unlike the I2C operations, which
  // return NORL_OXA_AQ_COMMAND_FAILED.
  EXPECT_EQ(_OxaNorlBlinkAdapterLeds(handle(), 1, 0), NORL_OXA_AQ_SEND_FAILED);
  EXPECT_EQ(Seen(0x06E9).size(), 1u);
  EXPECT_EQ(_OxaNorlBlinkAdapterLeds(nullptr, 1, 0), NORL_OXA_INVALID_HANDLE);
  // Without a port record nothing is sent.
  model().ClearCommandsSeen();
  // The pointer is saved and put back after the call, so the rest of the test and the closing of
  // the adapter find the record intact.
  NORL_PORT_INFO* const port = family()->hw.port_info;
  family()->hw.port_info = nullptr;
  EXPECT_EQ(_OxaNorlBlinkAdapterLeds(handle(), 0, 0), NORL_OXA_RESOURCE_UNAVAILABLE);
  family()->hw.port_info = port;
  EXPECT_TRUE(Seen(0x06E9).empty());
  EXPECT_NE(Log().find("Cannot access shared structures."), std::string::npos);
}

TEST_F(NorlModuleMisc, NvmConfigurationFlagsAndFlashOwnership) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  std::uint8_t buffer[64] = {};
  std::uint16_t count = 0;
  ASSERT_EQ(_OxaNorlReadNvmConfiguration(handle(), 0, buffer, sizeof buffer, &count), OXA_SUCCESS) << Log();
  EXPECT_EQ(count, 3);
  ASSERT_EQ(_OxaNorlReadNvmConfigurationEx(handle(), 5, buffer, sizeof buffer, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 1);
  // The value of an element follows its first four bytes, the same layout as the record written
  // below.
  EXPECT_EQ(Le16(buffer + 4), 0x00FF);
  const std::vector<sim::NorlSeenCommand> reads = Seen(0x0704);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].command[16], 1);  // field 0: all
  EXPECT_EQ(reads[1].command[16], 2);  // field 5, second variant
  EXPECT_EQ(Le16(&reads[1].command[20]), 5);
  // Each operation took the NVM and gave it back.
  EXPECT_EQ(Seen(0x0008).size(), 2u);
  EXPECT_EQ(Seen(0x0009).size(), 2u);
  // A holder of -1 means that nobody owns the resource.
  EXPECT_EQ(model().firmware().resource_holder(1), -1);

  // Bytes 0-1 hold the element number, 2, and bytes 4-5 its value, low byte first: 0x21, 0x43
  // becomes 0x4321.
  std::uint8_t record[6] = {0x02, 0, 0, 0, 0x21, 0x43};
  ASSERT_EQ(_OxaNorlWriteNvmFeatureConfig(handle(), record, 6, 1), OXA_SUCCESS) << Log();
  EXPECT_EQ(model().firmware().misc().feature_records.at(2), 0x4321);
  // Byte 16 tells the two kinds of write apart: 0 for a feature record, 2 for the immediate field
  // written further down.
  EXPECT_EQ(Seen(0x0705).back().command[16], 0);
  EXPECT_NE(Log().find("Releasing FLASH ownership"), std::string::npos);

  // Ownership already held: neither taken nor given back.
  ASSERT_EQ(OxaAcquireFlashOwnership(handle(), TRUE), OXA_SUCCESS);
  // Done after the ownership call, so that call's own request is not counted against the write.
  model().ClearCommandsSeen();
  record[4] = 0x99;
  ASSERT_EQ(_OxaNorlWriteNvmConfiguration(handle(), record, 6, 1), OXA_SUCCESS);
  // Only the low value byte was changed, so 0x4321 becomes 0x4399.
  EXPECT_EQ(model().firmware().misc().immediate_fields.at(2), 0x4399);
  EXPECT_EQ(Seen(0x0705).back().command[16], 2);
  EXPECT_TRUE(Seen(0x0008).empty());
  EXPECT_TRUE(Seen(0x0009).empty());
  // The caller took the ownership, so the write must leave it in place until the caller releases
  // it.
  EXPECT_NE(model().firmware().resource_holder(1), -1);
  ASSERT_EQ(OxaReleaseFlashOwnership(handle()), OXA_SUCCESS);

  // Refused by the firmware, and null arguments.
  record[0] = 0x42;
  EXPECT_EQ(_OxaNorlWriteNvmFeatureConfig(handle(), record, 6, 1), NORL_OXA_AQ_COMMAND_FAILED);
  // Ownership the operation took for itself is given back on the failure path too, otherwise the
  // flash would stay locked after a refused write.
  EXPECT_EQ(model().firmware().resource_holder(1), -1);
  EXPECT_EQ(_OxaNorlWriteNvmFeatureConfig(handle(), nullptr, 6, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlReadNvmConfiguration(handle(), 1, buffer, sizeof buffer, nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(NorlModuleMisc, EndOfManufacturingIsTheMarkerInTheFactorySettingsSector) {
  for (const bool done : {true, false}) {
    sim::NorlImageOptions image = SmallImage();
    image.eom_done = done;
    ASSERT_NO_FATAL_FAILURE(Start(Config(), image));
    // Starts as the opposite of the expected answer, so an operation that returned success without
    // setting it would fail the test.
    BOOLEAN answer = done ? FALSE : TRUE;
    ASSERT_EQ(_OxaNorlIsEomDone(handle(), &answer), OXA_SUCCESS) << Log();
    EXPECT_EQ(answer, done ? TRUE : FALSE);
    // Without the marker the word reads 0xffff, the value of erased flash.
    EXPECT_NE(Log().find(done ? "Password word: 0x454d" : "Password word: 0xffff"), std::string::npos);
  }
}

TEST_F(NorlModuleMisc, InterruptsFlipTheCommandBitAndTheMsiBit) {
  ASSERT_NO_FATAL_FAILURE(Start(Config()));
  ASSERT_EQ(_OxaNorlSetInterrupts(handle(), FALSE), OXA_SUCCESS);
  // Bit 10 of the PCI command register disables interrupts, so it is set when they are turned off.
  // Bit 2 of register 0x9DF00 moves the opposite way.
  EXPECT_EQ(function_->config.Read(0x04, 2) & 0x400, 0x400u);
  EXPECT_EQ(model().Peek(0, 0x9DF00) & 0x4, 0u);
  ASSERT_EQ(_OxaNorlSetInterrupts(handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(function_->config.Read(0x04, 2) & 0x400, 0u);
  EXPECT_EQ(model().Peek(0, 0x9DF00) & 0x4, 0x4u);
}

TEST_F(NorlModuleMisc, FirmwareStatusFollowsTheAdminQueueAndThePortNumberItsRegister) {
  sim::NorlModelConfig c = Config();
  c.pf_id = 5;  // on port 1 of the four
  ASSERT_NO_FATAL_FAILURE(Start(c));
  std::uint32_t status = 7;
  ASSERT_EQ(OxaGetFirmwareStatus(handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0u);
  // The status follows this flag: 0 while the queues are initialized, 1 when they are not.
  family()->queues_initialized = 0;
  ASSERT_EQ(OxaGetFirmwareStatus(handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 1u);
  // Restored so that the status of 1 checked after the shutdown comes from the shutdown and not
  // from this override.
  family()->queues_initialized = 1;
  // Shut down (a controller of revision 0 takes its admin queue down for real).
  family()->hw.revision_id = 0;
  ASSERT_EQ(OxaShutdownAdminQ(handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetFirmwareStatus(handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, 1u);
  // The function's own port register, not another PF's.
  model().Poke(0, 0x1D2400, 0x2);
  // The registers are 4 bytes apart, and the one that counts has index 1 although the PF ID is 5,
  // so the PF ID is not the index. The two registers get different values to show which one was
  // read.
  model().Poke(0, 0x1D2400 + 4 * 1, 0x3);
  EXPECT_EQ(_OxaNorlGetPortNumber(handle()), 1u);
  EXPECT_EQ(_OxaNorlGetPfId(handle()), 5u);
}

TEST_F(NorlModuleMisc, TheInstallerFollowsTheInitFlags) {
  using O = OXA_ADAPTER_OPERATIONS;
  for (const std::uint32_t flags : {0u, 0x40000000u}) {
    // Zero-initialized, so a slot the installer leaves out stays null and can be tested for that.
    OXA_ADAPTER_STRUCTURE record{};
    record.InitFlags = flags;
    _OxaNorlSetupMiscOperations(&record, flags);
    const OXA_ADAPTER_OPERATIONS& ops = record.Operations;
    // These slots are expected with and without init flags.
    EXPECT_EQ(_OxaGetOperation<&O::ReadI2CByte>(ops), _OxaNorlReadI2CByte);
    EXPECT_EQ(_OxaGetOperation<&O::WriteSbGemdrakRegister>(ops), _OxaNorlWriteSbGemdrakRegister);
    EXPECT_EQ(_OxaGetOperation<&O::TestAdapterLeds>(ops), _OxaNorlBlinkAdapterLeds);
    EXPECT_EQ(_OxaGetOperation<&O::IsEomDone>(ops), _OxaNorlIsEomDone);
    EXPECT_EQ(_OxaGetOperation<&O::ReadPhyRegister16Ex>(ops), _OxaNorlReadPhyRegister16Ex);
    // The alternate RAM and NVM configuration slots are installed for 0x40000000 and stay null for
    // flags of 0, so code using such an adapter cannot count on them.
    const bool more = flags != 0;
    EXPECT_EQ(_OxaGetOperation<&O::ReadAltRam32>(ops) != nullptr, more) << flags;
    EXPECT_EQ(_OxaGetOperation<&O::GetAltRamSize>(ops) != nullptr, more) << flags;
    EXPECT_EQ(_OxaGetOperation<&O::ReadNvmDefaultConfiguration>(ops) != nullptr, more) << flags;
    EXPECT_EQ(_OxaGetOperation<&O::WriteNvmFeatureConfig>(ops) != nullptr, more) << flags;
  }
}

}  // namespace
}  // namespace norl_test
