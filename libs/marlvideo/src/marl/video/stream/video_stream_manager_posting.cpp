// Frames, cursors and cursor records that enter the graph from outside.

#include <utility>

#include <fmt/format.h>

#include <cstring>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "zxcapture/camera_device_access.h"
#include "zxcapture/video_capture_interface.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

namespace {

constexpr int kPipelineSource = 3;
// Thinned: a frame posted to a source that does not exist (no share capture
// yet) would repeat the null-stream warning at frame rate.
constexpr uint64_t kMissingLogInterval = 300;
constexpr int kQualityBytes = 4096;
constexpr int kDefaultMaxCameras = 5;

}  // namespace

std::shared_ptr<VideoStream> VideoStreamManager::PostTarget(int sourceNodeId, PostKind kind) {
  std::shared_ptr<VideoStream> stream;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    auto it = m_nodeMap.find(sourceNodeId);
    if (it != m_nodeMap.end()) stream = it->second;
  }
  if (!stream && m_missingPosts[kind].fetch_add(1) % kMissingLogInterval == 0) {
    m_logger->Warn("VideoStreamManager::GetVideoStream video stream is null, streamNodeId = {}", sourceNodeId);
  }
  return stream;
}

void VideoStreamManager::PostFrame(int sourceNodeId, PostKind kind, const char* tag,
                                   const marl::video::VideoFrame& frame) {
  auto profile = m_videoProfile.lock();
  if (profile && profile->GetFrameLogEnable()) {
    std::string faces = "faceRoi = ";
    for (const auto& face : frame.faceInfos) {
      faces += fmt::format("left {} top {} right {} bottom {}", face.faceRoi.left, face.faceRoi.top, face.faceRoi.right,
                           face.faceRoi.bottom);
    }
    m_logger->Info("VideoStreamManager::{} frameId = {} faceInfos = {} hardwareBuffer = {:x}", tag, frame.frameId,
                   faces, static_cast<uint64_t>(frame.hardwareBuffer));
  }
  m_frameManager->AcquireFrame(frame.frameId, kPipelineSource);
  if (auto source = PostTarget(sourceNodeId, kind)) source->DeliveryVideoFrame(frame);
  m_frameManager->ReleaseFrame(frame.frameId,
                               reinterpret_cast<const void*>(static_cast<intptr_t>(frame.userDatas.userDatas)),
                               kPipelineSource);
}

void VideoStreamManager::PostVideoFrame(const std::string& deviceId, const marl::video::VideoFrame& frame) {
  PostFrame(GetCameraSourceNodeId(deviceId), kPostVideo, fmt::format("PostVideoFrame deviceId = {}", deviceId).c_str(),
            frame);
}

void VideoStreamManager::PostImageFrame(const std::string& filePath, const marl::video::VideoFrame& frame) {
  PostFrame(GetImageSourceNodeId(filePath), kPostImage, fmt::format("PostImageFrame filePath = {}", filePath).c_str(),
            frame);
}

void VideoStreamManager::PostShareFrame(const marl::video::VideoFrame& frame) {
  PostFrame(GetShareSourceNodeId(), kPostShare, "PostShareFrame", frame);
}

void VideoStreamManager::PostRemoteVideoFrame(int talkId, int userId, int type, const marl::video::VideoFrame& frame) {
  m_logger->Debug("PostRemoteVideoFrame talkId:{} userId:{}", talkId, userId);
  PostFrame(GetRemoteSourceNodeId(talkId, userId, static_cast<marl::video::VideoType>(type)), kPostRemote,
            fmt::format("PostRemoteVideoFrame talkId = {}, userId = {} type = {}", talkId, userId, type).c_str(), frame);
}

void VideoStreamManager::PostLocalVideoFrame(int talkId, int ssrc, int type, const marl::video::VideoFrame& frame) {
  PostFrame(GetRemoteSourceNodeId(talkId, ssrc, static_cast<marl::video::VideoType>(type)), kPostLocal,
            fmt::format("PostLocalVideoFrame talkId = {}, ssrc = {} type = {}", talkId, ssrc, type).c_str(), frame);
}

void VideoStreamManager::PostCursorFrame(const marl::video::CursorFrame& frame) {
  auto profile = m_videoProfile.lock();
  if (profile && profile->GetFrameLogEnable()) {
    m_logger->Info("VideoStreamManager::{} frameId = {}", "PostCursorFrame", frame.frameId);
  }
  m_frameManager->AcquireFrame(frame.frameId, kPipelineSource);
  if (auto source = PostTarget(GetShareSourceNodeId(), kPostCursor)) source->DeliveryCursorFrame(frame);
  m_frameManager->ReleaseFrame(frame.frameId, kPipelineSource);
}

void VideoStreamManager::PostRemoteCursorFrame(int talkId, int userId, int type,
                                               const marl::video::CursorFrame& frame) {
  m_frameManager->AcquireFrame(frame.frameId, kPipelineSource);
  const int id = GetRemoteSourceNodeId(talkId, userId, static_cast<marl::video::VideoType>(type));
  if (auto source = PostTarget(id, kPostRemoteCursor)) source->DeliveryCursorFrame(frame);
  m_frameManager->ReleaseFrame(frame.frameId, kPipelineSource);
}

marl::video::CursorFrame VideoStreamManager::GetSinkCursorFrame(const std::string& streamId) const {
  if (auto sink = GetSinkStreamByName(streamId)) return sink->GetCursorData().frame;
  marl::video::CursorFrame empty;
  empty.format = marl::video::PixelFormat::Unknown;
  return empty;
}

void VideoStreamManager::SetSinkCursorFrame(const std::string& streamId, const marl::video::CursorFrame& frame) {
  if (auto sink = GetSinkStreamByName(streamId)) sink->SetCursorData(frame);
}

bool VideoStreamManager::GetSinkCursorHideState(const std::string& streamId) const {
  auto sink = GetSinkStreamByName(streamId);
  return sink && sink->GetCursorHideState();
}

void VideoStreamManager::SetVideoCursorHideState(const std::string& streamId, bool hide) {
  m_logger->Info("SetVideoCursorHideState, streamId = {}, state = {}", streamId, hide);
  if (auto sink = GetSinkStreamByName(streamId)) sink->SetCursorHideState(hide);
}

void VideoStreamManager::LogCursorNetData(const std::string& tag, std::size_t size) {
  auto profile = m_videoProfile.lock();
  if (profile && profile->GetFrameLogEnable()) m_logger->Info("VideoStreamManager::{} dataSize = {}", tag, size);
}

void VideoStreamManager::PushCursorNetData(int version, const std::vector<uint8_t>& data) {
  LogCursorNetData(fmt::format("PushCursorNetData version = {}", version), data.size());
  auto share = GetShareSourceStream(GetShareSourceNodeId());
  if (!share || !m_cursorSplitStrand) return;
  marl::base::threading::Fiber::Async(
      [weak = weak_from_this(), share, version, data] {
        if (weak.lock()) share->PushCursorNetData(version, data);
      },
      m_cursorSplitStrand, "VideoStreamManager::PushCursorNetData");
}

void VideoStreamManager::PushCustomSessionCursorNetData(int talkId, int ssrc, int version,
                                                        const std::vector<uint8_t>& data) {
  LogCursorNetData(fmt::format("PushCustomSessionCursorNetData talkId = {}, ssrc = {} version = {} type = {}", talkId,
                               ssrc, version, static_cast<int>(marl::video::VideoType::Share)),
                   data.size());
  auto remote = GetRemoteSourceStream(GetRemoteSourceNodeId(talkId, ssrc, marl::video::VideoType::Share));
  if (!remote || !m_cursorSplitStrand) return;
  marl::base::threading::Fiber::Async(
      [weak = weak_from_this(), remote, version, data] {
        if (weak.lock()) remote->PushCustomSessionCursorNetData(version, data);
      },
      m_cursorSplitStrand, "VideoStreamManager::PushCustomSessionCursorNetData");
}

void VideoStreamManager::SetCaptureQualityTimeInterval(int millisecond) {
  m_logger->Info("SetCaptureQualityTimeInterval, millisecond = {}", millisecond);
  zrtc::zxcapture::zxCapture_SetTimeInterval(millisecond);
}

std::string VideoStreamManager::GetCaptureQuality() {
  // One byte more than the capture module may fill, so the text always ends.
  std::vector<char> buffer(kQualityBytes + 1, 0);
  int length = 0;
  zrtc::zxcapture::zxCapture_GetQuality(buffer.data(), kQualityBytes, length);
  std::string quality;
  if (length >= 1 && length <= kQualityBytes) quality.assign(buffer.data(), strnlen(buffer.data(), length));
  m_logger->Info("GetCaptureQuality, captureQuality = {}", quality);
  return quality;
}

std::vector<marl::camera_device::DeviceInfo> VideoStreamManager::EnumCameraList() {
  int maxCount = kDefaultMaxCameras;
  marl::base::profile::ProfileGet("device.camera.max_mun", maxCount);
  // A negative profile value would wrap to a huge vector.
  if (maxCount < 0) maxCount = 0;
  std::vector<zrtc::zxcapture::VideoCameraDeviceDescriptor> descriptors(static_cast<std::size_t>(maxCount));
  int count = 0;
  marl::base::threading::Fiber::Await(
      [&] { zrtc::zxcapture::IVideoCameraDeviceAccess::EnumCameraDevices(descriptors.data(), maxCount, count); },
      m_videoExecutor, "video.EnumDevices");
  const auto text = [](const zrtc::zxcapture::VideoCaptureString& field) {
    return std::string(field.data, strnlen(field.data, zrtc::zxcapture::VideoCaptureString::kMaxLength));
  };
  std::vector<marl::camera_device::DeviceInfo> cameras;
  for (int i = 0; i < count && i < maxCount; ++i) {
    marl::camera_device::DeviceInfo info;
    info.friendlyName = text(descriptors[static_cast<std::size_t>(i)].deviceName);
    info.deviceId = text(descriptors[static_cast<std::size_t>(i)].deviceId);
    m_logger->Info("EnumCameraDeviceInfo,cameraId = [{}],cameraName = [{}]", info.deviceId, info.friendlyName);
    cameras.push_back(std::move(info));
  }
  m_logger->Info("EnumCameraList");
  return cameras;
}

}  // namespace marl::business::talk::media::video
