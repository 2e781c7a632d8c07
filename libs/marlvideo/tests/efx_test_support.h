#pragma once

// What the effects tests share: the lines of the effects log sink, a plain
// I420 frame behind the plug-in frame interface, and the plug-ins' folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "videoefx/video_frame_base.h"
#include "videoefx/video_frame_buf_manager_base.h"

namespace marlvideo_efx_test {

// Collects every line of the effects sink while alive.
class EfxLogLines {
 public:
  EfxLogLines();
  ~EfxLogLines();
  EfxLogLines(const EfxLogLines&) = delete;
  EfxLogLines& operator=(const EfxLogLines&) = delete;

  std::vector<std::string> Lines() const;
  bool Contains(const std::string& part) const;
  int Count(const std::string& part) const;
  // Lengths as the sink handed them to its callback.
  std::vector<int> Lengths() const;
};

class I420TestFrame : public videoefx::IVideoFrameBase {
 public:
  I420TestFrame(int width, int height);
  int GetWidth() const override { return m_width; }
  int GetHeight() const override { return m_height; }
  int GetStrideY() const override { return m_width; }
  int GetStrideUV() const override { return (m_width + 1) / 2; }
  uint8_t* GetDataY() const override { return const_cast<uint8_t*>(m_data.data()); }
  uint8_t* GetDataU() const override { return GetDataY() + m_width * m_height; }
  uint8_t* GetDataV() const override { return GetDataU() + GetStrideUV() * ((m_height + 1) / 2); }
  int GetDataSize() const override { return static_cast<int>(m_data.size()); }
  void* GetUserData() const override { return nullptr; }
  int CopyUserDataResult(const videoefx::IVideoFrameBase&) override { return 0; }
  int RequestExBuf(int, int, int width, int height) override;
  uint8_t* GetExBufData(int) const override { return const_cast<uint8_t*>(m_mask.data()); }
  int GetExBufStride(int) const override { return m_maskStride; }

  void FillPattern();

 private:
  int m_width;
  int m_height;
  std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_mask;
  int m_maskStride = 0;
};

// A frame-buffer delegate of plain I420 frames that counts what it hands out
// and gets back.
class CountingBufManager : public videoefx::IVideoFrameBufManagerBase {
 public:
  videoefx::IVideoFrameBase* CreateFrameBuf(uint32_t width, uint32_t height) override;
  void ReleaseFrameBuf(videoefx::IVideoFrameBase* frame) override;
  int Created() const;
  int Released() const;

 private:
  mutable std::mutex m_mutex;
  int m_created = 0;
  int m_released = 0;
};

// "<test program folder>/efx".
std::filesystem::path PluginFolder();

}  // namespace marlvideo_efx_test
