// The 40G module's base-driver command path on a platform whose OS layer
// cannot reach an operating-system driver: every request is answered
// "not implemented", and the path reports that at its first request.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kPortToolFlags;
using fjelk_test::Model;

// Checks the module's base-driver path first where no operating-system driver answers, then with a
// double that plays the driver. FjelkBaseDriver leaves the platform's own requests in place, so
// its tests look at the status that comes back and at the log. FjelkBaseDriverPaths routes the
// requests to the Double functions, which serve them from the simulated NVM and note accepted
// flash reads and attempted piece writes in g_driver. Its tests set switches in g_driver, call the
// module and compare the recorded lengths and kinds with the expected split. SetUp resets
// g_driver, so no record carries over between tests.
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;

class FjelkBaseDriver : public ::testing::Test {
 protected:
  // A failed open is fatal here, and GoogleTest then skips the test body, so the tests can use
  // rig_ without checking it again.
  void SetUp() override { ASSERT_EQ(rig_.Open(kPortToolFlags), OXA_SUCCESS) << rig_.Log(); }
  ModuleRig rig_{Model(FJELK_DEV_ID_ROSKIM_QSFP)};
};

// The caller gets a general I/O failure in place of the driver's own code, which survives only in
// the log; both are checked.
TEST_F(FjelkBaseDriver, StatusThatCannotBeReadIsAnIoFailure) {
  EXPECT_EQ(_OxaFjelkBaseDriverReadStatus(rig_.handle()), FJELK_OXA_IO_FAILURE);
  EXPECT_NE(rig_.Log().find("Reading driver status failed with error 0xC86A0003.\n"), std::string::npos);
}

// The two times have different units: a time-out of 1 ms with a poll of 2000 us is a poll longer
// than the whole wait. In that case, and when either value is zero, the wait returns success
// without asking the driver.
struct IdleCase {
  std::uint32_t timeout_ms;
  std::uint32_t poll_us;
  OXA_STATUS expected;
  bool asks_driver;
};

class FjelkBaseDriverIdle : public FjelkBaseDriver, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(FjelkBaseDriverIdle, WaitsOnlyWhenThePollFitsTheTimeout) {
  const IdleCase c = GetParam();
  EXPECT_EQ(_OxaFjelkBaseDriverWaitForIdle(rig_.handle(), c.timeout_ms, c.poll_us), c.expected);
  // Success alone cannot tell an idle driver from one that was never asked, so the log line serves
  // as the evidence.
  EXPECT_EQ(rig_.Log().find("Returned status from driver") != std::string::npos, c.asks_driver);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkBaseDriverIdle,
                         ::testing::Values(IdleCase{0, 1000, OXA_SUCCESS, false},
                                           IdleCase{10, 0, OXA_SUCCESS, false},
                                           IdleCase{1, 2000, OXA_SUCCESS, false},
                                           // A poll as long as the whole time-out still asks once.
                                           IdleCase{1, 1000, FJELK_OXA_IO_FAILURE, true},
                                           IdleCase{4000, 20000, FJELK_OXA_IO_FAILURE, true}));

TEST_F(FjelkBaseDriver, CommandIsRefusedOrStopsAtTheIdleWait) {
  FJELK_AQ_DESC desc{};
  desc.opcode = 0x0701;
  std::uint16_t length = 4;
  // A data length without a buffer.
  EXPECT_EQ(_OxaFjelkBaseDriverExecuteAqCommand(rig_.handle(), &desc, nullptr, &length, 0), 1u);
  // The driver's status cannot be read, so the command is never sent.
  std::uint8_t data[4] = {1, 2, 3, 4};
  // This call has a valid buffer, so it gets past the argument check that gave 1 above and fails
  // at the idle wait instead.
  EXPECT_EQ(_OxaFjelkBaseDriverExecuteAqCommand(rig_.handle(), &desc, data, &length, 0),
            FJELK_OXA_IO_FAILURE);
  // The length is in the descriptor although nothing was sent, so a caller cannot take a filled
  // datalen as a sign that the command went out.
  EXPECT_EQ(desc.datalen, 4u);
  const std::string log = rig_.Log();
  EXPECT_NE(log.find("Error - previous operation was not completed.\n"), std::string::npos);
  EXPECT_EQ(log.find("Send AQ command 0x0701 via Base Driver"), std::string::npos);
}

TEST_F(FjelkBaseDriver, WriteBackReadChecksItsCapacityAndReportsTheDriversAnswer) {
  std::uint8_t request[64] = {};
  // Sixteen bytes is too small a capacity and gives 1. With all 64 bytes the check passes and the
  // driver's own answer comes back.
  std::uint16_t size = 16;
  EXPECT_EQ(_OxaFjelkBaseDriverGetDescriptor(rig_.handle(), 0x0701, 1, request, &size), 1u);
  size = sizeof request;
  EXPECT_EQ(_OxaFjelkBaseDriverGetDescriptor(rig_.handle(), 0x0701, 2, request, &size), kNotImplemented);
  EXPECT_NE(rig_.Log().find("Error - Can't read write-back AQ descriptor via Base Driver.\n"),
            std::string::npos);
}

// Only one entry of the current service table is replaced, so register access, DMA and delays go
// on working while sends take the driverless route.
TEST_F(FjelkBaseDriver, DriverlessSendRouteNeverReachesTheRings) {
  // Route the hardware code's send entry as driverless operation would.
  FJELK_OS_SERVICES services = fjelk_get_os_services();
  services.is_driverless_mode = [] { return BOOLEAN{TRUE}; };
  fjelk_set_os_services(&services);
  // Counts from here, because opening the rig may already have put commands through the rings.
  const std::uint64_t before = rig_.model().commands_processed(sim::kFjelkPfSet);
  std::uint16_t major = 0, minor = 0, api_major = 0, api_minor = 0;
  std::uint32_t build = 0;
  const FJELK_STATUS status = fjelk_aq_get_firmware_version(_OxaFjelkHw(rig_.handle()), &major, &minor,
                                                            &build, &api_major, &api_minor, nullptr);
  // Puts the module's own services back before the checks, so that the rig is no longer driverless
  // when it is used again or torn down.
  _OxaFjelkInstallOsServices();
  EXPECT_NE(status, FJELK_SUCCESS);
  EXPECT_EQ(rig_.model().commands_processed(sim::kFjelkPfSet), before);
  EXPECT_NE(rig_.Log().find("Entering _OxaFjelkBaseDriverExecuteAqCommand"), std::string::npos);
}

TEST_F(FjelkBaseDriver, RoskimSizeSearchThroughTheDriverFindsNothing) {
  // The nonzero start value makes it visible that a failed search writes zero to its output.
  std::uint32_t size = 0xDEAD;
  EXPECT_EQ(_OxaCrellBaseDriverDiscoverFlashSize(rig_.handle(), &size), kNotImplemented);
  EXPECT_EQ(size, 0u);

  // In flash debug mode the slot tries the search once and keeps the size it had.
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(rig_.handle());
  // With debug_mode set, the failure is returned but size still receives the recorded flash size.
  // With it clear, the same size comes back as a success. Callers therefore have to look at the
  // status and not only at the size.
  family->debug_mode = 1;
  const std::uint32_t had = rig_.record()->FlashInfo.FlashSize;
  EXPECT_EQ(_OxaCrellBaseDriverGetFlashSize(rig_.handle(), &size), kNotImplemented);
  EXPECT_EQ(size, had);
  // The flag stays clear after a failed search, so the recorded size is not taken for a discovered
  // one.
  EXPECT_EQ(family->flash_size_discovered, 0u);
  family->debug_mode = 0;
  EXPECT_EQ(_OxaCrellBaseDriverGetFlashSize(rig_.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, had);
}

// Both calls succeed although this platform answers every driver request with "not implemented",
// so their result does not depend on a driver.
TEST_F(FjelkBaseDriver, FlashOwnershipOfTheDriverlessPathsIsANoOp) {
  EXPECT_EQ(_OxaFjelkBaseDriverAcquireFlashOwnership(rig_.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkBaseDriverReleaseFlashOwnership(rig_.handle()), OXA_SUCCESS);
}

// ---------------------------------------------------------------------------
// Flash and Shadow RAM paths through a base-driver double. The double serves
// the requests from the model's NVM: flash reads from the flash, Shadow RAM
// words from the loaded Shadow RAM, piece writes into it, and a checksum
// commit as the driver would do it.

struct DriverPiece {
  // Offset and length are in bytes; DoubleWriteFlash halves them to get Shadow RAM words.
  std::uint32_t kind, offset, length;
};

// The request routes are plain functions with no context argument, so their data and switches live
// in one global of this type.
struct DriverDouble {
  sim::FjelkNvm* nvm = nullptr;
  std::uint32_t flash_size = 0;
  std::vector<DriverPiece> pieces;
  std::vector<std::uint32_t> reads;  // lengths of the flash reads
  std::vector<std::uint32_t> read_only;  // Shadow RAM words the driver refuses
  std::uint32_t busy_answers = 0;    // next requests answered busy
  std::uint32_t commits = 0;
  bool wrong_first_commit = false;

  bool Busy() {
    if (busy_answers == 0) return false;
    --busy_answers;
    return true;
  }
  // Tests the half-open range from first_word to first_word + words. A page of 2048 words from
  // 0x1800 is refused when word 0x1834 is listed, while a page starting at 0x2000 is not.
  bool ReadOnly(std::uint32_t first_word, std::uint32_t words) const {
    for (std::uint32_t w : read_only)
      if (w >= first_word && w < first_word + words) return true;
    return false;
  }
};
DriverDouble g_driver;

OXA_STATUS DoubleReadEeprom(OXA_ADAPTER_HANDLE, std::uint32_t word, std::uint16_t* value) {
  if (g_driver.Busy()) return FJELK_OXA_DRIVER_BUSY;
  *value = g_driver.nvm->ReadWord(word);
  return OXA_SUCCESS;
}
OXA_STATUS DoubleWriteEeprom(OXA_ADAPTER_HANDLE, std::uint32_t command, std::uint32_t word, const std::uint16_t* value) {
  if (g_driver.Busy()) return FJELK_OXA_DRIVER_BUSY;
  // Command 3 is the only one that changes the Shadow RAM here; others are accepted without
  // effect.
  if (command == 3) g_driver.nvm->WriteWord(word, *value);
  return OXA_SUCCESS;
}
OXA_STATUS DoubleReadFlash(OXA_ADAPTER_HANDLE, std::uint8_t, std::uint32_t offset, void* buffer, std::uint32_t length) {
  if (g_driver.Busy()) return FJELK_OXA_DRIVER_BUSY;
  // The sum is made in 64 bits so that a large offset cannot wrap back into range. The check comes
  // before the recording, so a read beyond the end leaves no entry, and the flash size test relies
  // on that.
  if (std::uint64_t{offset} + length > g_driver.flash_size) return 0xC86A2052;
  g_driver.reads.push_back(length);
  g_driver.nvm->ReadFlash(offset, {static_cast<std::uint8_t*>(buffer), length});
  return OXA_SUCCESS;
}
OXA_STATUS DoubleReadFlashEx(OXA_ADAPTER_HANDLE, std::uint32_t command, std::uint8_t, std::uint32_t, void* buffer,
                             std::uint32_t length) {
  std::memset(buffer, 0, length);  // status byte 0: idle
  // Command 8 gets 16 recognisable bytes for the driver information test. The fill does not look
  // at length, so the caller's buffer must hold at least 16 bytes.
  if (command == 8) std::memset(buffer, 0x5A, 16);
  return OXA_SUCCESS;
}
OXA_STATUS DoubleWriteFlash(OXA_ADAPTER_HANDLE, std::uint32_t kind, std::uint32_t, std::uint8_t, std::uint32_t offset,
                            const void* data, std::uint32_t length) {
  if (g_driver.Busy()) return FJELK_OXA_DRIVER_BUSY;
  // Recorded before the read-only check, so a refused piece appears in the list as well as the
  // retries that follow it. A busy answer returns earlier and leaves no entry.
  g_driver.pieces.push_back({kind, offset, length});
  // Kind 4 carries no data to store: it makes the double recompute the checksum over the current
  // Shadow RAM and write it to word 0x3F.
  if (kind == 4) {
    ++g_driver.commits;
    std::vector<std::uint16_t> words(g_driver.nvm->shadow_ram().begin(), g_driver.nvm->shadow_ram().end());
    std::uint16_t checksum = sim::FjelkShadowRamChecksum(words);
    // The counter has already been raised, so 1 means the first commit. Being off by one is enough
    // for the stored value not to match, and the cast lets 0xFFFF wrap to 0.
    if (g_driver.wrong_first_commit && g_driver.commits == 1) checksum = static_cast<std::uint16_t>(checksum + 1);
    g_driver.nvm->WriteWord(0x3F, checksum);
    return OXA_SUCCESS;
  }
  // One listed word refuses the whole piece before anything is written, which forces the module to
  // narrow the write down. An odd length is rounded up to whole words for this check.
  if (g_driver.ReadOnly(offset / 2, (length + 1) / 2)) return FJELK_OXA_DRIVER_REGION_PROTECTED;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Bytes are joined low byte first, so 0x34, 0x12 become 0x1234. The bound takes complete pairs
  // only, so a last odd byte would not be written.
  for (std::uint32_t i = 0; i + 1 < length; i += 2)
    g_driver.nvm->WriteWord((offset + i) / 2, static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return OXA_SUCCESS;
}
OXA_STATUS DoubleErase(OXA_ADAPTER_HANDLE, std::uint8_t, std::uint32_t) { return OXA_SUCCESS; }

class FjelkBaseDriverPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(0x60000000), OXA_SUCCESS) << rig_.Log();
    g_driver = DriverDouble{};
    g_driver.nvm = &rig_.model().nvm();
    // A copy that the tests may shrink to imitate a smaller part; the model's flash itself keeps
    // its size.
    g_driver.flash_size = rig_.record()->FlashInfo.FlashSize;
    const FJELK_BASE_DRIVER_REQUESTS routes = {DoubleReadEeprom,  DoubleWriteEeprom, DoubleReadFlash,
                                               DoubleReadFlashEx, DoubleWriteFlash,  DoubleErase};
    _OxaFjelkSetBaseDriverRequests(&routes);
  }
  // g_driver.nvm points into rig_, so the routes are changed here, before the fixture and its
  // model are destroyed.
  void TearDown() override { _OxaFjelkSetBaseDriverRequests(nullptr); }
  std::vector<std::uint32_t> Lengths() const {
    std::vector<std::uint32_t> lengths;
    for (const DriverPiece& p : g_driver.pieces) lengths.push_back(p.length);
    return lengths;
  }
  std::vector<std::uint32_t> Kinds() const {
    std::vector<std::uint32_t> kinds;
    for (const DriverPiece& p : g_driver.pieces) kinds.push_back(p.kind);
    return kinds;
  }
  ModuleRig rig_{Model(FJELK_DEV_ID_DERVOSK_QSFP_A)};
};

// Bytes 0xFFE and 0xFFF share a 4 KB page and come in one read. Bytes 0xFFF and 0x1000 do not, so
// they take two one-byte reads, with the first as the low byte.
TEST_F(FjelkBaseDriverPaths, SixteenBitReadSplitsOnlyAcrossAPage) {
  std::uint16_t value = 0;
  ASSERT_EQ(_OxaFjelkBaseDriverReadFlash16(rig_.handle(), 0xFFE, &value), OXA_SUCCESS);
  EXPECT_EQ(g_driver.reads, (std::vector<std::uint32_t>{2}));
  std::uint8_t bytes[2] = {};
  // Reads the NVM directly and not through the double, so the expected bytes add nothing to
  // g_driver.reads.
  g_driver.nvm->ReadFlash(0xFFF, bytes);
  g_driver.reads.clear();
  ASSERT_EQ(_OxaFjelkBaseDriverReadFlash16(rig_.handle(), 0xFFF, &value), OXA_SUCCESS);
  EXPECT_EQ(g_driver.reads, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(value, bytes[0] | bytes[1] << 8);
  // The second byte would lie just past the end. The 32-bit read below starts three bytes before
  // the end and also lacks exactly one byte.
  EXPECT_EQ(_OxaFjelkBaseDriverReadFlash16(rig_.handle(), g_driver.flash_size - 1, &value), 0xC86A200Fu);
  std::uint32_t word = 0;
  EXPECT_EQ(_OxaFjelkBaseDriverReadFlash32(rig_.handle(), g_driver.flash_size - 3, &word), 0xC86A200Fu);
}

TEST_F(FjelkBaseDriverPaths, FlashSizeProbesDownAndIsThenRemembered) {
  // A zero ChipSize makes the call probe. Once a probe succeeds the size is remembered, so the
  // second call adds no read; the field is cleared again below to force another search.
  rig_.record()->FlashInfo.ChipSize = 0;
  g_driver.flash_size = 4u << 20;
  std::uint32_t size = 0;
  ASSERT_EQ(_OxaFjelkBaseDriverGetFlashSize(rig_.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x400000u);
  EXPECT_EQ(g_driver.reads.size(), 1u);  // the 8 MB probe failed
  ASSERT_EQ(_OxaFjelkBaseDriverGetFlashSize(rig_.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(g_driver.reads.size(), 1u);
  EXPECT_NE(rig_.Log().find("Flash size read from structure.\n"), std::string::npos);
  rig_.record()->FlashInfo.ChipSize = 0;
  // With only 1 MB no probe succeeds, so the call returns an error and sets the size to zero,
  // leaving no trace of the earlier 4 MB.
  g_driver.flash_size = 1u << 20;
  EXPECT_EQ(_OxaFjelkBaseDriverGetFlashSize(rig_.handle(), &size), 0xC86A200Du);
  EXPECT_EQ(size, 0u);
}

TEST_F(FjelkBaseDriverPaths, ModuleReadsStayInsideTheModule) {
  std::uint32_t module_size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(rig_.handle(), 0, &module_size), OXA_SUCCESS);
  std::vector<std::uint8_t> buffer(16);
  // An offset equal to the module size is already outside, even for one byte. The next call starts
  // inside but runs 8 bytes over the end and is refused as a whole.
  EXPECT_EQ(_OxaFjelkBaseDriverReadFlashModule(rig_.handle(), 0, module_size, buffer.data(), 1), 1u);
  EXPECT_EQ(_OxaFjelkBaseDriverReadFlashModule(rig_.handle(), 0, module_size - 8, buffer.data(), 16), 1u);
  EXPECT_NE(rig_.Log().find("Error: Requested Offset+BufferSize overlaps module size.\n"), std::string::npos);
  // Page-aligned pieces: the rest of the first page, then whole pages.
  std::vector<std::uint8_t> run(0x1800);
  ASSERT_EQ(_OxaFjelkBaseDriverReadFlashModule(rig_.handle(), 0, 0xF00, run.data(), 0x1800), OXA_SUCCESS);
  // 0xF00 + 0x100 reaches the page boundary, one full page follows, and 0x700 is left of the
  // 0x1800 bytes. The list starts with this call because the refused ones read nothing.
  EXPECT_EQ(g_driver.reads, (std::vector<std::uint32_t>{0x100, 0x1000, 0x700}));
}

TEST_F(FjelkBaseDriverPaths, DriverInformationIsSixteenBytes) {
  std::uint8_t buffer[32] = {};
  // The size is the buffer's capacity on the way in and the number of bytes delivered on the way
  // out; a capacity of 15 is refused with 1.
  std::uint32_t size = 32;
  ASSERT_EQ(_OxaFjelkBaseDriverReadInfo(rig_.handle(), buffer, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(buffer[15], 0x5A);
  size = 15;
  EXPECT_EQ(_OxaFjelkBaseDriverReadInfo(rig_.handle(), buffer, &size), 1u);
}

TEST_F(FjelkBaseDriverPaths, BusyAnswersAreRetried) {
  // The first three requests are turned away and the fourth is served, so the read succeeds only
  // if the module keeps trying that long. A remaining count of zero shows that all three were used
  // up.
  g_driver.busy_answers = 3;
  std::uint16_t value = 0;
  ASSERT_EQ(_OxaFjelkBaseDriverReadEeprom16(rig_.handle(), 0x18, &value), OXA_SUCCESS);
  EXPECT_EQ(value, g_driver.nvm->ReadWord(0x18));
  EXPECT_EQ(g_driver.busy_answers, 0u);
}

// Word positions in read_only count from the start of the write, while lengths are in bytes: 5000
// words are 10,000 bytes, or 4096 + 4096 + 1808. In the expected kinds a lone piece is 3, a piece
// with more to follow is 1 and the last of several is 2.
struct PieceCase {
  const char* name;
  std::uint32_t words;
  std::vector<std::uint32_t> read_only;  // Shadow RAM words refused (from word 0x1000 on)
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint32_t> kinds;
};

class FjelkBaseDriverPieces : public FjelkBaseDriverPaths, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(FjelkBaseDriverPieces, BufferWritesGoByPagesAndFallBackToWords) {
  const PieceCase& c = GetParam();
  for (std::uint32_t w : c.read_only) g_driver.read_only.push_back(0x1000 + w);
  std::vector<std::uint16_t> data(c.words);
  // Each word gets a different value, so one written to the wrong place would show up in the final
  // comparison.
  for (std::uint32_t i = 0; i < c.words; ++i) data[i] = static_cast<std::uint16_t>(0x7000 + i);
  // Kept because a refused word must still hold its old content, although the buffer write as a
  // whole reports success.
  const std::vector<std::uint16_t> before(g_driver.nvm->shadow_ram().begin(), g_driver.nvm->shadow_ram().end());
  ASSERT_EQ(_OxaFjelkBaseDriverWriteShadowRamBuffer16(rig_.handle(), 0x1000, c.words, data.data()), OXA_SUCCESS);
  std::vector<std::uint32_t> lengths = Lengths();
  std::vector<std::uint32_t> kinds = Kinds();
  // Word-by-word runs are summarised: a run of n 2-byte pieces as one entry 2 * n.
  std::vector<std::uint32_t> summary;
  std::vector<std::uint32_t> summary_kinds;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The refused single word is recorded too, so page 1 still sums to 2048 pieces of 2 bytes, or
    // 4096. That gives the third 4096 in the read-only case: page 0, the refused page 1, then its
    // words.
    if (lengths[i] == 2 && !summary.empty() && i > 0 && lengths[i - 1] == 2) {
      summary.back() += 2;
      // A run takes the kind of its latest word, so the table's entry describes the last piece of
      // the run.
      summary_kinds.back() = kinds[i];
    } else {
      summary.push_back(lengths[i]);
      summary_kinds.push_back(kinds[i]);
    }
  }
  EXPECT_EQ(summary, c.lengths);
  EXPECT_EQ(summary_kinds, c.kinds);
  for (std::uint32_t i = 0; i < c.words; ++i) {
    const bool refused = std::find(c.read_only.begin(), c.read_only.end(), i) != c.read_only.end();
    ASSERT_EQ(g_driver.nvm->ReadWord(0x1000 + i), refused ? before[0x1000 + i] : data[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FjelkBaseDriverPieces,
    ::testing::Values(PieceCase{"OneWord", 1, {}, {2}, {3}},
                      PieceCase{"FiveThousandWords", 5000, {}, {4096, 4096, 1808}, {1, 1, 2}},
                      // Page 1 (words 2048-4095) holds a read-only word: refused as a
                      // page, then rewritten word by word; page 2 goes back to pages.
                      PieceCase{"ReadOnlyWordOnAPage", 5000, {2100}, {4096, 4096, 4096, 1808}, {1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FjelkBaseDriverPaths, AWrongChecksumAfterTheCommitIsCommittedAgain) {
  g_driver.wrong_first_commit = true;
  // Clears the stored checksum first, so that the valid one at the end has to come from a commit
  // and not from the loaded image.
  g_driver.nvm->WriteWord(0x3F, 0);
  ASSERT_EQ(_OxaFjelkBaseDriverUpdateEepromChecksum(rig_.handle()), OXA_SUCCESS);
  // One commit stores the wrong value, the module sees the mismatch and the second stores the
  // right one; a third would mean it repeats without need.
  EXPECT_EQ(g_driver.commits, 2u);
  EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(g_driver.nvm->shadow_ram()));
}

}  // namespace
