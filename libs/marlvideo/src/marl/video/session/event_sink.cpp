/*
 * Turns the engine's numbered events, each with a raw memory payload, into typed signals. OnEvent
 * picks the payload's layout by event id, copies the integers out and fires the matching signal,
 * while two local helpers read single integers and print size lists for the log. The talk id and
 * type serve only to label log lines.
 */
#include "marl/video/session/event_sink.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

namespace {

// Copies with memcpy because the payload is a bare byte pointer with no promised alignment. The
// index counts integers, not bytes: index 2 reads bytes 8 to 11, so the payload must hold at least
// index + 1 integers.
int32_t IntAt(const void* data, size_t index) {
  int32_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t*>(data) + index * sizeof(int32_t), sizeof value);
  return value;
}

// Event 2003: limit type; origin count; pointer to origin sizes; limit
// count; pointer to limit sizes (a size is width then height).
struct LowerResolutionPayload {
  // Field order and widths must match the engine's block, because OnEvent copies sizeof(payload)
  // bytes straight over this struct.
  int32_t limitType;
  uint32_t originCount;
  const int32_t* origin;
  uint32_t limitCount;
  const int32_t* limit;
};

// `count` is a number of pairs, so 2 * count integers are read: 1280, 720, 640, 360 with count 2
// gives "1280*720,640*360,".
std::string SizesText(const int32_t* sizes, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text += fmt::format("{}*{},", sizes[2 * i], sizes[2 * i + 1]);
  return text;
}

}  // namespace

EventSink::EventSink(int talkId, int type)
    : m_talkId(talkId), m_type(type), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {}

EventSink::~EventSink() = default;

void EventSink::OnEvent(uint32_t eventId, int size, const void* data) {
  m_logger->Info("talkId:{} type:{} Received event: id={}, size={}", m_talkId, m_type, eventId, size);
  switch (eventId) {
    case zrtc::kEventSendSizeChanged:
      if (data) onSendSizeChanged(IntAt(data, 0), IntAt(data, 1));
      break;
    case zrtc::kEventShareModeChanged:
      if (data) {
        int32_t mode = IntAt(data, 0);
        if (mode == 0 || mode == 1) onIntelligentShareModeChanged(static_cast<marl::video::ShareMode>(mode));
      }
      break;
    case zrtc::kEventSendLowerResolution: {
      if (!data) break;
      LowerResolutionPayload payload;
      std::memcpy(&payload, data, sizeof payload);
      // The signal carries the first size of each list, so both lists need an entry before indexes
      // 0 and 1 are read; the full lists go only to the log.
      if (payload.originCount == 0 || payload.limitCount == 0 || !payload.origin || !payload.limit) break;
      auto limitType = static_cast<zrtc::ResolutionLimitType>(payload.limitType);
      onSendLowerResolution(payload.origin[0], payload.origin[1], payload.limit[0], payload.limit[1], limitType);
      m_logger->Info("[talkId:{}][type:{}][mod:encode][ev:sendResolutionLimit] limitType:{}, origin:[{}], limit:[{}]",
                     m_talkId, m_type, payload.limitType, SizesText(payload.origin, payload.originCount),
                     SizesText(payload.limit, payload.limitCount));
      break;
    }
    case zrtc::kEventForbidHardwareCodec:
      m_logger->Info("hardware decoder fatal fail");
      onForbidHardwareCodec();
      break;
    case zrtc::kEventKeyFrameRequired:
      if (data) {
        int32_t ssrc = IntAt(data, 0);
        m_logger->Info("talkId:{} type:{} Received event KeyFrameRequired ssrc:{}", m_talkId, m_type, ssrc);
        onRequestKeyFrame(static_cast<int>(ssrc));
      }
      break;
    case zrtc::kEventCaptureRequired:
      if (data) {
        m_logger->Info("talkId:{} type:{} Received event CaptureRequired {}x{}@{}", m_talkId, m_type, IntAt(data, 0),
                       IntAt(data, 1), IntAt(data, 2));
        // Of the three integers only the last, the frame rate, is passed on; the first two are
        // just logged.
        onCaptureFrameRateChanged(static_cast<int>(IntAt(data, 2)));
      }
      break;
    case zrtc::kEventSfuCpuStatus:
      if (data) {
        int32_t state = IntAt(data, 0);
        m_logger->Info("cpu state [{}]", state);
        onSfuCpuStatus(static_cast<marl::video::SfuCpuStatus>(state));
      }
      break;
    default:
      break;
  }
}

}  // namespace marl::business::talk::media::video
