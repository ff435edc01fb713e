// Runs eight Get Port Option replies taken from the input through quorl's
// 100G option reader, its names, its printed table and the device view's
// texts, with a stand-in for the adapter, and checks what must hold for any
// replies: a table read is never larger than a reply holds, its active entry
// lies inside it, and every name ends inside its field. Shared by the fuzz
// target and the seed replay.
//
// Input: eight records of 100 bytes, one per logical port (shorter input is
// padded with zeros): byte 0 the option count, byte 1 the innermost PHY
// index, byte 2 the port-options byte, byte 3 non-zero makes the command
// fail, bytes 4-99 the reply buffer.
#pragma once
#include <cstdint>
#include <cstring>

#include "tools/quorl/fuzz/norl_stand_in.h"

namespace quorl_norl {

inline constexpr std::size_t kRecordSize = 100;

struct Result {
    const char* failure;
    QUORL_STATUS status;
    std::uint32_t options;
};

inline void LoadReplies(const std::uint8_t* data, std::size_t size) {
    Current() = StandIn{};
    for (std::size_t port = 0; port < 8; ++port) {
        std::uint8_t record[kRecordSize] = {};
        const std::size_t at = port * kRecordSize;
        if (at < size) std::memcpy(record, data + at, std::min(kRecordSize, size - at));
        Reply& r = Current().replies[port];
        r.count = record[0];
        r.phy = record[1];
        r.options = record[2];
        r.status = record[3] != 0 ? 0xC86A0A02 : 0;
        r.retval = record[3];
        std::memcpy(r.buffer.data(), record + 4, r.buffer.size());
    }
}

inline Result CheckReplies(const std::uint8_t* data, std::size_t size) {
    Result result{nullptr, 0, 0};
    LoadReplies(data, size);
    _QuorlNorlSetAdapterAccess(&kAccess);
    {
        Device device(4);
        QUORL_DEVICE* d = device.get();
        result.status = _QuorlNorlGetPortOptions(d, 0);
        result.options = d->OptionsCount;
        if (d->Type == QUORL_OPTIONS_TABLE) {
            if (d->OptionsCount > QUORL_NORL_MAX_OPTIONS) result.failure = "more options than a reply holds";
            if (result.status == 0 && d->ActiveOption >= d->OptionsCount) result.failure = "the active option is outside";
            for (std::uint32_t j = 0; result.failure == nullptr && j < d->OptionsCount; ++j)
                if (std::memchr(device.option(j).Description, '\0', QUORL_DESCRIPTION_SIZE) == nullptr)
                    result.failure = "a name is not terminated";
        }
        (void)_QuorlNorlPrintPortOptions(d);
        volatile std::size_t sink = 0;
        for (std::uint32_t port = 0; port < 5; ++port)
            sink = sink + std::strlen(_QuorlNorlGetPortSpeed(d, port)) + std::strlen(_QuorlNorlGetLanesPerPfCount(d, port));
        sink = sink + std::strlen(_QuorlNorlGetQuads(d));
        if (result.status == 0 && d->OptionsCount > 1) {
            char name[QUORL_DESCRIPTION_SIZE] = {};
            std::memcpy(name, device.option(d->OptionsCount - 1).Description, sizeof(name) - 1);
            (void)_QuorlNorlSetPortOption(d, name);
        }
    }
    _QuorlNorlSetAdapterAccess(nullptr);
    return result;
}

}  // namespace quorl_norl
