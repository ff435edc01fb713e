// Flow-steering filter settings and their default flows, the scaled-value
// arithmetic and the clock output, the wake-up/EEE group's boolean answers,
// and the NVM group's ownership, mode and PHY-ID NVM rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using Ops = OXA_ADAPTER_OPERATIONS;

// Carries data both ways between a test and the fake family entries. The test sets filter_count,
// answer and recovery_mode as the family's replies; the fakes record calls, clock and clock_value
// for the test to check.
struct FilterFamilyLog {
  std::uint32_t filter_count = 0;
  int calls = 0;
  OXA_STATUS answer = OXA_SUCCESS;
  std::uint32_t recovery_mode = 0;
  // Kept only to compare addresses: the family may have been handed a temporary, which is why
  // clock_value takes the contents during the call.
  const OXA_SCALED_VALUE* clock = nullptr;
  OXA_SCALED_VALUE clock_value = {};
};
// Global because the operation entries are plain functions with no context argument; SetUp puts it
// back to its defaults before each test.
FilterFamilyLog g_filter_family;

// Answers 0 for every other filter kind, so a layer that asked for the wrong kind would see a
// table without filters.
std::uint32_t FakeFilterCount(OXA_ADAPTER_HANDLE, std::uint32_t kind) {
  return kind == OXA_FILTER_KIND_SKIMMET ? g_filter_family.filter_count : 0;
}
// Serves as both the acquire and the release entry, so calls counts the two together. A call is
// counted even when the answer is a failure.
OXA_STATUS FakeCall(OXA_ADAPTER_HANDLE) {
  ++g_filter_family.calls;
  return g_filter_family.answer;
}
// Leaves the output untouched; the test using it looks only at whether the family was reached.
OXA_STATUS FakeOverheating(OXA_ADAPTER_HANDLE, std::uint32_t*) {
  ++g_filter_family.calls;
  return OXA_SUCCESS;
}
OXA_STATUS FakeTestPackage(OXA_ADAPTER_HANDLE, std::uint8_t*, std::uint32_t) {
  ++g_filter_family.calls;
  return OXA_SUCCESS;
}
OXA_STATUS FakeRecoveryMode(OXA_ADAPTER_HANDLE, std::uint32_t* mode) {
  *mode = g_filter_family.recovery_mode;
  return OXA_SUCCESS;
}
// Fits any entry that takes just a handle and answers a BOOLEAN, so several tests install it for
// different questions.
BOOLEAN FakeTrue(OXA_ADAPTER_HANDLE) { return TRUE; }
OXA_STATUS FakeReadPhyIdNvm8(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint8_t* value) {
  *value = 0x42;
  return OXA_SUCCESS;
}
OXA_STATUS FakeSetTimeSyncClock(OXA_ADAPTER_HANDLE, OXA_SCALED_VALUE* clock) {
  g_filter_family.clock = clock;
  g_filter_family.clock_value = *clock;
  return OXA_SUCCESS;
}

class FilterNvmApi : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    g_filter_family = FilterFamilyLog{};
    _OxaSetOperation<&Ops::GetFilterCount>(ops(), FakeFilterCount);
    // The adapter mode calls check the signature as well, and would refuse the handle with
    // 0xC86A2001 if it were left at 0.
    record_->HandleSignature = _OxaComputeAdapterHandleSignature(handle_);
  }
  // The layer allocated this filter table when settings were stored, so it goes back through the
  // layer's own free function. The pointer is cleared before the base class takes the record down,
  // so that no stale pointer is left in it.
  void TearDown() override {
    OxaFreeMemory(record_->SkimmetSettings.Filters, "test", __LINE__);
    record_->SkimmetSettings.Filters = nullptr;
    FakeFamilyAdapterTest::TearDown();
  }
  Ops& ops() { return record_->Operations; }

  // A caller's settings record and filter table on the heap, each exactly as
  // large as the layer may read.
  std::unique_ptr<OXA_SKIMMET_SETTINGS> Settings() {
    auto settings = std::make_unique<OXA_SKIMMET_SETTINGS>();
    std::memset(settings.get(), 0, sizeof(OXA_SKIMMET_SETTINGS));
    return settings;
  }
};

using Flow = std::pair<std::uint32_t, std::uint32_t>;

// Reduces the ten default flows to their port pairs, in order, so that a whole set can be compared
// at once.
std::vector<Flow> DefaultFlows(const OXA_SKIMMET_SETTINGS& settings) {
  std::vector<Flow> flows;
  for (const OXA_SKIMMET_FLOW& flow : settings.DefaultFlows) flows.emplace_back(flow.PortA, flow.PortB);
  return flows;
}

TEST_F(FilterNvmApi, EmptyTableGivesTheFirstTenCandidates) {
  // The layer learns the table's length from the family's count and not from the settings, so this
  // number must match the array allocated below.
  g_filter_family.filter_count = 4;
  auto table = std::make_unique<OXA_SKIMMET_FLOW[]>(4);
  std::memset(table.get(), 0, 4 * sizeof(OXA_SKIMMET_FLOW));
  auto settings = Settings();
  settings->Filters = table.get();
  settings->SelectionMode = OXA_SKIMMET_SELECT_DEFAULT_FLOWS;
  ASSERT_EQ(OxaSetSkimmetFilters(handle_, settings.get(), 1), OXA_SUCCESS);

  const OXA_SKIMMET_SETTINGS& kept = record_->SkimmetSettings;
  EXPECT_NE(kept.Filters, table.get());   // the adapter keeps its own table
  EXPECT_EQ(kept.SelectionMode, OXA_SKIMMET_SELECT_DEFAULT_FLOWS);
  EXPECT_EQ(DefaultFlows(kept), (std::vector<Flow>{{31, 37}, {67, 71}, {101, 103}, {133, 137},
                                                   {167, 169}, {199, 203}, {233, 239}, {269, 241},
                                                   {271, 277}, {307, 311}}));
  // Kind cycles through 0, 1 and 2: flow 4 gets 1 and flow 9 gets 0. The last address element
  // repeats the port, and since the tenth pair is 307 and 311, those elements have to hold more
  // than a byte.
  for (std::uint32_t j = 0; j < OXA_SKIMMET_DEFAULT_FLOW_COUNT; ++j) {
    const OXA_SKIMMET_FLOW& flow = kept.DefaultFlows[j];
    EXPECT_EQ(flow.VlanId, 1);
    EXPECT_EQ(flow.Kind, j % 3);
    EXPECT_EQ(flow.EtherType, 0x0800);
    EXPECT_EQ(flow.AddressA[3], flow.PortA);
    EXPECT_EQ(flow.AddressB[3], flow.PortB);
  }
}

TEST_F(FilterNvmApi, CandidatesCollidingWithAFilterAreSkipped) {
  g_filter_family.filter_count = 2;
  auto table = std::make_unique<OXA_SKIMMET_FLOW[]>(2);
  std::memset(table.get(), 0, 2 * sizeof(OXA_SKIMMET_FLOW));
  // One filter's port and another's address each rule out a candidate: 71 removes the pair 67/71,
  // and 101 removes 101/103. A match on a single number is enough to drop the whole pair.
  table[1].PortB = 71;        // second candidate's b
  table[0].AddressA[0] = 101;  // third candidate's a
  auto settings = Settings();
  settings->Filters = table.get();
  ASSERT_EQ(OxaSetSkimmetFilters(handle_, settings.get(), 1), OXA_SUCCESS);
  const std::vector<Flow> flows = DefaultFlows(record_->SkimmetSettings);
  EXPECT_EQ(flows[0], Flow(31, 37));
  // The fourth candidate moves up into the second place, because both candidates before it were
  // dropped.
  EXPECT_EQ(flows[1], Flow(133, 137));
  // With two candidates dropped, ten flows need twelve candidates. The last two places go to the
  // eleventh and twelfth, which the test with an empty table never reaches.
  EXPECT_EQ(flows[8], Flow(341, 343));
  EXPECT_EQ(flows[9], Flow(373, 377));
  // The caller's filters were copied into the adapter's table.
  EXPECT_EQ(record_->SkimmetSettings.Filters[1].PortB, 71);
}

TEST_F(FilterNvmApi, EnablingWithoutATableCopiesTheSettingsAndAnswersOne) {
  g_filter_family.filter_count = 3;
  auto settings = Settings();
  settings->EnabledKinds = 0x5;
  // Status 1 does not mean that nothing happened: the settings are already copied and the
  // adapter's own table exists. Only the caller's filters are missing.
  EXPECT_EQ(OxaSetSkimmetFilters(handle_, settings.get(), 1), 1u);
  EXPECT_EQ(record_->SkimmetSettings.EnabledKinds, 0x5);
  EXPECT_NE(record_->SkimmetSettings.Filters, nullptr);
  // A stranger's handle also answers 1 here, not the 0xC86A2001 that other calls give, so the
  // status alone does not tell the two cases apart.
  EXPECT_EQ(OxaSetSkimmetFilters(stranger_, settings.get(), 1), 1u);
}

TEST_F(FilterNvmApi, ReadingBackKeepsTheCallersTablePointer) {
  g_filter_family.filter_count = 2;
  auto table = std::make_unique<OXA_SKIMMET_FLOW[]>(2);
  std::memset(table.get(), 0, 2 * sizeof(OXA_SKIMMET_FLOW));
  table[0].VlanId = 42;
  auto settings = Settings();
  settings->Filters = table.get();
  settings->CurrentFilterIndex = 1;
  ASSERT_EQ(OxaSetSkimmetFilters(handle_, settings.get(), 1), OXA_SUCCESS);

  // The caller brings its own table, sized by the family's count. Copying the settings record as a
  // whole would replace this pointer with the adapter's table, so the call has to preserve it and
  // fill the array behind it.
  auto out_table = std::make_unique<OXA_SKIMMET_FLOW[]>(2);
  std::memset(out_table.get(), 0, 2 * sizeof(OXA_SKIMMET_FLOW));
  auto out = Settings();
  out->Filters = out_table.get();
  ASSERT_EQ(OxaGetSkimmetFilters(handle_, out.get()), OXA_SUCCESS);
  EXPECT_EQ(out->Filters, out_table.get());
  EXPECT_EQ(out->CurrentFilterIndex, 1);
  EXPECT_EQ(out_table[0].VlanId, 42);
  EXPECT_EQ(out->DefaultFlows[0].PortA, 31);
}

TEST(ScaledValues, InversionDivisionAndAlignment) {
  OXA_SCALED_VALUE inverse = {};
  const OXA_SCALED_VALUE four = {4, 0};
  // Mantissa 250 with exponent 1 stands for 250 x 1000, which is 1,000,000 / 4. Each exponent step
  // is a factor of 1000, as in the division and alignment below.
  EXPECT_EQ(OxaInvertScaledValue(&four, &inverse), OXA_SUCCESS);
  EXPECT_EQ(inverse.Mantissa, 250u);
  EXPECT_EQ(inverse.Exponent, 1);
  const OXA_SCALED_VALUE zero = {0, 2};
  // The 9 shows that a refused inversion still writes its output: it comes back as 0 and not as
  // the old value.
  inverse.Mantissa = 9;
  EXPECT_EQ(OxaInvertScaledValue(&zero, &inverse), 1u);
  EXPECT_EQ(inverse.Mantissa, 0u);
  EXPECT_EQ(OxaInvertScaledValue(&four, nullptr), 1u);

  const OXA_SCALED_VALUE no_divisor = {0, 0};
  // The divisor is the first argument. A zero divisor gives 0 instead of a division fault, so 0
  // can mean either that or a quotient below one.
  EXPECT_EQ(OxaDivideScaledValues(&no_divisor, &four), 0u);
  const OXA_SCALED_VALUE divisor = {8, 0};
  const OXA_SCALED_VALUE dividend = {3, 1};
  EXPECT_EQ(OxaDivideScaledValues(&divisor, &dividend), 375u);   // 3000 / 8
  const OXA_SCALED_VALUE coarse = {8, 2};
  // The exponents differ by one step the other way, so 3 is divided by 1000 and then by 8, and the
  // integer result is 0.
  EXPECT_EQ(OxaDivideScaledValues(&coarse, &dividend), 0u);      // 3 / 1000 / 8

  OXA_SCALED_VALUE a = {5, 2};
  OXA_SCALED_VALUE b = {7, 0};
  // The value with the larger exponent is brought down to the smaller one: 5 with exponent 2
  // becomes 5 x 1000 x 1000 with exponent 0, while b already has exponent 0 and stays as it is.
  EXPECT_EQ(OxaAlignScaledValues(&a, &b), OXA_SUCCESS);
  EXPECT_EQ(a.Mantissa, 5'000'000u);
  EXPECT_EQ(a.Exponent, 0);
  EXPECT_EQ(b.Mantissa, 7u);
  EXPECT_EQ(OxaAlignScaledValues(&a, nullptr), 1u);
}

TEST_F(FilterNvmApi, ClockOutputTakesTheHalfPeriodInClockPeriods) {
  const OXA_SCALED_VALUE clock = {8, 0};
  ASSERT_EQ(OxaSetTimeSyncClockPeriod(handle_, &clock), OXA_SUCCESS);
  const OXA_SCALED_VALUE frequency = {4, 0};
  StartLog(0x100000);
  // The inverse of 4 is 250 with exponent 1, aligned to the clock's exponent 0 as 250000. Divided
  // by the clock period of 8 that is 31250 clock periods, and half of them, 15625, make one half
  // period.
  EXPECT_EQ(OxaSetTimeSyncSdpFrequency(handle_, &frequency, 1), OXA_SUCCESS);
  // A reference into the record, so the checks after the second frequency call see the new state
  // and not a copy of the first.
  const OXA_TIME_SYNC_SETTINGS& settings = record_->TimeSyncSettings;
  EXPECT_EQ(settings.HalfPeriodCount, 15625u);   // 250000 / 8 / 2
  EXPECT_EQ(settings.ClockOutputEnable, 1);
  EXPECT_EQ(settings.TargetPeriod.Mantissa, 250000u);
  EXPECT_EQ(settings.ClockPeriod.Mantissa, 8u);   // the stored clock period stays
  EXPECT_EQ(CountOccurrences(Log(), "Sdp Delay = 15625\n"), 1);

  // With this period, 250000 / 500000 is 0 in integers, so no half period can be counted. The call
  // answers 1 and also switches off the output that the first call enabled, clearing its count.
  const OXA_SCALED_VALUE slow_clock = {500000, 0};
  ASSERT_EQ(OxaSetTimeSyncClockPeriod(handle_, &slow_clock), OXA_SUCCESS);
  EXPECT_EQ(OxaSetTimeSyncSdpFrequency(handle_, &frequency, 1), 1u);
  EXPECT_EQ(settings.ClockOutputEnable, 0);
  EXPECT_EQ(settings.HalfPeriodCount, 0u);
}

TEST_F(FilterNvmApi, TimeSyncValuesAreCopiedWithTheirExactSize) {
  // Heap objects of exactly one value let the address sanitizer catch a copy that reads or writes
  // past it. The negative exponent, like the mode -3 below, shows that the sign survives the round
  // trip.
  auto period = std::make_unique<OXA_SCALED_VALUE>(OXA_SCALED_VALUE{25, -1});
  ASSERT_EQ(OxaSetTimeSyncClockPeriod(handle_, period.get()), OXA_SUCCESS);
  auto back = std::make_unique<OXA_SCALED_VALUE>();
  ASSERT_EQ(OxaGetTimeSyncClockPeriod(handle_, back.get()), OXA_SUCCESS);
  EXPECT_EQ(back->Mantissa, 25u);
  EXPECT_EQ(back->Exponent, -1);
  ASSERT_EQ(OxaSetTimeSyncMode(handle_, -3), OXA_SUCCESS);
  std::int32_t mode = 0;
  ASSERT_EQ(OxaGetTimeSyncMode(handle_, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, -3);

  _OxaSetOperation<&Ops::SetTimeSyncClock>(ops(), FakeSetTimeSyncClock);
  EXPECT_EQ(OxaSetTimeSyncClock(handle_, period.get()), OXA_SUCCESS);
  EXPECT_NE(g_filter_family.clock, period.get());   // the family gets a copy
  EXPECT_EQ(g_filter_family.clock_value.Mantissa, 25u);
}

TEST_F(FilterNvmApi, BooleanQueriesAnswerFalseWithoutTheOperation) {
  // A BOOLEAN answer has no room for an error status, so an empty entry and a null handle both
  // read as FALSE.
  EXPECT_EQ(OxaIsManageabilityEnabled(handle_), FALSE);
  EXPECT_EQ(OxaCheckCsrAccessViaPciIo(handle_), FALSE);
  EXPECT_EQ(OxaCheckCsrAccessViaPciIo(nullptr), FALSE);
  _OxaSetOperation<&Ops::CheckCsrAccessViaPciIo>(ops(), FakeTrue);
  _OxaSetOperation<&Ops::IsManageabilityEnabled>(ops(), FakeTrue);
  EXPECT_EQ(OxaCheckCsrAccessViaPciIo(handle_), TRUE);
  EXPECT_EQ(OxaIsManageabilityEnabled(handle_), TRUE);
}

TEST_F(FilterNvmApi, OverheatingWithoutOutputDoesNotReachTheFamily) {
  _OxaSetOperation<&Ops::CheckOverheating>(ops(), FakeOverheating);
  EXPECT_EQ(OxaCheckOverheating(handle_, nullptr), 1u);
  // The family entry is installed, so a count of 0 proves that the null output was refused in
  // front of it.
  EXPECT_EQ(g_filter_family.calls, 0);
  std::uint32_t state = 0;
  EXPECT_EQ(OxaCheckOverheating(handle_, &state), OXA_SUCCESS);
  EXPECT_EQ(g_filter_family.calls, 1);
}

TEST_F(FilterNvmApi, PhyInterfaceOwnershipCallsTheFamilyOnlyOnChanges) {
  _OxaSetOperation<&Ops::AcquirePhyInterfaceOwnership>(ops(), FakeCall);
  _OxaSetOperation<&Ops::ReleasePhyInterfaceOwnership>(ops(), FakeCall);
  // Releasing what is not owned succeeds without calling the family. PhyInterfaceOwned decides
  // this, and it changes only after the family has agreed.
  EXPECT_EQ(OxaReleasePhyInterfaceOwnership(handle_), OXA_SUCCESS);
  EXPECT_EQ(g_filter_family.calls, 0);
  g_filter_family.answer = 0xC86A2014;
  // A failed acquire passes on the family's status and leaves the flag at 0, so the next acquire
  // asks the family again.
  EXPECT_EQ(OxaAcquirePhyInterfaceOwnership(handle_), 0xC86A2014u);
  EXPECT_EQ(record_->PhyInterfaceOwned, 0);
  g_filter_family.answer = OXA_SUCCESS;
  EXPECT_EQ(OxaAcquirePhyInterfaceOwnership(handle_), OXA_SUCCESS);
  EXPECT_EQ(OxaAcquirePhyInterfaceOwnership(handle_), OXA_SUCCESS);
  // The failed acquire and the first successful one reached the family; the repeated acquire did
  // not. Ownership is a flag and not a count, so a single release ends it despite two successful
  // acquires.
  EXPECT_EQ(g_filter_family.calls, 2);
  EXPECT_EQ(OxaReleasePhyInterfaceOwnership(handle_), OXA_SUCCESS);
  EXPECT_EQ(record_->PhyInterfaceOwned, 0);
  EXPECT_EQ(g_filter_family.calls, 3);
}

TEST_F(FilterNvmApi, AdapterModeAcceptsOnlyItsThreeValues) {
  EXPECT_EQ(OxaSetAdapterMode(handle_, 3), OXA_SUCCESS);
  EXPECT_EQ(OxaSetAdapterMode(handle_, 2), 1u);
  std::uint32_t mode = 0;
  EXPECT_EQ(OxaGetAdapterMode(handle_, &mode), OXA_SUCCESS);
  // The refused mode 2 did not replace the stored 3.
  EXPECT_EQ(mode, 3u);
  // The record is still allocated and only its signature is wrong, so this refusal comes from the
  // signature check.
  record_->HandleSignature = 0;   // a stale record
  EXPECT_EQ(OxaGetAdapterMode(handle_, &mode), 0xC86A2001u);
}

TEST_F(FilterNvmApi, PackageTestWithFlagsNeverReachesTheFamily) {
  _OxaSetOperation<&Ops::TestGanthePackage>(ops(), FakeTestPackage);
  std::uint8_t package[16] = {};
  // A non-zero last argument is refused by the layer itself, although the family entry is there
  // and would have answered success.
  EXPECT_EQ(OxaTestGanthePackage(handle_, package, 1), 1u);
  EXPECT_EQ(g_filter_family.calls, 0);
  EXPECT_EQ(OxaTestGanthePackage(handle_, package, 0), OXA_SUCCESS);
  EXPECT_EQ(g_filter_family.calls, 1);
}

TEST_F(FilterNvmApi, PhyIdNvmNeedsNoRecoveryModeAndTheFamilysYes) {
  _OxaSetOperation<&Ops::GetFirmwareRecoveryMode>(ops(), FakeRecoveryMode);
  _OxaSetOperation<&Ops::ReadPhyIdNvm8>(ops(), FakeReadPhyIdNvm8);
  std::uint8_t value = 0;
  // The read entry is installed but the support entry is not, and a missing answer counts as no.
  EXPECT_EQ(OxaReadPhyIdNvm8(handle_, 0, &value), 0xC86A0007u);   // family says no
  _OxaSetOperation<&Ops::IsPhyIdNvmSupported>(ops(), FakeTrue);
  EXPECT_EQ(OxaReadPhyIdNvm8(handle_, 0, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x42);
  // Recovery mode overrules the family's yes: the same read that has just succeeded is refused
  // again, and the write and both image calls get the same status.
  g_filter_family.recovery_mode = 1;
  EXPECT_EQ(OxaReadPhyIdNvm8(handle_, 0, &value), 0xC86A0007u);
  EXPECT_EQ(OxaWritePhyIdNvm8(handle_, 0, 1), 0xC86A0007u);
  EXPECT_EQ(OxaWritePhyIdNvmImage(handle_, &value, 1, nullptr), 0xC86A0007u);
  EXPECT_EQ(OxaReadPhyIdNvmImage(handle_, &value, 1, nullptr), 0xC86A0007u);
  StartLog(0x80000);
  // The answer FALSE looks the same as a plain no, so the log line is the only sign that the
  // handle was refused.
  EXPECT_EQ(OxaIsPhyIdNvmSupported(stranger_), FALSE);
  EXPECT_EQ(CountOccurrences(Log(), "Invalid adapter handle passed to OxaIsPhyIdNvmSupported function.\n"), 1);
}

}  // namespace
