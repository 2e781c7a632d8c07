/*
 * Lets a plug-in's AI effect object work on the video library's records, which keep pixel
 * addresses as integers. A mask-to-gray call comes in as two EfxImage pictures, turns into two
 * mask records and then two short-lived ImageFrame adapters, and goes through the object's slot
 * table. The processor ends its object in two steps, Uninit and then the slot Release, and
 * m_uninitialised keeps the first from running twice.
 */
#include "marl/video/efx/ai_effect_adapters.h"

#include <cstdint>

#include "marl/base/log/log_manager.h"
#include "marl/video/efx/ai_effect_functions.h"

namespace marl::business::talk::media::video {

namespace {

void* FromAddress(long long address) { return reinterpret_cast<void*>(static_cast<intptr_t>(address)); }

// Copies the address and sizes but no pixels, so the image's buffer must outlive the record. A
// null buffer gives address 0 and hasValidInfo false.
marl::video::MaskInfo ToMask(const videoefx::EfxImage& image) {
  marl::video::MaskInfo mask;
  mask.hasValidInfo = image.data != nullptr;
  mask.data = static_cast<long long>(reinterpret_cast<intptr_t>(image.data));
  mask.dataLen = image.length;
  mask.width = image.width;
  mask.height = image.height;
  mask.stride = image.stride;
  return mask;
}

}  // namespace

void* ImageFrame::GetData() const { return FromAddress(Used().data); }

int IVideoFrame::GetDataSize() const {
  int64_t total = 0;
  for (const auto& plane : m_frame.planes) total += plane.len;
  // The sum is kept in 64 bits and capped: two planes of 1,500,000,000 bytes report 2147483647
  // instead of wrapping negative.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

long long IVideoFrame::GetHardwareBuffer() const {
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.video_ai");
  logger->Info("{}: [ {}]", "GetHardwareBuffer", m_frame.hardwareBuffer);
  return m_frame.hardwareBuffer;
}

void* IVideoFrame::PlaneData(std::size_t index) const {
  return index < m_frame.planes.size() ? FromAddress(m_frame.planes[index].data) : nullptr;
}

// Picks up wherever the caller stopped: after Release only the slot Release is left, and after
// Destroy the pointer is null and nothing is done.
AiMaskToGrayProcessor::~AiMaskToGrayProcessor() {
  if (!m_object) return;
  if (!m_uninitialised) m_object->slots->Uninit(m_object);
  m_object->slots->Release(m_object);
}

int AiMaskToGrayProcessor::Process(const videoefx::EfxImage& mask, videoefx::EfxImage& gray) {
  if (!m_object || m_uninitialised) return -1;
  return RunMaskToGray(m_object, ToMask(mask), ToMask(gray));
}

// Keeps m_object, because the object still has to be given back by Destroy or the destructor. From
// here on Process answers -1.
void AiMaskToGrayProcessor::Release() {
  if (!m_object || m_uninitialised) return;
  m_uninitialised = true;
  m_object->slots->Uninit(m_object);
}

void AiMaskToGrayProcessor::Destroy() {
  if (!m_object) return;
  Release();
  m_object->slots->Release(m_object);
  m_object = nullptr;
}

int RunMaskToGray(EfxAiMaskToGray* object, const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray) {
  if (object == nullptr) return -1;
  ImageFrame maskFrame(mask);
  ImageFrame grayFrame(gray);
  return object->slots->Process(object, &maskFrame, &grayFrame);
}

}  // namespace marl::business::talk::media::video

namespace videoefx {

std::shared_ptr<IMaskToGray> VideoEfxCreateMaskToGray() {
  namespace video = marl::business::talk::media::video;
  auto* object = video::AiEffectFunctions::Instance().CreateMaskToGray();
  if (object == nullptr) return nullptr;
  return std::make_shared<video::AiMaskToGrayProcessor>(object);
}

}  // namespace videoefx
