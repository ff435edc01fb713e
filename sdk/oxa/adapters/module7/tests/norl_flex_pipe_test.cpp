// Pipeline package format, walks and update buffers (no firmware), and the
// download, update and read-back through the simulated controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_pkg_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

using pkg::Buffer;
using pkg::DeviceSegment;
using pkg::MetadataSegment;
using pkg::Package;
using pkg::Section;

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

// ---- validation ----

struct VerifyCase {
  // Becomes the last part of the test's name through the generator lambda at the suite's
  // instantiation. It must therefore be unique among the cases and hold just letters, digits and
  // underscores, or gtest refuses the suite.
  const char* name;
  std::vector<std::uint8_t> package;
  NORL_STATUS expected;
};

std::vector<VerifyCase> VerifyCases() {
  // The well-formed package that most cases damage in one place. The version takes bytes 0-3 and
  // the segment count bytes 4-7, followed by one 32-bit offset per segment. With two segments the
  // metadata segment's offset lies at byte 8 and the device segment's at byte 12, which is the one
  // the segment cases below follow.
  const std::vector<std::uint8_t> good =
      Package({MetadataSegment({1, 2, 3, 4}, "P"), DeviceSegment({Buffer({{12, Filled(8, 1)}})})});
  std::vector<VerifyCase> cases;
  cases.push_back({"Good", good, NORL_SUCCESS});
  cases.push_back({"ElevenBytes", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, NORL_ERR_BUF_TOO_SHORT});
  // The table fits, the one segment's header cannot.
  cases.push_back({"TwelveBytesOneSegment", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, NORL_ERR_BUF_TOO_SHORT});
  std::vector<std::uint8_t> v = good;
  v[3] = 1;
  cases.push_back({"Version1001", v, NORL_ERR_CFG});
  v = good;
  v[0] = 2;
  cases.push_back({"Version2000", v, NORL_ERR_CFG});
  // Differs from TwelveBytesOneSegment in the first byte alone, yet expects NORL_ERR_CFG instead
  // of the length error. This pins the order of the checks: the version is judged before the
  // segment's header is looked for.
  v = {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  cases.push_back({"Version2000TwelveBytes", v, NORL_ERR_CFG});
  v = good;
  // A count of zero is an error of content, not of length: the segments' bytes are still there,
  // but nothing refers to them.
  Put32(v, 4, 0);
  cases.push_back({"NoSegments", v, NORL_ERR_CFG});
  // 8 + 4 x 0x40000000 wraps to 8 in 32 bits.
  v = Filled(64, 0);
  v[0] = 1;
  Put32(v, 4, 0x40000000);
  cases.push_back({"HugeSegmentCount", v, NORL_ERR_BUF_TOO_SHORT});
  v = good;
  // 8 + 4 x 0x40000001 wraps to 12 in 32 bits, which is less than this package's length. A check
  // that added up in 32 bits would accept the table, so the bound has to be worked out without
  // wrapping.
  Put32(v, 4, 0x40000001);
  cases.push_back({"HugeSegmentCountOfAGoodPackage", v, NORL_ERR_BUF_TOO_SHORT});
  v = good;
  // The offset alone is past the package, but adding the 44-byte segment header to it wraps:
  // 0xFFFFFFF0 + 44 gives 28 in 32 bits, which would look like a place inside the package.
  Put32(v, 12, 0xFFFFFFF0);
  cases.push_back({"SegmentOffsetNear4GiB", v, NORL_ERR_BUF_TOO_SHORT});
  v = good;
  // The segment's size field lies 8 bytes into its header. With this size, offset + size wraps to
  // offset - 8, an end that would pass a plain comparison with the package's length.
  Put32(v, Get32(v.data() + 12) + 8, 0xFFFFFFF8);
  cases.push_back({"SegmentEndsPast4GiB", v, NORL_ERR_BUF_TOO_SHORT});
  v = good;
  // The size that would end exactly at the package's last byte, plus one: the smallest overrun
  // there is, to catch a comparison that is off by one.
  Put32(v, Get32(v.data() + 12) + 8, static_cast<std::uint32_t>(v.size() - Get32(v.data() + 12) + 1));
  cases.push_back({"SegmentOneBytePastTheEnd", v, NORL_ERR_BUF_TOO_SHORT});
  return cases;
}

class NorlPkgVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(NorlPkgVerify, LengthsAndVersions) {
  const VerifyCase& c = GetParam();
  // An exact-size heap copy: a read past the package is a sanitizer report.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[c.package.size()]);
  std::memcpy(bytes.get(), c.package.data(), c.package.size());
  EXPECT_EQ(norl_verify_pkg(bytes.get(), static_cast<std::uint32_t>(c.package.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NorlPkgVerify, ::testing::ValuesIn(VerifyCases()),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// ---- walks ----

class NorlPkgWalk : public ::testing::Test {
 protected:
  // The package as an exact-size heap block, and its device segment.
  const std::uint8_t* Load(const std::vector<std::uint8_t>& package) {
    // Frees the block of an earlier Load, so a segment pointer taken from that one is dangling
    // afterwards. Tests that load more than once assign the new result to the same variable before
    // they walk again.
    bytes_.reset(new std::uint8_t[package.size()]);
    std::memcpy(bytes_.get(), package.data(), package.size());
    // Tests below damage buffer headers, section entries and table counts and still expect success
    // here: verification covers the package and its segments, and the walks have to guard against
    // what lies deeper. EXPECT is used because a gtest ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(norl_verify_pkg(bytes_.get(), static_cast<std::uint32_t>(package.size())), NORL_SUCCESS);
    // The cast to const selects the lookup that returns a const pointer. The firmware tests pass
    // writable bytes instead and get a segment they may change.
    return norl_find_seg_in_pkg(hw_.get(), NORL_SEG_TYPE_NORL, static_cast<const std::uint8_t*>(bytes_.get()));
  }
  // The first data byte of every section of the type, in walk order.
  std::vector<std::uint8_t> Sections(const std::uint8_t* seg, std::uint32_t type) {
    std::vector<std::uint8_t> found;
    // Holds the position between calls. Passing the segment starts a walk, and passing null goes
    // on from where this state stands, so two walks with a state each do not disturb one another.
    NORL_PKG_WALK state{};
    for (const std::uint8_t* s = norl_next_pkg_section(seg, &state, type); s != nullptr;
         s = norl_next_pkg_section(nullptr, &state, type)) {
      // Tests give their sections distinct first bytes, so the list shows which sections were
      // visited and in what order. A section handed out by the walk has at least one byte, since
      // an entry of size 0 is refused.
      found.push_back(s[0]);
    }
    return found;
  }
  std::unique_ptr<NORL_HW> hw_ = std::make_unique<NORL_HW>();
  std::unique_ptr<std::uint8_t[]> bytes_;
};

TEST_F(NorlPkgWalk, SectionsOfATypeInPackageOrderAcrossBuffers) {
  const std::uint8_t* seg = Load(Package({DeviceSegment(
      {Buffer({{12, Filled(5, 0xA1)}, {16, Filled(8, 0xB1)}, {12, Filled(3, 0xA2)}}), Buffer({{12, Filled(7, 0xA3)}})},
      3, 2)}));
  ASSERT_NE(seg, nullptr);
  // The section of type 16 between the first two is passed over, and the walk goes on into the
  // second buffer for 0xA3.
  EXPECT_EQ(Sections(seg, 12), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3}));
  NORL_PKG_WALK state{};
  ASSERT_NE(norl_next_pkg_section(seg, &state, 16), nullptr);
  // Besides the data pointer, the walk leaves the found section's size and type in the state; here
  // that is the 8 bytes filled with 0xB1. Callers need the size to stay inside the section.
  EXPECT_EQ(state.sect_size, 8u);
  EXPECT_EQ(state.sect_type, 16u);
  EXPECT_EQ(norl_next_pkg_section(nullptr, &state, 16), nullptr);
  // An ended walk stays ended.
  EXPECT_EQ(norl_next_pkg_section(nullptr, &state, 16), nullptr);
}

// Values written over the first two 16-bit fields of a buffer: the section count at byte 0 and the
// data end at byte 2. Each case breaks one field and keeps the other plausible. A count can be 1
// to 511, as 4 + 8 x 511 = 4092 is the last table that fits in 4096 bytes, and the data end 12 to
// 4096.
struct HeaderFault {
  const char* name;
  std::uint16_t sections;
  std::uint16_t data_end;
};

// Takes the parameter through WithParamInterface because NorlPkgWalk already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class NorlPkgUnusableBuffer : public NorlPkgWalk, public ::testing::WithParamInterface<HeaderFault> {};

// An unusable buffer ends the walk: neither it nor any later buffer is visited.
TEST_P(NorlPkgUnusableBuffer, EndsTheWalk) {
  // Apart from its header the middle buffer is sound, with a readable section of the wanted type.
  // A walk that overlooked the header would report 0xA2, and one that merely skipped the buffer
  // would report 0xA3.
  std::vector<std::uint8_t> middle = Buffer({{12, Filled(4, 0xA2)}});
  Put16(middle, 0, GetParam().sections);
  Put16(middle, 2, GetParam().data_end);
  const std::uint8_t* seg =
      Load(Package({DeviceSegment({Buffer({{12, Filled(4, 0xA1)}}), middle, Buffer({{12, Filled(4, 0xA3)}})})}));
  EXPECT_EQ(Sections(seg, 12), (std::vector<std::uint8_t>{0xA1}));
  // Met first, it ends the walk at once.
  seg = Load(Package({DeviceSegment({middle, Buffer({{12, Filled(4, 0xA3)}})})}));
  EXPECT_TRUE(Sections(seg, 12).empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, NorlPkgUnusableBuffer,
                         ::testing::Values(HeaderFault{"NoSections", 0, 28}, HeaderFault{"Sections512", 512, 28},
                                           HeaderFault{"DataEnd11", 1, 11}, HeaderFault{"DataEnd4097", 1, 4097}),
                         [](const ::testing::TestParamInfo<HeaderFault>& info) { return std::string(info.param.name); });

TEST_F(NorlPkgWalk, TheLimitsOfAGoodBufferHeaderAreUsable) {
  std::vector<std::uint8_t> b = Buffer({{12, Filled(4, 0xA1)}});
  // The data end is exclusive, so 4096, the size of a buffer, is still in range although the one
  // section ends at byte 16. The DataEnd4097 case above is the first value refused.
  Put16(b, 2, 4096);
  const std::uint8_t* seg = Load(Package({DeviceSegment({b})}));
  EXPECT_EQ(Sections(seg, 12), (std::vector<std::uint8_t>{0xA1}));
}

// Offset and size to write into the entry of the wanted section, and whether the walk should then
// hand that section out.
struct EntryFault {
  const char* name;
  std::uint16_t offset;
  std::uint16_t size;
  bool found;
};

class NorlPkgSectionEntry : public NorlPkgWalk, public ::testing::WithParamInterface<EntryFault> {};

// A section of the wanted type whose entry leaves the buffer ends the search;
// sections of other types are not checked.
TEST_P(NorlPkgSectionEntry, BoundsOfTheWantedSection) {
  std::vector<std::uint8_t> b = Buffer({{13, Filled(4, 0xC1)}, {12, Filled(4, 0xA1)}});
  // The header takes 4 bytes and each entry 8: type, then offset at +4 and size at +6. The second
  // entry, the one of type 12, starts at byte 12, so these two lines write bytes 16 and 18.
  Put16(b, 4 + 8 + 4, GetParam().offset);
  Put16(b, 4 + 8 + 6, GetParam().size);
  b[4000] = 0xA1;
  // The other type's entry is broken too: it is never looked at.
  Put16(b, 4 + 6, 0);
  const std::uint8_t* seg = Load(Package({DeviceSegment({b, Buffer({{12, Filled(4, 0xA2)}})})}));
  const std::vector<std::uint8_t> found = Sections(seg, 12);
  if (GetParam().found) {
    // Two means the patched section and the one in the following buffer. In the other branch even
    // that second, sound section is missing, because a bad entry ends the walk instead of being
    // skipped.
    EXPECT_EQ(found.size(), 2u);
  } else {
    EXPECT_TRUE(found.empty());
  }
}

// An offset has to be at least 12, where data starts behind a single entry, and below 4096. Offset
// plus size may reach 4096 but not pass it: 4000 + 96 = 4096 is found, while 4000 + 97 = 4097 is
// not. The largest section is 12 + 4084 = 4096, and 4085 fails by one byte.
INSTANTIATE_TEST_SUITE_P(Entries, NorlPkgSectionEntry,
                         ::testing::Values(EntryFault{"Offset4096", 4096, 4, false}, EntryFault{"Offset11", 11, 4, false},
                                           EntryFault{"Size0", 4000, 0, false}, EntryFault{"Size4085", 12, 4085, false},
                                           EntryFault{"PastTheBuffer", 4000, 97, false},
                                           EntryFault{"EndsAtTheBuffersEnd", 4000, 96, true},
                                           EntryFault{"LargestSection", 12, 4084, true}),
                         [](const ::testing::TestParamInfo<EntryFault>& info) { return std::string(info.param.name); });

// The buffer table is bounded by its segment: buffers it claims beyond the
// segment's end are not visited, and tables whose counts leave it give none.
TEST_F(NorlPkgWalk, BufferTableBoundedByTheSegment) {
  const std::uint8_t* seg =
      Load(Package({DeviceSegment({Buffer({{12, Filled(4, 0xA1)}}), Buffer({{12, Filled(4, 0xA2)}})}, 1, 1, 9)}));
  // The segment claims nine buffers and has room for two. The count returned is the number that
  // fits, so callers can loop up to it without a check of their own.
  EXPECT_EQ(norl_buf_table_count(seg), 2u);
  EXPECT_EQ(Sections(seg, 12), (std::vector<std::uint8_t>{0xA1, 0xA2}));

  // A first table count that places the buffer table past the segment.
  std::vector<std::uint8_t> segment = DeviceSegment({Buffer({{12, Filled(4, 0xA1)}})});
  std::vector<std::uint8_t> p = Package({segment});
  // With a single segment the offset table ends at byte 12, so the segment starts there, and 44 is
  // the length of its header: three 32-bit fields and a 32-byte name. The package still verifies,
  // and it is the search for the buffer table that has to refuse the count.
  Put32(p, 12 + 44, 0x20000000);
  seg = Load(p);
  EXPECT_EQ(norl_find_buf_table(seg), nullptr);
  EXPECT_EQ(norl_buf_table_count(seg), 0u);
  EXPECT_TRUE(Sections(seg, 12).empty());
  p = Package({segment});
  // The next 32-bit word, at byte 48 of the segment, is damaged in a fresh copy, so that this
  // result does not rest on the fault planted before.
  Put32(p, 12 + 48, 0x3FFFFFFF);
  seg = Load(p);
  EXPECT_EQ(norl_find_buf_table(seg), nullptr);

  // A segment whose size field ends inside its last buffer: that buffer is out.
  p = Package({DeviceSegment({Buffer({{12, Filled(4, 0xA1)}}), Buffer({{12, Filled(4, 0xA2)}})})});
  // Takes one byte off the segment's size. The package stays valid, as the segment now merely ends
  // earlier, but the second buffer has 4095 of its 4096 bytes inside and does not count.
  Put32(p, 12 + 8, Get32(p.data() + 12 + 8) - 1);
  seg = Load(p);
  EXPECT_EQ(norl_buf_table_count(seg), 1u);
  EXPECT_EQ(Sections(seg, 12), (std::vector<std::uint8_t>{0xA1}));
}

TEST_F(NorlPkgWalk, LabelLookupIsExact) {
  std::string full(64, 'L');
  const std::uint8_t* seg = Load(Package({DeviceSegment({Buffer(
      {{0x80000018, pkg::Labels({{5, "TNL_VXLAN_PF0"}, {6, "TNL_VXLAN_PF0x"}, {7, full}})}})})}));
  std::uint16_t value = 0;
  // The looked-up name is a beginning of two stored names and must match neither. The following
  // pair checks the other direction: PF0 finds value 5 and not its longer neighbour PF0x.
  EXPECT_EQ(norl_lookup_label(seg, 0x80000018, "TNL_VXLAN_PF", &value), NORL_ERR_CFG);
  EXPECT_EQ(norl_lookup_label(seg, 0x80000018, "TNL_VXLAN_PF0", &value), NORL_SUCCESS);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(norl_lookup_label(seg, 0x80000018, "TNL_VXLAN_PF0x", &value), NORL_SUCCESS);
  EXPECT_EQ(value, 6);
  // A name filling all 64 bytes has no terminator in the package.
  EXPECT_EQ(norl_lookup_label(seg, 0x80000018, full.c_str(), &value), NORL_SUCCESS);
  EXPECT_EQ(value, 7);
  // 65 characters against a 64-byte field. The first 64 agree, so a comparison that stopped at the
  // end of the field would wrongly report a match.
  EXPECT_EQ(norl_lookup_label(seg, 0x80000018, (full + "L").c_str(), &value), NORL_ERR_CFG);
  EXPECT_EQ(norl_lookup_label(seg, 0x80000019, "TNL_VXLAN_PF0", &value), NORL_ERR_CFG);
  EXPECT_EQ(norl_lookup_label(nullptr, 0x80000018, "TNL_VXLAN_PF0", &value), NORL_ERR_PARAM);
  // Label walks take label section types only.
  NORL_PKG_WALK state{};
  EXPECT_EQ(norl_next_pkg_label(seg, 56, &state, &value), nullptr);
  EXPECT_EQ(norl_next_pkg_label(seg, 0x80000039, &state, &value), nullptr);
}

// Entries are taken only while they lie wholly inside their section: a count
// claiming more than the section holds yields what it holds.
TEST_F(NorlPkgWalk, EntriesBoundedByTheirSection) {
  std::vector<std::pair<std::uint16_t, std::string>> labels;
  // 61 is the most a section can hold: a buffer with one section has 4084 data bytes, and 2 + 62 x
  // 66 = 4094 would be too many. The section claims 70, so the walk must stop at its real end.
  for (std::uint16_t i = 0; i < 61; ++i) labels.push_back({i, "L" + std::to_string(i)});
  std::vector<std::uint8_t> label_data = pkg::Labels(labels, 70);  // 2 + 61 x 66 = 4028 bytes
  std::vector<std::uint16_t> addresses;
  // Likewise the largest number of tunnel entries: 4 + 47 x 88 = 4140 would not fit in 4084 bytes,
  // while 46 entries need 4052. The section claims 60.
  for (std::uint16_t i = 0; i < 46; ++i) addresses.push_back(static_cast<std::uint16_t>(0x100 + i));
  std::vector<std::uint8_t> tunnel_data = pkg::TunnelEntries(addresses, 60);  // 4 + 46 x 88 = 4052 bytes
  const std::uint8_t* seg = Load(Package({DeviceSegment({Buffer({{0x80000018, label_data}}), Buffer({{56, tunnel_data}}),
                                                         Buffer({{0x80000018, pkg::Labels({{1, "A"}, {2, "B"}}, 3)}})})}));
  NORL_PKG_WALK state{};
  std::uint16_t value = 0;
  std::vector<std::uint16_t> values;
  // The section type is given on the first call and kept in the state; later calls pass null for
  // the segment and 0 for the type. The tunnel buffer between the two label buffers has to be
  // stepped over.
  for (const char* l = norl_next_pkg_label(seg, 0x80000018, &state, &value); l != nullptr;
       l = norl_next_pkg_label(nullptr, 0, &state, &value)) {
    values.push_back(value);
  }
  // 61 from the first section (70 claimed), 2 from the last (3 claimed).
  ASSERT_EQ(values.size(), 63u);
  EXPECT_EQ(values[60], 60);
  EXPECT_EQ(values[61], 1);
  EXPECT_EQ(values[62], 2);

  state = {};
  std::vector<std::uint16_t> found;
  // The handler, too, is given once and then taken from the state. It picks entry n out of a
  // section, while the walk itself counts entries and moves on to the next section when the
  // handler returns null.
  for (const std::uint8_t* e = norl_next_pkg_entry(seg, &state, 56, nullptr, norl_tunnel_tcam_handler); e != nullptr;
       e = norl_next_pkg_entry(nullptr, &state, 0, nullptr, nullptr)) {
    found.push_back(Get16(e));
  }
  EXPECT_EQ(found, addresses);
}

TEST_F(NorlPkgWalk, HandlersCapTheirEntries) {
  // Sections shorter than the caps show the counts at work: 2 of 3 labels
  // claimed by a 2-label section, handler limits by index.
  const std::vector<std::uint8_t> labels = pkg::Labels({{1, "A"}, {2, "B"}});
  EXPECT_NE(norl_label_handler(0x80000018, labels.data(), static_cast<std::uint32_t>(labels.size()), 1, nullptr), nullptr);
  EXPECT_EQ(norl_label_handler(0x80000018, labels.data(), static_cast<std::uint32_t>(labels.size()), 2, nullptr), nullptr);
  // The caps hold whatever a section claims and holds.
  std::vector<std::uint8_t> big(2 + 66 * 70, 0);
  Put16(big, 0, 70);
  EXPECT_NE(norl_label_handler(0x80000018, big.data(), static_cast<std::uint32_t>(big.size()), 61, nullptr), nullptr);
  EXPECT_EQ(norl_label_handler(0x80000018, big.data(), static_cast<std::uint32_t>(big.size()), 62, nullptr), nullptr);
  std::vector<std::uint8_t> tcam(4 + 88 * 60, 0);
  Put16(tcam, 0, 60);
  EXPECT_NE(norl_tunnel_tcam_handler(56, tcam.data(), static_cast<std::uint32_t>(tcam.size()), 46, nullptr), nullptr);
  EXPECT_EQ(norl_tunnel_tcam_handler(56, tcam.data(), static_cast<std::uint32_t>(tcam.size()), 47, nullptr), nullptr);
  // The index is fine and the data is there, but 66 is not the section type this handler serves,
  // so it gives nothing.
  EXPECT_EQ(norl_tunnel_tcam_handler(66, tcam.data(), static_cast<std::uint32_t>(tcam.size()), 0, nullptr), nullptr);
}

TEST_F(NorlPkgWalk, EntriesRunOnIntoTheNextSectionOfTheType) {
  // A field vector section: the profile count at byte 0, the first profile's number at byte 2,
  // then 192 bytes per profile. This one holds profiles 7 and 8, and the second section below
  // holds profile 40.
  std::vector<std::uint8_t> fv(4 + 192 * 2, 0);
  Put16(fv, 0, 3);  // claims a third profile it does not hold
  Put16(fv, 2, 7);
  fv[4] = 0x11;
  fv[4 + 192] = 0x22;
  std::vector<std::uint8_t> fv2(4 + 192, 0);
  Put16(fv2, 0, 1);
  Put16(fv2, 2, 40);
  fv2[4] = 0x33;
  const std::uint8_t* seg =
      Load(Package({DeviceSegment({Buffer({{56, pkg::TunnelEntries({1, 2})}, {16, fv}, {56, pkg::TunnelEntries({3, 4, 5})}}),
                                   Buffer({{16, fv2}})})}));
  NORL_PKG_WALK state{};
  std::vector<std::uint16_t> addresses;
  for (const std::uint8_t* e = norl_next_pkg_entry(seg, &state, 56, nullptr, norl_tunnel_tcam_handler); e != nullptr;
       e = norl_next_pkg_entry(nullptr, &state, 0, nullptr, nullptr)) {
    addresses.push_back(Get16(e));
  }
  EXPECT_EQ(addresses, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));

  state = {};
  std::vector<std::pair<std::uint32_t, std::uint8_t>> profiles;
  std::uint32_t id = 0;
  // The id pointer receives the number of the entry returned: the section's first number plus the
  // entry's place in it. The first section gives 7 + 0 and 7 + 1. The second starts anew at 40
  // instead of going on to 9, so a walk that kept its index across sections would fail here.
  for (const std::uint8_t* e = norl_next_pkg_entry(seg, &state, 16, &id, norl_field_vector_handler); e != nullptr;
       e = norl_next_pkg_entry(nullptr, &state, 0, &id, nullptr)) {
    profiles.push_back({id, e[0]});
  }
  EXPECT_EQ(profiles, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{7, 0x11}, {8, 0x22}, {40, 0x33}}));
  // Without a handler nothing starts.
  state = {};
  EXPECT_EQ(norl_next_pkg_entry(seg, &state, 16, &id, nullptr), nullptr);
}

TEST_F(NorlPkgWalk, SegmentsFoundByTypeInTableOrder) {
  const std::vector<std::uint8_t> p = Package({DeviceSegment({Buffer({{12, Filled(4, 1)}})}, 0, 0, -1, "First"),
                                               MetadataSegment({1, 0, 0, 0}, "M"),
                                               DeviceSegment({Buffer({{12, Filled(4, 2)}})}, 0, 0, -1, "Second")});
  const std::uint8_t* seg = Load(p);
  ASSERT_NE(seg, nullptr);
  // Both device segments match the type, and the one listed first in the package wins. The name
  // starts at byte 12 of a segment, behind three 32-bit fields.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seg + 12)), "First");
  EXPECT_EQ(Get32(norl_find_seg_in_pkg(hw_.get(), NORL_SEG_TYPE_METADATA, static_cast<const std::uint8_t*>(bytes_.get()))), 1u);
  EXPECT_EQ(norl_find_seg_in_pkg(hw_.get(), 0x11, static_cast<const std::uint8_t*>(bytes_.get())), nullptr);
}

// ---- update buffers ----

class NorlUpdateBuf : public ::testing::Test {
 protected:
  void TearDown() override { norl_free_update_buf(hw_.get(), ub_); }
  std::unique_ptr<NORL_HW> hw_ = std::make_unique<NORL_HW>();
  // Initialised from hw_, so it has to stay declared after it: members are initialised in order of
  // declaration. gtest builds a new fixture for each test, which gives each its own empty buffer.
  NORL_UPDATE_BUF* ub_ = norl_new_update_buf(hw_.get());
};

TEST_F(NorlUpdateBuf, ReservationLimits) {
  ASSERT_NE(ub_, nullptr);
  EXPECT_EQ(norl_update_buf_section_count(ub_), 0);
  EXPECT_EQ(norl_update_buf_free_space(ub_), 4092);
  // No entry reserved: no section.
  EXPECT_EQ(norl_update_buf_add_section(ub_, 12, 4), nullptr);
  EXPECT_EQ(norl_update_buf_reserve(ub_, 500), NORL_SUCCESS);
  // 500 + 11 = 511 entries, the most a buffer can have; the next line's 512th is refused. Then
  // 4096 - 4 - 8 x 511 leaves 4 bytes of free space.
  EXPECT_EQ(norl_update_buf_reserve(ub_, 11), NORL_SUCCESS);
  EXPECT_EQ(norl_update_buf_reserve(ub_, 1), NORL_ERR_CFG);
  EXPECT_EQ(norl_update_buf_free_space(ub_), 4096 - 4 - 8 * 511);
  // Giving back more than the 511 reserved fails and changes nothing, as the next step shows: 511
  // - 510 leaves one entry and 4084 free bytes.
  EXPECT_EQ(norl_update_buf_unreserve(ub_, 512), NORL_ERR_CFG);
  EXPECT_EQ(norl_update_buf_unreserve(ub_, 510), NORL_SUCCESS);
  EXPECT_EQ(norl_update_buf_free_space(ub_), 4096 - 4 - 8);
  ASSERT_NE(norl_update_buf_add_section(ub_, 12, 4), nullptr);
  // Once a section is in, the reservation is fixed.
  EXPECT_EQ(norl_update_buf_reserve(ub_, 1), NORL_ERR_CFG);
  EXPECT_EQ(norl_update_buf_unreserve(ub_, 1), NORL_ERR_CFG);
  // Every reserved entry used.
  EXPECT_EQ(norl_update_buf_add_section(ub_, 12, 4), nullptr);
  EXPECT_EQ(norl_update_buf_reserve(nullptr, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_update_buf_unreserve(nullptr, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_update_buf_section_count(nullptr), 0);
  EXPECT_EQ(norl_update_buf_free_space(nullptr), 0);
}

TEST_F(NorlUpdateBuf, SectionsAreAlignedAndRecorded) {
  ASSERT_EQ(norl_update_buf_reserve(ub_, 3), NORL_SUCCESS);  // data end 28
  // Type 0 and size 0 are refused without using up an entry or moving the data end: the first good
  // section still lands at 28, which is 4 + 3 x 8.
  EXPECT_EQ(norl_update_buf_add_section(ub_, 0, 4), nullptr);
  EXPECT_EQ(norl_update_buf_add_section(ub_, 12, 0), nullptr);
  std::uint8_t* a = norl_update_buf_add_section(ub_, 13, 6);
  std::uint8_t* b = norl_update_buf_add_section(ub_, 14, 5);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::uint8_t* data = norl_update_buf_data(ub_);
  EXPECT_EQ(a - data, 28);
  EXPECT_EQ(b - data, 36);  // 34 rounded up
  // The header counts the sections added, not the three entries reserved. The data end after it is
  // 36 + 5 = 41, left unrounded; rounding up to a multiple of 4 takes place when the next section
  // is placed.
  EXPECT_EQ(Get16(data), 2);
  EXPECT_EQ(Get16(data + 2), 41);
  EXPECT_EQ(Get32(data + 4), 13u);
  EXPECT_EQ(Get16(data + 8), 28);
  EXPECT_EQ(Get16(data + 10), 6);
  EXPECT_EQ(Get32(data + 12), 14u);
  EXPECT_EQ(Get16(data + 16), 36);
  EXPECT_EQ(Get16(data + 18), 5);
  // The rest of the buffer: 4096 - 44 = 4052 bytes fit, 4053 do not.
  EXPECT_EQ(norl_update_buf_add_section(ub_, 15, 4053), nullptr);
  EXPECT_NE(norl_update_buf_add_section(ub_, 15, 4052), nullptr);
  EXPECT_EQ(norl_update_buf_free_space(ub_), 0);
}

TEST_F(NorlUpdateBuf, OneReservedEntryHolds4084Bytes) {
  ASSERT_EQ(norl_update_buf_reserve(ub_, 1), NORL_SUCCESS);
  EXPECT_EQ(norl_update_buf_add_section(ub_, 12, 4093), nullptr);
  EXPECT_EQ(norl_update_buf_add_section(ub_, 12, 4085), nullptr);
  EXPECT_NE(norl_update_buf_add_section(ub_, 12, 4084), nullptr);

  std::uint8_t* section = nullptr;
  // One call allocates the buffer, reserves one entry and adds the section, and hands the
  // section's data back through the last argument. 92 bytes are a 4-byte header and one 88-byte
  // tunnel entry.
  NORL_UPDATE_BUF* single = norl_new_single_section_buf(hw_.get(), 56, 92, &section);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(section - norl_update_buf_data(single), 12);
  EXPECT_EQ(norl_update_buf_section_count(single), 1);
  norl_free_update_buf(hw_.get(), single);
  // Cleared so that the check after the failed call shows that no pointer was handed out, not a
  // leftover from the buffer just freed.
  section = nullptr;
  EXPECT_EQ(norl_new_single_section_buf(hw_.get(), 56, 4085, &section), nullptr);
  EXPECT_EQ(section, nullptr);
}

// ---- download, update and package list through the simulated firmware ----

// Block 0 packet-type groups: count, first index, one byte each.
std::vector<std::uint8_t> PtypeGroups(std::uint16_t first, std::vector<std::uint8_t> groups) {
  std::vector<std::uint8_t> d(4, 0);
  Put16(d, 0, static_cast<std::uint16_t>(groups.size()));
  Put16(d, 2, first);
  d.insert(d.end(), groups.begin(), groups.end());
  return d;
}

// A package of n configuration buffers (buffer i sets packet types 10i..10i+3
// of block 0 to groups i+1..i+4), then the given trailing buffers.
std::vector<std::uint8_t> ConfigPackage(int n, std::vector<std::vector<std::uint8_t>> trailing = {},
                                        const std::string& name = "Pipeline A") {
  std::vector<std::vector<std::uint8_t>> buffers;
  for (int i = 0; i < n; ++i) {
    // For buffer 1 this is 2, so packet types 10, 11, 12 and 13 get groups 2, 3, 4 and 5. Tests
    // check single values from this pattern to tell which buffers were applied.
    const auto g = static_cast<std::uint8_t>(i + 1);
    std::vector<Section> sections = {{12, PtypeGroups(static_cast<std::uint16_t>(10 * i),
                                                      {g, static_cast<std::uint8_t>(g + 1), static_cast<std::uint8_t>(g + 2),
                                                       static_cast<std::uint8_t>(g + 3)})}};
    // The firmware names what it runs by the identity section (type 11):
    // version and name, which the host never reads from it.
    if (i == 0) {
      std::vector<std::uint8_t> identity = {1, 4, 0, 2};
      // 4 version bytes and a 32-byte name field. The copy below does not check the length, so the
      // name may have at most 32 characters.
      identity.resize(36, 0);
      std::memcpy(identity.data() + 4, name.data(), name.size());
      sections.insert(sections.begin(), Section{11, identity});
    }
    buffers.push_back(Buffer(sections));
  }
  for (auto& b : trailing) buffers.push_back(std::move(b));
  // Gives the metadata segment the same version and name as the identity section, so that what the
  // host reads from the package and what the firmware reports as active agree.
  return Package({MetadataSegment({1, 4, 0, 2}, name), DeviceSegment(buffers, 1, 2)});
}

std::vector<std::uint8_t> TunnelBuffer(const std::vector<std::uint16_t>& addresses) {
  return Buffer({{56, pkg::TunnelEntries(addresses)}});
}

std::vector<std::uint8_t> LabelBuffer(const std::vector<std::pair<std::uint16_t, std::string>>& labels) {
  return Buffer({{0x80000018, pkg::Labels(labels)}});
}

class NorlPkgFirmware : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
  }
  void TearDown() override {
    // Runs after every test here, including those that loaded nothing, whose load failed, or that
    // already freed the copy themselves. Both releases use hw_, so they come before the base class
    // takes its part down.
    norl_free_pkg_copy(&hw_);
    norl_release_hw_tables(&hw_);
    NorlTest::TearDown();
  }
  // The cast is unchecked: it relies on the device being a ModelDevice, so tests of this fixture
  // have to be declared with NORL_MODEL_TEST.
  sim::NorlPipeline& pipe() { return static_cast<ModelDevice&>(dev()).model().firmware().pipeline(); }
  // Returns copies, so the result stays usable after ClearCommands.
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }
  NORL_STATUS Load(const std::vector<std::uint8_t>& package) {
    return norl_copy_and_init_pkg(&hw_, package.data(), static_cast<std::uint32_t>(package.size()));
  }
  // Whether p lies inside the private copy.
  bool InCopy(const void* p) const {
    // Used to check that pointers in hw_ lead into the driver's own copy and not into the caller's
    // package, which may be gone after the load. The range excludes its end, and without a copy
    // nothing lies inside.
    const auto* b = static_cast<const std::uint8_t*>(p);
    return hw_.pkg_copy != nullptr && b >= hw_.pkg_copy && b < hw_.pkg_copy + hw_.pkg_size;
  }
};

NORL_MODEL_TEST(NorlPkgFirmware, DownloadEndsBeforeTheFirstMetadataBuffer) {
  const std::vector<std::uint8_t> package = ConfigPackage(2, {LabelBuffer({{1, "X"}}), Buffer({{12, PtypeGroups(500, {9})}})});
  ASSERT_EQ(Load(package), NORL_SUCCESS) << Log();
  // The segment has four buffers, but the third holds a label section and ends the download. The
  // last flag must therefore sit on the second buffer, the last one sent, and not on the last one
  // in the table.
  ASSERT_EQ(pipe().downloads().size(), 2u);
  EXPECT_FALSE(pipe().downloads()[0].last);
  EXPECT_TRUE(pipe().downloads()[1].last);
  // A download sends whole buffers, whatever their data end. Updates differ: they send just the
  // bytes up to the data end.
  for (const SeenCommand& c : CommandsOf(0x0C40)) EXPECT_EQ(c.desc.datalen, 4096);
  // Applied: buffer 1 set packet types 10-13; the buffer after the metadata never came.
  EXPECT_EQ(pipe().ptype_group(0, 2), 3);
  EXPECT_EQ(pipe().ptype_group(0, 13), 5);
  EXPECT_EQ(pipe().ptype_group(0, 500), 0);
  EXPECT_FALSE(dev().HoldsResource(4));
  ASSERT_NE(hw_.seg, nullptr);
  EXPECT_TRUE(InCopy(hw_.seg));
  EXPECT_EQ(hw_.pkg_size, package.size());
  // 11 bytes take in the terminator behind the ten characters, so a longer name with the same
  // beginning would fail.
  EXPECT_EQ(std::memcmp(hw_.pkg_name, "Pipeline A", 11), 0);
  EXPECT_EQ(hw_.pkg_ver[1], 4);
  EXPECT_EQ(std::memcmp(hw_.norl_seg_name, "Norl Device Segment", 20), 0);
  EXPECT_EQ(hw_.norl_seg_ver[3], 8);
  // The firmware's list names the active package from the download.
  EXPECT_EQ(std::string(hw_.active_pkg_name, strnlen(hw_.active_pkg_name, 32)), "Pipeline A");
  EXPECT_EQ(hw_.active_pkg_in_nvm, 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Seg buf count: 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Pkg: 1.4.0.2, Pipeline A\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Norl Pkg: 2.4.6.8, Norl Device Segment\n"), std::string::npos) << log;
  EXPECT_NE(log.find(",Pipeline A,A\n"), std::string::npos) << log;
}

// The writes of the two pipeline registers a load makes, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PipelineRegisterWrites(Device& dev) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  for (const auto& w : dev.Writes()) {
    if (w.first == 0x20F0FC || w.first == 0x20F108) found.push_back(w);
  }
  return found;
}

NORL_MODEL_TEST(NorlPkgFirmware, ASingleBufferIsTheLast) {
  // A refused load leaves the pipeline registers alone; a good one sets them.
  pipe().config().refuse_buffer = 0;
  dev().ClearWrites();
  EXPECT_EQ(Load(ConfigPackage(1)), NORL_ERR_AQ_ERROR);
  EXPECT_TRUE(PipelineRegisterWrites(dev()).empty());
  pipe().config().refuse_buffer.reset();
  // Drops the record of the refused download, so the count below covers the second load alone. The
  // register writes are deliberately not cleared: the exact list at the end covers both loads.
  pipe().ClearRecords();
  ASSERT_EQ(Load(ConfigPackage(1)), NORL_SUCCESS) << Log();
  ASSERT_EQ(pipe().downloads().size(), 1u);
  EXPECT_TRUE(pipe().downloads()[0].last);
  EXPECT_TRUE(pipe().loaded());
  EXPECT_EQ(PipelineRegisterWrites(dev()),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x20F0FC, 0xFFFFFFFFu}, {0x20F108, 0x0000FFFFu}}));
}

NORL_MODEL_TEST(NorlPkgFirmware, AMetadataFirstBufferSendsNothingAndTakesNoLock) {
  std::vector<std::uint8_t> package = ConfigPackage(0, {LabelBuffer({{1, "X"}}), Buffer({{12, PtypeGroups(0, {1})}})});
  // Works on the test's own bytes without going through the private copy, so that
  // norl_download_pkg can be called by itself. Nothing to send counts as success, and the lock
  // request, opcode 0x0008, must not go out either.
  std::uint8_t* seg = norl_find_seg_in_pkg(&hw_, NORL_SEG_TYPE_NORL, package.data());
  dev().ClearCommands();
  EXPECT_EQ(norl_download_pkg(&hw_, seg), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x0C40).empty());
  EXPECT_TRUE(CommandsOf(0x0008).empty());
  EXPECT_FALSE(pipe().loaded());
  EXPECT_EQ(norl_download_pkg_bufs(&hw_, nullptr, 1), NORL_ERR_PARAM);
  // The buffer table starts with its 32-bit count, so the first buffer is 4 bytes in. The pointer
  // is good here and it is the count of 0 that is refused.
  EXPECT_EQ(norl_download_pkg_bufs(&hw_, norl_find_buf_table(seg) + 4, 0), NORL_ERR_PARAM);
}

NORL_MODEL_TEST(NorlPkgFirmware, ARefusedBufferEndsTheDownload) {
  pipe().config().refuse_buffer = 3;
  pipe().config().refuse_code = 26;
  EXPECT_EQ(Load(ConfigPackage(10)), NORL_ERR_AQ_ERROR);
  ASSERT_EQ(pipe().downloads().size(), 4u);  // buffers 4-9 never sent
  // The refusal's offset and info values come from the model's own record, so the expected log
  // line below follows whatever the model answered instead of fixed numbers.
  const sim::NorlPackageAnswer refusal = pipe().downloads()[3].answer;
  EXPECT_EQ(refusal.rc, 26);
  EXPECT_EQ(hw_.pkg_dwnld_status, 26u);
  EXPECT_FALSE(dev().HoldsResource(4));
  EXPECT_FALSE(pipe().loaded());
  // With no earlier package loaded, a failed load leaves neither a copy nor a segment pointer
  // behind. The firmware's code, 26, survives in pkg_dwnld_status for the caller to look up.
  EXPECT_EQ(hw_.pkg_copy, nullptr);
  EXPECT_EQ(hw_.seg, nullptr);
  const std::string log = Log();
  const std::string line = "Pkg download failed: err -100 off " + std::to_string(refusal.error_offset) + " inf " +
                           std::to_string(refusal.error_info) + "\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("package load failed, -100\n"), std::string::npos) << log;
}

// Through the command window the refusal's code is the window's answer.
NORL_MODEL_TEST(NorlPkgFirmware, TheRefusalCodeComesThroughTheWindowToo) {
  UseWindow();
  pipe().config().refuse_buffer = 1;
  pipe().config().refuse_code = 26;
  EXPECT_EQ(Load(ConfigPackage(3)), NORL_ERR_AQ_ERROR) << Log();
  EXPECT_EQ(pipe().downloads().size(), 2u);
  EXPECT_EQ(hw_.pkg_dwnld_status, 26u);
  EXPECT_FALSE(dev().HoldsResource(4));
  // The same device must be able to load after a refusal, and the status must go back to 0 instead
  // of keeping the old 26.
  pipe().config().refuse_buffer.reset();
  ASSERT_EQ(Load(ConfigPackage(3)), NORL_SUCCESS) << Log();
  EXPECT_EQ(hw_.pkg_dwnld_status, 0u);
  EXPECT_TRUE(pipe().loaded());
}

NORL_MODEL_TEST(NorlPkgFirmware, APackageTheFirmwareRunsIsNoWork) {
  // The tables must exist before the load; otherwise the check that packet type 2 still has group
  // 0 would have nothing to look at. Had the package been applied, that group would be 3.
  ASSERT_EQ(norl_init_hw_tables(&hw_), NORL_SUCCESS);
  pipe().config().preloaded = true;
  // The preloaded setting is made first and the restart then brings the firmware up with a package
  // already running.
  pipe().Restart();
  EXPECT_EQ(Load(ConfigPackage(2, {TunnelBuffer({0x10}), LabelBuffer({{0x10, "TNL_VXLAN_PF0"}})})),
            NORL_ERR_AQ_NO_WORK);
  EXPECT_TRUE(CommandsOf(0x0C40).empty());
  EXPECT_EQ(hw_.pkg_copy, nullptr);
  EXPECT_EQ(hw_.seg, nullptr);
  EXPECT_EQ(hw_.tnl.count, 0);
  EXPECT_EQ(hw_.blk[0].ptype_raw[2], 0);  // no table filled
  const std::string log = Log();
  EXPECT_NE(log.find("package previously loaded - no work.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("package load failed, -103\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Global config lock: No work to do\n"), std::string::npos) << log;
}

// The tunnel table points into the loaded copy: a failed load keeps the
// table and the copy it points into, freeing the copy clears the table, and
// a successful reload moves both to the new copy.
NORL_MODEL_TEST(NorlPkgFirmware, TunnelEntriesFollowTheLoadedCopy) {
  ASSERT_EQ(norl_init_hw_tables(&hw_), NORL_SUCCESS);
  const std::vector<std::uint8_t> first =
      ConfigPackage(1, {TunnelBuffer({0x10, 0x11}), LabelBuffer({{0x10, "TNL_VXLAN_PF0"}, {0x11, "TNL_GENEVE_PF0"}})});
  ASSERT_EQ(Load(first), NORL_SUCCESS) << Log();
  // A label's value is matched with the address at the start of a tunnel entry: 0x10 and 0x11 each
  // have both, which gives two table rows.
  ASSERT_EQ(hw_.tnl.count, 2);
  ASSERT_TRUE(hw_.tnl.tbl[0].valid);
  EXPECT_TRUE(InCopy(hw_.tnl.tbl[0].tcam_entry));
  EXPECT_EQ(hw_.blk[0].ptype_raw[2], 3);
  const std::uint8_t* first_copy = hw_.pkg_copy;
  // A copy by value, compared byte for byte after each failed load, so that a change to any row or
  // to the count shows up.
  const NORL_TUNNEL_TABLE before = hw_.tnl;

  const std::vector<std::uint8_t> second =
      ConfigPackage(2, {TunnelBuffer({0x20}), LabelBuffer({{0x20, "TNL_VXLAN_PF0"}})}, "Pipeline B");
  // The firmware already runs the first: no work, nothing changes.
  EXPECT_EQ(Load(second), NORL_ERR_AQ_NO_WORK);
  EXPECT_EQ(hw_.pkg_copy, first_copy);
  EXPECT_EQ(std::memcmp(&hw_.tnl, &before, sizeof(before)), 0);
  // A refused download likewise.
  pipe().Restart();
  pipe().config().refuse_buffer = 1;
  EXPECT_EQ(Load(second), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.pkg_copy, first_copy);
  EXPECT_EQ(std::memcmp(&hw_.tnl, &before, sizeof(before)), 0);
  // Reads through the stored pointer, not just compares it: had the failed load freed the old
  // copy, this would be a read of freed memory.
  EXPECT_EQ(Get16(hw_.tnl.tbl[0].tcam_entry), 0x10);

  // A successful reload: the table and the segment point into the new copy.
  pipe().config().refuse_buffer.reset();
  pipe().Restart();
  ASSERT_EQ(Load(second), NORL_SUCCESS) << Log();
  EXPECT_NE(hw_.pkg_copy, nullptr);
  // One row, not three: the table is rebuilt for the new package, not added to.
  ASSERT_EQ(hw_.tnl.count, 1);
  EXPECT_TRUE(InCopy(hw_.tnl.tbl[0].tcam_entry));
  EXPECT_EQ(Get16(hw_.tnl.tbl[0].tcam_entry), 0x20);
  EXPECT_TRUE(InCopy(hw_.seg));

  norl_free_pkg_copy(&hw_);
  EXPECT_EQ(hw_.pkg_copy, nullptr);
  EXPECT_EQ(hw_.pkg_size, 0u);
  EXPECT_EQ(hw_.seg, nullptr);
  EXPECT_EQ(hw_.tnl.count, 0);
  for (const NORL_TUNNEL_ENTRY& e : hw_.tnl.tbl) {
    EXPECT_EQ(e.tcam_entry, nullptr);
    EXPECT_FALSE(e.valid);
  }
}

// The list holds four entries whatever count the firmware claims; the
// active one names the package, its N flag kept.
NORL_MODEL_TEST(NorlPkgFirmware, ThePackageListIsReadUpToItsFourthEntry) {
  ASSERT_EQ(norl_get_pkg_info(&hw_), NORL_SUCCESS) << Log();
  EXPECT_EQ(std::string(hw_.active_pkg_name, strnlen(hw_.active_pkg_name, 32)), pipe().config().nvm_default.name);
  // Before any load the active package is the firmware's default from flash, shown by the flags AN
  // in the log. After the load below it keeps its N but loses the A to Pipeline A.
  EXPECT_EQ(hw_.active_pkg_in_nvm, 1);
  EXPECT_NE(Log().find("Pkg[0]: 1.2.0.0,Norl Default Pipeline,AN\n"), std::string::npos) << Log();

  ASSERT_EQ(Load(ConfigPackage(1)), NORL_SUCCESS) << Log();
  pipe().config().info_list_count = 5;
  // Without this the lines logged by the first listing and by the load would still be there and
  // could satisfy the searches below.
  ClearLog();
  ASSERT_EQ(norl_get_pkg_info(&hw_), NORL_SUCCESS) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Pkg[0]: 1.2.0.0,Norl Default Pipeline,N\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Pkg[1]: 1.4.0.2,Pipeline A,A\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Pkg[3]: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Pkg[4]"), std::string::npos) << log;
  EXPECT_EQ(std::string(hw_.active_pkg_name, strnlen(hw_.active_pkg_name, 32)), "Pipeline A");
  EXPECT_EQ(hw_.active_pkg_ver[1], 4);
  EXPECT_EQ(hw_.active_pkg_in_nvm, 0);
}

NORL_MODEL_TEST(NorlPkgFirmware, AMissingSegmentOrPackageStopsTheLoad) {
  EXPECT_EQ(norl_copy_and_init_pkg(&hw_, nullptr, 10), NORL_ERR_PARAM);
  const std::vector<std::uint8_t> good = ConfigPackage(1);
  EXPECT_EQ(norl_copy_and_init_pkg(&hw_, good.data(), 0), NORL_ERR_PARAM);
  // No metadata segment; a metadata segment too short for its name.
  EXPECT_EQ(Load(Package({DeviceSegment({Buffer({{12, PtypeGroups(0, {1})}})})})), NORL_ERR_CFG);
  EXPECT_NE(Log().find("Did not find metadata segment in driver package\n"), std::string::npos);
  EXPECT_EQ(Load(Package({MetadataSegment({1, 0, 0, 0}, "Short", 83), DeviceSegment({Buffer({{12, PtypeGroups(0, {1})}})})})),
            NORL_ERR_CFG);
  EXPECT_EQ(Load(Package({MetadataSegment({1, 0, 0, 0}, "Only")})), NORL_ERR_CFG);
  EXPECT_NE(Log().find("Did not find norl segment in driver package\n"), std::string::npos);
  std::vector<std::uint8_t> bad = good;
  bad[0] = 2;
  EXPECT_EQ(Load(bad), NORL_ERR_CFG);
  EXPECT_NE(Log().find("failed to verify pkg (err: -12)\n"), std::string::npos);
  EXPECT_TRUE(CommandsOf(0x0C40).empty());
  EXPECT_EQ(hw_.pkg_copy, nullptr);
}

// Builds update buffer i with one packet-type section of i + 1 entries.
NORL_MODEL_TEST(NorlPkgFirmware, UpdatesFlagOnlyTheLastAndSendTheirDataEnd) {
  ASSERT_EQ(Load(ConfigPackage(1)), NORL_SUCCESS) << Log();
  std::unique_ptr<NORL_UPDATE_BUF[]> bufs(new NORL_UPDATE_BUF[3]());
  std::vector<std::uint16_t> ends;
  for (int i = 0; i < 3; ++i) {
    NORL_UPDATE_BUF& ub = bufs[i];
    // These buffers are zeroed array elements and do not come from norl_new_update_buf, so the
    // data end has to be set to 4, the size of the header, before anything is reserved. Reserving
    // one entry then moves it to 12.
    norl_pkg_wr16(ub.buf + 2, 4);
    ASSERT_EQ(norl_update_buf_reserve(&ub, 1), NORL_SUCCESS);
    std::uint8_t* data = norl_update_buf_add_section(&ub, 12, static_cast<std::uint16_t>(4 + i + 1));
    ASSERT_NE(data, nullptr);
    norl_pkg_wr16(data, static_cast<std::uint16_t>(i + 1));
    norl_pkg_wr16(data + 2, static_cast<std::uint16_t>(200 + 10 * i));
    for (int k = 0; k <= i; ++k) data[4 + k] = static_cast<std::uint8_t>(0x40 + i);
    // The data ends come out as 12 + 5 = 17, 18 and 19. They are kept to compare with the length
    // each update command carries.
    ends.push_back(Get16(ub.buf + 2));
  }
  dev().ClearCommands();
  ASSERT_EQ(norl_send_update_bufs(&hw_, bufs.get(), 3), NORL_SUCCESS) << Log();
  const std::vector<SeenCommand> sent = CommandsOf(0x0C42);
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].desc.datalen, ends[i]) << i;
    // Bit 0 of descriptor byte 16 marks the last buffer of a series. It may be set on the third
    // command alone, since the three belong to one change.
    EXPECT_EQ(norl_desc_get8(&sent[i].desc, 16) & 1, i == 2 ? 1 : 0) << i;
  }
  EXPECT_EQ(pipe().ptype_group(0, 200), 0x40);
  // The third buffer covers packet types 220 to 222 with group 0x42, so 221 lies in its middle and
  // shows that more than the first entry was taken.
  EXPECT_EQ(pipe().ptype_group(0, 221), 0x42);
  EXPECT_FALSE(dev().HoldsResource(3));
  // The change lock was asked for writing, with its 30 s.
  const std::vector<SeenCommand> requests = CommandsOf(0x0008);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(norl_desc_get16(&requests[0].desc, 16), 3);
  EXPECT_EQ(norl_desc_get16(&requests[0].desc, 18), 2);
  EXPECT_EQ(norl_desc_get32(&requests[0].desc, 20), 30000u);
}

NORL_MODEL_TEST(NorlPkgFirmware, ARefusedUpdateStopsAndGivesTheLockBack) {
  ASSERT_EQ(Load(ConfigPackage(1)), NORL_SUCCESS) << Log();
  std::unique_ptr<NORL_UPDATE_BUF[]> bufs(new NORL_UPDATE_BUF[3]());
  for (int i = 0; i < 3; ++i) {
    norl_pkg_wr16(bufs[i].buf + 2, 4);
    ASSERT_EQ(norl_update_buf_reserve(&bufs[i], 1), NORL_SUCCESS);
    std::uint8_t* data = norl_update_buf_add_section(&bufs[i], 12, 5);
    norl_pkg_wr16(data, 1);
    norl_pkg_wr16(data + 2, static_cast<std::uint16_t>(300 + i));
    data[4] = 7;
  }
  // Counted from 1, unlike refuse_buffer: the second update is refused, so two commands are seen
  // and the third buffer, the one for packet type 302, is not sent.
  pipe().config().refuse_updates = {2};
  pipe().config().update_refuse_code = 14;
  dev().ClearCommands();
  EXPECT_EQ(norl_send_update_bufs(&hw_, bufs.get(), 3), NORL_ERR_AQ_ERROR);
  ASSERT_EQ(CommandsOf(0x0C42).size(), 2u);
  EXPECT_FALSE(dev().HoldsResource(3));
  const sim::NorlPackageAnswer refusal = pipe().updates().back().answer;
  const std::string line = "Update pkg failed: err -100 off " + std::to_string(refusal.error_offset) + " inf " +
                           std::to_string(refusal.error_info) + "\n";
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  EXPECT_EQ(pipe().ptype_group(0, 302), 0);

  // Held elsewhere: the lock's failure comes back and nothing is sent.
  dev().SetForeignHolder(3, 20, false);
  dev().ClearCommands();
  EXPECT_NE(norl_send_update_bufs(&hw_, bufs.get(), 1), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x0C42).empty());
  EXPECT_EQ(norl_send_update_bufs(&hw_, nullptr, 1), NORL_ERR_PARAM);
}

NORL_MODEL_TEST(NorlPkgFirmware, UploadFillsABufferWithWhatTheFirmwareHolds) {
  std::vector<std::uint8_t> package = ConfigPackage(2);
  ASSERT_EQ(Load(package), NORL_SUCCESS) << Log();
  std::uint8_t* seg = norl_find_seg_in_pkg(&hw_, NORL_SEG_TYPE_NORL, package.data());
  // Skips the table's 4-byte count and the whole first buffer. The second buffer has a single
  // section, while the first also carries the identity section.
  std::uint8_t* buf = norl_find_buf_table(seg) + 4 + 4096;
  const std::vector<std::uint8_t> expected(buf, buf + 4096);
  // Bytes 8 and 10 of the buffer are the first section's offset and size, here 12 and 8. The
  // section's own 4-byte header, with count and first packet type, is kept, and bytes 16 to 19 are
  // cleared, so the groups 2 to 5 can come back only from the firmware.
  std::memset(buf + Get16(buf + 8) + 4, 0, Get16(buf + 10) - 4u);  // the elements cleared
  ASSERT_EQ(norl_aq_upload_section(&hw_, buf, Get16(buf + 2), nullptr), NORL_SUCCESS);
  // Compares the full 4096 bytes, so the upload must restore the cleared elements and leave
  // everything around them as it was.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4096), expected);
}

}  // namespace
}  // namespace norl_test
