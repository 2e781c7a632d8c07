#include "marl/video/session/video_sink.h"

#include <chrono>
#include <exception>

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/frame/frame_conversion.h"

namespace marl::business::talk::media::video {

namespace {
constexpr int kEngineSource = 2;
constexpr int kPipelineSource = 3;
constexpr int32_t kPoolFull = 902814;
}  // namespace

VideoSink::VideoSink(int talkId, marl::video::VideoType type, std::shared_ptr<VideoFrameMemoryPool> framePool,
                     std::shared_ptr<FrameManager> frameManager, std::shared_ptr<SubscribeIdMap> idMap)
    : m_talkId(talkId),
      m_type(type),
      m_framePool(std::move(framePool)),
      m_frameManager(std::move(frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  // Looked up once: a module registered later is never used by this sink.
  m_videoAi = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_ai::VideoAi>(true).lock();
  if (m_videoAi) {
    std::lock_guard lock(m_videoAiMutex);
    try {
      m_videoAi->InitEfxPublic();
    } catch (const std::exception& e) {
      m_logger->Warn("video sink, InitEfxPublic failed, talkId={} what={}", m_talkId, e.what());
    }
  }
  m_idMap = std::move(idMap);
}

VideoSink::~VideoSink() {
  std::lock_guard lock(m_videoAiMutex);
  if (auto videoAi = m_videoAi) {
    try {
      videoAi->ReleaseMaskToGray();
    } catch (const std::exception& e) {
      m_logger->Warn("video sink, ReleaseMaskToGray failed, talkId={} what={}", m_talkId, e.what());
    }
  }
}

void VideoSink::MaskToGray(marl::video::VideoFrame& frame, uint64_t count) {
  std::lock_guard lock(m_videoAiMutex);
  if (!m_videoAi) return;
  if (m_videoAi->MaskToGray(frame.mask, frame.gray) == 0) frame.gray.hasValidInfo = true;
  if (count % 300 == 0) {
    m_logger->Info(
        "MaskToGray, sink talkId={} frameCount={} mask.width={} mask.height={} mask.dataSize={} mask.hasValidInfo={} "
        "gray.width={} gray.height={} gray.dataSize={} gray.hasValidInfo={}",
        m_talkId, count, frame.mask.width, frame.mask.height, frame.mask.dataLen, frame.mask.hasValidInfo,
        frame.gray.width, frame.gray.height, frame.gray.dataLen, frame.gray.hasValidInfo);
  }
}

bool VideoSink::OnFrame(int32_t userId, zrtc::IVideoFrame* engineFrame) {
  if (!engineFrame) return false;
  const int type = static_cast<int>(m_type);
  const uint64_t n = m_frameCount.fetch_add(1);
  const uint64_t period = type == 1 ? 5 : 30;
  if (n % period == 0) {
    const int planes = engineFrame->GetPlaneCount();
    int64_t dataSize = 0;
    for (int i = 0; i < planes; ++i) dataSize += engineFrame->GetPlaneLength(i);
    if (n % 300 == 0) {
      m_logger->Info(
          "on frame recv, talkId={} type={} userId={} frameCount={} width={} height={} planeSize={} dataSize={} "
          "stride0={} stride1={} stride2={}",
          m_talkId, type, userId, n, engineFrame->GetWidth(), engineFrame->GetHeight(), planes, dataSize,
          engineFrame->GetPlaneStride(0), engineFrame->GetPlaneStride(1), engineFrame->GetPlaneStride(2));
    } else {
      m_logger->Debug("on frame recv, talkId={} type={} userId={} frameCount={} width={} height={} planeSize={} dataSize={}",
                      m_talkId, type, userId, n, engineFrame->GetWidth(), engineFrame->GetHeight(), planes, dataSize);
    }
  }
  const uint64_t count = n + 1;

  marl::video::VideoFrameProperties properties{m_type, 1, false};
  marl::video::VideoFrame frame;
  ConvertEngineVideoFrame(frame, *engineFrame);
  if (count % 300 == 0) {
    for (const auto& face : frame.faceInfos) {
      const auto& plate = face.nameplate;
      m_logger->Info(
          "on frame recv, talkId={} type={} userId={} frameCount={} width={} height={} nameplate.name = {} "
          "nameplate.groupName = {} nameplate.account = {} nameplate.introduction = {} nameplate.subjectId = {}",
          m_talkId, type, userId, count, frame.width, frame.height, plate.name, plate.groupName, plate.account,
          plate.introduction, plate.subjectId);
    }
  }

  if (!m_bStreamIdEnable) MaskToGray(frame, count);
  m_frameManager->AcquireEngineFrame(frame.frameId, engineFrame);
  const auto begin = std::chrono::steady_clock::now();
  m_logger->Debug("onVideoFrame talkId={} type={} sub_ccid:{}", m_talkId, type, userId);
  try {
    onVideoFrame(m_talkId, userId, properties, frame, engineFrame);
  } catch (const std::exception&) {
    m_logger->Warn("on frame recv, exception with onVideoFrame, talkId={} type={}", m_talkId, type);
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  if (took > 10) m_logger->Debug("video sink delay time={}ms frameId={}", took, frame.frameId);
  VideoDumpManager::Instance()->WriteFrame(m_talkId, type, userId, kDumpDecoded, frame);
  m_frameManager->ReleaseFrame(frame.frameId, kEngineSource);
  return true;
}

bool VideoSink::OnCursor(int32_t userId, zrtc::ICursorFrame* engineCursor) {
  if (!engineCursor) return false;
  const int type = static_cast<int>(m_type);
  const uint64_t n = m_cursorCount.fetch_add(1);
  if (n % 30 == 0) {
    const char* text =
        "on cursor recv, talkId={} type={} userId={} frameCount={} rect=[{},{},{},{}] dataSize={} monitorSize=[{},{}]";
    auto args = fmt::make_format_args(m_talkId, type, userId, n, engineCursor->GetLeft(), engineCursor->GetTop(),
                                      engineCursor->GetRight(), engineCursor->GetBottom(), engineCursor->GetDataSize(),
                                      engineCursor->GetMonitorWidth(), engineCursor->GetMonitorHeight());
    if (n % 300 == 0) {
      m_logger->Info(std::string_view(fmt::vformat(text, args)));
    } else {
      m_logger->Debug(std::string_view(fmt::vformat(text, args)));
      m_logger->Info(
          "[talkId:{}][type:{}][dir:recv][mod:frame][ev:cursor][userId:{}] pixelFormat:{}, width:{}, height:{}, "
          "rect:[{},{},{},{}], dataSize:{}, frameCount:{}",
          m_talkId, type, userId, engineCursor->GetFormat(), engineCursor->GetRight() - engineCursor->GetLeft(),
          engineCursor->GetBottom() - engineCursor->GetTop(), engineCursor->GetLeft(), engineCursor->GetTop(),
          engineCursor->GetRight(), engineCursor->GetBottom(), engineCursor->GetDataSize(), n);
    }
  }
  const uint64_t count = n + 1;

  marl::video::CursorFrame cursor;
  int32_t code = ConvertEngineCursorFrame(cursor, *engineCursor, m_framePool);
  if (code != 900200) {
    if (count % 30 == 1) {
      m_logger->Warn("on cursor recv exception, talkId={} type={} code={} userId={}", m_talkId, type, code, userId);
      if (code == kPoolFull) onMemoryFull(m_talkId, m_type);
    }
    return false;
  }
  m_frameManager->AcquireFrame(cursor.frameId, kPipelineSource);
  int reported = userId;
  if (!m_bStreamIdEnable && m_idMap) reported = m_idMap->MapUserId(userId);
  try {
    onRemoteCursor(m_talkId, m_type, cursor, reported);
  } catch (const std::exception&) {
    m_logger->Warn("on cursor recv, exception with onRemoteCursor, talkId={} type={}", m_talkId, type);
  }
  m_frameManager->ReleaseFrame(cursor.frameId, kPipelineSource);
  return true;
}

bool VideoSink::OnRemoteStream(int32_t userId, zrtc::IRecvStreamData* stream) {
  if (!stream) return false;
  try {
    int id = m_idMap ? m_idMap->MapUserId(userId) : userId;
    marl::video::RecVideoData data;
    ConvertRecVideoData(data, id, *stream);
    auto kind = static_cast<int>(m_type) == 0 ? marl::video::RecVideoType::Video : marl::video::RecVideoType::Other;
    onRemoteStream(m_talkId, data, kind);
  } catch (const std::exception&) {
    m_logger->Warn("on video stream, exception with onRemoteStream, talkId={} type={}", m_talkId, static_cast<int>(m_type));
  }
  return true;
}

bool VideoSink::OnRemoteStreamCursor(int32_t userId, zrtc::IRecvCursorInfo* info) {
  if (!info) return false;
  try {
    marl::video::RecCursorData data;
    ConvertRecCursorData(data, userId, *info);
    onRemoteStreamCursor(m_talkId, data);
  } catch (const std::exception&) {
    m_logger->Warn("on cursor info, exception with onRemoteStreamCursor, talkId={} type={}", m_talkId,
                   static_cast<int>(m_type));
  }
  return true;
}

}  // namespace marl::business::talk::media::video
