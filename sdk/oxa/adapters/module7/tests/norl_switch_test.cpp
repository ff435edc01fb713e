// The VSI table and commands, the switch configuration, the switch resources,
// destination rules and thresholds of the 100G hardware code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_firmware_fixture.h"

namespace norl_test {
namespace {

// Fixture for the tests that need a working admin queue. The resource, destination rule and
// threshold tests use it too, and the switch configuration fixture builds on it.
class NorlVsiTable : public NorlFirmwareTest {
 protected:
  // A fatal assertion inside the base SetUp returns from that function alone, so the check is
  // needed to keep the queue from being opened on a half-built fixture.
  void SetUp() override {
    NorlFirmwareTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
  }
  // Returns copies in arrival order, so an index counts commands of this opcode and not all
  // commands. The vector is a temporary: a pointer into it is good until the end of the full
  // expression, which is enough for a direct norl_desc_get16 call but not for keeping.
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> seen;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) seen.push_back(c);
    }
    return seen;
  }
};

TEST_F(NorlVsiTable, TheLastHandleIsAcceptedAndTheNextRefusedEverywhere) {
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  // The table has 768 handles, 0 to 767, so this is the highest one that can be used.
  ASSERT_EQ(norl_add_vsi(&hw_, 767, &ctx, nullptr), NORL_SUCCESS);
  EXPECT_TRUE(norl_vsi_handle_valid(&hw_, 767));
  ASSERT_NE(norl_vsi_ctx_of(&hw_, 767), nullptr);
  EXPECT_EQ(norl_hw_vsi_num(&hw_, 767), ctx.vsi_num);
  // The successful add left its own command in the record. Clearing it here lets the empty check
  // below prove that the three refused calls sent nothing.
  dev().ClearCommands();
  EXPECT_EQ(norl_add_vsi(&hw_, 768, &ctx, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_update_vsi(&hw_, 768, &ctx, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_free_vsi(&hw_, 768, &ctx, false, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, 768), nullptr);
  EXPECT_FALSE(norl_vsi_handle_valid(&hw_, 768));
  // 766 is within range but was never added, so validity means a filled entry and not just a
  // number below 768.
  EXPECT_FALSE(norl_vsi_handle_valid(&hw_, 766));
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(norl_free_vsi(&hw_, 767, &ctx, false, nullptr), NORL_SUCCESS);
  EXPECT_FALSE(norl_vsi_handle_valid(&hw_, 767));
  EXPECT_TRUE(fw().VsisInUse().empty());
}

// The second add does reach the firmware and gets a new number, but the record already under the
// handle is kept. Its number is replaced, while info and flags still hold what the first add put
// there.
TEST_F(NorlVsiTable, AnAddUnderAHandleInUseChangesOnlyTheNumber) {
  NORL_VSI_CTX first{};
  first.alloc_from_pool = 1;
  first.info[5] = 0x11;
  ASSERT_EQ(norl_add_vsi(&hw_, 5, &first, nullptr), NORL_SUCCESS);
  NORL_VSI_CTX* entry = norl_vsi_ctx_of(&hw_, 5);
  ASSERT_NE(entry, nullptr);
  // The table holds a record of its own, not the caller's structure, so the caller's context may
  // go out of scope after an add.
  EXPECT_NE(entry, &first);
  const std::uint16_t first_number = entry->vsi_num;
  NORL_VSI_CTX second{};
  second.alloc_from_pool = 1;
  second.info[5] = 0x22;
  second.flags = 0x7;
  ASSERT_EQ(norl_add_vsi(&hw_, 5, &second, nullptr), NORL_SUCCESS);
  // The entry is reused in place, so a pointer taken before the second add still points to the
  // live record.
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, 5), entry);
  EXPECT_NE(entry->vsi_num, first_number);
  EXPECT_EQ(entry->vsi_num, second.vsi_num);
  // 0x11 comes from the first add. The 0x22 and the flags 0x7 of the second request never reach
  // the entry.
  EXPECT_EQ(entry->info[5], 0x11);
  EXPECT_EQ(entry->flags, 0);
}

TEST_F(NorlVsiTable, ThePoolFlagDecidesWhetherTheNumberIsSent) {
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ctx.vsi_num = 40;
  ctx.flags = 0x3;
  ASSERT_EQ(norl_aq_add_vsi(&hw_, &ctx, nullptr), NORL_SUCCESS);
  ASSERT_EQ(CommandsOf(0x0210).size(), 1u);
  // With the pool flag set the word at byte 16 is zero, although vsi_num held 40: neither the
  // number nor the 0x8000 bit goes out. The word at byte 22 carries the flags.
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0210)[0].desc, 16), 0);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0210)[0].desc, 22), 3);
  ctx.alloc_from_pool = 0;
  // The number is set again because a successful add writes the firmware's number into the
  // context.
  ctx.vsi_num = 40;
  ASSERT_EQ(norl_aq_add_vsi(&hw_, &ctx, nullptr), NORL_SUCCESS);
  // A number chosen by the caller is sent with bit 15 set, here 0x8000 | 40 = 0x8028.
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0210)[1].desc, 16), 0x8000 | 40);
  EXPECT_EQ(ctx.vsi_num, 40);
  // The two counts come from the answer to the second add: 2 in use and 766 left make up the 768
  // VSIs.
  EXPECT_EQ(ctx.vsis_allocd, 2);
  EXPECT_EQ(ctx.vsis_unallocated, 766);
  // The properties block went to the firmware unchanged.
  EXPECT_EQ(CommandsOf(0x0210)[1].buffer.size(), 128u);
}

TEST_F(NorlVsiTable, NumberBitsAboveTheTenthAreDropped) {
  Knob wide;
  wide.opcode = 0x0210;
  // Bytes 16 and 17 of the answer become 05 FC, which reads as 0xFC05 in little-endian order.
  // Keeping the low ten bits gives 0x005, both in the caller's context and in the table.
  wide.patches = {{16, {0x05, 0xFC}}};
  dev().AddKnob(wide);
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ASSERT_EQ(norl_add_vsi(&hw_, 9, &ctx, nullptr), NORL_SUCCESS);
  EXPECT_EQ(ctx.vsi_num, 0x005);
  EXPECT_EQ(norl_hw_vsi_num(&hw_, 9), 0x005);
}

// The keep flag concerns the firmware's side alone. The command carries it as 1 in the word at
// byte 18, and the firmware goes on listing the number, yet the handle becomes free in the table.
TEST_F(NorlVsiTable, FreeingWithTheKeepFlagStillEmptiesTheEntry) {
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ASSERT_EQ(norl_add_vsi(&hw_, 2, &ctx, nullptr), NORL_SUCCESS);
  // The number is saved before the free because the emptied entry can no longer supply it.
  const std::uint16_t number = ctx.vsi_num;
  NORL_VSI_CTX request{};
  ASSERT_EQ(norl_free_vsi(&hw_, 2, &request, true, nullptr), NORL_SUCCESS);
  ASSERT_EQ(CommandsOf(0x0213).size(), 1u);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0213)[0].desc, 16), 0x8000 | number);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0213)[0].desc, 18), 1);
  EXPECT_FALSE(norl_vsi_handle_valid(&hw_, 2));
  EXPECT_EQ(fw().VsisInUse(), std::vector<std::uint16_t>{number});
}

// The entry is emptied only after the firmware has agreed. Were it dropped on a refusal, the
// handle would no longer lead to a VSI the firmware still holds.
TEST_F(NorlVsiTable, AFailedFreeKeepsTheEntry) {
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ASSERT_EQ(norl_add_vsi(&hw_, 2, &ctx, nullptr), NORL_SUCCESS);
  Knob refuse;
  refuse.opcode = 0x0213;
  refuse.return_code = 2;
  dev().AddKnob(refuse);
  NORL_VSI_CTX request{};
  EXPECT_EQ(norl_free_vsi(&hw_, 2, &request, false, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_TRUE(norl_vsi_handle_valid(&hw_, 2));
}

TEST_F(NorlVsiTable, UpdatesAndQueriesUseTheTablesNumber) {
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ctx.info[0] = 0xAB;
  ASSERT_EQ(norl_add_vsi(&hw_, 1, &ctx, nullptr), NORL_SUCCESS);
  // The request leaves vsi_num at 0. The update looks up the number by handle and writes it back
  // into the request, which the check after the call relies on.
  NORL_VSI_CTX change{};
  change.info[0] = 0xCD;
  ASSERT_EQ(norl_update_vsi(&hw_, 1, &change, nullptr), NORL_SUCCESS);
  EXPECT_EQ(change.vsi_num, ctx.vsi_num);
  EXPECT_EQ(fw().VsiInfo(ctx.vsi_num)[0], 0xCD);
  NORL_VSI_CTX query{};
  // The query works on a firmware number and not on a handle, so the caller has to supply it.
  query.vsi_num = ctx.vsi_num;
  ASSERT_EQ(norl_aq_get_vsi_params(&hw_, &query, nullptr), NORL_SUCCESS);
  EXPECT_EQ(query.info[0], 0xCD);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0212)[0].desc, 16), 0x8000 | ctx.vsi_num);
}

// Handle 0 holds a pointer to a structure on this test's stack, while handle 1 holds a record the
// table made. Forgetting must clear both entries without releasing the first, since freeing stack
// memory would corrupt the heap.
TEST_F(NorlVsiTable, StoredRecordsAreBorrowedAndNeverFreed) {
  NORL_VSI_CTX own{};
  own.vsi_num = 8;
  norl_store_vsi_ctx(&hw_, 0, &own);
  NORL_VSI_CTX added{};
  added.alloc_from_pool = 1;
  ASSERT_EQ(norl_add_vsi(&hw_, 1, &added, nullptr), NORL_SUCCESS);
  // Queue contexts belong to the table's care in both kinds of record.
  own.lan_q_ctx[3] = static_cast<NORL_LAN_Q_CTX*>(norl_malloc(64));
  norl_vsi_ctx_of(&hw_, 1)->lan_q_ctx[0] = static_cast<NORL_LAN_Q_CTX*>(norl_malloc(64));
  // The result is the size of the table, 768, and not the number of entries that were filled,
  // which is two here.
  EXPECT_EQ(norl_forget_all_vsi_ctx(&hw_), 768u);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, 0), nullptr);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, 1), nullptr);
  // The borrowed record itself survives, but its queue context pointer has been cleared, so its
  // owner must not expect to find the context afterwards.
  EXPECT_EQ(own.lan_q_ctx[3], nullptr);
  EXPECT_EQ(own.vsi_num, 8);
}

// ---- switch configuration ----

class NorlSwitchConfig : public NorlVsiTable {
 protected:
  // Sets up the port records that reading the configuration fills in. Some tests expect 0 in
  // fields that nothing has set, so they depend on norl_malloc returning zeroed memory.
  void Ports(std::uint32_t count) {
    hw_.num_ports = static_cast<std::uint8_t>(count);
    hw_.port_info = static_cast<NORL_PORT_INFO*>(norl_malloc(count * sizeof(NORL_PORT_INFO)));
    for (std::uint32_t i = 0; i < count; ++i) hw_.port_info[i].hw = &hw_;
    // 255 stands for no number known yet. Replacing it is not logged, whereas replacing a real
    // number is.
    hw_.fw_vsi_num = 255;
  }
  // Joins the elements in the given order, which is the order in which the firmware reports them.
  static std::vector<std::uint8_t> Elements(std::initializer_list<std::vector<std::uint8_t>> list) {
    std::vector<std::uint8_t> all;
    for (const auto& e : list) all.insert(all.end(), e.begin(), e.end());
    return all;
  }
};

TEST_F(NorlSwitchConfig, AsManyPortsAsExpectedFillTheRecordsAndOneMoreIsRefused) {
  // Physical ports get their phys_port and its valid flag in this mode. Without it the number
  // would go to virt_port.
  hw_.switch_mode = 1;
  // The first element type is a physical port, the second a virtual port, and 2 is a VSI. In the
  // virtual port's element 0x105 loses its upper bits and becomes port 0x05, and 0x8003 splits
  // into the VF bit 0x8000 and function number 3.
  Ports(3);
  fw().SetSwitchElements(Elements({SwitchElement(0, 4, 1, 2), SwitchElement(1, 0x105, 1, 0x8003),
                                   SwitchElement(0, 6, 2, 0), SwitchElement(2, 9)}));
  ASSERT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.port_info[0].phys_port, 4);
  EXPECT_EQ(hw_.port_info[0].flags & NORL_PORT_FLAG_PHYS_PORT_VALID, NORL_PORT_FLAG_PHYS_PORT_VALID);
  EXPECT_EQ(hw_.port_info[0].pf_vf_num, 2);
  EXPECT_EQ(hw_.port_info[1].virt_port, 0x05);
  // A virtual port has no physical number, which is recorded as 255 with the valid flag clear.
  EXPECT_EQ(hw_.port_info[1].phys_port, 255);
  EXPECT_EQ(hw_.port_info[1].flags & NORL_PORT_FLAG_PHYS_PORT_VALID, 0);
  EXPECT_EQ(hw_.port_info[1].flags & NORL_PORT_FLAG_IS_VF, NORL_PORT_FLAG_IS_VF);
  EXPECT_EQ(hw_.port_info[1].pf_vf_num, 3);
  EXPECT_EQ(hw_.port_info[2].swid, 2);
  EXPECT_EQ(hw_.port_info[2].dflt_vsi_num, 255);
  EXPECT_EQ(hw_.fw_vsi_num, 9);
  // The number went from 255 to 9, a first assignment, so no message is expected.
  EXPECT_EQ(Log().find("fw_vsi_num"), std::string::npos);

  // Four port elements meet three records. The fourth has to be refused, because storing it would
  // write past the end of the array.
  fw().SetSwitchElements(Elements({SwitchElement(0, 4), SwitchElement(0, 5), SwitchElement(0, 6),
                                   SwitchElement(1, 7)}));
  EXPECT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "more ports than expected\n"), 1);
}

TEST_F(NorlSwitchConfig, ASecondVsiElementReplacesTheNumberAndSaysSo) {
  Ports(1);
  // Type 3 is skipped. VSI 8 replaces 255 silently and VSI 12 then replaces 8, so exactly one
  // message mentions the number.
  fw().SetSwitchElements(Elements({SwitchElement(0, 0), SwitchElement(2, 8), SwitchElement(3, 1),
                                   SwitchElement(2, 12)}));
  ASSERT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.fw_vsi_num, 12);
  EXPECT_EQ(Count(Log(), "fw_vsi_num 8 -> 12\n"), 1);
  EXPECT_EQ(Count(Log(), "fw_vsi_num"), 1);
}

TEST_F(NorlSwitchConfig, ALongConfigurationIsReadPieceByPiece) {
  Ports(1);
  std::vector<std::uint8_t> elements = SwitchElement(0, 0);
  // With the port this makes 701 elements. At 341 to a buffer the reads start at 0, 341 and 682,
  // and the last returns 19. Even values of i are VSIs and odd ones are skipped, so the last
  // number stored is 698.
  for (int i = 0; i < 700; ++i) {
    const std::vector<std::uint8_t> vsi = SwitchElement(i % 2 ? 3 : 2, static_cast<std::uint16_t>(i));
    elements.insert(elements.end(), vsi.begin(), vsi.end());
  }
  fw().SetSwitchElements(elements);
  ASSERT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
  const std::vector<SeenCommand> reads = CommandsOf(0x0200);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(norl_desc_get16(&reads[0].desc, 18), 0);
  EXPECT_EQ(norl_desc_get16(&reads[1].desc, 18), 341);
  EXPECT_EQ(norl_desc_get16(&reads[2].desc, 18), 682);
  EXPECT_EQ(hw_.fw_vsi_num, 698);
}

TEST_F(NorlSwitchConfig, AnElementCountPastTheBufferIsNotFollowed) {
  Ports(1);
  // A full buffer (341 elements) and a count that claims far more.
  std::vector<std::uint8_t> elements = SwitchElement(0, 0);
  for (int i = 1; i < 341; ++i) {
    const std::vector<std::uint8_t> ignored = SwitchElement(3, static_cast<std::uint16_t>(i));
    elements.insert(elements.end(), ignored.begin(), ignored.end());
  }
  fw().SetSwitchElements(elements);
  Knob count;
  count.opcode = 0x0200;
  // The count at byte 20 becomes 65535 while the buffer holds 341 elements. The loop has to be
  // bounded by the buffer, or it would read far beyond its end.
  count.patches = {{20, {0xFF, 0xFF}}};
  dev().AddKnob(count);
  EXPECT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(0x0200).size(), 1u);
}

TEST_F(NorlSwitchConfig, AContinuationThatDoesNotAdvanceEndsTheReading) {
  Ports(1);
  std::vector<std::uint8_t> elements = SwitchElement(0, 0);
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::uint8_t> invalid = SwitchElement(3, 0);
    elements.insert(elements.end(), invalid.begin(), invalid.end());
  }
  fw().SetSwitchElements(elements);
  Knob stuck;
  stuck.opcode = 0x0200;
  // The first answer passes unchanged and sends the reader on to 341. The second then names 341
  // again, so following it would fetch the same piece over and over.
  stuck.skip = 1;
  stuck.times = 3;  // a reading that followed it would ask three times and go on
  stuck.patches = {{18, {0x55, 0x01}}};  // 341: where this piece started
  dev().AddKnob(stuck);
  EXPECT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(CommandsOf(0x0200).size(), 2u);
  // The earlier knob still has applications left and would otherwise alter the second reading as
  // well.
  dev().ClearKnobs();
  Knob back;
  back.opcode = 0x0200;
  back.patches = {{18, {0x00, 0x00}}};
  back.skip = 1;
  // A continuation of 0 ends the reading normally.
  dev().ClearCommands();
  dev().AddKnob(back);
  EXPECT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(0x0200).size(), 2u);
}

TEST_F(NorlSwitchConfig, PortRecordsTakeOnlyPortTypes) {
  Ports(1);
  hw_.port_info[0].phys_port = 33;
  // Type 2 is a VSI and not a port, so the call logs a message and leaves the record as it was:
  // virt_port stays 0 and phys_port stays 33.
  norl_init_port_info(hw_.port_info, 7, 2, 1, 1, false);
  EXPECT_EQ(Count(Log(), "incorrect VSI/port type received\n"), 1);
  EXPECT_EQ(hw_.port_info[0].virt_port, 0);
  EXPECT_EQ(hw_.port_info[0].phys_port, 33);
  // Outside switch mode a physical port keeps its physical number unset.
  norl_init_port_info(hw_.port_info, 7, 0, 1, 1, false);
  EXPECT_EQ(hw_.port_info[0].phys_port, 33);
  EXPECT_EQ(hw_.port_info[0].virt_port, 7);
}

// A bad element does not cut its own piece short; the rest of that piece is still printed. The
// error then prevents the next read, although 402 elements would need two.
TEST_F(NorlSwitchConfig, TheDumpStopsAfterThePieceWithABadElement) {
  std::vector<std::uint8_t> elements = Elements({SwitchElement(0, 1, 0, 0x8002), SwitchElement(3, 0)});
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::uint8_t> vsi = SwitchElement(2, static_cast<std::uint16_t>(i));
    elements.insert(elements.end(), vsi.begin(), vsi.end());
  }
  fw().SetSwitchElements(elements);
  EXPECT_EQ(norl_dump_sw_cfg(&hw_), NORL_ERR_CFG);
  EXPECT_EQ(CommandsOf(0x0200).size(), 1u);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "\tphy_port = 1\n"), 1);
  EXPECT_EQ(Count(log, "\tvf_id = 2\n"), 1);
  EXPECT_EQ(Count(log, "\tincorrect vsi/port type\n"), 1);
  // The first piece has 341 elements, of which one is the port and one the bad element, leaving
  // 339 VSIs. The indexes therefore end at 340.
  EXPECT_EQ(Count(log, "\tvsi_num = "), 339);
  EXPECT_NE(log.find("element[340]\n"), std::string::npos);
  EXPECT_EQ(log.find("element[341]\n"), std::string::npos);
}

// ---- resources ----

TEST_F(NorlVsiTable, LargeActionsOfThreeAndFourActionsShareOneType) {
  std::uint16_t id = 0;
  // One action takes type 10, two take type 11, and both three and four take type 12, hence the
  // two elements found there.
  for (std::uint16_t actions : {1, 2, 3, 4}) ASSERT_EQ(norl_alloc_lg_act(&hw_, &id, actions), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(10).size(), 1u);
  EXPECT_EQ(dev().ElementsInUse(11).size(), 1u);
  EXPECT_EQ(dev().ElementsInUse(12).size(), 2u);
  dev().ClearCommands();
  EXPECT_EQ(norl_alloc_lg_act(&hw_, &id, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_alloc_lg_act(&hw_, &id, 5), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
}

TEST_F(NorlVsiTable, VebsComeWithTheirCounterAndGoBackTogether) {
  std::uint16_t veb = 0;
  std::uint16_t counter = 0;
  ASSERT_EQ(norl_alloc_veb(&hw_, true, true, &veb, &counter), NORL_SUCCESS);
  const std::vector<SeenCommand> allocs = CommandsOf(0x0208);
  // The VEB is requested first and the counter second. Bit 0x80 of the type marks a shared
  // resource, so 0x87 is type 7 shared, while the counter is asked for as type 0 without that bit.
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(allocs[0].buffer[0], 0x87);  // VEB, shared
  EXPECT_EQ(allocs[1].buffer[0], 0x00);  // VEB counter
  EXPECT_EQ(dev().ElementsInUse(7), std::vector<std::uint16_t>{veb});
  EXPECT_EQ(dev().ElementsInUse(0), std::vector<std::uint16_t>{counter});
  ASSERT_EQ(norl_free_veb(&hw_, veb, counter), NORL_SUCCESS);
  EXPECT_TRUE(dev().ElementsInUse(7).empty());
  EXPECT_TRUE(dev().ElementsInUse(0).empty());
  std::uint16_t count_id = 0;
  // A standalone counter is type 1, a different resource from the VEB counter of type 0.
  ASSERT_EQ(norl_alloc_counter(&hw_, &count_id), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(1), std::vector<std::uint16_t>{count_id});
  ASSERT_EQ(norl_free_counter(&hw_, count_id), NORL_SUCCESS);
  EXPECT_TRUE(dev().ElementsInUse(1).empty());
}

TEST_F(NorlVsiTable, ARefusedCounterLeavesTheVebAllocated) {
  Knob refuse;
  refuse.opcode = 0x0208;
  // The VEB request passes and the counter request after it is refused. The call reports an error,
  // yet one element of type 7 remains allocated.
  refuse.skip = 1;
  refuse.return_code = 16;
  dev().AddKnob(refuse);
  std::uint16_t veb = 0;
  std::uint16_t counter = 0;
  EXPECT_EQ(norl_alloc_veb(&hw_, true, false, &veb, &counter), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(dev().ElementsInUse(7).size(), 1u);
}

TEST_F(NorlVsiTable, ResourceListsCheckTheirBuffers) {
  std::vector<std::uint8_t> buffer(1280);
  std::uint16_t entries = 0;
  EXPECT_EQ(norl_aq_get_res_alloc(&hw_, &entries, nullptr, 1280, nullptr), NORL_ERR_BAD_PTR);
  // 1280 bytes is the smallest buffer accepted, so 1279 fails, and with a different code than a
  // null buffer does.
  EXPECT_EQ(norl_aq_get_res_alloc(&hw_, &entries, buffer.data(), 1279, nullptr), NORL_ERR_INVAL_SIZE);
  EXPECT_TRUE(dev().Commands().empty());
  ASSERT_EQ(norl_aq_get_res_alloc(&hw_, &entries, buffer.data(), 1280, nullptr), NORL_SUCCESS);
  EXPECT_EQ(entries, 2);

  // Four descriptors of two bytes each need 8 bytes, which makes 7 too small.
  std::vector<std::uint8_t> descs(8);
  std::uint16_t next = 10;
  EXPECT_EQ(norl_aq_get_res_descs(&hw_, 4, descs.data(), 7, 5, true, &next, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_get_res_descs(&hw_, 4, nullptr, 8, 5, true, &next, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(Count(Log(), "norl_aq_get_res_descs\n"), 2);
  ASSERT_EQ(norl_aq_get_res_descs(&hw_, 4, descs.data(), 8, 5, true, &next, nullptr), NORL_SUCCESS);
  // Starting at 10, four entries cover 10 to 13, so next moves to 14. Byte 6 is the low byte of
  // the fourth entry, 13. The type goes out as 0x85, which is type 5 with the shared bit 0x80.
  EXPECT_EQ(next, 14);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x020A)[0].desc, 16), 0x85);
  EXPECT_EQ(descs[6], 13);
}

// ---- destination rules and thresholds ----

TEST_F(NorlVsiTable, DestinationRulesCheckTheirEntriesBeforeSending) {
  const NORL_DEST_RULE_ENTRY entries[] = {{3, 1}, {700, 0}};
  std::uint16_t rule = NORL_DEST_RULE_NEW;
  // Type 6 is refused with entries and type 1 without them, while type 5 is not supported at all
  // and gets a different error.
  EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, 6, 0, 2, entries, nullptr, &rule), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, 1, 0, 0, nullptr, nullptr, &rule), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, 5, 0, 0, nullptr, nullptr, &rule), NORL_ERR_OUT_OF_RANGE);
  EXPECT_EQ(Count(Log(), "Error due to unsupported rule_type 5\n"), 1);
  // 768 is one past the highest VSI number, and the check comes before any command is sent.
  const NORL_DEST_RULE_ENTRY wide[] = {{768, 1}};
  EXPECT_EQ(norl_aq_add_update_dest_rule(&hw_, 2, 0, 1, wide, nullptr, &rule), NORL_ERR_OUT_OF_RANGE);
  EXPECT_EQ(Count(Log(), "Error VSI index (768) out-of-range\n"), 1);
  EXPECT_TRUE(dev().Commands().empty());

  // The rule variable is both input and output. It goes in as NORL_DEST_RULE_NEW, sent as 0 in the
  // word at byte 16, and comes back with the number the firmware assigned.
  ASSERT_EQ(norl_aq_add_update_dest_rule(&hw_, 1, 9, 2, entries, nullptr, &rule), NORL_SUCCESS);
  EXPECT_EQ(rule, 0);
  // The second field of an entry becomes bit 15 of its word: {3, 1} is sent as 0x8003 and {700, 0}
  // as plain 700.
  EXPECT_EQ(fw().DestRuleEntries(0), (std::vector<std::uint16_t>{0x8003, 700}));
  // The descriptor is copied because several statements read it after the temporary vector is
  // gone.
  const NORL_AQ_DESC sent = CommandsOf(0x0260)[0].desc;
  EXPECT_EQ(norl_desc_get16(&sent, 16), 0);
  EXPECT_EQ(norl_desc_get16(&sent, 18), 1);
  EXPECT_EQ(norl_desc_get16(&sent, 20), 2);
  EXPECT_EQ(norl_desc_get16(&sent, 22), 9);
  // The rule variable now holds 0, so this call updates rule 0. Bit 0x80 marks an existing rule
  // and gives 0x80 | 0.
  ASSERT_EQ(norl_aq_add_update_dest_rule(&hw_, 2, 9, 1, entries, nullptr, &rule), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0260)[1].desc, 16), 0x80);
  std::uint16_t other = NORL_DEST_RULE_NEW;
  ASSERT_EQ(norl_aq_add_update_dest_rule(&hw_, 7, 0, 0, nullptr, nullptr, &other), NORL_SUCCESS);
  EXPECT_EQ(other, 1);

  // Rule numbers run from 0 to 63.
  EXPECT_EQ(norl_aq_delete_dest_rule(&hw_, 64, false, nullptr), NORL_ERR_OUT_OF_RANGE);
  // With the keep flag, sent as 1 in the word at byte 20, rule 1 stays in use. Rule 0, deleted
  // without it, is gone at the end.
  ASSERT_EQ(norl_aq_delete_dest_rule(&hw_, 1, true, nullptr), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(0x0261)[0].desc, 20), 1);
  ASSERT_EQ(norl_aq_delete_dest_rule(&hw_, 0, false, nullptr), NORL_SUCCESS);
  EXPECT_EQ(fw().DestRulesInUse(), std::vector<std::uint16_t>{1});
}

TEST_F(NorlVsiTable, ThresholdsKeepNineteenBits) {
  // Both thresholds are cut to bits 0 to 18, so 0xFFFFFFFF becomes 0x7FFFF and 0x12345 fits
  // unchanged. The control word passes whole.
  ASSERT_EQ(norl_aq_set_sw_thresholds(&hw_, 0xFFFFFFFF, 0x12345, 0xABCDEF01), NORL_SUCCESS);
  EXPECT_EQ(fw().Thresholds(), (std::vector<std::uint32_t>{0x7FFFF, 0x12345, 0xABCDEF01}));
  // Reading masks as well: 0xFFF80001 leaves 1, and 0x80000 is bit 19 alone, which leaves 0.
  fw().SetThresholds(0xFFF80001, 0x80000, 0x5);
  std::uint32_t first = 0;
  // Starting at 9 shows that the 0 found later was really written by the call.
  std::uint32_t second = 9;
  std::uint32_t control = 0;
  ASSERT_EQ(norl_aq_get_sw_thresholds(&hw_, &first, &second, &control), NORL_SUCCESS);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(control, 5u);
  // Each output pointer may be null, and the query still succeeds.
  EXPECT_EQ(norl_aq_get_sw_thresholds(&hw_, nullptr, nullptr, nullptr), NORL_SUCCESS);
}

}  // namespace
}  // namespace norl_test
