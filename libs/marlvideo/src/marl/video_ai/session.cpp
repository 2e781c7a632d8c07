#include "marl/video_ai/session.h"

#include <algorithm>
#include <cstdint>

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/ai_effect_adapters.h"
#include "marl/video/efx/ai_effect_functions.h"

namespace marl::business::talk::media::video_ai {

namespace {

using marl::business::talk::media::video::RoiEntry;
using marl::business::talk::media::video::RoiHolder;
using marl::business::talk::media::video::RoiResult;

RoiResult* FrameRois(const marl::video::VideoFrame& frame) {
  auto* holder = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame.userDatas.roiDatas));
  return holder != nullptr ? holder->result : nullptr;
}

// The entries a record really holds: never more than its capacity.
std::vector<RoiEntry> Entries(const RoiResult* result) {
  if (result == nullptr || result->entries == nullptr) return {};
  const int32_t count = std::clamp(result->count, 0, std::max(result->capacity, 0));
  return {result->entries, result->entries + count};
}

}  // namespace

Session::Session() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_ai.session")) {
  auto& functions = marl::business::talk::media::video::AiEffectFunctions::Instance();
  m_faceDetect = functions.CreateFaceDetect();
  m_ePlateCutter = functions.CreateEPlateCutter();
}

Session::~Session() {
  marl::business::talk::media::video::ReleaseAiEffect(m_faceDetect);
  marl::business::talk::media::video::ReleaseAiEffect(m_ePlateCutter);
}

void Session::FaceDetect(const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect) {
  std::vector<RoiEntry> rois;
  if (useFrameFaces || !detect) {
    for (const auto& face : frame.faceInfos) {
      if (rois.size() >= static_cast<std::size_t>(marl::business::talk::media::video::kRoiCapacity)) break;
      rois.push_back(RoiEntry{face.faceRoi.left, face.faceRoi.top, face.faceRoi.right - face.faceRoi.left,
                              face.faceRoi.bottom - face.faceRoi.top, face.faceId});
    }
  } else {
    RoiResult* result = FrameRois(frame);
    if (m_faceDetect == nullptr || result == nullptr) return;
    marl::business::talk::media::video::IVideoFrame picture(frame);
    m_faceDetect->slots->Process(m_faceDetect, &picture, result);
    rois = Entries(result);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rois = std::move(rois);
}

marl::video::VideoFrame Session::SetFaceInfo(const marl::video::VideoFrame& frame, bool keepFaces) {
  marl::video::VideoFrame copy = frame;
  if (keepFaces) return copy;
  const auto rois = Entries(FrameRois(frame));
  copy.faceInfos.clear();
  for (const auto& roi : rois) {
    marl::video::FaceInfo face;
    face.faceId = roi.faceId;
    face.faceRoi = marl::video::ScreenRect{roi.x, roi.y, roi.x + roi.width, roi.y + roi.height};
    copy.faceInfos.push_back(face);
  }
  return copy;
}

}  // namespace marl::business::talk::media::video_ai
