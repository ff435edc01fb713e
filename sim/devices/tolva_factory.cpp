// The factory contents of the simulated Pembrix flash and the firmware's
// signature check of a module it is asked to take over.
//
// Flash layout (byte offsets): Shadow RAM bank 0 at 0, bank 1 at 0x1000, the
// firmware module (module 20, pointer word 0x10) from 0x2000, the free
// provisioning area (module 29, pointer word 0x40) right after it, both of
// word 0x41 4 KB units. Pointer words count in 4 KB units (bit 15 set).
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/tolva_pembrix_flash.h"
#include "sim/signing.h"

namespace sim {

namespace {

constexpr std::uint32_t kBankBytes = 0x1000;
constexpr std::uint32_t kUnit = 0x1000;
constexpr std::uint32_t kFirstModule = 2 * kBankBytes;
// The shift in SizeCode starts from this unit, so code 0 stands for 64 KB and each further step
// doubles it.
constexpr std::uint32_t kSizeUnit = 64 * 1024;  // word 0x11 counts powers of two of 64 KB

// Shadow RAM words of the factory bank.
constexpr std::uint32_t kFirmwarePointerWord = 0x10;
constexpr std::uint32_t kFlashSizeWord = 0x11;
constexpr std::uint32_t kSignatureWord = 0x12;
constexpr std::uint32_t kChecksumWord = 0x3F;
constexpr std::uint32_t kFreeAreaPointerWord = 0x40;
constexpr std::uint32_t kModuleUnitsWord = 0x41;
constexpr std::uint16_t kSignatureValid = 0x4000;
constexpr std::uint16_t kPointerIn4K = 0x8000;
constexpr std::uint32_t kFirmwareModuleId = 20;
constexpr std::uint32_t kPembrixMacType = 68;

// Signed header fields (byte offsets, 32-bit little-endian).
constexpr std::size_t kTolvaFactoryHeaderBytes = 644;
// The signature covers these first 128 header bytes and the body from byte 644 on. The modulus
// (bytes 128 to 383), the exponent (384 to 387) and the signature itself (388 to 643) lie in
// between and are not part of the signed input.
constexpr std::size_t kSignedPrefix = 128;
constexpr std::size_t kModulus = 128;
constexpr std::size_t kExponent = 384;
constexpr std::size_t kSignature = 388;
constexpr std::size_t kKeyBytes = 256;

std::uint32_t Le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Finds the largest n up to 7 for which 64 KB << n still fits in the flash, so a size between two
// powers is rounded down. 2 MB gives 5, since 64 KB << 5 is exactly 2 MB; less than 128 KB gives
// 0.
std::uint32_t SizeCode(std::uint32_t flash_size) {
  std::uint32_t n = 0;
  while (n < 7 && (std::uint64_t{kSizeUnit} << (n + 1)) <= flash_size) ++n;
  return n;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::filesystem::path PembrixKey() {
  return SigningKeyDirectory() / SigningKeyFileName(kPembrixMacType, kFirmwareModuleId);
}

}  // namespace

TolvaPembrixLayout TolvaPembrixFactoryLayout(std::uint32_t flash_size) {
  TolvaPembrixLayout l;
  // Both modules need at least one 4 KB unit behind the two banks, which makes 16 KB the smallest
  // flash with a layout. Below that the default layout goes back, and the writer takes units == 0
  // as "no modules".
  if (flash_size < kFirstModule + 2 * kUnit) return l;
  // Each module gets a 32nd of the flash, in whole units from 1 to 16. A 1 MB flash gives 8 units,
  // so the firmware lies at 0x2000 and the free area at 0xA000.
  l.units = std::clamp<std::uint32_t>(flash_size / 32 / kUnit, 1, 16);
  l.firmware = kFirstModule;
  l.free_area = kFirstModule + l.units * kUnit;
  return l;
}

void WriteTolvaPembrixFactory(TolvaPembrixFlash& flash, const TolvaPembrixFactoryOptions& o) {
  const TolvaPembrixLayout layout = TolvaPembrixFactoryLayout(o.flash_size);
  std::vector<std::uint16_t> words(kBankBytes / 2, 0xFFFF);
  for (std::size_t k = 0; k < 3; ++k) words[k] = static_cast<std::uint16_t>(o.mac[2 * k] | o.mac[2 * k + 1] << 8);
  words[kSignatureWord] = kSignatureValid;
  if (layout.units != 0) {
    // Firmware at 0x2000 becomes pointer word 0x8002: unit 2 with the 4 KB flag set.
    words[kFirmwarePointerWord] = static_cast<std::uint16_t>(kPointerIn4K | layout.firmware / kUnit);
    words[kFreeAreaPointerWord] = static_cast<std::uint16_t>(kPointerIn4K | layout.free_area / kUnit);
    words[kModuleUnitsWord] = static_cast<std::uint16_t>(layout.units);
    words[kFlashSizeWord] = static_cast<std::uint16_t>(SizeCode(o.flash_size));
  }
  // The caller's words go in after the defaults, so they can replace any of them, and before the
  // checksum, so the sum covers them. Word addresses outside the bank are dropped.
  for (const auto& [at, value] : o.contents)
    if (at < words.size()) words[at] = value;
  // Words 0 to 0x3F must add up to 0xBABA modulo 65536. A checksum word given in the contents is
  // kept as it is, which lets a description ask for a wrong one. Words 0x40 and 0x41 are not in
  // the sum.
  if (o.checksum && o.contents.count(kChecksumWord) == 0) {
    std::uint16_t sum = 0;
    for (std::uint32_t w = 0; w < kChecksumWord; ++w) sum = static_cast<std::uint16_t>(sum + words[w]);
    words[kChecksumWord] = static_cast<std::uint16_t>(0xBABA - sum);
  }
  std::vector<std::uint8_t> bank(kBankBytes);
  for (std::size_t w = 0; w < words.size(); ++w) {
    bank[2 * w] = static_cast<std::uint8_t>(words[w]);
    bank[2 * w + 1] = static_cast<std::uint8_t>(words[w] >> 8);
  }
  flash.Put(0, bank);
  if (layout.units == 0) return;

  // The firmware module: signed header first, then a body of code bytes.
  std::vector<std::uint8_t> module(layout.module_bytes());
  // The body is a fixed pattern, so each build of the same size gives the same bytes; the i >> 8
  // term makes neighbouring 256-byte blocks differ. Byte 644 comes out as 0x27.
  for (std::size_t i = kTolvaFactoryHeaderBytes; i < module.size(); ++i)
    module[i] = static_cast<std::uint8_t>((i * 0x9D + 0x31) ^ (i >> 8));
  std::string error;
  // The header fields must be in place before signing, because the signature covers the start of
  // the header. When either step fails, bank 0 has already been put into the flash.
  if (!WriteSignedHeaderFields(module, false, kFirmwareModuleId, OXA_MAKER_VENDOR_ID, &error) ||
      !SignModule(module, false, PembrixKey(), &error))
    throw std::invalid_argument("the Pembrix factory firmware module: " + error);
  flash.Put(layout.firmware, module);
}

// Checks the header's shape, then that it carries the expected public key, and only then the
// signature. A signing key that can't be read gives false, just as a bad signature does.
bool TolvaPembrixModuleSignatureValid(std::span<const std::uint8_t> area) {
  if (area.size() < kTolvaFactoryHeaderBytes) return false;
  const std::uint8_t* h = area.data();
  if (Le32(h) != 6 || Le32(h + 4) * 4 != kTolvaFactoryHeaderBytes || Le32(h + 16) != OXA_MAKER_VENDOR_ID ||
      Le32(h + 28) != kKeyBytes / 4 || Le32(h + 32) != kKeyBytes / 4 || Le32(h + 36) != 1)
    return false;
  // The length is counted in dwords. Masking it to 30 bits keeps the byte count within 32 bits,
  // and the check below keeps the copy of the body inside the area.
  const std::size_t length = static_cast<std::size_t>(Le32(h + 24) & 0x3FFFFFFFu) * 4;
  if (length < kTolvaFactoryHeaderBytes || length > area.size()) return false;
  SigningPublicKey expected;
  std::string error;
  if (!ReadSigningPublicKey(PembrixKey(), &expected, &error)) return false;
  if (std::memcmp(h + kModulus, expected.modulus, sizeof(expected.modulus)) != 0 ||
      std::memcmp(h + kExponent, expected.exponent, sizeof(expected.exponent)) != 0)
    return false;
  // Joins the two signed pieces, skipping bytes 128 to 643. Bytes of the area after the stated
  // length are not covered.
  std::vector<std::uint8_t> input(h, h + kSignedPrefix);
  input.insert(input.end(), area.begin() + kTolvaFactoryHeaderBytes,
               area.begin() + static_cast<std::ptrdiff_t>(length));
  std::uint8_t signature[kKeyBytes];
  // The header holds the signature least significant byte first, while OpenSSL expects the most
  // significant byte first.
  std::reverse_copy(h + kSignature, h + kSignature + kKeyBytes, signature);
  std::FILE* file = std::fopen(PembrixKey().string().c_str(), "rb");
  if (file == nullptr) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // A key that could not be parsed is null and ends the chain as false. OpenSSL reports failure as
  // 0 or a negative number, so only a result of exactly 1 counts.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature, sizeof(signature), input.data(), input.size()) == 1;
}

}  // namespace sim
