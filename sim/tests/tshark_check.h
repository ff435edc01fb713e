// Reading a model's capture file back with tshark: the tests that capture
// frames let it list them, check their sums and report what it finds wrong
// with each frame. tshark is a test dependency (scripts/deps.sh installs it):
// when it is missing every helper fails the calling test with a message and
// returns false, so no check is skipped silently. Each helper runs tshark
// once over the whole capture file.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace sim_test {

inline bool TsharkInstalled() {
  static const bool installed = std::system("command -v tshark >/dev/null 2>&1") == 0;
  return installed;
}

// tshark reads the capture with the extra options: the lines it prints, one
// per frame listed. False, with the calling test failed, when tshark is not
// installed or does not end well.
inline bool Tshark(const std::filesystem::path& capture, const std::string& extra, std::vector<std::string>* lines) {
  if (!TsharkInstalled()) {
    ADD_FAILURE() << "tshark is not installed (scripts/deps.sh installs it); cannot check " << capture;
    return false;
  }
  const std::filesystem::path out = capture.string() + ".txt";
  const std::string command =
      "tshark -r '" + capture.string() + "' " + extra + " > '" + out.string() + "' 2>'" + out.string() + ".err'";
  const int rc = std::system(command.c_str());
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  if (rc != 0) {
    std::ifstream err(out.string() + ".err");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << command << " ended with " << rc << ":\n" << text;
    return false;
  }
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
// and those with a bad sum (two runs over the file).
inline bool TsharkChecksums(const std::filesystem::path& capture, std::vector<std::string>* all,
                            std::vector<std::string>* bad) {
  const std::string checks = "-o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE";
  if (!Tshark(capture, checks, all)) return false;
  return Tshark(capture, checks + " -Y 'ip.checksum.status==\"Bad\" || tcp.checksum.status==\"Bad\"'", bad);
}

// Every check tshark can make on a test frame: the IPv4, TCP and UDP
// checksums, the SCTP CRC-32C, and UDP port 1023 decoded as VXLAN. TCP
// sequence analysis is off: test frames are not one conversation.
inline const std::string kTsharkAllChecks =
    "-o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE "
    "-o 'sctp.checksum:CRC 32c' -o tcp.analyze_sequence_numbers:FALSE -d udp.port==1023,vxlan";
// For a capture whose frames all end in their frame check sequence.
inline const std::string kTsharkFcsChecks = "-o eth.fcs:Always -o eth.check_fcs:TRUE";

// One frame as tshark dissected it.
struct TsharkFrame {
  std::string protocols;              // frame.protocols, e.g. "eth:ethertype:ip:tcp"
  std::vector<std::string> problems;  // expert items of warning or error severity
  std::vector<std::string> fields;    // the values of the fields asked for, in order
};

namespace tshark_detail {

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Expert severities and groups as tshark prints them.
inline constexpr std::uint32_t kSeverityMask = 0x00F00000;
inline constexpr std::uint32_t kSeverityWarning = 0x00600000;
inline constexpr std::uint32_t kGroupMask = 0xFF000000;
inline constexpr std::uint32_t kGroupSequence = 0x02000000;

}  // namespace tshark_detail

// One tshark run over the capture with the options: per frame its protocols,
// the expert items it reports as warnings or errors (bad checksums,
// malformed frames, length faults; sequence-analysis items aside) and the
// values of the fields (several occurrences joined by ','). False, with the
// test failed, when tshark is missing or fails.
inline bool TsharkFrames(const std::filesystem::path& capture, const std::string& options,
                         const std::vector<std::string>& fields, std::vector<TsharkFrame>* frames) {
  std::string extra = options + " -T fields -E separator=/t -E occurrence=a -E aggregator='|' -e frame.protocols"
                      " -e _ws.expert.severity -e _ws.expert.group -e _ws.expert.message";
  for (const std::string& field : fields) extra += " -e " + field;
  std::vector<std::string> lines;
  if (!Tshark(capture, extra, &lines)) return false;
  for (const std::string& line : lines) {
    std::vector<std::string> columns = tshark_detail::Split(line, '\t');
    columns.resize(4 + fields.size());
    TsharkFrame frame;
    frame.protocols = columns[0];
    const std::vector<std::string> severities = tshark_detail::Split(columns[1], '|');
    const std::vector<std::string> groups = tshark_detail::Split(columns[2], '|');
    const std::vector<std::string> messages = tshark_detail::Split(columns[3], '|');
    for (std::size_t i = 0; i < severities.size() && i < groups.size(); ++i) {
      const auto severity = static_cast<std::uint32_t>(std::stoul(severities[i]));
      const auto group = static_cast<std::uint32_t>(std::stoul(groups[i]));
      if ((severity & tshark_detail::kSeverityMask) < tshark_detail::kSeverityWarning) continue;
      if ((group & tshark_detail::kGroupMask) == tshark_detail::kGroupSequence) continue;
      frame.problems.push_back(i < messages.size() ? messages[i] : "expert item " + groups[i]);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string value = columns[4 + i];
      for (char& c : value) if (c == '|') c = ',';
      frame.fields.push_back(value);
    }
    frames->push_back(frame);
  }
  return true;
}

}  // namespace sim_test
