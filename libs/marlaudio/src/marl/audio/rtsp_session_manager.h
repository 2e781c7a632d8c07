#pragma once

// The RTSP audio streams of the talks: one RtspSession per subscribed user
// (0 the local microphone) and one per started mix (-1). Every change runs as
// a task on the strand "marl.rtspExcutor" over the worker pool, so its maps
// take no lock; the operations only post (Fiber::Async semantics) or post and
// wait (Fiber::Await: a fiber suspends, a plain thread blocks). Engines of
// RTSP streams are keyed from -1000 downward, apart from the talks' keys.
// Frames and packets are posted only while a session of that talk exists,
// and dropped (counted) past 256 pending tasks. Made with make_shared.

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "marl/audio/audio_codec_factory.h"
#include "marl/audio/rtsp_session.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

class RtspSessionManager : public std::enable_shared_from_this<RtspSessionManager> {
 public:
  // Every packet of every RTSP stream, raised on that stream's send thread.
  marl::base::threading::Signal<void(const marl::audio::RtspAudioInfo&, marl::audio::NetStreamType,
                                     marl::audio::RtspStreamType)>
      onRtspSendData;

  static constexpr int kFirstEngineKey = -1000;
  // Frames and packets posted faster than the strand runs would otherwise queue without end.
  static constexpr int kMaxPendingTasks = 256;

  explicit RtspSessionManager(std::shared_ptr<AudioCodecFactory> factory);
  virtual ~RtspSessionManager();

  // Kind 1 microphone (user 0), 2 played-out audio (user -1; re-encodes the
  // remote streams after it).
  void PushData(int talkId, int userId, marl::audio::RtspStreamType type, const marl::audio::AudioFrameData& frame);
  void ReEncodingData();
  void PushRtpData(int talkId, const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type,
                   const marl::audio::AudioRtpExtendInfo& info, marl::audio::ChannelSessionType kind);
  // Unsubscribes `unSub`, then subscribes `sub`; waits; rethrows the task's
  // exception.
  void UpdateSubList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub);
  std::map<int, std::vector<int>> GetRtspSubList();
  void StartAllRtpStreamMix(int talkId, bool withMic);
  void StopAllRtpStreamMix(int talkId);
  void SetRtspRtpKeepAlive(bool enable);
  void SetRtspLocalMicMute(int talkId, bool mute);
  void SetRtspAudioCodecInfo(int talkId, const marl::audio::AudioCodec& codec);
  marl::audio::AudioCodec GetRtspAudioCodecInfo(int talkId);
  void SetRtspAudioStreamInfo(int talkId, const marl::audio::AudioStreamInfo& info);
  // Stops every session (threads joined, engines released) and empties the
  // session tables; settings and codecs stay. Waits.
  void Stop();

  // Tests: the engine keys of the running sessions (send and receive).
  std::vector<int> EngineKeys();
  uint64_t DroppedTasks() const { return m_dropped.Count(); }

 private:
  using Key = std::pair<int, int>;
  using Task = std::function<void(RtspSessionManager&)>;

  // Posts unless past the pending bound; false when dropped.
  bool PostAsync(Task task, const std::string& name, bool bounded);
  template <typename R>
  R PostAwait(std::function<R(RtspSessionManager&)> task, const std::string& name, R fallback);
  void SubRtspStream(int talkId, int userId);
  void UnSubRtspStream(int talkId, int userId);
  std::shared_ptr<RtspSession> MakeSession(int talkId, int userId, marl::audio::RtspStreamType type);
  void ConnectRtspSessionSignal(const std::shared_ptr<RtspSession>& session);
  void DropSession(const Key& key);
  void RemoveSubscription(int talkId, int userId);
  int DrawKey();
  void PublishTalks();

  bool m_mixWithMic = false;
  bool m_rtpKeepAlive = false;
  std::shared_ptr<AudioCodecFactory> m_factory;
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngineManager> m_engineManager;
  std::map<int, std::vector<int>> m_subscriptions;
  std::map<Key, std::shared_ptr<RtspSession>> m_sessions;
  std::map<int, marl::audio::AudioCodec> m_codecs;
  std::map<int, marl::audio::AudioStreamInfo> m_streamInfos;
  std::map<std::shared_ptr<RtspSession>, std::list<marl::base::threading::ScopedSignalConnection>> m_connections;
  std::shared_ptr<marl::base::threading::Executor> m_strand;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::set<int> m_keysInUse;
  int m_nextKey = kFirstEngineKey;
  // Talks with a session, published by the strand for the posting threads.
  marl::base::threading::SharedPtrCell<const std::set<int>> m_talks;
  std::atomic<int> m_pending{0};
  marl::base::log::LogThinning m_dropped;
};

}  // namespace marl::business::talk::media::audio
