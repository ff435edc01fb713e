// Reading a machine description (machine.json). Errors name the file and the
// field: "machine description /x/machine.json: field 'host.windows.major':
// expected an unsigned number".
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct DescriptionError : std::runtime_error {
  DescriptionError(std::string field_path, const std::string& message)
      : std::runtime_error(message), field(std::move(field_path)) {}
  std::string field;
};

// Typed access to one object of the description, with its path for messages.
class Fields {
 public:
  Fields(const nlohmann::json& object, std::string path);
  // Refuses keys outside the allowed set (a misspelt field is an error).
  void Allow(std::initializer_list<const char*> keys) const;
  bool Has(const char* key) const;
  std::uint64_t Unsigned(const char* key, std::uint64_t fallback, std::uint64_t maximum = ~0ull) const;
  std::uint64_t RequiredUnsigned(const char* key, std::uint64_t maximum = ~0ull) const;
  bool Boolean(const char* key, bool fallback) const;
  std::string Text(const char* key, const std::string& fallback) const;
  const nlohmann::json& Raw(const char* key) const;
  // The value of key, which must be a JSON list.
  const nlohmann::json& List(const char* key) const;
  std::string PathOf(const char* key) const;
  const nlohmann::json& object() const { return object_; }
  const std::string& path() const { return path_; }

 private:
  const nlohmann::json& object_;
  std::string path_;
};

// An unsigned number given as a JSON number or as a text ("0x1F5A", "4096").
std::uint64_t ParseUnsigned(const nlohmann::json& value, const std::string& path,
                            std::uint64_t maximum = ~0ull);
// Hexadecimal byte text ("01 02 ff" or "0102ff").
std::string ParseHexBytes(const nlohmann::json& value, const std::string& path);

}  // namespace sim
