// The engines refuse a missing node or parameter record before touching
// anything: 1, as every diagnostics routine answers a missing argument.
#include <gtest/gtest.h>

#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"

namespace {

// Each row is called twice with one argument missing at a time, so an answer of 1 can be put down
// to that argument; the stop flag is valid in both calls.
TEST(DiagEngineArguments, AMissingNodeOrRecordIsRefusedWithOne) {
  // A zeroed node and record only stand for arguments that are present. No adapter is opened, so
  // the refusal has to come before an engine uses the node.
  VOSK_ADAPTER_NODE node{};
  VOSK_TXRX_PARAMETERS p{};
  std::int32_t stop = 0;
  struct Row {
    const char* name;
    OXA_STATUS (*call)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, std::int32_t*);
  };
  // The engines differ in their parameter lists, so each lambda fits one of them to the common
  // signature and fills the remaining arguments with null or 0. The lambdas must stay without
  // captures, or they no longer convert to the plain function pointer in Row.
  const Row rows[] = {
      {"lock-step", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestTransmitAndReceiveLockStep(n, r, nullptr, 0, 0, s);
       }},
      {"offload lock-step", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(n, r, nullptr, 0, 0, s);
       }},
      {"loop", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskTransmitAndReceiveLoop(n, r, nullptr, 0, nullptr, s);
       }},
      {"transmit", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskTransmit(n, r, nullptr, 0, nullptr, s);
       }},
      {"receive", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskReceive(n, r, 0, nullptr, s);
       }},
      {"transmit test", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestTransmit(n, r, nullptr, nullptr, 0, nullptr, s);
       }},
      {"receive test", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestReceive(n, r, nullptr, 0, 0, s);
       }},
      {"fixed-speed transmit", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         // The record is the third argument here and in the fixed-speed receive, not the second as
         // in the rows above.
         return _VoskGenericTestFixedSpeedTransmit(n, nullptr, r, s);
       }},
      {"fixed-speed receive", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestFixedSpeedReceive(n, nullptr, r, s);
       }},
      {"until stopped", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         // The 0 is a destination address passed as an integer, so it means no destination.
         return _VoskGenericTestTransmitAndReceiveUntilStopped(n, r, 0, s);
       }},
      {"same packet and receive", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTransmitAndReceiveSamePacket(n, r, nullptr, 0, nullptr, s);
       }},
      {"same packet", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTransmitSamePacket(n, r, nullptr, 0, nullptr, s);
       }},
      {"blast", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         // This engine takes the address of the stop flag as a 64-bit integer, hence the cast.
         return _VoskCustomBlastTransmit(n, r, nullptr, reinterpret_cast<std::uint64_t>(s));
       }},
      {"blast set-up", [](VOSK_ADAPTER_NODE* n, VOSK_TXRX_PARAMETERS* r, std::int32_t* s) {
         return _VoskGenericTestCustomBlastTransmit(n, r, nullptr, nullptr, nullptr, s);
       }},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(nullptr, &p, &stop), 1u) << row.name << ": no node";
    EXPECT_EQ(row.call(&node, nullptr, &stop), 1u) << row.name << ": no record";
  }
  // These three do not fit the table: the first two take no parameter record, so a missing node is
  // the one case to try, and the third is given a valid record with no node.
  EXPECT_EQ(_VoskGenericTestLink(nullptr, &stop), 1u);
  EXPECT_EQ(_VoskRunDefaultLockStep(nullptr, 1, nullptr, 0, 0, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceive(nullptr, &p, nullptr, nullptr, 0, nullptr, &stop), 1u);
}

}  // namespace
