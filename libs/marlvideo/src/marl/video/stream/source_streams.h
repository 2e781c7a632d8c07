#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/video/capture/cursor_net_data.h"
#include "marl/video/stream/video_stream.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_stats_types.h"

namespace zrtc::zxcapture {
struct VideoScreenInfo;
}

namespace marl::business::talk::media::video {

class CameraSourceCapture;
class ImageSourceCapture;
class ShareSourceCapture;
class SourceStreamCapture;

// A camera feeding the graph through its capture binding; the manager's
// camera users count themselves in the use count.
class CameraSourceStream final : public VideoStream {
 public:
  marl::base::threading::AsyncSignal<std::string> onCameraCaptureFailed;

  CameraSourceStream(int streamNodeId, const std::string& cameraId, const marl::video::CameraInfo& info,
                     std::shared_ptr<FrameManager> frameManager);
  ~CameraSourceStream() override;
  void StartVideoStream() override;
  void StopVideoStream() override;
  void IncreaseRefCount(const std::string& reason);
  void DecreaseRefCount(const std::string& reason);
  bool IsUsed() const { return m_refCount > 0; }
  int RefCount() const { return m_refCount; }
  const std::string& GetCameraId() const { return m_cameraId; }

 private:
  std::shared_ptr<CameraSourceCapture> m_capture;
  const std::string m_cameraId;
  int m_refCount = 0;
};

class ImageSourceStream final : public VideoStream {
 public:
  marl::base::threading::AsyncSignal<std::string> onImageCaptureFailed;

  ImageSourceStream(int streamNodeId, const std::string& path, const marl::video::ImageInfo& info,
                    std::shared_ptr<FrameManager> frameManager);
  ~ImageSourceStream() override;
  void StartVideoStream() override;
  void StopVideoStream() override;

 private:
  std::shared_ptr<ImageSourceCapture> m_capture;
  const std::string m_path;
};

// The screen or window share. With an external capture it owns no capture
// and is fed by its owner (frames posted, cursors from the network).
class ShareSourceStream final : public VideoStream {
 public:
  marl::base::threading::AsyncSignal<> onShareCaptureFailed;
  marl::base::threading::AsyncSignal<> onShareCaptureResume;
  marl::base::threading::AsyncSignal<> onShareCapturePause;
  marl::base::threading::AsyncSignal<marl::video::VideoScreenInfo> onVideoScreenInfo;
  marl::base::threading::AsyncSignal<marl::video::Resolution> onWindowSizeChanged;

  ShareSourceStream(int streamNodeId, const marl::video::ShareInfo& info, bool externalCapture,
                    std::shared_ptr<FrameManager> frameManager);
  ~ShareSourceStream() override;
  void StartVideoStream() override;
  void StopVideoStream() override;
  bool IsExternalCapture() const { return m_externalCapture; }
  bool SetNotFilterHandles(const long long* handles, unsigned count);
  bool SetNotNecessaryHandles(const long long* handles, unsigned count);
  void UpdateCaptureFrameRate(int frameRate);
  // Runs on the manager's cursor-split strand. Throws MarlException 900599
  // for a version other than 1; a corrupt record drops what is buffered.
  void PushCursorNetData(int version, const std::vector<uint8_t>& data);

 private:
  void OnScreenInfo(const zrtc::zxcapture::VideoScreenInfo& info);

  const bool m_externalCapture;
  int m_windowWidth = 0;
  int m_windowHeight = 0;
  std::unique_ptr<CursorNetDataReader> m_cursorReader;
  std::shared_ptr<ShareSourceCapture> m_capture;
};

// Frames received from a peer, injected by the manager.
class RemoteSourceStream final : public VideoStream {
 public:
  RemoteSourceStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager);
  ~RemoteSourceStream() override;
  void PushCustomSessionCursorNetData(int version, const std::vector<uint8_t>& data);

 private:
  std::unique_ptr<CursorNetDataReader> m_cursorReader;
};

}  // namespace marl::business::talk::media::video
