// The LAN host-memory cache: sizing against the controller's limits, direct
// and paged backing, reference-counted objects, object addresses, and the
// packing of queue contexts into their bit layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

// Checks the host-memory cache code on a modelled adapter: the tests call the driver functions
// directly, then compare the cache's own tables, the adapter's registers and the log with values
// worked out by hand. One open adapter serves a whole suite, so state left in it would reach the
// next test; the fixture therefore shuts the cache down after each one. The order of calls
// matters: init sizes the objects, configure or create gives them memory, and only then can an
// object's address or a page be asked for. The context packing tests need no cache at all, since
// they pack plain records into byte vectors through the driver's field tables.
constexpr std::uint32_t kFlags = 0x68001820;  // firmware and NVM, no traffic

// The controller's limits as the tests set them: 1536 LAN queues, 128-byte
// transmit and 32-byte receive contexts, no FCoE.
nlohmann::json Limits() {
  // Context sizes are given as powers of two: 7 means 2^7 = 128 bytes and 5 means 2^5 = 32 bytes,
  // which the first test reads back as object sizes.
  return {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
          {"registers",
           {{"0xC2008", "1536"}, {"0xC2004", "7"}, {"0xC200C", "5"}, {"0xC2014", "0"},
            {"0xC2010", "6"}, {"0xC20D0", "0"}, {"0xC2018", "6"}}}};
}

// One adapter for the suite (opening one is the expensive part); every test
// leaves the cache shut down.
class FjelkHmc : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite. The derived FjelkHmcPageInfo suite inherits it and so
  // opens a second rig, after the first suite's teardown has deleted its own.
  static void SetUpTestSuite() {
    shared_ = new ModuleRig(Limits());
    // The status is only kept here; SetUp asserts it, so that a failed open is reported by each
    // test together with the log.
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
    // Either pointer still set means the test left a sized or backed cache behind. It is released
    // before the DMA routines are put back, so blocks handed out by the replacement also return
    // through it.
    if (hw_->hmc.hmc_obj != nullptr || hw_->hmc.sd_table.sd_entry != nullptr) {
      (void)fjelk_shutdown_lan_hmc(hw_);
    }
    // previous_ is set only by RefuseDmaAbove, so tests that never replaced the routines skip
    // this.
    if (previous_ != nullptr) (void)_OxaReplaceDeviceDmaRoutines(previous_);
  }

  // From now on device DMA allocations above `limit` bytes are refused.
  void RefuseDmaAbove(std::uint32_t limit) {
    // Call this at most once per test. A second call would get this same table back as the
    // previous one, and Allocate would then forward to itself without end.
    limit_ = limit;
    // The table is static because its address is handed over and used after this function returns.
    // Its lambdas capture nothing, as they must convert to plain function pointers, which is why
    // limit_ and saved_ are static members.
    static const OXA_DEVICE_DMA_ROUTINES routines = {
        [](OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
           std::uint64_t* physical) -> void* {
          // The limit itself is still granted: with 4096, a 4 KB page goes through while a
          // 10240-byte block is refused.
          if (size > limit_) return nullptr;
          return saved_->Allocate(handle, size, alignment, physical);
        },
        [](OXA_ADAPTER_HANDLE handle, void* va) { saved_->Free(handle, va); }};
    previous_ = _OxaReplaceDeviceDmaRoutines(&routines);
    // The lambdas forward through saved_, so no allocation may happen between the swap and this
    // line.
    saved_ = previous_;
  }

  static inline ModuleRig* shared_ = nullptr;
  static inline OXA_STATUS opened_ = 0;
  // Bound when each test object is constructed, which is after SetUpTestSuite has filled shared_.
  ModuleRig& rig_ = *shared_;
  FJELK_HW* hw_ = nullptr;
  // Kept per test, so that TearDown knows whether this test replaced anything; saved_ holds the
  // same pointer for the lambdas.
  const OXA_DEVICE_DMA_ROUTINES* previous_ = nullptr;
  static inline std::uint32_t limit_ = 0;
  static inline const OXA_DEVICE_DMA_ROUTINES* saved_ = nullptr;
};

TEST_F(FjelkHmc, SixtyFourQueuePairsTakeTenKilobytesInOneDirectSd) {
  // 64 transmit contexts of 128 bytes take 8192 bytes and 64 receive contexts of 32 bytes take
  // 2048, together 10240. Both parts are already multiples of 512, so no padding is added.
  ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
  const FJELK_HMC_OBJ_INFO* obj = hw_->hmc.hmc_obj;
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(hw_->hmc.signature, FJELK_HMC_INFO_SIGNATURE);
  EXPECT_EQ(obj[FJELK_HMC_LAN_FULL].size, 10240u);
  EXPECT_EQ(obj[FJELK_HMC_LAN_TX].base, 0u);
  EXPECT_EQ(obj[FJELK_HMC_LAN_TX].size, 128u);
  EXPECT_EQ(obj[FJELK_HMC_LAN_RX].base, 8192u);
  EXPECT_EQ(obj[FJELK_HMC_LAN_RX].size, 32u);
  // The full object counts the contexts of all objects together: 64 + 64.
  EXPECT_EQ(obj[FJELK_HMC_LAN_FULL].cnt, 128u);
  EXPECT_EQ(hw_->hmc.sd_table.sd_cnt, 1u);

  ASSERT_EQ(fjelk_configure_lan_hmc(hw_, FJELK_HMC_MODEL_DIRECT_PREFERRED), FJELK_SUCCESS);
  // This reference points into the table that shutdown releases, so it must not be used after the
  // shutdown call below.
  const FJELK_HMC_SD_ENTRY& sd = hw_->hmc.sd_table.sd_entry[0];
  EXPECT_TRUE(sd.valid);
  ASSERT_EQ(sd.entry_type, FJELK_SD_TYPE_DIRECT);
  // The direct block is as large as the space in use, not rounded up to whole pages.
  EXPECT_EQ(sd.u.bp.addr.size, 10240u);
  EXPECT_EQ(sd.u.bp.ref_cnt, 1u);
  // Receive queue 5: the backing page + receive base + 5 contexts.
  std::uint8_t* va = nullptr;
  ASSERT_EQ(fjelk_hmc_get_object_va(hw_, &va, FJELK_HMC_LAN_RX, 5), FJELK_SUCCESS);
  EXPECT_EQ(va, static_cast<std::uint8_t*>(sd.u.bp.addr.va) + 8192 + 5 * 32);
  // Valid indexes run from 0 to 63, so 64 is the first one refused.
  EXPECT_EQ(fjelk_hmc_get_object_va(hw_, &va, FJELK_HMC_LAN_RX, 64), FJELK_ERR_INVALID_HMC_OBJ_INDEX);
  // The receive object's base goes to its register in 512-byte units.
  EXPECT_EQ(rig_.Register(FJELK_GLHMC_LANRXBASE), 8192u / 512);
  EXPECT_EQ(rig_.Register(FJELK_GLHMC_LANRXCNT), 64u);
  EXPECT_EQ(fjelk_shutdown_lan_hmc(hw_), FJELK_SUCCESS);
  // Both pointers must be null again, because TearDown and the next init judge by them whether a
  // cache exists.
  EXPECT_EQ(hw_->hmc.hmc_obj, nullptr);
  EXPECT_EQ(hw_->hmc.sd_table.sd_entry, nullptr);
}

// Each object starts on a 512-byte boundary after the one before it.
TEST_F(FjelkHmc, ObjectBasesAreAlignedTo512Bytes) {
  // Three transmit contexts take 384 bytes, rounded up to 512. Five receive contexts take 160
  // more, ending at 672, which rounds up to 1024.
  ASSERT_EQ(fjelk_init_lan_hmc(hw_, 3, 5, 0, 0), FJELK_SUCCESS);
  const FJELK_HMC_OBJ_INFO* obj = hw_->hmc.hmc_obj;
  EXPECT_EQ(obj[FJELK_HMC_LAN_RX].base, 512u);       // after 3 x 128 bytes
  EXPECT_EQ(obj[FJELK_HMC_FCOE_CTX].base, 1024u);    // after 512 + 5 x 32
  // The FCoE objects have no entries, so the space ends where they begin.
  EXPECT_EQ(obj[FJELK_HMC_LAN_FULL].size, 1024u);
  EXPECT_EQ(obj[FJELK_HMC_LAN_FULL].max_cnt, 2u * 1536u);
  ASSERT_EQ(fjelk_configure_lan_hmc(hw_, FJELK_HMC_MODEL_PAGED_ONLY), FJELK_SUCCESS);
  EXPECT_EQ(hw_->hmc.sd_table.sd_entry[0].entry_type, FJELK_SD_TYPE_PAGED);
  // 1024 bytes fit in a single 4 KB page, hence one reference.
  EXPECT_EQ(hw_->hmc.sd_table.sd_entry[0].u.pd_table.ref_cnt, 1u);
  // The register counts in 512-byte units, so base 512 reads as 1.
  EXPECT_EQ(rig_.Register(FJELK_GLHMC_LANRXBASE), 1u);
  EXPECT_EQ(rig_.Register(FJELK_GLHMC_LANTXCNT), 3u);
}

// One row of requested counts with the status expected; message is null where init must succeed
// and is otherwise a piece of the log to find.
struct SizingCase {
  std::uint32_t tx, rx, fcoe_ctx, fcoe_filt;
  FJELK_STATUS status;
  const char* message;
};

// Each object is held against its own maximum; a refusal leaves no table.
TEST_F(FjelkHmc, CountsAgainstTheLimits) {
  // The limits are inclusive: 1536 of each passes, while 1537 (0x601) is refused against 0x600. In
  // each refused row only one count is too high, so the message must name that object. The
  // messages also differ from row to row, because the log still holds the text of earlier rows.
  const SizingCase cases[] = {
      {1536, 1536, 0, 0, FJELK_SUCCESS, nullptr},
      {1537, 1, 0, 0, FJELK_ERR_INVALID_HMC_OBJ_COUNT,
       "fjelk_init_lan_hmc: fjelk_init_lan_hmc: Tx context: asks for 0x601 but max allowed is 0x600, "
       "returns error -50\n"},
      {1, 1537, 0, 0, FJELK_ERR_INVALID_HMC_OBJ_COUNT,
       "fjelk_init_lan_hmc: Rx context: asks for 0x601 but max allowed is 0x600"},
      {1, 1, 1, 0, FJELK_ERR_INVALID_HMC_OBJ_COUNT,
       "fjelk_init_lan_hmc: FCoE context: asks for 0x1 but max allowed is 0x0"},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tx << " " << c.rx << " " << c.fcoe_ctx);
    EXPECT_EQ(fjelk_init_lan_hmc(hw_, c.tx, c.rx, c.fcoe_ctx, c.fcoe_filt), c.status);
    if (c.status == FJELK_SUCCESS) {
      EXPECT_NE(hw_->hmc.hmc_obj, nullptr);
      EXPECT_EQ(fjelk_shutdown_lan_hmc(hw_), FJELK_SUCCESS);  // never backed: nothing to free
      EXPECT_EQ(hw_->hmc.hmc_obj, nullptr);
      continue;
    }
    // With no table left behind, the next row can call init again without a shutdown in between.
    EXPECT_EQ(hw_->hmc.hmc_obj, nullptr);
    EXPECT_NE(rig_.Log().find(c.message), std::string::npos) << c.message;
  }
}

TEST_F(FjelkHmc, UnknownBackingModelIsRefused) {
  ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
  // 3 is none of the backing models. The refusal must leave the segment without memory but keep
  // the sizing, which TearDown then releases.
  EXPECT_EQ(fjelk_configure_lan_hmc(hw_, 3), FJELK_ERR_INVALID_SD_TYPE);
  EXPECT_NE(rig_.Log().find("fjelk_configure_lan_hmc: Unknown SD type: -47\n"), std::string::npos);
  EXPECT_FALSE(hw_->hmc.sd_table.sd_entry[0].valid);
}

// Without one contiguous block of the space's size the preferred model backs
// it with 4 KB pages; the direct-only model fails.
TEST_F(FjelkHmc, DirectPreferredFallsBackToPagesAndDirectOnlyFails) {
  ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
  // 4096 lets single pages through but not the 10240-byte block, so only a paged backing can
  // succeed.
  RefuseDmaAbove(4096);
  // The failed attempt leaves the sizing intact, which is why the next configure needs no new
  // init.
  EXPECT_EQ(fjelk_configure_lan_hmc(hw_, FJELK_HMC_MODEL_DIRECT_ONLY), FJELK_ERR_NO_MEMORY);
  EXPECT_FALSE(hw_->hmc.sd_table.sd_entry[0].valid);
  ASSERT_EQ(fjelk_configure_lan_hmc(hw_, FJELK_HMC_MODEL_DIRECT_PREFERRED), FJELK_SUCCESS);
  const FJELK_HMC_SD_ENTRY& sd = hw_->hmc.sd_table.sd_entry[0];
  ASSERT_EQ(sd.entry_type, FJELK_SD_TYPE_PAGED);
  EXPECT_TRUE(sd.valid);
  // 10240 bytes: three pages, each listed in the PD page with its valid bit.
  EXPECT_EQ(sd.u.pd_table.ref_cnt, 3u);
  const auto* pds = static_cast<const std::uint64_t*>(sd.u.pd_table.pd_page_addr.va);
  for (int i = 0; i < 3; ++i) {
    // Bit 0 is free to carry the valid flag because a 4 KB page's address has its low bits clear.
    EXPECT_EQ(pds[i], sd.u.pd_table.pd_entry[i].bp.addr.pa | 1) << i;
  }
  EXPECT_EQ(pds[3], 0u);
  // Receive queue 5 lies 160 bytes into the third page.
  std::uint8_t* va = nullptr;
  // The offset is 8192 + 5 x 32 = 8352, which is 2 x 4096 + 160: page index 2, byte 160.
  ASSERT_EQ(fjelk_hmc_get_object_va(hw_, &va, FJELK_HMC_LAN_RX, 5), FJELK_SUCCESS);
  EXPECT_EQ(va, static_cast<std::uint8_t*>(sd.u.pd_table.pd_entry[2].bp.addr.va) + 160);
  EXPECT_EQ(fjelk_shutdown_lan_hmc(hw_), FJELK_SUCCESS);
}

TEST_F(FjelkHmc, CreatingTwiceNeedsTwoDeletions) {
  ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
  // Entry 0 of the full object, one entry, backed by a direct block of 10240 bytes.
  FJELK_HMC_LAN_CREATE_OBJ_INFO create = {&hw_->hmc, FJELK_HMC_LAN_FULL, 0, 1, FJELK_SD_TYPE_DIRECT, 10240};
  ASSERT_EQ(fjelk_create_lan_hmc_object(hw_, &create), FJELK_SUCCESS);
  // The second create finds the segment already valid and only adds a reference.
  ASSERT_EQ(fjelk_create_lan_hmc_object(hw_, &create), FJELK_SUCCESS);
  // The entry lives in the segment table, which stays until shutdown, so this reference remains
  // usable after both deletions.
  FJELK_HMC_SD_ENTRY& sd = hw_->hmc.sd_table.sd_entry[0];
  EXPECT_EQ(sd.u.bp.ref_cnt, 2u);
  FJELK_HMC_LAN_DELETE_OBJ_INFO remove = {&hw_->hmc, FJELK_HMC_LAN_FULL, 0, 1};
  // The first deletion only lowers the count from 2 to 1; the memory must stay for the remaining
  // holder.
  ASSERT_EQ(fjelk_delete_lan_hmc_object(hw_, &remove), FJELK_SUCCESS);
  EXPECT_TRUE(sd.valid);
  EXPECT_NE(sd.u.bp.addr.va, nullptr);
  // Now the count reaches 0, and the segment is invalidated and its block given up.
  ASSERT_EQ(fjelk_delete_lan_hmc_object(hw_, &remove), FJELK_SUCCESS);
  EXPECT_FALSE(sd.valid);
  EXPECT_EQ(sd.u.bp.addr.va, nullptr);
  // The SD was cleared: direct type, valid bit off.
  EXPECT_EQ(rig_.Register(FJELK_PFHMC_SDDATALOW), 0x802u);
  // Out-of-range objects are refused before anything is touched.
  FJELK_HMC_LAN_CREATE_OBJ_INFO beyond = {&hw_->hmc, FJELK_HMC_LAN_RX, 60, 5, FJELK_SD_TYPE_DIRECT, 0};
  EXPECT_EQ(fjelk_create_lan_hmc_object(hw_, &beyond), FJELK_ERR_INVALID_HMC_OBJ_COUNT);
  // Start 64 is itself out of range. Start plus count is too large here as well, so this also
  // fixes that the index is checked before the count.
  beyond.start_idx = 64;
  EXPECT_EQ(fjelk_create_lan_hmc_object(hw_, &beyond), FJELK_ERR_INVALID_HMC_OBJ_INDEX);
}

// ---- context packing (the copies to and from DMA memory go through the driver) ----

std::uint64_t Bits(const std::uint8_t* context, std::uint32_t first, std::uint32_t width) {
  // Reads the context bit by bit, lowest bit first within each byte, without using the driver's
  // unpacking, so a mistake made alike in packing and unpacking still shows. Bit 30, for example,
  // is bit 6 of byte 3. The width may be at most 64.
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < width; ++i) {
    const std::uint32_t bit = first + i;
    value |= static_cast<std::uint64_t>((context[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return value;
}

// Every field at all ones: the fields must not overlap, so the context holds
// exactly the sum of the widths that fit their units; unpacking gives each
// field its masked value back.
template <typename Record>
void AllOnesRoundTrip(const FJELK_CONTEXT_ELEMENT* table, std::size_t bytes) {
  // Record must be a plain structure, since it is filled and compared as raw bytes.
  Record record;
  std::memset(&record, 0xFF, sizeof record);
  std::vector<std::uint8_t> context(bytes, 0);
  ASSERT_EQ(fjelk_set_hmc_context(context.data(), table, reinterpret_cast<const std::uint8_t*>(&record)),
            FJELK_SUCCESS);
  std::uint32_t expected_bits = 0;
  for (const FJELK_CONTEXT_ELEMENT* ce = table; ce->width != 0; ++ce) {
    // A field is packed through a unit of size_of bytes that starts at the byte holding its lowest
    // bit, so the bits below it in that byte are lost to it. A 2-byte field at bit 89 has 16 - 1 =
    // 15 bits of room, and a width of 13 fits whole; a 1-byte field starting at bit 6 of a byte
    // would keep only 2 bits.
    const std::uint32_t room = ce->size_of * 8u - ce->lsb % 8u;
    expected_bits += std::min<std::uint32_t>(ce->width, room);
  }
  std::uint32_t set = 0;
  // If two fields shared a bit, it would be counted once here but twice in expected_bits, and the
  // totals would differ.
  for (std::uint8_t b : context) set += static_cast<std::uint32_t>(std::popcount(b));
  EXPECT_EQ(set, expected_bits);
  Record back;
  // Starting from zero, a field that unpacking skipped would show as 0 instead of its mask.
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(fjelk_get_hmc_context(context.data(), table, reinterpret_cast<std::uint8_t*>(&back)),
            FJELK_SUCCESS);
  for (const FJELK_CONTEXT_ELEMENT* ce = table; ce->width != 0; ++ce) {
    std::uint64_t value = 0;
    // Copying size_of bytes to the start of a zeroed 64-bit value gives the field's number on a
    // little-endian host.
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&back) + ce->offset, ce->size_of);
    const std::uint32_t room = ce->size_of * 8u - ce->lsb % 8u;
    const std::uint32_t kept = std::min<std::uint32_t>(ce->width, room);
    // Shifting a 64-bit value by 64 is undefined in C++, so a full-width field such as
    // head_wb_addr gets its mask separately.
    const std::uint64_t mask = kept >= 64 ? ~0ull : (1ull << kept) - 1;
    EXPECT_EQ(value, mask) << "field at bit " << ce->lsb;
  }
  // A cleared context unpacks to an all-zero record.
  std::fill(context.begin(), context.end(), 0);
  // back still holds ones from the first unpacking, so zeros now prove that each field is really
  // written.
  ASSERT_EQ(fjelk_get_hmc_context(context.data(), table, reinterpret_cast<std::uint8_t*>(&back)),
            FJELK_SUCCESS);
  Record zero;
  std::memset(&zero, 0, sizeof zero);
  // Compares field by field, because padding between the fields is not unpacked and may hold
  // anything.
  for (const FJELK_CONTEXT_ELEMENT* ce = table; ce->width != 0; ++ce) {
    EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t*>(&back) + ce->offset,
                          reinterpret_cast<const std::uint8_t*>(&zero) + ce->offset, ce->size_of),
              0);
  }
}

TEST_F(FjelkHmc, ContextTransmitFieldsLandOnTheirBits) {
  std::vector<std::uint8_t> context(128, 0);
  FJELK_HMC_TXQ_CONTEXT record = {};
  record.new_context = 1;
  // Each value differs from its neighbours' and most leave part of their field clear, so a shifted
  // or swapped field reads back wrong.
  record.base = 0x123456789ABCull;
  record.qlen = 0x1FFF;
  record.head_wb_ena = 1;
  record.head_wb_addr = 0xA5A5A5A55A5A5A5Aull;
  record.rdylist = 0x2AB;
  record.u28 = 1;
  record.u29 = 1;
  record.u90 = 1;
  ASSERT_EQ(fjelk_set_hmc_context(context.data(), fjelk_hmc_txq_ce_info,
                                  reinterpret_cast<const std::uint8_t*>(&record)),
            FJELK_SUCCESS);
  // The record leaves the field here at zero, so a set bit would have spilled from elsewhere.
  EXPECT_EQ(Bits(context.data(), 0, 13), 0u);
  EXPECT_EQ(Bits(context.data(), 30, 1), 1u);
  EXPECT_EQ(Bits(context.data(), 32, 57), 0x123456789ABCull);
  EXPECT_EQ(Bits(context.data(), 161, 13), 0x1FFFu);
  // head_wb_ena at bit 160 shares byte 20 with the start of qlen at bit 161, so packing one must
  // keep the bits of the other.
  EXPECT_EQ(Bits(context.data(), 160, 1), 1u);
  EXPECT_EQ(Bits(context.data(), 192, 64), 0xA5A5A5A55A5A5A5Aull);
  // Bit 980 is bit 4 of byte 122, and ten bits reach to bit 5 of byte 123, so this field crosses a
  // byte boundary.
  EXPECT_EQ(Bits(context.data(), 980, 10), 0x2ABu);
  EXPECT_EQ(Bits(context.data(), 28, 2), 3u);
  EXPECT_EQ(Bits(context.data(), 90, 1), 1u);
  FJELK_HMC_TXQ_CONTEXT back = {};
  ASSERT_EQ(fjelk_get_hmc_context(context.data(), fjelk_hmc_txq_ce_info,
                                  reinterpret_cast<std::uint8_t*>(&back)),
            FJELK_SUCCESS);
  EXPECT_EQ(back.head_wb_addr, 0xA5A5A5A55A5A5A5Aull);
  EXPECT_EQ(back.base, record.base);
  EXPECT_EQ(back.qlen, record.qlen);
  EXPECT_EQ(back.rdylist, record.rdylist);
  AllOnesRoundTrip<FJELK_HMC_TXQ_CONTEXT>(fjelk_hmc_txq_ce_info, 128);
}

TEST_F(FjelkHmc, ContextReceiveFieldsLandOnTheirBits) {
  std::vector<std::uint8_t> context(32, 0);
  FJELK_HMC_RXQ_CONTEXT record = {};
  // All 57 bits are set, up to bit 88. qlen starts at bit 89 in the same byte, so a base that ran
  // over would spoil the 64 read back below.
  record.base = 0x1FFFFFFFFFFFFFFull;
  record.qlen = 64;
  record.dbuff = 76;
  record.dsize = 1;
  record.crcstrip = 1;
  record.rxmax = 48640;  // 5 x 9728: the 14-bit field keeps 15872
  ASSERT_EQ(fjelk_set_hmc_context(context.data(), fjelk_hmc_rxq_ce_info,
                                  reinterpret_cast<const std::uint8_t*>(&record)),
            FJELK_SUCCESS);
  EXPECT_EQ(Bits(context.data(), 32, 57), 0x1FFFFFFFFFFFFFFull);
  EXPECT_EQ(Bits(context.data(), 89, 13), 64u);
  EXPECT_EQ(Bits(context.data(), 102, 7), 76u);
  EXPECT_EQ(Bits(context.data(), 116, 1), 1u);
  EXPECT_EQ(Bits(context.data(), 117, 1), 1u);
  // 48640 - 2 x 16384 = 15872: the value is cut to its low 14 bits without an error.
  EXPECT_EQ(Bits(context.data(), 174, 14), 15872u);
  EXPECT_EQ(Bits(context.data(), 0, 32), 0u);
  AllOnesRoundTrip<FJELK_HMC_RXQ_CONTEXT>(fjelk_hmc_rxq_ce_info, 32);
}

// ---------------------------------------------------------------------------
// Page information of the LAN host-memory cache: argument and index checks,
// direct segments, and the bytes of a paged segment's backing page.

// The page-information query, on the same shared adapter.
class FjelkHmcPageInfo : public FjelkHmc {
 protected:
  // 64 queue pairs take 10240 bytes: one segment, in paged form three pages.
  void Configure(std::uint32_t model) {
    // A failed assertion here ends only Configure, not the test that called it. The cache must not
    // be set up already, so a test that loops shuts it down after each round.
    ASSERT_EQ(fjelk_init_lan_hmc(hw_, 64, 64, 0, 0), FJELK_SUCCESS);
    ASSERT_EQ(fjelk_configure_lan_hmc(hw_, model), FJELK_SUCCESS);
    ASSERT_EQ(hw_->hmc.sd_table.sd_cnt, 1u);
  }

  // A record over `buffer` whose output fields hold garbage.
  static FJELK_HMC_PAGE_INFO Record(std::vector<std::uint8_t>& buffer) {
    FJELK_HMC_PAGE_INFO info;
    std::memset(&info, 0xA5, sizeof(info));
    // Set to true so that an answer of "not valid" must have been written by the query. The record
    // keeps only a pointer to the buffer, which must outlive it and not be resized.
    info.valid = true;
    info.buffer = buffer.data();
    info.buffer_length = static_cast<std::uint32_t>(buffer.size());
    return info;
  }
};

TEST_F(FjelkHmcPageInfo, NeedsARecordWithABufferAndACache) {
  std::vector<std::uint8_t> buffer(16, 0x5A);
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, nullptr), 1u);
  FJELK_HMC_PAGE_INFO info = Record(buffer);
  info.buffer = nullptr;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 1u);

  info = Record(buffer);
  // No Configure call was made, so there is no cache. This refusal leaves the buffer as it was,
  // unlike the queries below that clear it.
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A2032u);
  EXPECT_NE(rig_.Log().find("HMC is not allocated"), std::string::npos);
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
  // Segment 1 is already outside, since the cache has one segment, index 0. Page index 512 passes
  // the range check and only 513 is logged, yet the table ends at 511, so 512 must quietly yield
  // no page.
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
    // Only text logged after this point counts; otherwise a message from an earlier row could
    // satisfy the search or break the check for silence.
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
    // Each row configures its own backing model, so the cache must be gone before the next round.
    ASSERT_EQ(fjelk_shutdown_lan_hmc(hw_), FJELK_SUCCESS);
  }
}

TEST_F(FjelkHmcPageInfo, DirectSegmentIsKindOne) {
  Configure(FJELK_HMC_MODEL_DIRECT_ONLY);
  std::vector<std::uint8_t> buffer(64, 0x5A);
  FJELK_HMC_PAGE_INFO info = Record(buffer);
  // Starts false here, so the true expected below must come from the query.
  info.valid = false;
  // 512 is the highest page index the range check accepts; a direct segment has no page table in
  // which it could be missing.
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 512, &info), OXA_SUCCESS);
  EXPECT_EQ(info.sd_count, 1u);
  EXPECT_EQ(info.kind, FJELK_HMC_PAGE_KIND_DIRECT);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0));  // cleared
}

TEST_F(FjelkHmcPageInfo, PagedSegmentPageIsDescribedAndCopied) {
  Configure(FJELK_HMC_MODEL_PAGED_ONLY);
  const FJELK_HMC_PD_ENTRY& pd = hw_->hmc.sd_table.sd_entry[0].u.pd_table.pd_entry[2];
  ASSERT_TRUE(pd.valid);
  ASSERT_EQ(pd.bp.addr.size, 4096u);
  auto* bytes = static_cast<std::uint8_t*>(pd.bp.addr.va);
  // As 7 is odd, any 256 neighbouring bytes all differ, so a copy starting a few bytes off would
  // not match.
  for (std::uint32_t i = 0; i < pd.bp.addr.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::vector<std::uint8_t> held(bytes, bytes + pd.bp.addr.size);

  // A buffer one byte short: described, not copied, buffer left cleared.
  std::vector<std::uint8_t> small(4095, 0x5A);
  // The size is filled in even though the call fails, so a caller can learn how large a buffer the
  // page needs.
  FJELK_HMC_PAGE_INFO info = Record(small);
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 2, &info), 0xC86A0002u);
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
    // Page 1 has another address, which shows that the page index really selected the entry.
    EXPECT_NE(info.physical_address, hw_->hmc.sd_table.sd_entry[0].u.pd_table.pd_entry[1].bp.addr.pa);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), buffer.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 4096, buffer.end()),
              std::vector<std::uint8_t>(length - 4096, 0));
  }
}

TEST_F(FjelkHmcPageInfo, PagedSegmentWithoutPageTableOrOfNoKind) {
  Configure(FJELK_HMC_MODEL_PAGED_ONLY);
  FJELK_HMC_SD_ENTRY& sd = hw_->hmc.sd_table.sd_entry[0];
  std::vector<std::uint8_t> buffer(16, 0x5A);
  FJELK_HMC_PAGE_INFO info = Record(buffer);

  // The pointer is put back after the query because the shutdown in TearDown needs the table to
  // release the pages. The check in between is an EXPECT, so a failure cannot skip that step.
  FJELK_HMC_PD_ENTRY* const table = sd.u.pd_table.pd_entry;
  sd.u.pd_table.pd_entry = nullptr;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A2033u);
  sd.u.pd_table.pd_entry = table;

  // 0 is neither direct nor paged. The true type is restored below for the same shutdown.
  sd.entry_type = 0;
  EXPECT_EQ(_OxaFjelkGetHmcPageInfo(rig_.handle(), 0, 0, &info), 0xC86A0003u);
  EXPECT_FALSE(info.valid);
  sd.entry_type = FJELK_SD_TYPE_PAGED;
}

}  // namespace
