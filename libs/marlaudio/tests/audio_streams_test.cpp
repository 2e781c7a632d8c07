/*
 * Tests the audio send and receive streams against an engine that only notes its calls, and then
 * the factory that makes such streams from an engine manager. Outgoing packets travel from an
 * engine signal into the sender's queue, and the sender's own thread emits them with its channel
 * and user ids. Hold and volume go the other way, from stream to engine, where the notes are
 * counted. A sender's thread has to be stopped with StopNetSendThread before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_audio_fake.h"
#include "marl/audio/audio_codec_factory.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace marl::business::talk::media::audio;
using marl::business::talk::media::audio_engine::AudioEngine;
using marl::business::talk::media::audio_engine::AudioEngineManagerImpl;
using marl::business::talk::media::audio_engine::DataType;

// An engine that records the stream operations it receives.
class RecordingEngine : public AudioEngine {
 public:
  void HoldSender(int id, bool hold) override { Note("HoldSender", id, hold); }
  void HoldReceiver(int id, bool hold) override { Note("HoldReceiver", id, hold); }
  void StopSender(int id) override { Note("StopSender", id, 0); }
  void SetReceiverVolume(int id, int volume) override { Note("SetReceiverVolume", id, volume); }
  void ReceivePacket(int id, const uint8_t*, int length, DataType type) override {
    Note(type == DataType::kRtp ? "RecvRtp" : "RecvRtcp", id, length);
  }
  // Counts calls by name alone, whatever their id or value; the comparison adds 0 or 1.
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& call : m_calls) n += call.name == name;
    return n;
  }

 private:
  struct Call {
    std::string name;
    int id;
    int value;
  };
  // Locks because notes come from the test's thread and also from the logic executor, which places
  // the hold after a dead codec.
  void Note(std::string name, int id, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({std::move(name), id, value});
  }
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override { marl::entry2::Entry2::Destroy(); }

  // Starts the thread before connecting to the engine, so a consumer is running by the time a
  // packet can be queued. The test that calls this stops the thread.
  std::shared_ptr<AudioTx> MakeTx(uint32_t id) {
    auto tx = std::make_shared<AudioTx>(id, engine);
    tx->StartNetSendThread();
    tx->SignalConnect();
    return tx;
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
};

TEST_F(StreamsTest, SenderQueuesOnlyItsChannelAndEmitsOnItsThread) {
  auto tx = MakeTx(7);
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;  // (kind, thread name)
  std::vector<std::pair<int, int>> ids;
  // Runs on the thread that emits the signal, so the name it reads is that thread's. The test
  // reads both lists under the same mutex.
  auto record = [&](int kind, int channel, int user) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(kind, name);
    ids.emplace_back(channel, user);
  };
  auto c1 = tx->onRtpData.Connect([&](void*, int, int channel, int user) { record(0, channel, user); });
  auto c2 = tx->onRtcpData.Connect([&](void*, int, int channel, int user) { record(1, channel, user); });
  const uint8_t bytes[12] = {0x80};
  engine->onDataToSend(7, bytes, 12, DataType::kRtp);  // before the ids: channel 0, user 0
  // Waiting here keeps the ids set below from reaching the first packet, which must carry 0 and 0.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == 1;
  }));
  tx->SetChannelId(12);
  tx->SetUserId(5);
  engine->onDataToSend(8, bytes, 12, DataType::kRtp);     // another channel: not queued
  engine->onDataToSend(7, bytes, 12, static_cast<DataType>(2));  // queued, never emitted
  // Sent last on purpose: packets leave in order, so once this one is seen the type-2 packet has
  // already been taken out and passed over.
  engine->onDataToSend(7, bytes, 12, DataType::kRtcp);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size() == 2;
  }));
  EXPECT_TRUE(WaitUntil([&] { return tx->GetQueue()->Size() == 0; }));
  tx->StopNetSendThread();
  tx->StopNetSendThread();  // twice: nothing more
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), 2u) << "the type-2 packet and the other channel's are not emitted";
  // Linux keeps at most 15 characters of a thread name, and the expected text is exactly that
  // long.
  EXPECT_EQ(seen[0], (std::pair<int, std::string>{0, "marl.audio_net_"}));
  EXPECT_EQ(seen[1].first, 1);
  EXPECT_EQ(ids[0], (std::pair<int, int>{0, 0}));
  EXPECT_EQ(ids[1], (std::pair<int, int>{12, 5}));
}

TEST_F(StreamsTest, RecordsOfTheStreamSsrcAreRewrittenOthersIgnored) {
  auto tx = MakeTx(3);
  auto rx = std::make_shared<AudioRx>(4, engine);
  rx->SignalConnect();
  tx->SetSsrcId(1111);
  tx->SetUserId(5);
  tx->SetChannelId(2);
  rx->SetSsrcId(2222);
  rx->SetUserId(9);
  rx->SetChannelId(12);
  std::vector<marl::audio::RecordDataInfo> txRecords;
  std::vector<marl::audio::RecordDataInfo> rxRecords;
  auto c1 = tx->onRecordData.Connect([&](const marl::audio::RecordDataInfo& r) { txRecords.push_back(r); });
  auto c2 = rx->onRecordData.Connect([&](const marl::audio::RecordDataInfo& r) { rxRecords.push_back(r); });
  // Each stream hears all three records and passes on only the one with its own ssrc; 3333 belongs
  // to neither.
  for (int ssrc : {1111, 2222, 3333}) {
    marl::audio::RecordDataInfo info;
    info.ssrc = ssrc;
    info.payloadType = 111;
    engine->onRecordData(info);
  }
  ASSERT_EQ(txRecords.size(), 1u);
  // The ssrc field now carries the user id instead: 1111 came in, 5 goes out. The payload type is
  // left as it was.
  EXPECT_EQ(txRecords[0].ssrc, 5);
  EXPECT_EQ(txRecords[0].channelId, 2);
  EXPECT_EQ(txRecords[0].payloadType, 111);
  ASSERT_EQ(rxRecords.size(), 1u);
  EXPECT_EQ(rxRecords[0].ssrc, 9);
  EXPECT_EQ(rxRecords[0].channelId, 12);
  tx->StopNetSendThread();
}

TEST_F(StreamsTest, HoldReachesTheEngineOnlyOnChange) {
  auto tx = MakeTx(3);
  auto rx = std::make_shared<AudioRx>(4, engine);
  tx->Hold(true);
  const auto first = tx->GetHoldTime();
  // Repeating the state must neither call the engine again nor move the hold time.
  tx->Hold(true);
  EXPECT_EQ(engine->Count("HoldSender"), 1);
  EXPECT_EQ(tx->GetHoldTime(), first);
  tx->Hold(false);
  EXPECT_EQ(engine->Count("HoldSender"), 2);
  EXPECT_EQ(tx->GetHoldTime(), first) << "releasing keeps the hold time";
  rx->Hold(true);
  rx->Hold(true);
  EXPECT_EQ(engine->Count("HoldReceiver"), 1);
  EXPECT_TRUE(rx->IsHold());
  tx->StopNetSendThread();
}

TEST_F(StreamsTest, CodecDeadHoldsTheReceiverOnTheLogicExecutor) {
  auto rx = std::make_shared<AudioRx>(4, engine);
  rx->SignalConnect();
  std::atomic<int> broken{0};
  auto c = rx->onBroken.Connect([&] { ++broken; });
  engine->onCodecDead(5);  // another channel
  // The hold is not placed within this call but on the logic executor, hence the waits below.
  engine->onCodecDead(4);
  engine->onBroken(4);
  EXPECT_TRUE(WaitUntil([&] { return rx->IsHold(); }));
  EXPECT_TRUE(WaitUntil([&] { return broken.load() == 1; }));
  // Lets work still queued on the executor finish, so that a second hold, or one caused by channel
  // 5, would be in the count.
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(engine->Count("HoldReceiver"), 1);
}

TEST_F(StreamsTest, SetVolumeAlwaysReachesTheEngineAndReports) {
  auto rx = std::make_shared<AudioRx>(4, engine);
  rx->SetUserId(9);
  rx->SetChannelId(12);
  std::atomic<int> reports{0};
  std::atomic<int> last{0};
  auto c = rx->onVolumeChanged.Connect(
      [&](uint32_t user, int channel, int volume) {
        // Stored before the report is counted, so once two reports are seen the value belongs to
        // the second. With wrong ids it would stay 0.
        if (user == 9 && channel == 12) last = volume;
        ++reports;
      },
      Fiber::GetLogicExecutor(), "test.volume");
  rx->SetVolume(100);  // the current value still counts
  rx->SetVolume(20);
  EXPECT_TRUE(WaitUntil([&] { return reports.load() == 2; }));
  EXPECT_EQ(last.load(), 20);
  EXPECT_EQ(engine->Count("SetReceiverVolume"), 2);
  EXPECT_EQ(rx->GetVolume(), 20);
}

TEST_F(StreamsTest, FullSendQueueDropsOldestWithoutWaiting) {
  auto tx = MakeTx(3);
  std::mutex gate;
  // Held during all the pushes, so the send thread is stuck in its first packet and the queue has
  // to overflow. If a push waited for room, the test would hang here.
  gate.lock();  // the first emitted packet waits here
  std::atomic<int> delivered{0};
  std::vector<uint8_t> lastSeen;
  auto c = tx->onRtpData.Connect([&](void* data, int length, int, int) {
    if (delivered.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> wait(gate);
    }
    lastSeen.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  });
  constexpr int kPushed = 5000;
  for (int i = 0; i < kPushed; ++i) {
    // The packet's number is split over two bytes, high byte first: 4999 becomes 0x13 and 0x87.
    // The last packet seen is put together again from them.
    const uint8_t bytes[4] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 0};
    engine->onDataToSend(3, bytes, 4, DataType::kRtp);
    EXPECT_LE(tx->GetQueue()->Size(), kSendQueueCapacity);
  }
  std::vector<uint8_t> big(70000, 1);
  // Counts as a drop like the ones pushed out of the full queue, which is why the totals below are
  // 5001 and not 5000.
  engine->onDataToSend(3, big.data(), static_cast<int>(big.size()), DataType::kRtp);  // oversized: dropped
  gate.unlock();
  auto queue = tx->GetQueue();
  // Delivered and dropped packets must add up to everything pushed, so none vanishes uncounted. An
  // empty queue alone would not do, as the last packet may have been taken but not yet emitted.
  ASSERT_TRUE(WaitUntil([&] { return queue->Size() == 0 && delivered.load() + queue->Drops() >= kPushed + 1; }));
  EXPECT_EQ(delivered.load() + queue->Drops(), static_cast<uint64_t>(kPushed + 1));
  // Stopped before lastSeen is read, because the slot writes that vector without a lock.
  tx->StopNetSendThread();
  ASSERT_EQ(lastSeen.size(), 4u);
  EXPECT_EQ((lastSeen[0] << 8) | lastSeen[1], kPushed - 1) << "the newest packet comes through";
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marl::entry2::Entry2::Create();
    manager = std::make_shared<AudioEngineManagerImpl>();
    manager->OnStart();
    factory = std::make_shared<AudioCodecFactory>(manager);
  }
  void TearDown() override {
    // The factory was made with the manager, so it goes first; the manager is then stopped and
    // released while Entry2 still exists.
    factory.reset();
    manager->OnStop();
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }

  beamora::testing::TempProfile profile;
  // A member, so the fakes are in place before SetUp makes the manager.
  beamora::testing::FakeAudioEngineFactory fakes;
  std::shared_ptr<AudioEngineManagerImpl> manager;
  std::shared_ptr<AudioCodecFactory> factory;
};

TEST_F(FactoryTest, WithoutEngineNothingIsMadeAndPacketQueriesAnswerDefaults) {
  EXPECT_EQ(factory->CreateAudioTx(5, {}), nullptr);
  EXPECT_EQ(factory->CreateAudioRx(5, {}), nullptr);
  auto pair = factory->CreateAudioTxRx(5, {}, {});
  EXPECT_EQ(pair.first, nullptr);
  EXPECT_EQ(pair.second, nullptr);
  EXPECT_EQ(factory->GetMaxDecoderNum(5), 0);
  const uint8_t packet[12] = {0x80};
  EXPECT_EQ(factory->GetRtpEnergy(5, packet, 12), 0);
  // Voice activity defaults to 1, unlike the energy and decoder queries, which answer 0.
  EXPECT_EQ(factory->GetRtpVad(5, packet, 12), 1);
  EXPECT_EQ(factory->GetCodecFactoryType(), 1);
}

TEST_F(FactoryTest, IdsAreConsecutiveSharedByAPairAndWrap) {
  // The streams below are asked for under the same number, 5; without this engine they would be
  // null.
  manager->CreateEngine(5);
  auto a = factory->CreateAudioTx(5, {});
  auto b = factory->CreateAudioTx(5, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->GetTxId(), a->GetTxId() + 1);
  auto [tx, rx] = factory->CreateAudioTxRx(5, {}, {});
  ASSERT_TRUE(tx && rx);
  EXPECT_EQ(tx->GetTxId(), rx->GetRxId());
  EXPECT_EQ(factory->NextId(), tx->GetTxId() + 1) << "a pair takes one id";
  // 2147483646, which is 2^31 - 2, is the last id given out. The next is 1, so 0 is never used.
  factory->SetNextIdForTest(2147483646);
  EXPECT_EQ(factory->NextId(), 2147483646u);
  EXPECT_EQ(factory->NextId(), 1u);
  // Only senders have a thread to stop; the pair's receiver needs no such call.
  for (auto& stream : {a, b, tx}) stream->StopNetSendThread();
}

TEST_F(FactoryTest, TwoThreadsNeverShareAnId) {
  // Starting 20000 below the last id, the 100000 calls use up 20001 ids to the end of the range
  // and then go on from 1 to 79999.
  factory->SetNextIdForTest(2147483646 - 20000);  // across the wrap too
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
  std::thread t1([&] {
    // Each thread fills a vector of its own, so NextId is the only thing the two compete for.
    for (int i = 0; i < 50000; ++i) first.push_back(factory->NextId());
  });
  std::thread t2([&] {
    for (int i = 0; i < 50000; ++i) second.push_back(factory->NextId());
  });
  t1.join();
  t2.join();
  std::set<uint32_t> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  // A set drops duplicates, so the full size shows that no id was given out twice.
  EXPECT_EQ(all.size(), 100000u);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_LE(*all.rbegin(), 2147483646u);
}

}  // namespace
