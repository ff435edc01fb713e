// The driver stand-in's mapped-to-mapped copy refuses a range that runs past
// either mapping, says so in its log, and changes no byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"
#include "sim/tests/driver_request_area.h"

namespace {

// Maps two register windows through control requests, fills them by physical address, then asks
// for copies that run one byte past either mapping. The windows are set and read back by physical
// address, not through the requests under test, so the checks don't depend on the copy path.
// Snapshots taken before the refused copies are the reference for them and for the final copy that
// fits.
constexpr std::uint32_t kCopyGeneralCode = (0x1F5Au << 16) | (0x801u << 2) | 3u;

using sim_test::DriverRequestArea;

class DriverCopyRefusal : public testing::Test {
 protected:
  DriverCopyRefusal() : temp_(sim::DefaultDescription()), driver_(temp_.machine().driver()) {}
  std::uint64_t MapWindow(std::uint64_t phys, std::uint32_t length) {
    DriverRequestArea a(25, 40, 64);
    // The answer's status lands on this same field, so starting it at 1 means the 0 checked below
    // has to come from the driver.
    a.Put<std::uint32_t>(0, 1);
    a.Put<std::uint64_t>(16, phys);
    a.Put<std::uint32_t>(24, length);
    EXPECT_EQ(driver_.Control(kCopyGeneralCode, a.bytes.data(), 40, nullptr, 0), 0u);
    EXPECT_EQ(a.Get<std::uint32_t>(0), 0u);
    return a.Get<std::uint64_t>(8);
  }
  std::vector<std::uint8_t> Bytes(std::uint64_t phys, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      EXPECT_TRUE(temp_.machine().ReadPhysical(phys + i, 1, &v));
      out[i] = static_cast<std::uint8_t>(v);
    }
    return out;
  }
  // Must stay declared before driver_: members are initialised in declaration order, and driver_
  // refers into this machine.
  sim::TempMachine temp_;
  sim::Driver& driver_;
};

TEST_F(DriverCopyRefusal, ARangePastEitherMappingIsRefusedAndNothingMoves) {
  // Two windows on the generic function's first BAR, 0x100 bytes each, past
  // its declared registers (plain storage), with distinct bytes in them.
  const std::uint64_t first = MapWindow(0xF0001000, 0x100);
  const std::uint64_t second = MapWindow(0xF0001800, 0x100);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  for (std::uint64_t i = 0; i < 0x100; ++i) {
    ASSERT_TRUE(temp_.machine().WritePhysical(0xF0001000 + i, 1, (i * 7 + 1) & 0xFF));
    ASSERT_TRUE(temp_.machine().WritePhysical(0xF0001800 + i, 1, (i * 5 + 3) & 0xFF));
  }
  const std::vector<std::uint8_t> first_before = Bytes(0xF0001000, 0x100);
  const std::vector<std::uint8_t> second_before = Bytes(0xF0001800, 0x100);
  struct Copy {
    const char* what;
    std::uint64_t source;
    std::uint64_t dest;
  };
  for (const Copy& c : {Copy{"source runs past its mapping", first + 0x80, second},
                        Copy{"destination runs past its mapping", first, second + 0x80}}) {
    DriverRequestArea r(50, 24, 64);
    r.Put<std::uint64_t>(0, c.source);
    r.Put<std::uint64_t>(8, c.dest);
    // One byte too many: 0x80 + 0x81 = 0x101 on the side that starts halfway, against a mapping of
    // 0x100. The other side starts at 0 and has room, so each case tests one bound alone.
    r.Put<std::uint64_t>(16, 0x81);
    // Control returns 0 for a refused copy as well; the refusal shows only in the log record.
    EXPECT_EQ(driver_.Control(kCopyGeneralCode, r.bytes.data(), 24, nullptr, 0), 0u) << c.what;
    const sim::RequestRecord last = driver_.Log().back();
    EXPECT_FALSE(last.accepted) << c.what;
    EXPECT_EQ(last.note, "range not mapped") << c.what;
    EXPECT_EQ(Bytes(0xF0001000, 0x100), first_before) << c.what;
    EXPECT_EQ(Bytes(0xF0001800, 0x100), second_before) << c.what;
  }
  // The same copy inside both mappings goes through.
  DriverRequestArea inside(50, 24, 64);
  inside.Put<std::uint64_t>(0, first + 0x80);
  inside.Put<std::uint64_t>(8, second);
  inside.Put<std::uint64_t>(16, 0x80);
  EXPECT_EQ(driver_.Control(kCopyGeneralCode, inside.bytes.data(), 24, nullptr, 0), 0u);
  EXPECT_TRUE(driver_.Log().back().accepted);
  EXPECT_EQ(Bytes(0xF0001800, 0x80), std::vector<std::uint8_t>(first_before.begin() + 0x80, first_before.end()));
}

}  // namespace
