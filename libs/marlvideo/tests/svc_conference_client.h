#pragma once
// A conference client for the SVC engine's tests and benchmarks: one talk's
// engine with the frames it decoded and the events it raised, its signals
// wired to a client link of a LoopbackSfu as a conference client would.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/loopback_sfu.h"
#include "beamora/testing/sfu_client_link.h"
#include "beamora/testing/test_picture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/video/engine/zrtc_svc_engine.h"
#include "zrtc/sfu.h"

namespace marl::business::talk::media::zrtc_video_engine::svc_test {

using marl::video::VideoEvent;

// The unit's self-subscription (the wanted spatial layers and who wants
// them) as the records a client hands the module.
inline std::vector<marl::video::SfuSelfSubscribedInfoUnit> SelfSubscribeUnits(
    uint8_t mask, const std::vector<beamora::testing::SfuWanted>& wanted) {
  std::vector<marl::video::SfuSelfSubscribedInfoUnit> units;
  for (int layer = 0; layer < 8; ++layer) {
    if (!(mask & (1 << layer))) continue;
    marl::video::SfuSelfSubscribedInfoUnit u;
    u.value1 = layer;
    u.value4 = 1;
    for (const auto& w : wanted) {
      if (w.spatialId == layer) {
        u.value0 = static_cast<int>(w.userId);
        u.value2 = w.maxTemporalId;
      }
    }
    units.push_back(u);
  }
  return units;
}

// A channel's statistics as a client hands them to the module.
inline marl::video::SfuNetStatistics SfuStatistics(const p2p::NetStatistics& s) {
  return {static_cast<int>(s.plr), static_cast<int>(s.loss_pkts), static_cast<int>(s.jit), static_cast<int>(s.rtt), 0,
          static_cast<int>(s.bitrate), static_cast<int>(s.bwe)};
}

class Frames final : public zrtc::IVideoFrameSink {
 public:
  bool OnFrame(int32_t user, zrtc::IVideoFrame* frame) override {
    std::lock_guard lock(mutex);
    sizes[user].push_back({frame->GetWidth(), frame->GetHeight()});
    return true;
  }
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }
  size_t Of(int32_t user, int width) {
    std::lock_guard lock(mutex);
    const auto& s = sizes[user];
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [&](auto p) { return p.first == width; }));
  }
  std::mutex mutex;
  std::map<int32_t, std::vector<std::pair<int, int>>> sizes;
};

// One talk's engine with the events it raised.
struct Talk {
  explicit Talk(int talkId, SvcEngineSettings settings = {}) {
    sink = std::make_shared<video::EventSink>(talkId, 0);
    events = sink->onVideoEvent.Connect(
        [this](VideoEvent e) {
          std::lock_guard lock(mutex);
          raised.push_back(e);
        },
        executor, "test.onVideoEvent");
    engine = std::make_shared<ZrtcSvcEngine>(talkId, 0, sink, executor, settings);
    engine->SetVideoSink(frames);
  }
  // A delivery already posted to the executor may still be running: the
  // connection ends and the executor drains before `raised` goes.
  ~Talk() {
    engine.reset();
    events.Disconnect();
    beamora::testing::Drain(executor);
  }
  std::vector<VideoEvent> Raised() {
    beamora::testing::Drain(executor);
    std::lock_guard lock(mutex);
    return raised;
  }
  video::SvcJoinParam Param(int user) const {
    video::SvcJoinParam p;
    p.userId = user;
    p.direction = marl::video::MediaDirection::SendRecv;
    p.maxWidth = 1280;
    p.maxHeight = 720;
    // The camera table's 2048 kbit/s at 720p and the two smaller layers.
    p.maxBandwidth = 3000000;
    return p;
  }

  std::shared_ptr<marl::base::threading::Executor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.svc", 1);
  std::shared_ptr<video::EventSink> sink;
  marl::base::threading::SignalConnection events;
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<ZrtcSvcEngine> engine;
  std::mutex mutex;
  std::vector<VideoEvent> raised;
};

inline marl::video::SubscribeItem Item(int id, int width, int height, int fps) {
  marl::video::SubscribeItem item;
  item.videoId = id;
  item.width = width;
  item.height = height;
  item.fps = fps;
  return item;
}

inline const uint8_t* Ptr(long long p) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p)); }
inline long long Address(const uint8_t* p) { return static_cast<long long>(reinterpret_cast<uintptr_t>(p)); }

// A conference client: the engine's signals go to its link, what the link
// hears comes back through the engine's notifications.
class Client {
 public:
  Client(int talkId, int user, beamora::testing::LoopbackSfu& sfu) : talk(talkId), link(user, Handlers()) {
    using marl::video::DataBuffer;
    using marl::video::MediaDataFrame;
    using marl::video::SubscribeCollection;
    auto& e = *talk.engine;
    connections.push_back(e.onChannelConfig.Connect([this](const marl::video::ChannelConfig& c) {
      if (auto join = zrtc::SfuUtils::DecodeJoinDesc(c.joinDescription.data(), c.joinDescription.size())) {
        link.Join(*join);
      }
    }));
    connections.push_back(e.onSubscribe.Connect([this](const SubscribeCollection& c) {
      std::vector<zrtc::SubDesc> added;
      std::vector<uint32_t> removed;
      for (const auto& a : c.added) {
        if (auto d = zrtc::SfuUtils::DecodeSubDesc(a.description.data(), a.description.size())) added.push_back(*d);
      }
      for (const auto& r : c.removed) removed.push_back(static_cast<uint32_t>(r.id));
      link.Subscribe(added, removed);
    }));
    connections.push_back(e.onSendVideoNetData.Connect([this](const MediaDataFrame& f) {
      for (const auto& d : f.datas) link.SendRtp(Ptr(d.data), static_cast<size_t>(d.size), f.priority);
    }));
    connections.push_back(e.onSendVideoNetSignal.Connect(
        [this](const DataBuffer& b, int) { link.SendRtcp(Ptr(b.data), static_cast<size_t>(b.size)); }));
    connected = link.Connect(sfu);
  }
  ~Client() {
    if (auto engine = talk.engine->GetVideoEngine()) engine->Stop();
    link.Close();
  }

  beamora::testing::SfuClientLink::Handlers Handlers() {
    beamora::testing::SfuClientLink::Handlers h;
    h.joined = [this](int32_t result, uint16_t) {
      talk.engine->OnJoin(result == 0 ? marl::video::SfuErrorCode::Success
                                                 : marl::video::SfuErrorCode::JoinFailed,
                                     {});
    };
    h.subscribed = [this](int32_t result, uint16_t ccid) {
      talk.engine->OnSubscribe(static_cast<marl::video::SfuErrorCode>(result), ccid, {});
    };
    h.selfSubscribe = [this](uint8_t mask, const std::vector<beamora::testing::SfuWanted>& wanted) {
      talk.engine->OnSelfSubscribe(SelfSubscribeUnits(mask, wanted));
    };
    h.rtp = [this](const uint8_t* data, size_t size) {
      talk.engine->PushVideoNetData({static_cast<long long>(reinterpret_cast<uintptr_t>(data)),
                                     static_cast<int>(size), 0},
                                    0, 0);
    };
    h.rtcp = [this](const uint8_t* data, size_t size) {
      talk.engine->PushVideoNetSignal(
          {static_cast<long long>(reinterpret_cast<uintptr_t>(data)), static_cast<int>(size)});
    };
    h.bitrate = [this](uint32_t bps) {
      estimate = bps;
      talk.engine->OnBitrateSuggest({0, static_cast<int>(bps)});
    };
    h.sendStatistics = [this](const p2p::NetStatistics& s) { talk.engine->OnSendNetStatistics(SfuStatistics(s)); };
    return h;
  }

  Talk talk;
  std::atomic<uint32_t> estimate{0};  // the link's last send estimate, bit/s
  beamora::testing::SfuClientLink link;
  std::vector<marl::base::threading::SignalConnection> connections;
  bool connected = false;
};

// One direction between two talks: packets copied and handed on by a thread
// of its own, as a network would, so no engine thread calls the other engine.
class Wire {
 public:
  Wire() : m_thread([this] { Run(); }) {}
  ~Wire() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void Send(const uint8_t* data, int size, std::function<void(const uint8_t*, int)> deliver) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back({std::vector<uint8_t>(data, data + size), std::move(deliver)});
    }
    m_wake.notify_all();
  }

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    std::function<void(const uint8_t*, int)> deliver;
  };
  void Run() {
    std::unique_lock lock(m_mutex);
    while (true) {
      m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      auto item = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      item.deliver(item.bytes.data(), static_cast<int>(item.bytes.size()));
      lock.lock();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Item> m_queue;
  bool m_stop = false;
  std::thread m_thread;
};

// Both talks' cameras: pictures into both RTC engines at about 30 a
// second while a wait runs.
class PairedCameras {
 public:
  PairedCameras(std::shared_ptr<zrtc::IVideoEngine> a, std::shared_ptr<zrtc::IVideoEngine> b)
      : m_a(std::move(a)), m_b(std::move(b)) {}
  // Feeds until `done` holds (or 20 s); true when it held.
  bool Until(const std::function<bool()>& done) {
    return beamora::testing::WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= m_next) {
            m_next += std::chrono::milliseconds(33);
            beamora::testing::Picture picture(1280, 720, m_n++);
            m_a->SendVideoFrame(&picture);
            m_b->SendVideoFrame(&picture);
          }
          return done();
        },
        std::chrono::seconds(20));
  }

 private:
  std::shared_ptr<zrtc::IVideoEngine> m_a, m_b;
  int m_n = 0;
  std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
};

}  // namespace marl::business::talk::media::zrtc_video_engine::svc_test
