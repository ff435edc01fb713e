// quorl's 40G port-option parse reads only the sections the metadata's
// section table counts: a link-mode section stored just past the counted
// ones belongs to no table and the image has no port options.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/quorl/lib/src/quorl_fjelk_device.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

class QuorlFjelkSectionCount : public QuorlMachine {
 protected:
    // One 40G adapter whose metadata sits in the Shadow RAM, with the first
    // section table's count set to sections (the image has two: another
    // feature's, then the link modes').
    QUORL_STATUS ParseWithSections(std::uint16_t sections) {
        Start(MachineWith({Fjelk("fjelk0", 24, 0, {{"image", {{"port_options", {{"metadata_pointer", "word"}}}}}})}));
        EXPECT_EQ(Open(1), 0u);
        sim::FjelkNvm& nvm = Model(0).nvm();
        const std::uint32_t m = nvm.ReadWord(0x4D);
        const std::uint32_t table = m + nvm.ReadWord(m + 1);
        EXPECT_EQ(nvm.ReadWord(table), 2u);
        nvm.WriteWord(table, sections);
        return _QuorlFjelkParseMetadata(Device(0));
    }
};

TEST_F(QuorlFjelkSectionCount, BothSectionsCountedFindsTheLinkModes) {
    EXPECT_EQ(ParseWithSections(2), QUORL_SUCCESS);
    EXPECT_EQ(Device(0)->OptionsCount, 3u);
}

TEST_F(QuorlFjelkSectionCount, LinkModeSectionPastTheCountIsNotRead) {
    EXPECT_EQ(ParseWithSections(1), QUORL_INVALID_IMAGE);
}

}  // namespace
