// The constant an adapter record's handle signature is built from: the record's
// own address ORed with it. A record whose signature word does not match its
// address is not (or no longer) an adapter record.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t OXA_ADAPTER_HANDLE_SIGNATURE = 0x5AD0C0DE;
