// The retimer's KR training log: every word of the record is the lane's
// answer to its own training-log request, the three entries of each field
// included (the retimer names an entry by the whole request).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module5/tests/jebro_rig.h"

namespace {

using jebro_test::Rig;

// Word of the record and the request data that fills it.
std::vector<std::pair<int, std::uint16_t>> LogRequests() {
  std::vector<std::pair<int, std::uint16_t>> out = {{1, 0xD003}, {10, 0xD002}, {11, 0xD006}, {25, 0xD005}, {26, 0xD004}};
  for (int i = 0; i < 8; ++i) out.push_back({2 + i, static_cast<std::uint16_t>(0xD300 + i)});
  const std::pair<int, std::uint16_t> fields[] = {{13, 0xD00A}, {16, 0xD00B}, {19, 0xD00F}, {22, 0xD00E},
                                                  {27, 0xD008}, {30, 0xD009}, {33, 0xD00D}, {36, 0xD00C}};
  for (const auto& [first, data] : fields)
    for (int i = 0; i < 3; ++i) out.push_back({first + i, static_cast<std::uint16_t>(data | i << 8)});
  return out;
}

TEST(FjelkJebroTrainingLog, EachWordIsTheAnswerToItsOwnRequest) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  for (std::uint8_t lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(static_cast<int>(lane));
    JEBRO_KR_TRAINING_LOG log = {};
    ASSERT_EQ(_OxaFjelkJebroGetKrTrainingLogs(rig.handle(), lane, &log), OXA_SUCCESS) << rig.Log();
    std::set<std::uint16_t> distinct;
    for (const auto& [word, data] : LogRequests()) {
      SCOPED_TRACE(word);
      std::uint16_t answer = 0;
      ASSERT_EQ(_OxaFjelkJebroCallSpicoInterrupt(rig.handle(), static_cast<std::uint8_t>(lane + 1),
                                                 &kJebroSerdesTrainingLog, data, &answer),
                OXA_SUCCESS);
      EXPECT_EQ(log.Words[word], answer);
      distinct.insert(log.Words[word]);
    }
    // 37 requests, 37 different entries: no entry was read in another's place.
    EXPECT_EQ(distinct.size(), LogRequests().size());
    EXPECT_EQ(log.Words[0], 0);
    EXPECT_EQ(log.Words[12], 0);
  }
}

}  // namespace
