// Page information of the LAN host-memory cache: argument and index checks,
// direct segments, and the bytes of a paged segment's backing page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_hmc.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kFlags = 0x68001820;  // firmware and NVM, no traffic

// 1536 LAN queues, 128-byte transmit and 32-byte receive contexts, no FCoE.
nlohmann::json Limits() {
  // Register values are strings keyed by address. Object sizes are given as powers of two: 7
  // stands for the 128-byte context and 5 for the 32-byte one. The sizes worked out in Configure
  // depend on them.
  return {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
          {"registers",
           {{"0xC2008", "1536"}, {"0xC2004", "7"}, {"0xC200C", "5"}, {"0xC2014", "0"},
            {"0xC2010", "6"}, {"0xC20D0", "0"}, {"0xC2018", "6"}}}};
}

// One rig is opened for the whole suite, while each test builds the cache it needs on that shared
// handle. A cache left standing would leak into the next test, so TearDown takes it down.
class FjelkHmcPageInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new ModuleRig(Limits());
    // The status is only stored here. SetUp asserts it, so a failed open is reported by each test
    // together with the rig's log.
    opened_ = shared_->Open(kFlags);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(opened_, OXA_SUCCESS) << rig_.Log();
    hw_ = _OxaFjelkHw(rig_.handle());
    (void)rig_.Log();
  }
  void TearDown() override {
    // A test that never called Configure has nothing to shut down. Either pointer being set is
    // enough, which also covers a cache that was only partly built.
    if (hw_->hmc.hmc_obj != nullptr || hw_->hmc.sd_table.sd_entry != nullptr) {
      (void)fjelk_shutdown_lan_hmc(hw_);
    }
  }

  // 64 queue pairs take 10240 bytes: one segment, in paged form three pages.
  void Configure(std::uint32_t model) {
    // 64 * 128 + 64 * 32 = 8192 + 2048 = 10240 bytes. At 4096 bytes a page that is 2.5, so pages
    // 0, 1 and 2 are backed. The page indexes used in the tests follow from this count.
    ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
    ASSERT_EQ(fjelk_configure_lan_hmc(hw_, model), FJELK_SUCCESS);
    ASSERT_EQ(hw_->hmc.sd_table.sd_cnt, 1u);
  }

  // A record over `buffer` whose output fields hold garbage.
  static FJELK_HMC_PAGE_INFO Record(std::vector<std::uint8_t>& buffer) {
    // The record only borrows the vector's storage, so the vector must outlive it and must not be
    // resized while the record is in use.
    FJELK_HMC_PAGE_INFO info;
    // A field the call fails to write keeps 0xA5 bytes and so fails the comparison in the test.
    std::memset(&info, 0xA5, sizeof(info));
    // Starting from true means a later false can only come from the call itself.
    info.valid = true;
    info.buffer = buffer.data();
    info.buffer_length = static_cast<std::uint32_t>(buffer.size());
    return info;
  }

  static inline ModuleRig* shared_ = nullptr;
  static inline OXA_STATUS opened_ = 0;
  // Bound when the fixture object is constructed, which gtest does after SetUpTestSuite, so
  // shared_ is already set.
  ModuleRig& rig_ = *shared_;
  FJELK_HW* hw_ = nullptr;
};

// Configure is deliberately not called. The bad arguments still return 1 rather than the
// missing-cache status, which shows that arguments are checked first.
TEST_F(FjelkHmcPageInfo, NeedsARecordWithABufferAndACache) {
  std::vector<std::uint8_t> buffer(16, 0x5A);
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, nullptr), 1u);
  FJELK_HMC_PAGE_INFO info = Record(buffer);
  info.buffer = nullptr;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 1u);

  info = Record(buffer);
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A2032u);
  EXPECT_NE(rig_.Log().find("HMC is not allocated"), std::string::npos);
  // With no cache the buffer is left as it was, unlike the later cases where it is cleared.
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 0x5A));
}

// Indexes outside the cache, and places that hold no page: answered 0 with the
// record holding no valid page.
TEST_F(FjelkHmcPageInfo, OutOfRangeOrAbsentPagesAreNotValid) {
  struct Case {
    std::uint32_t model;
    std::uint32_t sd;
    std::uint32_t pd;
    const char* message;  // nullptr: none expected
  };
  // An sd equal to the count of 1 is already refused, but a pd is refused only above 512. So 512
  // passes the index check without a message and is then found to hold no page.
  const Case cases[] = {
      {FJELK_HMC_MODEL_DIRECT_ONLY, 1, 0, "Asked SdIndex 1 is greater than limit 1"},
      {FJELK_HMC_MODEL_DIRECT_ONLY, 7, 0, "Asked SdIndex 7 is greater than limit 1"},
      {FJELK_HMC_MODEL_DIRECT_ONLY, 0, 513, "Asked PdIndex 513 is greater than limit 512"},
      {FJELK_HMC_MODEL_PAGED_ONLY, 0, 513, "Asked PdIndex 513 is greater than limit 512"},
      {FJELK_HMC_MODEL_PAGED_ONLY, 0, 512, nullptr},  // past the 512-entry page table
      {FJELK_HMC_MODEL_PAGED_ONLY, 0, 3, nullptr},    // pages 0 to 2 only are backed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " sd " << c.sd << " pd " << c.pd);
    Configure(c.model);
    // Only text added after this point is searched; otherwise a message from an earlier row would
    // break the rows that expect none.
    const std::size_t seen = rig_.Log().size();  // the log file keeps growing
    std::vector<std::uint8_t> buffer(8192, 0x5A);
    FJELK_HMC_PAGE_INFO info = Record(buffer);
    EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), c.sd, c.pd, &info), OXA_SUCCESS);
    EXPECT_EQ(info.sd_count, 1u);
    EXPECT_EQ(info.kind, FJELK_HMC_PAGE_KIND_NONE);
    EXPECT_FALSE(info.valid);
    const std::string log = rig_.Log().substr(seen);
    if (c.message != nullptr) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Asked "), std::string::npos) << log;
    }
    // The next row may use another model, so the cache has to be gone before Configure runs again.
    ASSERT_EQ(fjelk_shutdown_lan_hmc(hw_), FJELK_SUCCESS);
  }
}

TEST_F(FjelkHmcPageInfo, DirectSegmentIsKindOne) {
  Configure(FJELK_HMC_MODEL_DIRECT_ONLY);
  std::vector<std::uint8_t> buffer(64, 0x5A);
  FJELK_HMC_PAGE_INFO info = Record(buffer);
  info.valid = false;
  // The highest pd the index check lets through. It is valid here, while the same index in a paged
  // segment is not.
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 512, &info), OXA_SUCCESS);
  EXPECT_EQ(info.sd_count, 1u);
  EXPECT_EQ(info.kind, FJELK_HMC_PAGE_KIND_DIRECT);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0));  // cleared
}

TEST_F(FjelkHmcPageInfo, PagedSegmentPageIsDescribedAndCopied) {
  Configure(FJELK_HMC_MODEL_PAGED_ONLY);
  // Entry 2 is the last backed page. This refers to the live table, so the expected address and
  // size come from the driver's own data.
  const FJELK_HMC_PD_ENTRY& pd = hw_->hmc.sd_table.sd_entry[0].u.pd_table.pd_entry[2];
  ASSERT_TRUE(pd.valid);
  ASSERT_EQ(pd.bp.addr.size, 4096u);
  auto* bytes = static_cast<std::uint8_t*>(pd.bp.addr.va);
  // The pattern runs 3, 10, 17 and wraps at 256 (i = 37 gives 6), so copied bytes stand apart from
  // both the 0x5A fill and a cleared buffer.
  for (std::uint32_t i = 0; i < pd.bp.addr.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::vector<std::uint8_t> held(bytes, bytes + pd.bp.addr.size);

  // A buffer one byte short: described, not copied, buffer left cleared.
  std::vector<std::uint8_t> small(4095, 0x5A);
  FJELK_HMC_PAGE_INFO info = Record(small);
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 2, &info), 0xC86A0002u);
  // The size is reported even though the copy is refused, so a caller can learn how large a buffer
  // it needs.
  EXPECT_EQ(info.size, 4096u);
  EXPECT_EQ(small, std::vector<std::uint8_t>(4095, 0));

  // Exactly the page's size, then larger: the tail past the page is cleared.
  for (const std::uint32_t length : {4096u, 5000u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> buffer(length, 0x5A);
    info = Record(buffer);
    ASSERT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 2, &info), OXA_SUCCESS);
    EXPECT_EQ(info.sd_count, 1u);
    EXPECT_EQ(info.sd_index, 0u);
    EXPECT_EQ(info.pd_index, 2u);
    EXPECT_EQ(info.kind, FJELK_HMC_PAGE_KIND_PAGED);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.physical_address, pd.bp.addr.pa);
    // Checks that the neighbouring page has another address, so a lookup that was off by one would
    // be noticed.
    EXPECT_NE(info.physical_address, hw_->hmc.sd_table.sd_entry[0].u.pd_table.pd_entry[1].bp.addr.pa);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), buffer.begin()));
    // For 4096 both sides are empty; for 5000 the last 904 bytes must be zero.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 4096, buffer.end()),
              std::vector<std::uint8_t>(length - 4096, 0));
  }
}

TEST_F(FjelkHmcPageInfo, PagedSegmentWithoutPageTableOrOfNoKind) {
  Configure(FJELK_HMC_MODEL_PAGED_ONLY);
  FJELK_HMC_SD_ENTRY& sd = hw_->hmc.sd_table.sd_entry[0];
  std::vector<std::uint8_t> buffer(16, 0x5A);
  FJELK_HMC_PAGE_INFO info = Record(buffer);

  // The table pointer is kept and put back because the shutdown in TearDown works on this same
  // entry. The checks in between are EXPECT, which do not leave the test before the restore.
  FJELK_HMC_PD_ENTRY* const table = sd.u.pd_table.pd_entry;
  sd.u.pd_table.pd_entry = nullptr;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A2033u);
  sd.u.pd_table.pd_entry = table;

  // A type that is neither direct nor paged gets its own status, distinct from the one for a
  // missing page table.
  sd.entry_type = 0;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A0003u);
  EXPECT_FALSE(info.valid);
  sd.entry_type = FJELK_SD_TYPE_PAGED;
}

}  // namespace
