// The window of addresses that mappings of physical memory get: where the
// process's address space is limited a smaller window is reserved, and the
// machine maps within the window it has.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/mapping_window.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORQ_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORQ_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// Stands in for the reservation: refuses sizes above the limit (as a limit
// on the address space does) and writes down every size asked.
struct LimitedSpace {
  std::uint64_t limit;
  bool real = false;  // reserve for real (and release in the test)
  std::vector<std::uint64_t> asked;
};

void* ReserveWithin(std::uint64_t size, void* context) {
  auto* space = static_cast<LimitedSpace*>(context);
  space->asked.push_back(size);
  if (size > space->limit) return nullptr;
  if (!space->real) return reinterpret_cast<void*>(std::uintptr_t{0x10000});
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

struct FallbackCase {
  const char* name;
  std::uint64_t limit;
  std::uint64_t reserved;  // 0: nothing
  std::vector<std::uint64_t> asked;
};

constexpr std::uint64_t kMb = 1ull << 20;

class WindowFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(WindowFallback, HalvesUntilAReservationFitsAndNoFurtherThanTheFloor) {
  const FallbackCase& c = GetParam();
  LimitedSpace space{c.limit, false, {}};
  const sim::AddressReservation r = sim::ReserveLargestWindow(1024 * kMb, 256 * kMb, &ReserveWithin, &space);
  EXPECT_EQ(r.size, c.reserved);
  EXPECT_EQ(r.base != nullptr, c.reserved != 0);
  EXPECT_EQ(space.asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WindowFallback,
    testing::Values(FallbackCase{"Unlimited", ~0ull, 1024 * kMb, {1024 * kMb}},
                    FallbackCase{"JustEnough", 1024 * kMb, 1024 * kMb, {1024 * kMb}},
                    FallbackCase{"Half", 1024 * kMb - 1, 512 * kMb, {1024 * kMb, 512 * kMb}},
                    FallbackCase{"Floor", 300 * kMb, 256 * kMb, {1024 * kMb, 512 * kMb, 256 * kMb}},
                    FallbackCase{"BelowTheFloor", 256 * kMb - 1, 0, {1024 * kMb, 512 * kMb, 256 * kMb}}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// The same with real reservations of address space.
TEST(WindowReservation, RealReservationsTakeTheLargestThatFits) {
  LimitedSpace space{200 * kMb, true, {}};
  const sim::AddressReservation r = sim::ReserveLargestWindow(1024 * kMb, 64 * kMb, &ReserveWithin, &space);
  ASSERT_NE(r.base, nullptr);
  EXPECT_EQ(r.size, 128 * kMb);
  ::munmap(r.base, static_cast<std::size_t>(r.size));
}

// A BAR as large as the window allows a round number of mappings of it: the
// machine maps until its window is full, no further, and a range freed is
// mapped again.
TEST(MappingWindow, MappingsFillTheReservedWindowAndNoMore) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  const std::uint64_t window = sim::MappingWindowSize();
  const std::uint64_t base = sim::MappingWindowBase();
  ASSERT_NE(base, 0u);
  ASSERT_GE(window, 256 * kMb);
  const std::uint64_t bar = window >= (16ull << 30) ? 1ull << 30 : 64 * kMb;
  auto f = std::make_unique<sim::PciFunction>();
  f->bus = 9;
  f->bars[0] = {sim::BarDescription::Kind::kMemory64, bar, false};
  std::array<std::uint64_t, 6> bases{};
  bases[0] = 0x4000000000ull;
  f->ProgramBars(bases);
  ASSERT_NE(m.AddFunction(std::move(f)), nullptr);
  std::vector<std::uint64_t> mapped;
  for (std::uint64_t n = 0; n <= window / bar; ++n) {
    const std::uint64_t va = m.Map(0x4000000000ull, bar, sim::MappingKind::kKernel);
    if (va == 0) break;
    mapped.push_back(va);
  }
  ASSERT_EQ(mapped.size(), window / bar);
  for (std::uint64_t va : mapped) {
    EXPECT_GE(va, base);
    EXPECT_LE(va + bar, base + window);
  }
  EXPECT_TRUE(m.IsVirtualRangeValid(mapped.back() + bar - 1, 1));
  ASSERT_TRUE(m.Unmap(mapped[1], sim::MappingKind::kKernel));
  EXPECT_EQ(m.Map(0x4000000000ull, bar, sim::MappingKind::kKernel), mapped[1]);
  EXPECT_EQ(m.Map(0x4000000000ull, bar, sim::MappingKind::kKernel), 0u);
  for (std::uint64_t va : mapped) EXPECT_TRUE(m.Unmap(va, sim::MappingKind::kKernel));
}

[[maybe_unused]] std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tools run with their address space limited to about 4 GB (as under a
// memory checker or a limited account): the window shrinks, and listing the
// adapters and checking an adapter's image print what they print without the
// limit.
TEST(MappingWindow, ToolsRunWithALimitedAddressSpace) {
#ifdef TORQ_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer needs more address space than any such limit leaves";
#else
  const std::string launcher = TORQ_TOOL_LAUNCHER;
  if (!launcher.empty()) GTEST_SKIP() << "the emulator's own address space is not the program's";
  const fs::path folder = sim::MakeTempDirectory("torq-limit-");
  const fs::path bin = TORQ_BINARY_DIR;
  ASSERT_EQ(std::system(("'" + (bin / "torq-machine").string() + "' create --dir '" + (folder / "m").string() +
                         "' >/dev/null")
                            .c_str()),
            0);
  const auto run = [&](const std::string& arguments, const std::string& limit, const std::string& name) {
    const std::string command = "cd '" + folder.string() + "' && env -u TORQ_DEBUG_LOG TORQ_SIM_MACHINE='" +
                                (folder / "m").string() + "' sh -c '" + limit + "exec \"$0\" " + arguments + "' '" +
                                (bin / "wickmor").string() + "' >" + name + ".out 2>" + name + ".err";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const std::string arguments : {"/DEVICES", "/NIC=1 /VERIFY"}) {
    SCOPED_TRACE(arguments);
    ASSERT_EQ(run(arguments, "", "free"), 0) << FileText(folder / "free.err");
    EXPECT_EQ(run(arguments, "ulimit -v 4000000 && ", "limited"), 0) << FileText(folder / "limited.err");
    EXPECT_EQ(FileText(folder / "limited.err"), "");
    EXPECT_EQ(FileText(folder / "limited.out"), FileText(folder / "free.out"));
    EXPECT_NE(FileText(folder / "free.out").find(arguments == "/DEVICES" ? "1F5A-" : "PASSED"), std::string::npos)
        << FileText(folder / "free.out");
  }
  fs::remove_all(folder);
#endif
}

}  // namespace
