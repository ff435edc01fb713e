// The LAN host-memory cache of a 40G function.
#include "sdk/oxa/adapters/module5/fjelk_hmc.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// The space is backed in two levels: an SD covers kSdSize bytes and a PD covers kPdSize bytes
// within an SD. A direct SD points at one buffer holding the objects themselves, while a paged SD
// points at a page of 8-byte descriptors, each naming one backing page.
constexpr std::uint64_t kSdSize = FJELK_HMC_DIRECT_BP_SIZE;
constexpr std::uint64_t kPdSize = FJELK_HMC_PAGED_BP_SIZE;
// Set in the command word together with the SD index, so that the data words written just before
// are stored for that SD.
constexpr std::uint32_t kSdCommandWrite = 0x80000000u;
constexpr std::uint32_t kSdDataBpCount = 0x800;  // 512 backing pages
constexpr std::uint32_t kSdDataDirect = 0x2;
constexpr std::uint32_t kSdDataValid = 0x1;

// Bytes per object the space's total size counts.
constexpr std::uint64_t kTxContextBytes = 128;
// These three sizes and the Tx one add up to the total in fjelk_init_lan_hmc; the object bases
// there use the sizes the device reports instead.
constexpr std::uint64_t kRxContextBytes = 32;
constexpr std::uint64_t kFcoeContextBytes = 64;
constexpr std::uint64_t kFcoeFilterBytes = 64;

// Rounds up to the next multiple of 512 by adding 511 and clearing the low nine bits: 513 becomes
// 1024, while 0 and 512 stay as they are.
std::uint64_t Align512(std::uint64_t value) { return (value + 511) & ~std::uint64_t{511}; }

// Hands one SD to the device. The flags are ORed into the low half of the address, so pa must be
// aligned far enough for those bits to be zero; the allocations that supply it ask for
// FJELK_HMC_PD_BP_BUF_ALIGNMENT.
void ProgramSd(FJELK_HW* hw, std::uint32_t sd_index, std::uint64_t pa, std::uint32_t type) {
  std::uint32_t low = static_cast<std::uint32_t>(pa) | kSdDataBpCount | kSdDataValid;
  if (type == FJELK_SD_TYPE_DIRECT) low |= kSdDataDirect;
  fjelk_wr32(hw, FJELK_PFHMC_SDDATAHIGH, static_cast<std::uint32_t>(pa >> 32));
  fjelk_wr32(hw, FJELK_PFHMC_SDDATALOW, low);
  // The command goes last because it names the SD that the two data registers apply to; both
  // halves must already be in place.
  fjelk_wr32(hw, FJELK_PFHMC_SDCMD, sd_index | kSdCommandWrite);
}

// Uses the same register sequence as ProgramSd, but with a zero address and without the valid bit,
// so the device stops using the SD. The callers run it before they free the memory behind the SD.
void ClearSd(FJELK_HW* hw, std::uint32_t sd_index, std::uint32_t type) {
  fjelk_wr32(hw, FJELK_PFHMC_SDDATAHIGH, 0);
  fjelk_wr32(hw, FJELK_PFHMC_SDDATALOW,
             kSdDataBpCount | (type == FJELK_SD_TYPE_DIRECT ? kSdDataDirect : 0));
  fjelk_wr32(hw, FJELK_PFHMC_SDCMD, sd_index | kSdCommandWrite);
}

// Register addresses that describe one object type. max_count and size are read as they stand,
// while base and count are the first of a row with one 4-byte register per function, reached by
// adding 4 times the function number. Entry 0 stays empty because the loops over this table start
// at FJELK_HMC_LAN_TX.
struct ObjectRegisters {
  std::uint32_t max_count;
  std::uint32_t size;
  std::uint32_t base;
  std::uint32_t count;
  const char* name;
};

// Registers of object types 1 to 4.
constexpr ObjectRegisters kObjects[FJELK_HMC_LAN_MAX] = {
    {0, 0, 0, 0, nullptr},
    {FJELK_GLHMC_LANQMAX, FJELK_GLHMC_LANTXOBJSZ, FJELK_GLHMC_LANTXBASE, FJELK_GLHMC_LANTXCNT,
     "Tx context"},
    {FJELK_GLHMC_LANQMAX, FJELK_GLHMC_LANRXOBJSZ, FJELK_GLHMC_LANRXBASE, FJELK_GLHMC_LANRXCNT,
     "Rx context"},
    {FJELK_GLHMC_FCOEMAX, FJELK_GLHMC_FCOEDDPOBJSZ, FJELK_GLHMC_FCOEDDPBASE,
     FJELK_GLHMC_FCOEDDPCNT, "FCoE context"},
    {FJELK_GLHMC_FCOEFMAX, FJELK_GLHMC_FCOEFOBJSZ, FJELK_GLHMC_FCOEFBASE, FJELK_GLHMC_FCOEFCNT,
     "FCoE filter"},
};

// SD and PD ranges an object range occupies.
struct Ranges {
  // Both limits are exclusive, so a range inside the first SD is sd_first 0 and sd_limit 1. The PD
  // numbers count from the start of the space, not from the start of their SD.
  std::uint32_t sd_first;
  std::uint32_t sd_limit;
  std::uint32_t pd_first;
  std::uint32_t pd_limit;
};

// Turns an object range into the SDs and PDs it touches by dividing its first and last byte
// offsets by the unit sizes. It needs a count of at least 1, since last is the byte before the
// end. With 4096-byte pages, 33 objects of 128 bytes at base 0 end at byte 4223, which gives PDs 0
// to 1 and a pd_limit of 2.
Ranges RangesOf(const FJELK_HMC_OBJ_INFO& object, std::uint32_t start, std::uint32_t count) {
  const std::uint64_t first = object.base + static_cast<std::uint64_t>(start) * object.size;
  const std::uint64_t last =
      object.base + static_cast<std::uint64_t>(start + count) * object.size - 1;
  return {static_cast<std::uint32_t>(first / kSdSize), static_cast<std::uint32_t>(last / kSdSize + 1),
          static_cast<std::uint32_t>(first / kPdSize), static_cast<std::uint32_t>(last / kPdSize + 1)};
}

// Packs one field of unit `bytes` into the context.
void WriteUnit(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, const std::uint8_t* src,
               std::uint32_t bytes) {
  // Merges one field into the packed context by read-modify-write on a unit of `bytes` bytes,
  // starting at the byte that holds the field's lowest bit. Take the Rx qlen, 13 bits at bit 89,
  // held in a 2-byte member: the unit starts at byte 11, the shift is 1, the mask 0x1FFF becomes
  // 0x3FFE, and a length of 512 is stored as 0x400.
  const std::uint32_t unit_bits = bytes * 8;
  // Shifting a 64-bit value by 64 is undefined in C++, so full-width units and fields get an
  // all-ones mask by a separate branch.
  const std::uint64_t unit_mask = unit_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << unit_bits) - 1;
  std::uint64_t field = 0;
  // The bytes are joined lowest first by hand, which gives the same result whatever the alignment
  // of the pointers.
  for (std::uint32_t i = 0; i < bytes; ++i) field |= static_cast<std::uint64_t>(src[i]) << (8 * i);
  std::uint64_t mask = ce->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ce->width) - 1;
  mask &= unit_mask;
  // Only the offset within the first byte is left to shift, because dest already points at byte
  // lsb / 8.
  const std::uint32_t shift = ce->lsb % 8;
  // Bits of the source above the field's width are dropped here, so an oversized value is cut
  // rather than spilling into the next field. Bits shifted past the unit are dropped too.
  const std::uint64_t value = ((field & mask) << shift) & unit_mask;
  mask = (mask << shift) & unit_mask;
  std::uint8_t unit[8] = {};
  std::uint8_t* dest = hmc_bits + ce->lsb / 8;
  // Neighbouring fields share these bytes, so the old contents are fetched first. In the qlen
  // example, bit 88 is the top bit of base and bits 102 and 103 belong to dbuff.
  fjelk_memcpy(unit, dest, bytes, FJELK_DMA_TO_NONDMA);
  std::uint64_t current = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) current |= static_cast<std::uint64_t>(unit[i]) << (8 * i);
  // Clears just the field's own bits before putting the new value in; without this an earlier
  // value would be ORed with the new one.
  current = (current & ~mask) | value;
  for (std::uint32_t i = 0; i < bytes; ++i) unit[i] = static_cast<std::uint8_t>(current >> (8 * i));
  fjelk_memcpy(dest, unit, bytes, FJELK_NONDMA_TO_DMA);
}

// The inverse of WriteUnit: it loads the unit, keeps the field's bits and shifts them down to bit
// 0. All `bytes` bytes of dest are written, so the bits above the field's width come out as zero.
// With the qlen example, 0x400 under mask 0x3FFE and shifted right by 1 gives 512 again.
void ReadUnit(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, std::uint8_t* dest,
              std::uint32_t bytes) {
  const std::uint32_t unit_bits = bytes * 8;
  const std::uint64_t unit_mask = unit_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << unit_bits) - 1;
  std::uint64_t mask = ce->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ce->width) - 1;
  const std::uint32_t shift = ce->lsb % 8;
  // Here the mask is moved up to the field's place in the unit before it is applied, so the shift
  // down happens last.
  mask = (mask << shift) & unit_mask;
  std::uint8_t unit[8] = {};
  fjelk_memcpy(unit, hmc_bits + ce->lsb / 8, bytes, FJELK_DMA_TO_NONDMA);
  std::uint64_t current = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) current |= static_cast<std::uint64_t>(unit[i]) << (8 * i);
  const std::uint64_t value = (current & mask) >> shift;
  for (std::uint32_t i = 0; i < bytes; ++i) dest[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Builds one table entry from a structure member: its offset and size in the host structure, then
// its width and lowest bit in the packed context. The member's size also picks the unit that
// WriteUnit and ReadUnit use, so changing a member's type changes how many context bytes are
// touched.
#define FJELK_TXQ_FIELD(field, width, lsb) \
  {static_cast<std::uint16_t>(offsetof(FJELK_HMC_TXQ_CONTEXT, field)), \
   static_cast<std::uint16_t>(sizeof(FJELK_HMC_TXQ_CONTEXT::field)), width, lsb}
// The member must be wide enough for the field's width plus its offset within the first byte, or
// the top bits are cut. The Rx rxmax has 14 bits at bit 174, which is 6 bits into byte 21, so it
// needs 20 bits and therefore a 4-byte member.
#define FJELK_RXQ_FIELD(field, width, lsb) \
  {static_cast<std::uint16_t>(offsetof(FJELK_HMC_RXQ_CONTEXT, field)), \
   static_cast<std::uint16_t>(sizeof(FJELK_HMC_RXQ_CONTEXT::field)), width, lsb}

}  // namespace

// Maps the host's Tx structure to the packed Tx context. The entries need not follow bit order, as
// each one rewrites its own bits alone. The highest bit used is 990, which lies within a 128-byte
// context. The final entry with width 0 ends the walk in fjelk_set_hmc_context and
// fjelk_get_hmc_context and must stay last.
const FJELK_CONTEXT_ELEMENT fjelk_hmc_txq_ce_info[] = {
    FJELK_TXQ_FIELD(head, 13, 0),
    FJELK_TXQ_FIELD(new_context, 1, 30),
    FJELK_TXQ_FIELD(base, 57, 32),
    FJELK_TXQ_FIELD(u89, 1, 89),
    FJELK_TXQ_FIELD(u90, 1, 90),
    FJELK_TXQ_FIELD(u91, 1, 91),
    FJELK_TXQ_FIELD(u92, 1, 92),
    FJELK_TXQ_FIELD(u96, 8, 96),
    FJELK_TXQ_FIELD(u128, 13, 128),
    FJELK_TXQ_FIELD(head_wb_ena, 1, 160),
    FJELK_TXQ_FIELD(qlen, 13, 161),
    FJELK_TXQ_FIELD(u174, 1, 174),
    FJELK_TXQ_FIELD(u175, 1, 175),
    FJELK_TXQ_FIELD(u176, 1, 176),
    FJELK_TXQ_FIELD(head_wb_addr, 64, 192),
    FJELK_TXQ_FIELD(u896, 32, 896),
    FJELK_TXQ_FIELD(rdylist, 10, 980),
    FJELK_TXQ_FIELD(u990, 1, 990),
    FJELK_TXQ_FIELD(u13, 13, 13),
    FJELK_TXQ_FIELD(u26, 1, 26),
    FJELK_TXQ_FIELD(u27, 1, 27),
    FJELK_TXQ_FIELD(u28, 1, 28),
    FJELK_TXQ_FIELD(u29, 1, 29),
    FJELK_TXQ_FIELD(u384, 7, 384),
    FJELK_TXQ_FIELD(u391, 2, 391),
    FJELK_TXQ_FIELD(u393, 2, 393),
    FJELK_TXQ_FIELD(u395, 4, 395),
    FJELK_TXQ_FIELD(u399, 16, 399),
    FJELK_TXQ_FIELD(u415, 16, 415),
    FJELK_TXQ_FIELD(u453, 1, 453),
    FJELK_TXQ_FIELD(u454, 1, 454),
    FJELK_TXQ_FIELD(u456, 2, 456),
    FJELK_TXQ_FIELD(u458, 1, 458),
    FJELK_TXQ_FIELD(u478, 18, 478),
    FJELK_TXQ_FIELD(u498, 14, 498),
    FJELK_TXQ_FIELD(u512, 1, 512),
    FJELK_TXQ_FIELD(u513, 1, 513),
    FJELK_TXQ_FIELD(u514, 1, 514),
    FJELK_TXQ_FIELD(u515, 1, 515),
    FJELK_TXQ_FIELD(u516, 1, 516),
    FJELK_TXQ_FIELD(u517, 1, 517),
    FJELK_TXQ_FIELD(u518, 10, 518),
    FJELK_TXQ_FIELD(u528, 18, 528),
    FJELK_TXQ_FIELD(u546, 3, 546),
    FJELK_TXQ_FIELD(u549, 3, 549),
    FJELK_TXQ_FIELD(u552, 16, 552),
    FJELK_TXQ_FIELD(u568, 16, 568),
    FJELK_TXQ_FIELD(u584, 8, 584),
    FJELK_TXQ_FIELD(u592, 22, 592),
    FJELK_TXQ_FIELD(u614, 16, 614),
    FJELK_TXQ_FIELD(u640, 64, 640),
    FJELK_TXQ_FIELD(u704, 64, 704),
    FJELK_TXQ_FIELD(u768, 64, 768),
    FJELK_TXQ_FIELD(u832, 10, 832),
    FJELK_TXQ_FIELD(u842, 10, 842),
    FJELK_TXQ_FIELD(u852, 10, 852),
    FJELK_TXQ_FIELD(u928, 52, 928),
    {0, 0, 0, 0},
};

// The Rx counterpart, ended by a zero-width entry as well. Its highest bit is 201, so it fits in
// 32 bytes. Ranges must not overlap: base takes bits 32 to 88 and qlen starts at 89.
const FJELK_CONTEXT_ELEMENT fjelk_hmc_rxq_ce_info[] = {
    FJELK_RXQ_FIELD(head, 13, 0),
    FJELK_RXQ_FIELD(u13, 8, 13),
    FJELK_RXQ_FIELD(base, 57, 32),
    FJELK_RXQ_FIELD(qlen, 13, 89),
    FJELK_RXQ_FIELD(dbuff, 7, 102),
    FJELK_RXQ_FIELD(hbuff, 5, 109),
    FJELK_RXQ_FIELD(dtype, 2, 114),
    FJELK_RXQ_FIELD(dsize, 1, 116),
    FJELK_RXQ_FIELD(crcstrip, 1, 117),
    FJELK_RXQ_FIELD(u118, 1, 118),
    FJELK_RXQ_FIELD(u119, 1, 119),
    FJELK_RXQ_FIELD(hsplit, 4, 120),
    FJELK_RXQ_FIELD(u124, 2, 124),
    FJELK_RXQ_FIELD(u127, 1, 127),
    FJELK_RXQ_FIELD(rxmax, 14, 174),
    FJELK_RXQ_FIELD(u193, 1, 193),
    FJELK_RXQ_FIELD(u194, 1, 194),
    FJELK_RXQ_FIELD(u195, 1, 195),
    FJELK_RXQ_FIELD(u196, 1, 196),
    FJELK_RXQ_FIELD(u198, 3, 198),
    FJELK_RXQ_FIELD(u132, 16, 132),
    FJELK_RXQ_FIELD(u148, 16, 148),
    FJELK_RXQ_FIELD(u128, 4, 128),
    FJELK_RXQ_FIELD(u201, 1, 201),
    {0, 0, 0, 0},
};

// Plans the space without backing it: it reads the device's limits and object sizes, gives each
// object type a base, and allocates the object records and an empty SD table. No DMA memory is
// allocated and no register is written here; fjelk_configure_lan_hmc does both and depends on
// these records.
FJELK_STATUS fjelk_init_lan_hmc(FJELK_HW* hw, std::uint32_t txq_num, std::uint32_t rxq_num,
                                std::uint32_t fcoe_cntx_num, std::uint32_t fcoe_filt_num) {
  constexpr const char* kName = "fjelk_init_lan_hmc";
  FJELK_HMC_INFO* hmc = &hw->hmc;
  // fjelk_create_lan_hmc_object, fjelk_delete_lan_hmc_object and fjelk_hmc_get_object_va refuse to
  // work without this mark.
  hmc->signature = FJELK_HMC_INFO_SIGNATURE;
  hmc->hmc_fn_id = hw->pf_id;
  FJELK_STATUS status = fjelk_allocate_virt_mem(
      hw, &hmc->hmc_obj_virt_mem,
      static_cast<std::uint32_t>(sizeof(FJELK_HMC_OBJ_INFO) * FJELK_HMC_LAN_MAX));
  if (status != FJELK_SUCCESS) return status;
  hmc->hmc_obj = static_cast<FJELK_HMC_OBJ_INFO*>(hmc->hmc_obj_virt_mem.va);
  // The new records are cleared by hand because the totals in the first one are built up with +=
  // below.
  for (std::uint32_t t = 0; t < FJELK_HMC_LAN_MAX; ++t) hmc->hmc_obj[t] = FJELK_HMC_OBJ_INFO{};
  FJELK_HMC_OBJ_INFO& full = hmc->hmc_obj[FJELK_HMC_LAN_FULL];

  // Indexed by object type. The first place is 0 because that record stands for the whole space
  // and gets its count from the sum of the others.
  const std::uint32_t counts[FJELK_HMC_LAN_MAX] = {0, txq_num, rxq_num, fcoe_cntx_num, fcoe_filt_num};
  for (std::uint32_t t = FJELK_HMC_LAN_TX; t < FJELK_HMC_LAN_MAX; ++t) {
    FJELK_HMC_OBJ_INFO& object = hmc->hmc_obj[t];
    // The limit comes from the device, so the same request can pass on one device and fail on
    // another.
    object.max_cnt = fjelk_rd32(hw, kObjects[t].max_count);
    object.cnt = counts[t];
    if (t == FJELK_HMC_LAN_TX) {
      object.base = 0;
    } else {
      const FJELK_HMC_OBJ_INFO& previous = hmc->hmc_obj[t - 1];
      // Each type starts where the previous one ends, rounded up to 512 because the base registers
      // are written in units of 512 bytes. Three Tx contexts of 128 bytes end at 384, so the Rx
      // contexts start at 512. The loop must run in type order, since it needs the previous
      // record's final size.
      object.base = Align512(previous.base + previous.cnt * previous.size);
    }
    // The register holds the size as a power of two: a reading of 7 gives 128 bytes. The 6-bit
    // mask keeps the shift below 64.
    object.size = std::uint64_t{1} << (fjelk_rd32(hw, kObjects[t].size) & 0x3F);
    if (object.cnt > object.max_cnt) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "%s: fjelk_init_lan_hmc: %s: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                  kName, kObjects[t].name, object.cnt, object.max_cnt,
                  FJELK_ERR_INVALID_HMC_OBJ_COUNT);
      (void)fjelk_free_virt_mem(hw, &hmc->hmc_obj_virt_mem);
      // The records are gone at this point; a null pointer makes fjelk_configure_lan_hmc and the
      // address lookup return FJELK_ERR_BAD_PTR instead of reading freed memory.
      hmc->hmc_obj = nullptr;
      return FJELK_ERR_INVALID_HMC_OBJ_COUNT;
    }
    full.max_cnt += object.max_cnt;
    full.cnt += object.cnt;
  }

  hmc->first_sd_index = 0;
  hmc->sd_table.ref_cnt = 0;
  // Adds the four areas in the same order as the loop, rounding after each one. With 64 Tx and 64
  // Rx queues and no FCoE this is 8192, then 8192 + 2048 = 10240 bytes.
  const std::uint64_t space =
      Align512(Align512(Align512(Align512(txq_num * kTxContextBytes) + rxq_num * kRxContextBytes) +
                        fcoe_cntx_num * kFcoeContextBytes) +
               fcoe_filt_num * kFcoeFilterBytes);
  // An SD table that is already present is kept along with its count, and the entries are then not
  // cleared.
  if (hmc->sd_table.sd_entry == nullptr) {
    // Rounds up, so a partly used last SD still gets an entry: 1 byte needs one SD, kSdSize + 1
    // bytes need two.
    hmc->sd_table.sd_cnt = static_cast<std::uint32_t>((space + kSdSize - 1) / kSdSize);
    status = fjelk_allocate_virt_mem(
        hw, &hmc->sd_table.addr,
        static_cast<std::uint32_t>(sizeof(FJELK_HMC_SD_ENTRY) * hmc->sd_table.sd_cnt));
    if (status != FJELK_SUCCESS) {
      (void)fjelk_free_virt_mem(hw, &hmc->hmc_obj_virt_mem);
      hmc->hmc_obj = nullptr;
      hmc->sd_table.sd_cnt = 0;
      return status;
    }
    hmc->sd_table.sd_entry = static_cast<FJELK_HMC_SD_ENTRY*>(hmc->sd_table.addr.va);
    // Cleared entries have valid false, which is what makes fjelk_add_sd_table_entry allocate
    // backing on first use.
    for (std::uint32_t j = 0; j < hmc->sd_table.sd_cnt; ++j) hmc->sd_table.sd_entry[j] = FJELK_HMC_SD_ENTRY{};
  }
  // This record now describes one object at base 0 that is as long as the whole space. Asking for
  // object 0 of type FJELK_HMC_LAN_FULL therefore covers all object types at once.
  full.size = space;
  return FJELK_SUCCESS;
}

// Backs the whole space with memory and then tells the device where each object type lies. It must
// run after fjelk_init_lan_hmc; before that, or after a shutdown, hmc_obj is null and the call
// returns FJELK_ERR_BAD_PTR.
FJELK_STATUS fjelk_configure_lan_hmc(FJELK_HW* hw, std::uint32_t model) {
  FJELK_HMC_INFO* hmc = &hw->hmc;
  if (hmc->hmc_obj == nullptr) return FJELK_ERR_BAD_PTR;
  FJELK_HMC_LAN_CREATE_OBJ_INFO info = {};
  info.hmc_info = hmc;
  info.rsrc_type = FJELK_HMC_LAN_FULL;
  info.start_idx = 0;
  // One object is enough, since the FULL record's single object spans the space.
  info.count = 1;
  // A direct SD is allocated with this many bytes instead of kSdSize, so a small space does not
  // need a full-size contiguous buffer.
  info.direct_mode_sz = hmc->hmc_obj[FJELK_HMC_LAN_FULL].size;
  FJELK_STATUS status = FJELK_SUCCESS;
  switch (model) {
    case FJELK_HMC_MODEL_DIRECT_PREFERRED:
    case FJELK_HMC_MODEL_DIRECT_ONLY:
      info.entry_type = FJELK_SD_TYPE_DIRECT;
      status = fjelk_create_lan_hmc_object(hw, &info);
      // Paged backing needs just single pages, so it may succeed where one large contiguous buffer
      // could not be had. The retry relies on the create call having given back the direct SDs it
      // added before failing. FJELK_HMC_MODEL_DIRECT_ONLY returns the first error instead.
      if (status != FJELK_SUCCESS && model == FJELK_HMC_MODEL_DIRECT_PREFERRED) {
        info.entry_type = FJELK_SD_TYPE_PAGED;
        status = fjelk_create_lan_hmc_object(hw, &info);
      }
      break;
    case FJELK_HMC_MODEL_PAGED_ONLY:
      info.entry_type = FJELK_SD_TYPE_PAGED;
      status = fjelk_create_lan_hmc_object(hw, &info);
      break;
    default:
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_configure_lan_hmc: Unknown SD type: %d\n",
                  "fjelk_configure_lan_hmc", FJELK_ERR_INVALID_SD_TYPE);
      return FJELK_ERR_INVALID_SD_TYPE;
  }
  // The base and count registers are written only once the memory is there, so that the device is
  // not pointed at an unbacked space.
  if (status != FJELK_SUCCESS) return status;
  // Each function has its own 4-byte register in the base and count rows, so function 2 uses
  // offset 8.
  const std::uint32_t fn = 4u * hmc->hmc_fn_id;
  for (std::uint32_t t = FJELK_HMC_LAN_TX; t < FJELK_HMC_LAN_MAX; ++t) {
    const FJELK_HMC_OBJ_INFO& object = hmc->hmc_obj[t];
    // The register counts in 512-byte units: a base of 8192 is written as 16. The division is
    // exact because the bases were rounded to 512 when they were laid out.
    fjelk_wr32(hw, kObjects[t].base + fn, static_cast<std::uint32_t>((object.base & 0xFFFFFF) / 512));
    fjelk_wr32(hw, kObjects[t].count + fn, object.cnt);
  }
  return FJELK_SUCCESS;
}

// Gives an SD its memory on first use and counts a further user on later calls. It leaves valid
// false and does not touch the device: fjelk_create_lan_hmc_object programs the SD and sets valid
// after the pages are in place.
FJELK_STATUS fjelk_add_sd_table_entry(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info,
                                      std::uint32_t sd_index, std::uint32_t type,
                                      std::uint64_t direct_mode_sz) {
  constexpr const char* kName = "fjelk_add_sd_table_entry";
  if (hmc_info->sd_table.sd_entry == nullptr) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_add_sd_table_entry: bad sd_entry\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  if (sd_index >= hmc_info->sd_table.sd_cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_add_sd_table_entry: bad sd_index\n", kName);
    return FJELK_ERR_INVALID_SD_INDEX;
  }
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[sd_index];
  if (!sd->valid) {
    // A paged SD needs one page here, for its descriptors; the pages holding objects come later
    // through fjelk_add_pd_table_entry.
    const std::uint64_t size = type == FJELK_SD_TYPE_PAGED ? kPdSize : direct_mode_sz;
    FJELK_DMA_MEM mem = {};
    FJELK_STATUS status =
        fjelk_allocate_dma_mem(hw, &mem, FJELK_DMA_MEM_TYPE, size, FJELK_HMC_PD_BP_BUF_ALIGNMENT);
    if (status != FJELK_SUCCESS) return status;
    // In a descriptor page, zero means that no entry has its valid bit set, so the device finds no
    // stale addresses in it.
    fjelk_memset(mem.va, 0, mem.size, FJELK_DMA_MEM_TYPE);
    if (type == FJELK_SD_TYPE_PAGED) {
      FJELK_HMC_PD_TABLE& table = sd->u.pd_table;
      // The union may still hold data from an earlier use of this SD, so the table is reset before
      // its fields are filled.
      table = FJELK_HMC_PD_TABLE{};
      status = fjelk_allocate_virt_mem(
          hw, &table.pd_entry_virt_mem,
          static_cast<std::uint32_t>(sizeof(FJELK_HMC_PD_ENTRY) * FJELK_HMC_PD_CNT_IN_SD));
      // The descriptor page was already allocated and nothing in the SD refers to it yet, so it
      // must be freed here or it would be lost.
      if (status != FJELK_SUCCESS) {
        (void)fjelk_free_dma_mem(hw, &mem);
        return status;
      }
      table.pd_entry = static_cast<FJELK_HMC_PD_ENTRY*>(table.pd_entry_virt_mem.va);
      for (std::uint32_t i = 0; i < FJELK_HMC_PD_CNT_IN_SD; ++i) table.pd_entry[i] = FJELK_HMC_PD_ENTRY{};
      table.pd_page_addr = mem;
      table.sd_index = sd_index;
    } else {
      sd->u.bp = FJELK_HMC_BP{};
      sd->u.bp.addr = mem;
      sd->u.bp.sd_pd_index = sd_index;
      sd->u.bp.entry_type = FJELK_SD_TYPE_DIRECT;
    }
    sd->entry_type = type;
    // Counts SDs with backing, not users, so it goes up on first allocation alone. The two
    // prep_remove functions take it down again.
    ++hmc_info->sd_table.ref_cnt;
  }
  // For direct SDs the user count sits on the buffer and includes the first caller. For paged SDs
  // the users are counted page by page in the PD entries.
  if (sd->entry_type == FJELK_SD_TYPE_DIRECT) ++sd->u.bp.ref_cnt;
  return FJELK_SUCCESS;
}

// Adds one backing page to a paged SD, or one more user to a page that is there already. pd_index
// counts pages from the start of the space. The SD's table must already have been set up by
// fjelk_add_sd_table_entry.
FJELK_STATUS fjelk_add_pd_table_entry(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info,
                                      std::uint32_t pd_index, FJELK_DMA_MEM* rsrc_pg) {
  if (pd_index / FJELK_HMC_PD_CNT_IN_SD >= hmc_info->sd_table.sd_cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_add_pd_table_entry: bad pd_index\n",
                "fjelk_add_pd_table_entry");
    return FJELK_ERR_INVALID_PAGE_DESC_INDEX;
  }
  // With 512 pages per SD, page 1030 is entry 6 of SD 2.
  const std::uint32_t sd_index = pd_index / FJELK_HMC_PD_CNT_IN_SD;
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[sd_index];
  // A direct SD has its memory already and no page table, so there is nothing to add and the call
  // succeeds.
  if (sd->entry_type != FJELK_SD_TYPE_PAGED) return FJELK_SUCCESS;
  FJELK_HMC_PD_TABLE& table = sd->u.pd_table;
  const std::uint32_t rel = pd_index % FJELK_HMC_PD_CNT_IN_SD;
  FJELK_HMC_PD_ENTRY* pd = &table.pd_entry[rel];
  if (!pd->valid) {
    FJELK_DMA_MEM page = {};
    if (rsrc_pg != nullptr) {
      page = *rsrc_pg;
      // Marks a page owned by the caller: fjelk_remove_pd_bp takes it out of the table but does
      // not free it.
      pd->rsrc_pg = true;
    } else {
      const FJELK_STATUS status = fjelk_allocate_dma_mem(hw, &page, FJELK_DMA_MEM_TYPE, kPdSize,
                                                         FJELK_HMC_PD_BP_BUF_ALIGNMENT);
      // The entry has not been marked valid or counted yet, so a failed allocation leaves nothing
      // to undo.
      if (status != FJELK_SUCCESS) return status;
      fjelk_memset(page.va, 0, page.size, FJELK_DMA_MEM_TYPE);
      pd->rsrc_pg = false;
    }
    pd->bp.addr = page;
    pd->bp.sd_pd_index = pd_index;
    pd->bp.entry_type = FJELK_SD_TYPE_PAGED;
    // Bit 0 marks the descriptor valid; it is free because pages are aligned. The bytes are stored
    // lowest first, so page address 0x12345000 becomes 0x12345001 and is written as 01 50 34 12 00
    // 00 00 00.
    const std::uint64_t descriptor = page.pa | 1;
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(descriptor >> (8 * i));
    fjelk_memcpy(static_cast<std::uint8_t*>(table.pd_page_addr.va) + 8u * rel, bytes, 8,
                 FJELK_NONDMA_TO_DMA);
    pd->sd_index = sd_index;
    pd->valid = true;
    // The table counts valid pages, while each page counts its users in the line after this block.
    // fjelk_prep_remove_pd_page needs the first count at zero before the SD can go.
    ++table.ref_cnt;
  }
  ++pd->bp.ref_cnt;
  return FJELK_SUCCESS;
}

// Drops one user of a page and, with the last one, takes the page away from the device and frees
// it. A page that is not there counts as success, so a repeated removal does no harm to the
// counts.
FJELK_STATUS fjelk_remove_pd_bp(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx) {
  constexpr const char* kName = "fjelk_remove_pd_bp";
  const std::uint32_t sd_index = idx / FJELK_HMC_PD_CNT_IN_SD;
  if (sd_index >= hmc_info->sd_table.sd_cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_remove_pd_bp: bad idx\n", kName);
    return FJELK_ERR_INVALID_PAGE_DESC_INDEX;
  }
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[sd_index];
  if (sd->entry_type != FJELK_SD_TYPE_PAGED) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_remove_pd_bp: wrong sd_entry type\n", kName);
    return FJELK_ERR_INVALID_SD_TYPE;
  }
  FJELK_HMC_PD_TABLE& table = sd->u.pd_table;
  const std::uint32_t rel = idx % FJELK_HMC_PD_CNT_IN_SD;
  if (table.pd_entry == nullptr || !table.pd_entry[rel].valid) return FJELK_SUCCESS;
  FJELK_HMC_PD_ENTRY* pd = &table.pd_entry[rel];
  // The test keeps an unsigned count that is already zero from wrapping round.
  if (pd->bp.ref_cnt != 0) --pd->bp.ref_cnt;
  if (pd->bp.ref_cnt != 0) return FJELK_SUCCESS;
  pd->valid = false;
  --table.ref_cnt;
  // The order matters: first the descriptor is cleared, then the device is told to drop what it
  // holds of it, and only then is the page freed. Freeing earlier could leave the device using
  // memory that belongs to someone else.
  fjelk_memset(static_cast<std::uint8_t*>(table.pd_page_addr.va) + 8u * rel, 0, 8,
               FJELK_DMA_MEM_TYPE);
  fjelk_wr32(hw, FJELK_PFHMC_PDINV, sd_index | (idx << 16));
  FJELK_STATUS status = FJELK_SUCCESS;
  if (!pd->rsrc_pg) status = fjelk_free_dma_mem(hw, &pd->bp.addr);
  // The records are released with the last page. A null pd_entry is then the sign for the other
  // functions that the SD has no pages, and they test for it before indexing.
  if (status == FJELK_SUCCESS && table.ref_cnt == 0) {
    (void)fjelk_free_virt_mem(hw, &table.pd_entry_virt_mem);
    table.pd_entry = nullptr;
  }
  return status;
}

// The bookkeeping half of removing a direct SD, with no device access. FJELK_ERR_NOT_READY means
// that other users remain and the buffer must stay. The caller must pass an index inside the
// table, since it is not checked here.
FJELK_STATUS fjelk_prep_remove_sd_bp(FJELK_HMC_INFO* hmc_info, std::uint32_t idx) {
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[idx];
  if (sd->u.bp.ref_cnt != 0) --sd->u.bp.ref_cnt;
  if (sd->u.bp.ref_cnt != 0) return FJELK_ERR_NOT_READY;
  --hmc_info->sd_table.ref_cnt;
  sd->valid = false;
  return FJELK_SUCCESS;
}

// The second half of removing a direct SD, to be called after fjelk_prep_remove_sd_bp has
// succeeded. It clears the SD in the device before freeing the buffer, and returns
// FJELK_NOT_SUPPORTED without changing anything when is_pf is false.
FJELK_STATUS fjelk_remove_sd_bp_new(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx,
                                    bool is_pf) {
  if (!is_pf) return FJELK_NOT_SUPPORTED;
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[idx];
  ClearSd(hw, idx, FJELK_SD_TYPE_DIRECT);
  return fjelk_free_dma_mem(hw, &sd->u.bp.addr);
}

// Unlike the direct case this drops no user count; it just refuses while any page of the SD is
// still valid. The pages must therefore be removed with fjelk_remove_pd_bp first.
FJELK_STATUS fjelk_prep_remove_pd_page(FJELK_HMC_INFO* hmc_info, std::uint32_t idx) {
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[idx];
  if (sd->u.pd_table.ref_cnt != 0) return FJELK_ERR_NOT_READY;
  sd->valid = false;
  --hmc_info->sd_table.ref_cnt;
  return FJELK_SUCCESS;
}

// Clears the SD in the device, then frees the descriptor page and any PD records left. The result
// of freeing the descriptor page is what the caller gets, even though the records are released
// afterwards.
FJELK_STATUS fjelk_remove_pd_page_new(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx,
                                      bool is_pf) {
  if (!is_pf) return FJELK_NOT_SUPPORTED;
  FJELK_HMC_SD_ENTRY* sd = &hmc_info->sd_table.sd_entry[idx];
  ClearSd(hw, idx, FJELK_SD_TYPE_PAGED);
  const FJELK_STATUS status = fjelk_free_dma_mem(hw, &sd->u.pd_table.pd_page_addr);
  // PD records that outlived their pages (a caller's page only) go with the table.
  if (sd->u.pd_table.pd_entry != nullptr) {
    (void)fjelk_free_virt_mem(hw, &sd->u.pd_table.pd_entry_virt_mem);
    sd->u.pd_table.pd_entry = nullptr;
  }
  return status;
}

// Joins both halves for a direct SD. An SD that still has users is reported as success, because
// giving up one use of it is all the caller asked for.
FJELK_STATUS fjelk_remove_sd_bp(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx) {
  if (fjelk_prep_remove_sd_bp(hmc_info, idx) != FJELK_SUCCESS) return FJELK_SUCCESS;
  return fjelk_remove_sd_bp_new(hw, hmc_info, idx, true);
}

// As for direct SDs, a table whose pages are still in use stays in place and the call returns
// success.
FJELK_STATUS fjelk_remove_pd_page(FJELK_HW* hw, FJELK_HMC_INFO* hmc_info, std::uint32_t idx) {
  if (fjelk_prep_remove_pd_page(hmc_info, idx) != FJELK_SUCCESS) return FJELK_SUCCESS;
  return fjelk_remove_pd_page_new(hw, hmc_info, idx, true);
}

// Backs a range of objects, SD by SD: memory for the SD, then its pages if it is paged, then the
// device entry. Calling it again for a range that is already backed allocates nothing and raises
// the user counts, so each create needs its own delete.
FJELK_STATUS fjelk_create_lan_hmc_object(FJELK_HW* hw, FJELK_HMC_LAN_CREATE_OBJ_INFO* info) {
  constexpr const char* kName = "fjelk_create_lan_hmc_object";
  if (info == nullptr) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_create_lan_hmc_object: bad info ptr\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  FJELK_HMC_INFO* hmc = info->hmc_info;
  if (hmc == nullptr) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_create_lan_hmc_object: bad hmc_info ptr\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  if (hmc->signature != FJELK_HMC_INFO_SIGNATURE || hmc->hmc_obj == nullptr ||
      info->rsrc_type >= FJELK_HMC_LAN_MAX) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_create_lan_hmc_object: bad signature\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  const FJELK_HMC_OBJ_INFO& object = hmc->hmc_obj[info->rsrc_type];
  if (info->start_idx >= object.cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_create_lan_hmc_object: returns error %d\n",
                kName, FJELK_ERR_INVALID_HMC_OBJ_INDEX);
    return FJELK_ERR_INVALID_HMC_OBJ_INDEX;
  }
  // The sum is formed in 64 bits, so a start of 1 with a count of 0xFFFFFFFF is rejected instead
  // of wrapping to 0. It also makes the 32-bit sum in RangesOf good.
  if (static_cast<std::uint64_t>(info->start_idx) + info->count > object.cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_create_lan_hmc_object: returns error %d\n",
                kName, FJELK_ERR_INVALID_HMC_OBJ_COUNT);
    return FJELK_ERR_INVALID_HMC_OBJ_COUNT;
  }
  const Ranges r = RangesOf(object, info->start_idx, info->count);
  // The object counts can be valid while the SD table is smaller, as the table is sized
  // separately, so the range is checked against it before indexing.
  if (r.sd_first >= hmc->sd_table.sd_cnt || r.sd_limit > hmc->sd_table.sd_cnt) {
    return FJELK_ERR_INVALID_SD_INDEX;
  }
  // A size of 0 means that the caller has no preference and a full SD is allocated. Paged SDs
  // ignore the value.
  const std::uint64_t sd_size = info->direct_mode_sz != 0 ? info->direct_mode_sz : kSdSize;

  for (std::uint32_t j = r.sd_first; j < r.sd_limit; ++j) {
    FJELK_STATUS status = fjelk_add_sd_table_entry(hw, hmc, j, info->entry_type, sd_size);
    if (status != FJELK_SUCCESS) {
      // Undo the SDs this call added, newest first.
      for (std::uint32_t k = j; k-- > r.sd_first;) {
        FJELK_HMC_SD_ENTRY* sd = &hmc->sd_table.sd_entry[k];
        if (sd->entry_type == FJELK_SD_TYPE_PAGED) {
          // Clips the page range to this SD. With 512 pages per SD and a range of 500 to 1030, SD
          // 0 gets 500 to 512, SD 1 gets 512 to 1024 and SD 2 gets 1024 to 1030, the upper ends
          // being exclusive.
          const std::uint32_t first = std::max(r.pd_first, k * FJELK_HMC_PD_CNT_IN_SD);
          const std::uint32_t limit = std::min(r.pd_limit, (k + 1) * FJELK_HMC_PD_CNT_IN_SD);
          // The pages go before the table, since fjelk_remove_pd_page leaves a table in place
          // while it still has valid pages.
          for (std::uint32_t i = first; i < limit; ++i) (void)fjelk_remove_pd_bp(hw, hmc, i);
          (void)fjelk_remove_pd_page(hw, hmc, k);
        } else if (sd->entry_type == FJELK_SD_TYPE_DIRECT) {
          (void)fjelk_remove_sd_bp(hw, hmc, k);
        } else {
          status = FJELK_ERR_INVALID_SD_TYPE;
        }
      }
      return status;
    }
    FJELK_HMC_SD_ENTRY* sd = &hmc->sd_table.sd_entry[j];
    if (sd->entry_type == FJELK_SD_TYPE_PAGED) {
      const std::uint32_t first = std::max(r.pd_first, j * FJELK_HMC_PD_CNT_IN_SD);
      const std::uint32_t limit = std::min(r.pd_limit, (j + 1) * FJELK_HMC_PD_CNT_IN_SD);
      for (std::uint32_t i = first; i < limit; ++i) {
        status = fjelk_add_pd_table_entry(hw, hmc, i, nullptr);
        if (status != FJELK_SUCCESS) {
          // Takes back the pages this call added to the current SD, from i - 1 down to first; page
          // i itself was not added.
          for (std::uint32_t k = i; k-- > first;) (void)fjelk_remove_pd_bp(hw, hmc, k);
          // A PD table left without pages goes too, so nothing of it leaks.
          if (!sd->valid && sd->u.pd_table.ref_cnt == 0) (void)fjelk_remove_pd_page(hw, hmc, j);
          return status;
        }
      }
    }
    // An SD that was valid before this call is already known to the device, so it is programmed
    // just once. Doing it after the page loop means that the device sees the table with its pages
    // filled in.
    if (!sd->valid) {
      sd->valid = true;
      switch (sd->entry_type) {
        case FJELK_SD_TYPE_PAGED:
          // For a paged SD the device gets the address of the descriptor page; for a direct one,
          // further down, the address of the object memory itself.
          ProgramSd(hw, j, sd->u.pd_table.pd_page_addr.pa, FJELK_SD_TYPE_PAGED);
          break;
        case FJELK_SD_TYPE_DIRECT:
          ProgramSd(hw, j, sd->u.bp.addr.pa, FJELK_SD_TYPE_DIRECT);
          break;
        default:
          return FJELK_ERR_INVALID_SD_TYPE;
      }
    }
  }
  return FJELK_SUCCESS;
}

// Gives back what one create call took for the same range. It makes two passes, pages first and
// SDs second, because a paged SD can be removed only when its table has no valid pages left.
FJELK_STATUS fjelk_delete_lan_hmc_object(FJELK_HW* hw, FJELK_HMC_LAN_DELETE_OBJ_INFO* info) {
  constexpr const char* kName = "fjelk_delete_lan_hmc_object";
  // Logs the message, whose %s receives the function name, and supplies the error code, so that
  // each check below stays on one line.
  auto bad = [&](const char* message) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, message, kName);
    return FJELK_ERR_BAD_PTR;
  };
  if (info == nullptr) return bad("%s: fjelk_delete_hmc_object: bad info ptr\n");
  FJELK_HMC_INFO* hmc = info->hmc_info;
  if (hmc == nullptr) return bad("%s: fjelk_delete_hmc_object: bad info->hmc_info ptr\n");
  if (hmc->signature != FJELK_HMC_INFO_SIGNATURE) {
    return bad("%s: fjelk_delete_hmc_object: bad hmc_info->signature\n");
  }
  if (hmc->sd_table.sd_entry == nullptr) return bad("%s: fjelk_delete_hmc_object: bad sd_entry\n");
  if (hmc->hmc_obj == nullptr || info->rsrc_type >= FJELK_HMC_LAN_MAX) {
    return bad("%s: fjelk_delete_hmc_object: bad hmc_info->hmc_obj\n");
  }
  const FJELK_HMC_OBJ_INFO& object = hmc->hmc_obj[info->rsrc_type];
  if (info->start_idx >= object.cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_delete_hmc_object: returns error %d\n", kName,
                FJELK_ERR_INVALID_HMC_OBJ_INDEX);
    return FJELK_ERR_INVALID_HMC_OBJ_INDEX;
  }
  if (static_cast<std::uint64_t>(info->start_idx) + info->count > object.cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_delete_hmc_object: returns error %d\n", kName,
                FJELK_ERR_INVALID_HMC_OBJ_COUNT);
    return FJELK_ERR_INVALID_HMC_OBJ_COUNT;
  }
  const Ranges r = RangesOf(object, info->start_idx, info->count);
  for (std::uint32_t i = r.pd_first; i < r.pd_limit; ++i) {
    const std::uint32_t sd_index = i / FJELK_HMC_PD_CNT_IN_SD;
    if (sd_index >= hmc->sd_table.sd_cnt) break;
    FJELK_HMC_SD_ENTRY* sd = &hmc->sd_table.sd_entry[sd_index];
    // Direct SDs have no pages and are dealt with in the second pass; a paged SD without records
    // has lost its pages already.
    if (sd->entry_type != FJELK_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr) continue;
    if (sd->u.pd_table.pd_entry[i % FJELK_HMC_PD_CNT_IN_SD].valid) {
      const FJELK_STATUS status = fjelk_remove_pd_bp(hw, hmc, i);
      if (status != FJELK_SUCCESS) return status;
    }
  }
  if (r.sd_first >= hmc->sd_table.sd_cnt || r.sd_limit > hmc->sd_table.sd_cnt) {
    return FJELK_ERR_INVALID_SD_INDEX;
  }
  for (std::uint32_t j = r.sd_first; j < r.sd_limit; ++j) {
    FJELK_HMC_SD_ENTRY* sd = &hmc->sd_table.sd_entry[j];
    // An SD that was not backed, or has been removed before, has no user to drop.
    if (!sd->valid) continue;
    FJELK_STATUS status = FJELK_SUCCESS;
    if (sd->entry_type == FJELK_SD_TYPE_PAGED) {
      // Where another user still holds pages in this SD, the call returns success and leaves the
      // SD valid, so the loop goes on to the next one.
      status = fjelk_remove_pd_page(hw, hmc, j);
    } else if (sd->entry_type == FJELK_SD_TYPE_DIRECT) {
      status = fjelk_remove_sd_bp(hw, hmc, j);
    }
    if (status != FJELK_SUCCESS) return status;
  }
  return FJELK_SUCCESS;
}

// Undoes fjelk_configure_lan_hmc and fjelk_init_lan_hmc in that order: the backing memory goes
// first, because finding it needs the SD table and the object records that are freed next. The
// records are released even if the delete fails, and its status is returned.
FJELK_STATUS fjelk_shutdown_lan_hmc(FJELK_HW* hw) {
  FJELK_HMC_INFO* hmc = &hw->hmc;
  FJELK_HMC_LAN_DELETE_OBJ_INFO info = {};
  info.hmc_info = hmc;
  info.rsrc_type = FJELK_HMC_LAN_FULL;
  info.start_idx = 0;
  info.count = 1;
  const FJELK_STATUS status = fjelk_delete_lan_hmc_object(hw, &info);
  if (hmc->sd_table.sd_entry != nullptr) (void)fjelk_free_virt_mem(hw, &hmc->sd_table.addr);
  hmc->sd_table.sd_cnt = 0;
  // The signature stays set after a shutdown, so these null pointers are what tells the other
  // functions that the space is gone. They also let a later fjelk_init_lan_hmc allocate a new
  // table.
  hmc->sd_table.sd_entry = nullptr;
  if (hmc->hmc_obj != nullptr) (void)fjelk_free_virt_mem(hw, &hmc->hmc_obj_virt_mem);
  hmc->hmc_obj = nullptr;
  return status;
}

// Finds the host address of one object by turning its index into an offset in the space and
// following the SD, and for paged backing the PD, that covers it. The early argument checks leave
// *object_base untouched, while a missing backing sets it to null, so callers must go by the
// status.
FJELK_STATUS fjelk_hmc_get_object_va(FJELK_HW* hw, std::uint8_t** object_base,
                                     std::uint32_t rsrc_type, std::uint32_t obj_idx) {
  constexpr const char* kName = "fjelk_hmc_get_object_va";
  FJELK_HMC_INFO* hmc = &hw->hmc;
  if (hmc->hmc_obj == nullptr) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_hmc_get_object_va: bad hmc_info->hmc_obj ptr\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  if (object_base == nullptr) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_hmc_get_object_va: bad object_base ptr\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  if (hmc->signature != FJELK_HMC_INFO_SIGNATURE || rsrc_type >= FJELK_HMC_LAN_MAX) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_hmc_get_object_va: bad hmc_info->signature\n", kName);
    return FJELK_ERR_BAD_PTR;
  }
  const FJELK_HMC_OBJ_INFO& object = hmc->hmc_obj[rsrc_type];
  if (obj_idx >= object.cnt) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_hmc_get_object_va: returns error %d\n", kName,
                FJELK_ERR_INVALID_HMC_OBJ_INDEX);
    return FJELK_ERR_INVALID_HMC_OBJ_INDEX;
  }
  // With 64 Tx contexts of 128 bytes the Rx area starts at 8192, so Rx object 5 of 32 bytes lies
  // at 8192 + 160 = 8352. With 4096-byte pages that is page 2, byte 160.
  const std::uint64_t offset = object.base + static_cast<std::uint64_t>(obj_idx) * object.size;
  const std::uint64_t sd_index = offset / kSdSize;
  // A space not backed (never configured, or shut down) has no address.
  if (hmc->sd_table.sd_entry == nullptr || sd_index >= hmc->sd_table.sd_cnt) {
    *object_base = nullptr;
    return FJELK_ERR_INVALID_SD_INDEX;
  }
  FJELK_HMC_SD_ENTRY* sd = &hmc->sd_table.sd_entry[sd_index];
  if (!sd->valid) {
    *object_base = nullptr;
    return FJELK_ERR_INVALID_SD_INDEX;
  }
  if (sd->entry_type == FJELK_SD_TYPE_PAGED) {
    // The page number is reduced to a place within its SD, since each SD has a table of its own.
    const std::uint64_t rel = (offset / kPdSize) % FJELK_HMC_PD_CNT_IN_SD;
    FJELK_HMC_PD_ENTRY* pd = sd->u.pd_table.pd_entry != nullptr ? &sd->u.pd_table.pd_entry[rel] : nullptr;
    if (pd == nullptr || !pd->valid) {
      *object_base = nullptr;
      return FJELK_ERR_INVALID_PAGE_DESC_INDEX;
    }
    *object_base = static_cast<std::uint8_t*>(pd->bp.addr.va) + offset % kPdSize;
  } else {
    *object_base = static_cast<std::uint8_t*>(sd->u.bp.addr.va) + offset % kSdSize;
  }
  return FJELK_SUCCESS;
}

// Zeroes one whole object, using the size the device reported for that type. context_bytes must
// point at the start of the object and the object records must exist; the queue functions get both
// through ContextOf.
FJELK_STATUS fjelk_clear_hmc_context(FJELK_HW* hw, std::uint8_t* context_bytes,
                                     std::uint32_t hmc_type) {
  fjelk_memset(context_bytes, 0, static_cast<std::uint32_t>(hw->hmc.hmc_obj[hmc_type].size),
               FJELK_DMA_MEM_TYPE);
  return FJELK_SUCCESS;
}

// This function and the seven after it fix the unit width for WriteUnit and ReadUnit. The width
// must equal the size of the host member, because that many bytes are read from or written to it.
void fjelk_write_byte(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, const std::uint8_t* src) {
  WriteUnit(hmc_bits, ce, src, 1);
}
void fjelk_write_word(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, const std::uint8_t* src) {
  WriteUnit(hmc_bits, ce, src, 2);
}
void fjelk_write_dword(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, const std::uint8_t* src) {
  WriteUnit(hmc_bits, ce, src, 4);
}
void fjelk_write_qword(std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, const std::uint8_t* src) {
  WriteUnit(hmc_bits, ce, src, 8);
}
void fjelk_read_byte(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, std::uint8_t* dest) {
  ReadUnit(hmc_bits, ce, dest, 1);
}
void fjelk_read_word(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, std::uint8_t* dest) {
  ReadUnit(hmc_bits, ce, dest, 2);
}
void fjelk_read_dword(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, std::uint8_t* dest) {
  ReadUnit(hmc_bits, ce, dest, 4);
}
void fjelk_read_qword(const std::uint8_t* hmc_bits, const FJELK_CONTEXT_ELEMENT* ce, std::uint8_t* dest) {
  ReadUnit(hmc_bits, ce, dest, 8);
}

// Packs the host structure into the context by walking the table up to its zero-width entry. Here
// dest is the structure that is read, and context_bytes is what gets written. Context bits that no
// entry covers keep their old value, so clear the context first when it must start from zero.
FJELK_STATUS fjelk_set_hmc_context(std::uint8_t* context_bytes, const FJELK_CONTEXT_ELEMENT* ce_info,
                                   const std::uint8_t* dest) {
  for (const FJELK_CONTEXT_ELEMENT* ce = ce_info; ce->width != 0; ++ce) {
    const std::uint8_t* field = dest + ce->offset;
    // The host member's size picks the unit; an entry with some other size is skipped without an
    // error.
    switch (ce->size_of) {
      case 1: fjelk_write_byte(context_bytes, ce, field); break;
      case 2: fjelk_write_word(context_bytes, ce, field); break;
      case 4: fjelk_write_dword(context_bytes, ce, field); break;
      case 8: fjelk_write_qword(context_bytes, ce, field); break;
      default: break;
    }
  }
  return FJELK_SUCCESS;
}

// Unpacks in the other direction with the same table, so a field set by fjelk_set_hmc_context
// reads back the same as long as it fits its width. Members of the structure that the table does
// not list are left unchanged.
FJELK_STATUS fjelk_get_hmc_context(std::uint8_t* context_bytes, const FJELK_CONTEXT_ELEMENT* ce_info,
                                   std::uint8_t* dest) {
  for (const FJELK_CONTEXT_ELEMENT* ce = ce_info; ce->width != 0; ++ce) {
    std::uint8_t* field = dest + ce->offset;
    switch (ce->size_of) {
      case 1: fjelk_read_byte(context_bytes, ce, field); break;
      case 2: fjelk_read_word(context_bytes, ce, field); break;
      case 4: fjelk_read_dword(context_bytes, ce, field); break;
      case 8: fjelk_read_qword(context_bytes, ce, field); break;
      default: break;
    }
  }
  return FJELK_SUCCESS;
}

namespace {

// Shared lookup for the six queue functions. queue is an index within the given type, checked
// against the number of objects requested at init, and a failure is passed on before any context
// byte is touched.
FJELK_STATUS ContextOf(FJELK_HW* hw, std::uint32_t type, std::uint16_t queue, std::uint8_t** bytes) {
  return fjelk_hmc_get_object_va(hw, bytes, type, queue);
}

}  // namespace

// Clearing and then setting is the way to get a context with no leftovers, since the set function
// below changes only the bits its table lists.
FJELK_STATUS fjelk_clear_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_TX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_clear_hmc_context(hw, bytes, FJELK_HMC_LAN_TX);
}

// Writes straight into the memory that the device reads as its context, one field after another.
// The space must have been configured first, otherwise the lookup fails.
FJELK_STATUS fjelk_set_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            const FJELK_HMC_TXQ_CONTEXT* s) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_TX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_set_hmc_context(bytes, fjelk_hmc_txq_ce_info, reinterpret_cast<const std::uint8_t*>(s));
}

FJELK_STATUS fjelk_get_lan_tx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            FJELK_HMC_TXQ_CONTEXT* s) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_TX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_get_hmc_context(bytes, fjelk_hmc_txq_ce_info, reinterpret_cast<std::uint8_t*>(s));
}

FJELK_STATUS fjelk_clear_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_RX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_clear_hmc_context(hw, bytes, FJELK_HMC_LAN_RX);
}

// Works like the Tx version but with the Rx type and the Rx table. The type and the table must
// match, as the two contexts differ in size and layout.
FJELK_STATUS fjelk_set_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            const FJELK_HMC_RXQ_CONTEXT* s) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_RX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_set_hmc_context(bytes, fjelk_hmc_rxq_ce_info, reinterpret_cast<const std::uint8_t*>(s));
}

FJELK_STATUS fjelk_get_lan_rx_queue_context(FJELK_HW* hw, std::uint16_t queue,
                                            FJELK_HMC_RXQ_CONTEXT* s) {
  std::uint8_t* bytes = nullptr;
  const FJELK_STATUS status = ContextOf(hw, FJELK_HMC_LAN_RX, queue, &bytes);
  if (status != FJELK_SUCCESS) return status;
  return fjelk_get_hmc_context(bytes, fjelk_hmc_rxq_ce_info, reinterpret_cast<std::uint8_t*>(s));
}

// Reports on one page of the space and copies its contents for the caller. An index outside the
// table is not an error: the call succeeds with valid false and sd_count filled in, so a caller
// can learn the range and step through it.
OXA_STATUS _OxaFjelkGetHmcPageInfo(OXA_ADAPTER_HANDLE handle, std::uint32_t sd_index,
                                   std::uint32_t pd_index, FJELK_HMC_PAGE_INFO* info) {
  constexpr OXA_STATUS kNotInitialized = 0xC86A2032;
  constexpr OXA_STATUS kPageNotAllocated = 0xC86A2033;
  if (info == nullptr || info->buffer == nullptr) return 1;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const FJELK_HMC_SD_TABLE& table = hw->hmc.sd_table;
  if (table.sd_entry == nullptr) {
    OxaDebugPrint(FJELK_DEBUG_HMC, "HMC is not allocated");
    return kNotInitialized;
  }
  // Filled in before the index checks, so these three fields are set even when the requested page
  // does not exist.
  info->sd_count = table.sd_cnt;
  info->kind = FJELK_HMC_PAGE_KIND_NONE;
  info->valid = false;
  // The table holds sd_cnt entries: an index equal to the count is outside it too.
  if (sd_index >= table.sd_cnt) {
    OxaDebugPrint(FJELK_DEBUG_HMC, "Asked SdIndex %d is greater than limit %d",
                  static_cast<int>(sd_index), static_cast<int>(table.sd_cnt));
    return OXA_SUCCESS;
  }
  if (pd_index > FJELK_HMC_PAGE_INFO_PD_LIMIT) {
    OxaDebugPrint(FJELK_DEBUG_HMC, "Asked PdIndex %d is greater than limit %d",
                  static_cast<int>(pd_index), static_cast<int>(FJELK_HMC_PAGE_INFO_PD_LIMIT));
    return OXA_SUCCESS;
  }
  // The buffer is cleared once the indexes are accepted, so a page that is not valid or is too
  // large leaves zeros and not old data.
  std::memset(info->buffer, 0, info->buffer_length);

  const FJELK_HMC_SD_ENTRY& sd = table.sd_entry[sd_index];
  if (sd.entry_type == FJELK_SD_TYPE_PAGED) {
    const FJELK_HMC_PD_TABLE& pages = sd.u.pd_table;
    // The records are released with the last page, so a paged SD can be without them.
    if (pages.pd_entry == nullptr) return kPageNotAllocated;
    // A page table has 512 entries; index 512 passes the bound above but
    // names no page.
    if (pd_index >= FJELK_HMC_PD_CNT_IN_SD) return OXA_SUCCESS;
    const FJELK_HMC_PD_ENTRY& pd = pages.pd_entry[pd_index];
    if (!pd.valid) return OXA_SUCCESS;
    info->sd_index = sd_index;
    info->pd_index = pd_index;
    info->kind = FJELK_HMC_PAGE_KIND_PAGED;
    info->valid = true;
    info->physical_address = pd.bp.addr.pa;
    info->size = pd.bp.addr.size;
    // The size and address are set before this test, so a caller whose buffer is too small can
    // read the needed size from info and try again. Nothing is copied in that case.
    if (pd.bp.addr.size > info->buffer_length) return OXA_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(info->buffer, pd.bp.addr.va, pd.bp.addr.size);
    return OXA_SUCCESS;
  }
  if (sd.entry_type == FJELK_SD_TYPE_DIRECT) {
    // For a direct SD just the kind and the valid flag are reported; the buffer stays zeroed, and
    // the address and size fields are not written.
    if (sd.valid) {
      info->kind = FJELK_HMC_PAGE_KIND_DIRECT;
      info->valid = true;
    }
    return OXA_SUCCESS;
  }
  // Reached for an entry whose type is neither paged nor direct.
  return OXA_STATUS_NOT_IMPLEMENTED;
}
