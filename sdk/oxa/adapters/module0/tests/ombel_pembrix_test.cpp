// The Pembrix MAC types on the simulated controller: the iNVM walk, the
// flashless word map and the version record, the chunked Shadow RAM access,
// SRWR, the checksum update and the commit into the other flash bank, the
// SW_FW_SYNC release, the 14-bit address limit, the PHY configuration check
// over PCI power-state cycles, and the set-up of types 33-35.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/ombel_invm_check.h"
#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace ombel_test {
namespace {

// Start of the iNVM entries in the register space. The tests treat them as 64 entries of four
// bytes, so the last one sits at 0x12120 + 4 * 63 = 0x1221C.
constexpr std::uint32_t kInvm = 0x12120;
constexpr std::uint32_t kPhyConfigLoad = 0x12024;

// An iNVM word record: type 1, word address, value.
constexpr std::uint32_t WordRecord(std::uint32_t word, std::uint16_t value) {
  // The value fills the upper half, the word address starts at bit 9 and the type is in the lowest
  // bits: WordRecord(5, 0x1234) is 0x12340000 | 0xA00 | 1 = 0x12340A01. A word address above 0x7F
  // would run into the value.
  return static_cast<std::uint32_t>(value) << 16 | word << 9 | 1;
}

// Fixture that pairs a simulated controller with a driver record built on it. A test calls Bench
// or Flashless before it touches hw() or model(), since both pointers are null until then. Calling
// either again replaces both objects, so settings made through hw() or model() are lost.
class PembrixTest : public LoggedTest {
 protected:
  // Brings up only the NVM side of the driver, not the whole function table. A device ID of 0
  // means the Pembrix copper part. The ASSERT at the end returns from this helper alone, so after
  // a failed set-up the test body still runs on.
  void Bench(sim::TolvaModelConfig config) {
    if (config.device_id == 0) config.device_id = OMBEL_DEV_ID_PEMBRIX_COPPER;
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    // The type has to be in place before the parameter set-up below, which is chosen by it.
    hw().mac.type = static_cast<OMBEL_MAC_TYPE>(OmbelMacTypeOfDeviceId(config.device_id));
    ombel_init_nvm_ops_generic(&hw());
    ASSERT_EQ(hw().mac.type == OMBEL_MAC_ZORPA ? ombel_init_nvm_params_zorpa(&hw())
                                               : ombel_init_nvm_params_pembrix(&hw()),
              OMBEL_SUCCESS);
  }
  // The records are raw 32-bit entries in device order, starting at entry 0. They are taken by
  // value, so a case table can be reused after its list has been handed over.
  void Flashless(std::vector<std::uint32_t> records) {
    sim::TolvaModelConfig config;
    config.shadow_ram.flash = false;
    config.shadow_ram.invm = std::move(records);
    Bench(config);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  // Counts the logged driver reads with an offset from first to last, both ends included. Call
  // ClearAccesses first, or the reads made during set-up are counted too.
  int Reads(std::uint32_t first, std::uint32_t last) {
    int n = 0;
    for (const Access& a : device->accesses())
      if (!a.write && a.offset >= first && a.offset <= last) ++n;
    return n;
  }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

// Multi-entry records carry data that can look like a record header, so the walk has to step over
// the whole record. A type-2 record takes two entries and a type-4 record nine.
TEST_F(PembrixTest, InvmWalkSkipsMultiEntryRecords) {
  struct Case {
    std::vector<std::uint32_t> records;
    std::uint8_t word;
    OMBEL_STATUS status;
    std::uint16_t value;
  };
  // Entry 0 is the type-4 header, entries 1 to 8 are its data and the wanted word record lands at
  // entry 9. It is found only if the walk jumps by nine.
  std::vector<std::uint32_t> after_type4(9, 0);  // eight zero entries would end a walk that stepped into them
  after_type4[0] = 0x4;
  after_type4.push_back(WordRecord(5, 0x1234));
  // With no zero entry to end the list, only the limit of 64 entries can stop this walk.
  std::vector<std::uint32_t> full(64, 0x3);  // 64 one-entry records of an unknown type
  // The type-4 header at entry 60 would carry the walk to entry 69, past the end, so the limit has
  // to hold after a jump as well as after a single step.
  std::vector<std::uint32_t> type4_at_end(64, 0x3);
  type4_at_end[60] = 0x4;
  const Case cases[] = {
      {{0x2, 0x12345678, WordRecord(5, 0x1234), 0x0}, 5, OMBEL_SUCCESS, 0x1234},
      {{0x2, 0x12345678, WordRecord(5, 0x1234), 0x0}, 6, OMBEL_ERR_INVM_VALUE_NOT_FOUND, 0},
      {{0x2, WordRecord(5, 0x1234), 0x0}, 5, OMBEL_ERR_INVM_VALUE_NOT_FOUND, 0},  // inside a type-2 record
      {after_type4, 5, OMBEL_SUCCESS, 0x1234},
      {{0x0, WordRecord(5, 0x1234)}, 5, OMBEL_ERR_INVM_VALUE_NOT_FOUND, 0},  // type 0 ends the records
      {full, 5, OMBEL_ERR_INVM_VALUE_NOT_FOUND, 0},
      {type4_at_end, 5, OMBEL_ERR_INVM_VALUE_NOT_FOUND, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Flashless(c.records);
    device->ClearAccesses();
    std::uint16_t value = 0;
    EXPECT_EQ(ombel_read_invm_word_pembrix(&hw(), c.word, &value), c.status) << i;
    // On a failed lookup the content of value is left unchecked; only the status counts.
    if (c.status == OMBEL_SUCCESS) {
      EXPECT_EQ(value, c.value) << i;
    }
    // The walk never reads past the 64 entries.
    EXPECT_EQ(Reads(kInvm + 4 * 64, kInvm + 4 * 200), 0) << i;
    // At most one read per entry, so a walk that goes back or starts over is noticed as well.
    EXPECT_LE(Reads(kInvm, kInvm + 4 * 63), 64) << i;
  }
  EXPECT_TRUE(Logged("ombel_read_invm_word_pembrix: Requested word 0x06 not found in OTP"));
  EXPECT_TRUE(Logged("ombel_read_invm_word_pembrix: Read INVM Word 0x05 = 1234"));
}

TEST_F(PembrixTest, FlashlessWordMap) {
  // Only words 0, 1, 2 and 0x13 have records. Any other value read below has to come from the
  // driver itself.
  Flashless({WordRecord(0, 0x1100), WordRecord(1, 0x3322), WordRecord(2, 0x5544), WordRecord(0x13, 0x00AA), 0});
  EXPECT_EQ(hw().nvm.type, OMBEL_NVM_INVM);
  hw().device_id = 0x1AB4;
  hw().vendor_id = 0x8086 ^ 0x1111;
  hw().subsystem_device_id = 0x0101;
  hw().subsystem_vendor_id = 0x0202;
  std::uint16_t ids[4] = {};
  device->ClearAccesses();
  // Words 0x0B to 0x0E are answered from the ID fields of the hw structure, in the order subsystem
  // device, subsystem vendor, device, vendor. The four values differ, so a swapped pair would
  // show, and the count of zero iNVM reads below proves that the records were not consulted.
  ASSERT_EQ(ombel_read_nvm(&hw(), 0x0B, 4, ids), OMBEL_SUCCESS);
  EXPECT_EQ(ids[0], 0x0101);
  EXPECT_EQ(ids[1], 0x0202);
  EXPECT_EQ(ids[2], 0x1AB4);
  EXPECT_EQ(ids[3], 0x8086 ^ 0x1111);
  EXPECT_EQ(Reads(kInvm, kInvm + 4 * 63), 0);
  struct Case {
    std::uint16_t word, value;
  };
  // Words 0x00, 0x02 and 0x13 come from their records. Words 0x0F, 0x1C and 0x1F have none and
  // read as built-in defaults, while 0x04 and 0x20 read as 0xFFFF. The status is success in each
  // case, so a caller can't tell a default from a stored word by it.
  const Case cases[] = {{0x00, 0x1100}, {0x02, 0x5544}, {0x04, 0xFFFF}, {0x0F, 0x7243},
                        {0x13, 0x00AA}, {0x1C, 0x0184}, {0x1F, 0x200C}, {0x20, 0xFFFF}};
  for (const Case& c : cases) {
    std::uint16_t v = 0;
    EXPECT_EQ(ombel_read_nvm(&hw(), c.word, 1, &v), OMBEL_SUCCESS) << c.word;
    EXPECT_EQ(v, c.value) << c.word;
  }
  EXPECT_TRUE(Logged("ombel_read_invm_pembrix: NVM word 0x20 is not mapped."));
  // Writes and checksums do nothing on a flashless part.
  std::uint16_t w = 0;
  EXPECT_EQ(ombel_write_nvm(&hw(), 0x10, 1, &w), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
}

TEST_F(PembrixTest, FlashlessAddressWordMissing) {
  // Word 1 has no record. Unlike the configuration words, the address words have no default to
  // fall back on, so the read has to fail.
  Flashless({WordRecord(0, 0x1100), WordRecord(2, 0x5544), 0});
  std::uint16_t words[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  // The read stops at the first missing word: word 0 is already stored, and word 2 stays untouched
  // although its record exists. A caller that gets this error may hold a partly filled buffer.
  EXPECT_EQ(ombel_read_nvm(&hw(), 0, 3, words), OMBEL_ERR_INVM_VALUE_NOT_FOUND);
  EXPECT_EQ(words[0], 0x1100);
  EXPECT_EQ(words[1], 0xAAAA);
  EXPECT_EQ(words[2], 0xAAAA);
  EXPECT_TRUE(Logged("ombel_read_invm_pembrix: MAC Addr not found in iNVM"));
}

TEST_F(PembrixTest, InvmVersionFromTheLastEntries) {
  std::vector<std::uint32_t> records(64, 0);
  // 0x508 is 0xA1 shifted left by three bits; the two digits of 0xA1 are the major version 0xA and
  // the minor version 1 expected below. The entry is the third from the end and the other 63 are
  // zero.
  records[61] = 0x508;
  Flashless(records);
  OMBEL_FW_VERSION version{};
  ASSERT_EQ(ombel_read_invm_version(&hw(), &version), OMBEL_SUCCESS);
  EXPECT_EQ(version.invm_major, 0xA);
  EXPECT_EQ(version.invm_minor, 1);
  EXPECT_EQ(version.invm_image_type, 0);
}

TEST_F(PembrixTest, ShadowRamReadInChunksOf512) {
  Bench({});
  EXPECT_EQ(hw().nvm.type, OMBEL_NVM_FLASH);
  EXPECT_EQ(hw().nvm.word_count, 2048);
  // The step of 97 doesn't divide 512, so the marked words sit at different offsets in each chunk:
  // 0 in the first, 70 in the second (word 682) and 43 in the third (word 1167). A chunk stored at
  // the wrong place or read twice would therefore show.
  for (std::uint32_t w = 100; w < 1200; w += 97) model().shadow_ram()->shadow[w] = static_cast<std::uint16_t>(w * 3);
  std::vector<std::uint16_t> data(1100);
  device->ClearAccesses();
  ASSERT_EQ(ombel_read_nvm(&hw(), 100, 1100, data.data()), OMBEL_SUCCESS);
  for (std::uint32_t w = 100; w < 1200; w += 97) EXPECT_EQ(data[w - 100], static_cast<std::uint16_t>(w * 3));
  // Each chunk between its own acquire (resource bit set) and release.
  std::vector<std::vector<std::uint32_t>> chunks;
  // Replays the access log: a write that sets bit 0 of the sync register opens a new chunk, and
  // EERD writes are collected only while that bit is held. A read started without the resource
  // would be missing from the counts below.
  bool held = false;
  for (const Access& a : device->accesses()) {
    if (a.write && a.offset == kSwFwSync) {
      held = (a.value & 1) != 0;
      if (held) chunks.emplace_back();
    } else if (a.write && a.offset == ombel_test::kEerd && held) {
      // The word address starts at bit 2 of the EERD value, so the shift drops the two low control
      // bits.
      chunks.back().push_back(a.value >> 2);
    }
  }
  // 1100 words split into 512 + 512 + 76. The chunks start at 100, 612 and 1124, and the last word
  // is 100 + 1100 - 1 = 1199.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 512u);
  EXPECT_EQ(chunks[1].size(), 512u);
  EXPECT_EQ(chunks[2].size(), 76u);
  EXPECT_EQ(chunks[0].front(), 100u);
  EXPECT_EQ(chunks[1].front(), 612u);
  EXPECT_EQ(chunks[2].front(), 1124u);
  EXPECT_EQ(chunks[2].back(), 1199u);
  // The last write to the sync register cleared the bit, so the resource isn't left held after the
  // read.
  EXPECT_FALSE(held);
}

TEST_F(PembrixTest, SrwrNeverDoneStopsAtTheFirstWord) {
  sim::TolvaModelConfig config;
  config.shadow_ram.srwr_never = true;
  Bench(config);
  std::uint16_t words[3] = {1, 2, 3};
  device->ClearAccesses();
  // Three words are requested, but the done bit for the first one doesn't come. The single SRWR
  // write checked below shows that words two and three are not attempted after the timeout.
  EXPECT_EQ(ombel_write_nvm_srwr(&hw(), 0x20, 3, words), OMBEL_ERR_NVM);
  EXPECT_EQ(device->WritesTo(kSrwr).size(), 1u);
  EXPECT_TRUE(Logged("ombel_write_nvm_srwr: Shadow RAM write EEWR timed out"));
}

TEST_F(PembrixTest, FourteenBitAddressLimit) {
  // A size code of 9 or more would give 32768 words: capped at 0x4000.
  FakeDevice fake;
  Record r(fake, OMBEL_DEV_ID_PEMBRIX_COPPER);
  r.hw.mac.type = OMBEL_MAC_PEMBRIX;
  // Puts size code 10 into the field that starts at bit 11. The fake keeps the value, and the
  // parameter set-up reads it back from there.
  ombel_wr32(&r.hw, kEecd, 10u << 11 | 0x80000);
  ombel_init_nvm_ops_generic(&r.hw);
  ASSERT_EQ(ombel_init_nvm_params_pembrix(&r.hw), OMBEL_SUCCESS);
  EXPECT_EQ(r.hw.nvm.word_count, 0x4000);
  r.hw.nvm.ops.init_nvm_params = nullptr;
  // Even with a larger count, SRWR refuses words at 0x4000 and above.
  Bench({});
  // With a count of 0x8000 the ordinary bounds check would let these addresses through, so the
  // refusals below can only come from the 14-bit limit.
  hw().nvm.word_count = 0x8000;
  std::uint16_t word = 0x0001;
  std::uint16_t pair[2] = {0x0001, 0x0001};
  device->ClearAccesses();
  // The range is checked as a whole before anything is written: word 0x3FFF alone would fit, but
  // the second word would be 0x4000, so neither goes out.
  EXPECT_EQ(ombel_write_nvm_srwr(&hw(), 0x3FFF, 2, pair), OMBEL_ERR_NVM);
  EXPECT_EQ(ombel_write_nvm_srwr(&hw(), 0x4000, 1, &word), OMBEL_ERR_NVM);
  EXPECT_TRUE(device->WritesTo(kSrwr).empty());
  EXPECT_TRUE(Logged("ombel_write_nvm_srwr: nvm parameter(s) out of bounds"));
  // Back at the real size the count is the tighter limit: 2047 is the last word accepted and 2048
  // the first refused.
  hw().nvm.word_count = 2048;
  EXPECT_EQ(ombel_write_nvm_srwr(&hw(), 2047, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_write_nvm_srwr(&hw(), 2048, 1, &word), OMBEL_ERR_NVM);
}

TEST_F(PembrixTest, ChecksumUpdateCommitsIntoTheOtherBank) {
  sim::TolvaModelConfig config;
  config.fwsm = 0x8000;
  Bench(config);
  std::uint16_t value = 0x5A5A;
  // Word 0x30 lies within words 0 to 0x3F, which the checksum covers. Changing it alone breaks the
  // sum, so validation has to fail until the update has run.
  ASSERT_EQ(ombel_write_nvm(&hw(), 0x30, 1, &value), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  const std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  // The update can't return at once; at least 40 ms of simulated time have to pass.
  EXPECT_GE(NowUs() - start, 40'000u);
  EXPECT_TRUE(Logged("ombel_update_flash_pembrix: Flash update complete"));
  sim::TolvaShadowRam& sr = *model().shadow_ram();
  EXPECT_EQ(sr.active_bank, 1u);
  EXPECT_NE(model().Read(0, kEecd, 4) & 0x2000000, 0u);
  // FlashWord takes a byte address, so word w of the second bank is at 0x1000 + 2 * w. The top two
  // bits of word 0x12 mark a bank as valid: they read 01 in the new bank and 00 in the old one, so
  // only one bank carries the mark after the commit.
  EXPECT_EQ(sr.FlashWord(0x1000 + 2 * 0x12) & 0xC000, 0x4000);
  EXPECT_EQ(sr.FlashWord(2 * 0x12) & 0xC000, 0x0000);
  EXPECT_EQ(sr.FlashWord(0x1000 + 2 * 0x30), 0x5A5A);
  // The sum wraps at 16 bits. It is taken from the flash and not from the Shadow RAM, which shows
  // that the corrected checksum word was committed along with the data.
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + sr.FlashWord(0x1000 + 2 * w));
  EXPECT_EQ(sum, 0xBABA);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
}

TEST_F(PembrixTest, EndlessCommitTimesOutAfter100ms) {
  sim::TolvaModelConfig config;
  config.fwsm = 0x8000;
  config.shadow_ram.commit_never = true;
  Bench(config);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_update_flash_pembrix(&hw()), OMBEL_ERR_NVM);
  const std::uint64_t spent = NowUs() - start;
  // The lower bound shows that the driver waits out its full limit, and the upper one that it
  // doesn't start a second wait or add a long delay.
  EXPECT_GE(spent, 100'000u);
  EXPECT_LT(spent, 120'000u);
  EXPECT_TRUE(Logged("ombel_update_flash_pembrix: Flash update time out"));
  EXPECT_FALSE(Logged("Flash update complete"));
  // The next update finds the flash still busy and does not request again.
  device->ClearAccesses();
  EXPECT_EQ(ombel_update_flash_pembrix(&hw()), OMBEL_ERR_NVM);
  // An update is requested by a write to EECD, so an empty list means that the driver gave up
  // while waiting for the earlier commit.
  EXPECT_TRUE(device->WritesTo(kEecd).empty());
  // 100 ms in 5 us steps: exactly 20000 looks at the done bit.
  EXPECT_EQ(device->ReadsOf(kEecd), 20000);
}

TEST_F(PembrixTest, SwFwSyncReleaseForcedWhenTheSemaphoreNeverFrees) {
  Bench({});
  hw().nvm.word_count = 64;  // fewer semaphore polls per try
  // Taken while the semaphore is still free, so the release below is the only step that meets the
  // stuck one.
  ASSERT_EQ(ombel_acquire_swfw_sync_pembrix(&hw(), 0x2), OMBEL_SUCCESS);
  EXPECT_EQ(model().Read(0, kSwFwSync, 4) & 0x2, 0x2u);
  model().SetSmbiStuck(true);
  const std::uint64_t start = NowUs();
  ombel_release_swfw_sync_pembrix(&hw(), 0x2);
  // 199 waits of 5 ms make 995 ms, so the driver tries for about a second before it forces the
  // release.
  EXPECT_GE(NowUs() - start, 199u * 5'000u);
  // The resource bit is cleared even though the semaphore was not obtained. Otherwise the resource
  // would stay marked as taken.
  EXPECT_EQ(model().Read(0, kSwFwSync, 4) & 0x2, 0u);
  EXPECT_TRUE(Logged("ombel_release_swfw_sync_pembrix: SW_FW_SYNC release forced."));
  // A free semaphore releases at once, without the message.
  model().SetSmbiStuck(false);
  ASSERT_EQ(ombel_acquire_swfw_sync_pembrix(&hw(), 0x4), OMBEL_SUCCESS);
  const std::uint64_t again = NowUs();
  ombel_release_swfw_sync_pembrix(&hw(), 0x4);
  // Less than a single 5 ms wait, so the first try succeeded.
  EXPECT_LT(NowUs() - again, 5'000u);
  EXPECT_EQ(model().Read(0, kSwFwSync, 4) & 0x4, 0u);
}

TEST_F(PembrixTest, LedDefaultByMedia) {
  struct Case {
    std::uint16_t word;
    std::uint32_t media;
    std::uint16_t expected;
  };
  // Both 0xFFFF and 0x0000 count as unprogrammed and are replaced by the default for the medium.
  // Another value, such as 0x1234, is kept as it is.
  const Case cases[] = {{0xFFFF, OMBEL_MEDIA_TYPE_COPPER, 0x0819},
                        {0xFFFF, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, 0x0118},
                        {0x0000, OMBEL_MEDIA_TYPE_COPPER, 0x0819},
                        {0x1234, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, 0x1234}};
  for (const Case& c : cases) {
    sim::TolvaModelConfig config;
    config.nvm_contents[4] = c.word;
    Bench(config);
    // Has to follow Bench, which builds a new record each time round the loop.
    hw().phy.media_type = c.media;
    std::uint16_t led = 0;
    EXPECT_EQ(ombel_valid_led_default_pembrix(&hw(), &led), OMBEL_SUCCESS);
    EXPECT_EQ(led, c.expected) << c.word << " " << c.media;
  }
}

// Runs the full function set-up instead of Bench, and so checks which functions end up in the
// table for each type.
TEST_F(PembrixTest, EveryPembrixAndZorpaTypeSetsUp) {
  for (std::uint16_t id : {OMBEL_DEV_ID_PEMBRIX_COPPER, OMBEL_DEV_ID_SIBBEL_COPPER, OMBEL_DEV_ID_ZORPA_COPPER}) {
    sim::TolvaModelConfig config;
    config.device_id = id;
    // The simulated PHY has to report the ID that belongs to the MAC type under test, so it is
    // looked up in the simulator's own table.
    config.phy.id = sim::FindTolvaRow(OmbelMacTypeOfDeviceId(id))->phy_id;
    ModelDevice d(config);
    Record r(d, id);
    ASSERT_EQ(ombel_setup_init_funcs(&r.hw, true), OMBEL_SUCCESS) << id;
    const bool zorpa = r.hw.mac.type == OMBEL_MAC_ZORPA;
    EXPECT_EQ(r.hw.nvm.type, OMBEL_NVM_FLASH) << id;
    // The Sibbel part shares the Pembrix functions; only Zorpa has its own for these three
    // entries.
    EXPECT_EQ(r.hw.nvm.ops.read, zorpa ? &ombel_read_nvm_srrd_zorpa : &ombel_read_nvm_srrd_pembrix) << id;
    EXPECT_EQ(r.hw.nvm.ops.update_checksum,
              zorpa ? &ombel_update_nvm_checksum_zorpa : &ombel_update_nvm_checksum_pembrix)
        << id;
    EXPECT_EQ(r.hw.mac.ops.acquire_swfw_sync,
              zorpa ? &ombel_acquire_swfw_sync_zorpa : &ombel_acquire_swfw_sync_pembrix)
        << id;
    // Goes through the entries just installed, so a table that looks right but can't read the part
    // still fails here.
    EXPECT_EQ(ombel_validate_nvm_checksum(&r.hw), OMBEL_SUCCESS) << id;
  }
}

// ---- the PHY configuration check, on a machine whose PCI function is the part ----

// Register accesses to the machine's controller.
class FunctionDevice : public Device {
 public:
  explicit FunctionDevice(sim::TolvaModel& model) : model_(model) {}

 protected:
  // Reads and writes go to BAR 0 as 32-bit accesses on the model inside the machine. The PCI
  // power-state cycles act on that same model, so both routes see one controller.
  std::uint32_t Read(std::uint32_t offset) override { return static_cast<std::uint32_t>(model_.Read(0, offset, 4)); }
  void Write(std::uint32_t offset, std::uint32_t value) override { model_.Write(0, offset, 4, value); }

 private:
  // Not owned: the model belongs to the machine, so the machine has to outlive this object.
  sim::TolvaModel& model_;
};

// The cycle setting is passed on as JSON because it can be a number of power cycles or the string
// "never".
nlohmann::json FlashlessMachine(std::uint16_t device_id, const nlohmann::json& cycles) {
  nlohmann::json d = sim::DefaultDescription();
  d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  d["pci"]["functions"] = nlohmann::json::array();
  d["pci"]["functions"].push_back(
      {{"name", "tolva0"},
       {"bus", 0},
       {"device", 9},
       {"function", 0},
       {"vendor_id", OXA_MAKER_VENDOR_ID},
       {"device_id", device_id},
       {"class_code", "0x020000"},
       {"model",
        {{"kind", "tolva"},
         {"device_id", device_id},
         {"shadow_ram", {{"flash", false}, {"phy_unconfigured_cycles", cycles}}}}}});
  return d;
}

TEST_F(PembrixTest, PhyConfigurationCheck) {
  struct Case {
    std::uint16_t device_id;
    nlohmann::json cycles;
    OMBEL_STATUS status;
    std::size_t resets;
  };
  // Each of at most five rounds looks at the PHY first and power-cycles after that. With 2
  // unconfigured cycles the third look succeeds, after two resets. The blank Zorpa part goes
  // through all five resets even when the PHY is fine from the start. With 4 its fifth look still
  // succeeds; with 5 the PHY would be ready only after the last reset, when no look follows.
  const Case cases[] = {
      {OMBEL_DEV_ID_PEMBRIX_COPPER, "never", OMBEL_ERR_PHY, 5},
      {OMBEL_DEV_ID_PEMBRIX_COPPER, 0, OMBEL_SUCCESS, 0},
      {OMBEL_DEV_ID_PEMBRIX_COPPER, 2, OMBEL_SUCCESS, 2},
      {OMBEL_DEV_ID_ZORPA_BLANK_NVM, 0, OMBEL_SUCCESS, 5},
      {OMBEL_DEV_ID_ZORPA_BLANK_NVM, 4, OMBEL_SUCCESS, 5},
      {OMBEL_DEV_ID_ZORPA_BLANK_NVM, 5, OMBEL_ERR_PHY, 5},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so the power-cycle count starts from zero. The swap is declared
    // before the device and the record, and so outlives both.
    MachineSwap swap(FlashlessMachine(c.device_id, c.cycles));
    sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
    ASSERT_NE(function, nullptr);
    auto* model = dynamic_cast<sim::TolvaModel*>(function->model.get());
    ASSERT_NE(model, nullptr);
    FunctionDevice d(*model);
    Record r(d, c.device_id);
    r.hw.mac.type = static_cast<OMBEL_MAC_TYPE>(OmbelMacTypeOfDeviceId(c.device_id));
    r.hw.phy.addr = 1;
    // A marker value: the check may change this register during its resets but has to leave it as
    // it found it.
    ombel_wr32(&r.hw, 0x5800, 0x77);
    const OMBEL_STATUS status = r.hw.mac.type == OMBEL_MAC_ZORPA ? ombel_check_phy_config_zorpa(&r.hw)
                                                                 : ombel_check_phy_config_pembrix(&r.hw);
    EXPECT_EQ(status, c.status) << c.device_id << " " << c.cycles;
    const std::vector<std::uint32_t> loads = d.WritesTo(kPhyConfigLoad);
    // Two load writes belong to each reset, so five resets give ten writes.
    ASSERT_EQ(loads.size(), 2 * c.resets) << c.device_id << " " << c.cycles;
    if (c.resets > 0) {
      // The load request carries the default word 0x202F with bit 4 set, then the word itself.
      EXPECT_EQ(loads[0], 0x203F00A0u);
      EXPECT_EQ(loads[1], 0x202F00A0u);
    }
    EXPECT_EQ(model->Peek(0x5800), 0x77u);
    // Counted by the model itself, which shows that the resets really went through PCI power
    // states and were not just register writes.
    EXPECT_EQ(model->shadow_ram()->power_cycles, c.resets);
  }
}

// The seeds of the iNVM fuzz target stay valid inputs that pass its check.
TEST(InvmFuzzSeedsTest, EverySeedPassesTheCheck) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/invm";
  // Has to stop the test here, because the directory iterator throws on a missing path.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ombel_invm_fuzz::CheckResult result =
        ombel_invm_fuzz::CheckInvmRecords(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
  }
  // Without a minimum, an empty directory would pass with no seed checked.
  EXPECT_GE(seeds, 8);
}

}  // namespace
}  // namespace ombel_test
