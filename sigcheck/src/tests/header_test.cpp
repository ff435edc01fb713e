// The signed module header: placement and the manifest check with its
// debug-log reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sigcheck/src/quilcore.h"

namespace {

// Builds small synthetic modules in memory and runs the header functions on them. ValidHeader
// supplies a header that passes, a table row changes it, ModuleWith places it at the start or near
// the end of a filled buffer, and CheckLogged returns the status together with the captured debug
// text. The later tests call the locate and read functions directly to pin down header offsets,
// minimum lengths, null arguments and byte order. Debug output depends on process-wide settings,
// so CheckLogged sets them up and undoes them around each check.
constexpr std::uint32_t kModuleSize = 4096;
constexpr std::uint32_t kLeadingModule = 0;
constexpr std::uint32_t kTrailingModule = 1;

// Gives the baseline from which each table row departs, so a row that fails does so because of its
// own change. Sizes are in DWORDs: 161 is the 644-byte header, and a 4096-byte module gets size
// 1024. The entry offset counts 16-bit words and stays at 400, so a module shorter than 800 bytes
// needs a smaller one set by the caller.
VODRUM_HEADER ValidHeader(std::uint32_t moduleLength) {
    VODRUM_HEADER h{};
    h.moduleType = 6;
    h.headerLen = 161;
    h.moduleVendor = OXA_MAKER_VENDOR_ID;
    h.size = moduleLength / 4;
    h.keySize = 64;
    h.modulusSize = 64;
    h.exponentSize = 1;
    h.lad_fw_entry_offset = 400;  // byte 800
    h.lad_fl_dev_offset = 0;
    for (std::uint32_t i = 0; i < sizeof(h.modulus); ++i) {
        h.modulus[i] = static_cast<std::uint8_t>(i);
    }
    return h;
}

// A module buffer of exactly its size, so a read past it is caught.
std::vector<std::uint8_t> ModuleWith(const VODRUM_HEADER& h, std::uint32_t size, bool trailing) {
    // The 0xEE filler matches no valid header field, so a check that looked at the wrong end of
    // the module would fail on the module type. A trailing header needs a size of at least
    // VODRUM_TRAILING_EXTENT, or the unsigned subtraction wraps; with 4096 bytes it starts at 4096
    // - 660 = 3436.
    std::vector<std::uint8_t> data(size, 0xEE);
    const std::uint32_t offset = trailing ? size - VODRUM_TRAILING_EXTENT : 0;
    std::memcpy(data.data() + offset, &h, sizeof(h));
    return data;
}

// Runs the manifest check with the error mask enabled and returns the debug
// output it produced.
OXA_STATUS CheckLogged(const std::vector<std::uint8_t>& data, std::uint32_t moduleId,
                       std::uint32_t macType, std::string* log) {
    OxaSetDebugPrintMask(QUIL_DEBUG_ERROR);
    // Must be in place before the check runs, because the captured stderr is where the test looks
    // for the reason. The last argument replaces a value already set in the environment.
    setenv("TORQ_DEBUGGER_OUTPUT", "stderr", 1);   // the lines go to the debugger output
    ::testing::internal::CaptureStderr();
    const OXA_STATUS status = _QuilCheckModuleManifest(
        data.data(), static_cast<std::uint32_t>(data.size()), moduleId, macType);
    *log = ::testing::internal::GetCapturedStderr();
    // The environment outlives this call, so a variable left set would carry over into later tests
    // of the same process.
    unsetenv("TORQ_DEBUGGER_OUTPUT");
    _OxaResetDebugState();
    return status;
}

// One row of the table: a change to a valid header and the outcome it must cause. A row that keeps
// the default moduleId runs with both placements; one that names another module runs only with the
// leading one.
struct ManifestCase {
    const char* name;
    std::function<void(VODRUM_HEADER&)> change;
    OXA_STATUS expected;
    const char* logged;  // the reason in the debug log; null when none
    std::uint32_t moduleId = kLeadingModule;
    std::uint32_t macType = 0x50001;
};

class ManifestCheck : public ::testing::TestWithParam<ManifestCase> {};

// Runs a row once per placement, so the same field error must give the same status and log text
// wherever the header sits.
TEST_P(ManifestCheck, LeadingAndTrailingPlacement) {
    const ManifestCase& c = GetParam();
    for (const bool trailing : {false, true}) {
        // Modules 0 and 1 share the outcome; only the header's place differs.
        std::uint32_t moduleId = c.moduleId;
        if (trailing) {
            if (moduleId != kLeadingModule) continue;  // MAC-specific rows are single-placement
            moduleId = kTrailingModule;
        }
        // Confirms that the chosen module ID really has the placement under test; otherwise the
        // header would be written at one end and read from the other.
        ASSERT_EQ(trailing, _QuilIsHeaderTrailing(moduleId, c.macType) == TRUE);
        // The header is rebuilt on each pass because the row's change modifies it in place.
        VODRUM_HEADER h = ValidHeader(kModuleSize);
        c.change(h);
        const auto data = ModuleWith(h, kModuleSize, trailing);
        std::string log;
        EXPECT_EQ(c.expected, CheckLogged(data, moduleId, c.macType, &log)) << (trailing ? "trailing" : "leading");
        // A passing row must log nothing at all, while a failing row only has to contain its
        // reason somewhere in the output.
        if (c.logged == nullptr) {
            EXPECT_EQ("", log);
        } else {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        }
    }
}

constexpr OXA_STATUS kOk = 0;
constexpr OXA_STATUS kFailed = 0xC86D0008;
constexpr std::uint32_t kLengthWords = kModuleSize / 2;  // module length in 16-bit words

// Both code points must lie from the end of the header to the end of the module, limits included:
// 322 words is byte 644 and 2048 words is byte 4096. A flash point of 0 is accepted, an entry
// point of 0 is not. The wrap rows use offsets whose 32-bit double looks valid: 0x80000142 becomes
// 0x284, or 644, and 0x80000200 becomes 0x400, or 1024. The last lambda turns each row's name into
// the test name, so names must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, ManifestCheck,
    ::testing::Values(
        ManifestCase{"Valid", [](VODRUM_HEADER&) {}, kOk, nullptr},
        ManifestCase{"ModuleType", [](VODRUM_HEADER& h) { h.moduleType = 5; }, kFailed,
                     "Invalid VODRUM Header module type 5"},
        ManifestCase{"HeaderLen160", [](VODRUM_HEADER& h) { h.headerLen = 160; }, kFailed,
                     "Invalid VODRUM Header length 160 DWORDS"},
        ManifestCase{"KeySize", [](VODRUM_HEADER& h) { h.keySize = 32; }, kFailed,
                     "Invalid VODRUM Header key size 32 DWORDS"},
        ManifestCase{"ModulusSize", [](VODRUM_HEADER& h) { h.modulusSize = 63; }, kFailed,
                     "Invalid VODRUM Header key modulus size 63 DWORDS"},
        ManifestCase{"ExponentSize", [](VODRUM_HEADER& h) { h.exponentSize = 2; }, kFailed,
                     "Invalid VODRUM Header key exponent size 2 DWORDS"},
        ManifestCase{"Vendor", [](VODRUM_HEADER& h) { h.moduleVendor = 0x1234; }, kFailed,
                     "Unexpected VODRUM Header vendor 0x00001234"},
        ManifestCase{"VendorHighBits", [](VODRUM_HEADER& h) { h.moduleVendor |= 0x10000; }, kFailed,
                     "Unexpected VODRUM Header vendor 0x00011f5a"},
        // The first failing field is the one reported.
        ManifestCase{"TypeBeforeLength",
                     [](VODRUM_HEADER& h) {
                         // Both fields are wrong here, and the expected text names the type, so
                         // the type has to be examined before the length.
                         h.moduleType = 0;
                         h.headerLen = 0;
                     },
                     kFailed, "Invalid VODRUM Header module type 0"},
        ManifestCase{"SizeTooLarge", [](VODRUM_HEADER& h) { h.size = kModuleSize / 4 + 1; }, kFailed,
                     "Module size from VODRUM Header 0x00001004 is greater than max expected 0x00001000"},
        ManifestCase{"SizeHighBitsIgnored", [](VODRUM_HEADER& h) { h.size |= 0xC0000000u; }, kOk, nullptr},
        ManifestCase{"SizeOnlyHighBits",
                     [](VODRUM_HEADER& h) {
                         // Multiplying by 4 in 32 bits drops the top two bits, leaving 0x200 * 4 =
                         // 2048 bytes.
                         h.size = 0x40000000u + 0x200;  // 2048 bytes
                         // Works out to 1024 words, or byte 2048, the last entry point allowed for
                         // the shortened module.
                         h.lad_fw_entry_offset = 0x200 / 2 * 4;
                     },
                     kOk, nullptr},
        ManifestCase{"FlashPointZero", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = 0; }, kOk, nullptr},
        ManifestCase{"FlashPointFirst", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = 322; }, kOk, nullptr},
        ManifestCase{"FlashPointInHeader", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = 321; }, kFailed,
                     "Invalid VODRUM Header, flash code point outside of module"},
        ManifestCase{"FlashPointLast", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = kLengthWords; }, kOk,
                     nullptr},
        ManifestCase{"FlashPointPastEnd", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = kLengthWords + 1; },
                     kFailed, "Invalid VODRUM Header, flash code point outside of module"},
        // Doubling must not wrap around into the module.
        ManifestCase{"FlashPointWraps", [](VODRUM_HEADER& h) { h.lad_fl_dev_offset = 0x80000142u; }, kFailed,
                     "Invalid VODRUM Header, flash code point outside of module"},
        ManifestCase{"FlashPointAgainstHeaderSize",
                     [](VODRUM_HEADER& h) {
                         // The header claims 1024 bytes of a 4096-byte buffer. The entry at byte
                         // 800 fits, but flash point 513 is byte 1026, so the limit has to come
                         // from the header's size and not from the buffer.
                         h.size = 1024 / 4;
                         h.lad_fw_entry_offset = 400;
                         h.lad_fl_dev_offset = 1024 / 2 + 1;
                     },
                     kFailed, "Invalid VODRUM Header, flash code point outside of module"},
        ManifestCase{"EntryZero", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 0; }, kFailed,
                     "Invalid VODRUM Header, firmware code point outside of module"},
        ManifestCase{"EntryFirst", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 322; }, kOk, nullptr},
        ManifestCase{"EntryInHeader", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 321; }, kFailed,
                     "Invalid VODRUM Header, firmware code point outside of module"},
        ManifestCase{"EntryLast", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = kLengthWords; }, kOk, nullptr},
        ManifestCase{"EntryPastEnd", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = kLengthWords + 1; },
                     kFailed, "Invalid VODRUM Header, firmware code point outside of module"},
        ManifestCase{"EntryWraps", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 0x80000200u; }, kFailed,
                     "Invalid VODRUM Header, firmware code point outside of module"},
        // A zero module length passes the size step and fails at the entry.
        ManifestCase{"SizeZero", [](VODRUM_HEADER& h) { h.size = 0; }, kFailed,
                     "Invalid VODRUM Header, firmware code point outside of module"},
        // Module 20 of MAC type 0x50003 gives its entry point in bytes.
        ManifestCase{"ByteEntry644", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 644; }, kOk, nullptr, 20,
                     0x50003},
        ManifestCase{"ByteEntry322", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 322; }, kFailed,
                     "Invalid VODRUM Header, firmware code point outside of module", 20, 0x50003},
        ManifestCase{"ByteEntryLast", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = kModuleSize; }, kOk,
                     nullptr, 20, 0x50003},
        ManifestCase{"ByteEntryPastEnd", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = kModuleSize + 1; },
                     kFailed, "Invalid VODRUM Header, firmware code point outside of module", 20, 0x50003},
        ManifestCase{"WordEntryOnOtherMac", [](VODRUM_HEADER& h) { h.lad_fw_entry_offset = 322; }, kOk,
                     nullptr, 20, 0x50001}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers lengths just under each minimum: 643 for a leading header and 659 for a trailing one. A
// trailing module of 644 bytes is also too short, although the header alone would fit.
TEST(ManifestCheck, DataTooShortForTheHeaderHasNoData) {
    for (const auto& [moduleId, size] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {kLeadingModule, 0}, {kLeadingModule, 643}, {kTrailingModule, 659}, {kTrailingModule, 644}}) {
        // For length 0 the buffer still gets one byte, so data() is a usable pointer and the
        // status comes from the length, not from a null argument.
        std::vector<std::uint8_t> data(size == 0 ? 1 : size, 0);
        std::string log;
        EXPECT_EQ(QUIL_STATUS_RESOURCE_NOT_AVAILABLE,
                  _QuilCheckModuleManifest(data.data(), size, moduleId, 0x50001))
            << moduleId << "/" << size;
    }
    // The smallest module that can carry a header is checked normally.
    VODRUM_HEADER h = ValidHeader(VODRUM_HEADER_SIZE);
    // The default entry at byte 800 would lie past this 644-byte module. Word 322 is byte 644,
    // which is both the lowest and the highest entry allowed here.
    h.lad_fw_entry_offset = 322;
    std::string log;
    EXPECT_EQ(kOk, CheckLogged(ModuleWith(h, VODRUM_HEADER_SIZE, false), kLeadingModule, 0x50001, &log));
}

// Pins down which module IDs carry a trailing header. The extent is the number of bytes from the
// header's start to the module's end when trailing, 660, and the plain 644 header bytes when
// leading. Module 14 is the ID whose placement changes with the MAC type: leading for 0x70002,
// trailing for the other three values tried.
TEST(ModuleHeaderPlacement, TrailingModulesAndModule14) {
    for (const std::uint32_t id : {1u, 2u, 7u, 16u, 17u, 18u, 19u}) {
        EXPECT_TRUE(_QuilIsHeaderTrailing(id, 0x70002)) << id;
        EXPECT_TRUE(_QuilIsHeaderTrailing(id, 0x50001)) << id;
        EXPECT_EQ(660u, _QuilGetHeaderExtent(id, 0x50001));
    }
    for (const std::uint32_t id : {0u, 3u, 5u, 6u, 8u, 13u, 15u, 20u, 35u}) {
        EXPECT_FALSE(_QuilIsHeaderTrailing(id, 0x50001)) << id;
        EXPECT_EQ(644u, _QuilGetHeaderExtent(id, 0x50001));
    }
    EXPECT_FALSE(_QuilIsHeaderTrailing(14, 0x70002));
    EXPECT_TRUE(_QuilIsHeaderTrailing(14, 0x70001));
    EXPECT_TRUE(_QuilIsHeaderTrailing(14, 0x50003));
    EXPECT_TRUE(_QuilIsHeaderTrailing(14, 68));
}

TEST(ModuleHeaderPlacement, Module14IsReadFromTheStartOnlyOn100G) {
    // Distinct headers at the start and 660 bytes before the end.
    std::vector<std::uint8_t> data(3000, 0);
    // The two moduleID values mark which copy was read. The front header ends at byte 644 and the
    // back one starts at 3000 - 660 = 2340, so they do not overlap.
    VODRUM_HEADER front = ValidHeader(3000);
    front.moduleID = 0xF0;
    VODRUM_HEADER back = ValidHeader(3000);
    back.moduleID = 0xBA;
    std::memcpy(data.data(), &front, sizeof(front));
    std::memcpy(data.data() + 3000 - 660, &back, sizeof(back));

    VODRUM_HEADER read{};
    ASSERT_EQ(kOk, _QuilReadModuleHeader(data.data(), 3000, 14, 0x70002, &read));
    EXPECT_EQ(0xF0u, read.moduleID);
    ASSERT_EQ(kOk, _QuilReadModuleHeader(data.data(), 3000, 14, 0x50001, &read));
    EXPECT_EQ(0xBAu, read.moduleID);
    // Comparing the whole record shows that every field came from the back copy, not just the
    // marker.
    EXPECT_EQ(0, std::memcmp(&read, &back, sizeof(back)));

    std::uint32_t offset = 0;
    ASSERT_EQ(kOk, _QuilLocateModuleHeader(3000, 7, 0x70002, &offset));
    EXPECT_EQ(3000u - 660u, offset);
    // At exactly 660 bytes the trailing header starts at offset 0, the smallest length that can
    // hold one.
    ASSERT_EQ(kOk, _QuilLocateModuleHeader(660, 7, 0x70002, &offset));
    EXPECT_EQ(0u, offset);
    // Null pointers are reported as an invalid parameter, a different status from the one for data
    // that is too short.
    EXPECT_EQ(QUIL_STATUS_INVALID_PARAMETER, _QuilLocateModuleHeader(3000, 7, 0x70002, nullptr));
    EXPECT_EQ(QUIL_STATUS_INVALID_PARAMETER, _QuilReadModuleHeader(nullptr, 3000, 7, 0x70002, &read));
    EXPECT_EQ(QUIL_STATUS_INVALID_PARAMETER, _QuilReadModuleHeader(data.data(), 3000, 7, 0x70002, nullptr));
}

// Writes single bytes at fixed offsets and reads them back through the struct, which pins the
// layout. The header is otherwise zero, including its module type, yet the read succeeds: reading
// does not validate fields, the manifest check does.
TEST(ModuleHeaderPlacement, FieldsDecodeFromLittleEndianBytes) {
    std::vector<std::uint8_t> data(644, 0);
    // The lowest byte comes first, so 78 56 34 12 at offsets 24 to 27 reads as 0x12345678.
    data[24] = 0x78;  // size
    data[25] = 0x56;
    data[26] = 0x34;
    data[27] = 0x12;
    data[128] = 0xAB;  // modulus, least significant byte
    // Bytes 01 00 01 from offset 384 form the exponent 0x10001, or 65537, so offset 386 must
    // appear as exponent[2].
    data[384] = 0x01;  // exponent
    data[386] = 0x01;
    // Offset 643 is the header's last byte and must be signature[255], which puts the signature's
    // start at 643 - 255 = 388, right after the four exponent bytes.
    data[643] = 0x5C;  // signature, most significant byte
    VODRUM_HEADER h{};
    ASSERT_EQ(kOk, _QuilReadModuleHeader(data.data(), 644, 0, 0x50001, &h));
    EXPECT_EQ(0x12345678u, h.size);
    EXPECT_EQ(0xABu, h.modulus[0]);
    EXPECT_EQ(0x01u, h.exponent[0]);
    EXPECT_EQ(0x01u, h.exponent[2]);
    EXPECT_EQ(0x5Cu, h.signature[255]);
}

}  // namespace
