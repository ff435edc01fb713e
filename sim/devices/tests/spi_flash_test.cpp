// The serial flash model at line level, and the command-interface model.
#include <gtest/gtest.h>

#include <vector>

#include "sim/clock.h"
#include "sim/devices/flash_swi.h"
#include "sim/devices/parallel_flash.h"
#include "sim/devices/spi_flash.h"

namespace {

// A mode-0 master: data changes while the clock is low, the part samples on the rising edge.
class Master {
 public:
  // Drive takes the levels of chip select, clock and data in that order. Select is active low, so
  // holding it high here means the first Select produces a falling edge.
  explicit Master(sim::SpiFlash& flash) : flash_(flash) { flash_.Drive(true, false, false); }
  void Select() { flash_.Drive(false, false, false); }
  void Deselect() { flash_.Drive(true, false, false); }
  void Send(std::uint8_t byte) {
    // Bytes go out most significant bit first: 0x9F is sent as 1, 0, 0, 1, 1, 1, 1, 1.
    for (int bit = 7; bit >= 0; --bit) {
      const bool value = ((byte >> bit) & 1) != 0;
      // The bit is set up with the clock low, held through the rising edge and again through the
      // falling one. The last falling edge of a byte leaves the first answer bit on the line,
      // which Receive relies on.
      flash_.Drive(false, false, value);
      flash_.Drive(false, true, value);
      flash_.Drive(false, false, value);
    }
  }
  // The first bit of an answer is on the line already; later bits are clocked.
  std::vector<std::uint8_t> Receive(int count) {
    std::vector<std::uint8_t> bytes;
    bool first = true;
    for (int i = 0; i < count; ++i) {
      std::uint8_t value = 0;
      for (int bit = 0; bit < 8; ++bit) {
        // No clock pulse comes before the very first bit, because the end of Send has already put
        // it out. A pulse here would drop it and shift the whole answer by one bit, so three bytes
        // take 23 pulses, not 24.
        if (!first) {
          flash_.Drive(false, true, false);
          flash_.Drive(false, false, false);
        }
        first = false;
        value = static_cast<std::uint8_t>(value << 1 | (flash_.data_out() ? 1 : 0));
      }
      bytes.push_back(value);
    }
    return bytes;
  }
  // One whole transaction under a single select. Receive must follow the last Send with no clock
  // in between, and with `in` left at 0 the answer is an empty vector.
  std::vector<std::uint8_t> Command(std::vector<std::uint8_t> out, int in = 0) {
    Select();
    for (std::uint8_t b : out) Send(b);
    auto answer = Receive(in);
    Deselect();
    return answer;
  }

 private:
  sim::SpiFlash& flash_;
};

TEST(SpiFlashModel, AnswersIdsWithTheFirstBitRightAfterTheCommand) {
  sim::SpiFlashConfig config;
  config.jedec[0] = 0xEF;
  config.jedec[1] = 0x40;
  config.jedec[2] = 0x14;
  // The 16-bit id is answered high byte first, so 0x1314 comes back as 0x13, 0x14 once the opcode
  // and three more bytes have been sent.
  config.id_ab = 0x1314;
  sim::SpiFlash flash(config);
  Master m(flash);
  EXPECT_EQ(m.Command({0x9F}, 3), (std::vector<std::uint8_t>{0xEF, 0x40, 0x14}));
  EXPECT_EQ(m.Command({0xAB, 0, 0, 0}, 2), (std::vector<std::uint8_t>{0x13, 0x14}));
  EXPECT_EQ(m.Command({0x90, 0, 0, 0}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));  // not answered
  sim::SpiFlashConfig absent;
  // With no part present nothing drives the line low, so every bit is read as 1 and each byte as
  // 0xFF.
  absent.present = false;
  sim::SpiFlash none(absent);
  Master n(none);
  EXPECT_EQ(n.Command({0x9F}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

// The legacy 0x15 id answers right after its opcode byte (no address
// bytes), and only on a part that has one.
TEST(SpiFlashModel, LegacyId15AnswersAfterTheOpcodeAlone) {
  sim::SpiFlashConfig config;
  config.id_15 = 0x1516;
  sim::SpiFlash flash(config);
  Master m(flash);
  EXPECT_EQ(m.Command({0x15}, 2), (std::vector<std::uint8_t>{0x15, 0x16}));
  // A default configuration has no 0x15 id, and the opcode then reads as ones, just like an
  // unanswered one.
  sim::SpiFlash without{sim::SpiFlashConfig{}};
  Master w(without);
  EXPECT_EQ(w.Command({0x15}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST(SpiFlashModel, PageProgramOnlyClearsBitsAndWrapsInItsPage) {
  sim::SpiFlash flash;
  Master m(flash);
  // The three bytes after the opcode are the address 0x0001FE, and the data bytes are 0x0F, 0xAA
  // and 0x55. Only two fit before the page ends at 0x1FF, so the third goes to 0x100 and not to
  // 0x200.
  m.Command({0x02, 0x00, 0x01, 0xFE, 0x0F, 0xAA, 0x55});  // no write enable: refused
  EXPECT_EQ(flash.refused_writes(), 1u);
  EXPECT_EQ(flash.ReadByte(0x1FE), 0xFF);
  m.Command({0x06});
  m.Command({0x02, 0x00, 0x01, 0xFE, 0x0F, 0xAA, 0x55});
  EXPECT_EQ(flash.ReadByte(0x1FE), 0x0F);
  EXPECT_EQ(flash.ReadByte(0x1FF), 0xAA);
  EXPECT_EQ(flash.ReadByte(0x100), 0x55);  // wrapped to the start of the page
  EXPECT_EQ(flash.ReadByte(0x200), 0xFF);
  EXPECT_TRUE(flash.busy());
  // Status can still be read during a program, and its bit 0 is the busy bit. The array read that
  // follows is dropped and counted instead.
  EXPECT_EQ(m.Command({0x05}, 1)[0] & 0x01, 1);
  m.Command({0x03, 0, 0, 0}, 1);  // ignored while busy
  EXPECT_EQ(flash.ignored_while_busy(), 1u);
  // The part stays busy until simulated time moves on by the program time, so the test advances
  // the clock itself rather than waiting.
  sim::advance_ns(flash.config().page_program_ns);
  EXPECT_FALSE(flash.busy());
  m.Command({0x06});
  m.Command({0x02, 0x00, 0x01, 0xFE, 0xF0});
  EXPECT_EQ(flash.ReadByte(0x1FE), 0x00);  // 0x0F & 0xF0
  sim::advance_ns(flash.config().page_program_ns);
  // A read runs on across the page boundary where a program wraps: 0x1FE, 0x1FF and then 0x200,
  // which is still erased.
  EXPECT_EQ(m.Command({0x03, 0x00, 0x01, 0xFE}, 3), (std::vector<std::uint8_t>{0x00, 0xAA, 0xFF}));
}

TEST(SpiFlashModel, ProtectionBitsRefuseProgramAndErase) {
  sim::SpiFlashConfig config;
  config.status = 0x0C;
  sim::SpiFlash flash(config);
  // Zeros are loaded so that an erase would show: a refused one leaves 0x00, a completed one gives
  // 0xFF.
  flash.Load(std::vector<std::uint8_t>(16, 0x00));
  Master m(flash);
  m.Command({0x06});
  m.Command({0x20, 0, 0, 0});
  EXPECT_EQ(flash.ReadByte(0), 0x00);
  EXPECT_EQ(flash.refused_writes(), 1u);
  m.Command({0x06});
  m.Command({0x01, 0x00});  // clear the protection
  // The status write has used up the write enable, so the erase needs a new one. Without it the
  // erase would be refused even with the protection bits cleared.
  m.Command({0x06});
  m.Command({0x20, 0, 0, 0});
  EXPECT_EQ(flash.ReadByte(0), 0xFF);
  EXPECT_EQ(flash.ReadByte(15), 0xFF);
}

// The status register reads every protection bit as held, with the
// write-enable latch and the busy bit from the part's state.
TEST(SpiFlashModel, StatusReadsTheProtectionBitsAsHeld) {
  sim::SpiFlashConfig config;
  config.status = 0x1C;
  sim::SpiFlash flash(config);
  flash.Load(std::vector<std::uint8_t>(16, 0x00));
  Master m(flash);
  EXPECT_EQ(m.Command({0x05}, 1), std::vector<std::uint8_t>{0x1C});
  m.Command({0x06});
  // The latch is bit 1 of the status: 0x1C | 0x02 = 0x1E.
  EXPECT_EQ(m.Command({0x05}, 1), std::vector<std::uint8_t>{0x1E});
  m.Command({0x01, 0x84});  // writing the status ends the write enable
  // 0x84 has bit 1 clear, which shows that the latch was dropped along with the new value being
  // stored.
  EXPECT_EQ(m.Command({0x05}, 1), std::vector<std::uint8_t>{0x84});
  m.Command({0x06});
  m.Command({0x01, 0x00});
  EXPECT_EQ(m.Command({0x05}, 1), std::vector<std::uint8_t>{0x00});
}

TEST(SwiModel, CommandsCyclesAndRefusals) {
  sim::SpiFlash flash;
  flash.Load(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  sim::FlashSoftwareInterface swi(flash);
  swi.WriteCount(8);
  swi.WriteControl(0x00000000);
  EXPECT_EQ(swi.ReadControl() & (swi.kAccepted | swi.kCycleRunning), swi.kAccepted | swi.kCycleRunning);
  swi.WriteControl(0x00000000);  // refused: a cycle runs
  // A refused command clears the accepted flag, so a caller has to check it after each control
  // write and retry once the cycle is over.
  EXPECT_EQ(swi.ReadControl() & swi.kAccepted, 0u);
  EXPECT_EQ(swi.refused_commands(), 1u);
  sim::advance_ns(1'000'000);
  swi.WriteControl(0x00000000);
  sim::advance_ns(1'000'000);
  // The four bytes arrive as one little-endian word: 1, 2, 3, 4 reads as 0x04030201. The count of
  // 8 covers two such words, each with its own wait before the read.
  EXPECT_EQ(swi.ReadData(), 0x04030201u);
  sim::advance_ns(1'000'000);
  EXPECT_EQ(swi.ReadData(), 0x08070605u);
  sim::advance_ns(1'000'000);
  // The top byte 0x02 selects the erase and the rest is the address 0x001234, which is recorded by
  // the start of its sector, 0x1000.
  swi.WriteControl(0x02001234);
  EXPECT_EQ(swi.erased_sectors(), std::vector<std::uint32_t>{0x1000});
}

TEST(ParallelModel, ToggleBitWhileProgramming) {
  sim::ParallelFlash part({.id = 0xBFD5});
  // Two unlock writes and the 0xA0 command must come in this order before the write that carries
  // the data byte.
  part.Write(0x5555, 0xAA);
  part.Write(0x2AAA, 0x55);
  part.Write(0x5555, 0xA0);
  part.Write(0x10, 0x3C);
  const std::uint8_t a = part.Read(0);
  const std::uint8_t b = part.Read(0);
  // While the program runs, bit 6 changes from one read to the next whatever address is read. Once
  // it has finished, reads return the stored byte.
  EXPECT_NE(a & 0x40, b & 0x40);
  sim::advance_ns(1'000'000);
  EXPECT_EQ(part.Read(0x10), 0x3C);
}

}  // namespace

#include <nlohmann/json.hpp>

#include "sim/devices/flash_controller.h"
#include "sim/pci.h"

namespace {

TEST(FlashControllerDescription, IdsCapacityAndTimesComeFromTheDescription) {
  const nlohmann::json model = nlohmann::json::parse(R"({
    "kind": "flash_controller", "window_bar": 1,
    "flash": {"size": "0x40000", "jedec": "0xEF4012", "answers_jedec": false, "id_ab": "0x1F60",
              "status": "0x1C", "chip_erase_ms": 5000}})");
  sim::PciFunction function;
  auto made = sim::MakeFlashControllerModel(sim::Fields(model, "model"), function);
  auto* controller = dynamic_cast<sim::FlashControllerModel*>(made.get());
  ASSERT_NE(controller, nullptr);
  const sim::SpiFlashConfig& c = controller->flash().config();
  EXPECT_EQ(c.size, 0x40000u);
  // The id string is split high byte first, 0xEF4012 into 0xEF, 0x40, 0x12, and is kept even
  // though answers_jedec is false.
  EXPECT_EQ(c.jedec[0], 0xEF);
  EXPECT_EQ(c.jedec[2], 0x12);
  EXPECT_FALSE(c.answers_jedec);
  EXPECT_EQ(c.id_ab, 0x1F60);
  EXPECT_FALSE(c.id_90.has_value());
  // 5000 ms is 5,000,000,000 ns, more than 32 bits can hold.
  EXPECT_EQ(c.chip_erase_ns, 5'000'000'000ull);
  EXPECT_TRUE(controller->flash().is_protected());
  EXPECT_EQ(controller->flash().contents().size(), 0x40000u);
  // The window reads the same contents the pins reach.
  EXPECT_EQ(controller->Read(1, 0x100, 4), 0xFFFFFFFFu);
  controller->Write(0, sim::FlashControllerLayout::kWindowControl, 4, 1);
  controller->flash().Load(std::vector<std::uint8_t>{0x01, 0x02});
  // The window is BAR 1, as window_bar says, while its control register is in BAR 0. The loaded
  // bytes 0x01, 0x02 read as the little-endian value 0x0201.
  EXPECT_EQ(controller->Read(1, 0, 2), 0x0201u);

  // An unknown key has to throw; otherwise a typing slip would quietly leave the default size in
  // place.
  const nlohmann::json misspelt = nlohmann::json::parse(R"({"kind": "flash_controller", "flash": {"sise": 4}})");
  EXPECT_THROW(sim::MakeFlashControllerModel(sim::Fields(misspelt, "model"), function), sim::DescriptionError);
}

}  // namespace
