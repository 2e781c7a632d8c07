#pragma once

// A scripted stand-in for the capture module's sources. Installed through the
// video library's capture-source factory, it records every call a capture
// object makes, answers Start (and the factory's Create) as the test tells
// it, and delivers frames, cursor information and events on whatever thread
// the test calls the Deliver/Raise functions from.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/video/capture/capture_source_factory.h"
#include "zxcapture/video_capture_interface.h"

namespace beamora::testing {

namespace zx = zrtc::zxcapture;

// A delivery frame over pixel storage shared by its clones. Clone and Release
// are counted (per original, clones included).
class FakeDeliveryFrame final : public zx::VideoDeliveryFrame {
 public:
  struct Plane {
    std::vector<uint8_t> bytes;
    int32_t stride = 0;
  };
  struct Counts {
    std::atomic<int> clones{0};
    std::atomic<int> releases{0};
  };

  // I420 with three planes of constant values y, u, v.
  static FakeDeliveryFrame I420(int width, int height, uint8_t y = 0x40, uint8_t u = 0x80, uint8_t v = 0xc0);
  // Packed 32-bit (format 5) reported at plane index 5, plane count 0.
  static FakeDeliveryFrame Bgra(int width, int height, uint32_t bgra = 0xff204060);
  // A hardware frame of kind 2002 or 2004 without planes.
  static FakeDeliveryFrame Hardware(int kind, int width, int height, void* native, uint64_t extra0, uint64_t extra1);

  int32_t GetMemoryType() const override { return m_d->kind; }
  zx::VideoRawDataType GetFormat() const override { return m_d->format; }
  int32_t GetWidth() const override { return m_d->width; }
  int32_t GetHeight() const override { return m_d->height; }
  int32_t GetPlaneCount() const override { return m_d->planeCount; }
  int32_t GetPlaneSize(int32_t plane) const override;
  int32_t GetPlaneStride(int32_t plane) const override;
  const uint8_t* GetPlaneData(int32_t plane) const override;
  int32_t GetPlaneOffset(int32_t) const override { return 0; }
  void* GetNativeHandle() const override { return m_d->native; }
  VideoDeliveryFrame* Clone() const override;
  void Release() override;
  zx::DirtyRegion GetDirtyRegion() const override { return {}; }
  const zx::DirtyRegion* GetDirtyRegionData() const override { return nullptr; }
  void GetNativeExtra(uint64_t& word0, uint64_t& word1) const override {
    word0 = m_d->extra0;
    word1 = m_d->extra1;
  }

  const Counts& counts() const { return *m_d->counts; }
  // Clones alive now.
  int LiveClones() const { return m_d->counts->clones - m_d->counts->releases; }
  // Address of the pixels of `plane` (index as the frame reports it).
  const uint8_t* PlaneAddress(int32_t plane) const { return GetPlaneData(plane); }

 private:
  struct Data {
    int32_t kind = zx::kMemorySystem;
    zx::VideoRawDataType format = zx::kVideoI420;
    int32_t width = 0;
    int32_t height = 0;
    int32_t planeCount = 0;
    std::vector<std::pair<int32_t, Plane>> planes;  // (index, plane)
    void* native = nullptr;
    uint64_t extra0 = 0;
    uint64_t extra1 = 0;
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  };
  explicit FakeDeliveryFrame(std::shared_ptr<Data> data) : m_d(std::move(data)) {}
  const Plane* Find(int32_t plane) const;

  std::shared_ptr<Data> m_d;
};

// Cursor information with the values given.
class FakeCursorInfo final : public zx::CursorDeliveryInfo {
 public:
  int32_t format = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t monitorWidth = 0, monitorHeight = 0;
  int32_t hotSpotX = 0, hotSpotY = 0;
  std::vector<uint8_t> image;
  bool shapeChanged = false;
  bool visible = true;

  int32_t GetFormat() const override { return format; }
  int32_t GetLeft() const override { return left; }
  int32_t GetRight() const override { return right; }
  int32_t GetTop() const override { return top; }
  int32_t GetBottom() const override { return bottom; }
  int32_t GetMonitorWidth() const override { return monitorWidth; }
  int32_t GetMonitorHeight() const override { return monitorHeight; }
  int32_t GetHotSpotX() const override { return hotSpotX; }
  int32_t GetHotSpotY() const override { return hotSpotY; }
  const uint8_t* GetData() const override { return image.empty() ? nullptr : image.data(); }
  int32_t GetDataSize() const override { return static_cast<int32_t>(image.size()); }
  bool IsShapeChanged() const override { return shapeChanged; }
  bool IsVisible() const override { return visible; }
};

// One recorded call: its name and integer arguments (handles, ids, counts).
struct FakeSourceCall {
  std::string name;
  std::vector<int64_t> args;
};

class FakeCaptureSource final : public zx::IVideoCaptureSource {
 public:
  explicit FakeCaptureSource(marl::business::talk::media::video::CaptureSourceKind kind) : m_kind(kind) {}
  ~FakeCaptureSource() override;

  int ConnectToDeliverySink(zx::IVideoFrameDeliverySink* sink) override;
  int DisconnectToDeliverySink(zx::IVideoFrameDeliverySink* sink) override;
  int Start(const zx::VideoCaptureSourceInfo& info, zx::IVideoCaptureSourceEventSink* eventSink) override;
  int Stop() override;
  int UpdateCapturedImageOrientation(int32_t orientation) override;
  int SetFilterHandles(void** handles, int count) override;
  int SetNotFilterHandles(void** handles, int count) override;
  int SetNotNecessaryHandles(void** handles, int count) override;
  int SetMonitorFilterProcess(unsigned long* processIds, int count) override;
  int SetAppIncludeProcess(unsigned long* processIds, int count) override;
  int SetAppWindowClip(int left, int top, int right, int bottom) override;
  int UpdateCaptureFrameRate(int frameRate) override;
  int UpdateCapturedMirrorStatus(zx::VideoCaptureMirrorType mirror) override;
  int SetScreenDetectDirtyRegion(bool open) override;

  // Script: Start answers `result`; `hook` (when set) runs inside Start first,
  // on the calling thread, e.g. to hold the start until the test lets it go.
  void SetStartResult(int result) { m_startResult = result; }
  void SetStartHook(std::function<void()> hook);

  // Delivery to every connected sink, on the calling thread.
  void DeliverFrame(const zx::VideoDeliveryFrame& frame);
  void DeliverCursor(const zx::CursorDeliveryInfo& cursor);
  // Events to the event sink of the last Start, on the calling thread.
  void RaiseFailed();
  void RaisePause();
  void RaiseResume();
  void RaiseScreenInfo(const zx::VideoScreenInfo& info);
  void RaiseWindowRect(const zx::VideoScreenInfo& info);
  void RaiseMagFailed();

  // Observations.
  marl::business::talk::media::video::CaptureSourceKind kind() const { return m_kind; }
  std::vector<FakeSourceCall> Calls() const;
  int Count(const std::string& name) const;
  std::vector<zx::VideoCaptureSourceInfo> Starts() const;
  std::size_t SinkCount() const;
  bool Running() const;

 private:
  void Record(std::string name, std::vector<int64_t> args = {});
  std::vector<zx::IVideoFrameDeliverySink*> SinksSnapshot() const;
  zx::IVideoCaptureSourceEventSink* EventSink() const;

  const marl::business::talk::media::video::CaptureSourceKind m_kind;
  std::atomic<int> m_startResult{0};
  mutable std::mutex m_mutex;
  std::function<void()> m_startHook;
  std::vector<FakeSourceCall> m_calls;
  std::vector<zx::VideoCaptureSourceInfo> m_starts;
  std::vector<zx::IVideoFrameDeliverySink*> m_sinks;
  zx::IVideoCaptureSourceEventSink* m_eventSink = nullptr;
  bool m_running = false;
};

// Makes FakeCaptureSources and keeps them observable after their owners
// destroyed them. Installs itself for its lifetime (one at a time).
class FakeCaptureSourceFactory final
    : public marl::business::talk::media::video::CaptureSourceFactory,
      public std::enable_shared_from_this<FakeCaptureSourceFactory> {
 public:
  using Kind = marl::business::talk::media::video::CaptureSourceKind;

  static std::shared_ptr<FakeCaptureSourceFactory> Install();
  ~FakeCaptureSourceFactory() override;
  // Restores the capture module's factory.
  void Uninstall();

  int Create(Kind kind, zx::IVideoCaptureSource*& source) override;
  void Destroy(zx::IVideoCaptureSource*& source) override;

  // The next Create of `kind` answers `result` without a source (0: normal).
  void FailNextCreate(Kind kind, int result);
  // Start result and hook given to the sources of `kind` made from now on.
  void SetStartResult(Kind kind, int result);
  void SetStartHook(Kind kind, std::function<void()> hook);
  // Sources made so far (alive or destroyed), oldest first.
  std::vector<std::shared_ptr<FakeCaptureSource>> Sources() const;
  std::vector<std::shared_ptr<FakeCaptureSource>> Sources(Kind kind) const;
  std::shared_ptr<FakeCaptureSource> Last(Kind kind) const;
  int Alive() const;
  int Destroyed() const;

 private:
  FakeCaptureSourceFactory() = default;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<FakeCaptureSource>> m_sources;
  std::vector<FakeCaptureSource*> m_alive;
  int m_destroyed = 0;
  std::map<int, int> m_startResults;
  std::map<int, std::function<void()>> m_startHooks;
  int m_failKind = -1;
  int m_failResult = 0;
};

}  // namespace beamora::testing
