// Reading a model's capture file back with tshark, when it is installed:
// the tests that capture frames let it list them and check their sums.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sim_test {

// tshark reads the capture with the extra options: the lines it prints, one
// per frame listed; false when it is not installed.
inline bool Tshark(const std::filesystem::path& capture, const std::string& extra, std::vector<std::string>* lines) {
  if (std::system("which tshark >/dev/null 2>&1") != 0) return false;
  const std::filesystem::path out = capture.string() + ".txt";
  const std::string command =
      "tshark -r '" + capture.string() + "' " + extra + " > '" + out.string() + "' 2>'" + out.string() + ".err'";
  const int rc = std::system(command.c_str());
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  EXPECT_EQ(rc, 0) << command;
  return true;
}

// The frames of a capture file in the classic format, in order; empty when
// the file is missing or not such a capture.
inline std::vector<std::vector<std::uint8_t>> PcapFrames(const std::filesystem::path& capture) {
  std::ifstream in(capture, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto le32 = [&b](std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  std::vector<std::vector<std::uint8_t>> frames;
  if (b.size() < 24 || le32(0) != 0xA1B2C3D4u) return frames;
  for (std::size_t at = 24; at + 16 <= b.size();) {
    const std::size_t length = le32(at + 8);
    if (at + 16 + length > b.size()) break;
    frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at + 16),
                        b.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
    at += 16 + length;
  }
  return frames;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// tshark checks the IPv4 and TCP checksums of every frame: all frames listed,
// and those with a bad sum; false when tshark is not installed.
inline bool TsharkChecksums(const std::filesystem::path& capture, std::vector<std::string>* all,
                            std::vector<std::string>* bad) {
  const std::string checks = "-o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE";
  if (!Tshark(capture, checks, all)) return false;
  return Tshark(capture, checks + " -Y 'ip.checksum.status==\"Bad\" || tcp.checksum.status==\"Bad\"'", bad);
}

}  // namespace sim_test
