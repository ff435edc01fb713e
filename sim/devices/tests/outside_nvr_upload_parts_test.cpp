// The NVR PHY and upload PHY outside parts on their own: the NVR interface
// carries out host commands only after the takeover, the processor restart
// clears itself, the version words; the upload PHY stores the streamed image,
// starts from the post-upload writes, comes up after its boot time and
// reports whether the image's check word matches; the description's fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/nvr_phy_part.h"
#include "sim/devices/outside_part.h"
#include "sim/devices/upload_phy_part.h"

namespace sim {
namespace {

// Drives two simulated MDIO parts through register reads and writes, with time moved only by the
// virtual clock. Each test describes a part in JSON, gets it back at address 1, and checks its
// registers and, through a cast, its inner state. The NVR part obeys host commands only once
// TakeOver has run. The upload part expects the order Upload keeps: hold the processor, stream the
// words, release the hold, make the post-upload writes, then reset the PMA.
std::vector<OutsidePartSlot> Parts(nlohmann::json part) {
  part["address"] = 1;
  return ReadOutsideParts(nlohmann::json::array({part}), "parts");
}

// The three writes together hand the NVR interface to the host and drop any command still pending,
// so a caller must issue its command afterwards. Writing 0 to 0xC452 alone gives the interface
// back.
void TakeOver(MdioPart& p) {
  p.MdioWrite(30, 0xC452, 3);
  p.MdioWrite(30, 0x0100, 0x2000);
  p.MdioWrite(30, 0xC001, 0x0041);
}

TEST(NvrPhyPart, HostCommandsWaitForTheTakeover) {
  // The slot list shares ownership of the part, so it must stay in scope as long as the raw
  // pointer is used.
  auto slots = Parts({{"kind", "nvr_phy"}, {"jedec", "0x1F4600"}, {"size", 4096}, {"version", "0x0304"}});
  auto* part = dynamic_cast<NvrPhyPart*>(FindOutsidePart(slots, 1));
  ASSERT_NE(part, nullptr);
  part->MdioWrite(30, 0xC450, 0x0400);  // four data bytes
  // The low byte is the flash opcode, here 0x9F, the JEDEC id read. Bits 15 and 8 both stay set
  // while the command waits.
  part->MdioWrite(30, 0x0100, 0x809F);
  advance_ns(1'000'000);
  EXPECT_EQ(part->MdioRead(30, 0x0100) & 0x8100, 0x8100) << "pending while the processor owns the interface";
  EXPECT_TRUE(part->nvr().commands().empty());
  TakeOver(*part);
  EXPECT_TRUE(part->nvr().HostOwns());
  EXPECT_EQ(part->MdioRead(30, 0x0100) & 0x8100, 0) << "the pending command is dropped";
  // The dropped command has to be written again, but the count of four data bytes set in 0xC450
  // before the takeover still holds.
  part->MdioWrite(30, 0x0100, 0x809F);
  advance_ns(1'000'000);
  EXPECT_EQ(part->MdioRead(30, 0x0100) & 0x8100, 0);
  // The first byte from the flash lands in the low half: id 1F 46 00 reads as 0x461F here, and the
  // third byte falls in 0x0104.
  EXPECT_EQ(part->MdioRead(30, 0x0105), 0x461F);
  EXPECT_EQ(part->MdioRead(30, 0x0104), 0x0000);
  EXPECT_EQ(part->MdioRead(30, 0x0020), 0x0304);
  // Given back: commands wait again.
  part->MdioWrite(30, 0xC452, 0);
  EXPECT_FALSE(part->nvr().HostOwns());
}

TEST(NvrPhyPart, ProgramsAndReadsNeedThreeAddressBytes) {
  auto slots = Parts({{"kind", "nvr_phy"}, {"size", 4096}});
  auto* part = dynamic_cast<NvrPhyPart*>(FindOutsidePart(slots, 1));
  ASSERT_NE(part, nullptr);
  TakeOver(*part);
  for (const std::uint16_t counts : {std::uint16_t{0x0100}, std::uint16_t{0x0103}}) {
    SCOPED_TRACE(counts);
    // Write enable carries neither data nor address, so the counts are cleared first; otherwise
    // the second pass would inherit those of the first.
    part->MdioWrite(30, 0xC450, 0x0000);
    part->MdioWrite(30, 0x0100, 0xC006);  // write enable
    advance_ns(1'000'000);
    part->MdioWrite(30, 0xC450, counts);  // one data byte, 0 or 3 address bytes
    // Each pass aims at its own address, so the array shows which of the two programs took effect.
    part->MdioWrite(30, 0x0103, counts == 0x0103 ? 0x0010 : 0x0020);
    part->MdioWrite(30, 0x0105, 0x00A5);
    part->MdioWrite(30, 0x0100, 0xC002);
    advance_ns(1'000'000);
  }
  EXPECT_EQ(part->nvr().flash()[0x10], 0xA5) << "programmed with three address bytes";
  EXPECT_EQ(part->nvr().flash()[0x20], 0xFF) << "not without them";
  // Two passes of write enable and program make four: the program without address bytes is still
  // logged, though it changes nothing.
  EXPECT_EQ(part->nvr().commands().size(), 4u);
}

TEST(NvrPhyPart, ProcessorRestartClearsItselfAndShowsInThePmaControl) {
  auto slots = Parts({{"kind", "nvr_phy"}, {"reset_ms", 300}});
  MdioPart* part = FindOutsidePart(slots, 1);
  EXPECT_EQ(part->MdioRead(1, 0x0000) & 0x8000, 0);
  part->MdioWrite(30, 0x0000, 0x8000);
  EXPECT_NE(part->MdioRead(1, 0x0000) & 0x8000, 0);
  EXPECT_NE(part->MdioRead(30, 0x0000) & 0x8000, 0);
  // The restart lasts 300 ms, so the bit is checked at 299 ms, still set, and at 301 ms, clear.
  advance_ns(299'000'000);
  EXPECT_NE(part->MdioRead(1, 0x0000) & 0x8000, 0);
  advance_ns(2'000'000);
  EXPECT_EQ(part->MdioRead(1, 0x0000) & 0x8000, 0);
  EXPECT_EQ(dynamic_cast<NvrPhyPart*>(part)->nvr().resets(), 1u);
}

TEST(NvrPhyPart, BusyAfterPowerUpAndAgainAfterThePowerCycle) {
  auto slots = Parts({{"kind", "nvr_phy"}, {"busy_ms", 50}});
  MdioPart* part = FindOutsidePart(slots, 1);
  EXPECT_NE(part->MdioRead(30, 0x0100) & 0x0100, 0);
  advance_ns(51'000'000);
  EXPECT_EQ(part->MdioRead(30, 0x0100) & 0x0100, 0);
  part->PowerCycle();
  EXPECT_NE(part->MdioRead(30, 0x0100) & 0x0100, 0);
}

// Writes one 32-bit word of the upload PHY's memory access registers.
void Word(MdioPart& p, std::uint32_t word) {
  // The high half goes first: 0x34333231 is sent as 0x3433, then 0x3231.
  p.MdioWrite(1, 0xA81C, static_cast<std::uint16_t>(word >> 16));
  p.MdioWrite(1, 0xA81B, static_cast<std::uint16_t>(word));
}

// Setting and releasing the hold are single writes to the same place, 0xC300, with 0x10 and then 0
// as data. The image is streamed from address 0 under control value 0x0038, and the address is not
// written again between words.
void Upload(MdioPart& p, const std::vector<std::uint32_t>& words) {
  p.MdioWrite(1, 0xA819, 0);
  p.MdioWrite(1, 0xA81A, 0xC300);
  p.MdioWrite(1, 0xA81B, 0x10);
  p.MdioWrite(1, 0xA81C, 0);
  p.MdioWrite(1, 0xA817, 0x0009);  // hold the processor
  p.MdioWrite(1, 0xA81A, 0);
  p.MdioWrite(1, 0xA819, 0);
  p.MdioWrite(1, 0xA817, 0x0038);
  for (std::uint32_t w : words) Word(p, w);
  p.MdioWrite(1, 0xA817, 0);
  p.MdioWrite(1, 0xA819, 0);
  p.MdioWrite(1, 0xA81A, 0xC300);
  p.MdioWrite(1, 0xA81B, 0);
  p.MdioWrite(1, 0xA81C, 0);
  p.MdioWrite(1, 0xA817, 0x0009);  // release the hold
  p.MdioWrite(30, 0x8004, 0x5555);
  p.MdioWrite(1, 0xA003, 0);
  p.MdioWrite(1, 0x0000, 0x8000);
}

// The check word: CRC-32 (reflected 0x04C11DB7, initial and final 0xFFFFFFFF)
// of the little-endian bytes of the words before it.
TEST(UploadPhyPart, RunsAfterItsBootTimeAndChecksTheImage) {
  // "1234" "5678": CRC-32 of "12345678" is 0x9AE0DAAF.
  const std::vector<std::uint32_t> good = {0x34333231, 0x38373635, 0x9AE0DAAF};
  struct Case {
    std::vector<std::uint32_t> words;
    bool failing_check;
    std::uint16_t status;
  };
  // The true check word gives 0x4000. Changing its last digit from F to E gives 0x8000, and so
  // does the failing_check knob with an intact image.
  const Case cases[] = {{good, false, 0x4000},
                        {{0x34333231, 0x38373635, 0x9AE0DAAE}, false, 0x8000},
                        {good, true, 0x8000}};
  for (const Case& c : cases) {
    auto slots = Parts({{"kind", "upload_phy"}, {"boot_ms", 1500}, {"failing_check", c.failing_check}});
    auto* part = dynamic_cast<UploadPhyPart*>(FindOutsidePart(slots, 1));
    ASSERT_NE(part, nullptr);
    Upload(*part, c.words);
    EXPECT_EQ(part->image(), c.words);
    // A log entry holds the device number above the 16-bit register, so device 1 register 0 is
    // 0x10000; the value written is not part of it.
    EXPECT_EQ(part->writes().back(), 1u << 16 | 0x0000) << "the PMA reset starts it";
    EXPECT_EQ(part->writes().front(), 1u << 16 | 0xA819);
    EXPECT_NE(part->MdioRead(1, 0x0000), 0x2040);
    // Boot time counts from the PMA reset: at 1499 ms the part is not up, at 1501 ms it is.
    advance_ns(1'499'000'000);
    EXPECT_NE(part->MdioRead(1, 0x0000), 0x2040);
    advance_ns(2'000'000);
    EXPECT_EQ(part->MdioRead(1, 0x0000), 0x2040);
    EXPECT_EQ(part->MdioRead(30, 0x400D), c.status);
  }
}

TEST(UploadPhyPart, NoStartWithoutTheHoldReleasedAndKnobs) {
  {
    auto slots = Parts({{"kind", "upload_phy"}, {"boot_ms", 1}});
    MdioPart* part = FindOutsidePart(slots, 1);
    part->MdioWrite(1, 0xA817, 0x0038);
    Word(*part, 1);
    // Ten times the boot time passes below, so a part still down was never started, not merely
    // slow.
    part->MdioWrite(1, 0x0000, 0x8000);  // no start words
    advance_ns(10'000'000);
    EXPECT_NE(part->MdioRead(1, 0x0000), 0x2040);
    EXPECT_EQ(part->MdioRead(30, 0x400D), 0);
  }
  {
    auto slots = Parts({{"kind", "upload_phy"}, {"boot_ms", 1}, {"busy", true}});
    MdioPart* part = FindOutsidePart(slots, 1);
    Upload(*part, {1, 2});
    advance_ns(10'000'000);
    EXPECT_NE(part->MdioRead(1, 0x0000), 0x2040);
  }
  {
    // A silent part reads as all ones, like an MDIO bus nobody drives, and keeps none of the
    // streamed words.
    auto slots = Parts({{"kind", "upload_phy"}, {"silent", true}});
    MdioPart* part = FindOutsidePart(slots, 1);
    Upload(*part, {1, 2});
    EXPECT_EQ(part->MdioRead(1, 0x0000), 0xFFFF);
    EXPECT_TRUE(dynamic_cast<UploadPhyPart*>(part)->image().empty());
  }
  // The upload part's field is boot_ms, not boot, and jedec belongs to the NVR kind. Both must be
  // refused with the path of the field, such as parts[0].boot.
  for (const char* field : {"boot", "jedec"}) {
    try {
      Parts({{"kind", "upload_phy"}, {field, 1}});
      ADD_FAILURE() << field;
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, std::string("parts[0].") + field);
    }
  }
}

}  // namespace
}  // namespace sim
