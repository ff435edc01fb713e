// Replays the seed corpus of the packet-generator fuzz target through its
// check on a node of the default simulated machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "diagnostics/src/fuzz/generate_check.h"
#include "diagnostics/src/tests/packet_txrx_node.h"

namespace packet_generate_fuzz_seeds_test {

namespace fs = std::filesystem;

class PacketGenerateFuzzSeeds : public PacketTxrxNodeTest {};

TEST_F(PacketGenerateFuzzSeeds, GenerateCorpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/generate";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::map<std::string, std::uint16_t> lengths;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const generate_check::Result result = generate_check::Check(
        node_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    lengths[name] = result.length;
  }
  EXPECT_GE(lengths.size(), 12u);
  // A few seeds whose frame length is known.
  EXPECT_EQ(lengths["diagnostic-crc.bin"], 60);
  EXPECT_EQ(lengths["ftag-pattern.bin"], 68);
  EXPECT_EQ(lengths["tcp-ipv4-info.bin"], 120);
  EXPECT_EQ(lengths["payload-copy.bin"], 300);
  EXPECT_EQ(lengths["ipv6-udp-tagged.bin"], 16384);
  // Larger than the buffer holds: nothing is built.
  EXPECT_EQ(lengths["oversize-tagged.bin"], 0);
  // Preset headers pushed over a caller's complete frame make a stack the
  // header writers refuse.
  EXPECT_EQ(lengths["full-stack.bin"], 0);
}

}  // namespace packet_generate_fuzz_seeds_test
