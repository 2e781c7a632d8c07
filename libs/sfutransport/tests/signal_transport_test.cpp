// The signal flow's holder of the reliable transport on the network thread,
// its timer on that thread's timer queue and the manual clock.
#include <gtest/gtest.h>

#include <mutex>

#include "CmClock.h"
#include "CmThread.h"
#include "NovMsgReliableTrpt.h"
#include "NovReliableTimer.h"
#include "beamora/testing/wait.h"
#include "net_support.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;

// Drives the reliable transport through its holder with the test as the network. Channel stands in
// for the layer below and above: units the transport sends land in sent, payloads it delivers land
// in received, and CreateTimer hands it a real timer. Holder and transport are used inside
// OnNetwork, while the test thread moves the manual clock and reads the vectors, so a mutex guards
// both. The holder keeps a pointer to the channel and is stopped and destroyed on the network
// thread before the channel goes out of scope.
class Channel : public p2p::INovReliableTrptOwner, public nov::IPlatformApi {
 public:
  int SendRelUnit(CCmMessageBlock& unit) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(sfutest::Flatten(unit));
    return 0;
  }
  void OnRecvRelData(CCmMessageBlock& data) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(sfutest::Flatten(data));
  }
  void OnSendUnblocked() override {}
  void OnNoResponse() override {}
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& aTimer) override {
    aTimer = std::make_unique<p2p::NovReliableTimer>();
  }
  size_t DataSent() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    // Counts units longer than 11 bytes as data; the expected key frame request below is 16 bytes
    // long and counts.
    for (const auto& s : sent) n += s.size() > 11;
    return n;
  }
  std::mutex mutex;
  std::vector<Bytes> sent;
  std::vector<Bytes> received;
};

class SignalTransport : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  void TearDown() override { CmClock::SetManualForTesting(false); }
};

TEST_F(SignalTransport, KeyFrameRequestIsResentOnTheThreadsTimer) {
  Channel channel;
  auto holder = std::make_unique<p2p::NovMsgReliableTrpt>(&channel);
  p2p::MsgRelTrptConfig cfg;
  cfg.discsec = 10;
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    // EXPECT is used here because a fatal ASSERT needs a function returning void, and this lambda
    // returns a result code.
    EXPECT_EQ(0, holder->Start(cfg, &channel));
    EXPECT_EQ(0, holder->Start(cfg, &channel)) << "a second start keeps the transport";
    CCmMessageBlock* mb = sfutest::ChainOf(sfutest::FromHex("0100"));
    EXPECT_EQ(0, holder->Transport()->SendData(*mb));
    mb->DestroyChained();
    return CM_OK;
  }));
  {
    // The block must release the lock before DataSent runs, since std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(channel.mutex);
    ASSERT_EQ(2u, channel.sent.size());
    EXPECT_EQ(sfutest::FromHex("0c 00 06 00000001 00000001 03 169f 0100"), channel.sent[1]);
  }
  // Unacknowledged: the 25 ms timer resends it once more than 60 ms passed.
  for (int i = 0; i < 4 && channel.DataSent() < 2; ++i) {
    CmClock::Advance(25);
    beamora::testing::WaitUntil([&] { return channel.DataSent() >= 2; }, std::chrono::milliseconds(200));
  }
  EXPECT_EQ(2u, channel.DataSent());
  // The peer's acknowledgement and a message of its own come back through it.
  ASSERT_EQ(CM_OK, sfutest::OnNetwork([&] {
    CCmMessageBlock* ack = sfutest::ChainOf(sfutest::FromHex("0c 00 06 00000002 00000001 03 e1f1 01"));
    holder->Transport()->OnReceiveData(*ack);
    ack->DestroyChained();
    sfutest::TraceCapture capture;
    holder->OnSendUnblocked(holder->Transport());
    EXPECT_TRUE(capture.Contains("Assert failed: false"));
    holder->Stop();
    holder.reset();
    return CM_OK;
  }));
  std::lock_guard<std::mutex> lock(channel.mutex);
  // Of the 15-byte frame fed in above, the last byte alone is payload.
  EXPECT_EQ(std::vector<Bytes>{{0x01}}, channel.received);
}

}  // namespace
