// GANTHE profiles through the 40G hardware code, against the firmware
// stand-in of the fuzz check: segment and section walk, validation, apply,
// roll-back, registration and the bounds of every offset and count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_ganthe_check.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Builds GANTHE packages byte by byte in memory, hands them to the segment and section finders and
// to the validate, apply and roll-back routines, and compares status, log text and the commands
// recorded in `rig_.firmware.sent`. Numbers are stored low byte first, and the Put helpers
// overwrite bytes that must already exist. Applying a profile changes its image in place, so a
// test that applies more than once builds or copies a fresh package each time. The command record
// and the failure settings last for a whole test, so loops clear the record between cases.
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  Put16(v, at, static_cast<std::uint16_t>(x));
  Put16(v, at + 2, static_cast<std::uint16_t>(x >> 16));
}
// The top byte is widened before its shift, because shifting a promoted int of 0x80 or more by 24
// would reach the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
void Append32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.resize(v.size() + 4);
  Put32(v, v.size() - 4, x);
}

// One section as a test describes it; Package() puts the header in front, so `data` must not
// contain one.
struct Section {
  std::uint32_t type;
  std::vector<std::uint8_t> data;  // behind the 16-byte header
};

// AQ section data: opcode, flags, 16 parameter bytes, data length, data.
std::vector<std::uint8_t> AqData(std::uint16_t opcode, std::uint16_t flags, std::uint8_t param_seed,
                                 std::vector<std::uint8_t> payload) {
  // The fixed part is 22 bytes: opcode at 0, flags at 2, parameters at 4 to 19 and data length at
  // 20. Behind a 16-byte section header the parameters therefore start at byte 20 of the section.
  std::vector<std::uint8_t> d(22);
  Put16(d, 0, opcode);
  Put16(d, 2, flags);
  for (int i = 0; i < 16; ++i) d[4 + i] = static_cast<std::uint8_t>(param_seed + i);
  Put16(d, 20, static_cast<std::uint16_t>(payload.size()));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The first byte equals the seed, so byte 16 of a sent section tells which section it was.
// Bytes(4, 1) gives 1, 8, 15, 22.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

constexpr std::uint32_t kProfileAt = 16 + 16;  // header with two offsets, then a 16-byte segment

// A package with a leading segment of another type, then the profile.
std::vector<std::uint8_t> Package(const std::vector<std::uint32_t>& devices,
                                  const std::vector<Section>& sections, std::uint32_t skipped = 2) {
  std::vector<std::uint8_t> p;
  Append32(p, 0x00010000);  // version
  Append32(p, 2);
  Append32(p, 16);
  Append32(p, kProfileAt);
  p.resize(16 + 16, 0);
  Put32(p, 16, 0x10);  // metadata segment
  // The fixed part of a profile is 84 bytes: type at 0, size at 8, segment name at 12, version at
  // 44, profile name at 48 and device count at 80. Each device entry that follows takes 8 bytes,
  // the second word being zero here.
  std::vector<std::uint8_t> prof(84, 0);
  Put32(prof, 0, FJELK_GANTHE_SEGMENT_PROFILE);
  std::memcpy(&prof[12], "segment-name", 12);
  Put32(prof, 44, 0x04030201);
  std::memcpy(&prof[48], "profile-name-40g", 16);
  Put32(prof, 80, static_cast<std::uint32_t>(devices.size()));
  for (std::uint32_t d : devices) {
    Append32(prof, d);
    Append32(prof, 0);
  }
  // The words of this table are filled with a value far beyond any offset in the package, so a
  // walk that failed to step over them would not land on a plausible section.
  Append32(prof, skipped);
  for (std::uint32_t i = 0; i < skipped; ++i) Append32(prof, 0xEEEEEEEE);
  Append32(prof, static_cast<std::uint32_t>(sections.size()));
  // The offset table is reserved first and filled as each section's position becomes known. With
  // no devices, two skipped words and one section of 8 data bytes, the table is at 100, the
  // section at 104 and the profile ends at 128.
  const std::size_t table = prof.size();
  prof.resize(prof.size() + 4 * sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(prof.size());
    Put32(prof, table + 4 * i, at);
    std::vector<std::uint8_t> h(16, 0);
    Put16(h, 0, 1);
    // This size field has 16 bits and wraps for large sections: 0xFFF0 data bytes plus 16 store 0.
    // The 32-bit data size at offset 12 keeps the full value.
    Put16(h, 2, static_cast<std::uint16_t>(16 + sections[i].data.size()));
    Put32(h, 4, sections[i].type);
    Put32(h, 8, 16);
    Put32(h, 12, static_cast<std::uint32_t>(sections[i].data.size()));
    prof.insert(prof.end(), h.begin(), h.end());
    prof.insert(prof.end(), sections[i].data.begin(), sections[i].data.end());
  }
  // The segment size can only be written now, after the last section has been appended.
  Put32(prof, 8, static_cast<std::uint32_t>(prof.size()));
  p.insert(p.end(), prof.begin(), prof.end());
  return p;
}

constexpr std::uint32_t kOurDevice = static_cast<std::uint32_t>(OXA_MAKER_VENDOR_ID) << 16 |
                                     FJELK_DEV_ID_DERVOSK_SFP;

// Each test gets its own rig and its own log file, so recorded commands and messages never carry
// over from one test to another.
class GantheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.up);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterised tests contain slashes, which would turn the file name into a path
    // through directories that do not exist.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    log_ = std::filesystem::temp_directory_path() /
           ("fjelk_ganthe_" + std::to_string(::getpid()) + "_" + name + ".log");
    _OxaResetDebugState();
    OxaSetDebugPrintMask(FJELK_DEBUG_MESSAGES);
    ASSERT_EQ(OxaOpenDebugLogFile(log_.c_str()), 0u);
  }
  void TearDown() override {
    _OxaResetDebugState();
    std::filesystem::remove(log_);
  }
  // Reads the whole file anew at each call, so in a loop the text still holds the messages of
  // earlier cases.
  std::string Log() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The profile of a package built by Package().
  std::uint8_t* Profile(std::vector<std::uint8_t>& package, std::uint32_t* size) {
    // The size that comes back runs from the segment to the end of the package. The pointer leads
    // into the vector, which must not be resized while the profile is in use.
    std::uint8_t* p = fjelk_find_segment_in_package(FJELK_GANTHE_SEGMENT_PROFILE, package.data(),
                                                    static_cast<std::uint32_t>(package.size()), size);
    EXPECT_EQ(p, package.data() + kProfileAt);
    return p;
  }
  std::uint32_t TypeOf(const std::uint8_t* profile, std::uint32_t size, std::uint32_t index) {
    // Section offsets follow the fixed part, the device table, the skipped table and the count.
    const std::uint32_t devices = Get32(profile + 80);
    const std::uint32_t skipped = Get32(profile + 84 + 8 * devices);
    // With one device and two skipped words the table starts at 84 + 8 + 4 + 8 + 4 = 108, the
    // number other tests here spell out as a sum.
    const std::uint32_t table = 84 + 8 * devices + 4 + 4 * skipped + 4;
    const std::uint32_t at = Get32(profile + table + 4 * index);
    EXPECT_LE(at + 16, size);
    return Get32(profile + at + 4);
  }
  const std::vector<fjelk_ganthe::SentCommand>& Sent() { return rig_.firmware.sent; }

  fjelk_ganthe::Rig rig_;
  std::filesystem::path log_;
};

TEST_F(GantheTest, SegmentsAreFoundInOffsetTableOrderAndWithinThePackage) {
  std::vector<std::uint8_t> package = Package({}, {{FJELK_GANTHE_SECTION_INFO, Bytes(4, 1)}});
  const auto size = static_cast<std::uint32_t>(package.size());
  std::uint32_t seg_size = 0;
  EXPECT_EQ(fjelk_find_segment_in_package(0x10, package.data(), size, &seg_size), package.data() + 16);
  // The builder made this segment 16 bytes long, yet the size reported is all that remains of the
  // package from its start.
  EXPECT_EQ(seg_size, size - 16);
  // Both offsets name the profile's type once the metadata segment is retyped:
  // the first in the table wins.
  Put32(package, 16, FJELK_GANTHE_SEGMENT_PROFILE);
  EXPECT_EQ(fjelk_find_segment_in_package(FJELK_GANTHE_SEGMENT_PROFILE, package.data(), size, nullptr),
            package.data() + 16);
  EXPECT_EQ(fjelk_find_segment_in_package(0x99, package.data(), size, nullptr), nullptr);

  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t first_offset;
    std::uint32_t length;
    bool found;
  };
  // The package is 156 bytes here: 32 in front of a 124-byte profile. From byte 8 on there is room
  // for 37 offsets, so a count of 38 is refused. An offset of 153 leaves three bytes for a
  // four-byte type word; that entry is passed over and the second one still finds the profile.
  const Case cases[] = {
      {"as built", 2, 16, size, true},
      {"count beyond the package", 0x40000000, 16, size, false},
      {"count one past the table room", (size - 8) / 4 + 1, 16, size, false},
      {"offset past the end is skipped", 2, size, size, true},
      {"offset whose type word crosses the end is skipped", 2, size - 3, size, true},
      {"package shorter than its header", 2, 16, 7, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> p = Package({}, {{FJELK_GANTHE_SECTION_INFO, Bytes(4, 1)}});
    Put32(p, 4, c.count);
    Put32(p, 8, c.first_offset);
    std::uint8_t* found =
        fjelk_find_segment_in_package(FJELK_GANTHE_SEGMENT_PROFILE, p.data(), c.length, nullptr);
    EXPECT_EQ(found != nullptr, c.found) << c.name;
    if (found != nullptr) {
      EXPECT_EQ(found, p.data() + kProfileAt) << c.name;
    }
  }
  EXPECT_EQ(fjelk_find_segment_in_package(FJELK_GANTHE_SEGMENT_PROFILE, nullptr, 100, nullptr), nullptr);
}

// Three sections of 24 bytes each, two of them of the same type, show that the table order decides
// which one is found.
TEST_F(GantheTest, SectionsAreFoundOnlyInProfilesAndWithinThem) {
  std::vector<std::uint8_t> package = Package(
      {kOurDevice}, {{FJELK_GANTHE_SECTION_INFO, Bytes(8, 1)}, {FJELK_GANTHE_SECTION_MMIO, Bytes(8, 2)},
                     {FJELK_GANTHE_SECTION_MMIO, Bytes(8, 3)}});
  std::uint32_t size = 0;
  std::uint8_t* profile = Profile(package, &size);
  std::uint32_t section_size = 0;
  std::uint8_t* mmio = fjelk_find_section_in_profile(FJELK_GANTHE_SECTION_MMIO, profile, size, &section_size);
  ASSERT_NE(mmio, nullptr);
  EXPECT_EQ(mmio[16], 2);  // the first MMIO section, not the second
  // The section size, like the segment size, reaches to the end of the profile: 48 bytes here,
  // covering both MMIO sections.
  EXPECT_EQ(mmio + section_size, profile + size);
  EXPECT_EQ(fjelk_find_section_in_profile(FJELK_GANTHE_SECTION_AQ, profile, size, nullptr), nullptr);
  // A segment of another type has no sections.
  Put32(package, kProfileAt, 0x12);
  EXPECT_EQ(fjelk_find_section_in_profile(FJELK_GANTHE_SECTION_MMIO, profile, size, nullptr), nullptr);
  // The type is put back so that the null answer below comes from the shortened size, which leaves
  // 15 of the 16 header bytes, and not from the wrong segment type.
  Put32(package, kProfileAt, FJELK_GANTHE_SEGMENT_PROFILE);
  // The first section's header cut by the profile's end is passed over.
  EXPECT_EQ(fjelk_find_section_in_profile(FJELK_GANTHE_SECTION_INFO, profile,
                                          static_cast<std::uint32_t>(mmio - profile) - 24 + 15, nullptr),
            nullptr);
}

// `rollback` selects both the validation mode and the routine that is run afterwards; a null
// `message` leaves the log unchecked.
struct ValidationCase {
  const char* name;
  std::vector<std::uint32_t> devices;
  std::vector<std::uint32_t> types;
  std::uint32_t track_id;
  bool rollback;
  FJELK_STATUS status;
  const char* message;
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class GantheValidation : public GantheTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(GantheValidation, RefusesWhatDoesNotFitAndSendsNothing) {
  const ValidationCase& c = GetParam();
  std::vector<Section> sections;
  for (std::uint32_t t : c.types) {
    // An AQ section needs its 22-byte fixed part, or validation would refuse it for its length
    // before the case's own reason could show.
    sections.push_back({t, t == FJELK_GANTHE_SECTION_AQ ? AqData(0x0123, 0, 0, {}) : Bytes(8, 5)});
  }
  std::vector<std::uint8_t> package = Package(c.devices, sections);
  std::uint32_t size = 0;
  std::uint8_t* profile = Profile(package, &size);
  EXPECT_EQ(fjelk_validate_profile(&rig_.hw, profile, size, c.track_id, c.rollback), c.status);
  // Refused cases are also run for real: the apply or roll-back routine must give the same status
  // as validation and stop before the first command. Accepted cases are only validated.
  if (c.status != FJELK_SUCCESS) {
    const FJELK_STATUS run = c.rollback ? fjelk_rollback_profile(&rig_.hw, profile, size, c.track_id)
                                        : fjelk_write_profile(&rig_.hw, profile, size, c.track_id);
    EXPECT_EQ(run, c.status);
    EXPECT_TRUE(Sent().empty());
  }
  if (c.message != nullptr) {
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
  }
}

constexpr std::uint32_t kMmio = FJELK_GANTHE_SECTION_MMIO;
constexpr std::uint32_t kAq = FJELK_GANTHE_SECTION_AQ;
constexpr std::uint32_t kRbMmio = FJELK_GANTHE_SECTION_RB_MMIO;
constexpr std::uint32_t kRbAq = FJELK_GANTHE_SECTION_RB_AQ;
constexpr std::uint32_t kInfo = FJELK_GANTHE_SECTION_INFO;

// The track id case also has a wrong device and a roll-back section, so its message proves which
// check comes first. The vendor case shows that the whole 32-bit word is compared, not just the
// device half.
INSTANTIATE_TEST_SUITE_P(
    Cases, GantheValidation,
    ::testing::Values(
        ValidationCase{"empty device table fits any device", {}, {kMmio, kAq}, 1, false, 0, nullptr},
        ValidationCase{"listed device", {0x12345678, kOurDevice}, {kMmio}, 1, false, 0, nullptr},
        ValidationCase{"other device", {kOurDevice + 1}, {kMmio}, 1, false, -11,
                       "Device doesn't support GANTHE\n"},
        ValidationCase{"our device id under another vendor", {0x80860000u | FJELK_DEV_ID_DERVOSK_SFP},
                       {kMmio}, 1, false, -11, "Device doesn't support GANTHE\n"},
        ValidationCase{"invalid track id before anything else", {kOurDevice + 1}, {kRbMmio}, 0xFFFFFFFF,
                       false, -64, "Invalid track_id\n"},
        ValidationCase{"roll-back MMIO in an original", {}, {kMmio, kRbMmio}, 1, false, -64,
                       "Not an original package\n"},
        ValidationCase{"roll-back AQ in an original", {}, {kRbAq}, 1, false, -64,
                       "Not an original package\n"},
        ValidationCase{"roll-back package", {}, {kRbMmio, kInfo}, 1, true, 0, nullptr},
        ValidationCase{"MMIO in a roll-back", {}, {kRbMmio, kMmio}, 1, true, -64,
                       "Not a roll-back package\n"},
        ValidationCase{"AQ in a roll-back", {}, {kAq}, 1, true, -64, "Not a roll-back package\n"},
        ValidationCase{"run AQ in a roll-back", {}, {kRbAq}, 1, true, -64, "Not a roll-back package\n"}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so blanks and
      // hyphens are replaced. Two case names must not become equal through this.
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(GantheTest, ApplyRunsAqSectionsSendsMmioSectionsAndMarksWhatRan) {
  const std::vector<std::uint8_t> payload = Bytes(40, 9);
  std::vector<std::uint8_t> package =
      Package({kOurDevice}, {{kMmio, Bytes(24, 1)},
                             {kAq, AqData(0x0A0B, 0x0040, 0x30, payload)},
                             {kInfo, Bytes(48, 2)},
                             {kAq, AqData(0x0C0D, 0x0000, 0x50, {})},
                             {kMmio, Bytes(600, 3)}});
  std::uint32_t size = 0;
  std::uint8_t* profile = Profile(package, &size);
  // Apply writes into the image, so the comparison at the end needs a copy taken beforehand.
  const std::vector<std::uint8_t> before(profile, profile + size);
  ASSERT_EQ(fjelk_write_profile(&rig_.hw, profile, size, 0x77), FJELK_SUCCESS);

  // Five sections give four commands, because the information section is not sent.
  ASSERT_EQ(Sent().size(), 4u);
  // Section 0: the MMIO section whole, header included, with the track id.
  const auto& first = Sent()[0];
  EXPECT_EQ(first.desc.opcode, FJELK_AQC_WRITE_GANTHE);
  EXPECT_EQ(first.desc.flags & 0x1600, 0x1400);
  EXPECT_EQ(fjelk_desc_get32(&first.desc, 20), 0x77u);
  ASSERT_EQ(first.buffer.size(), 16u + 24u);
  const std::uint8_t* section0 = profile + (Get32(profile + 84 + 8 + 4 + 8 + 4));
  EXPECT_EQ(0, std::memcmp(first.buffer.data(), section0, 40));
  // Section 1: its own opcode, its flags OR'ed in, its parameters, its data.
  const auto& aq = Sent()[1];
  EXPECT_EQ(aq.desc.opcode, 0x0A0B);
  EXPECT_EQ(aq.desc.flags & 0x0040, 0x0040);
  EXPECT_EQ(aq.desc.flags & 0x1600, 0x1400);
  EXPECT_EQ(fjelk_desc_get8(&aq.desc, 16), 0x30);
  // Parameter byte i sits at descriptor offset 16 + i, so offset 23 holds 0x30 + 7 = 0x37. For the
  // bare section below, offset 31 holds 0x50 + 15 = 0x5F.
  EXPECT_EQ(fjelk_desc_get8(&aq.desc, 23), 0x37);
  EXPECT_EQ(aq.buffer, payload);
  // Section 3: without data no buffer.
  const auto& bare = Sent()[2];
  EXPECT_EQ(bare.desc.opcode, 0x0C0D);
  EXPECT_EQ(bare.desc.flags & FJELK_AQ_FLAG_BUF, 0);
  EXPECT_EQ(fjelk_desc_get8(&bare.desc, 31), 0x5F);
  // Section 4: above 512 bytes the large-buffer flag.
  EXPECT_EQ(Sent()[3].desc.flags & 0x1600, 0x1600);
  EXPECT_EQ(Sent()[3].buffer.size(), 616u);

  // The AQ sections now read 0x1801 and carry the firmware's answer; the
  // rest of the image is unchanged.
  EXPECT_EQ(TypeOf(profile, size, 0), kMmio);
  EXPECT_EQ(TypeOf(profile, size, 1), kRbAq);
  EXPECT_EQ(TypeOf(profile, size, 2), kInfo);
  EXPECT_EQ(TypeOf(profile, size, 3), kRbAq);
  std::uint32_t section_size = 0;
  std::uint8_t* ran = fjelk_find_section_in_profile(kRbAq, profile, size, &section_size);
  ASSERT_NE(ran, nullptr);
  EXPECT_EQ(Get32(ran + 16 + 4), 0xC0DE0001u);
  // Outside the two type words and the two parameter areas nothing changed.
  std::vector<std::uint8_t> expected = before;
  const std::uint32_t table = 84 + 8 + 4 + 8 + 4;
  for (std::uint32_t index : {1u, 3u}) {
    const std::uint32_t at = Get32(profile + table + 4 * index);
    // The type word starts at byte 4 of the section header, low byte first, so only its second
    // byte changes when the section is marked.
    expected[at + 5] = 0x18;
    // The parameter area is taken from the result itself, which leaves the firmware's answers out
    // of this comparison.
    std::memcpy(&expected[at + 20], profile + at + 20, 16);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(profile, profile + size), expected);
  // Such an image is refused both ways.
  EXPECT_EQ(fjelk_validate_profile(&rig_.hw, profile, size, 0x77, false), -64);
  EXPECT_EQ(fjelk_validate_profile(&rig_.hw, profile, size, 0x77, true), -64);
}

TEST_F(GantheTest, ApplyStopsAtTheFirstFailingSection) {
  struct Case {
    std::uint32_t fail_at;
    std::size_t sent;
    const char* message;
    std::uint32_t aq_type_after;
  };
  // The failing command is recorded too, so a failure at index 1 leaves two commands. Opcode 2571
  // is 0x0A0B in decimal. The AQ section is marked only once its command has succeeded: it keeps
  // its type in the second case and has the new one in the third.
  const Case cases[] = {
      {0, 1, "Failed to write profile: section 0, offset 0, info 0\n", kAq},
      {1, 2, "Failed to execute aq: section 1, opcode 2571\n", kAq},
      {2, 3, "Failed to write profile: section 2, offset 0, info 0\n", kRbAq},
  };
  for (const Case& c : cases) {
    // The failure index counts from an empty record, so without this the second case would already
    // fail at its first section.
    rig_.firmware.sent.clear();
    rig_.firmware.fail_at = c.fail_at;
    std::vector<std::uint8_t> package =
        Package({}, {{kMmio, Bytes(8, 1)}, {kAq, AqData(0x0A0B, 0, 0, Bytes(4, 4))}, {kMmio, Bytes(8, 2)},
                     {kMmio, Bytes(8, 3)}});
    std::uint32_t size = 0;
    std::uint8_t* profile = Profile(package, &size);
    EXPECT_EQ(fjelk_write_profile(&rig_.hw, profile, size, 5), FJELK_ERR_ADMIN_QUEUE_ERROR) << c.fail_at;
    EXPECT_EQ(Sent().size(), c.sent) << c.fail_at;
    EXPECT_EQ(TypeOf(profile, size, 1), c.aq_type_after) << c.fail_at;
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
  }
  EXPECT_NE(Log().find("unable to exec GANTHE AQ opcode 2571, error -53\n"), std::string::npos);
}

TEST_F(GantheTest, RollBackSendsRollBackMmioSectionsLastToFirst) {
  std::vector<std::uint8_t> package =
      Package({}, {{kRbMmio, Bytes(8, 0x10)}, {kInfo, Bytes(8, 0x20)}, {kRbMmio, Bytes(12, 0x30)}});
  std::uint32_t size = 0;
  std::uint8_t* profile = Profile(package, &size);
  ASSERT_EQ(fjelk_rollback_profile(&rig_.hw, profile, size, 9), FJELK_SUCCESS);
  ASSERT_EQ(Sent().size(), 2u);
  // The last section goes first: 16 header bytes and 12 data bytes, with seed 0x30 as its first
  // data byte.
  EXPECT_EQ(Sent()[0].buffer.size(), 28u);
  EXPECT_EQ(Sent()[0].buffer[16], 0x30);
  EXPECT_EQ(Sent()[1].buffer[16], 0x10);
  EXPECT_EQ(fjelk_desc_get32(&Sent()[1].desc, 20), 9u);

  rig_.firmware.sent.clear();
  rig_.firmware.fail_at = 0;
  // These values must not reach the log: when the command fails, the message below still reports
  // offset 0 and info 0.
  rig_.firmware.error_offset = 3;
  rig_.firmware.error_info = 4;
  EXPECT_EQ(fjelk_rollback_profile(&rig_.hw, profile, size, 9), FJELK_ERR_ADMIN_QUEUE_ERROR);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_NE(Log().find("Failed to write profile: section 2, offset 0, info 0\n"), std::string::npos);
}

// Every offset and count read from the image is checked: a profile whose
// tables or sections reach past its end is refused with -5 and sends nothing.
TEST_F(GantheTest, OffsetsAndCountsPastTheEndAreRefused) {
  const std::vector<Section> sections = {{kMmio, Bytes(8, 1)}, {kAq, AqData(0x0102, 0, 0, Bytes(6, 2))}};
  const std::uint32_t section_table = 84 + 8 + 4 + 8 + 4;  // one device, two skipped words
  struct Case {
    const char* name;
    std::uint32_t at;     // position in the profile
    std::uint32_t value;
  };
  std::vector<std::uint8_t> good = Package({kOurDevice}, sections);
  // The profile is 184 bytes, with its section table at 108, the MMIO section at 116 and the AQ
  // section at 140.
  const std::uint32_t profile_size = static_cast<std::uint32_t>(good.size()) - kProfileAt;
  const std::uint32_t s0 = Get32(good.data() + kProfileAt + section_table);
  const std::uint32_t s1 = Get32(good.data() + kProfileAt + section_table + 4);
  // Several values aim at 32-bit wrap-around: 0x20000000 devices of 8 bytes come to 0, and offset
  // 0xFFFFFFF8 plus a 16-byte header comes to 8. Others miss by one: 13 devices need 104 bytes
  // where 100 remain, and offset 169 leaves 15 bytes for a header. A third section offset would be
  // read from the first section's header as 0x00180001, far past the end.
  const Case cases[] = {
      {"device count", 80, 0x20000000},
      {"device count one too many", 80, (profile_size - 84) / 8 + 1},
      {"skipped count", 84 + 8, 0xFFFFFFFF},
      {"section count", section_table - 4, 0x40000001},
      {"section count one too many", section_table - 4, 3},
      {"section offset", section_table, profile_size - 15},
      {"section offset wrapping", section_table + 4, 0xFFFFFFF8},
      {"MMIO data size", s0 + 12, profile_size - s0 - 16 + 1},
      {"MMIO data size wrapping", s0 + 12, 0xFFFFFFF0},
      {"AQ data length", s1 + 16 + 20, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> package = good;
    // The AQ data length has only 16 bits; a 32-bit write would also change the first two data
    // bytes.
    if (std::string(c.name) == "AQ data length") {
      Put16(package, kProfileAt + c.at, static_cast<std::uint16_t>(c.value));
    } else {
      Put32(package, kProfileAt + c.at, c.value);
    }
    std::uint32_t size = 0;
    std::uint8_t* profile = Profile(package, &size);
    rig_.firmware.sent.clear();
    EXPECT_EQ(fjelk_validate_profile(&rig_.hw, profile, size, 1, false), FJELK_ERR_PARAM) << c.name;
    EXPECT_EQ(fjelk_write_profile(&rig_.hw, profile, size, 1), FJELK_ERR_PARAM) << c.name;
    // The profile holds sections meant for applying, which a roll-back refuses with -64 when the
    // bounds are right; getting this status instead shows that bounds are checked first.
    EXPECT_EQ(fjelk_rollback_profile(&rig_.hw, profile, size, 1), FJELK_ERR_PARAM) << c.name;
    EXPECT_TRUE(Sent().empty()) << c.name;
  }
  // Every cut of the package short of its end is refused; the whole applies.
  for (std::uint32_t cut = 0; cut < profile_size; ++cut) {
    std::vector<std::uint8_t> package = good;
    EXPECT_EQ(fjelk_validate_profile(&rig_.hw, package.data() + kProfileAt, cut, 1, false),
              FJELK_ERR_PARAM)
        << cut;
  }
  rig_.firmware.sent.clear();
  // Applying alters `good` itself, so this has to come after the loops that copy it.
  EXPECT_EQ(fjelk_write_profile(&rig_.hw, good.data() + kProfileAt, profile_size, 1), FJELK_SUCCESS);
  EXPECT_EQ(Sent().size(), 2u);
}

// An MMIO section goes out in one command: its header and data must fit a
// 16-bit buffer length, however large the profile.
TEST_F(GantheTest, MmioSectionsBeyondOneCommandAreRefused) {
  // With the 16-byte header, 0xFFEF gives 0xFFFF, the largest length that fits, and 0xFFF0 gives
  // 0x10000, one too many.
  for (std::uint32_t data_size : {0xFFEFu, 0xFFF0u}) {
    std::vector<std::uint8_t> package = Package({}, {{kMmio, std::vector<std::uint8_t>(data_size, 0x5A)}});
    std::uint32_t size = 0;
    std::uint8_t* profile = Profile(package, &size);
    EXPECT_EQ(fjelk_validate_profile(&rig_.hw, profile, size, 1, false),
              data_size + 16 <= 0xFFFF ? FJELK_SUCCESS : FJELK_ERR_PARAM)
        << data_size;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GantheTest, AqSectionDataIsBoundedByTheGivenSize) {
  std::vector<std::uint8_t> data = AqData(0x0102, 0, 0, Bytes(10, 1));
  // 21 bytes are one short of the fixed part, and 31 are one short of the 22 + 10 bytes this
  // section needs.
  EXPECT_EQ(fjelk_ganthe_exec_aq_section(&rig_.hw, data.data(), 21), FJELK_ERR_PARAM);
  EXPECT_EQ(fjelk_ganthe_exec_aq_section(&rig_.hw, data.data(), 31), FJELK_ERR_PARAM);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(fjelk_ganthe_exec_aq_section(&rig_.hw, data.data(), 32), FJELK_SUCCESS);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].buffer.size(), 10u);
  EXPECT_EQ(Get32(data.data() + 4), 0xC0DE0000u);
}

TEST_F(GantheTest, ProfileInformationIsRegisteredAndTheListRead) {
  std::vector<std::uint8_t> package = Package({}, {{kMmio, Bytes(4, 1)}});
  std::uint32_t size = 0;
  std::uint8_t* profile = Profile(package, &size);
  std::uint8_t pinfo[64];
  // The buffer starts with a pattern other than zero, so bytes that the routine leaves unset would
  // differ from the expected zeros.
  std::memset(pinfo, 0xAA, sizeof(pinfo));
  ASSERT_EQ(fjelk_add_pinfo_to_list(&rig_.hw, profile, size, pinfo, 0x1234), FJELK_SUCCESS);
  ASSERT_EQ(Sent().size(), 1u);
  const auto& sent = Sent()[0];
  EXPECT_EQ(sent.desc.opcode, FJELK_AQC_WRITE_GANTHE);
  EXPECT_EQ(fjelk_desc_get32(&sent.desc, 20), 0x1234u);
  ASSERT_EQ(sent.buffer.size(), 64u);
  // The record is a section of its own: a 16-byte header, then 48 bytes with the track id at 16,
  // the profile's version at 20 and its name at 32. The name field ends at byte 80 of the profile,
  // which is why 79 is refused below.
  std::vector<std::uint8_t> expected(64, 0);
  Put16(expected, 0, 1);
  Put16(expected, 2, 64);
  Put32(expected, 4, 0x0010);
  Put32(expected, 8, 16);
  Put32(expected, 12, 48);
  Put32(expected, 16, 0x1234);
  Put32(expected, 20, 0x04030201);
  expected[24] = 1;
  std::memcpy(&expected[32], "profile-name-40g", 16);
  EXPECT_EQ(sent.buffer, expected);
  EXPECT_EQ(0, std::memcmp(pinfo, expected.data(), 64));
  // A profile too short to hold its name is refused.
  EXPECT_EQ(fjelk_add_pinfo_to_list(&rig_.hw, profile, 79, pinfo, 1), FJELK_ERR_PARAM);
  EXPECT_EQ(Sent().size(), 1u);

  std::vector<std::uint8_t> list(1024, 0);
  ASSERT_EQ(fjelk_aq_get_ganthe_list(&rig_.hw, list.data(), 1024, 0x5, nullptr), FJELK_SUCCESS);
  const auto& read = Sent().back();
  EXPECT_EQ(read.desc.opcode, FJELK_AQC_GET_GANTHE_LIST);
  EXPECT_EQ(fjelk_desc_get8(&read.desc, 16), 0x5);
  EXPECT_EQ(read.desc.flags & 0x1600, 0x1200);
  ASSERT_EQ(fjelk_aq_get_ganthe_list(&rig_.hw, list.data(), 512, 0, nullptr), FJELK_SUCCESS);
  // Exactly 512 bytes do not yet set the 0x0200 bit that the 1024-byte read above carries; only a
  // larger buffer does.
  EXPECT_EQ(Sent().back().desc.flags & 0x1600, 0x1000);
}

TEST_F(GantheTest, WriteAnswersTheErrorPositionOnlyOnSuccess) {
  rig_.firmware.error_offset = 0x40;
  rig_.firmware.error_info = 0x7;
  std::uint8_t buffer[20] = {};
  std::uint32_t offset = 1;
  std::uint32_t info = 1;
  ASSERT_EQ(fjelk_aq_write_ganthe(&rig_.hw, buffer, sizeof(buffer), 3, &offset, &info, nullptr), 0);
  EXPECT_EQ(offset, 0x40u);
  EXPECT_EQ(info, 0x7u);
  // The call above was command 0, so the next one fails. Both outputs are set to 1 again to show
  // that a failed write leaves them alone.
  rig_.firmware.fail_at = 1;
  offset = 1;
  info = 1;
  EXPECT_EQ(fjelk_aq_write_ganthe(&rig_.hw, buffer, sizeof(buffer), 3, &offset, &info, nullptr),
            FJELK_ERR_ADMIN_QUEUE_ERROR);
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(info, 1u);
}

// The seeds of the fuzz target pass its checks.
TEST_F(GantheTest, FuzzSeedsPassTheCheck) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/ganthe";
  ASSERT_TRUE(fs::is_directory(corpus));
  std::size_t seeds = 0;
  // Seeds that are refused can pass the check too, so successful writes are counted separately to
  // prove that the corpus reaches the apply path.
  std::size_t applied = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const FjelkGantheCheckResult r =
        CheckFjelkGanthe(rig_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << entry.path() << ": " << r.failure;
    ++seeds;
    applied += r.write == FJELK_SUCCESS;
  }
  EXPECT_GE(seeds, 3u);
  EXPECT_GE(applied, 1u);
}

}  // namespace
