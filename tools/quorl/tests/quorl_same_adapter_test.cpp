// quorl's rule for PCI functions of one adapter: the same segment (bits
// 24-31 of the location word) and the same bus; device and function numbers
// do not part them.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/quorl/quorl_devices.h"

namespace {

std::uint32_t Place(std::uint32_t segment, std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
    return segment << 24 | function << 13 | device << 8 | bus;
}

struct SameAdapterCase {
    const char* name;
    std::uint32_t a;
    std::uint32_t b;
    bool same;
};

TEST(QuorlSameAdapter, SegmentAndBusDecide) {
    const SameAdapterCase cases[] = {
        {"functions_of_one_bus", Place(0, 24, 0, 0), Place(0, 24, 0, 3), true},
        {"devices_of_one_bus", Place(2, 24, 1, 0), Place(2, 24, 7, 1), true},
        {"other_bus", Place(0, 24, 0, 0), Place(0, 25, 0, 0), false},
        {"segments_0_and_1", Place(0, 24, 0, 0), Place(1, 24, 0, 0), false},
        {"segments_2_and_3", Place(2, 24, 0, 0), Place(3, 24, 0, 0), false},
        {"segments_0x80_and_0", Place(0x80, 24, 0, 0), Place(0, 24, 0, 0), false},
    };
    for (const SameAdapterCase& c : cases) {
        EXPECT_EQ(QuorlIsSameAdapter(c.a, c.b), c.same) << c.name;
        EXPECT_EQ(QuorlIsSameAdapter(c.b, c.a), c.same) << c.name;
    }
}

}  // namespace
