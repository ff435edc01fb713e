// Whole-image updates of an open 100G adapter on the fake controller: the
// image size range, the signed-header and security-revision checks that come
// before any write, the modules written and activated together, the reset
// they ask for, and raising the minimum security revision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_pfa.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {
namespace {

// Each start and size is the sector form in UpdateLayout() multiplied out at 4 KB a sector: 0x20
// sectors give 0x20000 and 3 sectors give 0x3000. The two places must change together, or the
// tests compare the wrong bytes.
constexpr std::uint32_t kNvmStart = 0x20000;
constexpr std::uint32_t kNvmSize = 0x3000;
constexpr std::uint32_t kOromStart = 0x30000;
constexpr std::uint32_t kOromSize = 0x2000;
constexpr std::uint32_t kNetlistStart = 0x40000;
constexpr std::uint32_t kNetlistSize = 0x1000;

// In the first value of each pair the top bit is set and the rest counts 4 KB units, so 0x8030
// puts the Option ROM at 0x30 * 0x1000 = 0x30000. The second value is the size in the same units.
ImageLayout UpdateLayout() {
  ImageLayout layout;  // 8 MB: the smallest flash an image may be for
  layout.nvm = {0x8020, 3};
  layout.orom = {0x8030, 2};
  layout.netlist = {0x8040, 1};
  return layout;
}

class NorlUpdate : public NorlModuleTest {
 protected:
  // The flash has to be in place before Open(), and pfa_ has to be put into device_ before image_
  // is copied from it, so that both carry the same record. The early return is needed because a
  // fatal failure in the base SetUp() only leaves that function.
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    device_ = BuildImage(UpdateLayout());
    PutPfa(device_, pfa_);
    fw().SetFlash(device_);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    // The new image: the same signed headers, new module bodies.
    image_ = device_;
    // The change starts at 0x800 because the header fields the update compares lie below it; the
    // highest one tested here is byte 645. An XOR with a non-zero constant changes every byte it
    // touches, so old and new content cannot be confused.
    for (std::uint32_t i = 0x800; i < kNvmSize; ++i) image_[kNvmStart + i] ^= 0x5A;
    // The Option ROM's header sits in the last 660 bytes of the module, at 0x2000 - 660 = 0x1D6C,
    // so changing the first 0x100 bytes leaves it intact.
    for (std::uint32_t i = 0; i < 0x100; ++i) image_[kOromStart + i] ^= 0x3C;
    for (std::uint32_t i = 0; i < kNetlistSize; ++i) image_[kNetlistStart + i] ^= 0x0F;
    // Drops the commands of the open, so that the tests count only what their own calls send.
    dev().ClearCommands();
  }
  // Reads a module back through the adapter, not from the fake's flash array, so it shows what the
  // device now presents as current. Ids 14, 7 and 13 go with the NVM, Option ROM and netlist
  // ranges.
  std::vector<std::uint8_t> Active(std::uint32_t id, std::uint32_t size) {
    std::vector<std::uint8_t> read(size);
    EXPECT_EQ(OxaReadFlashModule(handle(), OXA_FLASH_MODULE_ID(id), 0, read.data(), size), OXA_SUCCESS);
    return read;
  }
  std::vector<std::uint8_t> Part(std::uint32_t start, std::uint32_t size) {
    return {image_.begin() + start, image_.begin() + start + size};
  }
  // Counts the 0x0703 commands whose descriptor byte 20 holds the pointer word. Only that one byte
  // is compared, which is enough for 0x42, 0x44 and 0x46; a value above 0xFF would never match.
  std::size_t WritesTo(std::uint16_t pointer_word) {
    std::size_t n = 0;
    for (const SeenCommand& c : CommandsOf(0x0703)) {
      if ((reinterpret_cast<const std::uint8_t*>(&c.desc)[20]) == pointer_word) ++n;
    }
    return n;
  }
  // Takes the last 0x0707 command. The 0 returned when there was none looks the same as a command
  // with a zero byte, so tests that expect no activation check the command list instead.
  std::uint8_t ActivationByte() {
    const auto a = CommandsOf(0x0707);
    return a.empty() ? 0 : reinterpret_cast<const std::uint8_t*>(&a.back().desc)[19];
  }
  // The minimum revision record on the device: flags and the NVM module's revision.
  void SetMinSecRev(std::uint16_t flags, std::uint32_t nvm) {
    // This is a word address, not a byte address. The revision takes two words, low half first:
    // 0x00012345 is stored as 0x2345, then 0x0001.
    const std::uint32_t at = kPfa + pfa_.rev_data;
    dev().SetShadowRamWord(at, flags);
    dev().SetShadowRamWord(at + 1, static_cast<std::uint16_t>(nvm));
    dev().SetShadowRamWord(at + 2, static_cast<std::uint16_t>(nvm >> 16));
  }
  Pfa pfa_ = MakePfa();
  std::vector<std::uint8_t> device_;
  std::vector<std::uint8_t> image_;
};

TEST_F(NorlUpdate, ANewerImageIsWrittenActivatedAndAsksForAReboot) {
  int last_progress = 0;
  // The progress callback is a lambda without captures, so it cannot reach a local variable; the
  // static pointer leads it to last_progress.
  static int* progress_seen;
  progress_seen = &last_progress;
  ASSERT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), 0,
                                       [](std::uint32_t p) { *progress_seen = static_cast<int>(p); }),
            NORL_OXA_REBOOT_NEEDED)
      << Log();
  EXPECT_EQ(last_progress, 100);
  EXPECT_EQ(ActivationByte(), 0x3E);
  EXPECT_EQ(CommandsOf(0x0709).size(), 1u);
  // The bodies of image_ differ from those of device_, so these comparisons fail if a module was
  // written but the old copy is still the active one.
  EXPECT_EQ(Active(14, kNvmSize), Part(kNvmStart, kNvmSize));
  EXPECT_EQ(Active(7, kOromSize), Part(kOromStart, kOromSize));
  EXPECT_EQ(Active(13, kNetlistSize), Part(kNetlistStart, kNetlistSize));
  std::uint32_t module = 0;
  std::uint32_t mismatch = 0;
  EXPECT_EQ(OxaVerifyNvm(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), &module, &mismatch,
                         nullptr),
            OXA_SUCCESS);
  // The update must give back each tools queue reference it took, or the count stays above zero.
  EXPECT_EQ(family()->tools_queue_references, 0);
}

struct SizeCase {
  std::uint32_t size;
  bool accepted;
};

class NorlImageSizes : public NorlUpdate, public ::testing::WithParamInterface<SizeCase> {};

// Resizing cuts the 8 MB image or pads it with 0xFF. The modules end at 0x41000, so even the
// shortest case keeps them whole and the size alone decides the result. A refused size must send
// no command at all.
TEST_P(NorlImageSizes, OnlyFlashSizedImagesAreTaken) {
  std::vector<std::uint8_t> image = image_;
  image.resize(GetParam().size, 0xFF);
  const OXA_STATUS status =
      OxaWriteSharedFlashImageEx(handle(), image.data(), GetParam().size, NORL_UPDATE_NO_FW_RESET, nullptr);
  if (GetParam().accepted) {
    EXPECT_EQ(status, NORL_OXA_REBOOT_NEEDED) << Log();
  } else {
    EXPECT_EQ(status, NORL_OXA_FLASH_IMAGE_MISMATCH);
    EXPECT_TRUE(dev().Commands().empty());
  }
}

// Both limits are inclusive: 0x7FF000 is 8 MB less one 4 KB sector, and 0x1000000 is 16 MB.
INSTANTIATE_TEST_SUITE_P(Bounds, NorlImageSizes,
                         ::testing::Values(SizeCase{0x7FF000 - 1, false}, SizeCase{0x7FF000, true},
                                           SizeCase{0x1000000, true}, SizeCase{0x1000001, false}));

// The activation byte is the full update's 0x3E less the skipped module's bit: without 0x10 for
// the Option ROM it is 0x2E, without 0x20 for the netlist 0x1E.
struct SkipCase {
  std::uint32_t flags;
  std::uint16_t skipped;  // pointer word of the module left alone
  std::uint8_t activation;
};

class NorlSkips : public NorlUpdate, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(NorlSkips, ASkippedModuleIsNeitherWrittenNorActivated) {
  const SkipCase& c = GetParam();
  // With the Option ROM skipped, not even its header is looked at.
  if (c.skipped == 0x44) image_[kOromStart + kOromSize - 660 + 128] ^= 1;
  ASSERT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()),
                                       c.flags | NORL_UPDATE_NO_FW_RESET, nullptr),
            NORL_OXA_REBOOT_NEEDED)
      << Log();
  EXPECT_EQ(WritesTo(c.skipped), 0u);
  EXPECT_EQ(ActivationByte(), c.activation);
  // NORL_UPDATE_NO_FW_RESET holds back the 0x0709 command that a full update sends once; the
  // caller is still told that a reboot is needed.
  EXPECT_TRUE(CommandsOf(0x0709).empty());
}

INSTANTIATE_TEST_SUITE_P(Flags, NorlSkips,
                         ::testing::Values(SkipCase{NORL_UPDATE_SKIP_OROM, 0x44, 0x2E},
                                           SkipCase{NORL_UPDATE_SKIP_NETLIST, 0x46, 0x1E}));

struct CheckCase {
  const char* name;
  std::uint32_t at;  // byte of the image's NVM module changed
  OXA_STATUS status;
};

class NorlChecks : public NorlUpdate, public ::testing::WithParamInterface<CheckCase> {};

// Apart from the flipped bit this is the image that the full update accepts, so the status comes
// from that one byte. Resource 1 must not stay held after the early exit.
TEST_P(NorlChecks, AMismatchedHeaderStopsTheUpdateBeforeAnyWrite) {
  image_[kNvmStart + GetParam().at] ^= 0x01;
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), 0,
                                       nullptr),
            GetParam().status);
  EXPECT_TRUE(CommandsOf(0x0702).empty());
  EXPECT_TRUE(CommandsOf(0x0703).empty());
  EXPECT_FALSE(dev().HoldsResource(1));
}

// Bytes 128 and 387 are the two ends of the 260-byte key range, so a comparison that stops short
// is caught. The names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Fields, NorlChecks,
                         ::testing::Values(CheckCase{"key", 128, 0xC86A2010}, CheckCase{"keyend", 387, 0xC86A2010},
                                           CheckCase{"module", 60, 0xC86A2010}, CheckCase{"size", 24, 0xC86A2010},
                                           CheckCase{"device", 645, 0xC86A2010}),
                         [](const auto& info) { return std::string(info.param.name); });

// The image's revision is the 32-bit value at byte 40 of its NVM header. The record is changed
// between the calls without reopening the adapter, so each validation has to read it from the
// device again.
TEST_F(NorlUpdate, ARevisionBelowAValidMinimumIsRefusedAnEqualOnePasses) {
  const std::uint32_t revision = Get32(image_, kNvmStart + 40);
  SetMinSecRev(0x1, revision + 1);
  EXPECT_EQ(OxaValidateImageForUpdate(handle(), ~0u, image_.data(), static_cast<std::uint32_t>(image_.size())),
            NORL_OXA_LOWER_SECURITY_REVISION);
  EXPECT_NE(Log().find("has Security Revision lower than on device"), std::string::npos);
  SetMinSecRev(0x1, revision);
  EXPECT_EQ(OxaValidateImageForUpdate(handle(), ~0u, image_.data(), static_cast<std::uint32_t>(image_.size())),
            OXA_SUCCESS);
  // A minimum that is not marked valid leaves the header's revision to compare with.
  SetMinSecRev(0x0, revision + 1);
  EXPECT_EQ(OxaValidateImageForUpdate(handle(), ~0u, image_.data(), static_cast<std::uint32_t>(image_.size())),
            OXA_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x0703).empty());
}

// The flag and the value start at zero, so both must come from the call, and the value must equal
// the revision in the header of the device's own NVM module.
TEST_F(NorlUpdate, RaisingTheMinimumStoresTheDevicesRevision) {
  SetMinSecRev(0x0, 0);
  ASSERT_EQ(OxaUpdateMinimalSecurityRevision(handle(), 0x4000), OXA_SUCCESS) << Log();
  const std::uint32_t at = kPfa + pfa_.rev_data;
  EXPECT_EQ(dev().ShadowRamWord(at) & 1, 1);
  EXPECT_EQ(dev().ShadowRamWord(at + 1) | (dev().ShadowRamWord(at + 2) << 16), Get32(device_, kNvmStart + 40));
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS);
  // No revision can exceed 0xFFFFFFFF, so there is nothing to raise and the call reports the
  // minimum as unchanged.
  SetMinSecRev(0x1, 0xFFFFFFFF);
  EXPECT_EQ(OxaUpdateMinimalSecurityRevision(handle(), 0x4000), NORL_OXA_MIN_SEC_REV_UNCHANGED);
  EXPECT_EQ(OxaUpdateMinimalSecurityRevision(handle(), 0x1), OXA_INVALID_PARAMETER);
}

// The register is set after the open, so the update itself has to notice it. With neither 0x0707
// nor 0x0709 sent, the result is plain success instead of a request to reboot.
TEST_F(NorlUpdate, ARecoveryTypeFiveDeviceIsWrittenButNotActivated) {
  dev().SetRegister(0xB6134, 0x4);
  fake().Nvm().reboot = false;
  ASSERT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), 0,
                                       nullptr),
            OXA_SUCCESS)
      << Log();
  EXPECT_GT(WritesTo(0x42), 0u);
  EXPECT_GT(WritesTo(0x44), 0u);
  EXPECT_TRUE(CommandsOf(0x0707).empty());
  EXPECT_TRUE(CommandsOf(0x0709).empty());
}

// The failure is injected into the completion of 0x0702. As no activation follows, the module read
// back must still be the one from device_.
TEST_F(NorlUpdate, AFailedModuleEndsTheUpdateWithNoActivation) {
  fake().Nvm().event_retval[0x0702] = 5;
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), 0,
                                       nullptr),
            0xC86A2F07);
  EXPECT_TRUE(CommandsOf(0x0707).empty());
  EXPECT_EQ(Active(14, kNvmSize), std::vector<std::uint8_t>(device_.begin() + kNvmStart,
                                                             device_.begin() + kNvmStart + kNvmSize));
}

class NorlShortRecord : public NorlUpdate {
 protected:
  void SetUp() override {
    // pfa_ must be replaced before the base SetUp() runs, because that is where it is put into the
    // flash and the adapter is opened on it.
    pfa_ = MakePfa(4);
    NorlUpdate::SetUp();
  }
};

// The record is judged before any module is written, and the update and the raising of the minimum
// refuse it with the same status.
TEST_F(NorlShortRecord, AFourWordRecordIsRefused) {
  EXPECT_EQ(OxaWriteSharedFlashImageEx(handle(), image_.data(), static_cast<std::uint32_t>(image_.size()), 0,
                                       nullptr),
            NORL_OXA_MIN_SEC_REV_UNCHANGED);
  EXPECT_TRUE(CommandsOf(0x0703).empty());
  EXPECT_EQ(OxaUpdateMinimalSecurityRevision(handle(), 0x4000), NORL_OXA_MIN_SEC_REV_UNCHANGED);
}

}  // namespace
}  // namespace norl_test
