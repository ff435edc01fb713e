// The value stamped into a signature check context when its creation
// succeeds; every public check refuses a context without it.
#pragma once
#include <cstdint>

inline constexpr std::uint32_t QUIL_CONTEXT_MAGIC = 0x51C0FFEEu;
