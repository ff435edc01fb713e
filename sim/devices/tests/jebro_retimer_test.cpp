// The Jebro retimer part on its own: what its engines accept and when, as the
// host sees it over clause-45 registers.
#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/jebro_retimer.h"

namespace {

// These tests drive one retimer part through clause-45 register writes on device 31 and check the
// result both in registers and through the model's accessors. The helper lays the extra fields
// over a minimal description and reads it as a one-entry list named "parts", which is why refusals
// name "parts[0]". Time is simulated: an engine finishes its work only as the test advances the
// clock, so each test that runs one first sets the clock to zero.
std::shared_ptr<sim::MdioPart> Make(const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json part = {{"kind", "jebro"}, {"address", 1}};
  for (auto it = extra.begin(); it != extra.end(); ++it) part[it.key()] = it.value();
  auto slots = sim::ReadOutsideParts(nlohmann::json::array({part}), "parts");
  return slots.at(0).part;
}

// One SBus write through the bridge, waiting out its execute bits.
void SbusWrite(sim::MdioPart& p, std::uint8_t receiver, std::uint8_t reg, std::uint32_t value) {
  // The execute write to 0xF443 goes last, once the address and data are in place. Receiver 0xFD
  // with register 0x14 makes address word 0xFD14, and value 0x80000000 goes out as 0x8000 in
  // 0xF445 and 0 in 0xF444.
  p.MdioWrite(31, 0xF441, 0x21);
  p.MdioWrite(31, 0xF442, static_cast<std::uint16_t>(receiver << 8 | reg));
  p.MdioWrite(31, 0xF445, static_cast<std::uint16_t>(value >> 16));
  p.MdioWrite(31, 0xF444, static_cast<std::uint16_t>(value));
  p.MdioWrite(31, 0xF443, 1);
  // The low two bits read 1 while the write is under way and 0 after 100 us, so no write starts
  // before the previous one has ended.
  EXPECT_EQ(p.MdioRead(31, 0xF443) & 3, 1u);
  sim::advance_ns(100'000);
  EXPECT_EQ(p.MdioRead(31, 0xF443) & 3, 0u);
}

TEST(JebroRetimer, InstructionMemoryTakesABurstOnlyAfterThePrepareWrites) {
  sim::set_ns(0);
  auto part = Make();
  auto& jebro = dynamic_cast<sim::JebroRetimer&>(*part);
  // This is a copy, so later comparisons are against the contents before any burst.
  const auto factory = jebro.MasterImage();
  // A burst into a running controller is dropped.
  SbusWrite(*part, 0xFD, 0x14, 0x1234);
  EXPECT_EQ(jebro.MasterImage(), factory);
  // Stopped but memory not enabled: still dropped.
  SbusWrite(*part, 0xFD, 0x01, 0xC0);
  SbusWrite(*part, 0xFD, 0x03, 0x80000000u);
  SbusWrite(*part, 0xFD, 0x14, 0x1234);
  EXPECT_EQ(jebro.MasterImage(), factory);
  // The same sequence with 0x240 in place of 0xC0 is accepted. The two bursts then make up the
  // whole image, with nothing of the factory contents left, and the complement 0xFFFFEDCB also
  // exercises the upper data half.
  SbusWrite(*part, 0xFD, 0x01, 0x240);
  SbusWrite(*part, 0xFD, 0x03, 0x80000000u);
  SbusWrite(*part, 0xFD, 0x14, 0x1234);
  SbusWrite(*part, 0xFD, 0x14, ~0x1234u);
  EXPECT_EQ(jebro.MasterImage(), (std::vector<std::uint32_t>{0x1234, ~0x1234u}));
  EXPECT_FALSE(jebro.MasterRunning());
  // Lanes the same way, all four from the broadcast address.
  const auto lane_factory = jebro.LaneImage(1);
  // Without the write of 0x11 to register 0x07, the lane burst is dropped; the same two writes
  // after it are taken.
  SbusWrite(*part, 0xFF, 0x00, 0x40000000u);
  SbusWrite(*part, 0xFF, 0x0A, 7);
  EXPECT_EQ(jebro.LaneImage(1), lane_factory);
  SbusWrite(*part, 0xFF, 0x07, 0x11);
  SbusWrite(*part, 0xFF, 0x00, 0x40000000u);
  SbusWrite(*part, 0xFF, 0x0A, 7);
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(jebro.LaneImage(lane), (std::vector<std::uint32_t>{7}));
  // A power cycle brings the factory images back.
  part->PowerCycle();
  EXPECT_EQ(jebro.MasterImage(), factory);
  EXPECT_TRUE(jebro.MasterRunning());
}

TEST(JebroRetimer, EepromAnswersOnlyInItsAccessState) {
  sim::set_ns(0);
  auto part = Make();
  auto& jebro = dynamic_cast<sim::JebroRetimer&>(*part);
  // Returns the status word read right after the start and again 1 ms later. Bits 8 to 10 hold the
  // state and the low byte the data.
  auto write = [&](std::uint16_t address, std::uint8_t value) {
    part->MdioWrite(31, 0xF849, address);
    part->MdioWrite(31, 0xF84B, value);
    part->MdioWrite(31, 0xF848, 0);
    const std::uint16_t first = part->MdioRead(31, 0xF84A);
    sim::advance_ns(1'000'000);
    return std::make_pair(first, part->MdioRead(31, 0xF84A));
  };
  struct Case {
    std::uint16_t access, reset;
    bool usable;
  };
  // All cases share one part, so the usable one must come last: it leaves 0x5A in byte 9, where
  // the refused cases expect the erased 0xFF.
  for (const Case c : {Case{0, 0x2000, false}, Case{1, 0x3000, false}, Case{1, 0, false}, Case{0x41, 0x2000, true}}) {
    SCOPED_TRACE(testing::Message() << c.access << " " << c.reset);
    part->MdioWrite(31, 0xF418, c.access);
    part->MdioWrite(31, 0xF404, c.reset);
    const auto [first, done] = write(9, 0x5A);
    if (c.usable) {
      EXPECT_EQ(first >> 8 & 7, 2u);
      // State 0 with the written byte below it marks a finished write; a refused one ends in state
      // 7.
      EXPECT_EQ(done, 0x005Au);
      EXPECT_EQ(jebro.EepromByte(9), 0x5A);
    } else {
      EXPECT_EQ(done >> 8 & 7, 7u);
      EXPECT_EQ(jebro.EepromByte(9), 0xFF);
    }
  }
  // The contents outlast a power cycle and a pin reset.
  part->PowerCycle();
  jebro.PinReset();
  EXPECT_EQ(jebro.EepromByte(9), 0x5A);
  EXPECT_EQ(jebro.pin_resets(), 1u);
}

TEST(JebroRetimer, TemperatureNeedsTheSensorSetUpAndALongEnoughTrigger) {
  sim::set_ns(0);
  auto part = Make({{"temperature", 25}});
  // Holds the trigger bit for the given time, releases it and returns the low byte of the result
  // register.
  auto pulse = [&](std::uint64_t ns) {
    part->MdioWrite(31, 0xF705, 0x20);
    sim::advance_ns(ns);
    part->MdioWrite(31, 0xF705, 0);
    return part->MdioRead(31, 0xF707) & 0xFF;
  };
  EXPECT_EQ(pulse(50'000'000), 0u);  // sensor off
  part->MdioWrite(31, 0xF006, 0x8000);
  part->MdioWrite(31, 0xF706, 0x4000);
  EXPECT_EQ(pulse(50'000'000), 0u);  // wrong mode
  part->MdioWrite(31, 0xF706, 0x8000);
  EXPECT_EQ(pulse(10'000'000), 0u);  // too short
  // With sensor, mode and pulse length all right, the configured 25 reads as 100 (0x64). The
  // earlier pulses read 0, so this value comes from this pulse alone.
  EXPECT_EQ(pulse(50'000'000), 100u);
  // The upper byte takes 0x12, while the lower keeps the reading 0x64 instead of 0x34.
  part->MdioWrite(31, 0xF707, 0x1234);
  EXPECT_EQ(part->MdioRead(31, 0xF707), 0x1264u);  // only the threshold byte takes writes
}

TEST(JebroRetimer, DescriptionRefusals) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    const char* field;
  };
  // Each case adds a single field to a description that is otherwise accepted, so the refusal can
  // only come from that field.
  const Case cases[] = {
      {"reset pin", {{"reset_pin", 15}}, "parts[0].reset_pin"},
      {"temperature", {{"temperature", 181}}, "parts[0].temperature"},
      {"temperature text", {{"temperature", "hot"}}, "parts[0].temperature"},
      {"unknown field", {{"speed", 1}}, "parts[0].speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Make(c.extra);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, c.field) << e.what();
    }
  }
}

}  // namespace
