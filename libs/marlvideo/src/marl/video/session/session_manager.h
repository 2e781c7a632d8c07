#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/session/video_session.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_session_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class AvcSession;
class CaptureManager;
class CustomSession;
class SubscribeMgr;
class SvcSession;
class VideoInput;
class VideoEfxManager;

// Every video session of the module: at most one per talk id and type, the
// newest creation replacing (stopping and releasing) the old one. The table
// is guarded by one mutex; sessions are called outside it, except Init,
// which runs before a session is stored. The multi-stream table, the dump
// configuration and the stream-id switch are reached from the logic
// executor only.
class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  SessionManager(std::shared_ptr<VideoFrameMemoryPool> framePool, std::shared_ptr<FrameManager> frameManager);
  ~SessionManager();

  void SetExecutor(std::shared_ptr<marl::base::threading::Executor> executor) { m_executor = std::move(executor); }

  std::shared_ptr<VideoSession> CreateAvcSession(int talkId, marl::video::VideoType type,
                                                 const marl::video::VideoStreamInfo& info,
                                                 const std::shared_ptr<marl::base::threading::Executor>& executor);
  // `enableAi`: the face-detect flag for the session's input. The talk's
  // SubscribeMgr is made with its first SVC session and dropped with its
  // last. A session whose Init throws is not kept.
  std::shared_ptr<VideoSession> CreateSvcSession(int talkId, marl::video::VideoType type,
                                                 const marl::video::VideoSessionInfo& info,
                                                 const std::shared_ptr<marl::base::threading::Executor>& executor,
                                                 bool enableAi);
  // Tests: how SVC sessions made from now on make their engine (empty: the
  // RTC engine's).
  void SetSvcEngineFactoryForTesting(SvcEngineFactory factory) { m_svcEngineFactory = std::move(factory); }
  std::shared_ptr<SubscribeMgr> GetSubscribeMgr(int talkId);
  std::shared_ptr<VideoSession> CreateCustomSession(int talkId, marl::video::VideoType type,
                                                    const std::shared_ptr<marl::base::threading::Executor>& executor);
  // Removes, stops (when started) and releases the session; a missing one is
  // only logged.
  void DestroySession(int talkId, marl::video::VideoType type);
  bool HasSession(int talkId, marl::video::VideoType type);
  // Empty with a warning when missing.
  std::shared_ptr<VideoSession> GetSession(int talkId, marl::video::VideoType type);
  // Empty (without a line) for a session of another kind.
  std::shared_ptr<AvcSession> GetAvcSession(int talkId, marl::video::VideoType type);
  std::shared_ptr<SvcSession> GetSvcSession(int talkId, marl::video::VideoType type);
  // The same without the warning for a missing session (the frame paths ask).
  std::shared_ptr<SvcSession> FindSvcSession(int talkId, marl::video::VideoType type);
  std::vector<std::shared_ptr<VideoSession>> GetSessionsByType(marl::video::VideoType type);
  std::vector<std::shared_ptr<VideoSession>> GetSessionsByTalkId(int talkId);
  std::vector<std::shared_ptr<VideoSession>> GetAllSessions();
  int GetTalkIdByUserId(int defaultTalkId, int userId);

  // Camera previews: one input per camera, each with its own connection to
  // the preview frame signal (camera id, frame), emitted on the delivering
  // thread. Empty when the camera already has one.
  std::shared_ptr<VideoInput> AddCameraPreviews(int cameraId);
  void RemoveCameraPreview(int cameraId);
  std::shared_ptr<VideoInput> GetCameraPreview(int cameraId);
  marl::base::threading::Signal<void(int, const marl::video::VideoFrame&)> previewFrameSignal;
  // The legacy capture input: made on first use, released by ReleaseVideoInput.
  std::shared_ptr<VideoInput> GetVideoInput();
  std::shared_ptr<VideoInput> FindVideoInput() const { return m_legacyInput; }
  void ReleaseVideoInput();
  std::shared_ptr<CaptureManager> GetCaptureManager() const { return m_captureManager; }
  // The module's effects manager, given to every video input made from now
  // on and to the legacy input and previews that exist.
  void SetEfxManager(std::shared_ptr<VideoEfxManager> manager);

  void SetDumpConfig(const marl::video::DumpConfig& config);
  marl::video::DumpConfig GetDumpConfig() const { return m_dumpConfig; }
  void AddMultiStreamTalkId(int mainTalkId, int multiTalkId);
  void RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId);
  int GetMultiStreamMainTalkId(int talkId) const;
  void SetStreamIdEnable(bool enable) { m_bStreamIdEnable = enable; }
  bool GetStreamIdEnable() const { return m_bStreamIdEnable; }

 private:
  void Store(int talkId, marl::video::VideoType type, std::shared_ptr<VideoSession> session);
  void ReplaceOld(int talkId, marl::video::VideoType type);
  // The talk's subscription manager, made with `config` by its first SVC
  // session; dropped, with the talk's empty entry, once no SVC session is left.
  std::shared_ptr<SubscribeMgr> CreateSubscribeMgr(int talkId, const marl::video::SubscribeConfig& config);
  void DestroySubscribeMgr(int talkId);

  std::mutex m_sessionsMutex;
  std::shared_ptr<marl::base::threading::Executor> m_executor;
  std::shared_ptr<VideoFrameMemoryPool> m_framePool;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<CaptureManager> m_captureManager;
  std::mutex m_efxMutex;
  std::shared_ptr<VideoEfxManager> m_efxManager;
  std::shared_ptr<VideoEfxManager> EfxManager();
  std::unordered_map<int, std::unordered_map<int, std::shared_ptr<VideoSession>>> m_sessions;
  std::unordered_map<int, std::shared_ptr<SubscribeMgr>> m_subscribeMgrs;  // under m_sessionsMutex
  SvcEngineFactory m_svcEngineFactory;
  std::unordered_map<int, std::set<int>> m_multiStreamTalkIds;
  std::unordered_map<int, int> m_userTalks;
  std::mutex m_userTalkMutex;
  struct Preview {
    std::shared_ptr<VideoInput> input;
    marl::base::threading::ScopedSignalConnection connection;
  };
  std::unordered_map<int, Preview> m_cameraPreviews;
  std::shared_ptr<VideoInput> m_legacyInput;
  marl::video::DumpConfig m_dumpConfig;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_bStreamIdEnable = true;
};

// The lookups the module's requests use: MarlException 902802
// "mediaSessionNotExist" when missing (or of another kind).
std::shared_ptr<VideoSession> GetSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type);
std::shared_ptr<AvcSession> GetAvcSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type);
std::shared_ptr<SvcSession> GetSvcSessionOrThrow(SessionManager& manager, int talkId, marl::video::VideoType type);
// The session's own input; MarlException 900400 "invalidParam" without one.
std::shared_ptr<VideoInput> GetSessionVideoInput(const std::shared_ptr<VideoSession>& session);

}  // namespace marl::business::talk::media::video
