// The 100G module's pipeline package operations on the simulated controller:
// write, read back, active package, package of an image, self test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_ganthe.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_pkg_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_package_builder.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace norl_test {
namespace {


// Drives a pipeline package through write, read back, lookup and self test on a simulated
// controller, and checks what the driver reports against what the device holds. The fixture builds
// a fresh machine, opens its adapter and prepares a typical image before a test body runs. Results
// are judged from the returned status, the text in a debug log file, the driver's kept copy and
// the simulated pipeline's own state. The log accumulates until a test clears it, so a search
// covers what was printed since the last clear. Bad images are made from altered copies or from
// small hand-built packages.
constexpr std::uint32_t kMessages = 0x40;

// The module function ("norl1") of a freshly loaded test machine, opened
// as the integrity tool opens it; its controller starts with no package.
class NorlGantheModule : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Machine& machine = FreshModuleMachine({NORL_DEV_ID_SKERROW_QSFP, 0});
    for (auto& function : machine.functions) {
      if (function->name == "norl1") function_ = function.get();
    }
    ASSERT_NE(function_, nullptr);
    // The cast yields null for another kind of model, and the assertion below then ends the setup
    // before the test body can use it.
    model_ = std::dynamic_pointer_cast<sim::NorlModel>(function_->model);
    ASSERT_NE(model_, nullptr);
    location_.LocationWord = function_->LocationWord();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name() + ".log";
    // A slash in a test name would be read as a directory separator, so it is replaced before the
    // name becomes a path.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    log_path_ = std::filesystem::path(::testing::TempDir()) / name;
    // Debug state outlives a single test, so it is reset before this test's own log is opened and
    // its mask is set.
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
    ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
    OxaSetDebugPrintMask(kMessages);
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info, &handle_, kIntegrityToolFlags), OXA_SUCCESS) << Log();
    // Drops what opening the adapter printed, so the tests search only for messages of the package
    // calls.
    ClearLog();
    package_ = sim::NorlPackageBuilder::Typical().Build();
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and the handle may still be null then.
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
  }

  std::string Log() { return ReadDebugLog(log_path_, kMessages); }
  // The file is closed before it is removed, and a new one is opened at the same path, so later
  // messages start from an empty log. The mask is set again after the reopening.
  void ClearLog() {
    OxaCloseDebugLogFile();
    std::filesystem::remove(log_path_);
    (void)OxaOpenDebugLogFile(log_path_.string().c_str());
    OxaSetDebugPrintMask(kMessages);
  }

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  NORL_HW* hw() const { return _OxaNorlHw(handle_); }
  // The device side of the checks: what the simulated firmware has loaded, as opposed to hw(),
  // which shows what the driver remembers.
  sim::NorlPipeline& pipe() { return model_->firmware().pipeline(); }
  OXA_STATUS Write(std::vector<std::uint8_t>& package) {
    return OxaWriteGanthePackage(handle_, package.data(), static_cast<std::uint32_t>(package.size()));
  }

  // Offsets of the first configuration buffer and the number of them, read
  // from the package's own tables.
  std::vector<std::size_t> ConfigBuffers(const std::vector<std::uint8_t>& p) {
    // No bounds are checked here, so the image must be well formed.
    std::vector<std::size_t> found;
    const std::uint32_t segments = Get32(p.data() + 4);
    for (std::uint32_t i = 0; i < segments; ++i) {
      const std::size_t seg = Get32(p.data() + 8 + 4 * i);
      if (Get32(p.data() + seg) != 0x10) continue;
      // Two counted tables stand before the buffer count, with entries of 8 and 4 bytes. With both
      // empty, the count is at seg + 52 and the first buffer at seg + 56.
      std::size_t at = seg + 44;
      at += 4 + 8 * static_cast<std::size_t>(Get32(p.data() + at));
      at += 4 + 4 * static_cast<std::size_t>(Get32(p.data() + at));
      const std::uint32_t count = Get32(p.data() + at);
      for (std::uint32_t b = 0; b < count; ++b) {
        const std::size_t buf = at + 4 + 4096 * b;
        // The top bit of the first section's type marks a metadata buffer. The walk of this
        // segment stops there, so buffers behind it are not counted either.
        if (Get32(p.data() + buf + 4) & 0x80000000u) break;
        found.push_back(buf);
      }
    }
    return found;
  }

  // Points into the machine, which owns the function; the fixture must not delete it.
  sim::PciFunction* function_ = nullptr;
  std::shared_ptr<sim::NorlModel> model_;
  OXA_DEVICE_LOCATION location_{};
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::filesystem::path log_path_;
  // The reference image. Tests that damage or wipe bytes do so on a copy, so this one stays fit
  // for comparison.
  std::vector<std::uint8_t> package_;
};

TEST_F(NorlGantheModule, WrittenPackageIsReportedAndReadsBackAsTheFile) {
  NORL_GANTHE_PKG_INFO info{};
  // Before any download the firmware runs its NVM default.
  ASSERT_EQ(OxaGetGanthePackageInfo(handle(), &info), OXA_SUCCESS);
  EXPECT_EQ(std::string(info.name, strnlen(info.name, 32)), pipe().config().nvm_default.name);

  ASSERT_EQ(Write(package_), OXA_SUCCESS) << Log();
  ASSERT_TRUE(pipe().loaded());
  ASSERT_EQ(OxaGetGanthePackageInfo(handle(), &info), OXA_SUCCESS);
  // The metadata segment's version (bytes 44-47) and name (52-83).
  const std::size_t meta = Get32(package_.data() + 8);
  // The offsets 44 and 52 hold only for a metadata segment, so the first segment's type is checked
  // before they are used.
  ASSERT_EQ(Get32(package_.data() + meta), 1u);
  EXPECT_EQ(std::memcmp(info.version, package_.data() + meta + 44, 4), 0);
  EXPECT_EQ(std::memcmp(info.name, package_.data() + meta + 52, 32), 0);

  // A copy whose table elements are wiped reads back equal to the file.
  std::vector<std::uint8_t> copy = package_;
  const std::vector<std::size_t> buffers = ConfigBuffers(copy);
  ASSERT_FALSE(buffers.empty());
  std::size_t wiped = 0;
  for (std::size_t buf : buffers) {
    // A buffer starts with its 16-bit section count. From byte 4 follow 8-byte entries: a 32-bit
    // type, a 16-bit offset from the buffer's start and a 16-bit size.
    for (std::uint16_t s = 0; s < Get16(copy.data() + buf); ++s) {
      const std::uint8_t* entry = copy.data() + buf + 4 + 8 * s;
      const std::uint32_t type = Get32(entry);
      // Block table sections of kinds 2, 3, 5 and 6 (blocks 0-4: tens 1, 2, 3, 4, 8).
      const std::uint32_t kind = type % 10;
      const std::uint32_t tens = type / 10;
      // Type 12 splits into tens 1 and kind 2 and is wiped; type 24 is skipped for its kind 4, and
      // type 52 for its tens 5.
      if (tens < 1 || (tens > 4 && tens != 8) || kind < 2 || kind > 6 || kind == 4) continue;
      // The section's first four bytes stay; a section of 40 bytes loses the 36 behind them.
      std::memset(copy.data() + buf + Get16(entry + 4) + 4, 0, Get16(entry + 6) - 4u);
      ++wiped;
    }
  }
  ASSERT_GT(wiped, 0u);
  // Without a real difference here, the comparison after the read would pass even if nothing had
  // been read back.
  ASSERT_NE(copy, package_);
  ASSERT_EQ(OxaReadGanthePackageSelected(handle(), copy.data(), static_cast<std::uint32_t>(copy.size())), OXA_SUCCESS)
      << Log();
  EXPECT_EQ(copy, package_);
  const std::string log = Log();
  EXPECT_NE(log.find("_OxaNorlReadGanthePackageSelected: Buffer 0, Section Type: b"), std::string::npos) << log;
  // Buffers are numbered from 0 in the log, so the last one is size() - 1 and the number size()
  // must not appear.
  EXPECT_NE(log.find("_OxaNorlReadGanthePackageSelected: Buffer " + std::to_string(buffers.size() - 1)),
            std::string::npos);
  EXPECT_EQ(log.find("_OxaNorlReadGanthePackageSelected: Buffer " + std::to_string(buffers.size())), std::string::npos);
}

TEST_F(NorlGantheModule, SelfTestPassesOnceAndThenFindsThePackageLoaded) {
  // Through the public wrapper the flags word arrives as the length: 1.
  EXPECT_EQ(OxaTestGanthePackage(handle(), package_.data(), 0), 1u);
  EXPECT_EQ(OxaTestGanthePackage(handle(), package_.data(), 1), 1u);
  EXPECT_FALSE(pipe().loaded());
  const auto length = static_cast<std::uint32_t>(package_.size());
  // The internal function is called directly because here the real length has to reach it.
  ASSERT_EQ(_OxaNorlTestGanthePackage(handle(), package_.data(), length), OXA_SUCCESS) << Log();
  EXPECT_TRUE(pipe().loaded());
  // The pointer itself is remembered: the second write must leave this very copy in place, not
  // replace it with an equal one.
  const std::uint8_t* copy = hw()->pkg_copy;
  ASSERT_NE(copy, nullptr);
  const std::size_t downloads = pipe().downloads().size();
  const std::uint8_t group = pipe().ptype_group(0, 5);

  // A second write: no work; no copy kept, nothing sent, tables as they were.
  ClearLog();
  EXPECT_EQ(Write(package_), NORL_OXA_PKG_ALREADY_LOADED);
  EXPECT_EQ(hw()->pkg_copy, copy);
  EXPECT_EQ(pipe().downloads().size(), downloads);
  EXPECT_EQ(pipe().ptype_group(0, 5), group);
  std::string log = Log();
  EXPECT_NE(log.find("package previously loaded - no work.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("package load failed, -103\n"), std::string::npos) << log;

  ClearLog();
  EXPECT_EQ(_OxaNorlTestGanthePackage(handle(), package_.data(), length), NORL_OXA_PKG_ALREADY_LOADED);
  log = Log();
  EXPECT_NE(log.find("_OxaNorlTestGanthePackage: failed to write pkg - err: 86a1021\n"), std::string::npos) << log;
  // The self test writes first and reads back afterwards; a failed write ends it, so no read error
  // may be logged.
  EXPECT_EQ(log.find("_OxaNorlTestGanthePackage: failed to read"), std::string::npos) << log;
}

// A refused download: the firmware's code says whether it is a security
// refusal; nothing is kept and the next write is tried afresh.
TEST_F(NorlGantheModule, RefusalCodesMapToThePackageStatuses) {
  struct Case {
    std::uint16_t code;
    OXA_STATUS expected;
  };
  // Codes 23 and 29 lie just outside the security codes tried, 24 to 28, and would expose a range
  // drawn one too wide. Code 14 lies far from them.
  const Case cases[] = {{26, NORL_OXA_PKG_SECURITY}, {24, NORL_OXA_PKG_SECURITY}, {28, NORL_OXA_PKG_SECURITY},
                        {23, NORL_OXA_PKG_LOAD_FAILED}, {29, NORL_OXA_PKG_LOAD_FAILED},
                        {14, NORL_OXA_PKG_LOAD_FAILED}};
  for (const Case& c : cases) {
    // Zero arms the refusal for the first buffer; it does not mean off. The reset() after the loop
    // takes it away.
    pipe().config().refuse_buffer = 0;
    pipe().config().refuse_code = c.code;
    // The writes share one adapter. Had an earlier refusal left a package loaded, the next write
    // would report it as already loaded instead of the expected status.
    EXPECT_EQ(Write(package_), c.expected) << c.code;
    EXPECT_FALSE(pipe().loaded()) << c.code;
    EXPECT_EQ(hw()->pkg_copy, nullptr) << c.code;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Pkg download failed: err -100 off "), std::string::npos) << log;
  pipe().config().refuse_buffer.reset();
  EXPECT_EQ(Write(package_), OXA_SUCCESS) << Log();
  // Packages the load refuses before any download.
  std::vector<std::uint8_t> short_one(package_.begin(), package_.begin() + 11);
  // The package from the successful write is still loaded, yet this image and the next get their
  // own statuses, so the image checks come before the already-loaded answer.
  EXPECT_EQ(Write(short_one), 1u);
  std::vector<std::uint8_t> version = package_;
  version[1] = 1;
  EXPECT_EQ(Write(version), NORL_OXA_PKG_LOAD_FAILED);
}

// The firmware refuses its package list: the record is left alone, the
// tools queue is given back.
TEST_F(NorlGantheModule, ActivePackageUnreadable) {
  sim::NorlFault refusal;
  refusal.kind = sim::NorlFault::Kind::kReturnCode;
  refusal.opcode = 0x0C43;
  refusal.return_code = 5;
  // The fault is spent on one command: the second request below succeeds without any step to
  // remove it.
  model_->firmware().AddFault(refusal);
  NORL_GANTHE_PKG_INFO info;
  // A nonzero fill tells an untouched record from one that was cleared. The first version byte and
  // the last name byte are checked as its two ends.
  std::memset(&info, 0x5A, sizeof(info));
  EXPECT_EQ(OxaGetGanthePackageInfo(handle(), &info), NORL_OXA_PKG_NO_DEVICE_INFO);
  EXPECT_EQ(info.version[0], 0x5A);
  EXPECT_EQ(info.name[31], 0x5A);
  // The next request is answered: the queue was given back.
  ASSERT_EQ(OxaGetGanthePackageInfo(handle(), &info), OXA_SUCCESS) << Log();
  EXPECT_EQ(std::string(info.name, strnlen(info.name, 32)), pipe().config().nvm_default.name);
  EXPECT_EQ(_OxaNorlGetGanthePackageInfo(handle(), nullptr), 1u);
}

TEST_F(NorlGantheModule, ReadBackUploadsEveryBufferWhenTheLockSaysNoWork) {
  ASSERT_EQ(Write(package_), OXA_SUCCESS) << Log();
  // Set after the write, so that it affects the read alone. For a write, no work means nothing is
  // sent; a read must still upload.
  pipe().config().reads_no_work = true;
  std::vector<std::uint8_t> copy = package_;
  const std::size_t buffers = ConfigBuffers(copy).size();
  ClearLog();
  ASSERT_EQ(OxaReadGanthePackageSelected(handle(), copy.data(), static_cast<std::uint32_t>(copy.size())), OXA_SUCCESS);
  const std::string log = Log();
  // The copy already equals the file, so the final comparison cannot prove an upload took place.
  // The log line for each buffer does.
  for (std::size_t i = 0; i < buffers; ++i) {
    EXPECT_NE(log.find("Buffer " + std::to_string(i) + ", Section Type"), std::string::npos) << i << log;
  }
  EXPECT_EQ(copy, package_);
}

TEST_F(NorlGantheModule, ReadBackRefusals) {
  std::vector<std::uint8_t> copy = package_;
  const auto length = static_cast<std::uint32_t>(copy.size());
  // An image that fails validation.
  copy[0] = 2;
  EXPECT_EQ(OxaReadGanthePackageSelected(handle(), copy.data(), length), NORL_OXA_PKG_BAD);
  EXPECT_NE(Log().find("_OxaNorlReadGanthePackageSelected: failed to verify pkg (err: -12)\n"), std::string::npos);
  // An image whose first buffer is metadata only.
  std::vector<std::uint8_t> meta_only = pkg::Package(
      {pkg::MetadataSegment({1, 0, 0, 0}, "M"), pkg::DeviceSegment({pkg::Buffer({{0x80000018, pkg::Labels({{1, "L"}})}})})});
  EXPECT_EQ(OxaReadGanthePackageSelected(handle(), meta_only.data(), static_cast<std::uint32_t>(meta_only.size())),
            NORL_OXA_PKG_BAD);
  // A device segment without buffers, or one claiming buffers it does not hold.
  for (std::int64_t claimed : {-1, 3}) {
    std::vector<std::uint8_t> empty =
        pkg::Package({pkg::MetadataSegment({1, 0, 0, 0}, "M"), pkg::DeviceSegment({}, 0, 0, claimed)});
    EXPECT_EQ(OxaReadGanthePackageSelected(handle(), empty.data(), static_cast<std::uint32_t>(empty.size())),
              NORL_OXA_PKG_BAD)
        << claimed;
  }
  // The log has not been cleared in this test, so this covers the refusals so far: none of them
  // got as far as uploading a buffer.
  EXPECT_EQ(Log().find("Section Type"), std::string::npos);
  // A buffer whose data end leaves the buffer is not sent.
  copy = package_;
  const std::size_t first = ConfigBuffers(copy).front();
  // Bytes 2 and 3 hold the end of the buffer's data. 0xFFFF is 65535, far beyond the 4096 bytes of
  // a buffer.
  copy[first + 2] = 0xFF;
  copy[first + 3] = 0xFF;
  EXPECT_EQ(OxaReadGanthePackageSelected(handle(), copy.data(), length), NORL_OXA_PKG_BAD);
  // The configuration lock held elsewhere for good.
  model_->firmware().HoldResourceForeign(4, sim::kNorlAccessWrite, 30'000'000, true);
  // The image is intact again, so the lock is the one thing left that can make the read fail.
  copy = package_;
  EXPECT_EQ(OxaReadGanthePackageSelected(handle(), copy.data(), length), NORL_OXA_PKG_NO_CFG_LOCK);
}

struct InfoCase {
  const char* name;
  std::vector<std::uint8_t> image;
  OXA_STATUS expected;
  std::string package_name;
};

// Status 1 is expected where a length, table or segment does not fit the image. NORL_OXA_PKG_BAD
// is expected where the bounds hold but no usable package identity is found.
std::vector<InfoCase> InfoCases() {
  using namespace pkg;
  const std::vector<std::uint8_t> device = DeviceSegment({Buffer({{12, std::vector<std::uint8_t>(8, 0)}})});
  std::vector<InfoCase> cases;
  // The metadata segment stands second, so the lookup must search past the device segment and
  // prefer the metadata name.
  cases.push_back({"Metadata", Package({device, MetadataSegment({3, 2, 1, 0}, "Meta Name")}), OXA_SUCCESS, "Meta Name"});
  cases.push_back({"DeviceSegmentOnly", Package({device}), OXA_SUCCESS, "Norl Device Segment"});
  std::vector<std::uint8_t> v = Package({device});
  // With one segment, the version, count and single offset take 12 bytes, so the segment's type is
  // at 12. The new value is neither 1 nor 0x10, the two types used for a name.
  Put32(v, 12, 0x22);
  cases.push_back({"NeitherSegment", v, NORL_OXA_PKG_BAD, ""});
  cases.push_back({"ElevenBytes", std::vector<std::uint8_t>(11, 1), 1, ""});
  // Twelve bytes with a count of 0: just long enough to be examined, but with no segment to find.
  cases.push_back({"NoSegments", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, NORL_OXA_PKG_BAD, ""});
  v = Package({MetadataSegment({1, 0, 0, 0}, "M")});
  // The size field is 8 bytes into the segment at 12. In a 96-byte image the segment has 84 bytes;
  // claiming 85 makes it end at 97.
  Put32(v, 12 + 8, static_cast<std::uint32_t>(v.size() - 12 + 1));
  cases.push_back({"SegmentOneBytePastTheEnd", v, 1, ""});
  v = std::vector<std::uint8_t>(16, 0);
  // Three offsets need (3 - 1) x 4 + 12 = 20 bytes, and the image has 16.
  Put32(v, 4, 3);
  cases.push_back({"OffsetTableDoesNotFit", v, 1, ""});
  // (count - 1) x 4 + 12 wraps to 12 in 32 bits.
  v = std::vector<std::uint8_t>(64, 0);
  // 0x40000000 x 4 is 2^32, which leaves 0 in 32 bits, so a wrapped sum would say that the table
  // fits in these 64 bytes.
  Put32(v, 4, 0x40000001);
  cases.push_back({"HugeSegmentCount", v, 1, ""});
  v = Package({MetadataSegment({1, 0, 0, 0}, "M")});
  // Adding 44 to this offset in 32 bits gives 28, which would look like a place inside the image.
  Put32(v, 8, 0xFFFFFFF0);
  cases.push_back({"SegmentOffsetNear4GiB", v, 1, ""});
  // The name ends at byte 83, so a metadata segment needs 84 bytes and 83 is one short. The device
  // segment behind it does not serve as a fallback.
  cases.push_back({"ShortMetadata", Package({MetadataSegment({1, 0, 0, 0}, "Short", 83), device}), NORL_OXA_PKG_BAD, ""});
  return cases;
}

TEST_F(NorlGantheModule, PackageOfAnImage) {
  for (const InfoCase& c : InfoCases()) {
    // An exact-size copy: a read past the image is a sanitizer report.
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[c.image.size()]);
    std::memcpy(image.get(), c.image.data(), c.image.size());
    NORL_GANTHE_PKG_INFO info;
    std::memset(&info, 0xCC, sizeof(info));
    ClearLog();
    EXPECT_EQ(OxaGetGanthePackageInfoFromBuffer(handle(), image.get(), static_cast<std::uint32_t>(c.image.size()), &info),
              c.expected)
        << c.name;
    // Failed cases expect an empty name although the record was filled with 0xCC, so the call must
    // clear the record even when it refuses the image. The active package query, in contrast,
    // leaves it alone.
    EXPECT_EQ(std::string(info.name, strnlen(info.name, 32)), c.package_name) << c.name;
    const std::string log = Log();
    EXPECT_NE(log.find("_OxaNorlGetGanthePackageInfoFromBuffer: "), std::string::npos) << c.name;
    if (std::string(c.name) == "DeviceSegmentOnly") {
      EXPECT_EQ(info.version[0], 2);
      EXPECT_NE(log.find("Norl Pkg: 2.4.6.8, Norl Device Segment\n"), std::string::npos) << log;
    }
    if (std::string(c.name) == "Metadata") EXPECT_EQ(info.version[0], 3);
  }
  // A valid image, so the missing record is the one possible reason for status 1.
  std::vector<std::uint8_t> good = InfoCases().front().image;
  EXPECT_EQ(_OxaNorlGetGanthePackageInfoFromBuffer(handle(), good.data(), static_cast<std::uint32_t>(good.size()), nullptr),
            1u);
}

}  // namespace
}  // namespace norl_test
