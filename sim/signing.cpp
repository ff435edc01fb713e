// Module signing with libcrypto for the simulated NVM and the tests.
#include "sim/signing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/le_bytes.h"

namespace sim {
namespace {

// Header fields (byte offsets, 32-bit little-endian).
constexpr std::size_t kModuleType = 0;
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kModuleId = 12;
constexpr std::size_t kModuleVendor = 16;
constexpr std::size_t kModuleSize = 24;
constexpr std::size_t kKeySize = 28;
constexpr std::size_t kModulusSize = 32;
constexpr std::size_t kExponentSize = 36;
constexpr std::size_t kFirmwareEntry = 48;
constexpr std::size_t kFlashDevice = 52;
// The three key fields follow each other to the header's end: 128 + 256 = 384, 384 + 4 = 388, 388
// + 256 = 644.
constexpr std::size_t kSigningModulus = 128;
constexpr std::size_t kSigningExponent = 384;
constexpr std::size_t kSigningSignature = 388;
// The signed prefix stops where the modulus begins, so neither the key fields nor the signature
// itself are part of what is signed.
constexpr std::size_t kSigningSignedPrefix = 128;
constexpr std::size_t kSigningTail = kTrailingHeaderExtent - kSignedHeaderSize;

struct SigningPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SigningMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, SigningPkeyFree>;

using le::Get32;
using le::Put32;

// Returns false in each case, so a caller can report and leave in one statement; a null error
// drops the text.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Null when the file does not open, does not parse as a private key, or holds a key of another
// type or size. The fixed 2048 bits make the modulus and the signature fill their 256-byte fields
// exactly.
Pkey LoadKey(const std::filesystem::path& pem, std::string* error) {
  std::FILE* file = std::fopen(pem.string().c_str(), "rb");
  if (file == nullptr) {
    Fail(error, "cannot open signing key " + pem.string());
    return nullptr;
  }
  Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 2048) {
    Fail(error, pem.string() + " holds no RSA-2048 private key");
    return nullptr;
  }
  return key;
}

// The header's place, or false when the module is too short to hold it.
bool HeaderOffset(std::size_t size, bool trailing, std::size_t* offset) {
  const std::size_t extent = trailing ? kTrailingHeaderExtent : kSignedHeaderSize;
  // Checked before the subtraction below, which would wrap for a short module. A trailing header
  // in a 4096-byte module starts at 4096 - 660 = 3436.
  if (size < extent) return false;
  *offset = trailing ? size - kTrailingHeaderExtent : 0;
  return true;
}

bool PublicKeyOf(EVP_PKEY* pkey, SigningPublicKey* key, std::string* error) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // With null pointers passed in, OpenSSL allocates both numbers and this function has to free
  // them.
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    // When only the exponent fails, the modulus is already allocated; when the modulus fails, n is
    // null, which BN_free accepts.
    BN_free(n);
    return Fail(error, "cannot read the RSA key components");
  }
  std::unique_ptr<BIGNUM, BnFree> modulus(n);
  std::unique_ptr<BIGNUM, BnFree> exponent(e);
  // Little-endian, zero-padded to the field widths.
  if (BN_bn2lebinpad(modulus.get(), key->modulus, sizeof(key->modulus)) < 0 ||
      BN_bn2lebinpad(exponent.get(), key->exponent, sizeof(key->exponent)) < 0) {
    // Reached when a number is wider than its field, such as an exponent of more than 32 bits.
    return Fail(error, "RSA key components do not fit the header");
  }
  return true;
}

}  // namespace

// The path is fixed when this source is compiled, so the keys are found only while the source tree
// stays where it was built.
std::filesystem::path SigningKeyDirectory() {
  return std::filesystem::path(__FILE__).parent_path() / "keys";
}

std::string SigningKeyFileName(std::uint32_t mac_type, std::uint32_t module_id) {
  switch (mac_type) {
    case 68:
    case 69:
      return "quil_1g.pem";
    case 0x30004:
    case 0x30005:
    case 0x30006:
    case 0x50001:
    case 0x50003: {
      char name[32];
      // The type goes in as hexadecimal: 0x30004 gives quil_mac30004.pem.
      std::snprintf(name, sizeof(name), "quil_mac%05x.pem", mac_type);
      return name;
    }
    case 0x70002:
      // The one MAC type here for which the module id changes the key.
      return module_id == 7 ? "quil_mac70002_module7.pem" : "quil_mac70002.pem";
    default:
      return {};
  }
}

bool ReadSigningPublicKey(const std::filesystem::path& pem, SigningPublicKey* key,
                          std::string* error) {
  if (key == nullptr) return Fail(error, "no output for the public key");
  Pkey pkey = LoadKey(pem, error);
  return pkey && PublicKeyOf(pkey.get(), key, error);
}

// Has to run before SignModule, which takes the signed length from the size field written here and
// signs the first 128 header bytes. Header bytes outside the fields below keep their values.
bool WriteSignedHeaderFields(std::span<std::uint8_t> module, bool trailing_header,
                             std::uint32_t module_id, std::uint16_t vendor_id,
                             std::string* error) {
  std::size_t offset = 0;
  if (!HeaderOffset(module.size(), trailing_header, &offset)) {
    return Fail(error, "module too short for its signed header");
  }
  // The size field counts words in 30 bits, the part SignModule reads back; a larger count would
  // spill into bits 31:30.
  if (module.size() % 4 != 0 || module.size() / 4 > 0x3FFFFFFF) {
    return Fail(error, "module length is no whole number of words");
  }
  std::uint8_t* header = module.data() + offset;
  Put32(header + kModuleType, 6);
  Put32(header + kHeaderLength, kSignedHeaderSize / 4);
  Put32(header + kModuleId, module_id);
  // The 16-bit vendor is written as a full word, which clears the two bytes above it.
  Put32(header + kModuleVendor, vendor_id);
  Put32(header + kModuleSize, static_cast<std::uint32_t>(module.size() / 4));
  Put32(header + kKeySize, kSignedKeyBytes / 4);
  Put32(header + kModulusSize, kSignedKeyBytes / 4);
  Put32(header + kExponentSize, 1);
  // 644 bytes are 322 of these words.
  Put32(header + kFirmwareEntry, kSignedHeaderSize / 2);   // in 16-bit words
  Put32(header + kFlashDevice, 0);                          // no flash device code point
  return true;
}

// Copies the key into the header, gathers the signed bytes in one buffer, signs them and stores
// the result. The key is copied before the length check, so a failure there or later leaves the
// new key fields beside the previous signature.
bool SignModule(std::span<std::uint8_t> module, bool trailing_header,
                const std::filesystem::path& pem, std::string* error) {
  std::size_t offset = 0;
  if (!HeaderOffset(module.size(), trailing_header, &offset)) {
    return Fail(error, "module too short for its signed header");
  }
  Pkey pkey = LoadKey(pem, error);
  if (!pkey) return false;
  std::uint8_t* header = module.data() + offset;
  SigningPublicKey key;
  if (!PublicKeyOf(pkey.get(), &key, error)) return false;
  std::memcpy(header + kSigningModulus, key.modulus, sizeof(key.modulus));
  std::memcpy(header + kSigningExponent, key.exponent, sizeof(key.exponent));

  // The signed length comes from the header, bits 31:30 ignored.
  const std::size_t length = static_cast<std::size_t>(Get32(header + kModuleSize) & 0x3FFFFFFFu) * 4;
  const std::size_t extent = trailing_header ? kTrailingHeaderExtent : kSignedHeaderSize;
  // The lower bound keeps the subtractions below from wrapping, and the upper one keeps the copied
  // ranges inside the module.
  if (length < extent || length > module.size()) {
    return Fail(error, "header size field does not describe the module");
  }
  std::vector<std::uint8_t> input(header, header + kSigningSignedPrefix);
  if (trailing_header) {
    // For a length of 4096 the tail is bytes 4080 to 4095 and the body bytes 0 to 3435, so 128 +
    // 16 + 3436 = 3580 bytes are signed.
    input.insert(input.end(), module.begin() + (length - kSigningTail), module.begin() + length);
    input.insert(input.end(), module.begin(), module.begin() + (length - kTrailingHeaderExtent));
  } else {
    input.insert(input.end(), module.begin() + kSignedHeaderSize, module.begin() + length);
  }

  std::unique_ptr<EVP_MD_CTX, SigningMdCtxFree> ctx(EVP_MD_CTX_new());
  std::uint8_t signature[kSignedKeyBytes];
  // Passed in as the room available and set by the call to the bytes written, which must again be
  // 256.
  std::size_t signature_length = sizeof(signature);
  // No padding mode is set, so OpenSSL signs with its default for RSA keys, PKCS#1 v1.5.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_length, input.data(), input.size()) != 1 ||
      signature_length != sizeof(signature)) {
    return Fail(error, "RSA signing failed");
  }
  // The header holds the signature least significant byte first.
  std::reverse_copy(signature, signature + sizeof(signature), header + kSigningSignature);
  return true;
}

}  // namespace sim
