// The 100G controller's NVM: an 8 or 16 MB flash whose first two 64 KB
// blocks are the Shadow RAM banks, the working Shadow RAM the firmware loads
// from the valid bank, the modules placed by pointer words (two copies each,
// the bank bits of word 0 choosing the active one), and the builder of the
// default flash image.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class NvmImage;

inline constexpr std::uint32_t kNorlBankBytes = 0x10000;
inline constexpr std::uint32_t kNorlBankBOffset = 0x10000;
inline constexpr std::uint32_t kNorlSectorBytes = 4096;
inline constexpr std::uint16_t kNorlControlWord = 0x00;
inline constexpr std::uint16_t kNorlChecksumWord = 0x3F;
inline constexpr std::uint16_t kNorlChecksumBase = 0xBABA;
inline constexpr std::uint16_t kNorlExcludedPointer1 = 0x2F;
inline constexpr std::uint16_t kNorlExcludedPointer2 = 0x3E;
inline constexpr std::uint32_t kNorlExcludedWords = 512;
inline constexpr std::uint16_t kNorlPfaPointer = 0x40;
inline constexpr std::uint16_t kNorlAbsentPointer = 0x7FFF;
inline constexpr std::uint16_t kNorlLomWord = 0x10;
inline constexpr std::uint16_t kNorlLomBit = 0x800;
inline constexpr std::uint16_t kNorlFactorySettingsWord = 0x61;  // bits 0-14: 4 KB sector

// A bank is valid when bits 7:6 of its control word are 01.
constexpr bool NorlBankValid(std::uint16_t control_word) { return (control_word & 0xC0) == 0x40; }

// The modules the firmware reads by pointer word: where the pointer and the
// size word (in 4 KB units) sit, and the bit of word 0 that makes the second
// copy the active one.
struct NorlModuleWords {
  std::uint16_t pointer_word;
  std::uint16_t size_word;
  std::uint16_t bank_bit;
};
inline constexpr NorlModuleWords kNorlModules[] = {
    {0x42, 0x43, 0x20},  // NVM (main firmware)
    {0x44, 0x45, 0x08},  // Option ROM
    {0x46, 0x47, 0x10},  // netlist
};
// Byte offset of a module's first copy: pointer bit 15 counts 4 KB units,
// else words.
constexpr std::uint64_t NorlPointerBytes(std::uint16_t pointer) {
  return (pointer & 0x8000) ? std::uint64_t{pointer & 0x7FFFu} * kNorlSectorBytes : std::uint64_t{pointer} * 2;
}

// The Shadow RAM checksum: 0xBABA minus the 16-bit sum of every word except
// word 0x3F and the two 512-word areas that words 0x2F and 0x3E point to.
std::uint16_t NorlShadowRamChecksum(std::span<const std::uint16_t> words);
// The sum the firmware's verification reports: the counted words plus word
// 0x3F; 0xBABA exactly when the checksum word is right.
std::uint16_t NorlShadowRamVerifySum(std::span<const std::uint16_t> words);

struct NorlImageOptions {
  std::uint32_t flash_size = 8u << 20;       // 8 or 16 MB
  std::uint32_t shadow_ram_words = 0x8000;   // at most one bank
  int valid_bank = 0;                        // 0, 1, -1 none, 2 both
  std::uint16_t bank_bits = 0;               // 0x08, 0x10, 0x20: second copies active
  std::uint32_t nvm_module_pages = 0x100;    // module sizes in 4 KB pages
  std::uint32_t orom_pages = 0x40;
  std::uint32_t netlist_pages = 0x20;
  std::uint16_t nvm_version = 0x2019;        // word 0x18
  std::uint16_t map_version = 0x1003;        // word 0x29
  std::uint32_t etrack_id = 0x80001A2B;      // words 0x2D, 0x2E
  std::array<std::uint32_t, 4> netlist_version{1, 2, 3, 4};
  std::array<std::uint8_t, 6> mac{0x02, 0x1F, 0x5A, 0x64, 0x00, 0x00};
  std::string pba = "K12345-000";
  // Word 0x10 bit 11 (the LOM bit).
  bool lom = false;
  // Word 0x61 names the factory settings sector (after the modules); the
  // end-of-manufacturing marker sits at its byte 4 when the step was done.
  bool eom_done = true;
  // Modules 7 and 14 carry signed headers for this MAC type (0: no headers),
  // signed with its simulation keys; a MAC type without keys gets the
  // headers with no key and no signature in them.
  std::uint32_t signing_mac_type = 0;
  // Fields of the active build in each signed header: the device id in the
  // two bytes after the header, the security revision, the build date. The
  // inactive copies hold an older build (earlier date, revision one lower).
  std::uint16_t device_id = 0x7A00;
  std::uint32_t nvm_security_revision = 2;
  std::uint32_t orom_security_revision = 2;
  std::uint32_t build_date = 0x20260301;
  // Salt of the patterned module contents (a newer build has other bytes).
  std::uint32_t pattern_salt = 0;
  // Minimum security revision record (TLV 0x130): its length in words, its
  // flags (bit 0 NVM, bit 1 Option ROM valid) and the two revisions.
  std::uint16_t min_sec_rev_words = 5;
  std::uint16_t min_sec_rev_flags = 0x3;
  std::uint32_t min_sec_rev_nvm = 2;
  std::uint32_t min_sec_rev_orom = 2;
  // The stored Shadow RAM checksum is one off what the words sum to.
  bool bad_checksum = false;
  bool operator==(const NorlImageOptions&) const = default;
};

// Options of a newer build of the same board: later build date, other
// module contents, another netlist version and other MAC addresses in its
// preserved fields (which an update must not carry over), signed alike.
NorlImageOptions NorlNewerImageOptions(const NorlImageOptions& factory);

// Offsets in a signed header (from its first byte) that the builder fills
// beyond the fixed fields.
inline constexpr std::size_t kNorlHeaderDate = 20;
inline constexpr std::size_t kNorlHeaderRevision = 40;
inline constexpr std::size_t kNorlHeaderLadId = 60;
inline constexpr std::size_t kNorlHeaderDeviceId = 644;
inline constexpr std::uint32_t kNorlOlderBuildDate = 0x20250901;
// The LAD module id of a signed module: this base with the flash module id.
inline constexpr std::uint32_t kNorlLadIdBase = 0x4C410000;

// Where the builder put a module copy, and where its signed header lies
// (modules 7 and 14 only).
struct NorlImageModule {
  std::uint16_t pointer_word = 0;
  int copy = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  bool active = false;                    // the copy word 0's bank bit selects
  std::optional<std::uint32_t> header;    // byte offset in the image
};

// Builds a whole flash image: the valid Shadow RAM bank(s) with pointer
// words, versions, the two checksum-free areas, a preserved-field area
// (MAC addresses, part number, its own checksum) and a correct checksum
// word; two copies of the NVM, Option ROM and netlist modules with patterned
// contents, the netlist's version block (the netlist is never signed), and
// signed headers in both copies of modules 7 (trailing, 660 bytes before the
// module's end) and 14 (leading) when the options name a MAC type.
std::vector<std::uint8_t> BuildNorlDefaultImage(const NorlImageOptions& options,
                                                std::vector<NorlImageModule>* layout = nullptr);

// Preserved-field TLV types and the immediate-field module of the default image.
inline constexpr std::uint16_t kNorlTlvLanMacs = 0x10F;       // 21 entries of 4 words
inline constexpr std::uint16_t kNorlTlvMngMacs = 0x110;       // 32 entries of 3 words
inline constexpr std::uint16_t kNorlTlvHlpMacs = 0x11E;       // 60 entries of 3 words
inline constexpr std::uint16_t kNorlTlvSerialMac = 0x133;     // 1 entry of 4 words
inline constexpr std::uint16_t kNorlTlvMinSecRev = 0x130;
inline constexpr std::uint16_t kNorlTlvPba = 0x16;
inline constexpr std::uint16_t kNorlTlvPfaChecksum = 0x3F;
inline constexpr std::uint16_t kNorlImmediatePointer = 0x4E;
// Immediate fields the default image carries: {id, value}.
inline constexpr std::uint16_t kNorlImmediateFields[][2] = {{0x01, 0x0000}, {0x02, 0x1234}, {0x05, 0x00FF}, {0x09, 0x0001}};

// Runtime NVM state of one controller.
class NorlNvm {
 public:
  void Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words);
  std::uint32_t flash_size() const;
  // False when the flash image cannot be written (write-protected flash):
  // the firmware refuses NVM writes and the part ignores programming.
  bool writable() const;
  std::uint32_t shadow_ram_words() const { return static_cast<std::uint32_t>(shadow_.size()); }
  // Loads the working Shadow RAM from the valid bank (bank A when both are
  // marked valid; all-ones when neither is): power-up and every reset.
  // Writes not yet committed are lost.
  void Reload();
  int active_bank() const { return active_bank_; }
  std::uint16_t Word(std::uint32_t word) const;
  std::span<const std::uint16_t> shadow_ram() const {
    LoadWords(0, static_cast<std::uint32_t>(shadow_.size()));
    return shadow_;
  }

  // Firmware reads; each returns a firmware return code.
  std::uint16_t ReadFlat(std::uint32_t offset, std::span<std::uint8_t> out) const;
  std::uint16_t ReadShadowRam(std::uint32_t offset, std::span<std::uint8_t> out) const;
  // The module entry of a pointer word, nullptr when it names none.
  static const NorlModuleWords* Module(std::uint16_t pointer_word);
  // A module named by its pointer word: its active copy, offsets relative to it.
  std::uint16_t ReadModule(std::uint16_t pointer_word, std::uint32_t offset, std::span<std::uint8_t> out) const;
  // Writes bytes into the working Shadow RAM; a read-only word refuses the
  // whole write.
  std::uint16_t UpdateShadowRam(std::uint32_t offset, std::span<const std::uint8_t> data);
  // Recomputes word 0x3F of the working Shadow RAM.
  void RecalculateChecksum();

  // Raw flash, as the flash window sees it (all-ones past the end).
  void ReadFlash(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Programs bytes as a NOR part does: bits only go from 1 to 0. Bytes past
  // the end are dropped.
  void ProgramFlash(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Erases bytes to all-ones.
  void EraseFlash(std::uint64_t offset, std::uint64_t count);

  // The flash's valid bank now (it changes at activation; the working
  // Shadow RAM keeps the bank it was loaded from until the next reload):
  // 0, 1, or -1 when neither or both are valid.
  int FlashValidBank() const;
  std::uint16_t FlashControlWord() const;
  // The copy of a module (by pointer word) that is not active in the
  // flash's valid bank: its byte offset and size; false when the module is
  // absent or does not fit the flash.
  bool InactiveCopy(std::uint16_t pointer_word, std::uint64_t* offset, std::uint64_t* size) const;
  // Bank bits (0x08, 0x10, 0x20 of word 0) whose flash value differs from
  // the running (working) Shadow RAM: activations not yet started.
  std::uint16_t PendingBankBits() const;

  // Shadow RAM words the firmware refuses to update (inclusive word ranges).
  void SetReadOnlyWords(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    read_only_ = std::move(ranges);
  }

 private:
  bool IsReadOnly(std::uint32_t word) const;
  // The working Shadow RAM is read from its bank in pages of kPageWords
  // words when first touched, so a machine with many adapters loads only
  // what a run uses. Any flash write first loads every page still unread,
  // so the working Shadow RAM stays what the bank held at the reload.
  static constexpr std::uint32_t kPageWords = 2048;
  void LoadWords(std::uint32_t first, std::uint32_t count) const;
  void LoadAll() const { LoadWords(0, static_cast<std::uint32_t>(shadow_.size())); }

  std::shared_ptr<NvmImage> flash_;
  mutable std::vector<std::uint16_t> shadow_;
  mutable std::vector<bool> page_loaded_;
  int active_bank_ = -1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_only_;
};

}  // namespace sim
