/*
 * Builds complete flash images for the simulated controller and serves firmware-style reads and
 * writes on such an image at run time. The builder collects Shadow RAM words in memory while it
 * places modules, sets the checksum last, copies the result into one or both banks and then signs
 * modules in place. At run time NorlNvm::Attach must come first: it hands over the flash and calls
 * Reload, which picks a bank. Word, ReadModule and the other readers then pull pages of that bank
 * on demand into a working copy, while ProgramFlash and EraseFlash change the flash alone, so the
 * two can differ until the next Reload.
 */
#include "sim/devices/norl_nvm.h"

#include <algorithm>
#include <cstdio>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/pattern_fill.h"
#include "sim/nvm_image.h"
#include "sim/signing.h"

namespace sim {

namespace {

// The sums are 32-bit, so a pointer of 0xFFFF gives an area starting at word 65535 and does not
// wrap round to exclude low words.
bool Excluded(std::uint32_t word, std::uint32_t area1, std::uint32_t area2) {
  return (word >= area1 && word < area1 + kNorlExcludedWords) ||
         (word >= area2 && word < area2 + kNorlExcludedWords);
}

// Shared by the checksum and its verification, so both skip the same words. The two pointer words
// themselves are counted; only the areas they point to are left out. The sum wraps modulo 65536.
std::uint16_t CountedSum(std::span<const std::uint16_t> words) {
  // A span too short to hold a pointer word yields 0xFFFF, which lies beyond the largest Shadow
  // RAM of 32768 words, so nothing is excluded for it.
  auto word = [&](std::uint32_t i) -> std::uint32_t { return i < words.size() ? words[i] : 0xFFFF; };
  const std::uint32_t area1 = word(kNorlExcludedPointer1);
  const std::uint32_t area2 = word(kNorlExcludedPointer2);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    if (i == kNorlChecksumWord || Excluded(i, area1, area2)) continue;
    sum = static_cast<std::uint16_t>(sum + words[i]);
  }
  return sum;
}

}  // namespace

// The subtraction may wrap: a counted sum of 0xC000 gives 0xFABA, and adding the two back gives
// 0x1BABA, which is 0xBABA in 16 bits.
std::uint16_t NorlShadowRamChecksum(std::span<const std::uint16_t> words) {
  return static_cast<std::uint16_t>(kNorlChecksumBase - CountedSum(words));
}

std::uint16_t NorlShadowRamVerifySum(std::span<const std::uint16_t> words) {
  // With no checksum word in the span, the stored value counts as all ones, as erased flash would
  // read.
  const std::uint16_t stored = words.size() > kNorlChecksumWord ? words[kNorlChecksumWord] : 0xFFFF;
  return static_cast<std::uint16_t>(CountedSum(words) + stored);
}

// ---------------------------------------------------------------------------
// The default image

namespace {

// Shadow RAM layout of the default image.
constexpr std::uint32_t kPfaAt = 0x0100;
// The word the manufacturing flow leaves at byte 4 of the factory settings
// sector once manufacturing has ended.
constexpr std::uint16_t kEndOfManufacturingMarker = 0x454D;
// Leaves 0x300 words after kPfaAt for the preserved-field area; the builder checks that the area
// really ends before this point.
constexpr std::uint32_t kImmediateAt = 0x0400;
constexpr std::uint32_t kMacEntries = 21;
constexpr std::uint32_t kMacEntryWords = 4;
// The first byte after both banks, 0x20000, so module contents and signatures lie outside the
// Shadow RAM checksum.
constexpr std::uint32_t kModulesStart = 2 * kNorlBankBytes;
// These three must match pointer words in kNorlModules, where the builder looks up the bank bit.
// The builder also relies on each size word directly following its pointer word.
constexpr std::uint16_t kNetlistPointer = 0x46;
constexpr std::uint16_t kOromPointer = 0x44;
constexpr std::uint16_t kNvmPointer = 0x42;

// Pointer words the family knows; they start absent.
constexpr std::uint16_t kPointerWords[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                           0x16, 0x27, 0x28, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D,
                                           0x41, 0x48, 0x4D, 0x4E};

// Stores the low byte first, the order in which Reload and LoadWords put words together. There is
// no bounds check, so the caller must keep offset + 1 inside the image.
void NorlNvmPutWord(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Module contents: byte i of a copy is pointer_word * 37 + copy * 101 + salt * 59 + i * 13 + (i >> 9).
void FillModulePattern(std::uint8_t* out, std::uint32_t size, std::uint16_t pointer_word, int copy,
                       std::uint32_t salt) {
  // The cast keeps only the low byte of the seed. For pointer word 0x42 with salt 0, copy 0 starts
  // at 2442 mod 256 = 0x8A and copy 1 at 0xEF, so a read from the wrong copy shows at once; salt 1
  // moves copy 0 to 0xC5.
  FillStepPattern(out, size,
                  static_cast<std::uint8_t>(pointer_word * 37u + static_cast<std::uint32_t>(copy) * 101u + salt * 59u));
}

void PutDword(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The flash module id a pointer word stands for, and where its signed header lies.
struct SignedPlace {
  std::uint16_t pointer_word;
  std::uint16_t bank_bit;
  std::uint32_t module_id;
  bool trailing_header;
  // A pointer to member, so that one loop can read a different revision option for each module.
  std::uint32_t NorlImageOptions::*revision;
};
constexpr SignedPlace kSigned[] = {{kOromPointer, 0x08, 7, true, &NorlImageOptions::orom_security_revision},
                                   {kNvmPointer, 0x20, 14, false, &NorlImageOptions::nvm_security_revision}};

// Puts a signed header into every copy of modules 7 and 14: the fixed fields,
// the build's date and revision, the LAD module id and the device id after
// the header, then the key and signature (none for a MAC type without keys).
void SignModules(std::vector<std::uint8_t>& image, std::vector<NorlImageModule>& layout, const NorlImageOptions& o) {
  // Either failure below ends the whole pass, not just the current module: copies already handled
  // keep their headers and later ones keep their plain pattern.
  for (const SignedPlace& s : kSigned) {
    const std::string key = SigningKeyFileName(o.signing_mac_type, s.module_id);
    for (NorlImageModule& m : layout) {
      // Modules that were left out of the image have no layout entry, and one too small for a
      // header with its trailing part is passed over; its header field stays empty.
      if (m.pointer_word != s.pointer_word || m.size < kTrailingHeaderExtent) continue;
      std::span<std::uint8_t> module(image.data() + m.offset, m.size);
      std::string error;
      if (!WriteSignedHeaderFields(module, s.trailing_header, s.module_id, OXA_MAKER_VENDOR_ID, &error)) {
        std::fprintf(stderr, "torq: the 100G factory image stays without headers: %s\n", error.c_str());
        return;
      }
      // A trailing header is found from the module's end, a leading one at byte 0.
      const std::size_t h = s.trailing_header ? m.size - kTrailingHeaderExtent : 0;
      std::uint8_t* header = module.data() + h;
      const std::uint32_t revision = o.*s.revision;
      PutDword(header + kNorlHeaderDate, m.active ? o.build_date : kNorlOlderBuildDate);
      // An inactive copy gets a revision one lower, so 2 becomes 1, but 0 stays 0 because the
      // unsigned subtraction would wrap to 0xFFFFFFFF.
      PutDword(header + kNorlHeaderRevision, m.active || revision == 0 ? revision : revision - 1);
      PutDword(header + kNorlHeaderLadId, kNorlLadIdBase | s.module_id);
      header[kNorlHeaderDeviceId] = static_cast<std::uint8_t>(o.device_id);
      header[kNorlHeaderDeviceId + 1] = static_cast<std::uint8_t>(o.device_id >> 8);
      // Recorded before signing, so the layout also reports headers that carry no signature.
      m.header = m.offset + static_cast<std::uint32_t>(h);
      if (key.empty()) {
        // No key for this MAC type: modulus, exponent and signature stay empty.
        std::fill(header + 128, header + kSignedHeaderSize, std::uint8_t{0});
        continue;
      }
      // Comes after all the field writes above, so the module is complete when it is signed.
      // Changing those bytes afterwards would leave a signature made over older contents.
      if (!SignModule(module, s.trailing_header, SigningKeyDirectory() / key, &error)) {
        std::fprintf(stderr, "torq: the 100G factory image stays unsigned: %s\n", error.c_str());
        return;
      }
    }
  }
}

}  // namespace

// The layout is optional and lists copies in flash order. With the default options the modules
// start at 0x20000, 0x220000 and 0x2A0000, which gives pointers 0x8020, 0x8220 and 0x82A0, and the
// factory settings sector is 0x2E0.
std::vector<std::uint8_t> BuildNorlDefaultImage(const NorlImageOptions& o, std::vector<NorlImageModule>* layout_out) {
  std::vector<std::uint8_t> image(o.flash_size, 0xFF);
  std::vector<NorlImageModule> layout;
  const std::uint32_t words = std::min<std::uint32_t>(o.shadow_ram_words, kNorlBankBytes / 2);
  std::vector<std::uint16_t> sr(words, 0);
  // Writes past the end of a small Shadow RAM are dropped, so the steps below can set fixed words
  // without checking the size each time.
  auto set = [&](std::uint32_t w, std::uint16_t v) {
    if (w < sr.size()) sr[w] = v;
  };
  // Word 0x4E is among these, so the immediate-field module stays absent unless it is found to fit
  // further down.
  for (std::uint16_t w : kPointerWords) set(w, kNorlAbsentPointer);

  // Modules: two copies each, one after the other, from the end of the banks.
  const std::pair<std::uint16_t, std::uint32_t> modules[] = {
      {kNvmPointer, o.nvm_module_pages}, {kOromPointer, o.orom_pages}, {kNetlistPointer, o.netlist_pages}};
  std::uint32_t cursor = kModulesStart;
  for (const auto& [pointer_word, pages] : modules) {
    const std::uint32_t size = pages * kNorlSectorBytes;
    // The page limit is tested before the size is used, because pages * 4096 could wrap in 32 bits
    // for larger counts; the 64-bit sum then covers both copies.
    if (pages == 0 || pages > 0xFFFF || std::uint64_t{cursor} + 2ull * size > o.flash_size) {
      set(pointer_word, kNorlAbsentPointer);
      set(pointer_word + 1u, 0);
      // The cursor does not move, so the next module takes the place of the one left out.
      continue;
    }
    set(pointer_word, static_cast<std::uint16_t>(0x8000 | (cursor / kNorlSectorBytes)));
    set(pointer_word + 1u, static_cast<std::uint16_t>(pages));
    for (int copy = 0; copy < 2; ++copy) {
      std::uint8_t* at = image.data() + cursor;
      FillModulePattern(at, size, pointer_word, copy, o.pattern_salt);
      if (pointer_word == kNetlistPointer) {
        // Version block: word 3 counts the words before it (none), then the
        // four 32-bit values from word 8, low word first.
        NorlNvmPutWord(image, cursor + 2 * 3, 0);
        for (std::uint32_t k = 0; k < 4; ++k) {
          NorlNvmPutWord(image, cursor + 2 * (8 + 2 * k), static_cast<std::uint16_t>(o.netlist_version[k]));
          NorlNvmPutWord(image, cursor + 2 * (9 + 2 * k), static_cast<std::uint16_t>(o.netlist_version[k] >> 16));
        }
      }
      const NorlModuleWords* words = nullptr;
      for (const NorlModuleWords& k : kNorlModules)
        if (k.pointer_word == pointer_word) words = &k;
      // Looks at the raw option bits; the control word below keeps the same three bits, so the
      // layout and word 0 agree.
      const bool second_active = words != nullptr && (o.bank_bits & words->bank_bit) != 0;
      // The comparison marks exactly one of the two copies active: copy 1 when the bank bit is
      // set, otherwise copy 0.
      layout.push_back({pointer_word, copy, cursor, size, (copy == 1) == second_active, std::nullopt});
      cursor += size;
    }
  }

  // Factory settings: the sector after the modules.
  if (std::uint64_t{cursor} + kNorlSectorBytes <= o.flash_size) {
    set(kNorlFactorySettingsWord, static_cast<std::uint16_t>(cursor / kNorlSectorBytes));
    // The rest of the sector stays 0xFF, and so does the marker's place when manufacturing has not
    // ended.
    if (o.eom_done) NorlNvmPutWord(image, cursor + 4, kEndOfManufacturingMarker);
  }

  set(kNorlControlWord, static_cast<std::uint16_t>(0x0040 | (o.bank_bits & 0x38)));
  set(kNorlLomWord, o.lom ? kNorlLomBit : 0);
  set(0x18, o.nvm_version);
  set(0x29, o.map_version);
  set(0x2D, static_cast<std::uint16_t>(o.etrack_id));
  set(0x2E, static_cast<std::uint16_t>(o.etrack_id >> 16));

  // Preserved-field area: length word, the MAC address tables, the minimum
  // security revisions, the part number and the area's own checksum.
  std::vector<std::uint16_t> pfa{0};
  // Appends one record: type, length in words without these two header words, then the entries.
  // The LAN table has length 21 * 4 = 84.
  auto mac_table = [&](std::uint16_t type, std::uint32_t entries, std::uint32_t entry_words, std::uint8_t tag,
                       bool reversed) {
    pfa.push_back(type);
    pfa.push_back(static_cast<std::uint16_t>(entries * entry_words));
    for (std::uint32_t i = 0; i < entries; ++i) {
      std::array<std::uint8_t, 6> mac = o.mac;
      // The tag moves each table to its own range of byte 4, and the index counts in byte 5
      // without a carry. Tables of at most 60 entries therefore hold distinct addresses, also
      // across tables.
      mac[4] = static_cast<std::uint8_t>(mac[4] + tag);
      mac[5] = static_cast<std::uint8_t>(mac[5] + i);
      if (reversed) std::reverse(mac.begin(), mac.end());
      // The first address byte goes into the low half of a word: 02 1F becomes 0x1F02. In the
      // reversed serial record the default address, with tag 0x30, gives 0x3000, 0x5A64, 0x021F.
      for (std::size_t k = 0; k < 6; k += 2) pfa.push_back(static_cast<std::uint16_t>(mac[k] | mac[k + 1] << 8));
      for (std::uint32_t k = 3; k < entry_words; ++k) pfa.push_back(0);
    }
  };
  mac_table(kNorlTlvLanMacs, kMacEntries, kMacEntryWords, 0, false);
  mac_table(kNorlTlvMngMacs, 32, 3, 0x10, false);
  mac_table(kNorlTlvHlpMacs, 60, 3, 0x20, false);
  mac_table(kNorlTlvSerialMac, 1, 4, 0x30, true);  // kept as the firmware writes it: byte-reversed
  pfa.push_back(kNorlTlvMinSecRev);
  pfa.push_back(o.min_sec_rev_words);
  const std::uint16_t sec_rev[] = {o.min_sec_rev_flags, static_cast<std::uint16_t>(o.min_sec_rev_nvm),
                                   static_cast<std::uint16_t>(o.min_sec_rev_nvm >> 16),
                                   static_cast<std::uint16_t>(o.min_sec_rev_orom),
                                   static_cast<std::uint16_t>(o.min_sec_rev_orom >> 16)};
  // A record length other than 5 cuts the list short or pads it with zeros; with 3 words only the
  // flags and the NVM revision are stored.
  for (std::uint16_t k = 0; k < o.min_sec_rev_words; ++k) pfa.push_back(k < 5 ? sec_rev[k] : 0);
  const auto pba_words = static_cast<std::uint16_t>((o.pba.size() + 1) / 2);
  pfa.push_back(kNorlTlvPba);
  pfa.push_back(static_cast<std::uint16_t>(pba_words + 1));
  // The same value twice: first the record's length, then the first word of its data, which counts
  // itself together with the text words.
  pfa.push_back(static_cast<std::uint16_t>(pba_words + 1));
  for (std::size_t i = 0; i < pba_words; ++i) {
    const auto hi = static_cast<std::uint8_t>(o.pba[2 * i]);
    const auto lo = static_cast<std::uint8_t>(2 * i + 1 < o.pba.size() ? o.pba[2 * i + 1] : 0);
    // Text is packed with the first character in the high byte, unlike the MAC words: "K1" becomes
    // 0x4B31. An odd last character gets a zero low byte.
    pfa.push_back(static_cast<std::uint16_t>(hi << 8 | lo));
  }
  pfa.push_back(kNorlTlvPfaChecksum);
  pfa.push_back(1);
  pfa.push_back(0);
  // Filled in only now that the size is known, and before the sum below, which includes it. The
  // count takes in the length word itself; the default options give 391 words.
  pfa[0] = static_cast<std::uint16_t>(pfa.size());
  std::uint16_t pfa_sum = 0;
  // Stops before the last word, which is the checksum being computed, so the whole area sums to
  // 0xBABA in 16 bits.
  for (std::size_t i = 0; i + 1 < pfa.size(); ++i) pfa_sum = static_cast<std::uint16_t>(pfa_sum + pfa[i]);
  pfa.back() = static_cast<std::uint16_t>(kNorlChecksumBase - pfa_sum);
  if (kPfaAt + pfa.size() <= words) {
    set(kNorlPfaPointer, static_cast<std::uint16_t>(kPfaAt));
    for (std::size_t i = 0; i < pfa.size(); ++i) set(kPfaAt + static_cast<std::uint32_t>(i), pfa[i]);
  } else {
    set(kNorlPfaPointer, kNorlAbsentPointer);
  }

  // Immediate-field module: its length in words, then {id, value} pairs.
  constexpr std::uint32_t immediate_words = 1 + 2 * std::size(kNorlImmediateFields);
  // Needs 1 + 2 * 4 = 9 words and must start after the preserved-field area, which grows with the
  // part number and the revision record. With defaults that area ends at 0x100 + 391 = 647, below
  // 1024.
  if (kImmediateAt + immediate_words <= words && kImmediateAt >= kPfaAt + pfa.size()) {
    set(kNorlImmediatePointer, static_cast<std::uint16_t>(kImmediateAt));
    set(kImmediateAt, static_cast<std::uint16_t>(immediate_words));
    for (std::uint32_t i = 0; i < std::size(kNorlImmediateFields); ++i) {
      set(kImmediateAt + 1 + 2 * i, kNorlImmediateFields[i][0]);
      set(kImmediateAt + 2 + 2 * i, kNorlImmediateFields[i][1]);
    }
  }

  // The two areas outside the checksum sit at the end of a large enough Shadow RAM.
  if (words >= 4 * kNorlExcludedWords) {
    // For the full 0x8000 words the areas start at 0x7C00 and 0x7E00, back to back up to the end.
    const std::uint32_t area1 = words - 2 * kNorlExcludedWords;
    set(kNorlExcludedPointer1, static_cast<std::uint16_t>(area1));
    set(kNorlExcludedPointer2, static_cast<std::uint16_t>(area1 + kNorlExcludedWords));
    // This filler sums to 0xFE00 in 16 bits rather than zero, so a checksum that wrongly counted
    // the areas would come out different.
    for (std::uint32_t i = 0; i < 2 * kNorlExcludedWords; ++i)
      set(area1 + i, static_cast<std::uint16_t>(0x5600 + (i & 0xFF)));
  } else {
    set(kNorlExcludedPointer1, kNorlAbsentPointer);
    set(kNorlExcludedPointer2, kNorlAbsentPointer);
  }
  set(kNorlChecksumWord, static_cast<std::uint16_t>(NorlShadowRamChecksum(sr) + (o.bad_checksum ? 1 : 0)));

  std::vector<std::uint8_t> bank(2 * sr.size());
  for (std::size_t i = 0; i < sr.size(); ++i) {
    bank[2 * i] = static_cast<std::uint8_t>(sr[i]);
    bank[2 * i + 1] = static_cast<std::uint8_t>(sr[i] >> 8);
  }
  // Turns a control byte of 0x40 into 0x80 and keeps the bank bits, so the bank holds full
  // contents but NorlBankValid rejects it.
  if (o.valid_bank < 0) bank[0] = static_cast<std::uint8_t>((bank[0] & ~0xC0) | 0x80);  // bits 7:6 = 10
  // A bank that is not written stays erased; its control word reads 0xFFFF with bits 7:6 = 11,
  // which is invalid too.
  if (o.valid_bank != 1) std::copy(bank.begin(), bank.end(), image.begin());
  if (o.valid_bank == 1 || o.valid_bank == 2) std::copy(bank.begin(), bank.end(), image.begin() + kNorlBankBOffset);

  // Signing needs the finished layout and touches module bytes only, so the banks already copied
  // and their checksum stay as they are.
  if (o.signing_mac_type != 0) SignModules(image, layout, o);
  if (layout_out) *layout_out = std::move(layout);
  return image;
}

// Changes only what tells the builds apart. The default address byte 0x64 becomes 0xE4, so an
// address carried over from the wrong image is easy to spot.
NorlImageOptions NorlNewerImageOptions(const NorlImageOptions& factory) {
  NorlImageOptions o = factory;
  o.build_date = factory.build_date + 0x100;  // a month later
  o.pattern_salt = factory.pattern_salt + 1;
  o.netlist_version[2] = factory.netlist_version[2] + 1;
  o.mac[3] = static_cast<std::uint8_t>(factory.mac[3] ^ 0x80);
  return o;
}

// ---------------------------------------------------------------------------
// Runtime state

void NorlNvm::Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words) {
  // The flash is shared, not copied, so programming through this object changes the image that
  // other holders see. The Shadow RAM size is fixed here and Reload keeps it.
  flash_ = std::move(flash);
  shadow_.assign(std::min<std::uint32_t>(shadow_ram_words, kNorlBankBytes / 2), 0xFFFF);
  Reload();
}

std::uint32_t NorlNvm::flash_size() const { return flash_ ? static_cast<std::uint32_t>(flash_->size()) : 0; }

void NorlNvm::ReadFlash(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Filling first means that bytes past the end, or all bytes when there is no flash, read as ones
  // without a separate case.
  std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
  const std::uint64_t size = flash_size();
  if (offset >= size) return;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  flash_->Read(static_cast<std::size_t>(offset), out.data(), n);
}

void NorlNvm::Reload() {
  active_bank_ = -1;
  std::fill(shadow_.begin(), shadow_.end(), std::uint16_t{0xFFFF});
  // Rounds up so that a partly filled last page gets its own flag. Clearing the flags is what
  // discards uncommitted updates, since later reads fetch the bank again.
  page_loaded_.assign((shadow_.size() + kPageWords - 1) / kPageWords, false);
  // Bank A is tried first and wins when both are valid. Only the control word is read here;
  // LoadWords fetches the rest when it is needed.
  for (int bank = 0; bank < 2; ++bank) {
    const std::uint32_t base = bank == 0 ? 0 : kNorlBankBOffset;
    std::uint8_t control[2];
    ReadFlash(base, control);
    if (!NorlBankValid(static_cast<std::uint16_t>(control[0] | control[1] << 8))) continue;
    active_bank_ = bank;
    return;
  }
  // Neither bank valid: the working Shadow RAM stays all ones.
  page_loaded_.assign(page_loaded_.size(), true);
}

// Const because readers call it; it only fills the mutable cache. Pages already loaded are
// skipped, which protects updates made in the working copy. Word 5000, for example, brings in page
// 2, words 4096 to 6143.
void NorlNvm::LoadWords(std::uint32_t first, std::uint32_t count) const {
  if (count == 0 || first >= shadow_.size()) return;
  const auto total = static_cast<std::uint32_t>(shadow_.size());
  const std::uint32_t last = std::min<std::uint32_t>(first + count, total) - 1;
  const std::uint32_t base = active_bank_ == 1 ? kNorlBankBOffset : 0;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t page = first / kPageWords; page <= last / kPageWords; ++page) {
    if (page_loaded_[page]) continue;
    page_loaded_[page] = true;
    const std::uint32_t begin = page * kPageWords;
    // The last page may be shorter than kPageWords when the Shadow RAM size is not a multiple of
    // it.
    const std::uint32_t words = std::min<std::uint32_t>(kPageWords, total - begin);
    bytes.resize(2u * words);
    ReadFlash(base + 2ull * begin, bytes);
    for (std::uint32_t i = 0; i < words; ++i)
      shadow_[begin + i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
}

std::uint16_t NorlNvm::Word(std::uint32_t word) const {
  if (word >= shadow_.size()) return 0xFFFF;
  LoadWords(word, 1);
  return shadow_[word];
}

std::uint16_t NorlNvm::ReadFlat(std::uint32_t offset, std::span<std::uint8_t> out) const {
  if (std::uint64_t{offset} + out.size() > flash_size()) return kNorlRcRange;
  ReadFlash(offset, out);
  return kNorlRcOk;
}

// Reads the working copy, including updates not yet in flash. The range is checked before the
// empty case, so an empty read beyond the end still returns the range code.
std::uint16_t NorlNvm::ReadShadowRam(std::uint32_t offset, std::span<std::uint8_t> out) const {
  if (std::uint64_t{offset} + out.size() > 2ull * shadow_.size()) return kNorlRcRange;
  if (out.empty()) return kNorlRcOk;
  // Counts the words touched, not bytes / 2: two bytes at offset 3 lie in words 1 and 2, and (3 +
  // 2 + 1) / 2 - 1 = 2.
  LoadWords(offset / 2, static_cast<std::uint32_t>((offset + out.size() + 1) / 2 - offset / 2));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    out[i] = static_cast<std::uint8_t>(shadow_[at / 2] >> (8 * (at & 1)));
  }
  return kNorlRcOk;
}

const NorlModuleWords* NorlNvm::Module(std::uint16_t pointer_word) {
  for (const NorlModuleWords& k : kNorlModules)
    if (k.pointer_word == pointer_word) return &k;
  return nullptr;
}

bool NorlNvm::writable() const { return !flash_ || flash_->writable(); }

// The working Shadow RAM does not follow the change, even when a bank is programmed; it takes a
// Reload to see it.
void NorlNvm::ProgramFlash(std::uint64_t offset, std::span<const std::uint8_t> data) {
  const std::uint64_t size = flash_size();
  if (offset >= size || !writable()) return;  // a write-protected part ignores it
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - offset));
  // Must come before the write: pages still unread would otherwise pick up the new bytes later and
  // mix two states of the bank.
  LoadAll();
  std::vector<std::uint8_t> now(n);
  flash_->Read(static_cast<std::size_t>(offset), now.data(), n);
  // The AND lets bits go to 0 only: 0x3C programmed over 0xF0 leaves 0x30. Setting bits again
  // needs EraseFlash.
  for (std::size_t i = 0; i < n; ++i) now[i] &= data[i];
  flash_->Write(static_cast<std::size_t>(offset), now.data(), n);
}

// Erases exactly the given byte range, cut at the end of the flash, without rounding to sectors.
void NorlNvm::EraseFlash(std::uint64_t offset, std::uint64_t count) {
  const std::uint64_t size = flash_size();
  if (offset >= size || !writable()) return;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
  LoadAll();
  const std::vector<std::uint8_t> ones(n, 0xFF);
  flash_->Write(static_cast<std::size_t>(offset), ones.data(), n);
}

// Asks the flash itself rather than active_bank_, and unlike Reload does not prefer bank A when
// both are valid.
int NorlNvm::FlashValidBank() const {
  int valid = -1;
  for (int bank = 0; bank < 2; ++bank) {
    std::uint8_t control[2];
    ReadFlash(bank == 0 ? 0 : kNorlBankBOffset, control);
    if (!NorlBankValid(static_cast<std::uint16_t>(control[0] | control[1] << 8))) continue;
    if (valid >= 0) return -1;
    valid = bank;
  }
  return valid;
}

std::uint16_t NorlNvm::FlashControlWord() const {
  const int bank = FlashValidBank();
  // All ones here also means that every bank bit looks set, so a caller that must tell the cases
  // apart checks FlashValidBank first, as PendingBankBits does.
  if (bank < 0) return 0xFFFF;
  std::uint8_t control[2];
  ReadFlash(bank == 0 ? 0 : kNorlBankBOffset, control);
  return static_cast<std::uint16_t>(control[0] | control[1] << 8);
}

// The pointer and size come from the working Shadow RAM, but the choice of copy comes from the
// flash as it is now. With pointer 0x8020, 0x100 pages and a clear bank bit, the result is the
// second copy at 0x120000. The outputs are written only on success.
bool NorlNvm::InactiveCopy(std::uint16_t pointer_word, std::uint64_t* offset, std::uint64_t* size) const {
  const NorlModuleWords* m = Module(pointer_word);
  if (m == nullptr) return false;
  const std::uint16_t pointer = Word(m->pointer_word);
  const std::uint64_t bytes = std::uint64_t{Word(m->size_word)} * kNorlSectorBytes;
  if (pointer == kNorlAbsentPointer || pointer == 0xFFFF || bytes == 0) return false;
  const bool second_active = (FlashControlWord() & m->bank_bit) != 0;
  const std::uint64_t start = NorlPointerBytes(pointer) + (second_active ? 0 : bytes);
  if (start + bytes > flash_size()) return false;
  *offset = start;
  *size = bytes;
  return true;
}

std::uint16_t NorlNvm::PendingBankBits() const {
  if (active_bank_ < 0 || FlashValidBank() < 0) return 0;
  // The XOR leaves the bits that differ: 0x0040 running and 0x0060 in flash give 0x20, so the NVM
  // module is pending.
  return static_cast<std::uint16_t>((FlashControlWord() ^ Word(kNorlControlWord)) & 0x38);
}

std::uint16_t NorlNvm::ReadModule(std::uint16_t pointer_word, std::uint32_t offset,
                                  std::span<std::uint8_t> out) const {
  const NorlModuleWords* m = Module(pointer_word);
  if (m == nullptr) return kNorlRcNoElement;
  const std::uint16_t pointer = Word(m->pointer_word);
  const std::uint64_t size = std::uint64_t{Word(m->size_word)} * kNorlSectorBytes;
  if (pointer == kNorlAbsentPointer || pointer == 0xFFFF || size == 0) return kNorlRcNoElement;
  if (std::uint64_t{offset} + out.size() > size) return kNorlRcRange;
  // Uses the running control word, not the flash's, so reads stay on the copy in use until a
  // Reload even if the bank bits in flash have changed.
  const bool second = (Word(kNorlControlWord) & m->bank_bit) != 0;
  const std::uint64_t start = NorlPointerBytes(pointer) + (second ? size : 0) + offset;
  if (start + out.size() > flash_size()) return kNorlRcRange;
  ReadFlash(start, out);
  return kNorlRcOk;
}

bool NorlNvm::IsReadOnly(std::uint32_t word) const {
  for (const auto& [first, last] : read_only_)
    if (word >= first && word <= last) return true;
  return false;
}

// Changes only the working copy; the flash and the checksum word stay as they were, and
// RecalculateChecksum is a separate step.
std::uint16_t NorlNvm::UpdateShadowRam(std::uint32_t offset, std::span<const std::uint8_t> data) {
  if (std::uint64_t{offset} + data.size() > 2ull * shadow_.size()) return kNorlRcRange;
  // Every byte is checked before the first one is stored, so a refused write leaves no partial
  // change.
  for (std::size_t i = 0; i < data.size(); ++i)
    if (IsReadOnly((offset + static_cast<std::uint32_t>(i)) / 2)) return kNorlRcReadOnly;
  // The pages must be loaded before merging: a single byte keeps the other half of its word, and a
  // later first load of the page would overwrite the update.
  if (!data.empty()) LoadWords(offset / 2, static_cast<std::uint32_t>((offset + data.size() + 1) / 2 - offset / 2));
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    std::uint16_t& w = shadow_[at / 2];
    w = (at & 1) ? static_cast<std::uint16_t>((w & 0x00FF) | data[i] << 8)
                 : static_cast<std::uint16_t>((w & 0xFF00) | data[i]);
  }
  return kNorlRcOk;
}

void NorlNvm::RecalculateChecksum() {
  // Words not yet loaded hold 0xFFFF and would spoil the sum.
  LoadAll();
  if (shadow_.size() > kNorlChecksumWord) shadow_[kNorlChecksumWord] = NorlShadowRamChecksum(shadow_);
}

}  // namespace sim
