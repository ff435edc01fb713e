// The responder paths across a 1G cable that the other suites leave: both
// adapters linked together (at the asked speed, or not at all when the far
// ends share no speed), the peer sender/responder test over its speed passes
// and the responder's fabric-tag echo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/src/tests/diag_cable_pair.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

constexpr OXA_STATUS kPeerNoLink = 0xC86A2008;
constexpr std::uint32_t kPeer100Full = 8, kPeer1000Full = 32;

// The debug log of a test, in the machine's folder.
class PeerLog {
 public:
  explicit PeerLog(const std::filesystem::path& folder, std::uint32_t mask) : path_(folder / "peer.log") {
    std::filesystem::remove(path_);
    EXPECT_EQ(OxaOpenDebugLogFile(path_.c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }
  ~PeerLog() { Close(); }
  std::string Text() {
    Close();
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  void Close() {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  std::filesystem::path path_;
};

VOSK_LINK_SETTINGS PeerAdvertising(std::uint32_t speeds) {
  VOSK_LINK_SETTINGS s{};
  s.Size = sizeof s;
  s.AutoNegotiation = 1;
  s.AdvertisedSpeedDuplex = speeds;
  return s;
}

std::uint32_t PeerLinkSpeed(VOSK_ADAPTER_NODE* node) {
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  if (OxaGetLinkState(node->AdapterHandle, &state) != OXA_SUCCESS || state.LinkEstablished == 0) return 0;
  return state.LinkSpeedDuplex;
}

class ResponderLinkTest : public DiagCablePairTest {};

// Both ends reset and linked with the settings: the link comes up at the
// one speed they advertise.
TEST_F(ResponderLinkTest, LinkingBothAdaptersBringsTheLinkUpAtTheAdvertisedSpeed) {
  for (const std::uint32_t speed : {kPeer100Full, kPeer1000Full}) {
    VOSK_LINK_SETTINGS settings = PeerAdvertising(speed);
    std::int32_t stop = 0;
    EXPECT_TRUE(_VoskLinkBothAdapters(sender(), responder(), &settings, &stop)) << speed;
    EXPECT_EQ(PeerLinkSpeed(sender()), speed);
    EXPECT_EQ(PeerLinkSpeed(responder()), speed);
  }
  // A stop ends it before any attempt.
  VOSK_LINK_SETTINGS settings = PeerAdvertising(kPeer1000Full);
  std::int32_t stop = 1;
  EXPECT_FALSE(_VoskLinkBothAdapters(sender(), responder(), &settings, &stop));
}

// Either node or the parameters missing: 1, and nothing is linked.
TEST_F(ResponderLinkTest, ThePeerTestNeedsBothNodesAndItsParameters) {
  VOSK_TXRX_PARAMETERS p{};
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestPeerSenderResponder(nullptr, responder(), &p, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestPeerSenderResponder(sender(), nullptr, &p, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestPeerSenderResponder(sender(), responder(), nullptr, &stop), 1u);
  VOSK_LINK_SETTINGS settings = PeerAdvertising(kPeer1000Full);
  EXPECT_FALSE(_VoskLinkBothAdapters(sender(), nullptr, &settings, &stop));
  EXPECT_FALSE(_VoskLinkBothAdapters(nullptr, responder(), &settings, &stop));
}

// The responder loop with the fabric tag: the frame is taken 8 bytes into
// the buffer and echoed 8 bytes longer, the tag in front (its second word 0),
// the echoed frame behind it with its addresses swapped.
TEST_F(ResponderLinkTest, TheFabricTagEchoCarriesTheTagInFrontOfTheSwappedFrame) {
  Start();
  ASSERT_EQ(OxaSetPromiscuousMode(sender()->AdapterHandle, 0x7), OXA_SUCCESS);
  VOSK_TXRX_PARAMETERS p{};
  p.TxQueueNumber = 0;
  p.DontResetAdapter = 1;
  p.DontStartAdapter = 1;
  p.AddFabricTag = 1;
  std::int32_t stop = 0;
  OXA_STATUS result = 1;
  std::thread loop([&] { result = _VoskGenericTestResponder(responder(), &p, nullptr, &stop); });
  std::vector<std::uint8_t> frame(200);
  std::memcpy(frame.data(), responder()->MacAddress, 6);
  std::memcpy(frame.data() + 6, sender()->MacAddress, 6);
  frame[12] = 0x88;
  frame[13] = 0xB5;
  for (std::size_t i = 14; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_EQ(OxaTransmitDataAndConfirm(sender()->AdapterHandle, frame.data(), static_cast<std::uint32_t>(frame.size()), 0,
                                      nullptr),
            OXA_SUCCESS);
  std::vector<std::uint8_t> echo(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  std::uint32_t length = 0;
  for (int k = 0; k < 200 && length == 0; ++k) {
    std::uint32_t waiting = 0;
    if (OxaGetReceiveResourceCount(sender()->AdapterHandle, &waiting) == OXA_SUCCESS && waiting != 0) {
      length = VOSK_PACKET_BUFFER_SIZE;
      if (OxaReceiveData(sender()->AdapterHandle, echo.data(), &length, nullptr) != OXA_SUCCESS) length = 0;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic_ref<std::int32_t>(stop).store(1, std::memory_order_relaxed);
  loop.join();
  (void)OxaSetPromiscuousMode(sender()->AdapterHandle, 0);
  ASSERT_EQ(length, frame.size() + 8) << "the echo is 8 bytes longer";
  for (int i = 4; i < 8; ++i) EXPECT_EQ(echo[i], 0) << "the tag's second word, byte " << i;
  EXPECT_EQ(echo[0] | echo[1], 0) << "the first word's lower half";
  EXPECT_TRUE(std::equal(sender()->MacAddress, sender()->MacAddress + 6, echo.begin() + 8)) << "back to the sender";
  EXPECT_TRUE(std::equal(responder()->MacAddress, responder()->MacAddress + 6, echo.begin() + 14)) << "from the responder";
  EXPECT_TRUE(std::equal(frame.begin() + 12, frame.end(), echo.begin() + 20)) << "the rest as sent";
  EXPECT_EQ(responder()->Statistics.PacketsReceived, 1u);
}

// Far ends that take only 10 Mb/s.
class ResponderTenOnlyTest : public DiagCablePairTest {
 protected:
  static void SetUpTestSuite() {
    const nlohmann::json line = {{"partner_speeds", {10}}};
    OpenPair(line, line);
  }
};

TEST_F(ResponderTenOnlyTest, LinkingBothAdaptersGivesUpAfterThreeAttempts) {
  PeerLog log(machine_->directory(), 0x20);
  VOSK_LINK_SETTINGS settings = PeerAdvertising(kPeer100Full);
  std::int32_t stop = 0;
  EXPECT_FALSE(_VoskLinkBothAdapters(sender(), responder(), &settings, &stop));
  const std::string text = log.Text();
  EXPECT_EQ(PeerLog::Count(text, "Resetting both adapters\n"), 3u);
  for (const char* line : {"Could not link at speed 8... resetting and retrying - previous link attempts 0\n",
                           "Could not link at speed 8... resetting and retrying - previous link attempts 2\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The peer test runs one dual-adapter pass per speed both adapters can do,
// slowest first, with that pass's count: the 10 Mb/s pass sends its 500
// packets and passes; the 100 Mb/s pass cannot link and ends the test.
TEST_F(ResponderTenOnlyTest, ThePeerTestPassesAtTenAndEndsWhereNoLinkComes) {
  PeerLog log(machine_->directory(), 0x20);
  VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(1);
  ASSERT_NE(p, nullptr);
  p->PacketSize = 64;
  p->TxQueueNumber = 0;
  p->RxQueueNumber = 0;
  p->VerifyReceiveData = 1;
  p->PacketVerifyPercentage = 100;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestPeerSenderResponder(sender(), responder(), p, &stop), kPeerNoLink);
  EXPECT_EQ(p->PacketsToSend, 5000u) << "the second pass's count";
  EXPECT_EQ(p->DontResetAdapter, 1u);
  EXPECT_EQ(p->DontStartAdapter, 1u);
  EXPECT_EQ(sender()->Statistics.PacketsSent, 500u);
  EXPECT_EQ(sender()->Statistics.PacketsReceived, 500u);
  EXPECT_EQ(sender()->Statistics.VerificationErrors, 0u);
  OxaFreeMemory(p, __FILE__, __LINE__);
  const std::string text = log.Text();
  for (const char* line : {"Link 10mbit entered for testing\n", "Link 100mbit entered for testing\n",
                           "Link 1 gbit entered for testing\n",
                           "Pass 0 of VoskTestDualAdapterSenderResponder returned code 0x00000000",
                           "Linking at speed 1 (0=10, 1=100, 2=1gb, 3=10gb)\n", "Breaking out due to no link\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("Linking at speed 2 "), std::string::npos) << "no pass after the failed one";
}

}  // namespace
