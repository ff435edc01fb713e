// IEEE test modes of the 40G family: the port's pattern generator behind the
// indirect register window, the outside copper PHYs' PMA test modes, and the
// programming of a port's link mode and lanes.
#include "diagnostics/src/ieee_fjelk.h"

#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

// The indirect window (direct registers).
constexpr std::uint32_t kWindowAddress = 0xA4038;
constexpr std::uint32_t kWindowData = 0xA403C;
// Each try waits 1 ms, so a window that never confirms costs at least 10 ms per field.
constexpr std::uint32_t kWindowTries = 10;

// Pattern generator registers (indirect).
constexpr std::uint32_t kPatternWord0 = 0x980C;  // six word registers, 4 apart
// Also the size of the word arrays in the table and in mode 68.
constexpr std::uint32_t kPatternWords = 6;
constexpr std::uint32_t kClearedWords = 10;       // the setup clears 0x980C ... 0x9830
constexpr std::uint32_t kPatternCount = 0x989C;   // [15:12]
constexpr std::uint32_t kGenerator = 0x9838;      // [7:5], [6], [4:2], [0]
constexpr std::uint32_t kGeneratorControl = 0x98A0;  // [2:1], [0]
constexpr std::uint32_t kLaneEnables = 0x9808;    // [15:8], [7:0]
constexpr std::uint32_t kPortControl = 0xC100;    // + 0x800 x port: [31], [30:29], [24]
// Port 2 has its control register at 0xC100 + 2 x 0x800 = 0xD100.
constexpr std::uint32_t kPortStride = 0x800;
// Per-lane registers (indirect) and the lane masks.
constexpr std::uint32_t kLanes = 8;
constexpr std::uint32_t kLaneEnable = 0x0A04;     // + 0x1000 x lane, [0]
constexpr std::uint32_t kLaneWord = 0x0814;       // + 0x1000 x lane
// Lane 3 has its enable at 0x0A04 + 3 x 0x1000 = 0x3A04.
constexpr std::uint32_t kLaneStride = 0x1000;
constexpr std::uint32_t kLaneMaskLow = 0xC004;    // lanes 0-3
constexpr std::uint32_t kLaneMaskHigh = 0xC00C;   // lanes 4-7
// The port's link-mode register (direct).
constexpr std::uint32_t kLinkModeRegister = 0x8C260;

constexpr std::uint32_t kLinkModeUnknown = 0;
constexpr std::uint32_t kLinkModeXaui = 6;

// PHY words and registers.
constexpr std::uint16_t kWordCopper = 0x03A1;
constexpr std::uint16_t kWordExternal = 0x0154;
constexpr std::uint16_t kWordClause22 = 0x0141;
// All three go into the same argument of the Ex register calls: MMD devices for the vendor words,
// a page for the Clause 22 PHY.
constexpr std::uint32_t kPma = 1, kVendor1G = 29, kPage0 = 0;
constexpr std::uint32_t kTestControl10G = 0x0084;
constexpr std::uint32_t kTestControl1G = 0xC501;
constexpr std::uint32_t kGigabitControl = 9, kSpecificControl = 16, kControl = 0;
constexpr std::uint16_t kControlRestart = 0x9140;

// PHYs with either word take their test modes through MMD registers, and the setup leaves their
// link mode alone.
bool VendorWord(std::uint16_t word) { return word == kWordCopper || word == kWordExternal; }

OXA_STATUS InvalidRegister() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2006, "Invalid MAC register");
}

// Expects high >= low. [15:12] has width 4 and gives 0xF; [31:0] has width 32, which may not be
// shifted and is answered with all ones.
std::uint32_t FieldMask(std::uint32_t high, std::uint32_t low) {
  const std::uint32_t width = high - low + 1;
  return width > 31 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Shifts that reach past the register give nothing instead of undefined bits.
std::uint32_t ShiftDown(std::uint32_t value, std::uint32_t by) { return by > 31 ? 0 : value >> by; }
std::uint32_t ShiftUp(std::uint32_t value, std::uint32_t by) { return by > 31 ? 0 : value << by; }

// The read through the window, telling whether the window confirmed the
// address; the status is that of the last address read-back.
OXA_STATUS ReadField(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t high, std::uint32_t low,
                     std::uint32_t* value, bool* confirmed) {
  const std::uint32_t mask = FieldMask(high, low);
  OXA_STATUS status = OXA_SUCCESS;
  *confirmed = false;
  // A try writes the address, waits, reads the data and then reads the address back. Only a
  // matching address shows that the data belongs to this register. After ten misses *value holds
  // the last data read, with *confirmed still false.
  for (std::uint32_t attempt = 0; attempt < kWindowTries; ++attempt) {
    (void)_OxaFjelkWriteMacRegister32ViaAq(handle, kWindowAddress, address);
    OxaDelayMilliseconds(1);
    std::uint32_t data = 0;
    (void)_OxaFjelkReadMacRegister32ViaAq(handle, kWindowData, &data);
    *value = ShiftDown(data, low) & mask;
    std::uint32_t back = 0;
    status = _OxaFjelkReadMacRegister32ViaAq(handle, kWindowAddress, &back);
    if (back == address) {
      *confirmed = true;
      break;
    }
  }
  return status;
}

// Indirect writes whose results the steps do not use.
void Put(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t high, std::uint32_t low,
         std::uint32_t value) {
  (void)_IeeeFjelkWriteIndirectField(handle, address, high, low, value);
}

// Bits 15:13 of the location word, so 0 to 7: 0x4000 gives port 2.
std::uint32_t PortOf(VOSK_ADAPTER_NODE* node) { return (node->Location.LocationWord >> 13) & 7u; }

std::uint16_t PhyWord(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t id = 0;
  (void)OxaGetPhyId(handle, &id);
  return static_cast<std::uint16_t>(id >> 16);
}

void EnableLanes(OXA_ADAPTER_HANDLE handle, std::uint32_t link_mode) {
  // XAUI takes the upper enable byte, every other link mode the lower one.
  if (link_mode == kLinkModeXaui) Put(handle, kLaneEnables, 15, 8, 0xFF);
  else Put(handle, kLaneEnables, 7, 0, 0xFF);
}

// The generator with its user words.
void RunWords(OXA_ADAPTER_HANDLE handle, std::uint32_t link_mode, std::uint32_t count,
              const std::uint32_t (&words)[kPatternWords]) {
  // The count goes to the register as given and does not limit the loop: all six words are written
  // each time, unused ones as zero. The words are in place before control bit 0 is set.
  Put(handle, kPatternCount, 15, 12, count);
  for (std::uint32_t i = 0; i < kPatternWords; ++i) Put(handle, kPatternWord0 + 4 * i, 31, 0, words[i]);
  Put(handle, kGenerator, 6, 6, 1);
  Put(handle, kGeneratorControl, 2, 1, 0);
  EnableLanes(handle, link_mode);
  Put(handle, kGeneratorControl, 0, 0, 1);
  Put(handle, kGenerator, 0, 0, 0);
  Put(handle, kGeneratorControl, 0, 0, 1);
}

// One of the generator's fixed patterns.
void RunSelect(OXA_ADAPTER_HANDLE handle, std::uint32_t link_mode, std::uint32_t select) {
  // Writes 010 to bits 7:5, so bit 6 is set as in RunWords while bits 7 and 5 are cleared. The
  // select must fit the three bits 4:2.
  Put(handle, kGenerator, 7, 5, 2);
  Put(handle, kGenerator, 4, 2, select);
  Put(handle, kGenerator, 0, 0, 1);
  Put(handle, kGeneratorControl, 0, 0, 1);
  EnableLanes(handle, link_mode);
  Put(handle, kGeneratorControl, 0, 0, 1);
}

struct WordRow {
  IEEE_TEST_MODE mode;
  // Not the number of nonzero words: mode 65 has count 2 with only zeros, and mode 73 has count 8,
  // more than the six words stored.
  std::uint32_t count;
  std::uint32_t words[kPatternWords];
};
constexpr WordRow kWordRows[] = {
    {55, 5, {0x07C1F07Cu, 0x1F07C1F0u, 0x7C1F07C1u, 0xF07C1F07u, 0xC1F07C1Fu, 0}},
    {56, 2, {0xAAAAAAAAu, 0xAAAAAAAAu, 0, 0, 0, 0}},
    {57, 2, {0xFF00FF00u, 0xFF00FF00u, 0, 0, 0, 0}},
    {64, 2, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0}},
    {65, 2, {0, 0, 0, 0, 0, 0}},
    {66, 5, {0x3F333815u, 0x553F3338u, 0x15553F33u, 0x3815553Fu, 0x33381555u, 0}},
    {67, 5, {0xFAC14FACu, 0x14FAC14Fu, 0xAC14FAC1u, 0x4FAC14FAu, 0xC14FAC14u, 0}},
    {72, 4, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0}},
    {73, 8, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}},
};
struct SelectRow {
  IEEE_TEST_MODE mode;
  std::uint32_t select;
};
// Values 0-7 fill the three-bit select field completely. A mode stands in this table or in
// kWordRows, never in both.
constexpr SelectRow kSelectRows[] = {{58, 7}, {59, 0}, {60, 1}, {61, 2}, {62, 3}, {63, 4}};

void SetupPattern(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode, const IEEE_TEST_PARAMETERS* p,
                  std::uint32_t link_mode, std::uint32_t port) {
  const std::uint32_t port_control = kPortControl + kPortStride * port;
  // Clears four registers beyond the six pattern words, so nothing of an earlier pattern remains.
  for (std::uint32_t i = 0; i < kClearedWords; ++i) Put(handle, kPatternWord0 + 4 * i, 31, 0, 0);
  Put(handle, port_control, 31, 29, 0);
  // These two modes work through the port control register alone. The field in bits 30:29 is
  // chosen first, and bit 31 is set last.
  if (mode == 53 || mode == 54) {
    Put(handle, port_control, 24, 24, 0);
    Put(handle, port_control, 30, 29, mode == 53 ? 3 : 2);
    Put(handle, port_control, 31, 31, 1);
    return;
  }
  if (mode == 68) {
    std::uint32_t words[kPatternWords];
    for (std::uint32_t i = 0; i < kPatternWords; ++i) words[i] = p->PatternWords[i];
    // The count comes from the caller and is capped at six, which also keeps it inside its
    // four-bit field.
    RunWords(handle, link_mode, p->PatternWordCount > kPatternWords ? kPatternWords : p->PatternWordCount, words);
    return;
  }
  for (const WordRow& row : kWordRows)
    if (row.mode == mode) return RunWords(handle, link_mode, row.count, row.words);
  for (const SelectRow& row : kSelectRows)
    if (row.mode == mode) return RunSelect(handle, link_mode, row.select);
  // 69-71: nothing more.
}

OXA_STATUS Setup1000BaseT(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode, std::uint16_t word) {
  OXA_STATUS status = OXA_SUCCESS;
  std::uint16_t value = 0;
  if (VendorWord(word)) status = OxaReadPhyRegister16Ex(handle, kVendor1G, kTestControl1G, &value);
  else if (word == kWordClause22) status = OxaReadPhyRegister16Ex(handle, kPage0, kGigabitControl, &value);
  // Replaces bits 15:13 and keeps the rest: mode 15 gives 0, mode 17 gives 0x4000, mode 19 gives
  // 0x8000.
  value = static_cast<std::uint16_t>((value & 0x1FFF) | ((mode - 15) << 13));
  if (word == kWordClause22) {
    (void)_IeeeSetPhyDebugMode(handle, FALSE);
    std::uint16_t specific = 0;
    (void)OxaReadPhyRegister16Ex(handle, kPage0, kSpecificControl, &specific);
    (void)OxaWritePhyRegister16Ex(handle, kPage0, kSpecificControl, static_cast<std::uint16_t>(specific | 0x0400));
    (void)OxaWritePhyRegister16Ex(handle, kPage0, kControl, kControlRestart);
    // The restart value includes the reset bit, so the test bits go in last, after the PHY had 250
    // ms to settle.
    OxaDelayMilliseconds(250);
    status = OxaWritePhyRegister16Ex(handle, kPage0, kGigabitControl, value);
  } else if (VendorWord(word)) {
    OxaDelayMilliseconds(250);
    status = OxaWritePhyRegister16Ex(handle, kVendor1G, kTestControl1G, value);
  }
  return status;
}

// One link mode's setting of the link-mode register and its lanes.
struct LinkModeRow {
  std::uint32_t code;
  const char* name;
  std::uint32_t speed;      // C [10:8]
  // ANDed in before set is ORed, so a mode's field is emptied first. Code 16 clears bits 3:2, then
  // sets 0x8, which leaves 10 in them.
  std::uint32_t keep;       // bits of C left as they are besides [10:8]
  std::uint32_t set;
  // When true, the link-mode setup clears each lane's bit in the two lane mask registers.
  bool lane_flag;
  std::uint32_t lane_word;
};
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
constexpr LinkModeRow kLinkModes[] = {
    {17, "KR 10gb Serial No Backplane AN", 4, kAll & ~0xCu, (1u << 18) | (1u << 26), true, 0x00484},
    {16, "SFI 10gb Serial No Backplane AN", 4, kAll & ~0xCu, 0x8u, true, 0x02484},
    {18, "XFI 10gb Serial No Backplane AN", 4, kAll & ~0xCu, 0x4u, false, 0x01484},
    {6, "XAUI 10gb No AN", 3, kAll & ~0x30u, 0, false, 0x00248},
    {12, "KX4 10gb No AN", 3, kAll & ~0x30u, 0x10u | (1u << 17) | (1u << 25), false, 0x04248},
    {7, "CX4 10gb No AN", 3, kAll & ~0x30u, 0x20u, false, 0x08248},
    {13, "KX 1gb", 2, kAll & ~(1u << 12), (1u << 6) | (1u << 16) | (1u << 24), false, 0x40020},
    {14, "SFI 1gb", 2, kAll & ~(1u << 6), 1u << 12, false, 0x00020},
    {30, "XLPPI", 5, kAll & ~0x3u, 0x1u, true, 0x10D90},
    {29, "XLAUI", 5, kAll & ~0x3u, 0, true, 0x00D90},
    {32, "CR4 40gb", 5, kAll & ~0x3u, 0x3u | (1u << 20), false, 0x20B50},
    {28, "KR4 40gb Serial No Backplane AN", 5, kAll & ~0x3u, 0x2u | (1u << 19), false, 0x20910},
};
// Cleared in every mode before the mode's own bits: 13, 16-21, 23-26, 29;
// set: 30, 31.
constexpr std::uint32_t kLinkModeCleared = (1u << 13) | (0x3Fu << 16) | (0xFu << 23) | (1u << 29);
// The clearing comes before a row's own bits, so of 16-21 and 23-26 only those the row sets can be
// on afterwards.
constexpr std::uint32_t kLinkModeSet = (1u << 30) | (1u << 31);

const LinkModeRow* FindLinkMode(std::uint32_t code) {
  // Compares the code that the registration returns, so names are registered along the way, up to
  // the first match. A nullptr means no row fits.
  for (const LinkModeRow& row : kLinkModes)
    if (OxaRegisterLinkModeName(row.code, row.name) == code) return &row;
  (void)OxaRegisterLinkModeName(10, "BX 1gb");
  return nullptr;
}

}  // namespace

OXA_STATUS _IeeeFjelkReadIndirectField(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t high,
                                       std::uint32_t low, std::uint32_t* value) {
  // The confirmation is not passed on here; the field write needs it and therefore calls ReadField
  // itself.
  bool confirmed = false;
  return ReadField(handle, address, high, low, value, &confirmed);
}

OXA_STATUS _IeeeFjelkWriteIndirectField(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t high,
                                        std::uint32_t low, std::uint32_t value) {
  // A full 32-bit write replaces everything and skips the read, and with it the wait and the
  // address check.
  const std::uint32_t width = high - low + 1;
  std::uint32_t merged = value;
  if (width < 32) {
    // The other bits of the register as the window read them; data read
    // without the window confirming the address is not this register's.
    std::uint32_t whole = 0;
    bool confirmed = false;
    (void)ReadField(handle, address, 31, 0, &whole, &confirmed);
    // Gives up without writing, because merging foreign data would corrupt the neighbouring
    // fields. The value is not masked either, so it must fit its field. Writing 5 to [15:12] of
    // 0x1234 gives 0x5234.
    if (!confirmed) return InvalidRegister();
    merged = (whole & ~ShiftUp(FieldMask(high, low), low)) | ShiftUp(value, low);
  }
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, kWindowAddress, address);
  // The address is written again just before the data, since the window decides where the data
  // goes.
  return _OxaFjelkWriteMacRegister32ViaAq(handle, kWindowData, merged);
}

OXA_STATUS _IeeeFjelkSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE test_mode,
                               IEEE_TEST_PARAMETERS* parameters) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  (void)OxaRegisterLinkModeName(kLinkModeUnknown, "Unknown");
  parameters->TrafficKind = IEEE_TRAFFIC_NONE;
  parameters->TestMode = test_mode;
  const std::uint16_t word = PhyWord(handle);
  const std::uint32_t link_mode = OxaGetLinkMode(handle);
  const std::uint32_t port = PortOf(node);
  (void)_IeeeFjelkStopTest(node);

  // Changed only if the record asks for another mode than the current one. The stop has run by
  // now, so the lane settings made here are not cleared again.
  if (parameters->LinkModeCode != link_mode && !VendorWord(word))
    (void)_IeeeFjelkSetLinkMode(handle, parameters->LinkModeCode, port);
  if (VendorWord(word)) (void)_IeeeSetPhyDebugMode(handle, TRUE);

  // Reported as a success because the writes inside go through Put, which drops their results.
  if (test_mode >= 53 && test_mode <= 73) {
    SetupPattern(handle, test_mode, parameters, link_mode, port);
    status = OXA_SUCCESS;
  }
  if (test_mode >= 15 && test_mode <= 19) status = Setup1000BaseT(handle, test_mode, word);
  if (test_mode >= 20 && test_mode <= 30) {
    std::uint16_t value = 0;
    (void)OxaReadPhyRegister16Ex(handle, kPma, kTestControl10G, &value);
    // Index 0 is mode 20, so the table needs 11 entries. The bits are ORed in; for the vendor
    // words the stop above has cleared bits 15:10 first.
    value |= IEEE_TEN_GIG_TEST_BITS[test_mode - 20];
    OxaDelayMilliseconds(250);
    status = OxaWritePhyRegister16Ex(handle, kPma, kTestControl10G, value);
  }
  if (test_mode >= 10 && test_mode <= 14 && VendorWord(word)) {
    // Goes into bits 1:0 for modes 10 to 14 in turn: mode 10 sets both, mode 14 none.
    static constexpr std::uint16_t kSignal[5] = {3, 1, 2, 1, 0};
    std::uint16_t value = 0;
    (void)OxaReadPhyRegister16Ex(handle, kVendor1G, kTestControl1G, &value);
    value = static_cast<std::uint16_t>((value & ~0x3u) | kSignal[test_mode - 10]);
    OxaDelayMilliseconds(250);
    status = OxaWritePhyRegister16Ex(handle, kVendor1G, kTestControl1G, value);
  }
  // Refused only after the stop and a possible link-mode change have taken place.
  if (test_mode <= 9) status = IeeeModeNotSupportedCode();
  if (VendorWord(word)) (void)_IeeeSetPhyDebugMode(handle, FALSE);
  return status;
}

OXA_STATUS _IeeeFjelkStopTest(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  std::uint16_t word = 0;
  OXA_STATUS status = OxaGetPhyIdHighWord(handle, &word);
  const std::uint32_t port = PortOf(node);
  std::uint16_t value = 0;
  if (VendorWord(word)) {
    (void)_IeeeSetPhyDebugMode(handle, FALSE);
    status = OxaReadPhyRegister16Ex(handle, kVendor1G, kTestControl1G, &value);
    // 0x1FFC drops bits 15:13, the 1000BASE-T test field, and bits 1:0, which modes 10-14 use.
    status = OxaWritePhyRegister16Ex(handle, kVendor1G, kTestControl1G, static_cast<std::uint16_t>(value & 0x1FFC));
    status = OxaReadPhyRegister16Ex(handle, kPma, kTestControl10G, &value);
    // 0x03FF drops bits 15:10 of the 10G test control, so the OR for modes 20-30 starts from clear
    // bits there.
    status = OxaWritePhyRegister16Ex(handle, kPma, kTestControl10G, static_cast<std::uint16_t>(value & 0x03FF));
  }
  if (word == kWordClause22) {
    (void)_IeeeSetPhyDebugMode(handle, TRUE);
    (void)OxaReadPhyRegister16Ex(handle, kPage0, kGigabitControl, &value);
    (void)OxaWritePhyRegister16Ex(handle, kPage0, kGigabitControl, static_cast<std::uint16_t>(value & 0x1FFF));
    (void)OxaReadPhyRegister16Ex(handle, kPage0, kSpecificControl, &value);
    (void)OxaWritePhyRegister16Ex(handle, kPage0, kSpecificControl, static_cast<std::uint16_t>(value & ~0x0400u));
    // The reset comes after the test field and bit 10 of register 16 are cleared. Every other PHY
    // word, the vendor ones included, goes on to the generator clean-up instead.
    status = OxaWritePhyRegister16Ex(handle, kPage0, kControl, kControlRestart);
  } else {
    Put(handle, kPatternCount, 15, 12, 0);
    Put(handle, kGenerator, 7, 5, 0);
    // [23:0] takes in both enable bytes, so the link mode under which the pattern was started does
    // not matter.
    Put(handle, kLaneEnables, 23, 0, 0);
    Put(handle, kGenerator, 0, 0, 0);
    Put(handle, kGeneratorControl, 0, 0, 0);
    Put(handle, kPortControl + kPortStride * port, 31, 29, 0);
    // All eight lanes are cleared, whichever were in use. Bits 18:0 cover every lane word in
    // kLinkModes, the highest being bit 18 in 0x40020. Each of the 16 field writes waits at least
    // 1 ms in the window.
    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
      Put(handle, kLaneEnable + kLaneStride * lane, 0, 0, 0);
      Put(handle, kLaneWord + kLaneStride * lane, 18, 0, 0);
    }
  }
  (void)_IeeeSetPhyDebugMode(handle, TRUE);
  return status;
}

OXA_STATUS _IeeeFjelkSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t link_mode, std::uint32_t port) {
  // An unknown link mode is no error: nothing is changed and success is returned.
  if (link_mode == OxaRegisterLinkModeName(kLinkModeUnknown, "Unknown")) return OXA_SUCCESS;
  (void)_IeeeSetPhyDebugMode(handle, FALSE);
  // One 32-bit register per port: port 2 uses 0x8C260 + 8 = 0x8C268.
  const std::uint32_t reg = kLinkModeRegister + 4 * port;
  std::uint32_t c = 0;
  OXA_STATUS status = _OxaFjelkReadMacRegister32ViaAq(handle, reg, &c);
  c = (c & ~kLinkModeCleared) | kLinkModeSet;
  const LinkModeRow* row = FindLinkMode(link_mode);
  // Leaves before c is written, so a code without a row does not alter the link-mode register or
  // the lanes.
  if (row == nullptr) return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
  // The shift binds tighter than the OR: speed 4 becomes 0x400 in bits 10:8, which were just
  // cleared.
  c = (c & ~0x700u) | row->speed << 8;
  c = (c & row->keep) | row->set;
  status = _OxaFjelkWriteMacRegister32ViaAq(handle, reg, c);
  for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
    Put(handle, kLaneEnable + kLaneStride * lane, 0, 0, 1);
    if (row->lane_flag) {
      // Each mask register holds four lanes, so lane 5 is bit 1 of the high one.
      if (lane < 4) Put(handle, kLaneMaskLow, lane, lane, 0);
      else Put(handle, kLaneMaskHigh, lane - 4, lane - 4, 0);
    }
    // Written at full width, so unlike the enable bit above it needs no read of the old value.
    Put(handle, kLaneWord + kLaneStride * lane, 31, 0, row->lane_word);
  }
  // The status of the link-mode register write; results of the lane writes are dropped by Put.
  return status;
}
