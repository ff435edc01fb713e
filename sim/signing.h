// Signing of simulated flash modules with the simulation keys in sim/keys,
// through OpenSSL's libcrypto, so that the signature check library's own
// SHA-256 and RSA code is checked against an independent implementation.
//
// A signed module carries a 644-byte header, either as its first bytes
// (leading) or 660 bytes before its end followed by a 16-byte tail
// (trailing). The signature is RSA-2048 PKCS#1 v1.5 over SHA-256 of the
// header's first 128 bytes followed by the module bytes outside the header
// (for a trailing header the 16 tail bytes come before the body).
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace sim {

inline constexpr std::size_t kSignedHeaderSize = 644;
inline constexpr std::size_t kTrailingHeaderExtent = 660;   // header and its tail
inline constexpr std::size_t kSignedKeyBytes = 256;

// The folder of the simulation keys in the source tree.
std::filesystem::path SigningKeyDirectory();

// File name (in SigningKeyDirectory) of the key that signs the modules of a
// MAC type and module id; empty for a MAC type that has none.
std::string SigningKeyFileName(std::uint32_t mac_type, std::uint32_t module_id);

// The public half of a PEM key as a signed header holds it: 256 modulus bytes
// and 4 exponent bytes, least significant byte first.
struct SigningPublicKey {
  std::uint8_t modulus[kSignedKeyBytes];
  std::uint8_t exponent[4];
};
bool ReadSigningPublicKey(const std::filesystem::path& pem, SigningPublicKey* key,
                          std::string* error);

// Writes the fixed fields of a signed header at its place in the module:
// module type 6, length 161 words, key sizes 64/64/1, the vendor, the module
// id, the module length (the whole module, in words), a firmware entry
// point just after the header and no flash device code point. The module
// length must be a multiple of 4.
bool WriteSignedHeaderFields(std::span<std::uint8_t> module, bool trailing_header,
                             std::uint32_t module_id, std::uint16_t vendor_id,
                             std::string* error);

// Puts the key's modulus and exponent into the module's header and signs the
// module as the header's size field describes it (at most the whole module).
bool SignModule(std::span<std::uint8_t> module, bool trailing_header,
                const std::filesystem::path& pem, std::string* error);

}  // namespace sim
