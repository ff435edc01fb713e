// The simulated 40G protocol engine at register level: the control QP's
// host context and done bit, WQEs run from the doorbell by their valid bit,
// completions in the tail register and then on the control completion
// queue, the FPM profile's query and commit, SD updates into the table the
// LAN side reads, and the engine's knobs from the machine description. The
// WQE and buffer layouts are written here from the documented fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

// Register offsets are spelled out here rather than taken from the model, so a wrong offset in the
// model shows up as a failing test instead of agreeing with itself.
constexpr std::uint32_t kEngineTestDoorbell = 0x8000;
constexpr std::uint32_t kEngineTestTail = 0x8080;
constexpr std::uint32_t kEngineTestDone = 0x8100;
constexpr std::uint32_t kEngineTestCtxLow = 0x8180;
constexpr std::uint32_t kEngineTestCtxHigh = 0x8200;
constexpr std::uint32_t kEngineTestError = 0x8880;
constexpr std::uint64_t kEngineTestValid = 1ull << 63;
// The engine hands this value back unchanged in qword 1 of a CCQ entry, which lets the CCQ test
// recognise which control QP a completion belongs to.
constexpr std::uint64_t kEngineTestCqpRecord = 0x00007F0012345670ull;

// Builds the value from the highest byte down, so memory is read as little-endian whatever the
// host's byte order, and p needs no alignment. The shift binds tighter than the OR: each round
// moves v up by eight bits and puts the next lower byte underneath.
std::uint64_t EngineGet64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
// Inverse of EngineGet64: byte i receives bits 8*i to 8*i+7, so the lowest byte lands first.
void EngineSet64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A host-side control QP: ring, host context, a CCQ ring and shadow area,
// and a query/commit buffer, as driver software lays them out.
class EngineHost {
 public:
  // The size code gives 2 << code entries, so the default 1 makes a ring of 4 and code 2 a ring of
  // 8. The context only describes the ring in memory; the engine learns of it when Create writes
  // the context's address, so a test that wants a bad context must change ctx() between
  // construction and Create. The bench is held by reference and must outlive this object.
  explicit EngineHost(FjelkBench& bench, std::uint32_t size_code = 1) : bench_(bench) {
    ring_ = static_cast<std::uint8_t*>(bench.Dma(4096, &ring_pa_));
    ctx_ = static_cast<std::uint8_t*>(bench.Dma(64, &ctx_pa_));
    ccq_ = static_cast<std::uint8_t*>(bench.Dma(4096, &ccq_pa_));
    shadow_ = static_cast<std::uint8_t*>(bench.Dma(64, &shadow_pa_));
    buf_ = static_cast<std::uint8_t*>(bench.Dma(4096, &buf_pa_));
    size_ = 2u << size_code;
    EngineSet64(ctx_, std::uint64_t{size_code} << 8);
    EngineSet64(ctx_ + 8, ring_pa_);
    EngineSet64(ctx_ + 24, kEngineTestCqpRecord);
  }
  // Host context address high then low; done follows after the creation time.
  void Create(bool settle = true) {
    bench_.SetReg(kEngineTestCtxHigh, static_cast<std::uint32_t>(ctx_pa_ >> 32));
    bench_.SetReg(kEngineTestCtxLow, static_cast<std::uint32_t>(ctx_pa_));
    // Moves virtual time far enough for done to be set under the tests' configuration. Pass settle
    // = false to look at the state before that point.
    if (settle) advance_ns(100'000);
  }
  // Writes a WQE (header with the ring's polarity) at the head and rings.
  std::uint32_t Post(std::uint8_t opcode, std::array<std::uint64_t, 8> q = {}, bool ring = true) {
    // The polarity flips whenever slot 0 is about to be written, so it changes once per pass. It
    // starts false, so the first pass writes valid = 1, the second 0, the third 1. With 4 entries,
    // posts 1 to 4 carry 1, posts 5 to 8 carry 0, and post 9 carries 1 again.
    const std::uint32_t index = head_;
    if (index == 0) polarity_ = !polarity_;
    // The doorbell takes this new head, one past the last WQE written. There is no check for a
    // full ring: callers must keep fewer than size_ WQEs outstanding, since a head that catches up
    // with the tail looks the same as an empty ring.
    head_ = (head_ + 1) % size_;
    // The header is ORed in, so bits the caller already put in qword 3, such as an SD entry count,
    // survive. A first-pass NOP (0x24) gives 0x8000002400000000. Because q is taken by value, the
    // caller's array never collects an old opcode or valid bit and can be posted again.
    q[3] |= std::uint64_t{opcode} << 32 | (polarity_ ? kEngineTestValid : 0);
    for (std::size_t i = 0; i < 8; ++i) EngineSet64(ring_ + 64 * index + 8 * i, q[i]);
    if (ring) bench_.SetReg(kEngineTestDoorbell, head_);
    return index;
  }
  void Ring() { bench_.SetReg(kEngineTestDoorbell, head_); }
  // Serves both the FPM query and the commit, which take the same fields: the function number in
  // qword 2 and the buffer's address in qword 4. The engine fills the buffer for a query; for a
  // commit it reads the requested counts from it and writes the answer over them.
  std::array<std::uint64_t, 8> Query(std::uint8_t fn = 0) {
    std::array<std::uint64_t, 8> q{};
    q[2] = fn;
    q[4] = buf_pa_;
    return q;
  }
  // A CCQ of `entries` 64-byte entries.
  std::array<std::uint64_t, 8> Ccq(std::uint32_t entries) {
    std::array<std::uint64_t, 8> q{};
    q[0] = entries;
    q[1] = 0x1234;
    q[4] = ccq_pa_;
    q[5] = shadow_pa_;
    q[3] = 1ull << 61;
    ccq_entries_ = entries;
    return q;
  }
  // Entries are 64 bytes apart, and qword picks one of the eight words inside an entry.
  std::uint64_t CcqWord(std::uint32_t entry, int qword) const { return EngineGet64(ccq_ + 64 * entry + 8 * qword); }
  // Tells the engine how far the host has consumed the CCQ, as a ring index that wraps at the
  // number of entries. This is a plain memory write and touches no register, so a test waiting for
  // a held-back completion must access a register afterwards.
  void GiveBack(std::uint32_t head) { EngineSet64(shadow_, head); }

  std::uint8_t* buf() { return buf_; }
  std::uint64_t buf_pa() const { return buf_pa_; }
  std::uint8_t* ctx() { return ctx_; }
  std::uint64_t Word(int qword) const { return EngineGet64(buf_ + 8 * qword); }
  void SetWord(int qword, std::uint64_t v) { EngineSet64(buf_ + 8 * qword, v); }

 private:
  FjelkBench& bench_;
  std::uint8_t* ring_ = nullptr;
  std::uint8_t* ctx_ = nullptr;
  std::uint8_t* ccq_ = nullptr;
  std::uint8_t* shadow_ = nullptr;
  std::uint8_t* buf_ = nullptr;
  std::uint64_t ring_pa_ = 0, ctx_pa_ = 0, ccq_pa_ = 0, shadow_pa_ = 0, buf_pa_ = 0;
  std::uint32_t size_ = 4;
  std::uint32_t head_ = 0;
  bool polarity_ = false;
  std::uint32_t ccq_entries_ = 0;
};

// A first SD index other than zero makes the layout tests meaningful: offsets have to start at 2 x
// 2 MB, so an engine that laid objects out from zero would be caught.
FjelkModelConfig EngineConfig() {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.engine.fpm.first_sd_index = 2;
  c.engine.fpm.max_sds = 20;
  return c;
}

TEST(FjelkEngineCqp, HostContextGivesDoneInVirtualTimeAndZeroDestroys) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench);
  EXPECT_EQ(bench.Reg(kEngineTestDone), 0u);
  host.Create(false);
  EXPECT_EQ(bench.Reg(kEngineTestDone), 0u) << "done before the creation time";
  // Steps by exactly the configured creation time, so done must be visible at that instant and not
  // some time later.
  advance_ns(bench.model().config().engine.create_ns);
  EXPECT_EQ(bench.Reg(kEngineTestDone), 1u);
  bench.SetReg(kEngineTestCtxHigh, 0);
  bench.SetReg(kEngineTestCtxLow, 0);
  EXPECT_EQ(bench.Reg(kEngineTestDone), 0u);
}

TEST(FjelkEngineCqp, BadContextsNeverGetDone) {
  struct Case {
    const char* name;
    std::uint64_t qword0;
    bool ring;
  };
  // The third case keeps a size code that is accepted elsewhere, so the zero ring address is the
  // only reason left to refuse it.
  const Case cases[] = {{"size code 0", 0, true}, {"size code 11", 11u << 8, true}, {"no ring", 1u << 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FjelkBench bench(EngineConfig());
    EngineHost host(bench);
    // Must come before Create, which makes the engine look at the context.
    EngineSet64(host.ctx(), c.qword0);
    if (!c.ring) EngineSet64(host.ctx() + 8, 0);
    host.Create();
    EXPECT_EQ(bench.Reg(kEngineTestDone), 0u);
    // Only requires some code in the upper half of the error register; which one is left open.
    EXPECT_NE(bench.Reg(kEngineTestError) >> 16, 0u);
  }
}

TEST(FjelkEngineCqp, RunsWqesByValidBitAndMovesTheTailAcrossWraps) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench);  // 4 entries
  host.Create();
  // Nine NOPs on four slots make two full passes and one more WQE, so the tail reads 1, 2, 3, 0,
  // 1, 2, 3, 0, 1 and both polarities are used.
  for (std::uint32_t i = 1; i <= 9; ++i) {
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), i % 4) << "after NOP " << i;
  }
  // A slot written with the previous pass's valid bit is not run.
  const std::uint32_t tail = bench.Reg(kEngineTestTail);
  // The tail is 1 here, so this offers slot 1. It was last written by the sixth NOP, in the second
  // pass with valid = 0, while the third pass expects 1. The engine must therefore stop there, and
  // the count of WQEs run stays at 9.
  bench.SetReg(kEngineTestDoorbell, tail + 1);
  EXPECT_EQ(bench.Reg(kEngineTestTail), tail);
  EXPECT_EQ(bench.model().engine()->wqes_run(), 9u);
}

TEST(FjelkEngineCqp, UnknownOpcodeAndBadFieldsSetTheErrorBitAndCode) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint8_t fn;
    std::uint16_t major;
  };
  const Case cases[] = {{"unknown opcode", 0x3E, 0, kFjelkEngineErrBadOpcode},
                        {"query of another function", 0x20, 5, kFjelkEngineErrBadField},
                        {"commit of another function", 0x21, 7, kFjelkEngineErrBadField}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FjelkBench bench(EngineConfig());
    EngineHost host(bench);
    host.Create();
    host.Post(c.opcode, host.Query(c.fn));
    // Bit 31 is the error flag and the low bits are the tail: 0x80000001 means that the failed WQE
    // was still consumed. That is why the NOP below goes on to tail 2.
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000001u);
    EXPECT_EQ(bench.Reg(kEngineTestError) >> 16, c.major);
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 2u) << "a good WQE clears the error";
  }
}

TEST(FjelkEngineFpm, QueryWritesTheProfile) {
  FjelkModelConfig config = EngineConfig();
  FjelkFpmProfile& p = config.engine.fpm;
  p.max_counts[0] = 0x7FFFF;
  p.max_counts[3] = 0x12345;
  p.max_counts[9] = 0x54321;
  p.size_log2[0] = 8;
  p.size_log2[12] = 11;
  p.type8_divisor = 0x40;
  p.type10_divisor = 0x7;
  p.hte_multiplier = 3;
  p.type11_factor = 0x1F;
  FjelkBench bench(config);
  EngineHost host(bench);
  host.Create();
  host.Post(0x20, host.Query());
  ASSERT_EQ(bench.Reg(kEngineTestTail), 1u);
  // Qword 0 pairs the first SD index in the low half with the number of SDs in the high half.
  EXPECT_EQ(host.Word(0), 2u | 20ull << 32);
  // For an ordinary type the low half is the maximum count and the high half the log2 of the
  // object size, so 8 means 256 bytes.
  EXPECT_EQ(host.Word(1), 0x7FFFFu | 8ull << 32);
  // The 5 is the default size for type 3 (32 bytes), as only its count was set above. In the same
  // way type 12 below sets only the size and shows the default count of 1024.
  EXPECT_EQ(host.Word(4), 0x12345u | 5ull << 32);  // type 3 in qword 4
  EXPECT_EQ(host.Word(9), 0x54321u | 6ull << 32);
  EXPECT_EQ(host.Word(12), 1024u | 11ull << 32);
  // Types 8 and 10 carry their divisor in the high half, where other types have the log2 size.
  EXPECT_EQ(host.Word(8) >> 32, 0x40u);
  EXPECT_EQ(host.Word(10) >> 32, 0x7u);
  // Qword 15 packs two values: the multiplier in bits 19:16 and the type 11 factor in the high
  // half.
  EXPECT_EQ((host.Word(15) >> 16) & 0xF, 3u);
  EXPECT_EQ(host.Word(15) >> 32, 0x1Fu);
}

TEST(FjelkEngineFpm, CommitLaysOutFromTheFirstSdAndGrantsTheCounts) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench);
  host.Create();
  const std::array<std::uint32_t, 15> counts = {128, 256, 0, 256, 64, 0, 512, 256, 4, 4096, 512, 16, 0, 0, 1000};
  // The request is one count per type, at the qword of the same number. The engine answers in the
  // same place, so the loop below compares against counts rather than against the buffer.
  for (int t = 0; t < 15; ++t) host.SetWord(t, counts[t]);
  host.Post(0x21, host.Query());
  ASSERT_EQ(bench.Reg(kEngineTestTail), 1u);
  const std::array<std::uint64_t, 15> sizes = {512, 32, 128, 32, 4096, 8192, 64, 128, 4, 64, 4, 128, 128, 128, 8};
  // Follows the layout independently of the engine: types are placed in order, each starting where
  // the previous one ended, from the start of SD 2 (4194304 bytes).
  std::uint64_t at = 2ull * 0x200000;
  for (int t = 0; t < 15; ++t) {
    SCOPED_TRACE(t);
    // Each base is rounded up to 512 bytes because the answer gives bases in units of 512. Type 8
    // shows why: it starts at 4612096 and takes 4 x 4 = 16 bytes, so type 9 moves from 4612112 up
    // to 4612608.
    at = (at + 511) & ~511ull;
    EXPECT_EQ((host.Word(t) >> 32) * 512, at);
    // Type 5 is granted one object even though none was asked for, and that object takes up 8192
    // bytes of the layout. The other types with a zero count take no space, so the next type gets
    // the same base.
    EXPECT_EQ(host.Word(t) & 0xFFFFFFFFu, t == 5 ? 1u : counts[t]);
    at += (t == 5 ? 1 : counts[t]) * sizes[t];
  }
  EXPECT_EQ(bench.model().engine()->committed_counts()[14], 1000u);
}

TEST(FjelkEngineFpm, CommitRefusesAboveTheMaximaOrBeyondTheSds) {
  struct Case {
    const char* name;
    int type;
    std::uint32_t count;
    std::uint16_t major;
  };
  // 20 SDs of 2 MB hold 5242880 PBLEs of 8 bytes; the profile allows 0x100000.
  const Case cases[] = {{"QPs above the maximum", 0, 16385, kFjelkEngineErrBadField},
                        {"PBLEs above the maximum", 14, 0x100001, kFjelkEngineErrBadField},
                        {"beyond the SDs", 4, 64, kFjelkEngineErrNoRoom}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FjelkModelConfig config = EngineConfig();
    // Leaves a single 2 MB SD, so the count itself is within the maximum and only the space runs
    // out. The first two cases keep the normal profile and go one above a type's maximum.
    if (c.major == kFjelkEngineErrNoRoom) {
      config.engine.fpm.max_sds = 1;
      config.engine.fpm.size_log2[4] = 16;  // 64 x 64 KB = 4 MB
    }
    FjelkBench bench(config);
    EngineHost host(bench);
    host.Create();
    host.SetWord(c.type, c.count);
    host.Post(0x21, host.Query());
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000001u);
    EXPECT_EQ(bench.Reg(kEngineTestError) >> 16, c.major);
    // A refused commit must leave no trace, as the LAN and protocol sides would otherwise work
    // from a layout that was never granted.
    EXPECT_FALSE(bench.model().engine()->committed());
  }
}

TEST(FjelkEngineFpm, GrantLimitKnobGrantsLess) {
  FjelkModelConfig config = EngineConfig();
  // Each pair is a type and the most the engine will grant for it. The commit still succeeds, so a
  // driver must read back the granted count, 300 here, and not assume its 1000.
  config.engine.commit_grant_limits = {{14, 300}};
  FjelkBench bench(config);
  EngineHost host(bench);
  host.Create();
  host.SetWord(0, 128);
  host.SetWord(14, 1000);
  host.Post(0x21, host.Query());
  ASSERT_EQ(bench.Reg(kEngineTestTail), 1u);
  EXPECT_EQ(host.Word(14) & 0xFFFFFFFFu, 300u);
  EXPECT_EQ(host.Word(0) & 0xFFFFFFFFu, 128u);
}

TEST(FjelkEngineSds, UpdateSetsTheSharedTableFromWqeAndBuffer) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench);
  host.Create();
  // Five entries: three in the WQE, two in the buffer.
  std::array<std::uint64_t, 8> q{};
  // The entry index sits in the low bits of the command, and the table is expected to hold the
  // data word unchanged. For j = 2 the data is 0x40002801.
  const auto cmd = [](std::uint32_t j) { return std::uint64_t{j} | 0x8000u | 0x80000000u; };
  const auto data = [](std::uint32_t j) { return 0x40000000ull + j * 0x1000ull | 0x801u; };
  q[0] = cmd(2);
  q[1] = data(2);
  // The second and third pairs in the WQE each carry their own valid bit; the first pair goes
  // without one.
  q[4] = cmd(3) | kEngineTestValid;
  q[5] = data(3);
  q[6] = cmd(4) | kEngineTestValid;
  q[7] = data(4);
  // Entries in the buffer are 16 bytes each, command first and then data, without a valid bit.
  EngineSet64(host.buf(), cmd(5));
  EngineSet64(host.buf() + 8, data(5));
  EngineSet64(host.buf() + 16, cmd(40));
  EngineSet64(host.buf() + 24, data(40));
  // Address and function number share this qword, so the buffer's low six bits have to be zero.
  q[2] = host.buf_pa();  // function 0 in bits 5:0
  // Counts the buffer's entries only, not the three in the WQE. Post adds the opcode and valid bit
  // above it.
  q[3] = 2;
  host.Post(0x1F, q);
  ASSERT_EQ(bench.Reg(kEngineTestTail), 1u);
  for (std::uint32_t j : {2u, 3u, 4u, 5u, 40u}) EXPECT_EQ(bench.model().datapath().Sd(j), data(j)) << j;
  EXPECT_EQ(bench.model().datapath().Sd(6), 0u);
  // The LAN side's registers reach the same table.
  bench.SetReg(0xC0200, 0);
  bench.SetReg(0xC0100, 0);
  // The command goes last, after both zero data writes, and names entry 3. That entry was set
  // through the engine above, so reading zero proves that both paths change one table.
  bench.SetReg(0xC0000, 3 | 0x80000000u);
  EXPECT_EQ(bench.model().datapath().Sd(3), 0u);
}

TEST(FjelkEngineSds, RefusesBufferCountsAboveEightAndOtherFunctions) {
  const std::array<std::uint64_t, 3> quad16 = {1, 0, 2};  // function 1; no buffer for 9 entries; function 2
  const std::array<std::uint64_t, 3> header = {0, 9, 0};
  for (int i = 0; i < 3; ++i) {
    FjelkBench bench(EngineConfig());
    EngineHost host(bench);
    host.Create();
    std::array<std::uint64_t, 8> q{};
    // The WQE's own entry for SD 7 is there to show that a refusal is complete: it must not be
    // applied even when the fault lies in the function number or the buffer count.
    q[0] = 7 | 0x80000000u;
    q[1] = 0x40000001u;
    q[2] = quad16[i] | (i == 1 ? host.buf_pa() : 0);
    q[3] = header[i];
    host.Post(0x1F, q);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000001u) << i;
    EXPECT_EQ(bench.model().datapath().Sd(7), 0u) << i;
  }
}

// The PF programs its VFs' SDs: an update naming function 16-47 sets that
// function's table, not the shared one; 48 is no function of this PF.
TEST(FjelkEngineSds, VfFunctionsHaveTablesOfTheirOwn) {
  struct Case {
    std::uint8_t fn;
    bool taken;
  };
  // 16 and 47 are the two ends of the accepted range and 48 is the first number past it.
  for (const Case c : {Case{16, true}, Case{47, true}, Case{48, false}}) {
    SCOPED_TRACE(static_cast<int>(c.fn));
    FjelkBench bench(EngineConfig());
    EngineHost host(bench);
    host.Create();
    std::array<std::uint64_t, 8> q{};
    q[0] = 7 | 0x8000u | 0x80000000u;
    q[1] = 0x40000801u;
    q[2] = c.fn;
    host.Post(0x1F, q);
    EXPECT_EQ(bench.Reg(kEngineTestTail), c.taken ? 1u : 0x80000001u);
    EXPECT_EQ(bench.model().engine()->vf_sd(c.fn, 7), c.taken ? 0x40000801u : 0u);
    EXPECT_EQ(bench.model().datapath().Sd(7), 0u) << "the PF's own table is untouched";
    // The neighbouring function must stay empty, which catches an update landing in the wrong
    // table. For 47 and 48 the neighbour is outside the range, and vf_sd answers 0 there.
    EXPECT_EQ(bench.model().engine()->vf_sd(static_cast<std::uint8_t>(c.fn + 1), 7), 0u);
  }
}

TEST(FjelkEngineCcq, CompletionsBecomeEntriesNeverOverOneNotGivenBack) {
  FjelkBench bench(EngineConfig());
  // Five WQEs follow, so the ring of 8 never wraps and each tail value equals the number of WQEs
  // consumed.
  EngineHost host(bench, 2);  // 8-entry CQP ring
  host.Create();
  const std::uint32_t create = host.Post(0x03, host.Ccq(4));
  // The create's own completion is the CCQ's first entry.
  EXPECT_EQ(bench.Reg(kEngineTestTail), 1u);
  EXPECT_EQ(host.CcqWord(0, 1), kEngineTestCqpRecord);
  // Qword 3 of an entry holds the valid bit at 63, the error bit at 55, the index of the WQE from
  // bit 32, and for an error the code in bits 31:16 with the opcode below it.
  EXPECT_EQ(host.CcqWord(0, 3), kEngineTestValid | std::uint64_t{create} << 32);
  // Two more fit (three outstanding at most); the fourth waits for room.
  host.Post(0x24);
  host.Post(0x3E);  // unknown: an error entry
  host.Post(0x24);
  EXPECT_EQ(host.CcqWord(1, 3) >> 63, 1u);
  EXPECT_EQ(host.CcqWord(2, 3), kEngineTestValid | 1ull << 55 | 2ull << 32 |
                                    std::uint64_t{kFjelkEngineErrBadOpcode} << 16 | 0x3E);
  // One of the four entries stays unused while three are outstanding. The fourth completion is
  // held inside the engine instead of being dropped or written over an entry the host has not
  // read.
  EXPECT_EQ(host.CcqWord(3, 3), 0u);
  EXPECT_EQ(bench.model().engine()->pending_completions(), 1u);
  EXPECT_EQ(bench.Reg(kEngineTestTail) & 0x80000000u, 0u) << "errors go to the entries";
  // Returns one entry. The tail read that follows gives the engine its chance to see the new
  // shadow value and write the held completion.
  host.GiveBack(1);
  (void)bench.Reg(kEngineTestTail);
  EXPECT_EQ(host.CcqWord(3, 3), kEngineTestValid | 3ull << 32);
  EXPECT_EQ(bench.model().engine()->pending_completions(), 0u);
  // The destroy's completion shows in the tail register.
  host.GiveBack(4 % 4);
  std::array<std::uint64_t, 8> destroy{};
  host.Post(0x05, destroy);
  // The destroyed CCQ can no longer take an entry, so this completion is seen only through the
  // tail.
  EXPECT_EQ(bench.Reg(kEngineTestTail), 5u);
  EXPECT_TRUE(bench.model().engine()->cqs().empty());
}

// A CCQ destroy that fails leaves the CCQ alive, so its completion is an
// error entry there and the tail register's error bit stays clear; asked
// again, the destroy removes the CCQ and reports in the tail register.
TEST(FjelkEngineCcq, AFailedDestroyReportsOnTheCcqThatStays) {
  FjelkModelConfig config = EngineConfig();
  config.engine.error_nth_wqe = 2;  // the create runs, the first destroy fails
  FjelkBench bench(config);
  EngineHost host(bench, 2);
  host.Create();
  host.Post(0x03, host.Ccq(4));
  // Hands back the create's completion before the destroy is posted.
  host.GiveBack(1);
  std::array<std::uint64_t, 8> destroy{};
  const std::uint32_t first = host.Post(0x05, destroy);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 2u) << "the tail moves, without the error bit";
  // The CCQ is found under number 0 and must still exist, as the error entry checked next is
  // written to it.
  EXPECT_EQ(bench.model().engine()->cqs().count(0), 1u);
  EXPECT_EQ(host.CcqWord(1, 3), kEngineTestValid | 1ull << 55 | std::uint64_t{first} << 32 |
                                    std::uint64_t{kFjelkEngineErrInjected} << 16 | 0x05);
  host.GiveBack(2);
  // The third WQE is past the one the knob picks, so the same destroy now runs.
  host.Post(0x05, destroy);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 3u);
  EXPECT_TRUE(bench.model().engine()->cqs().empty());
  EXPECT_EQ(host.CcqWord(2, 3), 0u) << "nothing more on the destroyed CCQ";
}

TEST(FjelkEngineQueues, CqsMappedThroughPblesAreRefused) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench, 2);
  host.Create();
  std::array<std::uint64_t, 8> mapped = host.Ccq(4);
  // This bit is the only difference from a create that other tests see accepted, so the refusal
  // must come from it. No CCQ exists yet, so the error appears in the tail register.
  mapped[3] |= 1ull << 47;
  host.Post(0x03, mapped);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000001u);
  EXPECT_TRUE(bench.model().engine()->cqs().empty());
}

TEST(FjelkEngineRegisters, VsiWordsKeepWhatIsWrittenForTheir384Vsis) {
  FjelkBench bench(EngineConfig());
  for (const std::uint32_t base : {0x20D800u, 0x209800u}) {
    SCOPED_TRACE(base);
    bench.SetReg(base, 0x2Eu);
    // Word 383 is the last of the 384. Its neighbour 382 must still read 0, so a write that spills
    // over or an index that is clipped would be noticed.
    bench.SetReg(base + 4 * 383, 0x100000u);
    EXPECT_EQ(bench.Reg(base), 0x2Eu);
    EXPECT_EQ(bench.Reg(base + 4 * 383), 0x100000u);
    EXPECT_EQ(bench.Reg(base + 4 * 382), 0u);
  }
}

TEST(FjelkEngineQueues, EventQueuesAreCreatedOnceAndDestroyed) {
  FjelkBench bench(EngineConfig());
  EngineHost host(bench, 2);
  host.Create();
  std::array<std::uint64_t, 8> ceq{};
  ceq[2] = 1;
  ceq[4] = host.buf_pa();
  std::array<std::uint64_t, 8> aeq = ceq;
  // No CCQ is created here, so every result shows in the tail register. The six WQEs fit the ring
  // of 8 without wrapping, and the low bits simply count them.
  host.Post(0x16, ceq);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 1u);
  host.Post(0x16, ceq);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000002u) << "CEQ 0 twice";
  EXPECT_EQ(bench.Reg(kEngineTestError) >> 16, kFjelkEngineErrInUse);
  host.Post(0x19, aeq);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 3u);
  EXPECT_TRUE(bench.model().engine()->has_aeq());
  host.Post(0x1B, aeq);
  host.Post(0x18, ceq);
  // The tail reports only the latest WQE, and a good one clears an earlier error. The two checks
  // that follow are what show that both destroys took effect.
  EXPECT_EQ(bench.Reg(kEngineTestTail), 5u);
  EXPECT_FALSE(bench.model().engine()->has_aeq());
  EXPECT_TRUE(bench.model().engine()->ceqs().empty());
  host.Post(0x18, ceq);
  EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000006u) << "no CEQ 0 to destroy";
}

TEST(FjelkEngineKnobs, NeverDoneErrorOnNthWqeAndOnAnOpcode) {
  {
    FjelkModelConfig config = EngineConfig();
    config.engine.cqp_never_done = true;
    FjelkBench bench(config);
    EngineHost host(bench);
    host.Create();
    // A whole second of virtual time, so a done bit that was merely late would show.
    advance_ns(1'000'000'000);
    EXPECT_EQ(bench.Reg(kEngineTestDone), 0u);
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0u) << "no WQE runs before done";
  }
  {
    FjelkModelConfig config = EngineConfig();
    config.engine.error_nth_wqe = 2;
    FjelkBench bench(config);
    EngineHost host(bench);
    host.Create();
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 1u);
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000002u);
    EXPECT_EQ(bench.Reg(kEngineTestError), std::uint32_t{kFjelkEngineErrInjected} << 16 | 0x24);
    // The third NOP succeeds, so the knob fails exactly the chosen WQE and not every one after it.
    host.Post(0x24);
    EXPECT_EQ(bench.Reg(kEngineTestTail), 3u);
  }
  {
    FjelkModelConfig config = EngineConfig();
    config.engine.error_opcode = 0x20;
    FjelkBench bench(config);
    EngineHost host(bench);
    host.Create();
    // A NOP goes first to show that other opcodes still run while queries are made to fail.
    host.Post(0x24);
    host.Post(0x20, host.Query());
    EXPECT_EQ(bench.Reg(kEngineTestTail), 0x80000002u);
    EXPECT_EQ(host.Word(0), 0u) << "the failed query wrote nothing";
  }
}

TEST(FjelkEngineRegisters, EnableAndDoorbellBitsFollowTheDescription) {
  struct Case {
    const char* name;
    nlohmann::json engine;
    std::uint32_t enable;
    std::uint32_t doorbell;
  };
  const Case cases[] = {{"defaults", nullptr, 1, 1},
                        {"disabled, doorbell off", {{"enabled", false}, {"doorbell", 0}}, 0, 0},
                        {"doorbell 2", {{"doorbell", 2}}, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = {{"kind", "fjelk"}, {"device_id", "0x4A01"}};
    if (!c.engine.is_null()) model["protocol_engine"] = c.engine;
    // Only the parsed configuration is taken from this model; the registers are read on a separate
    // bench built from it. That covers the whole path from description to register.
    PciFunction function;
    auto made = std::static_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(model, "model"), function));
    FjelkBench bench(made->config());
    EXPECT_EQ(bench.Reg(0xB81A0) & 1u, c.enable);
    // The doorbell setting is a two-bit field at bits 5:4, which is why 3 is the largest value a
    // description may give.
    EXPECT_EQ((bench.Reg(0xBE484) >> 4) & 3u, c.doorbell);
  }
}

TEST(FjelkEngineRegisters, DescriptionTakesTheProfileAndRefusesBadKnobs) {
  nlohmann::json model = {{"kind", "fjelk"},
                          {"device_id", "0x4A01"},
                          {"protocol_engine",
                           {{"cqp_never_done", true},
                            {"error_wqe", 3},
                            {"error_opcode", "0x21"},
                            {"commit_grants", {{14, 140288}}},
                            {"sq_wqe_ns", 1500},
                            {"fpm",
                             {{"first_sd_index", 1},
                              {"max_sds", 12},
                              {"max_counts", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                              {"hte_multiplier", 4}}}}}};
  PciFunction function;
  auto made = std::static_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(model, "model"), function));
  const FjelkEngineConfig& e = made->config().engine;
  EXPECT_TRUE(e.cqp_never_done);
  EXPECT_EQ(e.error_nth_wqe, 3u);
  ASSERT_TRUE(e.error_opcode.has_value());
  EXPECT_EQ(*e.error_opcode, 0x21);
  ASSERT_EQ(e.commit_grant_limits.size(), 1u);
  // The pair keeps its order: the type first, then the limit.
  EXPECT_EQ(e.commit_grant_limits[0].second, 140288u);
  EXPECT_EQ(e.fpm.first_sd_index, 1);
  EXPECT_EQ(e.fpm.max_sds, 12u);
  // The fifteen counts are all different, so a list stored shifted or reversed would be caught at
  // the last index.
  EXPECT_EQ(e.fpm.max_counts[14], 15u);
  EXPECT_EQ(e.fpm.hte_multiplier, 4);
  EXPECT_EQ(e.sq_wqe_ns, 1500u);

  struct Bad {
    const char* name;
    nlohmann::json engine;
    const char* field;
  };
  // Several values sit just past a limit: doorbell 4, opcode 64 (0x40), type 15 when types end at
  // 14, and 0x80000, the first number that needs 20 bits.
  const Bad bads[] = {
      {"unknown knob", {{"never_done", true}}, "never_done"},
      {"doorbell above 3", {{"doorbell", 4}}, "doorbell"},
      {"opcode above 0x3F", {{"error_opcode", 64}}, "error_opcode"},
      {"grant of type 15", {{"commit_grants", {{15, 1}}}}, "commit_grants[0][0]"},
      {"grant not a pair", {{"commit_grants", nlohmann::json::array({7})}}, "commit_grants[0]"},
      {"WQE time above a second", {{"sq_wqe_ns", 1'000'000'001}}, "sq_wqe_ns"},
      {"14 counts", {{"fpm", {{"max_counts", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}}}}, "fpm.max_counts"},
      {"QP maximum above 19 bits", {{"fpm", {{"max_counts", {0x80000, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}}}, "fpm.max_counts[0]"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    nlohmann::json m = {{"kind", "fjelk"}, {"device_id", "0x4A01"}, {"protocol_engine", b.engine}};
    PciFunction f;
    try {
      (void)MakeFjelkModel(Fields(m, "model"), f);
      // Reached only when nothing was thrown, so a bad value that is quietly accepted fails the
      // test.
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
      // The path must lead to the exact element, for example
      // model.protocol_engine.commit_grants[0][0] for a bad type inside a pair, so that a user can
      // find it in a long description.
      EXPECT_EQ(e.field, std::string("model.protocol_engine.") + b.field) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::testing
