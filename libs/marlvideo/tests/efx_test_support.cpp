#include "efx_test_support.h"

#include <algorithm>
#include <cstring>

#include "videoefx/plugin_file.h"
#include "videoefx/video_effect_log_output.h"

namespace marlvideo_efx_test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::vector<int> g_lengths;

void Collect(int, const char* text, int length) {
  std::lock_guard lock(g_mutex);
  g_lengths.push_back(length);
  g_lines.emplace_back(text, length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0);
}

}  // namespace

EfxLogLines::EfxLogLines() {
  {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
    g_lengths.clear();
  }
  videoefx::VideoEffectLogOutput::Instance().SetCallback(&Collect);
}

EfxLogLines::~EfxLogLines() { videoefx::VideoEffectLogOutput::Instance().SetCallback(nullptr); }

std::vector<std::string> EfxLogLines::Lines() const {
  std::lock_guard lock(g_mutex);
  return g_lines;
}

std::vector<int> EfxLogLines::Lengths() const {
  std::lock_guard lock(g_mutex);
  return g_lengths;
}

bool EfxLogLines::Contains(const std::string& part) const { return Count(part) > 0; }

int EfxLogLines::Count(const std::string& part) const {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(std::count_if(g_lines.begin(), g_lines.end(),
                                        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

I420TestFrame::I420TestFrame(int width, int height)
    : m_width(width),
      m_height(height),
      m_data(static_cast<size_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2))) {}

int I420TestFrame::RequestExBuf(int, int, int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  m_maskStride = width;
  m_mask.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return 0;
}

void I420TestFrame::FillPattern() {
  for (size_t i = 0; i < m_data.size(); ++i) m_data[i] = static_cast<uint8_t>((i * 7 + i / 13) & 0xFF);
}

videoefx::IVideoFrameBase* CountingBufManager::CreateFrameBuf(uint32_t width, uint32_t height) {
  std::lock_guard lock(m_mutex);
  m_created++;
  return new I420TestFrame(static_cast<int>(width), static_cast<int>(height));
}

void CountingBufManager::ReleaseFrameBuf(videoefx::IVideoFrameBase* frame) {
  {
    std::lock_guard lock(m_mutex);
    m_released++;
  }
  delete frame;
}

int CountingBufManager::Created() const {
  std::lock_guard lock(m_mutex);
  return m_created;
}

int CountingBufManager::Released() const {
  std::lock_guard lock(m_mutex);
  return m_released;
}

std::filesystem::path PluginFolder() { return videoefx::ApplicationFolder() / "efx"; }

}  // namespace marlvideo_efx_test
