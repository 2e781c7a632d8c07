/*
 * Implements three nodes of a frame stream graph: one passes frames through, one fills a frame's
 * gray picture from its mask, and one sends frames through a group of video effects. Each node
 * takes frames in VideoFrameProcess, traces them and hands the result on with DeliveryVideoFrame.
 * The first two do so within the same call, while the effects node gets its result back through
 * the handle's frame_signal, which StartVideoStream must have connected before. Hardware-buffer
 * frames skip both the gray conversion and the effects.
 */
#include "marl/video/stream/filter_streams.h"

#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

namespace {

uint8_t* Bytes(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

// Wraps the address held in the record without copying pixels, so what a processor writes to the
// image lands in the frame's own buffer.
videoefx::EfxImage ToImage(const marl::video::MaskInfo& info) {
  return {Bytes(info.data), info.width, info.height, info.stride, info.dataLen};
}

}  // namespace

RotateFilterStream::RotateFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::RotateFilter) {}

void RotateFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  DeliveryVideoFrame(frame);
}

MaskToGrayFilterStream::MaskToGrayFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::MaskToGrayFilter) {
  marl::base::profile::ProfileGet("video.gray.naface", m_grayNaface);
  m_logger->Info("MaskToGrayFilterStream streamNodeId = {}, grayNaface = {}", m_streamNodeId, m_grayNaface);
}

void MaskToGrayFilterStream::SetMaskToGray(std::shared_ptr<videoefx::IMaskToGray> maskToGray) {
  std::lock_guard<std::mutex> lock(m_processorMutex);
  m_maskToGray = std::move(maskToGray);
}

// Works on a copy of the frame record, because the incoming one is const and the next streams must
// see the changed gray flag. The frame is delivered on each path: with no usable mask, no
// processor or a nonzero result from Process, gray.hasValidInfo stays as it came.
void MaskToGrayFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  if (frame.frameType == marl::video::FrameType::HardwareBuffer) {
    DeliveryVideoFrame(frame);
    return;
  }
  marl::video::VideoFrame copy = frame;
  if (!m_grayNaface && copy.mask.data != 0 && copy.mask.dataLen > 0 && copy.mask.hasValidInfo) {
    std::shared_ptr<videoefx::IMaskToGray> processor;
    {
      // The lock covers just the pointer copy. The local shared_ptr keeps the processor alive
      // during Process even if SetMaskToGray replaces it meanwhile, and a long conversion does not
      // hold up the setter.
      std::lock_guard<std::mutex> lock(m_processorMutex);
      processor = m_maskToGray;
    }
    if (processor) {
      const auto mask = ToImage(copy.mask);
      auto gray = ToImage(copy.gray);
      if (processor->Process(mask, gray) == 0) copy.gray.hasValidInfo = true;
    }
  }
  DeliveryVideoFrame(copy);
}

// The handle is built from the base's m_frameManager, since the parameter has already been moved
// from, and from m_groupName, which must stay declared before m_handle so that it is initialised
// first. Without a frame manager the handle gets an empty pool pointer.
EfxFilterStream::EfxFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                                 std::shared_ptr<EfxVideoFrameManager> efxFrameManager, std::string groupName)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::EfxFilter),
      m_groupName(std::move(groupName)),
      m_handle(std::make_shared<VideoEfxFrameHandle>(m_frameManager ? std::shared_ptr<void>(m_frameManager->GetMemoryPool())
                                                                    : std::shared_ptr<void>(),
                                                     m_groupName)),
      m_efxFrameManager(std::move(efxFrameManager)) {}

void EfxFilterStream::StartVideoStream() {
  if (!m_isStarted.load()) {
    m_handle->Bind();
    m_handle->SetFrameBufManager(m_efxFrameManager);
    // The stream owns the handle and the handle holds the signal, so a shared pointer in the slot
    // would close a cycle and keep the stream alive. shared_from_this also requires that a
    // shared_ptr already owns the stream.
    std::weak_ptr<VideoStream> weak = shared_from_this();
    m_connections.emplace_back(m_handle->frame_signal.Connect([weak](const marl::video::VideoFrame& processed) {
      auto self = weak.lock();
      if (!self) return;
      marl::video::VideoFrame copy = processed;
      // A user mask the effects reported replaces the frame's mask record; an
      // empty one leaves the extra buffer they granted.
      const auto* userMask = reinterpret_cast<const UserMask*>(static_cast<intptr_t>(copy.userDatas.maskData));
      if (userMask != nullptr && userMask->valid != 0) {
        copy.mask.dataLen = userMask->dataLen;
        copy.mask.width = userMask->width;
        copy.mask.height = userMask->height;
        copy.mask.stride = userMask->stride;
        copy.mask.hasValidInfo = userMask->valid != 0;
      }
      self->DeliveryVideoFrame(copy);
    }));
    m_isStarted.store(true);
  }
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void EfxFilterStream::StopVideoStream() {
  // The exchange lets one caller do the teardown; a repeated stop just logs.
  if (m_isStarted.exchange(false)) {
    m_connections.clear();
    m_handle->Unbind();
  }
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void EfxFilterStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  if (frame.frameType == marl::video::FrameType::HardwareBuffer) {
    DeliveryVideoFrame(frame);
    return;
  }
  // The result is not available here: it reaches the next streams through the slot connected in
  // StartVideoStream.
  m_handle->OnFrame(frame);
}

int EfxFilterStream::SetEffectConfig(const std::string& effectName, const std::string& config) {
  return m_handle->SetConfig(effectName, config);
}

int EfxFilterStream::StartEffect(const std::string& effectName) { return m_handle->StartEffect(effectName); }

void EfxFilterStream::StopEffect(const std::string& effectName) { m_handle->StopEffect(effectName); }

int EfxFilterStream::SetParam(const std::string& effectName, const std::string& param) {
  return m_handle->SetParam(effectName, param);
}

int EfxFilterStream::IsEffectStart(const std::string& effectName) { return m_handle->IsEffectStart(effectName); }

}  // namespace marl::business::talk::media::video
