#include "beamora/testing/zrtc_video_fake.h"

#include <stdexcept>
#include <thread>

#include "zrtc/access_unit_frame.h"
#include "zrtc/testing/video_engine_factory.h"

namespace beamora::testing {

void ZrtcCallLog::SetResult(std::string_view operation, int32_t result) {
  std::lock_guard lock(m_mutex);
  m_results[std::string(operation)] = result;
}

int32_t ZrtcCallLog::Record(std::string name, std::vector<int64_t> args, std::vector<uint8_t> bytes,
                            int32_t fallback) {
  std::lock_guard lock(m_mutex);
  auto it = m_results.find(name);
  const int32_t result = it == m_results.end() ? fallback : it->second;
  m_calls.push_back({std::move(name), std::move(args), std::move(bytes)});
  return result;
}

std::vector<ZrtcCall> ZrtcCallLog::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<ZrtcCall> ZrtcCallLog::CallsNamed(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  std::vector<ZrtcCall> out;
  for (const auto& c : m_calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}
namespace {

int64_t Address(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

std::vector<uint8_t> Bytes(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return {data, data + length};
}

}  // namespace

void FakeVideoEngine::SetSendStats(const zrtc::ChannelStats& stats) {
  std::lock_guard lock(m_mutex);
  m_sendStats = stats;
}

void FakeVideoEngine::SetRecvStats(const zrtc::ChannelStats& stats) {
  std::lock_guard lock(m_mutex);
  m_recvStats = stats;
}

std::vector<std::string> FakeVideoEngine::CallNames() const {
  std::vector<std::string> out;
  for (const auto& c : m_log.Calls()) out.push_back(c.name);
  return out;
}

std::vector<zrtc::StreamDesc> FakeVideoEngine::StreamDescs() const {
  std::lock_guard lock(m_mutex);
  return m_descs;
}

bool FakeVideoEngine::Released() const {
  std::lock_guard lock(m_mutex);
  return m_released;
}

bool FakeVideoEngine::Live() const { return !Released(); }

bool FakeVideoEngine::FireSendData(std::span<const uint8_t> packet) {
  if (!Live() || m_config.transport == nullptr) return false;
  return m_config.transport->SendData(packet.data(), static_cast<int32_t>(packet.size()));
}

bool FakeVideoEngine::FireSendSignal(std::span<const uint8_t> packet) {
  if (!Live() || m_config.transport == nullptr) return false;
  return m_config.transport->SendSignal(packet.data(), static_cast<int32_t>(packet.size()));
}

bool FakeVideoEngine::FireEvent(uint32_t id, const std::vector<int32_t>& payload) {
  if (!Live() || m_config.eventSink == nullptr) return false;
  m_config.eventSink->OnEvent(id, static_cast<int>(payload.size() * sizeof(int32_t)),
                              payload.empty() ? nullptr : payload.data());
  return true;
}

bool FakeVideoEngine::FireFrame(int32_t userId, zrtc::IVideoFrame* frame) {
  if (!Live() || m_config.frameSink == nullptr) return false;
  return m_config.frameSink->OnFrame(userId, frame);
}

bool FakeVideoEngine::FireEncodedFrame(int32_t userId, std::span<const uint8_t> accessUnit, int32_t width,
                                       int32_t height) {
  if (!Live() || m_config.frameSink == nullptr) return false;
  zrtc::AccessUnitFrame frame(accessUnit, width, height);
  return m_config.frameSink->OnEncodedFrame(userId, &frame);
}

void FakeVideoEngine::RunOnThread(const std::function<void()>& job) { std::thread(job).join(); }

int32_t FakeVideoEngine::UpdateStreamDesc(const zrtc::StreamDesc& desc) {
  {
    std::lock_guard lock(m_mutex);
    m_descs.push_back(desc);
  }
  return Record("UpdateStreamDesc", {desc.localSsrc, desc.remoteSsrc, desc.direction});
}

int32_t FakeVideoEngine::SetRecvSsrc(uint32_t ssrc, int32_t userId) { return Record("SetRecvSsrc", {ssrc, userId}); }
int32_t FakeVideoEngine::Stop() { return Record("Stop", {}); }
int32_t FakeVideoEngine::StopTransport() { return Record("StopTransport", {}); }
void FakeVideoEngine::ReleaseStreams() { Record("ReleaseStreams", {}); }

void FakeVideoEngine::ReleaseResources() {
  Record("ReleaseResources", {});
  std::lock_guard lock(m_mutex);
  m_released = true;
}

int32_t FakeVideoEngine::UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) {
  return Record("UpdateBandwidth", {bitrate, netProblem});
}

int32_t FakeVideoEngine::SetDirection(int32_t direction) { return Record("SetDirection", {direction}); }

int32_t FakeVideoEngine::SetMaxEncodeSize(int32_t width, int32_t height) {
  return Record("SetMaxEncodeSize", {width, height});
}

int32_t FakeVideoEngine::RequestKeyFrame() { return Record("RequestKeyFrame", {}); }
int32_t FakeVideoEngine::RequestRecvKeyFrame(uint32_t ssrc) { return Record("RequestRecvKeyFrame", {ssrc}); }

int32_t FakeVideoEngine::InputRtp(const uint8_t* data, int32_t length) {
  return Record("InputRtp", {length}, Bytes(data, length));
}

int32_t FakeVideoEngine::InputRtcp(const uint8_t* data, int32_t length) {
  return Record("InputRtcp", {length}, Bytes(data, length));
}

int32_t FakeVideoEngine::InputEncodedFrame(uint32_t ssrc, zrtc::IVideoEncodedFrame* frame) {
  if (frame == nullptr) return Record("InputEncodedFrame", {ssrc, 0});
  return Record("InputEncodedFrame",
                {ssrc, frame->GetCodecType(), frame->GetWidth(), frame->GetHeight(), frame->GetDataSize()},
                Bytes(frame->GetData(), frame->GetDataSize()));
}

int32_t FakeVideoEngine::SendVideoFrame(zrtc::IVideoFrame* frame) {
  struct Counted {
    std::atomic<uint64_t>& count;
    ~Counted() { count.fetch_add(1, std::memory_order_release); }
  } counted{m_sentVideoFrames};
  if (frame == nullptr) return Record("SendVideoFrame", {0});
  return Record("SendVideoFrame", {Address(frame), frame->GetPixelFormat(), frame->GetWidth(), frame->GetHeight()});
}

int32_t FakeVideoEngine::SendCursorFrame(zrtc::ICursorFrame* cursor) {
  return Record("SendCursorFrame", {Address(cursor)});
}

int32_t FakeVideoEngine::GetSendChannelStats(zrtc::ChannelStats& stats) {
  int32_t result = Record("GetSendChannelStats", {});
  if (result == 0) {
    std::lock_guard lock(m_mutex);
    stats = m_sendStats;
  }
  return result;
}

int32_t FakeVideoEngine::GetRecvChannelStats(int32_t userId, zrtc::ChannelStats& stats) {
  int32_t result = Record("GetRecvChannelStats", {userId});
  if (result == 0) {
    std::lock_guard lock(m_mutex);
    stats = m_recvStats;
  }
  return result;
}

struct FakeVideoEngineFactory::State {
  mutable std::mutex mutex;
  bool fail = false;
  size_t calls = 0;
  std::vector<std::shared_ptr<FakeVideoEngine>> engines;
};

namespace {
std::mutex g_installMutex;
bool g_installed = false;
}  // namespace

FakeVideoEngineFactory::FakeVideoEngineFactory() : m_state(std::make_shared<State>()) {
  {
    std::lock_guard lock(g_installMutex);
    if (g_installed) throw std::logic_error("a FakeVideoEngineFactory is installed already");
    g_installed = true;
  }
  zrtc::testing::SetVideoEngineFactory(
      [state = m_state](const zrtc::VideoEngineConfig& config) -> std::shared_ptr<zrtc::IVideoEngine> {
        std::lock_guard lock(state->mutex);
        ++state->calls;
        if (state->fail) return nullptr;
        auto engine = std::make_shared<FakeVideoEngine>(config);
        state->engines.push_back(engine);
        return engine;
      });
}

FakeVideoEngineFactory::~FakeVideoEngineFactory() {
  zrtc::testing::SetVideoEngineFactory({});
  std::lock_guard lock(g_installMutex);
  g_installed = false;
}

void FakeVideoEngineFactory::FailCreate(bool fail) {
  std::lock_guard lock(m_state->mutex);
  m_state->fail = fail;
}

std::vector<std::shared_ptr<FakeVideoEngine>> FakeVideoEngineFactory::Engines() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->engines;
}

std::shared_ptr<FakeVideoEngine> FakeVideoEngineFactory::Last() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->engines.empty() ? nullptr : m_state->engines.back();
}

size_t FakeVideoEngineFactory::CreateCalls() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->calls;
}

}  // namespace beamora::testing
