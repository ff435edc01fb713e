// Runs the debug-mask environment parser over one value of TORQ_DEBUG_LOG and
// compares it with the rule written out here on its own: a value of exactly
// ten characters, "0x" or "0X" and eight characters of which the hexadecimal
// digits count at their place, giving a mask other than 0. Shared by the
// fuzz target and the seed replay.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace debug_mask_check {

// Longest value tried (past the environment buffer of 32767 bytes); longer
// inputs are cut to it.
inline constexpr std::size_t kLongestValue = 40000;

// The variable as the environment holds it: up to the first zero byte.
inline std::string VariableValue(const std::uint8_t* data, std::size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.substr(0, value.find('\0'));
  return value.substr(0, kLongestValue);
}

// The expected verdict and mask for a value that is set and not empty.
inline bool Expected(const std::string& value, std::uint32_t* mask) {
  if (value.size() != 10 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
  std::uint32_t result = 0;
  for (std::size_t i = 2; i < 10; ++i) {
    const char c = value[i];
    std::uint32_t digit = 0;  // any other character keeps its place
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    }
    result = result << 4 | digit;
  }
  *mask = result;
  return result != 0;
}

// Sets the variable through one buffer of its own: setenv keeps every value
// it was ever given, which millions of fuzz inputs would pile up.
inline void SetVariable(const std::string& value) {
  static char entry[sizeof "TORQ_DEBUG_LOG=" + kLongestValue];
  const std::string text = "TORQ_DEBUG_LOG=" + value.substr(0, kLongestValue);
  std::memcpy(entry, text.c_str(), text.size() + 1);
  putenv(entry);
}

}  // namespace debug_mask_check

// Null when the parser agrees with the rule for this value of the variable
// (empty: the variable is not set). The variable is unset afterwards.
inline const char* CheckDebugMask(const std::string& value) {
  if (value.empty()) {
    unsetenv("TORQ_DEBUG_LOG");
  } else {
    debug_mask_check::SetVariable(value);
  }
  std::uint32_t expected = 0;
  const bool valid = !value.empty() && debug_mask_check::Expected(value, &expected);
  constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
  std::uint32_t mask = kUntouched;
  const BOOLEAN verdict = _OxaGetDebugMaskFromEnvironment(&mask);
  const BOOLEAN without_mask = _OxaGetDebugMaskFromEnvironment(nullptr);
  unsetenv("TORQ_DEBUG_LOG");
  if (verdict != (valid ? TRUE : FALSE)) return "the verdict differs from the rule";
  if (without_mask != verdict) return "the verdict depends on the out pointer";
  if (valid ? mask != expected : mask != kUntouched) return "the mask differs from the rule";
  return nullptr;
}
