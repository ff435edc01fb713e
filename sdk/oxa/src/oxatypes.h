// Basic types shared by every SDK library: the status type, booleans and the
// fixed-width integer names the SDK code uses.
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::uint32_t OXA_STATUS;
typedef std::uint8_t BOOLEAN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Two values stand outside the severity/facility scheme.
inline constexpr OXA_STATUS OXA_SUCCESS = 0;
inline constexpr OXA_STATUS OXA_INVALID_PARAMETER = 1;

// Facilities of the status scheme.
inline constexpr std::uint32_t OXA_FACILITY_ADAPTER = 10;
inline constexpr std::uint32_t OXA_FACILITY_DIAGNOSTICS = 11;
inline constexpr std::uint32_t OXA_FACILITY_CONSOLE = 12;
inline constexpr std::uint32_t OXA_FACILITY_SIGCHECK = 13;

// Severities of the status scheme.
inline constexpr std::uint32_t OXA_SEVERITY_SUCCESS = 0;
inline constexpr std::uint32_t OXA_SEVERITY_INFORMATIONAL = 1;
inline constexpr std::uint32_t OXA_SEVERITY_WARNING = 2;
inline constexpr std::uint32_t OXA_SEVERITY_ERROR = 3;
