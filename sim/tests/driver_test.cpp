// The driver stand-in, driven with request areas laid out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/tests/driver_request_area.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

using Area = sim_test::DriverRequestArea;

// Sends hand-built request areas to the driver of a temporary machine and checks three things: the
// answer written back into the area, the record left in the log, and the effect on the simulated
// hardware. The control code selects a group of requests, and the number in the area's header
// selects one within it. Many refusals still return 0 from Control, so tests look at the answer
// fields, the log or the refused count as well. Each test gets its own machine, so counts and log
// sizes start from zero.
constexpr std::uint32_t kGeneral = (0x1F5Au << 16) | (0x801u << 2) | 3u;
constexpr std::uint32_t kPci = (0x1F5Au << 16) | (0x802u << 2) | 3u;
constexpr std::uint32_t kManagement = (0x1F5Au << 16) | (0x804u << 2) | 3u;

class DriverTest : public testing::Test {
 protected:
  DriverTest() : temp_(sim::DefaultDescription()), driver_(temp_.machine().driver()) {}
  // The length is passed separately from the area because requests count it differently: 54 takes
  // header plus payload (16 + 1 = 17), while 25 takes its payload size alone (40).
  std::uint32_t Send(std::uint32_t code, Area& a, std::uint32_t length) {
    return driver_.Control(code, a.bytes.data(), length, nullptr, 0);
  }
  // Returns the virtual address of the mapping, or 0 with a nonzero status when the range is
  // refused. The request itself returns 0 in both cases, which is why the status is handed out
  // separately.
  std::uint64_t Map(std::uint64_t phys, std::uint32_t length, std::uint32_t* status) {
    Area a(25, 40);
    // Status field, preset to 1: a 0 read back afterwards was written by the driver.
    a.Put<std::uint32_t>(0, 1);
    a.Put<std::uint64_t>(16, phys);
    a.Put<std::uint32_t>(24, length);
    EXPECT_EQ(Send(kGeneral, a, 40), 0u);
    *status = a.Get<std::uint32_t>(0);
    return a.Get<std::uint64_t>(8);
  }
  // Must stay declared before driver_, which is bound to a driver inside this machine during
  // construction.
  sim::TempMachine temp_;
  sim::Driver& driver_;
};

TEST_F(DriverTest, ControlCodeUsesTheVendorIdAsDeviceType) {
  EXPECT_EQ(sim::Driver::ControlCode(0x801), kGeneral);
  EXPECT_EQ(sim::Driver::ControlCode(0x802), kPci);
  EXPECT_EQ(sim::Driver::ControlCode(0x804), kManagement);
  Area a(3, 16);
  // Flips the lowest bit of the device type, 0x1F5A to 0x1F5B, and leaves the function bits alone,
  // so the refusal comes from the device type only.
  EXPECT_EQ(driver_.Control(kGeneral ^ 0x10000, a.bytes.data(), 32, nullptr, 0), sim::kErrorInvalidFunction);
  EXPECT_EQ(driver_.refused_count(), 1u);
}

TEST_F(DriverTest, StrictModeRefusesSizeMismatch) {
  Area wrong_length(3, 16);
  EXPECT_EQ(Send(kGeneral, wrong_length, 16), sim::kErrorInvalidParameter);
  // Here the length is the right 17 but the header claims 2 payload bytes; both numbers have to
  // match for request 54.
  Area wrong_payload(54, 2);
  EXPECT_EQ(Send(kGeneral, wrong_payload, 17), sim::kErrorInvalidParameter);
  Area right(54, 1);
  right.Put<std::uint8_t>(0, 1);
  EXPECT_EQ(Send(kGeneral, right, 17), 0u);
  EXPECT_TRUE(driver_.debug_output());
  const auto log = driver_.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[0].accepted);
  EXPECT_NE(log[0].note.find("size mismatch"), std::string::npos);
  EXPECT_TRUE(log[2].accepted);
  EXPECT_EQ(log[2].number, 54u);
  EXPECT_EQ(log[2].length, 17u);
}

// The log keeps the latest 65536 requests: once full, each new request takes
// the oldest one's place, and a note goes with the request it belongs to.
TEST_F(DriverTest, FullLogDropsTheOldestRequestsAndTheirNotes) {
  constexpr std::size_t kCapacity = 65536;
  Area unknown(999, 16);
  Area toggle(54, 1);
  toggle.Put<std::uint8_t>(0, 1);
  EXPECT_EQ(Send(kGeneral, unknown, 32), sim::kErrorInvalidFunction);
  EXPECT_EQ(Send(kGeneral, unknown, 32), sim::kErrorInvalidFunction);
  // Sends 65535 toggles, so with the two refused requests 65537 have been made: one more than
  // fits, and the first refused one is gone.
  for (std::size_t i = 2; i < kCapacity + 1; ++i) ASSERT_EQ(Send(kGeneral, toggle, 17), 0u);
  // Takes the second refused request's place.
  EXPECT_EQ(Send(kGeneral, toggle, 16), sim::kErrorInvalidParameter);
  const auto log = driver_.Log();
  ASSERT_EQ(log.size(), kCapacity);
  // The count covers refused requests whose records have already been dropped: two unknown ones
  // and one size mismatch.
  EXPECT_EQ(driver_.refused_count(), 3u);
  // The accepted toggles fill indices 0 to 65534. The ends are checked because a note left behind
  // in a reused slot, or a start shifted by one, would show there.
  for (std::size_t i : {std::size_t{0}, kCapacity - 3, kCapacity - 2}) {
    EXPECT_TRUE(log[i].accepted) << i;
    EXPECT_EQ(log[i].number, 54u) << i;
    EXPECT_EQ(log[i].length, 17u) << i;
    EXPECT_EQ(log[i].note, "") << i;
  }
  EXPECT_FALSE(log.back().accepted);
  EXPECT_EQ(log.back().length, 16u);
  EXPECT_EQ(log.back().function, 0x801u);
  // rfind with position 0 matches only at the start, so the note may go on after these words.
  EXPECT_EQ(log.back().note.rfind("size mismatch", 0), 0u) << log.back().note;
  driver_.ClearLog();
  EXPECT_TRUE(driver_.Log().empty());
  // The first request after clearing must bring its own note, not one from before.
  EXPECT_EQ(Send(kGeneral, unknown, 32), sim::kErrorInvalidFunction);
  ASSERT_EQ(driver_.Log().size(), 1u);
  EXPECT_EQ(driver_.Log()[0].note, "unknown request");
}

// Every record reads back as the request came, whether the log keeps it in
// its compact form (the table's sizes, no note) or beside the ring.
TEST_F(DriverTest, LogRecordsEveryFieldOfEveryKindOfRequest) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::uint64_t number;
    std::uint32_t payload_size;
    std::uint32_t length;
    bool strict;
    std::uint32_t function;
    std::uint64_t logged_number;
    std::uint32_t logged_payload;
    bool accepted;
    const char* note;
  };
  // Control codes outside the known groups are logged with number and payload size 0, though the
  // area holds 1 and 16. The number 1 << 50 | 1 would come back as 1 if only its low 48 bits were
  // kept.
  const Case cases[] = {
      {"table sizes", kGeneral, 54, 1, 17, true, 0x801, 54, 1, true, ""},
      {"last numbers of a group", kManagement, 8, 272, 272, true, 0x804, 8, 272, true, ""},
      {"other sizes, not strict", kGeneral, 54, 5, 40, false, 0x801, 54, 5, true, ""},
      {"device list", kPci, 2, 67328, 67344, true, 0x802, 2, 67328, true, ""},
      {"refused with a note", kPci, 4, 280, 296, true, 0x802, 4, 280, false, "no such function"},
      {"number past the table", kGeneral, 64, 16, 32, true, 0x801, 64, 16, false, "unknown request"},
      {"number past 48 bits", kGeneral, 1ull << 50 | 1, 16, 32, true, 0x801, 1ull << 50 | 1, 16, false,
       "unknown request"},
      {"unknown control code", (0x1F5Au << 16) | (0x900u << 2) | 3u, 1, 16, 32, true, 0x900, 0, 0, false,
       "unknown control code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_.machine().strict_requests = c.strict;
    // The default room of 67328 bytes is exactly the payload of the device list case, whose length
    // is 16 + 67328 = 67344.
    Area a(c.number, c.payload_size);
    a.Put<std::uint32_t>(8, 0xFFFFFFFF);  // no such location
    a.Put<std::uint8_t>(0, 1);
    driver_.Control(c.code, a.bytes.data(), c.length, nullptr, 0);
    const auto log = driver_.Log();
    ASSERT_FALSE(log.empty());
    const sim::RequestRecord& r = log.back();
    EXPECT_EQ(r.function, c.function);
    EXPECT_EQ(r.number, c.logged_number);
    EXPECT_EQ(r.payload_size, c.logged_payload);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.note, c.note);
  }
  // Each request leaves exactly one record, refused ones included.
  EXPECT_EQ(driver_.Log().size(), std::size(cases));
}

TEST_F(DriverTest, MappingReachesTheDeviceModel) {
  std::uint32_t status = 1;
  const std::uint64_t va = Map(0xF0000000, 0x20000, &status);
  ASSERT_EQ(status, 0u);
  ASSERT_NE(va, 0u);
  Area read(15, 16);
  read.Put<std::uint64_t>(8, va + 8);
  EXPECT_EQ(Send(kGeneral, read, 32), 0u);
  EXPECT_EQ(read.Get<std::uint32_t>(0), 0x80080783u);

  Area write(21, 24);
  write.Put<std::uint64_t>(8, va + 0x200);
  write.Put<std::uint32_t>(16, 0xDEADBEEF);
  EXPECT_EQ(Send(kGeneral, write, 40), 0u);
  EXPECT_EQ(write.Get<std::uint8_t>(0), 1);
  Area back(13, 16);
  // The top byte of the little-endian dword written at 0x200, so 0xDEADBEEF gives 0xDE.
  back.Put<std::uint64_t>(8, va + 0x203);
  Send(kGeneral, back, 32);
  EXPECT_EQ(back.Get<std::uint8_t>(0), 0xDE);
}

TEST_F(DriverTest, BadAddressesAndSizesAreRefusedWithAnAnswer) {
  std::uint32_t status = 0;
  EXPECT_EQ(Map(0x12340000, 4096, &status), 0u);  // nothing there
  EXPECT_NE(status, 0u);
  // 0xF001F000 + 0x2000 ends at 0xF0021000, while the 128 KB BAR ends at 0xF0020000. The start
  // alone would be valid.
  EXPECT_EQ(Map(0xF001F000, 0x2000, &status), 0u);  // runs past the BAR
  EXPECT_NE(status, 0u);
  const std::uint64_t va = Map(0xF0000000, 0x100, &status);
  ASSERT_EQ(status, 0u);
  Area read(15, 16);
  read.Put<std::uint64_t>(8, va + 0x100);  // just past the mapping
  EXPECT_EQ(Send(kGeneral, read, 32), 0u);
  EXPECT_EQ(read.Get<std::uint32_t>(0), 0u);
  Area write(19, 24);
  write.Put<std::uint64_t>(8, 0x1000);  // never mapped
  Send(kGeneral, write, 40);
  EXPECT_EQ(write.Get<std::uint8_t>(0), 0);
  Area copy(49, 24);  // copy from mapped memory, longer than the mapping
  std::vector<std::uint8_t> buffer(0x200);
  copy.Put<std::uint64_t>(0, va);
  copy.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(buffer.data()));
  copy.Put<std::uint64_t>(16, 0x200);
  Send(kGeneral, copy, 24);
  Area unmap(26, 40);
  unmap.Put<std::uint32_t>(0, 1);
  // Unmapping takes the address the mapping returned; one inside it, here 4 bytes in, is refused.
  unmap.Put<std::uint64_t>(8, va + 4);
  Send(kGeneral, unmap, 40);
  EXPECT_NE(unmap.Get<std::uint32_t>(0), 0u);
  // Two mappings, the read, the write, the copy and the unmap: each one counts, even where Control
  // returned 0.
  EXPECT_EQ(driver_.refused_count(), 6u);
}

TEST_F(DriverTest, DelayAdvancesVirtualTime) {
  const std::uint64_t before = sim::now_ns();
  Area delay(36, 4);
  delay.Put<std::uint32_t>(0, 5000);
  EXPECT_EQ(Send(kGeneral, delay, 4), 0u);
  // The request counts in microseconds: 5000 of them are 5,000,000 ns. The match can be exact
  // because virtual time doesn't follow the real time the test takes.
  EXPECT_EQ(sim::now_ns() - before, 5'000'000u);
}

TEST_F(DriverTest, DmaAllocationIsReadableByTheMachine) {
  Area alloc(38, 32);
  alloc.Put<std::uint32_t>(8, 4096);
  alloc.Put<std::uint32_t>(12, 4096);
  Send(kGeneral, alloc, 32);
  auto* va = reinterpret_cast<std::uint32_t*>(alloc.Get<std::uint64_t>(0));
  const auto phys = alloc.Get<std::uint64_t>(16);
  ASSERT_NE(va, nullptr);
  va[3] = 0x1234;
  std::uint64_t value = 0;
  // va[3] starts at byte 12 of the block, so the same dword is found at phys + 12.
  ASSERT_TRUE(temp_.machine().ReadPhysical(phys + 12, 4, &value));
  EXPECT_EQ(value, 0x1234u);
  Area fill(48, 24);
  // Only the low byte of the value is used as the fill: 0x1A5 fills with 0xA5.
  fill.Put<std::uint32_t>(0, 0x1A5);
  fill.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(va));
  fill.Put<std::uint64_t>(16, 8);
  Send(kGeneral, fill, 24);
  EXPECT_EQ(va[0], 0xA5A5A5A5u);
  Area free_block(39, 16);
  free_block.Put<std::uint64_t>(0, reinterpret_cast<std::uintptr_t>(va));
  Send(kGeneral, free_block, 16);
  EXPECT_TRUE(temp_.machine().DmaBlocks().empty());
}

TEST_F(DriverTest, ConfigurationDwordsAndManagement) {
  Area read(4, 280);
  read.Put<std::uint32_t>(8, 0x00000001);  // bus 1, device 0, function 0
  // Location at 8, register offset at 272, value back at 276. Register 0 holds the device id
  // 0x00FF above the vendor id 0x1F5A.
  read.Put<std::uint32_t>(272, 0);
  Send(kPci, read, 296);
  EXPECT_EQ(read.Get<std::uint32_t>(0), 0u);
  EXPECT_EQ(read.Get<std::uint32_t>(276), 0x00FF1F5Au);
  Area absent(4, 280);
  absent.Put<std::uint32_t>(8, 0x00000009);
  Send(kPci, absent, 296);
  EXPECT_NE(absent.Get<std::uint32_t>(0), 0u);

  Area count(6, 4);
  Send(kManagement, count, 4);
  EXPECT_EQ(count.Get<std::uint32_t>(0), 0u);
  Area mark(7, 272);
  mark.Put<std::uint32_t>(0, 1);
  // The new mark goes in at 265 and the resulting state comes back at 264. The query below leaves
  // 265 at zero, so the 1 it reads at 264 is what the driver kept.
  mark.Put<std::uint8_t>(265, 1);
  Send(kManagement, mark, 272);
  EXPECT_EQ(mark.Get<std::uint8_t>(264), 1);
  Area query(8, 272);
  query.Put<std::uint32_t>(0, 1);
  Send(kManagement, query, 272);
  EXPECT_EQ(query.Get<std::uint8_t>(264), 1);
  Area create(3, 8);
  Send(kManagement, create, 24);
  EXPECT_NE(create.Get<std::uint64_t>(0), 0u);
}


// A request number the driver does not know is refused as an unknown
// function, whatever its sizes.
TEST_F(DriverTest, UnknownRequestNumbersAreRefusedAsUnknown) {
  // Numbers are looked up within their group: 4 is a known request under kPci, but unknown under
  // kGeneral.
  for (const std::uint64_t number : {4u, 63u}) {
    Area a(number, 16);
    EXPECT_EQ(Send(kGeneral, a, 32), sim::kErrorInvalidFunction) << number;
    EXPECT_EQ(driver_.Log().back().note, "unknown request") << number;
  }
}

// A context is bound to a device and names it; a context never made is
// refused. A name longer than the answer's 264 bytes fills it exactly.
TEST(DriverContexts, BindNameAndRefuseUnknownContexts) {
  // The name has to be in the description before the machine is built, so this test makes its own
  // machine and doesn't use the fixture.
  nlohmann::json d = sim::DefaultDescription();
  const std::string long_name(257, 'n');  // with the prefix: one byte more than the field
  d["pci"]["functions"][0]["name"] = long_name;
  sim::TempMachine temp(d);
  sim::Driver& driver = temp.machine().driver();
  const sim::PciFunction& f = *temp.machine().functions[0];
  ASSERT_EQ(f.name, long_name);
  auto send = [&](std::uint32_t code, Area& a, std::uint32_t length) {
    return driver.Control(code, a.bytes.data(), length, nullptr, 0);
  };
  Area create(3, 8);
  send(kManagement, create, 24);
  const std::uint64_t context = create.Get<std::uint64_t>(0);
  ASSERT_NE(context, 0u);

  Area bind(1, 272);
  bind.Put<std::uint64_t>(0, context);
  bind.Put<std::uint32_t>(8, f.LocationWord());
  EXPECT_EQ(send(kManagement, bind, 288), 0u);
  EXPECT_TRUE(driver.Log().back().accepted);
  Area name(2, 272);
  name.Put<std::uint64_t>(0, context);
  // Offset 272 is also the first byte past the 272-byte payload, still inside the area's room. A
  // terminator written after a full field would overwrite it.
  name.Put<std::uint8_t>(8 + 264, 0xAB);  // the byte after the answer field
  EXPECT_EQ(send(kManagement, name, 288), 0u);
  // The prefix is 8 characters, so 8 + 257 = 265 and the last n is cut off. The field then has no
  // terminating zero, hence the explicit length of 264 in the comparison.
  const std::string expected = ("\\Device\\" + long_name).substr(0, 264);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.bytes.data() + 16 + 8), 264), expected);
  EXPECT_EQ(name.Get<std::uint8_t>(8 + 264), 0xAB);

  for (const std::uint64_t number : {1u, 2u}) {
    Area unknown(number, 272);
    unknown.Put<std::uint64_t>(0, context + 1000);
    send(kManagement, unknown, 288);
    EXPECT_FALSE(driver.Log().back().accepted) << number;
    EXPECT_EQ(driver.Log().back().note, "unknown context") << number;
  }
}
}  // namespace

namespace {

// Copy and fill requests between caller memory, DMA memory and a mapped
// register window: memory is copied at once, the window through the
// model's accesses; each arrives byte for byte.
TEST_F(DriverTest, CopyAndFillRequestsMoveEveryByte) {
  sim::Machine& m = temp_.machine();
  std::uint64_t phys = 0;
  auto* dma = static_cast<std::uint8_t*>(m.AllocateDma(4096, 4096, false, &phys));
  auto* dma2 = static_cast<std::uint8_t*>(m.AllocateDma(4096, 4096, false, &phys));
  ASSERT_NE(dma, nullptr);
  // The odd factor gives 256 different values before the pattern repeats, so a copy shifted by a
  // few bytes can't compare equal.
  for (int i = 0; i < 4096; ++i) dma[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::uint32_t status = 1;
  const std::uint64_t window = Map(0xF0000000, 0x1000, &status);
  ASSERT_EQ(status, 0u);
  // Lies inside the first window, at 0x800 to 0x8FF, so what is written through this mapping can
  // be checked at window offset 0x800 and up.
  const std::uint64_t window2 = Map(0xF0000800, 0x100, &status);
  ASSERT_EQ(status, 0u);
  // For the copies 49 to 51, a is the source and b the destination. Returns the log's verdict,
  // since Control gives 0 for a refused copy too.
  auto request = [&](std::uint64_t number, std::uint64_t a, std::uint64_t b, std::uint64_t count) {
    Area r(number, 24);
    r.Put<std::uint64_t>(0, a);
    r.Put<std::uint64_t>(8, b);
    r.Put<std::uint64_t>(16, count);
    EXPECT_EQ(Send(kGeneral, r, 24), 0u);
    return driver_.Log().back().accepted;
  };
  auto window_bytes = [&](std::uint64_t at, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      EXPECT_TRUE(m.ReadPhysical(0xF0000000 + at + i, 1, &v));
      out[i] = static_cast<std::uint8_t>(v);
    }
    return out;
  };
  const auto dma_bytes = [&](std::size_t at, std::size_t count) {
    return std::vector<std::uint8_t>(dma + at, dma + at + count);
  };
  // 51: caller (here DMA memory) to the window, at an unaligned offset.
  ASSERT_TRUE(request(51, reinterpret_cast<std::uintptr_t>(dma + 1), window + 0x101, 67));
  EXPECT_EQ(window_bytes(0x101, 67), dma_bytes(1, 67));
  // 50: window to window, and DMA to DMA.
  ASSERT_TRUE(request(50, window + 0x101, window + 0x402, 67));
  EXPECT_EQ(window_bytes(0x402, 67), dma_bytes(1, 67));
  ASSERT_TRUE(request(50, reinterpret_cast<std::uintptr_t>(dma), reinterpret_cast<std::uintptr_t>(dma2), 4096));
  EXPECT_EQ(std::vector<std::uint8_t>(dma2, dma2 + 4096), dma_bytes(0, 4096));
  // 49: window to plain caller memory, and to another mapping.
  std::vector<std::uint8_t> caller(67);
  ASSERT_TRUE(request(49, window + 0x402, reinterpret_cast<std::uintptr_t>(caller.data()), 67));
  EXPECT_EQ(caller, dma_bytes(1, 67));
  ASSERT_TRUE(request(49, window + 0x101, window2 + 3, 67));
  EXPECT_EQ(window_bytes(0x803, 67), dma_bytes(1, 67));
  // 48: fill a window range; the bytes around it stay.
  const auto before = window_bytes(0x900, 16);
  Area fill(48, 24);
  fill.Put<std::uint32_t>(0, 0x3C);
  fill.Put<std::uint64_t>(8, window + 0x901);
  // Covers 0x901 to 0x90D, which are indices 1 to 13 of the snapshot; 0 and 14 are the neighbours
  // that must not change.
  fill.Put<std::uint64_t>(16, 13);
  Send(kGeneral, fill, 24);
  auto after = window_bytes(0x900, 16);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[14], before[14]);
  for (int i = 1; i <= 13; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i)], 0x3C) << i;
  // A copy running past the mapping is refused and writes nothing.
  std::vector<std::uint8_t> untouched(0x200, 0xEE);
  // One byte more than window2's 0x100. The destination has 0x200 bytes, so only the source is too
  // short, and not even the part that would fit is copied.
  EXPECT_FALSE(request(49, window2, reinterpret_cast<std::uintptr_t>(untouched.data()), 0x101));
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(0x200, 0xEE));
}

}  // namespace
