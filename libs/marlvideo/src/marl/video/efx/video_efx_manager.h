#pragma once

// The video module's effects for the classic video path: one frame handle per
// received stream (talk, user) in the "direct_in" group and one for the local
// picture in "direct_out". Every frame leaving it, processed or passed by, is
// emitted on efx_frame_signal.

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/video_frame_types.h"

namespace marl::business::talk::media::video {

class VideoFrameMemoryPool;

// A frame handle that knows its talk, user and frame properties.
class VideoEfxFrameHandleSignalImpl final : public VideoEfxFrameHandle {
 public:
  VideoEfxFrameHandleSignalImpl(std::shared_ptr<void> memoryPool, std::string groupName, int talkId, int userId,
                                const marl::video::VideoFrameProperties& properties);
  void OnEfxFrame(const marl::video::VideoFrame& frame) override;

  marl::base::threading::Signal<void(int, int, const marl::video::VideoFrameProperties&,
                                     const marl::video::VideoFrame&)>
      talk_signal;

 private:
  const int m_talkId;
  const int m_userId;
  const marl::video::VideoFrameProperties m_properties;
};

class VideoEfxManager : public std::enable_shared_from_this<VideoEfxManager> {
 public:
  // Emitted synchronously, on the effect thread that finished the frame or on
  // the caller's thread for frames without a handle: the planes are addresses
  // of buffers reused once the emit returns, so a later delivery read freed memory.
  marl::base::threading::Signal<void(int, int, const marl::video::VideoFrameProperties&,
                                     const marl::video::VideoFrame&)>
      efx_frame_signal;

  VideoEfxManager(std::weak_ptr<VideoFrameMemoryPool> memoryPool, std::shared_ptr<EfxVideoFrameManager> frameBufManager);

  int InitEfxConfig(const std::string& config);
  void CreateLocalEfxInstance();
  void CreateVideoEfxHandle(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                            const std::string& groupName);
  void RemoveVideoEfxHandle(int talkId, int userId);
  void OnCreateTalk(int talkId);
  void OnDestoryTalk(int talkId);
  void BindLocalFrameInstance(int talkId);
  void UnBindLocalFrameInstance(int talkId);
  int LocalTalkId() const;
  // True once the "direct_out" handle of the local picture exists.
  bool HasLocalEfxInstance() const;

  int StartEffect(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                  const std::string& effectName);
  void StopEffect(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                  const std::string& effectName);
  int SetConfig(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                const std::string& effectName, const std::string& config);
  int SetParam(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
               const std::string& effectName, const std::string& param);
  int IsEffectStart(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                    const std::string& effectName);
  void DeliverFrame(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                    const marl::video::VideoFrame& frame);

 private:
  void RealCreateVideoEfxHandle(int talkId, int userId, const marl::video::VideoFrameProperties& properties,
                                const std::string& groupName);
  std::shared_ptr<VideoEfxFrameHandleSignalImpl> GetEfxHandle(int talkId, int userId,
                                                              const marl::video::VideoFrameProperties& properties);
  void UpdateLocal(int talkId);

  mutable std::mutex m_handlesMutex;
  std::map<int, std::map<int, std::shared_ptr<VideoEfxFrameHandleSignalImpl>>> m_userHandles;
  std::shared_ptr<VideoEfxFrameHandleSignalImpl> m_localHandle;
  std::map<int, std::map<int, marl::base::threading::ScopedSignalConnection>> m_handleConnections;
  mutable std::mutex m_talksMutex;
  std::set<int> m_talks;
  std::list<int> m_boundLocalTalks;
  int m_localTalkId = -1;
  std::weak_ptr<VideoFrameMemoryPool> m_memoryPool;
  std::shared_ptr<EfxVideoFrameManager> m_frameBufManager;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
