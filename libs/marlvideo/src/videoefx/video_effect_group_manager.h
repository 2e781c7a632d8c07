#pragma once

// The effect groups of the configuration and the frame buffers effect code
// borrows from the host.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "videoefx/video_frame_base.h"
#include "videoefx/video_frame_buf_manager_base.h"

namespace videoefx {

class WorkThread;

struct EffectGroupItem {
  std::string effect_name;
  bool enable = false;
};

struct EffectGroupInfo {
  std::vector<EffectGroupItem> effects;
  std::shared_ptr<WorkThread> work_thread;
  int max_frame_rate = -1;
};

// Reached only from the effects manager's thread, so it has no lock.
class VideoEffectGroupManager {
 public:
  static VideoEffectGroupManager& Instance();
  virtual ~VideoEffectGroupManager() = default;

  void AddEffectGroupInfo(const std::string& groupName, int maxFrameRate, const std::vector<EffectGroupItem>& items);
  // 0, -1 empty name, -2 unknown group, -3 entry without record. Starts the
  // group's thread on first use.
  int GetEffectGroupInfo(const std::string& groupName, EffectGroupInfo& out);
  int SetEffectEnable(const std::string& groupName, const std::string& effectName, uint32_t enable);
  void StopAllWorkThread();

 private:
  VideoEffectGroupManager() = default;
  std::map<std::string, std::unique_ptr<EffectGroupInfo>> m_groups;
};

class VideoFrameBufManagerImpl : public IVideoFrameBufManagerBase {
 public:
  static VideoFrameBufManagerImpl& Instance();

  IVideoFrameBase* CreateFrameBuf(uint32_t width, uint32_t height) override;
  void ReleaseFrameBuf(IVideoFrameBase* frame) override;
  void SetManager(IVideoFrameBufManagerBase* manager);

 private:
  VideoFrameBufManagerImpl() = default;
  std::mutex m_mutex;
  IVideoFrameBufManagerBase* m_manager = nullptr;
};

// Owns one frame of the installed frame-buffer manager and gives it back
// there when destroyed.
class VideoFrameFromBufManager : public IVideoFrameBase {
 public:
  explicit VideoFrameFromBufManager(IVideoFrameBase* inner) : m_inner(inner) {}
  ~VideoFrameFromBufManager() override;
  VideoFrameFromBufManager(const VideoFrameFromBufManager&) = delete;
  VideoFrameFromBufManager& operator=(const VideoFrameFromBufManager&) = delete;

  int GetWidth() const override { return m_inner ? m_inner->GetWidth() : -1; }
  int GetHeight() const override { return m_inner ? m_inner->GetHeight() : -1; }
  int GetStrideY() const override { return m_inner ? m_inner->GetStrideY() : -1; }
  int GetStrideUV() const override { return m_inner ? m_inner->GetStrideUV() : -1; }
  uint8_t* GetDataY() const override { return m_inner ? m_inner->GetDataY() : nullptr; }
  uint8_t* GetDataU() const override { return m_inner ? m_inner->GetDataU() : nullptr; }
  uint8_t* GetDataV() const override { return m_inner ? m_inner->GetDataV() : nullptr; }
  int GetDataSize() const override { return m_inner ? m_inner->GetDataSize() : -1; }
  int RequestExBuf(int index, int second, int width, int height) override {
    return m_inner ? m_inner->RequestExBuf(index, second, width, height) : -1;
  }
  int Reserved11() override { return m_inner ? m_inner->Reserved11() : -1; }
  int GetExBufWidth(int index) const override { return m_inner ? m_inner->GetExBufWidth(index) : -1; }
  int GetExBufHeight(int index) const override { return m_inner ? m_inner->GetExBufHeight(index) : -1; }
  int GetExBufStride(int index) const override { return m_inner ? m_inner->GetExBufStride(index) : -1; }
  uint8_t* GetExBufData(int index) const override { return m_inner ? m_inner->GetExBufData(index) : nullptr; }
  void* GetUserData() const override { return m_inner ? m_inner->GetUserData() : nullptr; }
  int CopyUserDataResult(const IVideoFrameBase& source) override {
    return m_inner ? m_inner->CopyUserDataResult(source) : -1;
  }

  IVideoFrameBase* Inner() const { return m_inner; }
  // Hands the frame over; this wrapper then gives nothing back.
  IVideoFrameBase* Take();

 private:
  IVideoFrameBase* m_inner;
};

// Takes `other`'s user-data results into `frame`; -1 without `other`.
int CopyUserDataResultFrom(IVideoFrameBase& frame, const VideoFrameFromBufManager* other);

}  // namespace videoefx
