// quorl's 40G code on a simulated adapter: the pointer, length and version
// rules, the port-option structures as the image lays them out, names and
// their display form, the current mode and its alternates, the revision-1
// rule, and the mode change with its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/quorl/lib/src/quorl_fjelk_device.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

// Checks the 40G code from its small rules up to the complete mode change. The rule tests call
// pure functions; the others build a simulated adapter from a JSON image, open it, and compare the
// device's fields, the printed text and the model's memory. Parsing the image fills the device's
// option list and current mode, which printing and _QuorlFjelkSetLinkMode work from, so those
// calls come after a parse. A mode exists twice, in the Shadow RAM and in the flash, and the
// change tests look at both, because a change that stays in the Shadow RAM is lost at the next
// load.
TEST(QuorlFjelkRules, PointersLengthsAndVersions) {
    // With bit 15 set, the low 15 bits count units of 0x800 words: 0x8003 is 3 * 0x800 = 0x1800.
    // Without it the value already is a word offset.
    EXPECT_EQ(_QuorlFjelkNvmPointerToOffset(0x8003), 0x1800u);
    EXPECT_EQ(_QuorlFjelkNvmPointerToOffset(0x0123), 0x123u);
    EXPECT_EQ(_QuorlFjelkNvmPointerToOffset(0x7FFF), 0x7FFFu);
    // Passed through although bit 15 is set, so that the validity rule can still recognise it as
    // an unset pointer.
    EXPECT_EQ(_QuorlFjelkNvmPointerToOffset(0xFFFF), 0xFFFFu);
    EXPECT_EQ(_QuorlFjelkNvmPointerToOffset(0x8000), 0u);
    constexpr std::uint32_t kFlash = 0x800000;
    // The flash size is in bytes and the pointer in words: 0x800000 bytes are 0x400000 words,
    // which makes 0x3FFFFF the last valid offset.
    EXPECT_TRUE(_QuorlFjelkIsNvmPointerValid(0x3FFFFF, kFlash));
    EXPECT_FALSE(_QuorlFjelkIsNvmPointerValid(0x400000, kFlash));
    // These lie inside the flash by number and are refused all the same; 1 is the smallest pointer
    // accepted.
    for (std::uint32_t never : {0u, 0x7FFFu, 0xFFFFu}) EXPECT_FALSE(_QuorlFjelkIsNvmPointerValid(never, kFlash));
    EXPECT_TRUE(_QuorlFjelkIsNvmPointerValid(1, kFlash));
    EXPECT_TRUE(_QuorlFjelkIsNvmLengthValid(0x3FFFFF, kFlash));
    EXPECT_FALSE(_QuorlFjelkIsNvmLengthValid(0x400000, kFlash));
    EXPECT_FALSE(_QuorlFjelkIsNvmStructureVersionValid(0x0FFF));
    EXPECT_TRUE(_QuorlFjelkIsNvmStructureVersionValid(0x1000));
}

TEST(QuorlFjelkRules, DisplayFormAndAlternates) {
    struct Name {
        const char* stored;
        const char* shown;
    };
    // The name is cut at a parenthesis and the blanks or tabs before the cut go too. In "((a)b(c"
    // the cut falls at the third opening parenthesis, not at the leading ones. A name that starts
    // with its only parenthesis is kept whole, as cutting it would leave nothing to show.
    const Name names[] = {{"1x40G (single port)", "1x40G"}, {"4x10G\t(x)", "4x10G"}, {"((a)b(c", "((a)b"},
                          {"(remark only)", "(remark only)"}, {"", ""},          {"plain  ", "plain"}};
    for (const Name& n : names) {
        char out[64];
        _QuorlFjelkGetDisplayName(n.stored, out, sizeof(out));
        EXPECT_STREQ(out, n.shown) << n.stored;
    }
    // Alternates come in pairs that point at each other: 0x0103 with 0x6403, 0x0501 with 0xF401. A
    // mode without one, such as 0x0204, gives 0, so 0 must never be taken for a mode.
    EXPECT_EQ(_QuorlFjelkGetAlternateMode(0x0103), 0x6403);
    EXPECT_EQ(_QuorlFjelkGetAlternateMode(0x6403), 0x0103);
    EXPECT_EQ(_QuorlFjelkGetAlternateMode(0x0501), 0xF401);
    EXPECT_EQ(_QuorlFjelkGetAlternateMode(0xF401), 0x0501);
    EXPECT_EQ(_QuorlFjelkGetAlternateMode(0x0204), 0);
}

class QuorlFjelk : public QuorlMachine {
 protected:
    // One 40G adapter whose image carries these port options.
    void StartWith(const json& port_options, const json& model = json::object()) {
        // The image key is set after the copy, so it replaces an image passed in model; that
        // argument is for settings beside the image, such as the revision.
        json m = model;
        m["image"] = {{"port_options", port_options}};
        Start(MachineWith({Fjelk("fjelk0", 24, 0, m)}));
        ASSERT_EQ(Open(1), 0u);
    }
    // Valid only after a parse has filled Options, and only up to OptionsCount entries.
    const QUORL_FJELK_LINK_MODE* Modes() { return static_cast<const QUORL_FJELK_LINK_MODE*>(Device(0)->Options); }
    // Returns the value stored under feature 0xFFF1, from the flash when flash is true and from
    // the Shadow RAM otherwise. 0 means the entry was not found or the flash banks were not in
    // order.
    std::uint16_t Feature(bool flash) {
        sim::FjelkNvm& nvm = Model(0).nvm();
        const std::uint32_t list = nvm.ReadWord(0x49);
        // Word 0x49 points to the list, whose first word is its length in words. Entries are pairs
        // of id and value, hence the division by 2: the first id is at list + 1 and its value at
        // list + 2.
        for (std::uint32_t i = 0; i < nvm.ReadWord(list) / 2u; ++i) {
            const std::uint32_t word = list + 2 + 2 * i;
            if (nvm.ReadWord(word - 1) != 0xFFF1) continue;
            if (!flash) return nvm.ReadWord(word);
            // The flash copy is the one in the bank whose control word
            // (bits 7:6 = 01) marks it valid; exactly one bank must be.
            int valid = 0;
            std::uint32_t bank = 0;
            for (const std::uint32_t base : {std::uint32_t{0}, std::uint32_t{0x10000}}) {
                if ((nvm.FlashByte(base) & 0xC0) != 0x40) continue;
                ++valid;
                bank = base;
            }
            if (valid != 1) {
                ADD_FAILURE() << valid << " valid Shadow RAM banks";
                return 0;
            }
            std::uint8_t bytes[2] = {};
            // Words become byte addresses by doubling, counted from the start of the valid bank:
            // word 0x100 in the second bank is read at 0x10200. The flash holds the low byte
            // first.
            nvm.ReadFlash(bank + 2 * word, bytes);
            return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
        }
        return 0;
    }
};

TEST_F(QuorlFjelk, DefaultImageOffersThreeModesWithTheFirstInForce) {
    StartWith(json::object());
    QUORL_DEVICE* device = Device(0);
    ASSERT_EQ(_QuorlFjelkGetOptions(device, 1), 0u);
    ASSERT_EQ(device->OptionsCount, 3u);
    EXPECT_EQ(device->Type, 0u);
    EXPECT_EQ(device->CurrentLinkMode, 0x0103);
    // The description keeps the stored name with its remark; only the printed table below uses the
    // short display form.
    EXPECT_STREQ(device->Description, "1x40G (single port)");
    const char* names[] = {"1x40G (single port)", "4x10G (breakout)", "2x40G (dual port)"};
    const std::uint16_t words[] = {0x0103, 0x0501, 0x0204};
    for (std::uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(Modes()[j].Mode, words[j]);
        EXPECT_STREQ(Modes()[j].Name, names[j]);
        // Lengths are counted in words and rounded up: the 19 characters of "1x40G (single port)"
        // take 10 words, with one byte of padding.
        EXPECT_EQ(Modes()[j].NameLength, (std::strlen(names[j]) + 1) / 2);
    }
    EXPECT_STREQ(_QuorlFjelkGetPortSpeed(device, 0), "40");
    // The current mode decides how many ports exist. 1x40G has only port 0, so index 1 yields
    // "N/A" and not an error.
    EXPECT_STREQ(_QuorlFjelkGetPortSpeed(device, 1), "N/A");   // one port
    EXPECT_STREQ(_QuorlFjelkGetConnectorType(device, 0), "QSFP");
    EXPECT_STREQ(_QuorlFjelkGetConnectorType(device, 1), "N/A");
    EXPECT_EQ(_QuorlUlmakCheckBaseDriverCapability(device), 0u);
    ::testing::internal::CaptureStdout();
    // X marks the mode in force, and the options keep the order they have in the image.
    EXPECT_EQ(_QuorlFjelkPrintPortOptions(device), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Available Port Options:\n"
              "======================================\n"
              " Active  Port                         \n"
              " Option  Option (Gbps)                \n"
              "======== =============================\n"
              "    X    1x40G                        \n"
              "         4x10G                        \n"
              "         2x40G                        \n");
}

struct ImageCase {
    const char* name;
    json options;
    QUORL_STATUS status;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes through WithParamInterface because QuorlFjelk already is a test fixture;
// TestWithParam would bring in a second Test base.
class QuorlFjelkImages : public QuorlFjelk, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(QuorlFjelkImages, ParseAsTheRulesSay) {
    StartWith(GetParam().options);
    EXPECT_EQ(_QuorlFjelkParseAnvm(Device(0)), GetParam().status);
}

// There are two version limits. Below 0x1000 the structure is invalid and gives 4; from 0x1000 up
// to 0x2FFF it is valid but too old for link modes and gives 7; 0x3000 is the first that parses. A
// structure of the right version without the link-mode feature gives 1.
INSTANTIATE_TEST_SUITE_P(
    Structures, QuorlFjelkImages,
    ::testing::Values(ImageCase{"version_3000", {{"structure_version", 0x3000}}, 0},
                      ImageCase{"version_2fff_is_older", {{"structure_version", 0x2FFF}}, 7},
                      ImageCase{"version_0fff_is_invalid", {{"structure_version", 0x0FFF}}, 4},
                      ImageCase{"metadata_in_the_shadow_ram", {{"metadata_pointer", "word"}}, 0},
                      ImageCase{"no_link_mode_feature", {{"feature_entry", false}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuorlFjelk, NamesDropAFinalPadByteAndMayBeEmpty) {
    // Five characters are used because an odd length leaves a byte over in the last word, which
    // must not become part of the name.
    StartWith({{"names_end_ff", true}, {"modes", json::array({json::array({"0x0103", "abcde"}),
                                                              json::array({"0x0501", ""})})}});
    ASSERT_EQ(_QuorlFjelkParseAnvm(Device(0)), 0u);
    EXPECT_EQ(Modes()[0].NameLength, 3);
    EXPECT_STREQ(Modes()[0].Name, "abcde");
    // A length of 0 is legal and yields an empty string; the option itself still counts.
    EXPECT_EQ(Modes()[1].NameLength, 0);
    EXPECT_STREQ(Modes()[1].Name, "");
}

TEST_F(QuorlFjelk, AlternateModeCountsAsCurrentButIsNoSameOption) {
    StartWith({{"current_mode", 0x6403}});
    QUORL_DEVICE* device = Device(0);
    ASSERT_EQ(_QuorlFjelkGetOptions(device, 0), 0u);
    // 0x6403 is not among the modes offered, but its alternate 0x0103 is, so the device is
    // described by that mode's name.
    EXPECT_STREQ(device->Description, "1x40G (single port)");
    ::testing::internal::CaptureStdout();
    // The stored value differs from 0x0103, so this is a real change and is written. With 0x0103
    // itself in force, the same request ends with 23, as the same_mode row further down shows.
    EXPECT_EQ(_QuorlFjelkSetLinkMode(device, "1x40g"), 0u);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Feature(true), 0x0103);
}

TEST_F(QuorlFjelk, UnknownCurrentModeIsInvalid) {
    StartWith({{"current_mode", 0x7777}});
    QUORL_DEVICE* device = Device(0);
    // A mode that is neither offered nor the alternate of an offered one does not fail the call;
    // it only shows in the description and the speed.
    ASSERT_EQ(_QuorlFjelkGetOptions(device, 0), 0u);
    EXPECT_STREQ(device->Description, "Invalid");
    EXPECT_STREQ(_QuorlFjelkGetPortSpeed(device, 0), "N/A");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(_QuorlFjelkPrintPortOptions(device), 0u);
    // The headings hold no capital X and the mode names are written with a small x, so a capital
    // one could only be the marker of an active option.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find('X'), std::string::npos);
}

TEST_F(QuorlFjelk, RevisionOneOffersOnlyModesWithout40) {
    StartWith(json::object(), {{"revision", 1}});
    QUORL_DEVICE* device = Device(0);
    ASSERT_EQ(_QuorlFjelkGetOptions(device, 0), 0u);
    EXPECT_STREQ(device->Description, "Invalid");   // 1x40G is not offered here
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(_QuorlFjelkPrintPortOptions(device), 0u);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n         4x10G                        \n"), std::string::npos) << out;
    // The search covers the whole table, so both 1x40G and 2x40G must be left out, not merely
    // unmarked.
    EXPECT_EQ(out.find("40G"), std::string::npos) << out;
    ::testing::internal::CaptureStdout();
    // A mode filtered out for this revision is refused with 6, and the user is shown the
    // configurations that remain. The flash must still hold the old mode afterwards.
    EXPECT_EQ(_QuorlFjelkSetPortOption(device, "1x40G"), 6u);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\nAdapter supports QSFP+ Configuration modification.\n"
              "Current Configuration: Invalid\n\n"
              "Supported Configurations: \n"
              " 4x10G\n");
    EXPECT_EQ(Feature(true), 0x0103);
}

// An image whose structures are older than the link modes, or invalid, ends
// the set before the flash ownership is asked for.
TEST_F(QuorlFjelk, OlderOrInvalidStructuresEndTheSetWithoutTheOwnership) {
    for (const auto& [version, status] : {std::pair<int, QUORL_STATUS>{0x2FFF, 7}, {0x0FFF, 4}}) {
        SCOPED_TRACE(version);
        // Each version needs a new machine within a single test. googletest calls SetUp before the
        // body and TearDown after it, so this order keeps the calls paired.
        TearDown();
        SetUp();
        StartWith({{"structure_version", version}});
        // Opening the adapter may have sent commands already, so only those after this count are
        // examined.
        const std::size_t before = Model(0).opcodes_processed(1).size();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(_QuorlFjelkSetPortOption(Device(0), "4x10G"), status);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        const std::vector<std::uint16_t>& opcodes = Model(0).opcodes_processed(1);
        // Opcode 0x0008 asks for the ownership; it is the one refused in the ownership_refused row
        // below.
        for (std::size_t i = before; i < opcodes.size(); ++i) EXPECT_NE(opcodes[i], 0x0008) << i;
        EXPECT_EQ(Feature(true), 0x0103);
    }
}

// The structure may lie partly in the Shadow RAM and partly beyond it: the
// words below the Shadow RAM size come from the Shadow RAM (here changed and
// not yet written to the flash), the others from the flash.
TEST_F(QuorlFjelk, WordsBelowTheShadowRamSizeComeFromTheShadowRam) {
    StartWith(json::object());
    sim::FjelkNvm& nvm = Model(0).nvm();
    // Chosen to straddle the border: with a Shadow RAM of 0x8000 words, the first four words of
    // the structure lie below its end and the rest beyond. Bit 15 is clear, so the pointer counts
    // words directly.
    constexpr std::uint32_t kM = 0x7FFC;
    // The structure refers to its parts by index. Word 14 holds 16, where the mode 0x0501 stands;
    // word 17 holds 19, where the name begins with its length of one word. The name 0x4241 is read
    // low byte first, as "AB".
    const std::vector<std::uint16_t> meta = {0x0001, 8, 15, 0, 22, 0, 0, 0, 1, 0xFFF1, 0, 0, 1, 0, 16, 0,
                                             0x0501, 19, 0, 1, 0x4241};
    std::vector<std::uint8_t> beyond;
    for (std::uint32_t i = 0; i < meta.size(); ++i) {
        if (kM + i < nvm.shadow_ram_words()) {
            nvm.WriteWord(kM + i, meta[i]);
        } else {
            beyond.push_back(static_cast<std::uint8_t>(meta[i]));
            beyond.push_back(static_cast<std::uint8_t>(meta[i] >> 8));
        }
    }
    // Programming flash can only clear bits, so the area has to be erased before new bytes are
    // written. The address is in bytes, hence twice the word count.
    nvm.EraseFlash(2 * nvm.shadow_ram_words(), 4096);
    nvm.ProgramFlash(2 * nvm.shadow_ram_words(), beyond);
    // The pointer goes in last and only into the Shadow RAM; the parse must pick it up from there.
    nvm.WriteWord(0x4D, kM);
    ASSERT_EQ(_QuorlFjelkParseMetadata(Device(0)), 0u);
    ASSERT_EQ(Device(0)->OptionsCount, 1u);
    EXPECT_EQ(Modes()[0].Mode, 0x0501);
    EXPECT_STREQ(Modes()[0].Name, "AB");
}

// With a Shadow RAM smaller than its bank, the words past it that still lie
// in the bank come from the bank the Shadow RAM was loaded from; the other
// bank holds an older structure that must not be read.
class QuorlFjelkBanks : public QuorlFjelk, public ::testing::WithParamInterface<int> {};

TEST_P(QuorlFjelkBanks, WordsPastTheShadowRamComeFromTheValidBank) {
    const int valid = GetParam();
    Start(MachineWith({Fjelk("fjelk0", 24, 0, {{"shadow_ram_size_code", 5}, {"image", {{"valid_bank", valid}}}})}));
    ASSERT_EQ(Open(1), 0u);
    // Guards the setup: if the model had made the other bank valid, the expectations below would
    // test the wrong thing.
    ASSERT_EQ(Model(0).nvm().FlashByte(valid * 0x10000) & 0xC0, 0x40);  // the bank asked for is the valid one
    sim::FjelkNvm& nvm = Model(0).nvm();
    const std::uint32_t words = nvm.shadow_ram_words();
    ASSERT_EQ(words, 0x4000u);
    // With 0x4000 words this is 0x3FFC: four words come from the Shadow RAM, and the fifth, at
    // 0x4000, is past it but still inside the bank of 0x8000 words.
    const std::uint32_t m = words - 4;
    auto metadata = [](std::uint16_t mode, std::uint16_t name) {
        return std::vector<std::uint16_t>{0x0001, 8, 15, 0, 22, 0, 0, 0, 1, 0xFFF1, 0, 0, 1, 0, 16, 0,
                                          mode, 19, 0, 1, name};
    };
    const std::vector<std::uint16_t> current = metadata(0x0501, 0x4241);  // "AB"
    const std::vector<std::uint16_t> stale = metadata(0x0204, 0x4443);    // "CD"
    // The first four words are the same in both structures, so what is parsed depends only on the
    // bank the rest is read from.
    for (std::uint32_t i = 0; i < 4; ++i) nvm.WriteWord(m + i, current[i]);
    for (const std::uint32_t bank : {0u, 1u}) {
        // Reading the wrong bank would give a well-formed result, mode 0x0204 named "CD", and no
        // error; only the values checked at the end reveal it.
        const std::vector<std::uint16_t>& meta = static_cast<int>(bank) == valid ? current : stale;
        std::vector<std::uint8_t> beyond;
        for (std::uint32_t i = 4; i < meta.size(); ++i) {
            beyond.push_back(static_cast<std::uint8_t>(meta[i]));
            beyond.push_back(static_cast<std::uint8_t>(meta[i] >> 8));
        }
        // For the second bank this is 0x10000 + 0x8000 = 0x18000, the first byte past the part
        // that the Shadow RAM covers.
        nvm.EraseFlash(bank * 0x10000 + 2 * words, 4096);
        nvm.ProgramFlash(bank * 0x10000 + 2 * words, beyond);
    }
    nvm.WriteWord(0x4D, static_cast<std::uint16_t>(m));
    ASSERT_EQ(_QuorlFjelkParseMetadata(Device(0)), 0u);
    ASSERT_EQ(Device(0)->OptionsCount, 1u);
    EXPECT_EQ(Modes()[0].Mode, 0x0501);
    EXPECT_STREQ(Modes()[0].Name, "AB");
}

// Both are needed: with bank 0 valid, a reader that forgets to add the bank's start would still
// find the right words.
INSTANTIATE_TEST_SUITE_P(EitherBank, QuorlFjelkBanks, ::testing::Values(0, 1));

struct ChangeCase {
    const char* name;
    const char* text;
    // Given to the firmware model only after the image has been parsed, so they strike the change
    // itself.
    std::vector<sim::FjelkFault> faults;
    QUORL_STATUS status;
    std::uint16_t shadow;    // feature 0xFFF1 in the Shadow RAM afterwards
    std::uint16_t flash;     // ... and in the flash
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class QuorlFjelkChange : public QuorlFjelk, public ::testing::WithParamInterface<ChangeCase> {};

// Makes the firmware answer the opcode with return code 5, for count commands; a count of 0
// refuses it for good.
sim::FjelkFault Refuse(std::uint16_t opcode, std::uint32_t count = 1) {
    sim::FjelkFault f;
    f.kind = sim::FjelkFault::Kind::kReturnCode;
    f.opcode = opcode;
    f.return_code = 5;
    f.count = count;
    return f;
}

TEST_P(QuorlFjelkChange, WritesTheFeatureRecordAndTheChecksum) {
    StartWith(json::object());
    QUORL_DEVICE* device = Device(0);
    ASSERT_EQ(_QuorlFjelkParseAnvm(device), 0u);
    // Set after opening and parsing, which also talk to the firmware and could otherwise use up a
    // fault meant for the change.
    Model(0).firmware().SetFaults(GetParam().faults);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(_QuorlFjelkSetLinkMode(device, GetParam().text), GetParam().status);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Both copies are read before the reload below, since the reload would overwrite the Shadow
    // RAM and hide a value left there without being committed.
    EXPECT_EQ(Feature(false), GetParam().shadow);
    EXPECT_EQ(Feature(true), GetParam().flash);
    EXPECT_EQ(Model(0).firmware().nvm_holder(), -1);   // the ownership is never kept
    // The device's own record of the mode follows only a successful change; after a failure it
    // must still say 0x0103.
    EXPECT_EQ(device->CurrentLinkMode, GetParam().status == 0 ? GetParam().flash : 0x0103);
    EXPECT_EQ(out.find("Done.\n") != std::string::npos, GetParam().status == 0) << out;
    // Loading the Shadow RAM afresh from the flash stands for a power cycle: the checksum must
    // hold and the mode must be the one that was committed.
    Model(0).nvm().Reload();
    EXPECT_TRUE(sim::FjelkShadowRamChecksumValid(Model(0).nvm().shadow_ram()));
    EXPECT_EQ(Feature(false), GetParam().flash);
}

// The text is compared with the display form, ignoring case but nothing else: "4X10g" matches,
// while a trailing blank or the full stored name gives 5. The failing step decides the status: a
// refused feature write gives 5, a refused ownership or a checksum update that keeps failing gives
// 3. In each failure both copies end at 0x0103.
INSTANTIATE_TEST_SUITE_P(
    Modes, QuorlFjelkChange,
    ::testing::Values(ChangeCase{"breakout", "4X10g", {}, 0, 0x0501, 0x0501},
                      ChangeCase{"dual", "2x40G", {}, 0, 0x0204, 0x0204},
                      ChangeCase{"same_mode", "1x40G", {}, 23, 0x0103, 0x0103},
                      ChangeCase{"trailing_blank", "1x40G ", {}, 5, 0x0103, 0x0103},
                      ChangeCase{"whole_name", "4x10G (breakout)", {}, 5, 0x0103, 0x0103},
                      ChangeCase{"feature_write_refused", "4x10G", {Refuse(0x0705)}, 5, 0x0103, 0x0103},
                      // Refused for good (a single refusal is retried): the previous
                      // mode goes back into the Shadow RAM before the ownership.
                      ChangeCase{"checksum_update_fails", "4x10G", {Refuse(0x0703, 0)}, 3, 0x0103, 0x0103},
                      // Refused once: the checksum update commits at its second try.
                      ChangeCase{"checksum_refused_once", "4x10G", {Refuse(0x0703)}, 0, 0x0501, 0x0501},
                      ChangeCase{"ownership_refused", "4x10G", {Refuse(0x0008)}, 3, 0x0103, 0x0103}),
    [](const auto& info) { return std::string(info.param.name); });

// The structure version that cannot be read (its read ownership refused)
// ends the parse as an adapter that cannot be accessed, not as an invalid image.
TEST_F(QuorlFjelk, UnreadableStructureVersionIsNoAccess) {
    StartWith(json::object());
    Model(0).firmware().SetFaults({Refuse(0x0008)});
    // Expects 3 and not 4: a version that could not be read says nothing about the image, so it
    // must not be reported as invalid.
    EXPECT_EQ(_QuorlFjelkParseMetadata(Device(0)), 3u);
    EXPECT_EQ(_QuorlFjelkParseMetadata(Device(0)), 0u);   // the refusal was the version's read only
}

}  // namespace
