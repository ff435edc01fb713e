// The simulated module-4 controller: its identity, the EEPROM controller's
// busy time and the description's knobs.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/module4_vendor_id.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/dunmo_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Drives a simulated controller through its BAR 0 registers and checks what the description's
// knobs change. DunmoMake adds the kind to a test's fields and builds the model on the caller's
// PciFunction, whose function number decides which knobs are accepted. The EEPROM is reached
// through command register 0x20 and data register 0x24, the flash through 0x28 and 0x2C; for
// writes the data goes in before the command. Operations finish by virtual time, so the timed
// tests set the clock before issuing a command and move it by hand.
std::shared_ptr<DunmoModel> DunmoMake(const nlohmann::json& fields, PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "dunmo";
  return std::dynamic_pointer_cast<DunmoModel>(MakeDunmoModel(Fields(m, "model"), function));
}

TEST(DunmoModel, TheFunctionCarriesTheFamilyVendorIdAndOne4KbBar) {
  PciFunction function;
  auto model = DunmoMake({{"device_id", 0x4401}}, function);
  EXPECT_EQ(function.config.Read(0, 2), OXA_MODULE4_VENDOR_ID);
  EXPECT_EQ(function.config.Read(2, 2), 0x4401u);
  // Offset 0x2C is the subsystem vendor id in a type 0 configuration header; it matches the vendor
  // id at offset 0.
  EXPECT_EQ(function.config.Read(0x2C, 2), OXA_MODULE4_VENDOR_ID);
  EXPECT_EQ(function.bars[0].size, kDunmoBarSize);
  EXPECT_EQ(function.bars[1].size, 0u);
}

TEST(DunmoModel, AnEepromReadIsDoneOnlyOnceItsTimeHasPassed) {
  PciFunction function;
  auto model = DunmoMake({{"eeprom_busy_us", 50}, {"mac", "02:1f:5b:44:01:02"}}, function);
  set_ns(1000);
  // Addition binds tighter than the bitwise or, so this writes 0x10000 | 44: the start bit, which
  // reads back set while the unit is busy, and word 44.
  model->Write(0, 0x20, 4, 0x10000 | 37 + 7);  // the MAC's last word in section 2
  // 49 of the 50 microseconds have passed, so the busy bit must still be set; the next step lands
  // exactly on the end.
  set_ns(1000 + 49000);
  EXPECT_EQ(model->Read(0, 0x20, 4) & 0x10000, 0x10000u);
  set_ns(1000 + 50000);
  EXPECT_EQ(model->Read(0, 0x20, 4) & 0x10000, 0u);
  EXPECT_EQ(model->Read(0, 0x24, 4), 0x0102u);
}

TEST(DunmoModel, AnEepromThatIsNeverDoneStaysBusyAndWritesNothing) {
  PciFunction function;
  auto model = DunmoMake({{"eeprom_never_done", true}}, function);
  set_ns(0);
  model->Write(0, 0x24, 4, 0x1234);
  model->Write(0, 0x20, 4, 0x20000 | 3);
  // Ten virtual seconds later the command is still pending, and word 3 shows that the data never
  // reached the array.
  set_ns(10'000'000'000ull);
  EXPECT_EQ(model->Read(0, 0x20, 4) & 0x20000, 0x20000u);
  EXPECT_EQ(model->EepromWord(3), 0u);
  EXPECT_EQ(model->eeprom_writes(), 0u);
}

// The opcode sits in the top byte and the address in the low 24 bits; the dword is then taken from
// the data register.
std::uint32_t DunmoFlashRead(DunmoModel& model, std::uint32_t address) {
  model.Write(0, 0x28, 4, 0x0B000000u | address);
  return static_cast<std::uint32_t>(model.Read(0, 0x2C, 4));
}

TEST(DunmoModel, FlashReadsAreByteAddressedAndProgramsNeedWriteEnable) {
  PciFunction function;
  auto model = DunmoMake({}, function);
  set_ns(0);
  const std::uint32_t at0 = DunmoFlashRead(*model, 0);
  const std::uint32_t at1 = DunmoFlashRead(*model, 1);
  // Bytes come back lowest address in the low bits. Moving the address up by one shifts the dword
  // down a byte, and byte 4 enters at the top.
  EXPECT_EQ(at1 & 0xFFFFFF, at0 >> 8);
  EXPECT_EQ(at1 >> 24, model->FlashByte(4));
  // A program without write enable leaves the erased bytes.
  model->Write(0, 0x2C, 4, 0x11223344);
  // No 0x06 command came first, so the bytes at 0x2000 still read as erased even after the clock
  // has moved on by a millisecond.
  model->Write(0, 0x28, 4, 0x02000000u | 0x2001);
  set_ns(1'000'000);
  EXPECT_EQ(DunmoFlashRead(*model, 0x2000), 0xFFFFFFFFu);
  model->Write(0, 0x28, 4, 0x06000000u);
  model->Write(0, 0x2C, 4, 0x11223344);
  model->Write(0, 0x28, 4, 0x02000000u | 0x2001);  // the dword address
  // Opcode 0x05 fetches the status, whose bit 0 is set while the program runs. The clock has not
  // moved since the program was issued.
  model->Write(0, 0x28, 4, 0x05000000u);
  EXPECT_EQ(model->Read(0, 0x2C, 4) & 1, 1u);  // in progress
  set_ns(2'000'000);
  EXPECT_EQ(DunmoFlashRead(*model, 0x2000), 0x11223344u);
  // The program refused for lack of write enable is not counted here; the counter moves only with
  // the unknown opcode below.
  EXPECT_EQ(model->ignored_flash_commands(), 0u);
  // Opcodes the controller does not issue are dropped.
  model->Write(0, 0x28, 4, 0x9F000000u);
  EXPECT_EQ(model->ignored_flash_commands(), 1u);
}

TEST(DunmoModel, TheFlashFifoKnobHoldsUntilAStatusWrite) {
  PciFunction function;
  auto model = DunmoMake({{"flash_fifo_not_empty", true}}, function);
  EXPECT_EQ(model->Read(0, 0x28, 4) & 0x7, 0u);
  model->Write(0, 0x28, 4, 0x06000000u);
  // Write enable alone does not release the knob; the 0x01 status write below turns the low bits
  // from 0 to 2.
  EXPECT_EQ(model->Read(0, 0x28, 4) & 0x7, 0u);
  model->Write(0, 0x2C, 4, 0);
  model->Write(0, 0x28, 4, 0x01000000u);
  EXPECT_EQ(model->Read(0, 0x28, 4) & 0x7, 0x2u);
  PciFunction plain;
  // Without the knob the low bits read 2 from the start. The temporary model lives until the end
  // of the full expression, long enough for the read.
  EXPECT_EQ(DunmoMake({}, plain)->Read(0, 0x28, 4) & 0x7, 0x2u);
}

TEST(DunmoModel, WrongKnobsAreRefused) {
  PciFunction second;
  second.function = 1;
  // These knobs are refused on function 1 even with a proper flag value, while hardware_ready is
  // accepted there.
  for (const char* key : {"blank_eeprom", "eeprom_never_done", "blank_flash", "flash_fifo_not_empty"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(DunmoMake({{key, true}}, second), DescriptionError);
  }
  EXPECT_THROW(DunmoMake({{"mac", "02 1f 5b 44 00 00"}}, second), DescriptionError);
  EXPECT_NO_THROW(DunmoMake({{"hardware_ready", 0}}, second));
  // Function 0 from here on, so that the address is refused for its length, two or seven bytes
  // instead of six, and not for the function number.
  PciFunction first;
  EXPECT_THROW(DunmoMake({{"mac", "02 1f"}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"mac", "02 1f 5b 44 00 00 07"}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"eeprom_speed", 1}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"eeprom_busy_us", 2000000}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"control_completion_late", 3}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"control_completion_error", -1}}, first), DescriptionError);
  EXPECT_THROW(DunmoMake({{"control_completion_error", "x"}}, first), DescriptionError);
  EXPECT_NO_THROW(DunmoMake({{"control_completion_late", true}, {"control_completion_error", 7}}, second));
}

}  // namespace
}  // namespace sim
