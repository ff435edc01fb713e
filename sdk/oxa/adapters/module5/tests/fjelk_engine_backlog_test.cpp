// The CQP request backlog against the model's engine: requests that find
// the four-slot ring full wait in the device's list and are issued oldest
// first once completions give slots back; a failing request ends the
// drain. And the list routines under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv_dispatch.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;

// Checks the circular list on bare stack nodes first, then the device's request list that is built
// on it. The two backlog tests post FPM queries through the device and compare how many sit in the
// list with how many the engine ran, both read by helpers from shared device and bench state. A
// slot comes back only when a completion is taken, so the tests call Wait before each drain that
// is meant to issue something.
TEST(FjelkEngineBacklog, ListKeepsTheOrderOfAppendsAndPopsNothingWhenEmpty) {
  SKARV_LIST_ENTRY head{}, a{}, b{}, c{};
  skarv_list_init(&head);
  EXPECT_EQ(skarv_list_pop_first(&head), nullptr);
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.previous, &head);
  skarv_list_append(&head, &a);
  skarv_list_append(&head, &b);
  skarv_list_append(&head, &c);
  EXPECT_EQ(head.previous, &c);
  // Taking the middle entry out joins its neighbours and nulls its own links; the last test uses
  // that to tell that a request has left the list.
  skarv_list_unlink(&b);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.previous, nullptr);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.previous, &a);
  EXPECT_EQ(skarv_list_pop_first(&head), &a);
  EXPECT_EQ(skarv_list_pop_first(&head), &c);
  EXPECT_TRUE(skarv_list_is_empty(&head));
  EXPECT_EQ(head.previous, &head);
  EXPECT_EQ(skarv_list_pop_first(&head), nullptr);
}

class BacklogRequests {
 public:
  // The requests share one buffer because the tests count commands and look at no query results.
  // The scratch value names the request in its completion: request 2 comes back as 102.
  BacklogRequests(ObjectsBench& bench, std::size_t count) : requests_(count) {
    buffer_ = bench.Dma(128);
    for (std::size_t i = 0; i < count; ++i) {
      SKARV_CQP_REQUEST& r = requests_[i];
      std::memset(&r, 0, sizeof r);
      r.cmd = SKARV_CQP_CMD_QUERY_FPM_VALUES;
      r.object = bench.dev()->cqp;
      r.operands.fpm.va = buffer_.va;
      r.operands.fpm.pa = buffer_.pa;
      r.operands.fpm.hmc_fn_id = bench.dev()->hmc_fn_id;
      r.operands.fpm.scratch = 100 + i;
    }
  }
  SKARV_CQP_REQUEST& operator[](std::size_t i) { return requests_[i]; }

 private:
  // Sized once and not grown afterwards: the device's list links through the elements, so moving
  // them would break it.
  std::vector<SKARV_CQP_REQUEST> requests_;
  FJELK_DMA_MEM buffer_{};
};

// Counts by walking until the head comes round again, so an empty list, whose head points to
// itself, gives 0.
std::size_t BacklogQueued(const SKARV_DEVICE* dev) {
  std::size_t n = 0;
  for (const SKARV_LIST_ENTRY* e = dev->cqp_request_list.next; e != &dev->cqp_request_list; e = e->next) ++n;
  return n;
}

// Counts from an earlier size of the opcode history, so queries that ran before that point are
// left out.
std::size_t BacklogQueries(ObjectsBench& bench, std::size_t from) {
  const std::vector<std::uint8_t>& ran = bench.opcodes();
  return static_cast<std::size_t>(
      std::count(ran.begin() + static_cast<std::ptrdiff_t>(from), ran.end(), SKARV_CQP_OP_QUERY_FPM_VALUES));
}

TEST(FjelkEngineBacklog, RequestsWaitForTheRingAndRunOldestFirst) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  BacklogRequests requests(bench, 6);
  const std::size_t before = bench.opcodes().size();
  const std::uint64_t counted = dev->cqp_cmd_stats[SKARV_CQP_CMD_QUERY_FPM_VALUES];

  // Three run at once (the ring of four keeps one slot free); the rest wait.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(skarv_post_cqp_request(dev, &requests[i]), SKARV_SUCCESS) << i;
  // Posting answers success for a queued request too, so only these counts tell 0 to 2, which ran,
  // from 3 and 4, which wait.
  EXPECT_EQ(BacklogQueries(bench, before), 3u);
  EXPECT_EQ(BacklogQueued(dev), 2u);
  EXPECT_EQ(dev->cqp_cmd_stats[SKARV_CQP_CMD_QUERY_FPM_VALUES], counted + 3);
  EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_SUCCESS) << "still full: nothing runs";
  EXPECT_EQ(BacklogQueued(dev), 2u);

  // One completion taken gives one slot: the oldest waiting request runs,
  // and a new request queues behind the one still waiting even with room.
  SKARV_CCQ_CQE_INFO info{};
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_FPM_VALUES, &info), SKARV_SUCCESS);
  EXPECT_EQ(info.scratch, 100u);
  EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_SUCCESS);
  EXPECT_EQ(BacklogQueries(bench, before), 4u);
  ASSERT_EQ(BacklogQueued(dev), 1u);
  EXPECT_EQ(dev->cqp_request_list.next, &requests[4].links);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_FPM_VALUES, &info), SKARV_SUCCESS);
  EXPECT_EQ(info.scratch, 101u);
  // Four issued and two completed leave two in flight, so a slot is free; request 5 still waits,
  // or it would overtake request 4.
  EXPECT_EQ(skarv_post_cqp_request(dev, &requests[5]), SKARV_SUCCESS);
  EXPECT_EQ(BacklogQueries(bench, before), 4u) << "queued behind request 4";
  EXPECT_EQ(BacklogQueued(dev), 2u);

  // Completions in the order the requests were issued.
  EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_SUCCESS);
  EXPECT_EQ(BacklogQueued(dev), 1u);
  // Taking 102 frees the slot for request 5; the later drains find the list empty and still
  // succeed.
  for (std::uint64_t scratch = 102; scratch < 106; ++scratch) {
    ASSERT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_FPM_VALUES, &info), SKARV_SUCCESS) << scratch;
    EXPECT_EQ(info.scratch, scratch);
    EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_SUCCESS);
  }
  EXPECT_EQ(BacklogQueries(bench, before), 6u);
  EXPECT_TRUE(skarv_list_is_empty(&dev->cqp_request_list));
  EXPECT_EQ(dev->cqp_cmd_stats[SKARV_CQP_CMD_QUERY_FPM_VALUES], counted + 6);
}

TEST(FjelkEngineBacklog, AFailingRequestEndsTheDrainAndLeavesTheRest) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  BacklogRequests requests(bench, 6);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(skarv_post_cqp_request(dev, &requests[i]), SKARV_SUCCESS);
  // Posting still succeeds below because the full ring sends the request to the list unexamined;
  // the command is judged when it is issued.
  requests[4].cmd = 0;  // no such request
  for (std::size_t i = 3; i < 6; ++i) ASSERT_EQ(skarv_post_cqp_request(dev, &requests[i]), SKARV_SUCCESS);
  ASSERT_EQ(BacklogQueued(dev), 3u);
  // Frees all three slots, so the drain stops for the failure and not for lack of room.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_FPM_VALUES), SKARV_SUCCESS);
  const std::size_t before = bench.opcodes().size();
  EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_ERR_NOT_SUPPORTED);
  EXPECT_EQ(BacklogQueries(bench, before), 1u) << "request 3 ran, request 4 failed";
  ASSERT_EQ(BacklogQueued(dev), 1u);
  EXPECT_EQ(dev->cqp_request_list.next, &requests[5].links);
  EXPECT_EQ(requests[4].links.next, nullptr) << "the failed request is off the list";
  EXPECT_EQ(skarv_process_cqp_backlog(dev), SKARV_SUCCESS);
  EXPECT_TRUE(skarv_list_is_empty(&dev->cqp_request_list));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_FPM_VALUES), SKARV_SUCCESS);
}

}  // namespace
