/*
 * Checks the stream transport end to end: frames sent by one side must come out of the other
 * whole, with their metadata, and damaged, foreign or wrongly keyed traffic must not. Tests of
 * real sockets build two loopback transports with MakePair and wait on a Sink, whose mutex guards
 * what the callbacks store. Tests that need exact timing or chosen losses use a SimPair on a fake
 * clock, or poll bare sessions by hand, and read their results without waiting. Payloads come from
 * seeded generators, so an expected value can be rebuilt instead of stored.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "marl/cast_transfer/stp/stp_session.h"
#include "marl/cast_transfer/stp/stp_udp_transport.h"
#include "marl/cast_transfer/stp/tests/stp_sim_link.h"

namespace marl::cast_transfer::stp {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey30 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
constexpr const char* kKey46 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==";
// Differs from kKey30 in its first character only, so the wrong-key test has a well-formed key
// line that parses and fails only when datagrams are checked.
constexpr const char* kOtherKey30 = "EAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// Builds the key line a config takes. A suite name containing "256" gets the longer key and any
// other the shorter, so AES_256_CM_HMAC_SHA1_80 gives "1 AES_256_CM_HMAC_SHA1_80 inline:" followed
// by kKey46.
std::string KeyLine(const std::string& suite) {
  bool aes256 = suite.find("256") != std::string::npos;
  return "1 " + suite + " inline:" + (aes256 ? kKey46 : kKey30);
}

// Collects what a transport raises, for waiting on from the test thread.
struct Sink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedFrame> frames;
  std::vector<std::pair<StpEvent, StpEventInfo>> events;

  // The callbacks keep a pointer to this Sink, so it must outlive the transport or session that
  // holds them. The tests declare their sinks first, which makes them the last to be destroyed.
  StpCallbacks Callbacks() {
    StpCallbacks cb;
    cb.onFrame = [this](ReceivedFrame&& f) {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(f));
      changed.notify_all();
    };
    cb.onEvent = [this](StpEvent e, const StpEventInfo& info) {
      std::lock_guard lock(mutex);
      events.emplace_back(e, info);
      changed.notify_all();
    };
    return cb;
  }

  // Returns the predicate's value when it turns true or the timeout ends. The predicate runs with
  // the mutex held, so it may read frames and call Count but must not lock again. A test that
  // expects false spends the whole timeout.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return pred(*this); });
  }

  // Takes no lock itself: call it from a WaitFor predicate or while holding the mutex.
  size_t Count(StpEvent e) {
    size_t n = 0;
    for (auto& [event, info] : events) n += event == e;
    return n;
  }
};

// The same size and seed give the same bytes, which lets a test recompute what it sent. Size 0
// gives an empty vector.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Annex B H.264 frame of about `size` bytes: SPS, PPS and an IDR slice, or one
// non-IDR slice; payload bytes never form a start code.
std::vector<uint8_t> H264Frame(size_t size, bool idr, uint32_t seed) {
  std::vector<uint8_t> f;
  // Here n counts the header byte but not the four-byte start code, so a unit adds n + 4 bytes.
  // The seed moves on with each unit, so their payloads differ.
  auto nal = [&](uint8_t header, size_t n) {
    f.insert(f.end(), {0, 0, 0, 1, header});
    std::mt19937 rng(seed++);
    // Values run from 1 to 255; without a zero byte no start code can appear inside the payload.
    for (size_t i = 1; i < n; ++i) f.push_back(static_cast<uint8_t>(1 + rng() % 255));
  };
  if (idr) {
    nal(0x67, 10);
    nal(0x68, 4);
  }
  // Everything but the slice's own n bytes: the units so far and the slice's start code. For an
  // IDR frame of 1200 bytes, SPS and PPS take 14 + 8 = 22, used is 26 and the slice gets 1174,
  // which adds up to 1200. When size is too small the slice is a lone header byte, so the frame is
  // never shorter than 5 bytes, or 27 with SPS and PPS.
  size_t used = f.size() + 4;
  nal(idr ? 0x65 : 0x41, size > used + 1 ? size - used : 1);
  return f;
}

struct Pair {
  std::unique_ptr<StpUdpTransport> receiver;
  std::unique_ptr<StpUdpTransport> sender;
};

// Creates the receiver first, because the sender needs the port it was given. A nonzero `via`
// replaces that port as the sender's destination. On failure a member stays null, and callers must
// check both: ASSERT macros cannot be used in a function that returns a value.
Pair MakePair(const StpConfig& sendConfig, const StpConfig& recvConfig, Sink& senderSink, Sink& receiverSink,
              uint16_t via = 0) {
  Pair p;
  std::string error;
  UdpEndpoint r;
  // No remote address is set here: the receiver has to learn its peer from the datagrams that
  // arrive.
  r.localIp = "127.0.0.1";
  p.receiver = StpUdpTransport::Create(r, recvConfig, receiverSink.Callbacks(), &error);
  EXPECT_TRUE(p.receiver) << error;
  if (!p.receiver) return p;
  UdpEndpoint s;
  s.localIp = "127.0.0.1";
  s.remoteIp = "127.0.0.1";
  s.remotePort = via ? via : p.receiver->LocalPort();
  p.sender = StpUdpTransport::Create(s, sendConfig, senderSink.Callbacks(), &error);
  EXPECT_TRUE(p.sender) << error;
  return p;
}

struct TransferCase {
  std::string suite;  // empty: no SRTP
  size_t size;
  uint8_t encodeType;
};

class StpTransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(StpTransferTest, FramesArriveIntactWithTheirMetadata) {
  const TransferCase& c = GetParam();
  StpConfig config;
  config.key = c.suite.empty() ? "" : KeyLine(c.suite);
  config.allowUnprotected = c.suite.empty();
  Sink senderSink, receiverSink;
  Pair p = MakePair(config, config, senderSink, receiverSink);
  ASSERT_TRUE(p.sender && p.receiver);

  const int kFrames = 5;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < kFrames; ++i) {
    FrameInfo info;
    // Width, vid, splice data and timestamp change with the frame number, so metadata attached to
    // the wrong frame shows up. Frame 0 also covers empty splice data.
    info.width = 1280 + i;
    info.height = 720;
    info.vid = 40 + i;
    info.encodeType = c.encodeType;
    info.spliceData = Bytes(static_cast<size_t>(i * 10), static_cast<uint32_t>(i));
    info.rtpTimestamp = 3000u * static_cast<uint32_t>(i) + 7;
    sent.push_back(c.encodeType == 0 ? H264Frame(c.size, i == 0, static_cast<uint32_t>(i))
                                     : Bytes(c.size, static_cast<uint32_t>(100 + i)));
    ASSERT_TRUE(p.sender->SendFrame(info, sent.back().data(), sent.back().size()));
  }
  ASSERT_TRUE(receiverSink.WaitFor([&](Sink& s) { return s.frames.size() >= kFrames; }))
      << "received " << receiverSink.frames.size();
  // The transports are still running and may call back, so the frames are read under the lock.
  std::lock_guard lock(receiverSink.mutex);
  // The wait accepts five or more; this exact check also catches a frame delivered twice by now.
  ASSERT_EQ(receiverSink.frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const ReceivedFrame& f = receiverSink.frames[static_cast<size_t>(i)];
    EXPECT_EQ(f.data, sent[static_cast<size_t>(i)]) << "frame " << i;
    EXPECT_EQ(f.width, 1280 + i);
    EXPECT_EQ(f.height, 720);
    EXPECT_EQ(f.vid, 40 + i);
    EXPECT_EQ(f.encodeType, c.encodeType);
    EXPECT_EQ(f.count, i);
    EXPECT_EQ(f.timestamp, 3000u * static_cast<uint32_t>(i) + 7);
    EXPECT_EQ(f.spliceData, Bytes(static_cast<size_t>(i * 10), static_cast<uint32_t>(i)));
    if (c.encodeType == 0) {
      EXPECT_EQ(f.keyFrame, i == 0);
    }
  }
}

// Five protection settings with five size and type pairs each: 25 cases.
std::vector<TransferCase> TransferCases() {
  std::vector<TransferCase> cases;
  for (const char* suite : {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AES_256_CM_HMAC_SHA1_80",
                            "AES_256_CM_HMAC_SHA1_32", ""}) {
    for (size_t size : {1u, 1200u, 200000u}) cases.push_back({suite, size, 3});
    // Size 1 is left out, since an H.264 frame from H264Frame cannot be that short.
    for (size_t size : {1200u, 200000u}) cases.push_back({suite, size, 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SuitesAndSizes, StpTransferTest, ::testing::ValuesIn(TransferCases()),
                         [](const auto& info) {
                           // gtest wants unique names of letters, digits and underscores, and an
                           // empty suite would add nothing to the name. The type suffix is needed
                           // because both kinds share sizes, as in plain_1200_h264 and
                           // plain_1200_raw.
                           std::string suite = info.param.suite.empty() ? "plain" : info.param.suite;
                           return suite + "_" + std::to_string(info.param.size) +
                                  (info.param.encodeType == 0 ? "_h264" : "_raw");
                         });

TEST(StpSessionTest, CreateChecksTheKey) {
  struct Case {
    std::string key;
    bool allowUnprotected;
    bool ok;
  };
  // A blank key counts as no key. The last two cases allow unprotected traffic and must fail all
  // the same: a key that cannot be used is an error, not a reason to send in the clear.
  const Case cases[] = {
      {"", false, false},
      {"", true, true},
      {"  ", false, false},
      {KeyLine("AES_CM_128_HMAC_SHA1_80"), false, true},
      {"1 AES_CM_128_HMAC_SHA1_80 inline:short", true, false},
      {"1 NO_SUCH_SUITE inline:" + std::string(kKey30), true, false},
  };
  for (const Case& c : cases) {
    StpConfig config;
    config.key = c.key;
    config.allowUnprotected = c.allowUnprotected;
    std::string error;
    auto s = StpSession::Create(config, {}, &error);
    EXPECT_EQ(s != nullptr, c.ok) << "'" << c.key << "' " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(StpSessionTest, WrongKeyDeliversNothing) {
  StpConfig sendConfig, recvConfig;
  sendConfig.key = KeyLine("AES_CM_128_HMAC_SHA1_80");
  recvConfig.key = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kOtherKey30;
  Sink senderSink, receiverSink;
  Pair p = MakePair(sendConfig, recvConfig, senderSink, receiverSink);
  ASSERT_TRUE(p.sender && p.receiver);
  auto frame = Bytes(5000, 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.sender->SendFrame({}, frame.data(), frame.size()));
  // On success this waits the full 700 ms, which also gives the datagrams time to arrive and be
  // counted below. Each of the five frames takes at least one datagram, hence at least 5
  // rejections.
  EXPECT_FALSE(receiverSink.WaitFor([](Sink& s) { return !s.frames.empty(); }, 700ms));
  EXPECT_GE(p.receiver->Session().GetStats().rejectedDatagrams, 5u);
}

TEST(StpSessionTest, KeyFrameRequestReachesTheSender) {
  StpConfig config;
  config.key = KeyLine("AES_256_CM_HMAC_SHA1_80");
  // The callbacks run inside RunUntil on this thread, so the events and the frame count need no
  // lock.
  testing::SimPair pair(config, {.delayMs = 5}, {.delayMs = 5}, 1);
  std::vector<std::pair<StpEvent, StpEventInfo>> events;
  pair.onSenderEvent = [&](StpEvent e, const StpEventInfo& i) { events.emplace_back(e, i); };
  size_t frames = 0;
  pair.onFrame = [&](ReceivedFrame&&) { ++frames; };
  auto key = H264Frame(3000, true, 1);
  ASSERT_TRUE(pair.sender->SendFrame({}, key.data(), key.size()));
  pair.RunUntil(pair.Now() + 1000);
  ASSERT_EQ(frames, 1u);
  auto connects = [&] {
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.first == StpEvent::STP_EVENT_CONNECT; });
  };
  // A key frame came first: the receiver has no reason of its own to ask.
  EXPECT_EQ(connects(), 0);
  pair.receiver->RequestKeyFrame();
  // The request needs 5 ms on the backward link, so 100 ms leaves ample room for it to arrive.
  pair.RunUntil(pair.Now() + 100);
  EXPECT_EQ(connects(), 1);
  for (auto& [e, i] : events) {
    if (e == StpEvent::STP_EVENT_CONNECT) {
      EXPECT_EQ(i.bps, 0);
      EXPECT_EQ(i.prob, 0);
    }
  }
}

TEST(StpSessionTest, PendingRequestRepeatsAfterThirtyFramesWithoutKeyFrame) {
  StpConfig config;
  config.allowUnprotected = true;
  Sink senderSink, receiverSink;
  Pair p = MakePair(config, config, senderSink, receiverSink);
  ASSERT_TRUE(p.sender && p.receiver);
  // Starting with a key frame keeps the receiver from asking on its own, so the counts below cover
  // just the request made here and its repeat.
  auto key = H264Frame(500, true, 3);
  ASSERT_TRUE(p.sender->SendFrame({}, key.data(), key.size()));
  ASSERT_TRUE(receiverSink.WaitFor([](Sink& s) { return s.frames.size() == 1; }));
  p.receiver->RequestKeyFrame();
  // The first request must have arrived before any delta frame is sent; otherwise the count of
  // frames after it would be uncertain.
  ASSERT_TRUE(senderSink.WaitFor([](Sink& s) { return s.Count(StpEvent::STP_EVENT_CONNECT) == 1; }));
  auto delta = H264Frame(500, false, 2);
  // One short of the thirty frames that trigger a repeat. With the opening key frame the receiver
  // then holds 30.
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(p.sender->SendFrame({}, delta.data(), delta.size()));
  ASSERT_TRUE(receiverSink.WaitFor([](Sink& s) { return s.frames.size() == 30; }));
  {
    std::lock_guard lock(senderSink.mutex);
    EXPECT_EQ(senderSink.Count(StpEvent::STP_EVENT_CONNECT), 1u);
  }
  // The thirtieth frame without a key frame, which must bring the second request.
  ASSERT_TRUE(p.sender->SendFrame({}, delta.data(), delta.size()));
  EXPECT_TRUE(senderSink.WaitFor([](Sink& s) { return s.Count(StpEvent::STP_EVENT_CONNECT) == 2; }));
  // A key frame ends the request.
  ASSERT_TRUE(p.sender->SendFrame({}, key.data(), key.size()));
  // More than thirty again, so a request still pending would show up as a third one. The total
  // below is 1 + 29 + 1 + 1 + 35 = 67.
  for (int i = 0; i < 35; ++i) ASSERT_TRUE(p.sender->SendFrame({}, delta.data(), delta.size()));
  ASSERT_TRUE(receiverSink.WaitFor([](Sink& s) { return s.frames.size() == 67; }));
  std::lock_guard lock(senderSink.mutex);
  EXPECT_EQ(senderSink.Count(StpEvent::STP_EVENT_CONNECT), 2u);
}

TEST(StpSessionTest, CacheOverflowDropsWaitingFramesAndAsksForKeyFrame) {
  Sink sink;
  StpConfig config;
  config.allowUnprotected = true;
  config.maxQueuedFrames = 4;
  // Nothing leaves until the session is polled: the frames wait in the cache.
  config.manualPoll = true;
  auto session = StpSession::Create(config, sink.Callbacks());
  ASSERT_TRUE(session);
  auto frame = Bytes(20000, 1);
  // All six sends succeed, the overflowing one included. Four frames fill the cache, the fifth
  // pushes those out and takes their place, and the sixth joins it, which leaves 2.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(session->SendFrame({}, frame.data(), frame.size()));
  EXPECT_EQ(session->QueuedFrames(), 2u) << "the four waiting frames went";
  session->Poll();
  std::lock_guard lock(sink.mutex);
  ASSERT_GE(sink.events.size(), 2u);
  // The order matters too: the overflow is reported before the request for a key frame, which is
  // needed because later frames may refer to the dropped ones.
  EXPECT_EQ(sink.events[0].first, StpEvent::STP_EVNT_CACHE_OVERFLOW);
  EXPECT_EQ(sink.events[1].first, StpEvent::STP_EVENT_CONNECT);
  EXPECT_EQ(sink.events[0].second.bps, 0);
}

TEST(StpSessionTest, RefusesUnsendableFrames) {
  StpConfig config;
  config.allowUnprotected = true;
  auto session = StpSession::Create(config, {});
  ASSERT_TRUE(session);
  uint8_t byte = 1;
  EXPECT_FALSE(session->SendFrame({}, nullptr, 0));
  EXPECT_FALSE(session->SendFrame({}, &byte, 0));
  FrameInfo info;
  // One byte over the limit, with an otherwise sendable one-byte frame, so the refusal can come
  // only from the splice data.
  info.spliceData.resize(kMaxSpliceData + 1);
  EXPECT_FALSE(session->SendFrame(info, &byte, 1));
  std::vector<uint8_t> garbage = Bytes(300, 5);
  EXPECT_FALSE(session->Input(garbage.data(), garbage.size()));
}

// A transport learns its peer in Input's `authentic` step: it must run before
// the frame is handed on (an answer made from the frame needs the peer) and
// never for a datagram that fails its check.
TEST(StpSessionTest, AuthenticStepRunsBeforeTheFrameIsHandedOnAndOnlyForAuthenticDatagrams) {
  for (const std::string& key : {std::string(), KeyLine("AES_CM_128_HMAC_SHA1_80")}) {
    SCOPED_TRACE(key.empty() ? "clear" : "srtp");
    StpConfig config;
    config.manualPoll = true;
    config.allowUnprotected = key.empty();
    config.key = key;
    std::vector<std::vector<uint8_t>> sent;
    StpCallbacks senderCallbacks;
    // With manualPoll the datagrams come out during Poll, and collecting them here lets the test
    // alter, order and feed them by hand.
    senderCallbacks.output = [&](const uint8_t* data, size_t size) { sent.emplace_back(data, data + size); };
    auto sender = StpSession::Create(config, senderCallbacks);
    std::vector<std::string> order;
    StpCallbacks receiverCallbacks;
    receiverCallbacks.onFrame = [&](ReceivedFrame&&) { order.push_back("frame"); };
    auto receiver = StpSession::Create(config, receiverCallbacks);
    ASSERT_TRUE(sender && receiver);
    auto frame = H264Frame(600, true, 3);
    ASSERT_TRUE(sender->SendFrame({}, frame.data(), frame.size()));
    sender->Poll();
    ASSERT_FALSE(sent.empty());

    // The damaged copy goes in before its original. The original must still be accepted
    // afterwards, so a rejected datagram may not mark its packet as already received.
    auto forged = sent.front();
    forged.back() ^= 0x5a;
    forged[forged.size() / 2] ^= 0x5a;
    // Without a key there is no authentication tag to fail, so the altered copy is tried only in
    // the protected round.
    if (!key.empty()) {
      EXPECT_FALSE(receiver->Input(forged.data(), forged.size(), [&] { order.push_back("forged"); }));
    }
    std::vector<uint8_t> garbage = Bytes(300, 5);
    EXPECT_FALSE(receiver->Input(garbage.data(), garbage.size(), [&] { order.push_back("garbage"); }));
    for (auto& datagram : sent) {
      EXPECT_TRUE(receiver->Input(datagram.data(), datagram.size(), [&] { order.push_back("authentic"); }));
    }
    ASSERT_FALSE(order.empty());
    // Had the frame been handed on first, "frame" would lead the list. A frame sent as several
    // datagrams just adds more "authentic" entries.
    EXPECT_EQ(order.front(), "authentic");
    EXPECT_EQ(std::count(order.begin(), order.end(), "frame"), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), "forged"), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), "garbage"), 0);
  }
}

TEST(StpSessionTest, LossGivesAnEstimateAndRetransmissionRepairs) {
  StpConfig config;
  config.key = KeyLine("AES_CM_128_HMAC_SHA1_32");
  config.reportIntervalMs = 200;
  config.startBps = 4000000;
  testing::SimPair pair(config, {.delayMs = 2}, {.delayMs = 2}, 11);
  // A share of the media packets is lost on the way to the receiver
  // (feedback passes untouched).
  std::mt19937 rng(11);
  size_t dropped = 0;
  pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
    // Feedback is tested first, so the generator advances only for media packets. Repairs are
    // media as well and can be lost in turn.
    if (LooksLikeRtcp(d, n) || std::uniform_real_distribution<double>(0, 1)(rng) >= 0.15) return false;
    ++dropped;
    return true;
  };
  std::vector<std::pair<StpEvent, StpEventInfo>> events;
  pair.onSenderEvent = [&](StpEvent e, const StpEventInfo& i) { events.emplace_back(e, i); };
  std::vector<ReceivedFrame> frames;
  pair.onFrame = [&](ReceivedFrame&& f) { frames.push_back(std::move(f)); };

  // 12000 bytes every 20 ms is 4.8 Mbit/s, somewhat above startBps. Sending lasts 1.2 s, long
  // enough for several reports at 200 ms.
  auto frame = Bytes(12000, 3);
  const int kFrames = 60;
  FrameInfo info;
  info.encodeType = static_cast<uint8_t>(EncodeType::kYuv);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(pair.sender->SendFrame(info, frame.data(), frame.size()));
    pair.RunUntil(pair.Now() + 20);
  }
  // Leaves time for the last repairs and reports after sending has stopped.
  pair.RunUntil(pair.Now() + 2000);
  const bool lossReported = std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.first == StpEvent::STP_EVNT_UPDATE_BPS && e.second.bps > 0 && e.second.prob > 0;
  });
  EXPECT_TRUE(lossReported);
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(pair.sender->GetStats().retransmissions, 0u);
  // Nearly all frames are repaired; those that arrive are intact and in order.
  EXPECT_GE(frames.size(), static_cast<size_t>(kFrames * 8 / 10));
  int64_t last = -1;
  for (const ReceivedFrame& f : frames) {
    EXPECT_EQ(f.data, frame);
    // Strictly rising from -1: gaps from frames given up are allowed, repeats and reordering are
    // not.
    EXPECT_GT(f.count, last);
    last = f.count;
  }
  for (auto& [e, i] : events) {
    if (e == StpEvent::STP_EVNT_UPDATE_BPS) {
      EXPECT_GE(i.bps, 100000);
      EXPECT_LE(i.prob, 100);
    }
  }
}

TEST(StpUdpTransportTest, DatagramsFromStrangersAreIgnored) {
  StpConfig config;
  // With no key in play, the sender's address is all that can make the receiver turn the datagram
  // away.
  config.allowUnprotected = true;
  Sink senderSink, receiverSink;
  std::string error;
  UdpEndpoint r;
  r.localIp = "127.0.0.1";
  r.remoteIp = "127.0.0.1";
  r.remotePort = 9;  // the only peer it accepts
  auto receiver = StpUdpTransport::Create(r, config, receiverSink.Callbacks(), &error);
  ASSERT_TRUE(receiver) << error;
  UdpEndpoint s;
  s.localIp = "127.0.0.1";
  s.remoteIp = "127.0.0.1";
  s.remotePort = receiver->LocalPort();
  auto sender = StpUdpTransport::Create(s, config, senderSink.Callbacks(), &error);
  ASSERT_TRUE(sender);
  auto frame = Bytes(100, 1);
  ASSERT_TRUE(sender->SendFrame({}, frame.data(), frame.size()));
  EXPECT_FALSE(receiverSink.WaitFor([](Sink& sink) { return !sink.frames.empty(); }, 300ms));
  // The sender's port is known only once it exists, so the receiver is pointed at it afterwards.
  // The same frame sent again must now arrive, which shows that the address alone held back the
  // first.
  ASSERT_TRUE(receiver->SetRemote("127.0.0.1", sender->LocalPort()));
  ASSERT_TRUE(sender->SendFrame({}, frame.data(), frame.size()));
  EXPECT_TRUE(receiverSink.WaitFor([](Sink& sink) { return !sink.frames.empty(); }));
  // An address that cannot be parsed is reported by the return value.
  EXPECT_FALSE(receiver->SetRemote("not an address", 5));
}

}  // namespace
}  // namespace marl::cast_transfer::stp
