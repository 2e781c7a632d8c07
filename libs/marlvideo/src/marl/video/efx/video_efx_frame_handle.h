#pragma once

// How the video module reaches the effects framework: the start once per
// process, the log bridge, the proxy of one group module, and the frame
// handle that feeds captured frames to its group and emits the finished ones.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/threading/signal.h"
#include "marl/video/video_frame_types.h"
#include "videoefx/video_effect_callbacks.h"

namespace marl::base::log {
class Logger;
}
namespace videoefx {
class IVideoEffectModule;
class IVideoFrameBufManagerBase;
}  // namespace videoefx

namespace marl::business::talk::media::video {

class EfxVideoFrameManager;

namespace efx {

// Starts the framework on the first call of the process; every call answers
// that first result.
int InitEfxModule(const std::string& config);
void UninitEfxModule();
void SetEfxLogCallback();
void ResetEfxLogCallback();
void SetEfxFrameBufManager(videoefx::IVideoFrameBufManagerBase* manager);
// The framework's lines into the "marl.video.efx" logger: at most `length`
// bytes up to the first NUL, never used as a format.
void OnEfxLog(int level, const void* text, int length);

class VideoEffectModuleProxy {
 public:
  explicit VideoEffectModuleProxy(std::string groupName);
  virtual ~VideoEffectModuleProxy();
  VideoEffectModuleProxy(const VideoEffectModuleProxy&) = delete;
  VideoEffectModuleProxy& operator=(const VideoEffectModuleProxy&) = delete;

  int StartEffect(const std::string& name);
  void StopEffect(const std::string& name);
  int SetConfig(const std::string& name, const std::string& config);
  int SetParam(const std::string& name, const std::string& param);
  int IsEffectStart(const std::string& name);
  int SetProcessCallBack(videoefx::IVideoEffectProcessCallback* callback);

  videoefx::IVideoEffectModule* Module() const { return m_module; }
  videoefx::IVideoEffectProcessCallback* ProcessCallback() const { return m_processCallback; }

 private:
  videoefx::IVideoEffectModule* m_module = nullptr;
  std::string m_groupName;
  videoefx::IVideoEffectProcessCallback* m_processCallback = nullptr;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace efx

class VideoEfxFrameHandle : public videoefx::IVideoEffectProcessCallback,
                            public std::enable_shared_from_this<VideoEfxFrameHandle> {
 public:
  VideoEfxFrameHandle(std::shared_ptr<void> memoryPool, std::string groupName);
  ~VideoEfxFrameHandle() override;

  void Bind();
  void Unbind();
  void SetFrameBufManager(std::shared_ptr<EfxVideoFrameManager> manager);
  int StartEffect(const std::string& name);
  void StopEffect(const std::string& name);
  int SetConfig(const std::string& name, const std::string& config);
  int SetParam(const std::string& name, const std::string& param);
  int IsEffectStart(const std::string& name);
  void OnFrame(const marl::video::VideoFrame& frame);

  void OnProcessResult(videoefx::IVideoFrameBase* frame) override;
  virtual void OnEfxFrame(const marl::video::VideoFrame& frame);

  marl::base::threading::Signal<void(const marl::video::VideoFrame&)> frame_signal;

 protected:
  std::shared_ptr<marl::base::log::Logger> m_logger;

 private:
  std::shared_ptr<EfxVideoFrameManager> BufManager() const;

  std::atomic<bool> m_stopped{false};
  mutable std::mutex m_mutex;  // the proxy and the frame-buffer manager
  std::shared_ptr<efx::VideoEffectModuleProxy> m_proxy;
  std::shared_ptr<void> m_memoryPool;
  std::shared_ptr<EfxVideoFrameManager> m_frameBufManager;
  std::string m_groupName;
  std::atomic<int> m_frameCount{0};
  std::atomic<int> m_resultCount{0};
};

}  // namespace marl::business::talk::media::video
