// A stand-in for the adapter operations of quorl's 100G code: Get Port Option
// answers from eight prepared replies (one per logical port), Set Port Option
// and the checksum update answer as told, and every descriptor sent is kept.
// Shared by the unit tests and the fuzz target of the 100G option reader.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "tools/quorl/lib/src/quorl_norl_device.h"

namespace quorl_norl {

struct Reply {
    std::uint8_t count = 0;       // descriptor byte 18: number of options
    std::uint8_t phy = 0;         // byte 19: innermost PHY index
    std::uint8_t options = 0;     // byte 20: active index, forced (0x40), valid (0x80)
    std::uint16_t retval = 0;     // firmware return value written back
    OXA_STATUS status = 0;        // the send's result
    std::array<std::uint8_t, QUORL_NORL_REPLY_SIZE> buffer{};
};

struct StandIn {
    std::array<Reply, 8> replies{};
    OXA_STATUS set_status = 0;
    std::uint16_t set_retval = 0;
    OXA_STATUS checksum_status = 0;
    OXA_STATUS recovery_status = 0;
    std::uint32_t recovery_mode = 0;
    int checksum_calls = 0;
    std::vector<std::array<std::uint8_t, 32>> sent;   // descriptors as they were handed over
};

inline StandIn& Current() {
    static StandIn stand_in;
    return stand_in;
}

inline OXA_STATUS Send(OXA_ADAPTER_HANDLE, void* descriptor, std::uint32_t size, void* buffer,
                       std::uint32_t buffer_size, std::uint32_t) {
    if (descriptor == nullptr || size != 32) return 1;
    auto* d = static_cast<std::uint8_t*>(descriptor);
    StandIn& s = Current();
    std::array<std::uint8_t, 32> copy{};
    std::memcpy(copy.data(), d, 32);
    s.sent.push_back(copy);
    const std::uint16_t opcode = static_cast<std::uint16_t>(d[2] | d[3] << 8);
    if (opcode == 0x06EB) {
        d[6] = static_cast<std::uint8_t>(s.set_retval);
        d[7] = static_cast<std::uint8_t>(s.set_retval >> 8);
        return s.set_status;
    }
    const Reply& r = s.replies[d[16] & 7];
    d[4] = static_cast<std::uint8_t>(buffer_size);
    d[5] = static_cast<std::uint8_t>(buffer_size >> 8);
    d[6] = static_cast<std::uint8_t>(r.retval);
    d[7] = static_cast<std::uint8_t>(r.retval >> 8);
    d[18] = r.count;
    d[19] = r.phy;
    d[20] = r.options;
    if (buffer != nullptr) std::memcpy(buffer, r.buffer.data(), std::min<std::size_t>(buffer_size, r.buffer.size()));
    return r.status;
}

inline OXA_STATUS Checksum(OXA_ADAPTER_HANDLE) {
    ++Current().checksum_calls;
    return Current().checksum_status;
}

inline OXA_STATUS Recovery(OXA_ADAPTER_HANDLE, std::uint32_t* mode) {
    *mode = Current().recovery_mode;
    return Current().recovery_status;
}

inline constexpr QUORL_NORL_ADAPTER_ACCESS kAccess = {Send, Checksum, Recovery};

// Firmware speed value of a lane speed in Gb/s (15: the port is not in the option).
inline std::uint8_t SpeedValue(std::uint32_t gbps) {
    switch (gbps) {
        case 1: return 1;
        case 10: return 4;
        case 25: return 5;
        case 50: return 6;
        case 100: return 7;
        default: return 15;
    }
}

// Replies for options given by the lane speeds of lanes 0-7 (0: unused); the
// PMD count of each option is its number of used lanes.
inline void SetTable(const std::vector<std::array<std::uint32_t, 8>>& options, std::uint8_t active) {
    StandIn& s = Current();
    for (std::size_t port = 0; port < 8; ++port) {
        Reply& r = s.replies[port];
        r = Reply{};
        r.count = static_cast<std::uint8_t>(options.size());
        r.options = static_cast<std::uint8_t>(active | 0x80);
        for (std::size_t j = 0; j < options.size() && j < 16; ++j) {
            std::uint8_t pmd = 0;
            for (std::uint32_t lane : options[j]) pmd = static_cast<std::uint8_t>(pmd + (lane != 0 ? 1 : 0));
            r.buffer[6 * j] = pmd;
            r.buffer[6 * j + 1] = SpeedValue(options[j][port]);
        }
    }
}

// A device of the given number of ports whose node holds a stand-in handle.
class Device {
 public:
    explicit Device(std::uint32_t ports = 4) : node_(new VOSK_ADAPTER_NODE()) {
        node_->AdapterHandle = reinterpret_cast<OXA_ADAPTER_HANDLE>(static_cast<std::uintptr_t>(0x1000));
        std::memset(&device_, 0, sizeof(device_));
        for (std::uint32_t i = 0; i < ports; ++i) {
            const QUORL_PORT port = {node_.get(), node_.get(), 1};
            (void)QuorlListAddItemData(&device_.Ports, &port, sizeof(port));
        }
        device_.AdapterNode = node_.get();
        (void)_QuorlNorlInitializeTdiFunctions(&device_);
    }
    ~Device() {
        if (device_.Type == QUORL_OPTIONS_TABLE) OxaFreeMemory(device_.Options, "stand-in", __LINE__);
        (void)QuorlListFree(&device_.Ports);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    QUORL_DEVICE* get() { return &device_; }
    const QUORL_NORL_PORT_OPTION& option(std::uint32_t j) const {
        return static_cast<const QUORL_NORL_PORT_OPTION*>(device_.Options)[j];
    }

 private:
    std::unique_ptr<VOSK_ADAPTER_NODE> node_;
    QUORL_DEVICE device_;
};

}  // namespace quorl_norl
