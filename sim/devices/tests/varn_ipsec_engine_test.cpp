// The 10G IPsec engines: the transmit engine seals an AH or ESP frame with
// its SA's key, the receive engine recognises a frame only when SPI, address,
// protocol, key and value all match; segments advance their sequence words.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/varn_ipsec.h"

namespace {

constexpr std::uint32_t kSpi = 0x1234;
constexpr std::uint32_t kDestination = 0x0A000007;
constexpr std::uint32_t kSa = 3;

std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// Tables as the SDK programs them: IP entry 0 the destination, SPI entry kSa
// on it, key entry kSa, transmit SA kSa; both engines on.
void Program(sim::VarnIpsec& e, std::uint32_t mode, std::uint32_t key0 = 0x11111111) {
  const std::uint32_t write = 0x80000001;
  for (std::uint32_t w = 0; w < 4; ++w) e.Write(0x8E04 + 4 * w, w == 3 ? Swap(kDestination) : 0);
  e.Write(0x8E00, write | 2);
  e.Write(0x8E14, Swap(kSpi));
  e.Write(0x8E18, 0);
  e.Write(0x8E00, write | 4 | kSa << 3);
  for (std::uint32_t w = 0; w < 4; ++w) e.Write(0x8E1C + 4 * w, key0 + w);
  e.Write(0x8E2C, 0x5A17);
  e.Write(0x8E30, mode);
  e.Write(0x8E00, write | 6 | kSa << 3);
  for (std::uint32_t w = 0; w < 4; ++w) e.Write(0x8908 + 4 * w, 0x11111111 + w);
  e.Write(0x8904, 0x5A17);
  e.Write(0x8900, write | kSa << 3);
}

void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Ethernet, IPv4 to kDestination, then a 40-byte AH header (sequence at 8,
// a 64-bit value at 12, the 16-byte integrity value at 24) or an 8-byte ESP header, 40 payload bytes (ESP: the last 16 its value).
std::vector<std::uint8_t> Frame(bool esp) {
  const std::size_t security = esp ? 8 : 40;
  std::vector<std::uint8_t> f(14 + 20 + security + 40, 0);
  f[12] = 0x08;
  f[14] = 0x45;
  const std::size_t total = 20 + security + 40;
  f[16] = static_cast<std::uint8_t>(total >> 8);
  f[17] = static_cast<std::uint8_t>(total);
  f[23] = esp ? 50 : 51;
  Put32(f, 26, 0xC0A80001);
  Put32(f, 30, kDestination);
  const std::size_t h = 34;
  if (esp) {
    Put32(f, h, kSpi);
    Put32(f, h + 4, 7);
  } else {
    f[h] = 6;
    f[h + 1] = 8;  // (8 + 2) * 4 = 40 bytes
    Put32(f, h + 4, kSpi);
    Put32(f, h + 8, 7);
  }
  for (std::size_t i = h + security; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
  return f;
}

TEST(VarnIpsecEngines, ASealedFrameIsRecognisedOnlyWhileEverythingMatches) {
  struct Case {
    const char* name;
    bool esp;
    std::uint32_t mode;                                  // the receive key entry's mode
    void (*spoil)(std::vector<std::uint8_t>&, sim::VarnIpsec&);  // after sealing
    bool recognised;
  };
  const Case cases[] = {
      {"AH", false, 0x1, nullptr, true},
      {"ESP", true, 0x5, nullptr, true},
      {"ESP, encrypted", true, 0xD, nullptr, true},
      {"AH payload changed", false, 0x1, [](auto& f, auto&) { f[70] ^= 1; }, false},
      {"ESP payload changed", true, 0x5, [](auto& f, auto&) { f[45] ^= 1; }, false},
      {"AH value changed", false, 0x1, [](auto& f, auto&) { f[34 + 39] ^= 1; }, false},
      {"source changed", false, 0x1, [](auto& f, auto&) { f[29] ^= 1; }, false},
      {"destination changed", false, 0x1, [](auto& f, auto&) { f[33] ^= 1; }, false},
      {"unknown SPI", false, 0x1, [](auto& f, auto&) { f[34 + 7] ^= 1; }, false},
      {"entry not valid", false, 0x0, nullptr, false},
      {"ESP on an AH entry", true, 0x1, nullptr, false},
      {"AH on an ESP entry", false, 0x5, nullptr, false},
      {"receive engine off", false, 0x1, [](auto&, auto& e) { e.Write(0x8E00, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::VarnIpsec e({});
    Program(e, c.mode);
    std::vector<std::uint8_t> f = Frame(c.esp);
    const std::vector<std::uint8_t> before = f;
    e.Seal(f, kSa);
    const std::size_t value = c.esp ? f.size() - 16 : 34 + 24;
    EXPECT_NE(std::vector<std::uint8_t>(f.begin() + value, f.begin() + value + 16),
              std::vector<std::uint8_t>(before.begin() + value, before.begin() + value + 16));
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + value),
              std::vector<std::uint8_t>(before.begin(), before.begin() + value))
        << "only the value is written";
    if (c.spoil != nullptr) c.spoil(f, e);
    EXPECT_EQ(e.Recognise(f, f.size()), c.recognised);
  }
}

// A frame whose IP packet runs past the bytes given is not recognised.
TEST(VarnIpsecEngines, APacketPastTheEndIsNotRecognised) {
  sim::VarnIpsec e({});
  Program(e, 0x1);
  std::vector<std::uint8_t> f = Frame(false);
  e.Seal(f, kSa);
  EXPECT_TRUE(e.Recognise(f, f.size()));
  EXPECT_FALSE(e.Recognise(f, f.size() - 1));
}

// The receive key differs from the transmit key, the engine seals with a
// wrong key, or it inserts nothing: never recognised.
TEST(VarnIpsecEngines, KeysAndKnobsDecide) {
  {
    sim::VarnIpsec e({});
    Program(e, 0x1, 0x22222222);
    std::vector<std::uint8_t> f = Frame(false);
    e.Seal(f, kSa);
    EXPECT_FALSE(e.Recognise(f, f.size()));
  }
  for (int knob = 0; knob < 2; ++knob) {
    sim::VarnIpsecConfig config;
    (knob == 0 ? config.wrong_key : config.value_not_inserted) = true;
    sim::VarnIpsec e(config);
    Program(e, 0x1);
    std::vector<std::uint8_t> f = Frame(false);
    const std::vector<std::uint8_t> before = f;
    e.Seal(f, kSa);
    EXPECT_EQ(f == before, knob == 1);
    EXPECT_FALSE(e.Recognise(f, f.size())) << knob;
  }
  sim::VarnIpsecConfig config;
  config.unrecognised = true;
  sim::VarnIpsec e(config);
  Program(e, 0x1);
  std::vector<std::uint8_t> f = Frame(false);
  e.Seal(f, kSa);
  EXPECT_FALSE(e.Recognise(f, f.size()));
}

// Segment n advances the sequence number and the 64-bit value behind it by n
// before sealing (AH at 8 and 12, ESP at 4 and 8); segment 0 keeps them.
TEST(VarnIpsecEngines, SegmentsAdvanceTheirSequenceWords) {
  for (const bool esp : {false, true}) {
    for (const std::uint32_t segment : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << (esp ? "ESP" : "AH") << " segment " << segment);
      sim::VarnIpsec e({});
      Program(e, esp ? 0x5 : 0x1);
      std::vector<std::uint8_t> f = Frame(esp);
      const std::size_t sequence = 34 + (esp ? 4 : 8);
      for (std::size_t i = 4; i < 11; ++i) f[sequence + i] = 0;
      f[sequence + 11] = 0xFF;  // the 64-bit value's low byte: the carry moves on
      e.Seal(f, kSa, segment);
      EXPECT_EQ(f[sequence + 3], 7 + segment);
      EXPECT_EQ(f[sequence + 11], static_cast<std::uint8_t>(0xFF + segment));
      EXPECT_EQ(f[sequence + 10], segment != 0 ? 1 : 0);
      EXPECT_TRUE(e.Recognise(f, f.size()));
    }
  }
}

// A frame behind a VLAN tag: sealed at its own place and recognised.
TEST(VarnIpsecEngines, ATaggedFrameIsSealedBehindItsTag) {
  sim::VarnIpsec e({});
  Program(e, 0x1);
  std::vector<std::uint8_t> f = Frame(false);
  const std::uint8_t tag[4] = {0x81, 0x00, 0x00, 0x05};
  f.insert(f.begin() + 12, tag, tag + 4);
  const std::vector<std::uint8_t> before = f;
  e.Seal(f, kSa);
  const std::size_t value = 38 + 24;
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + value),
            std::vector<std::uint8_t>(before.begin(), before.begin() + value));
  EXPECT_NE(std::vector<std::uint8_t>(f.begin() + value, f.begin() + value + 16),
            std::vector<std::uint8_t>(before.begin() + value, before.begin() + value + 16));
  EXPECT_TRUE(e.Recognise(f, f.size()));
}

// An IP entry that holds more than the IPv4 destination (its first word set)
// is not the frame's: not recognised.
TEST(VarnIpsecEngines, AnEntryWithOtherAddressWordsIsNotTheFrames) {
  for (std::uint32_t word = 0; word < 3; ++word) {
    sim::VarnIpsec e({});
    Program(e, 0x1);
    for (std::uint32_t w = 0; w < 4; ++w) e.Write(0x8E04 + 4 * w, w == 3 ? Swap(kDestination) : w == word ? 1 : 0);
    e.Write(0x8E00, 0x80000001 | 2);
    std::vector<std::uint8_t> f = Frame(false);
    e.Seal(f, kSa);
    EXPECT_FALSE(e.Recognise(f, f.size())) << "word " << word;
  }
}

}  // namespace
