// The 40G controller's NVM: a serial flash of 2, 4 or 8 MB whose first two
// 64 KB blocks are the Shadow RAM banks, the Shadow RAM the controller loads
// from the valid bank, the firmware's module-pointer addressing, and the
// builder of the default flash image.
#pragma once
#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class NvmImage;

inline constexpr std::uint32_t kFjelkBankBytes = 0x10000;
inline constexpr std::uint32_t kFjelkBank1Offset = 0x10000;
inline constexpr std::uint32_t kFjelkSectorBytes = 4096;
inline constexpr std::uint16_t kFjelkChecksumWord = 0x3F;
inline constexpr std::uint16_t kFjelkChecksumBase = 0xBABA;
inline constexpr std::uint16_t kFjelkExcludedPointer1 = 0x2F;
inline constexpr std::uint16_t kFjelkExcludedPointer2 = 0x3E;
inline constexpr std::uint32_t kFjelkExcludedWords = 512;
inline constexpr std::uint16_t kFjelkPbaMarker = 0xFAFA;
inline constexpr std::uint16_t kFjelkAbsentPointer = 0x7FFF;
// Largest firmware NVM transfer.
inline constexpr std::uint32_t kFjelkMaxTransfer = 4096;
// Where an EMP (firmware) image keeps its version (major, minor: two
// little-endian words) and the mark of a transition firmware.
inline constexpr std::uint32_t kFjelkEmpVersionOffset = 968;
inline constexpr std::uint32_t kFjelkTfwMarkerOffset = 972;
inline constexpr std::uint32_t kFjelkTfwMarker = 0x5446574D;  // "MWFT"
// Shadow RAM word of a flat image that points to its preserved-fields area.
inline constexpr std::uint16_t kFjelkPfaPointerWord = 0x40;

// Firmware return codes the NVM paths answer.
inline constexpr std::uint16_t kFjelkRcOk = 0;
inline constexpr std::uint16_t kFjelkRcNotPermitted = 1;
inline constexpr std::uint16_t kFjelkRcNoElement = 2;
inline constexpr std::uint16_t kFjelkRcInvalid = 14;
inline constexpr std::uint16_t kFjelkRcNoSpace = 16;
inline constexpr std::uint16_t kFjelkRcRange = 18;
inline constexpr std::uint16_t kFjelkRcIo = 5;
inline constexpr std::uint16_t kFjelkRcBusy = 12;

// A bank is valid when bits 7:6 of its control word are 01.
constexpr bool FjelkBankValid(std::uint16_t control_word) { return (control_word & 0xC0) == 0x40; }

// The Shadow RAM software checksum: 0xBABA minus the 16-bit sum of every word
// except word 0x3F and the two 512-word areas that words 0x2F and 0x3E point to.
std::uint16_t FjelkShadowRamChecksum(std::span<const std::uint16_t> words);
// True when word 0x3F holds the checksum of the rest.
bool FjelkShadowRamChecksumValid(std::span<const std::uint16_t> words);

enum class FjelkClass { kDervosk, kRoskim };

// One QSFP+ link mode the image offers: its mode word and name.
struct FjelkLinkMode {
  std::uint16_t mode = 0;
  std::string name;
  bool operator==(const FjelkLinkMode&) const = default;
};

// The QSFP+ port-option structures of an image: the NVM structure version
// (word 0x2B), the feature-configuration list behind word 0x49 with its
// feature 0xFFF1 (the link mode in force), and the metadata structure behind
// word 0x4D whose section 0xFFF1 lists the link modes with their names.
struct FjelkPortOptionImage {
  std::uint16_t structure_version = 0x3000;
  bool feature_entry = true;               // false: the list has no feature 0xFFF1
  std::uint16_t current_mode = 0x0103;
  // Word 0x4D: true, a 4 KB-sector pointer to the area of flash module 12
  // (pointer word 77); false, a word offset into the Shadow RAM.
  bool metadata_in_flash = true;
  bool names_end_ff = false;               // a name of odd length is padded with 0xFF, else 0x00
  std::vector<FjelkLinkMode> modes = {
      {0x0103, "1x40G (single port)"}, {0x0501, "4x10G (breakout)"}, {0x0204, "2x40G (dual port)"}};
  bool operator==(const FjelkPortOptionImage&) const = default;
};

// Where the port-option structures lie in a default image.
inline constexpr std::uint32_t kFjelkFeatureListWord = 0x0280;     // behind word 0x49
inline constexpr std::uint32_t kFjelkFeatureListLength = 16;       // data words
inline constexpr std::uint32_t kFjelkMetadataShadowWord = 0x0300;  // word form of 0x4D
inline constexpr std::uint16_t kFjelkPortOptionFeature = 0xFFF1;

struct FjelkImageOptions {
  FjelkClass device_class = FjelkClass::kDervosk;
  std::uint16_t device_id = 0;
  std::uint32_t flash_size = 4u << 20;  // 2, 4 or 8 MB
  std::uint32_t shadow_ram_words = 0x8000;
  int valid_bank = 0;                    // 0, 1, or -1 for none
  bool flat = false;                     // flat layout (Roskim class only)
  std::uint16_t nvm_version = 0x2003;    // word 0x18
  std::uint32_t map_version = 0x2030;    // through the 0xFAFA escape
  std::uint32_t etrack_id = 0x80001A2B;
  std::uint32_t oem_version = 0x01020304;
  std::uint16_t firmware_major = 6;      // version stored in the EMP image
  std::uint16_t firmware_minor = 1;
  bool four_ports = false;               // port-configuration word bit 15
  std::string pba = "H01234-000";
  FjelkPortOptionImage port_options;
  // Sign the modules that carry a signed header with the simulation keys of
  // the class's MAC type, as a factory image comes.
  bool signed_modules = true;
  // Module contents: 0 is the factory image; another value gives every
  // module other bytes (a newer image).
  std::uint8_t generation = 0;
  std::uint32_t security_revision = 1;   // signed header byte 40
  // The EMP image carries the transition-firmware mark: module 20 of a
  // structured image, the EMP image at the start of the second copy of the
  // NVM module (bank 2) of a flat one.
  bool transition_firmware = false;
  bool tfw_marker = false;               // word 16 bit 15
  bool second_copy = false;              // flat: word 0 bit 5, the NVM module's second copy in force
  bool pfa = true;                       // flat: word 0x40 points to a preserved-fields area
  // First of the board's MAC addresses: LAN table entry n is base + n,
  // manageability + 0x20 + n, SAN + 0x40 + n, port n + 0x60 + n, PCIe serial + 0x7F.
  std::array<std::uint8_t, 6> base_mac{0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00};
  // Every field: options that compare equal build the same image.
  bool operator==(const FjelkImageOptions&) const = default;
};

// The options of an image newer than base: other module contents, the next
// ETrack id, the next firmware minor version; same class, layout and keys.
FjelkImageOptions FjelkNewerImage(const FjelkImageOptions& base);

// Where the MAC tables and the preserved-fields area of a default image lie
// (Shadow RAM words).
inline constexpr std::uint32_t kFjelkLanTableWord = 0x0400;      // length word, 16 x 4 words
inline constexpr std::uint32_t kFjelkManageTableWord = 0x0448;   // length word, 16 x 3 words
inline constexpr std::uint32_t kFjelkSanTableWord = 0x0480;      // length word (behind word 0x28), 16 x 3
inline constexpr std::uint32_t kFjelkMacBlockWord = 0x04C0;      // behind word 0x07
inline constexpr std::uint32_t kFjelkPortMacWord = 0x0500;       // count word, then 4 x 2 words
inline constexpr std::uint32_t kFjelkPortMacThirdWord = 0x0510;  // 4 x 2 words (third word of each)
inline constexpr std::uint32_t kFjelkSerialMacWord = 0x0520;     // 3 words
inline constexpr std::uint32_t kFjelkPfPortMapWord = 0x0530;     // 16 x 2 words
inline constexpr std::uint32_t kFjelkPfaWord = 0x6000;           // flat images
// Immediate-field ids of a port MAC word (port n, word i) and of the PCIe
// serial address words, as the admin queue and the PFA name them.
constexpr std::uint16_t FjelkImmediateMacId(std::uint16_t base, std::uint32_t n, std::uint32_t i) {
  return static_cast<std::uint16_t>(((10 * n - i + 2) & 0xFF) << 8 | base);
}

// NVM faults a test or a machine description injects. Each names the kind
// of firmware step it catches and the n-th such step (counted per adapter
// from the moment the faults are set).
enum class FjelkNvmStep : std::uint8_t {
  kUpdate,     // one 0x0703 chunk
  kErase,      // one 0x0702 command
  kRearrange,  // the rearrange command
  kCommit,     // a Shadow RAM commit into the other bank
  kRawByte,    // one byte (EMP flash port) or word (crell) programmed raw
  kCrell,      // one crell flash command
};
struct FjelkNvmFault {
  enum class Kind : std::uint8_t {
    kError,        // answered with return_code; nothing done
    kBusy,         // answered busy (12); nothing done
    kNoEvent,      // done and answered, its completion event never comes
    kOtherOffset,  // done and answered, the event names another offset
    kPowerLoss,    // no answer; the flash stays as the part leaves it and takes
                   // no further change until the next reload
    kNoFlip,       // a commit: done and answered, but written into the bank in
                   // use, which stays the valid one
  };
  Kind kind = Kind::kError;
  FjelkNvmStep step = FjelkNvmStep::kUpdate;
  std::uint32_t nth = 1;    // 1-based
  std::uint32_t count = 1;  // steps caught from the n-th on; 0: all of them
  std::uint16_t return_code = 5;
};

// Where the builder put a module (for tests and tools that look at images).
struct FjelkImageModule {
  std::uint16_t pointer_word = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Builds a whole flash image: valid Shadow RAM bank, pointer words, module
// areas with patterned contents, a correct checksum word, and (unless the
// options say otherwise) signed headers in the signed modules.
std::vector<std::uint8_t> BuildFjelkDefaultImage(const FjelkImageOptions& options,
                                                 std::vector<FjelkImageModule>* layout = nullptr);
// The signed modules of an image: where the module's pointer word points,
// its flash module id, and whether its header lies at its end.
struct FjelkSignedModule {
  std::uint16_t pointer_word = 0;
  std::uint32_t module_id = 0;
  bool trailing_header = false;
};
std::vector<FjelkSignedModule> FjelkSignedModules(FjelkClass device_class, bool flat);
// The MAC type whose simulation key signs the class's modules.
std::uint32_t FjelkSigningMacType(FjelkClass device_class);
// Writes the signed header fields into each signed module of the layout and
// signs it; the device id follows the header (its first two bytes after it).
// False with a message when a key cannot be used.
bool SignFjelkImageModules(std::vector<std::uint8_t>& image, const std::vector<FjelkImageModule>& layout,
                           FjelkClass device_class, bool flat, std::string* error,
                           std::uint32_t security_revision = 1, std::uint16_t device_id = 0);
// Module sizes the family gives the EMP and PE images.
std::uint32_t FjelkImageClassSize(FjelkClass device_class);

// Runtime NVM state of one controller.
//
// Firmware updates of flash modules are staged per FPA area and reach the
// flash together at the area's last command; an erase of an area (0x0702 on
// an area pointer) only opens such an update: the sectors the update writes
// start blank, every other sector of the area keeps its contents, so no
// module loses its neighbours. A Shadow RAM commit writes the bank that is
// not in use and then, in one step, makes it the valid one and the old one
// invalid. On a flat layout the NVM module (pointer 66) and the Option ROM
// (pointer 68) lie in two copies each: an update writes the copy not in
// force and switches copies at its last command (word 0 bit 5, word 5).
class FjelkNvm {
 public:
  void Attach(std::shared_ptr<NvmImage> flash, std::uint32_t shadow_ram_words);
  void SetDeviceClass(FjelkClass device_class) { device_class_ = device_class; }
  FjelkClass device_class() const { return device_class_; }
  std::uint32_t flash_size() const;
  std::uint32_t shadow_ram_words() const { return static_cast<std::uint32_t>(shadow_.size()); }
  // Loads the Shadow RAM from the first valid bank (power-up and core or
  // global reset); staged writes are dropped and a lost power returns.
  void Reload();
  int active_bank() const { return active_bank_; }
  // False when the flash image cannot be written (write-protected flash):
  // the firmware refuses updates, erases and commits with "not permitted"
  // and the part ignores programming and erasing.
  bool writable() const;
  // Word 0 bit 12 of the Shadow RAM.
  bool flat() const { return (ReadWord(0) & 0x1000) != 0; }

  std::uint16_t ReadWord(std::uint32_t word) const;
  // Register-path write: the Shadow RAM only (the flash follows on a commit).
  void WriteWord(std::uint32_t word, std::uint16_t value);
  std::span<const std::uint16_t> shadow_ram() const {
    LoadWords(0, static_cast<std::uint32_t>(shadow_.size()));
    return shadow_;
  }

  // What an update command put in force.
  struct UpdateResult {
    std::uint8_t area = 0;        // pointer word of the FPA area the module lies in (0: none)
    bool in_force = false;        // the last command wrote the staged data
    bool nvm_module = false;      // the flat NVM module changed copies
    bool emp_image = false;       // the EMP image (pointer 11) changed
  };
  // Firmware access through module pointers; each returns a firmware return code.
  std::uint16_t Read(std::uint8_t module, std::uint32_t offset, std::span<std::uint8_t> out) const;
  // preservation: 2 full, 1 partial, 0 none (what the NVM module's new
  // Shadow RAM keeps of the device's immediate fields).
  std::uint16_t Update(std::uint8_t module, std::uint32_t offset, std::span<const std::uint8_t> data, bool last,
                       UpdateResult* result = nullptr, int preservation = 2);
  std::uint16_t Erase(std::uint8_t module, std::uint32_t offset, std::uint32_t length);
  // The FPA area pointer word whose area holds the module's flash (the
  // module itself when it is an area pointer); 0 when none does.
  std::uint8_t AreaOf(std::uint8_t module) const;

  // Raw flash, as the flash window and the flash control register see it.
  // Bytes past the end of the flash read as 0xFF; programming them does nothing.
  std::uint8_t FlashByte(std::uint32_t offset) const;
  void ReadFlash(std::uint32_t offset, std::span<std::uint8_t> out) const;
  void ProgramFlashByte(std::uint32_t offset, std::uint8_t value);  // NOR: bits only clear
  void ProgramFlash(std::uint32_t offset, std::span<const std::uint8_t> data);
  void EraseFlash(std::uint32_t offset, std::uint32_t length);     // whole 4 KB sectors
  // One byte through the EMP flash port: counted as a raw byte for the
  // faults; false when it was not written (the port then never reports done).
  bool RawProgramByte(std::uint32_t offset, std::uint8_t value);

  // Shadow RAM words the firmware refuses to update (word ranges, inclusive).
  void SetReadOnlyWords(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    read_only_ = std::move(ranges);
  }

  // Injected faults; their counts start afresh.
  void SetFaults(std::vector<FjelkNvmFault> faults);
  // Counts one step of a kind; the fault that catches it, if any. A power
  // loss takes effect at once.
  std::optional<FjelkNvmFault> TakeFault(FjelkNvmStep step);
  bool power_lost() const { return power_lost_; }

  // Flash offset of the EMP image in force (structured: pointer 11; flat:
  // the start of the NVM module's copy in force); nothing when absent.
  std::optional<std::uint32_t> EmpImageOffset() const;
  // True when the EMP image in force carries the transition-firmware mark.
  bool TransitionFirmwareInFlash() const;
  // The firmware version (major << 16 | minor) of the EMP image in force.
  std::optional<std::uint32_t> FirmwareVersionInFlash() const;
  // Lays the flash out anew in the other layout: the EMP image in force and
  // the Shadow RAM's version words are carried, everything else is blank
  // module contents until the image's own modules are written.
  void Rearrange(bool to_flat);

  // Immediate fields in the preserved-fields area (TLV 1) of a flat NVM.
  bool HasPfa() const;
  std::optional<std::uint16_t> PfaField(std::uint16_t id) const;
  // Changes a field in the Shadow RAM and commits it; a return code
  // (kFjelkRcNoElement, nothing written, when the area has no such field).
  std::uint16_t SetPfaField(std::uint16_t id, std::uint16_t value);
  // Writes a changed Shadow RAM into the flash; a return code. The bank not
  // in use is written and validity swapped in one step, so a power loss
  // leaves the old bank valid; a part with no valid bank is written at bank 0.
  std::uint16_t CommitShadowRam();

  // The crell flash command registers (0xB7020-0xB7300); writes and erases
  // reach the flash only when it is writable (blank or debug mode).
  std::uint32_t CrellRead(std::uint32_t reg);
  void CrellWrite(std::uint32_t reg, std::uint32_t value, bool writable);
  bool CrellRegister(std::uint32_t reg) const {
    return reg == 0xB7020 || reg == 0xB7024 || reg == 0xB70F4 || reg == 0xB70F8 || reg == 0xB70FC ||
           reg == 0xB7100 || reg == 0xB7300;
  }

 private:
  // The run of bytes a firmware command touches: in the Shadow RAM or in the flash.
  struct Region {
    bool shadow_ram = false;
    std::uint32_t offset = 0;  // bytes into the Shadow RAM or the flash
  };
  std::uint16_t Locate(std::uint8_t module, std::uint32_t offset, std::uint32_t length,
                       Region* region) const;
  bool IsReadOnly(std::uint32_t word) const;
  // Flash range of an area (pointer word and its size word; two copies on a flat layout).
  bool AreaRange(std::uint8_t area, std::uint32_t* begin, std::uint32_t* end) const;
  // Flat layout: the first copy of a two-copy module (pointer 66 or 68),
  // its size, and the copy in force.
  bool FlatCopies(std::uint8_t module, std::uint32_t* first, std::uint32_t* size, bool* second_in_force) const;
  void FlushArea(std::uint8_t key);
  bool PfaTlv(std::uint16_t type, std::uint32_t* data, std::uint32_t* length) const;
  std::optional<std::uint32_t> PfaFieldWord(std::uint16_t id) const;
  bool SetPfaFieldWord(std::uint16_t id, std::uint16_t value);
  void TakeNvmModuleShadowRam(std::uint32_t copy, int preservation);
  // The Shadow RAM is read from its bank in pages of kPageWords words when
  // first touched, so a machine with many adapters loads only what a run
  // uses. Any flash write first loads every page still unread, so the
  // Shadow RAM stays what the bank held at the reload.
  static constexpr std::uint32_t kPageWords = 2048;
  void LoadWords(std::uint32_t first, std::uint32_t count) const;
  void LoadAll() const { LoadWords(0, static_cast<std::uint32_t>(shadow_.size())); }

  std::shared_ptr<NvmImage> flash_;
  FjelkClass device_class_ = FjelkClass::kDervosk;
  // Shadow RAM words, allocated without clearing: a page of the storage is
  // first touched when it is loaded from the bank (or written), so a machine
  // of many adapters costs only the words its run reads.
  struct ShadowWords {
    std::unique_ptr<std::uint16_t[]> words;
    std::size_t count = 0;
    void Allocate(std::size_t n) {
      words.reset(new std::uint16_t[n]);
      count = n;
    }
    std::size_t size() const { return count; }
    std::uint16_t& operator[](std::size_t i) { return words[i]; }
    const std::uint16_t& operator[](std::size_t i) const { return words[i]; }
    operator std::span<const std::uint16_t>() const { return {words.get(), count}; }
  };
  mutable ShadowWords shadow_;
  mutable std::vector<bool> page_loaded_;
  int active_bank_ = -1;
  bool shadow_dirty_ = false;
  // Update data waiting for the last command of its area: area key ->
  // 4 KB sector -> the sector's new contents.
  std::map<std::uint8_t, std::map<std::uint32_t, std::vector<std::uint8_t>>> staged_;
  std::map<std::uint8_t, bool> erased_areas_;  // areas whose update started with an erase
  std::uint64_t staged_bytes_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_only_;
  std::vector<FjelkNvmFault> faults_;
  std::map<FjelkNvmStep, std::uint32_t> step_counts_;
  bool power_lost_ = false;
  // Crell command state.
  std::uint32_t crell_op_ = 0, crell_offset_ = 0, crell_count_ = 0, crell_status_ = 0;
  std::uint64_t crell_busy_until_ns_ = 0;
  bool crell_stuck_ = false;
  std::vector<std::uint32_t> crell_write_;
  std::vector<std::uint32_t> crell_read_;
  std::size_t crell_read_at_ = 0;
};

}  // namespace sim
