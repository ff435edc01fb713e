// The firmware's pipeline package commands: download (0x0C40) under the
// global configuration resource, read-back of sections (0x0C41), updates
// (0x0C42) under the change resource, and the package list (0x0C43).
#include <algorithm>
#include <cstdio>

#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_firmware_answer.h"

namespace sim {

namespace {

// A refused buffer goes back with the error offset and information in its
// first two 32-bit words.
std::vector<std::uint8_t> WithError(std::span<const std::uint8_t> input, const NorlPackageAnswer& answer) {
  std::vector<std::uint8_t> out(input.begin(), input.end());
  // Pads a short buffer so that both error words fit: an empty input comes back as 8 bytes. A
  // longer one keeps its length and loses only its first 8 bytes to the error.
  if (out.size() < 8) out.resize(8, 0);
  norl_answer_bytes::Put32(&out[0], answer.error_offset);
  norl_answer_bytes::Put32(&out[4], answer.error_info);
  return out;
}

}  // namespace

void NorlFirmware::DownloadPackage(Answer& a) {
  const std::optional<Hold> h = LiveHold(kNorlResourceGlobalConfig);
  // The hold must be live, belong to this channel and be for writing. The result is passed to the
  // pipeline, which forms the return code, so a missing hold is not refused here.
  const bool held = h && h->agent == a.channel && h->access == kNorlAccessWrite;
  const bool last = (a.P8(16) & 0x01) != 0;
  const NorlPackageAnswer answer = pipeline_.Download(a.input, last, held);
  // Depends on Download having recorded this buffer, a refused one included, because back() needs
  // a list that is not empty.
  const std::uint32_t index = pipeline_.downloads().back().index;
  char line[128];
  a.rc = answer.rc;
  if (answer.rc != 0) {
    a.Output(WithError(a.input, answer));
    std::snprintf(line, sizeof(line), "package buffer %u refused: code %u off %u inf %u", index, answer.rc,
                  answer.error_offset, answer.error_info);
    Log(line);
    return;
  }
  std::snprintf(line, sizeof(line), "package buffer %u taken%s", index, last ? " (last)" : "");
  Log(line);
  // Elements are marked only once the last buffer is accepted; a refused one has already returned
  // above.
  if (last) {
    MarkPipelineElements();
    Log("package applied");
  }
}

void NorlFirmware::UpdatePackage(Answer& a) {
  const std::optional<Hold> h = LiveHold(kNorlResourceChangeLock);
  // Unlike a download, an update takes a hold of either access kind, as long as this channel has
  // it.
  const bool held = h && h->agent == a.channel;
  const NorlPackageAnswer answer = pipeline_.Update(a.input, held);
  a.rc = answer.rc;
  if (answer.rc != 0) {
    a.Output(WithError(a.input, answer));
    char line[96];
    std::snprintf(line, sizeof(line), "package update refused: code %u off %u inf %u", answer.rc, answer.error_offset,
                  answer.error_info);
    Log(line);
  }
}

void NorlFirmware::UploadSection(Answer& a) {
  std::vector<std::uint8_t> out;
  const NorlPackageAnswer answer = pipeline_.Upload(a.input, out);
  a.rc = answer.rc;
  // Section bytes go out only on success; a refusal carries just the code.
  if (answer.rc == 0) a.Output(std::move(out));
}

void NorlFirmware::PackageInfoList(Answer& a) { a.Output(pipeline_.InfoList()); }

// Marks as taken the pool elements that the applied package occupies, so the element pools agree
// with the pipeline tables. Marks are only ever set here, never cleared, so those from before
// stay.
void NorlFirmware::MarkPipelineElements() {
  for (int b = 0; b < kNorlPipelineBlocks; ++b) {
    const NorlBlockShape& shape = NorlPipelineBlock(b);
    // Each block has its own pair of element types, eight apart: block 2 uses 88 for profiles and
    // 89 for TCAM entries.
    const auto profile_type = static_cast<std::uint16_t>(72 + 8 * b);
    const auto tcam_type = static_cast<std::uint16_t>(73 + 8 * b);
    std::vector<bool>& profiles = elements_[profile_type];
    // Growing the pool keeps earlier marks and adds free elements. It must reach at least
    // shape.profiles, since the loop below indexes it by profile number.
    profiles.resize(NorlPipelinePoolSize(profile_type, config_.element_pool), false);
    for (std::uint16_t p = 0; p < shape.profiles; ++p) {
      const std::vector<NorlFvWord> words = pipeline_.field_vector(b, static_cast<std::uint8_t>(p));
      // A profile counts as used when at least one word of its field vector differs from the
      // default.
      if (std::any_of(words.begin(), words.end(), [](const NorlFvWord& w) { return w != NorlFvWord{}; }))
        profiles[p] = true;
    }
    std::vector<bool>& tcam = elements_[tcam_type];
    tcam.resize(NorlPipelinePoolSize(tcam_type, config_.element_pool), false);
    for (std::uint16_t i = 0; i < shape.tcam_entries; ++i)
      if (pipeline_.tcam(b, i) != NorlTcamEntry{}) tcam[i] = true;
  }
}

}  // namespace sim
