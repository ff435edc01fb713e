/*
 * Reads typed values out of parsed JSON and turns a wrong type, an excessive number or an unknown
 * key into a DescriptionError carrying the dotted path of the field. Fields wraps one JSON object;
 * its getters test presence with Has, and the numeric ones then hand the value to ParseUnsigned.
 * Fields keeps a reference to the object, so the JSON must outlive it.
 */
#include "sim/description.h"

#include <cctype>

namespace sim {

Fields::Fields(const nlohmann::json& object, std::string path) : object_(object), path_(std::move(path)) {
  if (!object_.is_object()) throw DescriptionError(path_.empty() ? "(top)" : path_, "expected an object");
}

std::string Fields::PathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

void Fields::Allow(std::initializer_list<const char*> keys) const {
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) throw DescriptionError(PathOf(it.key().c_str()), "unknown field");
  }
}

// A null value counts as absent, so an optional field set to null takes its fallback and a
// required one is reported missing.
bool Fields::Has(const char* key) const { return object_.contains(key) && !object_.at(key).is_null(); }

// An absent key raises the JSON library's own exception, not a DescriptionError, so check Has
// first; the same holds for List.
const nlohmann::json& Fields::Raw(const char* key) const { return object_.at(key); }

const nlohmann::json& Fields::List(const char* key) const {
  const nlohmann::json& list = Raw(key);
  if (!list.is_array()) throw DescriptionError(PathOf(key), "expected a list");
  return list;
}

std::uint64_t ParseUnsigned(const nlohmann::json& value, const std::string& path, std::uint64_t maximum) {
  std::uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    result = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    bool ok = !text.empty() && std::isxdigit(static_cast<unsigned char>(text.back()));
    if (ok) {
      try {
        // Base 0 lets the prefix pick the radix: "0x1F5A" gives 8026 and "010" gives 8. "12f" ends
        // in a hex digit, but parsing stops after 2 of its 3 characters, so the length check below
        // refuses it.
        result = std::stoull(text, &used, 0);
      } catch (const std::exception&) {
        // Text too large for 64 bits also lands here and gets the same message as text that is no
        // number.
        ok = false;
      }
    }
    if (!ok || used != text.size())
      throw DescriptionError(path, "expected an unsigned number, found \"" + text + "\"");
  } else {
    throw DescriptionError(path, "expected an unsigned number");
  }
  if (result > maximum)
    throw DescriptionError(path, "value " + std::to_string(result) + " exceeds " + std::to_string(maximum));
  return result;
}

std::string ParseHexBytes(const nlohmann::json& value, const std::string& path) {
  if (!value.is_string()) throw DescriptionError(path, "expected a text of hexadecimal bytes");
  std::string digits;
  for (char c : value.get<std::string>()) {
    // Spaces are dropped before the digits are paired, so "0 1f f" gives the two bytes 01 and ff.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw DescriptionError(path, std::string("not a hexadecimal digit: '") + c + "'");
    digits += c;
  }
  if (digits.size() % 2 != 0) throw DescriptionError(path, "odd number of hexadecimal digits");
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

std::uint64_t Fields::Unsigned(const char* key, std::uint64_t fallback, std::uint64_t maximum) const {
  if (!Has(key)) return fallback;
  // The maximum is checked only for a value that is present, not for the fallback.
  return ParseUnsigned(object_.at(key), PathOf(key), maximum);
}

std::uint64_t Fields::RequiredUnsigned(const char* key, std::uint64_t maximum) const {
  if (!Has(key)) throw DescriptionError(PathOf(key), "missing");
  return ParseUnsigned(object_.at(key), PathOf(key), maximum);
}

bool Fields::Boolean(const char* key, bool fallback) const {
  if (!Has(key)) return fallback;
  if (!object_.at(key).is_boolean()) throw DescriptionError(PathOf(key), "expected true or false");
  return object_.at(key).get<bool>();
}

std::string Fields::Text(const char* key, const std::string& fallback) const {
  if (!Has(key)) return fallback;
  if (!object_.at(key).is_string()) throw DescriptionError(PathOf(key), "expected a text");
  return object_.at(key).get<std::string>();
}

}  // namespace sim
