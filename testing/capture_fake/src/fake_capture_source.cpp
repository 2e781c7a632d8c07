/*
 * Stands in for real capture sources so that tests can script and observe them without a capture
 * device. The factory hands out raw source pointers but keeps shared ownership of the sources, so
 * a test can still inspect one after its user has destroyed it. A source logs the calls made on
 * it, and passes frames and cursors to its connected sinks and events to the sink of its last
 * successful start. Each source and the factory guard their state with their own non-recursive
 * mutex, which is released before a start hook or sink is called. Frames are light handles to
 * pixel data and counters that their clones share.
 */
#include "beamora/testing/fake_capture_source.h"

#include <algorithm>
#include <cstring>

namespace beamora::testing {

namespace video = marl::business::talk::media::video;

FakeDeliveryFrame FakeDeliveryFrame::I420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  auto d = std::make_shared<Data>();
  d->format = zx::kVideoI420;
  d->width = width;
  d->height = height;
  d->planeCount = 3;
  // Chroma is halved rounding up, so odd sizes keep their last column and row: 5x3 gives 15 luma
  // bytes and two chroma planes of 3x2, 6 bytes each with stride 3.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  d->planes.push_back({0, {std::vector<uint8_t>(static_cast<size_t>(width) * height, y), width}});
  d->planes.push_back({1, {std::vector<uint8_t>(static_cast<size_t>(cw) * ch, u), cw}});
  d->planes.push_back({2, {std::vector<uint8_t>(static_cast<size_t>(cw) * ch, v), cw}});
  return FakeDeliveryFrame(std::move(d));
}

FakeDeliveryFrame FakeDeliveryFrame::Bgra(int width, int height, uint32_t bgra) {
  auto d = std::make_shared<Data>();
  d->format = zx::kVideoARGB;
  d->width = width;
  d->height = height;
  // With a count of zero, a reader that loops over the planes finds nothing; the pixels are
  // reached only by asking for index kPlanePacked.
  d->planeCount = 0;
  Plane plane{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width * 4};
  // Copies the value in the machine's byte order: on a little-endian machine 0xff204060 is stored
  // as 60 40 20 ff, which is blue, green, red, alpha.
  for (size_t i = 0; i < plane.bytes.size(); i += 4) std::memcpy(&plane.bytes[i], &bgra, 4);
  d->planes.push_back({zx::kPlanePacked, std::move(plane)});
  return FakeDeliveryFrame(std::move(d));
}

// No planes are added, so size and stride queries answer 0 and pixel queries answer null for every
// index. The native pointer is only stored and handed back; the frame never frees it.
FakeDeliveryFrame FakeDeliveryFrame::Hardware(int kind, int width, int height, void* native, uint64_t extra0,
                                              uint64_t extra1) {
  auto d = std::make_shared<Data>();
  d->kind = kind;
  d->format = zx::kVideoNV12;
  d->width = width;
  d->height = height;
  d->native = native;
  d->extra0 = extra0;
  d->extra1 = extra1;
  return FakeDeliveryFrame(std::move(d));
}

// Searches by the index a plane was stored under, not by its position in the vector, because a
// packed frame keeps its single plane under a non-zero index.
const FakeDeliveryFrame::Plane* FakeDeliveryFrame::Find(int32_t plane) const {
  for (const auto& [index, p] : m_d->planes) {
    if (index == plane) return &p;
  }
  return nullptr;
}

int32_t FakeDeliveryFrame::GetPlaneSize(int32_t plane) const {
  const Plane* p = Find(plane);
  return p ? static_cast<int32_t>(p->bytes.size()) : 0;
}

int32_t FakeDeliveryFrame::GetPlaneStride(int32_t plane) const {
  const Plane* p = Find(plane);
  return p ? p->stride : 0;
}

const uint8_t* FakeDeliveryFrame::GetPlaneData(int32_t plane) const {
  const Plane* p = Find(plane);
  return p ? p->bytes.data() : nullptr;
}

// The clone shares the data block, so its pixel addresses equal the original's and a test can tell
// a clone from a pixel copy. The caller owns the new object and gives it up through Release.
zx::VideoDeliveryFrame* FakeDeliveryFrame::Clone() const {
  ++m_d->counts->clones;
  return new FakeDeliveryFrame(m_d);
}

// Valid only on an object made by Clone, since it deletes itself; the static makers return frames
// by value. The count is raised first because m_d may not be touched after the delete.
void FakeDeliveryFrame::Release() {
  ++m_d->counts->releases;
  delete this;
}

FakeCaptureSource::~FakeCaptureSource() = default;

void FakeCaptureSource::Record(std::string name, std::vector<int64_t> args) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({std::move(name), std::move(args)});
}

int FakeCaptureSource::ConnectToDeliverySink(zx::IVideoFrameDeliverySink* sink) {
  // Record takes m_mutex itself, so it has to run before the lock below; calling it with the lock
  // held would deadlock. A null sink is therefore logged too, although it is refused.
  Record("ConnectToDeliverySink");
  if (sink == nullptr) return -1;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Connecting the same sink twice succeeds but stores it once, so it gets each frame once and a
  // single disconnect removes it.
  if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
  return 0;
}

int FakeCaptureSource::DisconnectToDeliverySink(zx::IVideoFrameDeliverySink* sink) {
  Record("DisconnectToDeliverySink");
  if (sink == nullptr) return -1;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
  return 0;
}

void FakeCaptureSource::SetStartHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startHook = std::move(hook);
}

int FakeCaptureSource::Start(const zx::VideoCaptureSourceInfo& info, zx::IVideoCaptureSourceEventSink* eventSink) {
  // The hook is copied under the lock and run without it, so it may block or call back into this
  // source while other threads go on using the source.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hook = m_startHook;
  }
  if (hook) hook();
  // Read after the hook, so a hook can still change the result of the very start it runs in. The
  // call is also logged only now: while a hook blocks, Count("Start") does not yet include it.
  const int result = m_startResult;
  Record("Start", {info.sourceType, result});
  std::lock_guard<std::mutex> lock(m_mutex);
  m_starts.push_back(info);
  // A failed start is still listed in Starts, but leaves the earlier event sink and running state
  // as they were.
  if (result == 0) {
    m_eventSink = eventSink;
    m_running = true;
  }
  return result;
}

int FakeCaptureSource::Stop() {
  Record("Stop");
  std::lock_guard<std::mutex> lock(m_mutex);
  // The event sink pointer stays stored, but EventSink hides it while the source is not running,
  // so events raised after a stop are dropped. Connected sinks are kept and still receive
  // delivered frames.
  m_running = false;
  return 0;
}

int FakeCaptureSource::UpdateCapturedImageOrientation(int32_t orientation) {
  Record("UpdateCapturedImageOrientation", {orientation});
  return 0;
}

namespace {
std::vector<int64_t> Handles(void** handles, int count) {
  std::vector<int64_t> out;
  // A null array yields no arguments whatever the count says, so the log then shows the call with
  // an empty list.
  for (int i = 0; handles != nullptr && i < count; ++i) {
    out.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(handles[i])));
  }
  return out;
}
std::vector<int64_t> Ids(unsigned long* ids, int count) {
  std::vector<int64_t> out;
  for (int i = 0; ids != nullptr && i < count; ++i) out.push_back(static_cast<int64_t>(ids[i]));
  return out;
}
}  // namespace

int FakeCaptureSource::SetFilterHandles(void** handles, int count) {
  Record("SetFilterHandles", Handles(handles, count));
  return 0;
}
int FakeCaptureSource::SetNotFilterHandles(void** handles, int count) {
  Record("SetNotFilterHandles", Handles(handles, count));
  return 0;
}
int FakeCaptureSource::SetNotNecessaryHandles(void** handles, int count) {
  Record("SetNotNecessaryHandles", Handles(handles, count));
  return 0;
}
int FakeCaptureSource::SetMonitorFilterProcess(unsigned long* processIds, int count) {
  Record("SetMonitorFilterProcess", Ids(processIds, count));
  return 0;
}
int FakeCaptureSource::SetAppIncludeProcess(unsigned long* processIds, int count) {
  Record("SetAppIncludeProcess", Ids(processIds, count));
  return 0;
}
int FakeCaptureSource::SetAppWindowClip(int left, int top, int right, int bottom) {
  Record("SetAppWindowClip", {left, top, right, bottom});
  return 0;
}
int FakeCaptureSource::UpdateCaptureFrameRate(int frameRate) {
  Record("UpdateCaptureFrameRate", {frameRate});
  return 0;
}
int FakeCaptureSource::UpdateCapturedMirrorStatus(zx::VideoCaptureMirrorType mirror) {
  Record("UpdateCapturedMirrorStatus", {static_cast<int64_t>(mirror)});
  return 0;
}
int FakeCaptureSource::SetScreenDetectDirtyRegion(bool open) {
  Record("SetScreenDetectDirtyRegion", {open ? 1 : 0});
  return 0;
}

// Returns a copy so that delivery runs without the lock and a sink may connect or disconnect from
// inside its callback. A sink removed after the copy was taken can still get that delivery, so it
// must stay alive until the delivery ends.
std::vector<zx::IVideoFrameDeliverySink*> FakeCaptureSource::SinksSnapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sinks;
}

zx::IVideoCaptureSourceEventSink* FakeCaptureSource::EventSink() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running ? m_eventSink : nullptr;
}

void FakeCaptureSource::DeliverFrame(const zx::VideoDeliveryFrame& frame) {
  for (auto* sink : SinksSnapshot()) sink->OnFrameIncoming(frame);
}

void FakeCaptureSource::DeliverCursor(const zx::CursorDeliveryInfo& cursor) {
  for (auto* sink : SinksSnapshot()) sink->OnCursorInfoIncoming(cursor);
}

void FakeCaptureSource::RaiseFailed() {
  if (auto* sink = EventSink()) sink->OnCaptureFailed();
}
void FakeCaptureSource::RaisePause() {
  if (auto* sink = EventSink()) sink->OnCapturePause();
}
void FakeCaptureSource::RaiseResume() {
  if (auto* sink = EventSink()) sink->OnCaptureResume();
}
void FakeCaptureSource::RaiseScreenInfo(const zx::VideoScreenInfo& info) {
  if (auto* sink = EventSink()) sink->OnCaptureRectChange(info);
}
void FakeCaptureSource::RaiseWindowRect(const zx::VideoScreenInfo& info) {
  if (auto* sink = EventSink()) sink->OnWindowRectChangeToUI(info);
}
void FakeCaptureSource::RaiseMagFailed() {
  if (auto* sink = EventSink()) sink->OnCaptureMagFailed();
}

std::vector<FakeSourceCall> FakeCaptureSource::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

int FakeCaptureSource::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const auto& c) { return c.name == name; }));
}

std::vector<zx::VideoCaptureSourceInfo> FakeCaptureSource::Starts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_starts;
}

std::size_t FakeCaptureSource::SinkCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sinks.size();
}

bool FakeCaptureSource::Running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

std::shared_ptr<FakeCaptureSourceFactory> FakeCaptureSourceFactory::Install() {
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<FakeCaptureSourceFactory> factory(new FakeCaptureSourceFactory);
  video::SetCaptureSourceFactory(factory);
  return factory;
}

FakeCaptureSourceFactory::~FakeCaptureSourceFactory() = default;

void FakeCaptureSourceFactory::Uninstall() { video::SetCaptureSourceFactory(nullptr); }

int FakeCaptureSourceFactory::Create(Kind kind, zx::IVideoCaptureSource*& source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The scripted failure is used up by the first request of its kind; requests for other kinds
  // leave it waiting. A failed request adds nothing to the source lists.
  if (m_failKind == static_cast<int>(kind)) {
    m_failKind = -1;
    source = nullptr;
    return m_failResult;
  }
  auto made = std::make_shared<FakeCaptureSource>(kind);
  // Script values are copied into the source at creation, so later changes on the factory reach
  // only sources made afterwards.
  if (auto r = m_startResults.find(static_cast<int>(kind)); r != m_startResults.end()) made->SetStartResult(r->second);
  if (auto h = m_startHooks.find(static_cast<int>(kind)); h != m_startHooks.end()) made->SetStartHook(h->second);
  m_sources.push_back(made);
  m_alive.push_back(made.get());
  source = made.get();
  return 0;
}

void FakeCaptureSourceFactory::Destroy(zx::IVideoCaptureSource*& source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a pointer still listed as alive is counted, so destroying one twice raises the total
  // once. The object itself lives on through m_sources, and the caller's pointer is cleared in
  // either case.
  auto it = std::find(m_alive.begin(), m_alive.end(), source);
  if (it != m_alive.end()) {
    m_alive.erase(it);
    ++m_destroyed;
  }
  source = nullptr;
}

void FakeCaptureSourceFactory::FailNextCreate(Kind kind, int result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // There is one slot for all kinds: a second call before the failure is used replaces the first.
  m_failKind = static_cast<int>(kind);
  m_failResult = result;
}

void FakeCaptureSourceFactory::SetStartResult(Kind kind, int result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startResults[static_cast<int>(kind)] = result;
}

void FakeCaptureSourceFactory::SetStartHook(Kind kind, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startHooks[static_cast<int>(kind)] = std::move(hook);
}

std::vector<std::shared_ptr<FakeCaptureSource>> FakeCaptureSourceFactory::Sources() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sources;
}

std::vector<std::shared_ptr<FakeCaptureSource>> FakeCaptureSourceFactory::Sources(Kind kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::shared_ptr<FakeCaptureSource>> out;
  for (const auto& s : m_sources)
    if (s->kind() == kind) out.push_back(s);
  return out;
}

std::shared_ptr<FakeCaptureSource> FakeCaptureSourceFactory::Last(Kind kind) const {
  // Sources takes the lock itself, so it must not be held here.
  auto all = Sources(kind);
  return all.empty() ? nullptr : all.back();
}

int FakeCaptureSourceFactory::Alive() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_alive.size());
}

int FakeCaptureSourceFactory::Destroyed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_destroyed;
}

}  // namespace beamora::testing
