// The ultrasonic IPC client against testing/app_peer, a second process on the
// real app-communication module: request bodies, replies, notifications.
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_ipc_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "ipc_peer_fixture.h"
#include "marl/base/threading/fiber.h"

namespace {

using namespace marl::ultrasonic_algorithm;
using beamora::testing::LogCapture;

// Covers both directions of the ultrasonic IPC client: calls that go out as JSON bodies under one
// path prefix, and notifications that come in through a subscription. Each request row pairs a
// canned reply with a call and the body it must send. For notifications the peer has to report the
// subscription before it publishes, and a bound signal set passes the data to a callback. A reply
// or a data field of the wrong shape ends as a default value instead of an error.
const std::string kPrefix = "/marl/ultrasonic_algorithm/UltrasonicAlgorithm/";

class UltrasonicIpcClientTest : public marl::audio::test::IpcPeerFixture {
 protected:
  UltrasonicIpcClientTest() : IpcPeerFixture(kPrefix) {}
};

TEST_F(UltrasonicIpcClientTest, RequestsSendTheirArgumentsAndReadTheirReplies) {
  UltrasonicAlgorithm_IpcClient client("");
  UltrasonicConfig config;
  config.frequencyNumber = 2;
  config.frequency = {18000, 19000};
  config.sampleRate = 48000;
  config.dualFreq = {DualFreInfo{18000, 20000}};
  // A row holds the method name, the peer's reply, the call with its own checks, and the body
  // expected. Replies of the wrong kind are included on purpose: "{}" for a list gives an empty
  // list, a string for a number gives 0, and calls without a result ignore text that is not JSON.
  const std::vector<RequestRow> rows{
      {"Encoder", "[]", [&] { EXPECT_TRUE(client.Encoder({18000, 19000}).empty()); }, R"({"frequency":[18000.0,19000.0]})"},
      {"Encoder", "{}", [&] { EXPECT_TRUE(client.Encoder({18000}).empty()); }, R"({"frequency":[18000.0]})"},
      {"Encoder", "[1,-2,3]",
       [&] { EXPECT_EQ(client.Encoder({1}), (std::vector<short>{1, -2, 3})); }, R"({"frequency":[1.0]})"},
      {"DualFreEncoder", "[7]",
       [&] { EXPECT_EQ(client.DualFreEncoder({DualFreInfo{1, 2}}), std::vector<short>{7}); },
       R"({"frequency":[{"frequencyHigh":2.0,"frequencyLow":1.0}]})"},
      {"Decoder", "not json", [&] { client.Decoder({1, -1}); }, R"({"audioData":[1,-1]})"},
      {"SetEncoderConfig", "not json", [&] { client.SetEncoderConfig(config); },
       R"({"config":{"amplitude":0.0,"dataRate":0,"dualFreq":[{"frequencyHigh":20000.0,"frequencyLow":18000.0}],)"
       R"("dualFreqNumber":0,"frameSize":0,"frequency":[18000.0,19000.0],"frequencyNumber":2,"sampleRate":48000}})"},
      {"SetDecoderConfig", "{}", [&] { client.SetDecoderConfig(UltrasonicConfig{}); },
       R"({"config":{"amplitude":0.0,"dataRate":0,"dualFreq":[],"dualFreqNumber":0,"frameSize":0,"frequency":[],)"
       R"("frequencyNumber":0,"sampleRate":0}})"},
      {"GetEncoderConfig", R"({"sampleRate":44100})",
       [&] {
         // The reply names one field; the others must come back as defaults.
         const auto read = client.GetEncoderConfig();
         EXPECT_EQ(read.sampleRate, 44100);
         EXPECT_EQ(read.frequencyNumber, 0);
         EXPECT_TRUE(read.frequency.empty());
         EXPECT_TRUE(read.dualFreq.empty());
       },
       "null"},
      {"GetDecoderConfig", R"({"frameSize":480})", [&] { EXPECT_EQ(client.GetDecoderConfig().frameSize, 480); }, "null"},
      {"GetEncoderAudioLength", "960", [&] { EXPECT_EQ(client.GetEncoderAudioLength(2), 960); }, R"({"signalSize":2})"},
      {"GetEncoderAudioLength", "\"x\"", [&] { EXPECT_EQ(client.GetEncoderAudioLength(3), 0); }, R"({"signalSize":3})"},
  };
  // The rows' lambdas refer to `client` and `config`, so they have to be run while both are in
  // scope.
  ExpectRequestBodies(kPrefix, rows);
}

TEST_F(UltrasonicIpcClientTest, FrequencyDataReachesTheBoundSetTracedAndHostileTextsAreDropped) {
  LogCapture log;
  auto client = std::make_unique<UltrasonicAlgorithm_IpcClient>("");
  // Something published before the peer knows of the subscription would have no receiver, so the
  // test waits for its line first.
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  const std::string path = kPrefix + "GetSignals";
  // Without a bound set a notification is dropped without a trace line.
  auto unbound = std::make_shared<UltrasonicAlgorithmSignals_IpcClient>("");
  unbound->OnNotify(R"({"signal":"onFrequencyData","data":{"frequencyData":[9]}})");
  EXPECT_EQ(log.Count("onFrequencyData="), 0);

  auto signals = std::make_shared<UltrasonicAlgorithmSignals>();
  // The callback fills `seen` on the callback executor while the test thread polls it.
  std::mutex mutex;
  std::vector<std::vector<int>> seen;
  auto connection = signals->onFrequencyData.Connect(
      [&](const std::vector<int>& data) {
        std::lock_guard lock(mutex);
        seen.push_back(data);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test");
  client->SetSignals(signals);
  // Five texts, three emissions. The first two are no JSON object and are dropped; a frequencyData
  // that is a string or absent gives an empty list; the last one arrives whole. The result is {},
  // {}, {3, 17}, in the order published.
  for (const char* text : {"{not json", "[1,2]", R"({"signal":"onFrequencyData","data":{"frequencyData":"x"}})",
                           R"({"signal":"onFrequencyData","data":{}})",
                           R"({"signal":"onFrequencyData","data":{"frequencyData":[3,17]}})"}) {
    ASSERT_TRUE(peer.Publish(path, text));
  }
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return seen.size() == 3;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{}, {}, {3, 17}}));
  }
  // The trace shows the data as it was received: "{}" appears for the text without frequencyData,
  // while the one holding "x" is not counted here although it also gave an empty list.
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onFrequencyData={}"}), 1);
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onFrequencyData={\"frequencyData\":[3,17]}"}),
            1);
  connection.Disconnect();
  // Destroying the client ends its subscription, which the peer confirms with a line of its own.
  client.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
}

}  // namespace
