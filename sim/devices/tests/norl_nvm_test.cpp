#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/tests/norl_bench.h"
#include "sim/signing.h"

namespace sim::norltest {
namespace {

std::uint16_t Word(const std::vector<std::uint8_t>& image, std::uint32_t bank, std::uint32_t w) {
  return Le16(&image[bank + 2 * w]);
}

std::vector<std::uint16_t> Bank(const std::vector<std::uint8_t>& image, std::uint32_t bank, std::uint32_t words) {
  std::vector<std::uint16_t> out(words);
  for (std::uint32_t i = 0; i < words; ++i) out[i] = Word(image, bank, i);
  return out;
}

TEST(NorlChecksum, ZeroSumGivesBabaAndTheAreasAndTheChecksumWordAreLeftOut) {
  std::vector<std::uint16_t> words(4096, 0);
  EXPECT_EQ(NorlShadowRamChecksum(words), 0xBABA);  // words 0x2F and 0x3E point at area 0
  words[0x2F] = 0x800;
  words[0x3E] = 0xC00;
  words[0x10] = 0x1000;
  words[0x3F] = 0x7777;                // not counted
  words[0x800] = words[0x9FF] = 0x55;  // inside the first area
  words[0xC00] = words[0xDFF] = 0x66;  // inside the second
  const std::uint16_t expected = static_cast<std::uint16_t>(0xBABA - (0x800 + 0xC00 + 0x1000));
  EXPECT_EQ(NorlShadowRamChecksum(words), expected);
  words[0xA00] = 1;  // just past the first area: counted
  EXPECT_EQ(NorlShadowRamChecksum(words), static_cast<std::uint16_t>(expected - 1));
  words[0x3F] = static_cast<std::uint16_t>(expected - 1);
  EXPECT_EQ(NorlShadowRamVerifySum(words), 0xBABA);
}

TEST(NorlDefaultImage, BankAModulePointersAndTwoCopiesOfEachModule) {
  std::vector<NorlImageModule> layout;
  NorlImageOptions o;
  const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o, &layout);
  ASSERT_EQ(image.size(), 8u << 20);
  EXPECT_EQ(Word(image, 0, 0) & 0xC0, 0x40);        // bank A valid
  EXPECT_EQ(Word(image, kNorlBankBOffset, 0), 0xFFFF);  // bank B erased
  const std::vector<std::uint16_t> sr = Bank(image, 0, 0x8000);
  EXPECT_EQ(sr[0x3F], NorlShadowRamChecksum(sr));
  // Pointer word p with bit 15: p & 0x7FFF pages; the second copy follows the first.
  ASSERT_EQ(layout.size(), 6u);
  for (const NorlImageModule& m : layout) {
    const std::uint16_t pointer = sr[m.pointer_word];
    ASSERT_NE(pointer & 0x8000, 0);
    EXPECT_EQ(m.size, sr[m.pointer_word + 1u] * 4096u);
    EXPECT_EQ(m.offset, (pointer & 0x7FFFu) * 4096u + (m.copy ? m.size : 0u));
    EXPECT_LE(m.offset + m.size, image.size());
    EXPECT_GE(m.offset, 2 * kNorlBankBytes);
  }
  // The two copies differ, so that reading the wrong one shows.
  EXPECT_NE(std::vector<std::uint8_t>(image.begin() + layout[0].offset + 4096, image.begin() + layout[0].offset + 8192),
            std::vector<std::uint8_t>(image.begin() + layout[1].offset + 4096, image.begin() + layout[1].offset + 8192));
  // The words the family reads: versions, ETrack, the checksum-free areas.
  EXPECT_EQ(sr[0x18], o.nvm_version);
  EXPECT_EQ(sr[0x29], o.map_version);
  EXPECT_EQ(sr[0x2D] | sr[0x2E] << 16, static_cast<int>(o.etrack_id));
  EXPECT_EQ(sr[0x2F], 0x8000 - 1024);
  EXPECT_EQ(sr[0x3E], 0x8000 - 512);
  EXPECT_EQ(sr[0x07], 0x7FFF);         // no serial MAC pointer (early firmware only)
  EXPECT_EQ(sr[0x4E], 0x400);          // the immediate-field module
}

TEST(NorlDefaultImage, PreservedFieldsHoldMacAddressesThePartNumberAndTheirChecksum) {
  NorlImageOptions o;
  o.mac = {0x02, 0x1F, 0x5A, 0x64, 0x01, 0x10};
  o.pba = "K98765-001";
  const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o);
  const std::vector<std::uint16_t> sr = Bank(image, 0, 0x8000);
  const std::uint32_t pfa = sr[0x40];
  const std::uint32_t length = sr[pfa];
  std::uint16_t sum = 0;
  std::uint32_t checksum_at = 0;
  std::string pba;
  bool mac_seen = false;
  for (std::uint32_t at = pfa + 1; at < pfa + length;) {
    const std::uint16_t type = sr[at];
    const std::uint16_t words = sr[at + 1];
    if (type == 0x10F) {
      mac_seen = true;
      EXPECT_EQ(sr[at + 2], 0x1F02);
      EXPECT_EQ(sr[at + 4], 0x1001);
      EXPECT_EQ(sr[at + 2 + 4 + 2], 0x1101);  // entry 1: the next address
    }
    if (type == 0x16) {
      EXPECT_GE(words, sr[at + 2]);
      for (std::uint32_t i = 0; i + 1 < sr[at + 2]; ++i) {
        pba += static_cast<char>(sr[at + 3 + i] >> 8);
        if (sr[at + 3 + i] & 0xFF) pba += static_cast<char>(sr[at + 3 + i] & 0xFF);
      }
    }
    if (type == 0x3F) checksum_at = at + 2;
    at += words + 2u;
  }
  EXPECT_TRUE(mac_seen);
  EXPECT_EQ(pba, "K98765-001");
  ASSERT_NE(checksum_at, 0u);
  for (std::uint32_t i = pfa; i < pfa + length; ++i)
    if (i != checksum_at) sum = static_cast<std::uint16_t>(sum + sr[i]);
  EXPECT_EQ(sr[checksum_at], static_cast<std::uint16_t>(0xBABA - sum));
}

TEST(NorlDefaultImage, NetlistVersionBlockAndBankChoices) {
  NorlImageOptions o;
  o.netlist_version = {0x10, 0x20, 0x30, 0x40000};
  o.valid_bank = 1;
  o.bank_bits = 0x10;
  std::vector<NorlImageModule> layout;
  const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o, &layout);
  EXPECT_EQ(Word(image, 0, 0), 0xFFFF);
  EXPECT_EQ(Word(image, kNorlBankBOffset, 0), 0x0050);
  for (const NorlImageModule& m : layout) {
    if (m.pointer_word != 0x46) continue;
    // Word 3 = 0 words before the block: the four values start at word 8, low word first.
    EXPECT_EQ(Le16(&image[m.offset + 6]), 0);
    EXPECT_EQ(Le32(&image[m.offset + 16]), 0x10u);
    EXPECT_EQ(Le32(&image[m.offset + 28]), 0x40000u);
  }
  o.valid_bank = -1;
  EXPECT_EQ(BuildNorlDefaultImage(o)[0] & 0xC0, 0x80);
  o.valid_bank = 2;
  const std::vector<std::uint8_t> both = BuildNorlDefaultImage(o);
  EXPECT_EQ(Word(both, 0, 0), Word(both, kNorlBankBOffset, 0));
}

TEST(NorlDefaultImage, ModulesSevenAndFourteenCarrySignedHeadersOfTheirKeys) {
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  std::vector<NorlImageModule> layout;
  NorlImageOptions o;
  BuildNorlDefaultImage(o, &layout);  // unsigned: only for the layout
  for (const NorlImageModule& m : layout) {
    if (m.pointer_word == 0x46) continue;
    const bool orom = m.pointer_word == 0x44;
    // Option ROM: header 660 bytes before the end; NVM module: header first.
    const std::size_t header = m.offset + (orom ? m.size - kTrailingHeaderExtent : 0);
    SCOPED_TRACE(m.pointer_word);
    EXPECT_EQ(Le32(&image[header + 12]), orom ? 7u : 14u);
    EXPECT_EQ(Le32(&image[header + 16]), OXA_MAKER_VENDOR_ID);
    SigningPublicKey key{};
    std::string error;
    ASSERT_TRUE(ReadSigningPublicKey(SigningKeyDirectory() / SigningKeyFileName(0x70002, orom ? 7 : 14), &key, &error))
        << error;
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(header + 128),
                                        image.begin() + static_cast<std::ptrdiff_t>(header + 128 + 256)),
              std::vector<std::uint8_t>(key.modulus, key.modulus + 256));
  }
  // MAC type 0x70001 has no simulation keys: its modules carry the headers
  // with neither a key nor a signature.
  o.signing_mac_type = 0x70001;
  const std::vector<std::uint8_t> unsigned_image = BuildNorlDefaultImage(o);
  EXPECT_EQ(Le32(&unsigned_image[layout[0].offset + 12]), 14u);
  EXPECT_TRUE(std::all_of(unsigned_image.begin() + layout[0].offset + 128,
                          unsigned_image.begin() + layout[0].offset + kSignedHeaderSize,
                          [](std::uint8_t b) { return b == 0; }));
}

// The digest input of a signed module as the signature covers it: the
// header's first 128 bytes, then (trailing header) the 16 bytes after the
// header and the body, or (leading header) everything after the header.
bool SignatureVerifies(std::span<const std::uint8_t> module, bool trailing, std::uint32_t module_id) {
  const std::size_t h = trailing ? module.size() - kTrailingHeaderExtent : 0;
  std::vector<std::uint8_t> input(module.begin() + h, module.begin() + h + 128);
  if (trailing) {
    input.insert(input.end(), module.end() - 16, module.end());
    input.insert(input.end(), module.begin(), module.begin() + h);
  } else {
    input.insert(input.end(), module.begin() + kSignedHeaderSize, module.end());
  }
  std::vector<std::uint8_t> signature(module.begin() + h + 388, module.begin() + h + 644);
  std::reverse(signature.begin(), signature.end());  // the header holds it least significant byte first
  const std::string pem = (SigningKeyDirectory() / SigningKeyFileName(0x70002, module_id)).string();
  std::FILE* file = std::fopen(pem.c_str(), "rb");
  if (file == nullptr) return false;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key != nullptr && ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), input.data(), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Default layout of an 8 MB image: bank A at 0 (bank B erased at 0x10000),
// then two copies each of the NVM module (pointer 0x42 = 0x8020, 256 pages:
// 0x20000 and 0x120000, leading header), the Option ROM (0x44 = 0x8220, 64
// pages: 0x220000 and 0x260000, header 660 bytes before each copy's end) and
// the netlist (0x46 = 0x82A0, 32 pages: 0x2A0000 and 0x2C0000, unsigned).
TEST(NorlDefaultImage, ModuleMapWordsPlaceTheModulesAndTheirHeaders) {
  NorlImageOptions o;
  o.signing_mac_type = 0x70002;
  std::vector<NorlImageModule> layout;
  const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o, &layout);
  const std::vector<std::uint16_t> sr = Bank(image, 0, 0x8000);
  EXPECT_EQ(std::vector<std::uint16_t>(sr.begin() + 0x42, sr.begin() + 0x48),
            (std::vector<std::uint16_t>{0x8020, 0x0100, 0x8220, 0x0040, 0x82A0, 0x0020}));
  struct Expected {
    std::uint16_t pointer_word;
    int copy;
    std::uint32_t offset;
    std::optional<std::uint32_t> header;
  };
  const Expected expected[] = {{0x42, 0, 0x20000, 0x20000},       {0x42, 1, 0x120000, 0x120000},
                               {0x44, 0, 0x220000, 0x25FD6C},     {0x44, 1, 0x260000, 0x29FD6C},
                               {0x46, 0, 0x2A0000, std::nullopt}, {0x46, 1, 0x2C0000, std::nullopt}};
  ASSERT_EQ(layout.size(), std::size(expected));
  for (std::size_t i = 0; i < layout.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout[i].pointer_word, expected[i].pointer_word);
    EXPECT_EQ(layout[i].copy, expected[i].copy);
    EXPECT_EQ(layout[i].offset, expected[i].offset);
    EXPECT_EQ(layout[i].header, expected[i].header);
    EXPECT_EQ(layout[i].active, layout[i].copy == 0);  // word 0 selects no second copy
  }
  // The netlist carries no header at either end.
  for (std::size_t at : {std::size_t{0x2A0000}, 0x2C0000 - kTrailingHeaderExtent, std::size_t{0x2C0000}, 0x2E0000 - kTrailingHeaderExtent})
    EXPECT_NE(Le32(&image[at]), 6u) << at;
}

struct BuildCase {
  const char* name;
  std::uint16_t bank_bits;
};

class NorlSignedBuilds : public ::testing::TestWithParam<BuildCase> {};

TEST_P(NorlSignedBuilds, TheActiveCopyHoldsTheNewBuildAndTheOtherAnOlderOneBothSigned) {
  NorlImageOptions o;
  o.signing_mac_type = 0x70002;
  o.bank_bits = GetParam().bank_bits;
  o.device_id = 0x7A0B;
  o.nvm_security_revision = 5;
  o.orom_security_revision = 0;
  o.build_date = 0x20261224;
  std::vector<NorlImageModule> layout;
  std::vector<std::uint8_t> image = BuildNorlDefaultImage(o, &layout);
  EXPECT_EQ(Word(image, 0, 0), 0x40 | o.bank_bits);
  int signed_copies = 0;
  for (const NorlImageModule& m : layout) {
    if (m.pointer_word == 0x46) continue;
    SCOPED_TRACE(::testing::Message() << "pointer 0x" << std::hex << m.pointer_word << " copy " << m.copy);
    const bool orom = m.pointer_word == 0x44;
    const std::uint16_t bank_bit = orom ? 0x08 : 0x20;
    EXPECT_EQ(m.active, (m.copy == 1) == ((o.bank_bits & bank_bit) != 0));
    ASSERT_TRUE(m.header.has_value());
    const std::uint8_t* h = &image[*m.header];
    EXPECT_EQ(Le32(h + 12), orom ? 7u : 14u);
    EXPECT_EQ(Le16(h + 644), 0x7A0B);                       // device id after the header
    EXPECT_EQ(Le32(h + 60), 0x4C410000u | (orom ? 7u : 14u));  // LAD module id
    EXPECT_EQ(Le32(h + 20), m.active ? 0x20261224u : 0x20250901u);
    const std::uint32_t revision = orom ? 0 : 5;
    EXPECT_EQ(Le32(h + 40), m.active || revision == 0 ? revision : revision - 1);
    std::span<std::uint8_t> module(image.data() + m.offset, m.size);
    EXPECT_TRUE(SignatureVerifies(module, orom, orom ? 7 : 14));
    // The device id is signed: a change breaks the signature.
    image[*m.header + 644] ^= 1;
    EXPECT_FALSE(SignatureVerifies(module, orom, orom ? 7 : 14));
    image[*m.header + 644] ^= 1;
    ++signed_copies;
  }
  EXPECT_EQ(signed_copies, 4);
}

INSTANTIATE_TEST_SUITE_P(BankBits, NorlSignedBuilds,
                         ::testing::Values(BuildCase{"FirstCopies", 0}, BuildCase{"SecondNvmModule", 0x20},
                                           BuildCase{"SecondOptionRom", 0x08}, BuildCase{"SecondOfBoth", 0x28}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

TEST(NorlDefaultImage, LomBitAndAMissingOptionRom) {
  NorlImageOptions o;
  EXPECT_EQ(Word(BuildNorlDefaultImage(o), 0, 0x10) & 0x800, 0);
  o.lom = true;
  o.orom_pages = 0;
  std::vector<NorlImageModule> layout;
  const std::vector<std::uint8_t> image = BuildNorlDefaultImage(o, &layout);
  const std::vector<std::uint16_t> sr = Bank(image, 0, 0x8000);
  EXPECT_EQ(sr[0x10] & 0x800, 0x800);
  EXPECT_EQ(sr[0x44], 0x7FFF);
  EXPECT_EQ(sr[0x45], 0);
  EXPECT_EQ(sr[0x3F], NorlShadowRamChecksum(sr));
  for (const NorlImageModule& m : layout) EXPECT_NE(m.pointer_word, 0x44);
}

}  // namespace
}  // namespace sim::norltest
