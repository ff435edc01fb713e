/*
 * Tests a simulated packet-classification pipeline, and the builder that makes package files for
 * it, with googletest. The usual path in the pipeline tests is that the builder or MakeBuffer
 * produces configuration buffers, Pkg cuts them out of a built file, and a download hands them
 * over in order; tables, lookups or an upload then show the effect. Buffers before the last are
 * only staged, and the tables change once the last one is taken. Updates need a loaded package and
 * a held lock. The later tests send the same buffers as firmware commands through a bench, where
 * resource 4 guards downloads and resource 3 guards updates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/devices/norl_package.h"
#include "sim/devices/norl_package_builder.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reading a package the way its format defines it, independently of the builder.
struct Pkg {
  // Held by reference, so the file's bytes have to outlive the Pkg; Buffer returns copies that no
  // longer depend on them.
  const Bytes& b;
  std::uint32_t U32(std::size_t at) const { return Le32(&b[at]); }
  // Word 4 holds the segment count and the words from 8 on hold file offsets; the first word at
  // such an offset is the segment's type. 0 can stand for "not found" because the file's own
  // header lies there.
  std::uint32_t Segment(std::uint32_t type) const {
    for (std::uint32_t i = 0; i < U32(4); ++i)
      if (U32(U32(8 + 4 * i)) == type) return U32(8 + 4 * i);
    return 0;
  }
  // Offsets of the device segment's buffers.
  std::vector<std::size_t> Buffers() const {
    // Two counted tables, with records of 8 and of 4 bytes, lie before the buffer count, so each
    // count has to be read to find what follows it. The buffers come directly behind their count,
    // 4096 bytes apart.
    std::size_t at = Segment(0x10) + 44;
    at += 4 + 8 * std::size_t{U32(at)};
    at += 4 + 4 * std::size_t{U32(at)};
    std::vector<std::size_t> out;
    for (std::uint32_t i = 0; i < U32(at); ++i) out.push_back(at + 4 + 4096 * std::size_t{i});
    return out;
  }
  // at() throws std::out_of_range for an index past the buffer count, so a wrong index fails the
  // test instead of yielding unrelated bytes.
  Bytes Buffer(std::size_t i) const {
    const std::size_t at = Buffers().at(i);
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4096));
  }
};

// A configuration buffer with the given sections, packed from byte 4 + 8n on 4-byte boundaries.
Bytes MakeBuffer(const std::vector<std::pair<std::uint32_t, Bytes>>& sections, std::size_t size = 4096) {
  // The size is working room and has to hold the header, the entries and the data, as the writes
  // below are not checked against it.
  Bytes b(size, 0);
  std::size_t end = 4 + 8 * sections.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // Rounding the start rather than the end keeps padding out of the section size and out of the
    // final data end: with two sections, 7 bytes at 20 end at 27 and the next data starts at 28.
    end = (end + 3) & ~std::size_t{3};
    SetLe32(&b[4 + 8 * i], sections[i].first);
    SetLe16(&b[8 + 8 * i], static_cast<std::uint16_t>(end));
    SetLe16(&b[10 + 8 * i], static_cast<std::uint16_t>(sections[i].second.size()));
    std::copy(sections[i].second.begin(), sections[i].second.end(), b.begin() + static_cast<std::ptrdiff_t>(end));
    end += sections[i].second.size();
  }
  SetLe16(&b[0], static_cast<std::uint16_t>(sections.size()));
  SetLe16(&b[2], static_cast<std::uint16_t>(end));
  // A size below 4096 asks for a short buffer cut at its data end: one section of 6 bytes gives 12
  // + 6 = 18 bytes, whatever the room was. The floor of 12 is a header and one entry.
  if (size < 4096) b.resize(std::max<std::size_t>(end, 12));
  return b;
}

// Table section data: count, first index, elements.
Bytes TableData(std::uint16_t first, const Bytes& elements, std::size_t element_size) {
  // The elements are raw little-endian bytes, so their length has to be a multiple of
  // element_size: four bytes of size 2 give a count of 2.
  Bytes d(4, 0);
  SetLe16(&d[0], static_cast<std::uint16_t>(elements.size() / element_size));
  SetLe16(&d[2], first);
  d.insert(d.end(), elements.begin(), elements.end());
  return d;
}

// A TCAM key as the pipeline's key writer makes it: exact on the packet-type
// group and the VSI group value, don't care on the flags.
std::array<std::uint8_t, 10> ExactKey(std::uint8_t ptg, std::uint16_t vsig) {
  const std::array<std::uint8_t, 5> in{0, 0, ptg, static_cast<std::uint8_t>(vsig), static_cast<std::uint8_t>(vsig >> 8)};
  std::array<std::uint8_t, 10> k{};
  for (int j = 0; j < 5; ++j) {
    // A wanted 1 becomes key 0 with inverted key 1, a wanted 0 the reverse, and both bits set mean
    // don't care. Packet-type group 4 gives k[2] = 0xFB and k[7] = 0x04; group value 0x2007 gives
    // k[3], k[4] = 0xF8, 0xDF and k[8], k[9] = 0x07, 0x20.
    k[j] = static_cast<std::uint8_t>(j < 2 ? 0xFF : ~in[j]);
    k[5 + j] = static_cast<std::uint8_t>(j < 2 ? 0xFF : in[j]);
  }
  return k;
}

// Section data for TCAM entries: a two-byte count, then 13 bytes per entry, made of the index (low
// byte first), the 10 key bytes and the profile. Unlike table data, each entry carries its own
// index, so they may be sparse and in any order.
Bytes TcamData(const std::vector<std::pair<std::uint16_t, NorlTcamEntry>>& entries) {
  Bytes d(2, 0);
  SetLe16(&d[0], static_cast<std::uint16_t>(entries.size()));
  for (const auto& [index, e] : entries) {
    d.push_back(static_cast<std::uint8_t>(index));
    d.push_back(static_cast<std::uint8_t>(index >> 8));
    d.insert(d.end(), e.key.begin(), e.key.end());
    d.push_back(e.profile);
  }
  return d;
}

// Sends the buffers in order with the last flag on the final one, and stops at the first refusal
// so that the caller sees that answer. An empty list sends nothing and returns a default answer.
NorlPackageAnswer Load(NorlPipeline& p, const std::vector<Bytes>& buffers) {
  NorlPackageAnswer a;
  for (std::size_t i = 0; i < buffers.size() && a.rc == 0; ++i) a = p.Download(buffers[i], i + 1 == buffers.size(), true);
  return a;
}

// ---------------------------------------------------------------------------
// Builder

TEST(NorlPackageBuilder, WritesHeaderSegmentsBuffersAndLabelsInTheFormat) {
  NorlPackageBuilder builder;
  builder.Package({1, 2, 3, 4}, "Pipeline Alpha").Segment({5, 6, 7, 8}, "Device Alpha").SkippedTables(2, 3);
  builder.PtypeGroups(3, 10, {7, 8, 9}).Tunnels(1, 2, 1).MetadataBuffers(2);
  const Bytes b = builder.Build();
  const Pkg p{b};
  EXPECT_EQ(p.U32(0), 1u);  // format 1.0.0.0
  ASSERT_EQ(p.U32(4), 2u);
  const std::uint32_t meta = p.Segment(1);
  ASSERT_NE(meta, 0u);
  EXPECT_EQ(meta, builder.layout().metadata_offset);
  EXPECT_EQ(p.U32(meta + 8), 84u);
  EXPECT_EQ(p.U32(meta + 44), 0x04030201u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[meta + 52]), "Pipeline Alpha");
  const std::uint32_t dev = p.Segment(0x10);
  EXPECT_EQ(dev, builder.layout().device_offset);
  EXPECT_EQ(p.U32(dev + 4), 0x08070605u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[dev + 12]), "Device Alpha");
  EXPECT_EQ(dev + p.U32(dev + 8), b.size());
  // The two tables ahead of the buffer count have the 2 and 3 records asked for above: 2 * 8 = 16
  // and 3 * 4 = 12 bytes, each behind a four-byte count, so the buffer count lies 80 bytes into
  // the segment.
  EXPECT_EQ(builder.layout().buffer_table, dev + 44 + 4 + 16 + 4 + 12);

  // One configuration buffer (identity, packet-type groups, tunnels), then two metadata buffers.
  const std::vector<std::size_t> offsets = p.Buffers();
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(builder.layout().config_buffers, 1u);
  // Entry i of a buffer has its type at 4 + 8i, its data offset at 8 + 8i and its size at 10 + 8i;
  // the fixed offsets below follow from that.
  const Bytes first = p.Buffer(0);
  ASSERT_EQ(Le16(&first[0]), 3);
  EXPECT_EQ(Le32(&first[4]), 11u);
  const std::uint16_t identity = Le16(&first[8]);
  EXPECT_EQ(identity, 28);  // 4 + 3 entries, rounded to 4
  EXPECT_EQ(Le32(&first[identity]), 0x04030201u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&first[identity + 4]), "Pipeline Alpha");
  EXPECT_EQ(Le32(&first[12]), 42u);
  const std::uint16_t groups = Le16(&first[16]);
  EXPECT_EQ(groups % 4, 0);
  // Count and first index take 4 bytes and the three one-byte groups 3 more; the size does not
  // include padding.
  EXPECT_EQ(Le16(&first[18]), 7);
  EXPECT_EQ(Le16(&first[groups]), 3);
  EXPECT_EQ(Le16(&first[groups + 2]), 10);
  EXPECT_EQ(first[groups + 6], 9);
  EXPECT_EQ(Le32(&first[20]), 56u);
  const std::uint16_t tunnels = Le16(&first[24]);
  EXPECT_EQ(Le16(&first[26]), 4 + 3 * 88);
  EXPECT_EQ(Le16(&first[tunnels]), 3);
  EXPECT_EQ(Le16(&first[tunnels + 4]), 0x10);
  // The data end is the exact end of the last section, so it too is free of padding.
  EXPECT_EQ(Le16(&first[2]), tunnels + 4 + 3 * 88);

  const Bytes labels = p.Buffer(1);
  ASSERT_EQ(Le16(&labels[0]), 1);
  EXPECT_EQ(Le32(&labels[4]), 0x80000018u);
  const std::uint16_t at = Le16(&labels[8]);
  ASSERT_EQ(Le16(&labels[at]), 3);
  const char* names[] = {"TNL_VXLAN_PF1_0", "TNL_VXLAN_PF1_1", "TNL_GENEVE_PF1"};
  for (int i = 0; i < 3; ++i) {
    // A label record takes 66 bytes, a two-byte value and 64 for the name, so record i starts at 2
    // + 66i in the section. The values count up from 0x10, the same number the first tunnel entry
    // above begins with.
    EXPECT_EQ(Le16(&labels[at + 2 + 66 * i]), 0x10 + i);
    EXPECT_STREQ(reinterpret_cast<const char*>(&labels[at + 4 + 66 * i]), names[i]);
  }
  // Metadata sections have the top bit of the type set, as in the label section's 0x80000018.
  EXPECT_NE(Le32(&p.Buffer(2)[4]) & 0x80000000u, 0u);
}

TEST(NorlPackageBuilder, StartsANewBufferWhenASectionDoesNotFitOrWhenAsked) {
  NorlPackageBuilder builder;
  builder.WithoutMetadata().DeviceSegmentFirst();
  // With the 36-byte identity, the first buffer would need 4 + 3 * 8 + 36 + 4000 + 40 = 4104 bytes
  // to take section 18 as well, 8 too many. Section 19 would fit beside section 18, so its own
  // buffer comes from EndBuffer.
  builder.Section(17, Bytes(4000, 1)).Section(18, Bytes(40, 2)).EndBuffer().Section(19, Bytes(8, 3));
  const Bytes b = builder.Build();
  const Pkg p{b};
  EXPECT_EQ(p.U32(4), 1u);
  EXPECT_EQ(p.Segment(1), 0u);
  ASSERT_EQ(p.Buffers().size(), 3u);
  const Bytes b0 = p.Buffer(0), b1 = p.Buffer(1), b2 = p.Buffer(2);
  EXPECT_EQ(Le16(&b0[0]), 2);  // identity and the 4000-byte section
  EXPECT_EQ(Le16(&b1[0]), 1);
  EXPECT_EQ(Le32(&b1[4]), 18u);
  EXPECT_EQ(Le16(&b2[0]), 1);
  EXPECT_EQ(Le32(&b2[4]), 19u);
}

TEST(NorlPackageBuilder, SplitsLongTablesIntoSectionsThatFitAndRefusesWhatNoSectionHolds) {
  NorlPackageBuilder builder;
  std::vector<std::vector<NorlFvWord>> profiles;
  for (std::uint8_t p = 0; p < 30; ++p) profiles.push_back({{p, static_cast<std::uint16_t>(2 * p), 0}});
  std::vector<std::pair<std::uint16_t, NorlTcamEntry>> entries;
  // At 13 bytes each, 400 entries need 5200 bytes, more than one buffer holds, so the builder has
  // to split them. The indices run down from 511 to 112, which also shows that entries need not be
  // in ascending order.
  for (std::uint16_t i = 0; i < 400; ++i) entries.push_back({static_cast<std::uint16_t>(511 - i), {ExactKey(1, i), 7}});
  builder.FieldVectors(0, 10, profiles).Tcam(1, entries);
  const Bytes file = builder.Build();
  const Pkg p{file};
  NorlPipeline pipeline;
  std::vector<Bytes> buffers;
  for (std::uint32_t i = 0; i < builder.layout().config_buffers; ++i) buffers.push_back(p.Buffer(i));
  ASSERT_EQ(Load(pipeline, buffers).rc, 0);
  EXPECT_EQ(pipeline.field_vector(0, 10)[0], (NorlFvWord{0, 0, 0}));
  // Profile p was written at 10 + p with the word {p, 2p, 0}, so index 39 holds p = 29 and offset
  // 58. Index 40 is the first one past the run and has to stay untouched.
  EXPECT_EQ(pipeline.field_vector(0, 39)[0], (NorlFvWord{29, 58, 0}));
  EXPECT_EQ(pipeline.field_vector(0, 40)[0], NorlFvWord{});
  EXPECT_EQ(pipeline.tcam(1, 511), (NorlTcamEntry{ExactKey(1, 0), 7}));
  EXPECT_EQ(pipeline.tcam(1, 112), (NorlTcamEntry{ExactKey(1, 399), 7}));
  EXPECT_EQ(pipeline.tcam(1, 111), NorlTcamEntry{});
  // Reading back buffer by buffer shows that the pieces of a split table landed in their own
  // ranges and did not overwrite one another.
  for (const Bytes& buffer : buffers) {
    Bytes out;
    ASSERT_EQ(pipeline.Upload(buffer, out).rc, 0);
    EXPECT_EQ(out, buffer);
  }
  // 4084 is what remains of 4096 bytes after the 4-byte header and one 8-byte entry. One byte more
  // fits in no buffer, even one of its own, so Section throws at once rather than in Build.
  EXPECT_NO_THROW(NorlPackageBuilder().Section(17, Bytes(4084, 1)).Build());
  EXPECT_THROW(NorlPackageBuilder().Section(17, Bytes(4085, 1)), std::length_error);
  EXPECT_THROW(NorlPackageBuilder().Section(17, {}), std::length_error);
  // Block numbers run from 0 to 4; the checks here take the first value on either side.
  EXPECT_THROW(NorlPackageBuilder().FieldVectors(5, 0, {}), std::out_of_range);
  EXPECT_THROW(NorlPackageBuilder().PtypeGroups(-1, 0, {1}), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Download, tables, read-back

class NorlPipelineLoad : public ::testing::Test {
 protected:
  // Adds a few block 2 entries with known values to the typical package, then keeps its
  // configuration buffers as separate copies. Metadata buffers are left out, since they follow the
  // configuration buffers and are not downloaded.
  void SetUp() override {
    builder_ = NorlPackageBuilder::Typical();
    builder_.VsiGroups(2, 5, {0x2003, 0x2004}).Tcam(2, {{3, {ExactKey(1, 0x2003), 9}}}).Redirection(2, 1, {5, 6});
    file_ = builder_.Build();
    const Pkg p{file_};
    for (std::uint32_t i = 0; i < builder_.layout().config_buffers; ++i) config_.push_back(p.Buffer(i));
  }
  NorlPackageBuilder builder_;
  Bytes file_;
  std::vector<Bytes> config_;
};

TEST_F(NorlPipelineLoad, AppliesTheStageAtTheLastBufferAndReadsItBackAsTheFileHoldsIt) {
  NorlPipeline pipeline;
  ASSERT_GE(config_.size(), 1u);
  EXPECT_FALSE(pipeline.loaded());
  EXPECT_FALSE(pipeline.NoWork(2));
  // Not the last buffer: staged only.
  EXPECT_EQ(pipeline.Download(config_[0], false, true).rc, 0);
  EXPECT_FALSE(pipeline.loaded());
  EXPECT_EQ(pipeline.ptype_group(0, 1), 0);
  // Without this, the first buffer would still be staged and Load would send it again as a second
  // buffer of the same download.
  pipeline.DropStage();
  ASSERT_EQ(Load(pipeline, config_).rc, 0);
  EXPECT_TRUE(pipeline.loaded());
  EXPECT_TRUE(pipeline.NoWork(2));
  EXPECT_FALSE(pipeline.NoWork(1));
  ASSERT_TRUE(pipeline.downloaded());
  EXPECT_EQ(*pipeline.downloaded(), (NorlPackageIdentity{{1, 3, 7, 0}, "Norl Typical Pipeline"}));
  EXPECT_EQ(pipeline.ptype_group(0, 1), 2);
  // 159 = 22 * 7 + 5, so the expected group is 6. The package fills 160 groups, which makes index
  // 160 the first empty one.
  EXPECT_EQ(pipeline.ptype_group(0, 159), 1 + 159 % 7);
  EXPECT_EQ(pipeline.ptype_group(0, 160), 0);
  EXPECT_EQ(pipeline.vsi_group(2, 6), 0x2004);
  EXPECT_EQ(pipeline.redirection(2, 2), 6);
  EXPECT_EQ(pipeline.tcam(2, 3).profile, 9);
  const std::vector<NorlFvWord> fv = pipeline.field_vector(0, 1);
  ASSERT_EQ(fv.size(), 48u);
  EXPECT_EQ(fv[3], (NorlFvWord{32, 18, 0}));
  EXPECT_EQ(fv[4], (NorlFvWord{0xFF, 0x1FF, 0}));
  EXPECT_EQ(pipeline.tunnel_entries(56).size(), 12u);
  EXPECT_TRUE(pipeline.tunnel_ports().empty());  // the package's entries leave the port open

  // Every configuration buffer reads back as the file holds it.
  for (const Bytes& buffer : config_) {
    Bytes out;
    ASSERT_EQ(pipeline.Upload(buffer, out).rc, 0);
    EXPECT_EQ(out, buffer);
  }
  // Before any download the same request reads zeros where data was (headers kept).
  NorlPipeline empty;
  Bytes out;
  ASSERT_EQ(empty.Upload(config_[0], out).rc, 0);
  const std::uint16_t groups = Le16(&config_[0][16]);
  EXPECT_EQ(Le32(&out[groups]), Le32(&config_[0][groups]));  // count and first index
  // Only the 160 group bytes are compared with zero; the four bytes before them are the count and
  // first index, which tell the pipeline what to read and come back as they were sent.
  EXPECT_TRUE(std::all_of(out.begin() + groups + 4, out.begin() + groups + 4 + 160, [](std::uint8_t v) { return v == 0; }));
  const std::uint16_t identity = Le16(&config_[0][8]);
  EXPECT_EQ(Le32(&out[identity]), 0u);

  // A reset loses the package, and a download it interrupted.
  NorlPipeline interrupted;
  ASSERT_EQ(interrupted.Download(config_[0], false, true).rc, 0);
  for (NorlPipeline* p : {&pipeline, &interrupted}) p->Restart();
  EXPECT_FALSE(pipeline.loaded());
  EXPECT_EQ(pipeline.ptype_group(0, 1), 0);
  EXPECT_TRUE(pipeline.tunnel_entries(56).empty());
  // This single buffer completes a new download. Had the restart kept the staged buffer, its
  // packet-type groups would be applied here too and group 1 would read 2.
  ASSERT_EQ(interrupted.Download(MakeBuffer({{17, Bytes(4, 1)}}), true, true).rc, 0);
  EXPECT_TRUE(interrupted.loaded());
  EXPECT_EQ(interrupted.ptype_group(0, 1), 0);
}

TEST(NorlPipeline, SectionsOfOneUnknownTypeReadBackFromTheirOwnPlace) {
  NorlPackageBuilder b;
  // Same type but different lengths, and in different places because the identity precedes the
  // first one. A store keyed by type alone would return one section's bytes for both.
  b.Section(17, Bytes(8, 0x11)).EndBuffer().Section(17, Bytes(12, 0x22));
  const Bytes file = b.Build();
  const Pkg p{file};
  ASSERT_EQ(b.layout().config_buffers, 2u);
  NorlPipeline pipeline;
  ASSERT_EQ(Load(pipeline, {p.Buffer(0), p.Buffer(1)}).rc, 0);
  for (std::size_t i = 0; i < 2; ++i) {
    Bytes out;
    ASSERT_EQ(pipeline.Upload(p.Buffer(i), out).rc, 0);
    EXPECT_EQ(out, p.Buffer(i)) << "buffer " << i;
  }
  // The same place updated again replaces its copy instead of adding one.
  ASSERT_EQ(pipeline.Update(p.Buffer(1), true).rc, 0);
  EXPECT_EQ(pipeline.raw_sections().size(), 3u);  // the identity and the two
}

TEST_F(NorlPipelineLoad, SpoiledUpdatesAreTakenWholeOrRefusedWithoutAChange) {
  NorlPipeline pipeline;
  ASSERT_EQ(Load(pipeline, config_).rc, 0);
  const Bytes& reference = config_[0];
  // Reads the tables through the unspoiled request, so two snapshots differ only if the pipeline's
  // state behind those sections changed.
  auto snapshot = [&] {
    Bytes out;
    EXPECT_EQ(pipeline.Upload(reference, out).rc, 0);
    return out;
  };
  Bytes before = snapshot();
  std::uint32_t random = 12345;
  // The unsigned arithmetic wraps modulo 2^32 by definition, and the fixed seed makes each run
  // spoil the same bytes. The low 8 bits are dropped because they repeat with short periods in a
  // generator of this kind, and the callers take small remainders.
  auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 8; };
  int taken = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes spoiled = reference;
    // Spoil the header and section entries mostly, the data now and then.
    for (int n = 1 + static_cast<int>(next() % 3); n > 0; --n) {
      // About three picks in four fall into the first 64 bytes. Uniform picks over the whole
      // buffer would rarely hit the fields that decide whether an update is accepted.
      const std::size_t at = next() % 4 == 0 ? next() % spoiled.size() : next() % 64;
      spoiled[at] = static_cast<std::uint8_t>(next());
    }
    // About one round in eight also shortens the buffer, down to no bytes at all in the extreme
    // case.
    const std::size_t length = next() % 8 == 0 ? next() % spoiled.size() : spoiled.size();
    spoiled.resize(length);
    const NorlPackageAnswer a = pipeline.Update(spoiled, true);
    ASSERT_TRUE(a.rc == 0 || a.rc == 14) << a.rc;
    Bytes out;  // a read-back of the spoiled request stays inside it (the sanitizers watch)
    if (pipeline.Upload(spoiled, out).rc == 0) EXPECT_EQ(out.size(), spoiled.size());
    if (a.rc == 0) {
      ++taken;
      // An accepted spoiled update may have changed the tables, so later refusals have to be
      // compared with this new state, not with the original one.
      before = snapshot();
    } else {
      ++refused;
      // The read-back of the spoiled request came first, so this also shows that an upload changed
      // nothing.
      ASSERT_EQ(snapshot(), before) << "round " << round;
    }
  }
  // Guards the test itself: if nearly all rounds ended the same way, the checks of the other
  // outcome would hardly have run.
  EXPECT_GT(taken, 10);
  EXPECT_GT(refused, 100);
}

// One way to break CaseBuffer, with the error offset and information code the refusal has to
// report. The offset is a byte position in the buffer.
struct BadPackageBuffer {
  const char* name;
  std::function<void(Bytes&)> spoil;
  std::uint32_t offset;
  std::uint32_t info;
};

// googletest finds this by argument-dependent lookup and prints the case name on a failure;
// without it the report would show the raw bytes of the struct.
void PrintTo(const BadPackageBuffer& b, std::ostream* os) { *os << b.name; }

class NorlPipelineBadBuffers : public ::testing::TestWithParam<BadPackageBuffer> {};

// Buffer used by the cases: entries at 4 (vsi groups of block 1, 2 elements
// from 766) and 12 (a raw section); data at 20 and 28.
Bytes CaseBuffer() {
  return MakeBuffer({{23, TableData(766, {1, 0, 2, 0}, 2)}, {17, Bytes(4, 0xAB)}});
}

TEST_P(NorlPipelineBadBuffers, AreRefusedWithOffsetAndInformationAndDropTheStage) {
  NorlPipeline pipeline;
  // A good buffer staged first is lost with the refusal.
  const Bytes staged = MakeBuffer({{12, TableData(0, {4, 4, 4}, 1)}});
  ASSERT_EQ(pipeline.Download(staged, false, true).rc, 0);
  Bytes bad = CaseBuffer();
  ASSERT_EQ(pipeline.Download(bad, false, true).rc, 0) << "the unspoiled buffer is fine";
  // The check of the unspoiled buffer left it staged. Dropping the stage and staging the first
  // buffer again makes the refused buffer the only other one in the download.
  pipeline.DropStage();
  ASSERT_EQ(pipeline.Download(staged, false, true).rc, 0);
  GetParam().spoil(bad);
  const NorlPackageAnswer a = pipeline.Download(bad, true, true);
  EXPECT_EQ(a.rc, 14);
  EXPECT_EQ(a.error_offset, GetParam().offset);
  EXPECT_EQ(a.error_info, GetParam().info);
  EXPECT_FALSE(pipeline.loaded());
  ASSERT_EQ(pipeline.Download(MakeBuffer({{17, Bytes(4, 1)}}), true, true).rc, 0);
  EXPECT_TRUE(pipeline.loaded());
  // Section type 12 fills block 0's packet-type groups, so group 0 would read 4 here if the staged
  // buffer had survived.
  EXPECT_EQ(pipeline.ptype_group(0, 0), 0) << "the staged buffer went with the refusal";
  // The same spoiled buffer as an update changes nothing either.
  EXPECT_EQ(pipeline.Update(bad, true).rc, 14);
  EXPECT_EQ(pipeline.vsi_group(1, 766), 0);
}

// CaseBuffer's data end is 32. Four entries would need 4 + 4 * 8 = 36 bytes, and the one at 28 is
// the first that does not fit. A size of 5 takes the second section to 28 + 5 = 33, and data at 16
// lies inside the entries, which end at 20. Three elements need 4 + 6 = 10 bytes where the section
// has 8. Two elements from 766 fit, but from 767 they would reach 768, past the table. Entry
// faults report the entry's offset, content and table faults that of the data.
INSTANTIATE_TEST_SUITE_P(
    Cases, NorlPipelineBadBuffers,
    ::testing::Values(
        BadPackageBuffer{"NoSections", [](Bytes& b) { SetLe16(&b[0], 0); }, 0, kNorlPkgErrSectionCount},
        BadPackageBuffer{"Sections512", [](Bytes& b) { SetLe16(&b[0], 512); }, 0, kNorlPkgErrSectionCount},
        BadPackageBuffer{"DataEnd11", [](Bytes& b) { SetLe16(&b[2], 11); }, 2, kNorlPkgErrDataEnd},
        BadPackageBuffer{"DataEnd4097", [](Bytes& b) { SetLe16(&b[2], 4097); }, 2, kNorlPkgErrDataEnd},
        BadPackageBuffer{"EntriesPastDataEnd", [](Bytes& b) { SetLe16(&b[0], 4); }, 28, kNorlPkgErrEntry},
        BadPackageBuffer{"SectionPastDataEnd", [](Bytes& b) { SetLe16(&b[18], 5); }, 12, kNorlPkgErrEntry},
        BadPackageBuffer{"EmptySection", [](Bytes& b) { SetLe16(&b[18], 0); }, 12, kNorlPkgErrEntry},
        BadPackageBuffer{"DataOverEntries", [](Bytes& b) { SetLe16(&b[8], 16); }, 4, kNorlPkgErrEntry},
        BadPackageBuffer{"ElementsPastSection", [](Bytes& b) { SetLe16(&b[20], 3); }, 20, kNorlPkgErrContent},
        BadPackageBuffer{"WritePastTable", [](Bytes& b) { SetLe16(&b[22], 767); }, 20, kNorlPkgErrTable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorlPipeline, TcamAndTunnelSectionsAreCheckedByIndexAndSize) {
  NorlPipeline pipeline;
  // Updates are refused until a package is loaded, so a minimal one goes in first.
  ASSERT_EQ(pipeline.Download(MakeBuffer({{17, Bytes(4, 1)}}), true, true).rc, 0);
  const NorlTcamEntry e{ExactKey(1, 1), 1};
  EXPECT_EQ(pipeline.Update(MakeBuffer({{84, TcamData({{63, e}})}}, 100), true).rc, 0);
  EXPECT_EQ(pipeline.tcam(4, 63), e);
  const NorlPackageAnswer high = pipeline.Update(MakeBuffer({{84, TcamData({{1, e}, {64, e}})}}, 100), true);
  EXPECT_EQ(high.rc, 14);
  // The one section's data starts at 12, behind it come the two-byte count and the first 13-byte
  // entry, so the offset 27 names the second entry. Its index 64 is one past block 4's last.
  EXPECT_EQ(high.error_offset, 12u + 2 + 13);
  EXPECT_EQ(high.error_info, kNorlPkgErrTable);
  // The first entry was valid, yet it must not be written: the whole section is checked before
  // anything is applied.
  EXPECT_EQ(pipeline.tcam(4, 1), NorlTcamEntry{});
  Bytes tcam = TcamData({{1, e}});
  // The count now claims a second entry that the section's 15 bytes do not hold.
  SetLe16(&tcam[0], 2);
  EXPECT_EQ(pipeline.Update(MakeBuffer({{84, tcam}}, 100), true).error_info, kNorlPkgErrContent);
  Bytes tunnel(4 + 88, 0);
  SetLe16(&tunnel[0], 2);
  EXPECT_EQ(pipeline.Update(MakeBuffer({{56, tunnel}}, 200), true).error_info, kNorlPkgErrContent);
  SetLe16(&tunnel[0], 1);
  EXPECT_EQ(pipeline.Update(MakeBuffer({{56, tunnel}}, 200), true).rc, 0);
}

// ---------------------------------------------------------------------------
// Lookup

struct KeyBit {
  // One bit each of the key, of the inverted key and of the looked-up input, and whether that bit
  // alone lets the entry match.
  std::uint8_t key, inverted, input;
  bool match;
};

TEST(NorlPipeline, TcamBitsFollowKeyAndInvertedKey) {
  const KeyBit cases[] = {
      {1, 1, 0, true},  {1, 1, 1, true},    // don't care
      {0, 0, 0, false}, {0, 0, 1, false},   // never match
      {0, 1, 1, true},  {0, 1, 0, false},   // only a 1
      {1, 0, 0, true},  {1, 0, 1, false},   // only a 0
  };
  for (const KeyBit& c : cases) {
    // Bits 0, 13, 26 and 39 lie in bytes 0, 1, 3 and 4 at differing positions within the byte, so
    // a swapped byte or bit order would show.
    for (int bit = 0; bit < 40; bit += 13) {
      SCOPED_TRACE(::testing::Message() << int{c.key} << int{c.inverted} << int{c.input} << " bit " << bit);
      std::array<std::uint8_t, 10> key;
      // With all other bits set to don't care, the arbitrary input bytes cannot matter and the one
      // bit under test decides the result.
      key.fill(0xFF);
      std::array<std::uint8_t, 5> input{0x5A, 0xA5, 0x0F, 0xF0, 0x33};
      const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
      const std::size_t byte = static_cast<std::size_t>(bit / 8);
      if (!c.key) key[byte] = static_cast<std::uint8_t>(key[byte] & ~mask);
      if (!c.inverted) key[5 + byte] = static_cast<std::uint8_t>(key[5 + byte] & ~mask);
      input[byte] = static_cast<std::uint8_t>(c.input ? input[byte] | mask : input[byte] & ~mask);
      EXPECT_EQ(NorlTcamMatches(key, input), c.match);
    }
  }
}

TEST(NorlPipeline, LookupTakesTheLowestMatchingEntryAndItsProfilesFieldVector) {
  NorlPipeline pipeline;
  NorlPackageBuilder b;
  b.PtypeGroups(3, 26, {4}).PtypeGroups(3, 85, {5}).VsiGroups(3, 21, {0x2007});
  std::array<std::uint8_t, 10> disabled = ExactKey(4, 0x2007);
  disabled[0] = static_cast<std::uint8_t>(disabled[0] & ~1u);  // bit 0 of byte 0 never matches
  disabled[5] = static_cast<std::uint8_t>(disabled[5] & ~1u);
  // Entry 2 is the lowest with this group pair but cannot match, and 7 and 9 both do, so 7 has to
  // win. Entry 1 is listed last to show that the index decides, not the order of writing, and it
  // asks for group 5.
  b.Tcam(3, {{2, {disabled, 1}}, {7, {ExactKey(4, 0x2007), 2}}, {9, {ExactKey(4, 0x2007), 3}},
             {1, {ExactKey(5, 0x0007), 4}}});
  // The words go to profile 2, the one entry 7 names. The remaining words of the block's 24 are
  // left to the builder.
  b.FieldVectors(3, 2, {{{32, 12, 0}, {49, 0, 0}}});
  const Bytes file = b.Build();
  const Pkg p{file};
  ASSERT_EQ(Load(pipeline, {p.Buffer(0)}).rc, 0);
  const NorlPipelineMatch m = pipeline.Lookup(3, 26, 21);
  EXPECT_EQ(m.ptype_group, 4);
  EXPECT_EQ(m.vsi_group, 0x2007);
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.tcam_index, 7);
  EXPECT_EQ(m.profile, 2);
  ASSERT_EQ(m.field_vector.size(), 24u);
  EXPECT_EQ(m.field_vector[1], (NorlFvWord{49, 0, 0}));
  // Group 5 has an entry only for the VSI group value without the PF bits.
  EXPECT_FALSE(pipeline.Lookup(3, 85, 21).matched);
  EXPECT_FALSE(pipeline.Lookup(3, 26, 22).matched);
  EXPECT_FALSE(pipeline.Lookup(2, 26, 21).matched);
  // The nearest invalid block numbers on both sides give an empty match instead of an error.
  for (int block : {-1, 5}) {
    const NorlPipelineMatch none = pipeline.Lookup(block, 26, 21);
    EXPECT_FALSE(none.matched);
    EXPECT_EQ(none.ptype_group, 0);
    EXPECT_TRUE(pipeline.field_vector(block, 2).empty());
  }
}

// ---------------------------------------------------------------------------
// Updates and tunnels

TEST(NorlPipeline, TunnelPortsAreReadFromExactPortBytesOfTheKey) {
  NorlPipeline pipeline;
  NorlPackageBuilder b;
  b.TunnelEntries({0x21, 0x22});
  const Bytes file = b.Build();
  ASSERT_EQ(Load(pipeline, {Pkg{file}.Buffer(0)}).rc, 0);
  // The SDK's bind: key bytes 15-16 of each half get the port (key ~port, inverted port).
  std::array<std::uint8_t, 88> entry = NorlBuilderTunnelEntry(0x22);
  const std::uint16_t port = 4789;
  for (int i = 0; i < 2; ++i) {
    const auto v = static_cast<std::uint8_t>(port >> (8 * i));
    // An entry has its key at 4 and its inverted key at 24. Port 4789 is 0x12B5, low byte first:
    // bytes 19 and 20 become 0x4A and 0xED, bytes 39 and 40 become 0xB5 and 0x12.
    entry[static_cast<std::size_t>(4 + 15 + i)] = static_cast<std::uint8_t>(~v);
    entry[static_cast<std::size_t>(24 + 15 + i)] = v;
  }
  Bytes section(4, 0);
  SetLe16(&section[0], 1);
  section.insert(section.end(), entry.begin(), entry.end());
  ASSERT_EQ(pipeline.Update(MakeBuffer({{56, section}, {66, section}}, 400), true).rc, 0);
  EXPECT_EQ(pipeline.tunnel_ports(56), (std::vector<NorlTunnelPort>{{0x22, 4789}}));
  EXPECT_EQ(pipeline.tunnel_ports(66), (std::vector<NorlTunnelPort>{{0x22, 4789}}));
  // Half a port (one byte exact) is no port.
  entry[4 + 16] = 0xFF;
  entry[24 + 16] = 0xFF;
  std::copy(entry.begin(), entry.end(), section.begin() + 4);
  ASSERT_EQ(pipeline.Update(MakeBuffer({{56, section}}, 400), true).rc, 0);
  EXPECT_TRUE(pipeline.tunnel_ports(56).empty());
  // The updates carried the entry for 0x22 alone; the package's other entry has to remain as it
  // was.
  EXPECT_EQ(pipeline.tunnel_entries(56).at(0x21), NorlBuilderTunnelEntry(0x21));
}

TEST(NorlPipeline, UpdatesNeedTheLockAndAPackageAndCanBeRefusedByCount) {
  NorlPackageConfig config;
  // Updates are counted from 1, and refused ones count too. The calls below are 1 (no package), 2
  // (no lock), 3 (refused by this setting) and 4 (taken).
  config.refuse_updates = {3};
  config.update_refuse_code = 26;
  NorlPipeline pipeline(config);
  const Bytes update = MakeBuffer({{43, TableData(5, {0x05, 0x20}, 2)}}, 64);
  EXPECT_EQ(pipeline.Update(update, true).rc, 21);
  ASSERT_EQ(pipeline.Download(MakeBuffer({{17, Bytes(4, 1)}}), true, true).rc, 0);
  EXPECT_EQ(pipeline.Update(update, false).rc, 1);
  const NorlPackageAnswer refused = pipeline.Update(update, true);
  EXPECT_EQ(refused.rc, 26);
  EXPECT_EQ(refused.error_info, kNorlPkgErrRefused);
  EXPECT_EQ(pipeline.vsi_group(3, 5), 0);
  EXPECT_EQ(pipeline.Update(update, true).rc, 0);
  // The element bytes 0x05, 0x20 are little-endian, and section type 43 writes block 3's VSI
  // groups.
  EXPECT_EQ(pipeline.vsi_group(3, 5), 0x2005);
  ASSERT_EQ(pipeline.updates().size(), 4u);
  EXPECT_EQ(pipeline.updates()[3].types, (std::vector<std::uint32_t>{43}));
  EXPECT_EQ(pipeline.updates()[0].answer.rc, 21);
}

TEST(NorlPipeline, RecordsKeepOnlyTheLatestUpdates) {
  NorlPipeline pipeline;
  const Bytes update = MakeBuffer({{43, TableData(5, {0x05, 0x20}, 2)}}, 64);
  // Updates 0 .. limit + 4, refused alternately for the lock (1) and for no package (21).
  for (std::size_t i = 0; i < kNorlPackageRecordLimit + 5; ++i) pipeline.Update(update, i % 2 == 0);
  ASSERT_EQ(pipeline.updates().size(), kNorlPackageRecordLimit);
  EXPECT_EQ(pipeline.updates().front().answer.rc, 1);  // update 5
  // This expects an even limit: with an odd one, update limit + 4 would be odd and answer 1.
  EXPECT_EQ(pipeline.updates().back().answer.rc, 21);  // update limit + 4
}

TEST(NorlPipeline, APreloadedPackageIsThereAtStartAndAfterEveryRestart) {
  NorlPackageConfig config;
  config.preloaded = true;
  NorlPackageBuilder b;
  b.Package({2, 0, 1, 0}, "Preloaded").PtypeGroups(1, 0, {3, 3});
  config.preload_image = b.Build();
  NorlPipeline pipeline(config);
  // The first round checks the state after construction, the second the state after a restart,
  // which reloads the image instead of leaving the pipeline empty.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(pipeline.loaded());
    EXPECT_TRUE(pipeline.NoWork(2));
    EXPECT_EQ(pipeline.ptype_group(1, 1), 3);
    ASSERT_TRUE(pipeline.downloaded());
    EXPECT_EQ(pipeline.downloaded()->name, "Preloaded");
    pipeline.Restart();
  }
}

// ---------------------------------------------------------------------------
// Through the firmware's commands

class NorlPackageCommands : public ::testing::Test {
 protected:
  // Commands travel over the tools queue set, so it has to be up before a test sends one.
  void SetUp() override { bench_.Bring(kNorlToolsSet); }
  // The firmware answers into a buffer of the same size as the request. Through out, a caller can
  // see whether the buffer came back unchanged or with error words at its start.
  Desc Download(const Bytes& buffer, bool last, Bytes* out = nullptr) {
    Bytes back(buffer.size());
    Desc d(0x0C40);
    d.set8(16, last ? 1 : 0);
    const Desc r = bench_.Send(kNorlToolsSet, d, buffer.data(), static_cast<std::uint16_t>(buffer.size()), back.data());
    if (out != nullptr) *out = back;
    return r;
  }
  // For commands without parameters of their own in the descriptor. The answer buffer is zeroed
  // first, so stale bytes cannot pass for an answer.
  Desc Command(std::uint16_t opcode, const Bytes& buffer, Bytes* out) {
    out->assign(buffer.size(), 0);
    return bench_.Send(kNorlToolsSet, Desc(opcode), buffer.data(), static_cast<std::uint16_t>(buffer.size()), out->data());
  }
  Bytes InfoList() {
    // Room for a four-byte count and four entries of 40 bytes: 4 + 4 * 40 = 164. An entry holds
    // the version, a 32-byte name and flag bytes from offset 36, so the second one starts at 44.
    Bytes out(164, 0);
    const Desc d = bench_.Send(kNorlToolsSet, Desc(0x0C43), nullptr, 164, out.data(), false);
    EXPECT_EQ(d.retval(), 0);
    return out;
  }
  NorlFirmware& fw() { return bench_.model().firmware(); }
  NorlBench bench_;
};

TEST_F(NorlPackageCommands, DownloadUnderResourceFourThenNoWorkUntilAReset) {
  NorlPackageBuilder builder = NorlPackageBuilder::Typical();
  const Bytes file = builder.Build();
  const Pkg p{file};
  EXPECT_EQ(Download(p.Buffer(0), true).retval(), 1);  // resource 4 not held
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 1).u16(28), 0);
  EXPECT_EQ(Download(p.Buffer(0), true).retval(), 1);  // held for reading only
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 0);
  Bytes out;
  const Desc done = Download(p.Buffer(0), true, &out);
  ASSERT_EQ(done.retval(), 0);
  // A taken buffer comes back as it was sent; error words are written for a refused one.
  EXPECT_EQ(out, p.Buffer(0));
  EXPECT_EQ(bench_.Release(kNorlToolsSet, 4).retval(), 0);
  EXPECT_TRUE(fw().pipeline().loaded());
  EXPECT_NE(fw().log().find("package buffer 0 taken (last)"), std::string::npos);

  Bytes list = InfoList();
  ASSERT_EQ(Le32(&list[0]), 2u);
  EXPECT_EQ(Le32(&list[4]), 0x00000201u);  // the NVM default 1.2.0.0
  EXPECT_STREQ(reinterpret_cast<const char*>(&list[8]), "Norl Default Pipeline");
  EXPECT_EQ(list[40], 1);  // N
  EXPECT_EQ(list[41], 0);  // no longer A
  EXPECT_EQ(Le32(&list[44]), 0x00070301u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&list[48]), "Norl Typical Pipeline");
  EXPECT_EQ(list[80], 0);
  EXPECT_EQ(list[81], 1);

  // Package ids the package uses are taken; writing resource 4 now has no work; reading it does.
  EXPECT_EQ(fw().elements_in_use(72), (std::vector<std::uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 2);
  EXPECT_EQ(bench_.Acquire(kNorlToolsSet, 4, 1).u16(28), 0);
  EXPECT_EQ(bench_.Release(kNorlToolsSet, 4).retval(), 0);
  // The configuration is read at the time of the request, so the change takes effect without a
  // restart.
  fw().pipeline().config().reads_no_work = true;
  EXPECT_EQ(bench_.Acquire(kNorlToolsSet, 4, 1).u16(28), 2);

  // Reading back a buffer of data-end bytes: the answer comes in the same buffer.
  const Bytes whole = p.Buffer(0);
  // The command also accepts a buffer shorter than 4096 bytes, as long as it reaches the data end
  // stored at byte 2.
  const Bytes sent(whole.begin(), whole.begin() + Le16(&whole[2]));
  Bytes read;
  ASSERT_EQ(Command(0x0C41, sent, &read).retval(), 0);
  EXPECT_EQ(read, sent);
  Bytes zeroed = sent;
  // The identity's data and the packet-type groups (behind their count and first index) cleared.
  const std::uint16_t identity = Le16(&sent[8]);
  const std::uint16_t groups = Le16(&sent[16]);
  // 36 bytes are the identity's version word and its 32-byte name. The groups keep their first
  // four bytes, which select the elements to read.
  std::fill_n(zeroed.begin() + identity, 36, std::uint8_t{0});
  std::fill_n(zeroed.begin() + groups + 4, 160, std::uint8_t{0});
  // Makes sure that something was really cleared; otherwise the comparison below could succeed
  // with a mere echo of the request.
  ASSERT_NE(zeroed, sent);
  ASSERT_EQ(Command(0x0C41, zeroed, &read).retval(), 0);
  EXPECT_EQ(read, sent);

  bench_.model().StartReset(NorlReset::kCore, 1'000'000);
  advance_ns(100'000'000);
  EXPECT_FALSE(fw().pipeline().loaded());
  EXPECT_TRUE(fw().elements_in_use(72).empty());
  // The queue set has to be brought up again after the reset before the list can be requested.
  bench_.Bring(kNorlToolsSet);
  list = InfoList();
  EXPECT_EQ(Le32(&list[0]), 1u);
  EXPECT_EQ(list[41], 1);  // the NVM default is active again
}

TEST_F(NorlPackageCommands, ARefusedBufferCarriesItsErrorWordsAndDropsTheStage) {
  // Buffers are counted from 0 within a download, so this refuses the second one.
  fw().pipeline().config().refuse_buffer = 1;
  fw().pipeline().config().refuse_code = 26;
  const Bytes good = MakeBuffer({{12, TableData(0, {1, 1}, 1)}});
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 0);
  ASSERT_EQ(Download(good, false).retval(), 0);
  Bytes out;
  EXPECT_EQ(Download(good, false, &out).retval(), 26);
  EXPECT_EQ(Le32(&out[0]), 0u);
  EXPECT_EQ(Le32(&out[4]), std::uint32_t{kNorlPkgErrRefused});
  // Starting over: buffer 0 again, now the last one.
  Bytes bad = MakeBuffer({{12, TableData(1023, {1, 1}, 1)}});
  // Two groups from 1023 would reach index 1024, past the table. As buffer 0 it escapes the
  // configured refusal, which shows that the count started over; code 14 comes from the content
  // check.
  EXPECT_EQ(Download(bad, true, &out).retval(), 14);
  EXPECT_EQ(Le32(&out[0]), 12u);
  EXPECT_EQ(Le32(&out[4]), std::uint32_t{kNorlPkgErrTable});
  EXPECT_FALSE(fw().pipeline().loaded());
  ASSERT_EQ(fw().pipeline().downloads().size(), 3u);
  EXPECT_EQ(fw().pipeline().downloads()[2].index, 0u);
  EXPECT_NE(fw().log().find("package buffer 1 refused: code 26 off 0 inf 6"), std::string::npos);
  // Releasing the resource drops a stage too.
  ASSERT_EQ(Download(good, false).retval(), 0);
  EXPECT_EQ(bench_.Release(kNorlToolsSet, 4).retval(), 0);
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 0);
  // With the refusal still set, a surviving stage would show up as code 26 for buffer 1. Without
  // it, the index and the table below have to prove that the stage is gone.
  fw().pipeline().config().refuse_buffer.reset();
  ASSERT_EQ(Download(MakeBuffer({{17, Bytes(4, 1)}}), true).retval(), 0);
  EXPECT_EQ(fw().pipeline().downloads().back().index, 0u);
  // The dropped buffer would have set this group to 1.
  EXPECT_EQ(fw().pipeline().ptype_group(0, 0), 0);
}

TEST_F(NorlPackageCommands, UpdatesNeedResourceThreeHeldByTheSender) {
  const Bytes update = MakeBuffer({{43, TableData(9, {0x09, 0x20}, 2)}}, 64);
  Bytes out;
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 3, 2).retval(), 0);
  EXPECT_EQ(Command(0x0C42, update, &out).retval(), 21);  // nothing downloaded
  ASSERT_EQ(bench_.Release(kNorlToolsSet, 3).retval(), 0);
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 0);
  ASSERT_EQ(Download(MakeBuffer({{17, Bytes(4, 1)}}), true).retval(), 0);
  // Resource 3 was released above, so the update is refused for the missing lock even though a
  // package is now loaded.
  EXPECT_EQ(Command(0x0C42, update, &out).retval(), 1);
  // Another holder now has resource 3 for one second. The failed acquire must not count as holding
  // it, so the update is still refused.
  fw().HoldResourceForeign(3, 2, 1'000'000'000);
  EXPECT_EQ(bench_.Acquire(kNorlToolsSet, 3, 2).retval(), 12);
  EXPECT_EQ(Command(0x0C42, update, &out).retval(), 1);
  // Once the foreign hold has run out, the same acquire and the same update go through.
  advance_ns(1'000'000'000);
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 3, 2).retval(), 0);
  EXPECT_EQ(Command(0x0C42, update, &out).retval(), 0);
  EXPECT_EQ(fw().pipeline().vsi_group(3, 9), 0x2009);
  EXPECT_EQ(fw().pipeline().Lookup(3, 0, 9).vsi_group, 0x2009);
}

TEST_F(NorlPackageCommands, PipelinePoolsHoldEachBlocksProfileIdsAndTcamEntries) {
  // Sends an allocate (0x0208) or free (0x0209) request: type, count, then the ids. Allocations
  // pass no ids and leave those words zero; the buffer is sized by count, so a free has to pass as
  // many ids as it counts.
  auto request = [&](std::uint16_t opcode, std::uint16_t type, std::vector<std::uint16_t> ids, std::uint16_t count) {
    Bytes buffer(4 + 2u * count, 0);
    SetLe16(&buffer[0], type);
    SetLe16(&buffer[2], count);
    for (std::size_t i = 0; i < ids.size(); ++i) SetLe16(&buffer[4 + 2 * i], ids[i]);
    Bytes out;
    Desc d(opcode);
    d.set16(16, 1);
    out.assign(buffer.size(), 0);
    return bench_.Send(kNorlToolsSet, d, buffer.data(), static_cast<std::uint16_t>(buffer.size()), out.data()).retval();
  };
  struct Pool {
    std::uint16_t type;
    std::uint16_t size;
  };
  for (const Pool pool : {Pool{104, 32}, Pool{0x80 | 105, 64}, Pool{96, 128}, Pool{0x80 | 73, 512}}) {
    SCOPED_TRACE(pool.type);
    ASSERT_EQ(request(0x0208, pool.type, {}, static_cast<std::uint16_t>(pool.size - 1)), 0);
    // One element is left, so a request for two fails. That the next request for one succeeds
    // shows that the failed one took nothing.
    EXPECT_EQ(request(0x0208, pool.type, {}, 2), 16);
    EXPECT_EQ(request(0x0208, pool.type, {}, 1), 0);
    EXPECT_EQ(request(0x0208, pool.type, {}, 1), 16);
    // Bit 0x80 is a flag in the request and not part of the pool's type, so it is masked off here.
    EXPECT_EQ(fw().elements_in_use(pool.type & 0x7F).size(), pool.size);
  }
  EXPECT_EQ(request(0x0209, 88, {3}, 1), 2);  // block 2's profile 3 was never handed out
  EXPECT_EQ(request(0x0209, 104, {31}, 1), 0);
  // The id was freed a line earlier, and a second free is refused like the free of an id that was
  // never handed out.
  EXPECT_EQ(request(0x0209, 104, {31}, 1), 2);
}

TEST_F(NorlPackageCommands, FreeingATcamEntryOrProfileIdClearsItInThePipeline) {
  NorlPackageBuilder b;
  b.PtypeGroups(2, 26, {4}).VsiGroups(2, 21, {0x0007}).FieldVectors(2, 1, {{{32, 12, 0}}});
  b.Tcam(2, {{3, {ExactKey(4, 0x0007), 1}}, {5, {ExactKey(4, 0x0007), 1}}});
  ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 4, 2).u16(28), 0);
  ASSERT_EQ(Download(Pkg{b.Build()}.Buffer(0), true).retval(), 0);
  // No allocation was requested: the ids the downloaded package uses count as taken, which is why
  // they can be freed below.
  EXPECT_EQ(fw().elements_in_use(89), (std::vector<std::uint16_t>{3, 5}));
  EXPECT_EQ(fw().elements_in_use(88), (std::vector<std::uint16_t>{1}));
  ASSERT_EQ(fw().pipeline().Lookup(2, 26, 21).tcam_index, 3);
  // Frees one element and returns the command's code, 0 on success.
  auto free = [&](std::uint16_t type, std::uint16_t id) {
    Bytes buffer(6, 0), out(6, 0);
    SetLe16(&buffer[0], type);
    SetLe16(&buffer[2], 1);
    SetLe16(&buffer[4], id);
    Desc d(0x0209);
    d.set16(16, 1);
    return bench_.Send(kNorlToolsSet, d, buffer.data(), 6, out.data()).retval();
  };
  ASSERT_EQ(free(0x80 | 89, 3), 0);
  EXPECT_EQ(fw().pipeline().tcam(2, 3), NorlTcamEntry{});
  // Both entries have the same key, so with entry 3 cleared the lookup falls through to entry 5.
  EXPECT_EQ(fw().pipeline().Lookup(2, 26, 21).tcam_index, 5);
  EXPECT_EQ(fw().pipeline().tcam(1, 5), NorlTcamEntry{});
  // The profile's words are cleared while entry 5 still names the profile; the entry itself goes
  // with its own free below.
  ASSERT_EQ(free(88, 1), 0);
  EXPECT_EQ(fw().pipeline().field_vector(2, 1)[0], NorlFvWord{});
  ASSERT_EQ(free(0x80 | 89, 5), 0);
  EXPECT_FALSE(fw().pipeline().Lookup(2, 26, 21).matched);
}

TEST(NorlPackageDescription, KnobsComeFromTheModelsPackageObject) {
  NorlBench bench({{"package", {{"preloaded", true}, {"reads_no_work", true}, {"refuse_buffer", 3},
                                {"refuse_code", 26}, {"refuse_updates", {2, 5}}, {"info_list_count", 5}}}});
  bench.Bring(kNorlToolsSet);
  // The preloaded package leaves nothing to write, so this answers "no work" without a download.
  // The read request below does so because of reads_no_work.
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 4, 2).u16(28), 2);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 4, 1).u16(28), 2);
  const NorlPackageConfig& c = bench.model().firmware().pipeline().config();
  EXPECT_EQ(c.refuse_buffer, 3u);
  EXPECT_EQ(c.refuse_code, 26);
  EXPECT_EQ(c.refuse_updates, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(c.info_list_count, 5u);
  Bytes list(164, 0);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0C43), nullptr, 164, list.data(), false).retval(), 0);
  EXPECT_EQ(Le32(&list[0]), 5u);  // the count word only: the entries are still the NVM default and the preloaded one
  EXPECT_STREQ(reinterpret_cast<const char*>(&list[8]), "Norl Default Pipeline");
  EXPECT_TRUE(bench.model().firmware().pipeline().loaded());
}

}  // namespace
}  // namespace sim::norltest
