// The remote-input object's sending half: one transport Send per message,
// each parsed back whole, and the bytes as protoc --decode_raw reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/command.h"
#include "corvane/remoteinput/remote_input.h"
#include "schema/remote_input_event.pb.h"

namespace corvane::remoteinput {
namespace {

class RecordingTransport : public RemoteInputTransport {
 public:
  void Send(const uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mutex);
    sends.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  std::vector<eventdefine::RemoteInputEvent> Events() {
    std::lock_guard lock(mutex);
    std::vector<eventdefine::RemoteInputEvent> events;
    for (const auto& bytes : sends) {
      eventdefine::RemoteInputEvent e;
      EXPECT_TRUE(e.ParseFromString(bytes)) << bytes.size();
      events.push_back(e);
    }
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> sends;
};

struct ObjectDeleter {
  void operator()(RemoteInput* object) const { RemoteInput::Destroy(object); }
};
using Object = std::unique_ptr<RemoteInput, ObjectDeleter>;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(RemoteInputSender, EachSendIsOneWholeMessage) {
  Object object(RemoteInput::Create());
  ASSERT_TRUE(object);
  // Before a transport: the sends answer as the object without one does.
  EXPECT_FALSE(object->SendMouse({1, 2, 3, 4, 5}));
  EXPECT_TRUE(object->UpdateScreenInfo({}));
  EXPECT_TRUE(object->Ack({}));
  auto transport = std::make_shared<RecordingTransport>();
  ASSERT_TRUE(object->SetTransport(transport));

  const int64_t before = NowMs();
  EXPECT_TRUE(object->SendWheel({0, -3}));
  EXPECT_TRUE(object->SendMouse({1, -10, 20, 1920, 1080}));
  EXPECT_TRUE(object->SendKey({0x61, 38, true}));
  EXPECT_TRUE(object->SendKey({0xFF25, 100, true}));  // followed by its key-up at once
  EXPECT_TRUE(object->UpdateScreenInfo({1, 2, ShareMode_Smooth, true}));
  EXPECT_TRUE(object->ModifyScreenInfo({1, ShareMode_HighDefinition, false}));
  const std::string text = "." + std::string(299, 'm');  // '.' is no field tag: read as text
  EXPECT_TRUE(object->Ack({7, text}));
  const int64_t after = NowMs();

  const auto events = transport->Events();
  ASSERT_EQ(events.size(), 8u);
  using E = eventdefine::RemoteInputEvent;
  EXPECT_EQ(events[0].event_case(), E::kWheelEvent);
  EXPECT_EQ(events[0].wheelevent().vertical(), -3);
  EXPECT_GE(events[0].timestamp(), before);
  EXPECT_LE(events[0].timestamp(), after);
  EXPECT_EQ(events[1].mouseevent().x(), -10);
  EXPECT_EQ(events[1].mouseevent().height(), 1080);
  EXPECT_FALSE(events[1].mouseevent().flag());
  EXPECT_EQ(events[2].keyevent().keysym(), 0x61);
  EXPECT_TRUE(events[3].keyevent().down());
  EXPECT_EQ(events[4].keyevent().keysym(), 0xFF25);
  EXPECT_EQ(events[4].keyevent().keycode(), 100);
  EXPECT_FALSE(events[4].keyevent().down());
  EXPECT_EQ(events[5].updatescreeninfoevent().count(), 2);
  EXPECT_EQ(events[5].updatescreeninfoevent().sharemode(), eventdefine::ShareMode_Smooth);
  EXPECT_EQ(events[6].event_case(), E::kModifyScreenInfoEvent);
  EXPECT_EQ(events[7].ackmsg().message(), text);

  // An independent reader sees the acknowledgement as field 9 with its text.
  const auto decoded = beamora::testing::RunCommand({"protoc", "--decode_raw"}, transport->sends[7]);
  EXPECT_NE(decoded.output.find("9 {\n  1: 7\n  2: \".mmmm"), std::string::npos) << decoded.output;
}

// Messages of every length around a chunk's end each go out alone.
TEST(RemoteInputSender, MessagesEndingOnAChunkBoundaryAreSentAtOnce) {
  Object object(RemoteInput::Create());
  auto transport = std::make_shared<RecordingTransport>();
  object->SetTransport(transport);
  std::vector<std::size_t> lengths;
  for (int n = 60; n <= 220; ++n) {
    ASSERT_TRUE(object->Ack({1, std::string(static_cast<std::size_t>(n), 'x')}));
    std::lock_guard lock(transport->mutex);
    ASSERT_EQ(transport->sends.size(), static_cast<std::size_t>(n - 59)) << n;
    lengths.push_back(transport->sends.back().size());
  }
  EXPECT_NE(std::find(lengths.begin(), lengths.end(), 100u), lengths.end());
  EXPECT_NE(std::find(lengths.begin(), lengths.end(), 200u), lengths.end());
  for (const auto& e : transport->Events()) EXPECT_EQ(e.ackmsg().bizcode(), 1);
}

TEST(RemoteInputSender, ANewTransportTakesOverAndResetEndsSending) {
  Object object(RemoteInput::Create());
  auto first = std::make_shared<RecordingTransport>();
  auto second = std::make_shared<RecordingTransport>();
  object->SetTransport(first);
  object->SendWheel({1, 1});
  object->SetTransport(second);
  object->SendWheel({2, 2});
  EXPECT_EQ(first->sends.size(), 1u);  // nothing more, and no empty send at the switch
  ASSERT_EQ(second->sends.size(), 1u);
  EXPECT_EQ(second->Events()[0].wheelevent().horizon(), 2);

  // Keys pressed are let go in keycode order, with the keysym last sent down.
  object->SendKey({0x62, 12, true});
  object->SendKey({0x63, 12, true});
  object->SendKey({0x61, 5, true});
  EXPECT_TRUE(object->ReleaseAllKeys());
  auto events = second->Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4].keyevent().keycode(), 5);
  EXPECT_EQ(events[5].keyevent().keysym(), 0x63);
  EXPECT_FALSE(events[5].keyevent().down());

  object->Reset();
  EXPECT_FALSE(object->SendMouse({}));
  object->SetTransport(first);
  EXPECT_TRUE(object->SendMouse({}));
  EXPECT_EQ(first->sends.size(), 2u);
}

TEST(RemoteInputSender, TwoThreadsSendWholeMessages) {
  Object object(RemoteInput::Create());
  auto transport = std::make_shared<RecordingTransport>();
  object->SetTransport(transport);
  auto run = [&](int32_t lane) {
    for (int i = 0; i < 1000; ++i) object->SendMouse({lane, i, i, 1920, 1080});
  };
  std::thread a(run, 1), b(run, 2);
  a.join();
  b.join();
  const auto events = transport->Events();
  ASSERT_EQ(events.size(), 2000u);
  int next[3] = {0, 0, 0};
  for (const auto& e : events) {
    const int lane = e.mouseevent().buttons();
    ASSERT_TRUE(lane == 1 || lane == 2);
    EXPECT_EQ(e.mouseevent().x(), next[lane]++);  // each thread's messages in its order
  }
}

}  // namespace
}  // namespace corvane::remoteinput
