#pragma once

// The video library's records seen through the pictures AI effect objects
// read and fill. Each adapter is made for one call and owns no pixel memory.

#include <memory>

#include "marl/video/video_frame_types.h"
#include "videoefx/efx_public.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {

// A mask record as a single-channel picture. A record whose dataLen is not
// positive reads as an empty picture.
class ImageFrame final : public videoefxpublic::IImageFrame {
 public:
  explicit ImageFrame(const marl::video::MaskInfo& mask) : m_mask(mask) {}
  int GetWidth() const override { return Used().width; }
  int GetHeight() const override { return Used().height; }
  // A mask's rows are `width` apart, whatever its stride field says.
  int GetStride() const override { return HasData() ? m_mask.width : m_empty.stride; }
  void* GetData() const override;
  int GetDataSize() const override { return Used().dataLen; }
  int Reserved() const override { return 0; }

 private:
  bool HasData() const { return m_mask.dataLen > 0; }
  const marl::video::MaskInfo& Used() const { return HasData() ? m_mask : m_empty; }

  marl::video::MaskInfo m_mask;
  marl::video::MaskInfo m_empty;
};

// A copy of a frame record; the pixels stay the frame's.
class IVideoFrame final : public videoefxpublic::IVideoFrame {
 public:
  explicit IVideoFrame(const marl::video::VideoFrame& frame) : m_frame(frame) {}
  int GetWidth() const override { return m_frame.width; }
  int GetHeight() const override { return m_frame.height; }
  int GetStrideY() const override { return PlaneStride(0); }
  int GetStrideUV() const override { return PlaneStride(1); }
  void* GetDataY() const override { return PlaneData(0); }
  void* GetDataU() const override { return PlaneData(1); }
  void* GetDataV() const override { return PlaneData(2); }
  int GetDataSize() const override;
  long long GetHardwareBuffer() const override;

 private:
  int PlaneStride(std::size_t index) const { return index < m_frame.planes.size() ? m_frame.planes[index].stride : 0; }
  void* PlaneData(std::size_t index) const;

  marl::video::VideoFrame m_frame;
};

// A picture buffer owned by the caller, described field by field.
class Image final : public videoefxpublic::IDeliveryImageFrame {
 public:
  void SetDataSize(int size) override { m_dataSize = size; }
  int GetWidth() const override { return m_width; }
  int GetHeight() const override { return m_height; }
  int GetStride() const override { return m_stride; }
  void* GetData() const override { return m_data; }
  int GetBufferSize() const override { return m_bufferSize; }
  int GetDataSize() const override { return m_dataSize; }
  int GetFormat() const override { return m_format; }

  void SetData(void* data) { m_data = data; }
  void SetWidth(int width) { m_width = width; }
  void SetHeight(int height) { m_height = height; }
  void SetStride(int stride) { m_stride = stride; }
  void SetBufferSize(int size) { m_bufferSize = size; }
  void SetFormat(int format) { m_format = format; }

 private:
  int m_width = 0;
  int m_height = 0;
  int m_stride = 0;
  void* m_data = nullptr;
  int m_dataSize = 0;
  int m_bufferSize = 0;
  int m_format = 0;
};

// The graph's mask-to-gray processor over a plug-in's object, which it owns:
// Release is the object's Uninit, Destroy its Release; a processor destroyed
// without them ends the object itself.
class AiMaskToGrayProcessor final : public videoefx::IMaskToGray {
 public:
  explicit AiMaskToGrayProcessor(EfxAiMaskToGray* object) : m_object(object) {}
  ~AiMaskToGrayProcessor() override;
  AiMaskToGrayProcessor(const AiMaskToGrayProcessor&) = delete;
  AiMaskToGrayProcessor& operator=(const AiMaskToGrayProcessor&) = delete;

  int Process(const videoefx::EfxImage& mask, videoefx::EfxImage& gray) override;
  void Release() override;
  void Destroy() override;

 private:
  EfxAiMaskToGray* m_object;
  bool m_uninitialised = false;
};

// Runs `object`'s mask-to-gray on two mask records; -1 without an object.
int RunMaskToGray(EfxAiMaskToGray* object, const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray);

}  // namespace marl::business::talk::media::video
