// The upload PHY on its 40G board through the public API and the simulated
// part: the image goes into the PHY's memory word by word, the PHY starts
// from the post-upload writes and runs after its boot time; a bad check word,
// a wrong length, a wrong type, a PHY that never comes up; the reset; and the
// PHY interface given back as it was found.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvr_phy.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/upload_phy_part.h"

namespace fjelk_upload_phy_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

constexpr OXA_STATUS kTimeout = 0xC86A0004;
constexpr OXA_STATUS kBadLength = 0xC86A2010;
constexpr OXA_STATUS kBadImage = 0xC86A2042;

std::vector<std::uint32_t> g_progress;
void Progress(std::uint32_t percent) { g_progress.push_back(percent); }

// The board's PHY (address 3) is the upload PHY with the given fields.
struct Board {
  explicit Board(nlohmann::json fields = nlohmann::json::object())
      : rig({{"device_id", FJELK_DEV_ID_DERVOSK_BC_PHY},
             {"api_minor", 8},
             {"registers", {{"0x881C0", "0x60"}}},
             {"outside_parts", nlohmann::json::array({Part(fields)})}}) {
    EXPECT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    g_progress.clear();
  }
  static nlohmann::json Part(nlohmann::json fields) {
    fields["kind"] = "upload_phy";
    fields["address"] = 3;
    return fields;
  }
  sim::UploadPhyPart& part() { return *dynamic_cast<sim::UploadPhyPart*>(rig.model().OutsidePart(3)); }
  OXA_ADAPTER_HANDLE h() const { return rig.handle(); }
  std::uint8_t interface() const { return rig.record()->PhyInterfaceOwned; }
  ModuleRig rig;
};

// An image of `words` words whose last word is the check the PHY verifies:
// CRC-32 (reflected 0x04C11DB7, initial and final 0xFFFFFFFF) of the bytes
// before it.
std::vector<std::uint8_t> Image(std::size_t words) {
  std::vector<std::uint8_t> image(words * 4);
  for (std::size_t i = 0; i < image.size() - 4; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < image.size() - 4; ++i) {
    crc ^= image[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int b = 0; b < 4; ++b) image[image.size() - 4 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
  return image;
}

std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < image.size(); i += 4)
    words.push_back(image[i] | image[i + 1] << 8 | image[i + 2] << 16 | std::uint32_t{image[i + 3]} << 24);
  return words;
}

TEST(FjelkUploadPhy, QuarterMegabyteImageRunsAfterItsBootTime) {
  Board board({{"boot_ms", 1500}});
  OxaSetDebugPrintMask(0x80180);  // the 131,072 register writes stay out of the log
  std::vector<std::uint8_t> image = Image(65536);
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(OxaUploadPhyFirmwareModule(board.h(), 0, image.data(), static_cast<std::uint32_t>(image.size()), Progress),
            OXA_SUCCESS)
      << board.rig.Log();
  EXPECT_GE(sim::now_ns() - start, 1'500'000'000u);
  EXPECT_EQ(board.part().image(), Words(image));
  EXPECT_TRUE(board.part().running());
  EXPECT_EQ(board.part().starts(), 1u);
  ASSERT_EQ(g_progress.size(), 1024u);
  EXPECT_EQ(g_progress[0], 0u);
  EXPECT_EQ(g_progress[1023], 1023u * 256 * 100 / 262144);
  EXPECT_EQ(board.interface(), 0);
  // The running PHY resets and comes up again.
  EXPECT_EQ(OxaResetPhy(board.h()), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(board.interface(), 0);
}

TEST(FjelkUploadPhy, ImagesThePhyRefuses) {
  struct Case {
    const char* name;
    nlohmann::json fields;
    bool corrupt;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {"bad check word", nlohmann::json::object(), true, kBadImage},
      {"failing check", {{"failing_check", true}}, false, kBadImage},
      {"never up", {{"busy", true}}, false, kTimeout},
      {"silent", {{"silent", true}}, false, kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(c.fields);
    std::vector<std::uint8_t> image = Image(64);
    if (c.corrupt) image[17] ^= 0x40;
    EXPECT_EQ(OxaUploadPhyFirmwareModule(board.h(), 0, image.data(), 256, nullptr), c.status);
    if (c.status == kBadImage)
      EXPECT_NE(board.rig.Log().find("PHY firmware uploaded with CRC error\n"), std::string::npos);
    EXPECT_EQ(board.interface(), 0);
  }
}

TEST(FjelkUploadPhy, ArgumentsRefusedBeforeAnyWrite) {
  Board board;
  std::vector<std::uint8_t> image = Image(2);
  EXPECT_EQ(OxaUploadPhyFirmwareModule(board.h(), 0, image.data(), 6, nullptr), kBadLength);
  EXPECT_TRUE(board.part().writes().empty());
  EXPECT_EQ(board.interface(), 0);
  // Type 1: 1, with the interface taken (debug mode on) and given back.
  board.rig.Log();
  EXPECT_EQ(OxaUploadPhyFirmwareModule(board.h(), 1, image.data(), 8, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(board.part().writes().empty());
  EXPECT_EQ(board.interface(), 0);
  EXPECT_NE(board.rig.Log().find("Can't upload PHY FW module.\n"), std::string::npos);
  // A caller that holds the interface keeps it.
  ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(board.h()), OXA_SUCCESS);
  EXPECT_EQ(OxaUploadPhyFirmwareModule(board.h(), 0, image.data(), 6, nullptr), kBadLength);
  EXPECT_EQ(board.interface(), 1);
  EXPECT_EQ(OxaResetPhy(board.h()), kTimeout) << "no firmware runs";
  EXPECT_EQ(board.interface(), 1);
  EXPECT_EQ(OxaReleasePhyInterfaceOwnership(board.h()), OXA_SUCCESS);
}

TEST(FjelkUploadPhy, RegisterTableWritesInOrderAndRefusesAMissingTable) {
  Board board;
  const FJELK_PHY_REGISTER_WRITE table[] = {{30, 0x4181, 0x0040}, {1, 0xA003, 0x0000}};
  EXPECT_EQ(_OxaFjelkWritePhyRegisterTable(board.h(), nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkWritePhyRegisterTable(board.h(), nullptr, 1), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(board.part().writes().empty());
  ASSERT_EQ(_OxaFjelkWritePhyRegisterTable(board.h(), table, 2), OXA_SUCCESS);
  EXPECT_EQ(board.part().writes(), (std::vector<std::uint32_t>{30u << 16 | 0x4181, 1u << 16 | 0xA003}));
}

}  // namespace
}  // namespace fjelk_upload_phy_test
