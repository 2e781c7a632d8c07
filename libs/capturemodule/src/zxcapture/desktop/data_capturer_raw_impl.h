// The X11 window-list capturer on Linux (window stack, composed images), under the name its callers know.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zxcapture/desktop/desktop_types.h"
#include "zxcapture/desktop/filter_strategy.h"
#include "zxcapture/video/data/data_capturer_raw.h"

namespace zrtc::zxcapture {

// The window-list capturer: one composed image of the strategy's windows per
// cycle, with frames held back while the geometry settles. Start and Stop on
// the source thread while the timer is stopped; Capture on the timer thread.
class DataCapturerRawMacImpl final : public DataCapturerRaw {
 public:
  using ProviderFactory = std::function<std::unique_ptr<WindowProvider>()>;

  // Without a factory the X11 provider is used.
  explicit DataCapturerRawMacImpl(ProviderFactory factory = nullptr);
  ~DataCapturerRawMacImpl() override;

  // 0; -1 target 0; -2 the window does not exist.
  int32_t Start(const VideoCaptureSourceInfo& info) override;
  int32_t Stop() override;
  void Capture(std::unique_ptr<DataCapturerResult>& result) override;
  int32_t DetectFrameRate(int32_t maxFrameRate) override { return maxFrameRate; }
  int32_t QueryStatus() override { return 0; }

  int32_t style() const { return settings_.style; }
  int32_t delayCounter() const { return delayCounter_; }
  int32_t lastImageOptions() const { return lastImageOptions_; }

 private:
  int32_t HoldBackCount() const;
  void ApplySettings(DataCapturerSettings& settings);

  ProviderFactory factory_;
  std::unique_ptr<WindowProvider> provider_;
  VideoCaptureSourceInfo description_;
  CaptureSettings settings_;
  std::unique_ptr<DataCapturerFilterStrategy> strategy_;
  int32_t imageCounter_ = 0;
  std::unique_ptr<webrtc::DesktopFrame> latestFrame_;
  int32_t captureCounter_ = 0;
  int32_t delayCounter_ = 0;
  std::unique_ptr<CapturerInfo> currentInfo_;
  DesktopConfig storedConfig_;
  int32_t lastImageOptions_ = 0;
};

}  // namespace zrtc::zxcapture
