// An RSS fault of the switch, set through the machine description: the n-th
// frame it hashes is written back with a wrong hash (bit 0 inverted), while
// its queue still follows the right one.
#include <cstdint>

#include "sim/devices/swiv_datapath.h"

namespace sim {

void SwivRssFaultsRead(const Fields& model, SwivDatapathConfig* config) {
  config->rss_wrong_hash_frame = model.Unsigned("rss_wrong_hash_frame", 0, 1u << 30);
}

void SwivRssFaultsWriteBack(SwivDatapathState& dp, std::uint32_t* hash) {
  ++dp.frames_hashed;
  if (dp.config.rss_wrong_hash_frame != 0 && dp.frames_hashed == dp.config.rss_wrong_hash_frame) *hash ^= 1u;
}

}  // namespace sim
