/*
 * Creates and releases the nodes of the video graph, forwards sink output to the manager's own
 * signals and keeps the latest share frame for later readers. A Create method draws a node id,
 * starts the node and puts it in the node map; linking it to others is left to the caller. A frame
 * reaching a sink passes through the sink's signal to a handler that fires onVideoFrameDelivery
 * and, for a share, fills the cache. The node map, source map and share cache have a mutex each;
 * the stream id and connection maps have none and depend on graph operations not overlapping.
 */
#include "marl/video/stream/video_stream_manager.h"

#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/frame_utils.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/guarded_handler.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/talk_stream_manager.h"
#include "marl/video/stream/video_stream.h"
#include "marl/video_profile/video_profile.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "videoefx/video_efx_api.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::threading::Fiber;

// Tags the cache's frame references; AcquireFrame and ReleaseFrame must be given the same value so
// that the two calls pair up.
constexpr int kShareCacheSource = 4;
constexpr const char* kEfxGroup = "direct_out";

// A node id counter for the whole process, never reset.
int g_streamNodeId = 0;

// Frame id 0 means "no frame": the cache code treats only ids above 0 as held references, so this
// record can be overwritten without a release.
marl::video::VideoFrame EmptyFrame() {
  marl::video::VideoFrame frame;
  frame.frameId = 0;
  frame.format = marl::video::PixelFormat::Unknown;
  return frame;
}

}  // namespace

VideoStreamManager::VideoStreamManager(std::shared_ptr<FrameManager> frameManager,
                                       std::shared_ptr<marl::base::threading::Executor> videoExecutor)
    : m_frameManager(std::move(frameManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.stream")),
      m_videoExecutor(std::move(videoExecutor)),
      m_cacheShareFrame(EmptyFrame()) {
  // Kept as a weak pointer, so the manager does not prolong the profile module's life; lock it
  // before each use.
  m_videoProfile = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_profile::VideoProfile>();
}

VideoStreamManager::~VideoStreamManager() = default;

// Call before Init, which hands the raw pointer to the effects module. This member is what keeps
// that object alive while the module refers to it.
void VideoStreamManager::SetEfxVideoFrameManager(std::shared_ptr<EfxVideoFrameManager> efxFrameManager) {
  m_efxFrameManager = std::move(efxFrameManager);
}

void VideoStreamManager::Init() {
  m_logger->Info("VideoStreamManager::Init");
  // Set ahead of zxCapture_Init so that the sink is already in place for whatever the capture
  // module logs while starting.
  zrtc::zxcapture::SetLogCallback(&m_captureLogSink);
  zrtc::zxcapture::zxCapture_Init(nullptr);
  efx::SetEfxFrameBufManager(m_efxFrameManager.get());
  m_talkStreamManager = std::make_shared<TalkStreamManager>();
  m_cursorSplitStrand = std::make_shared<marl::base::threading::StrandExecutor>(
      "marl.video.cursorSplit", Fiber::GetWorkerExecutorNoexcept());
}

// Takes things down from the graph outwards: connections, nodes, sources, the cached share frame,
// and last the capture and effects modules that the earlier steps may still need.
void VideoStreamManager::Uninit() {
  m_logger->Info("VideoStreamManager::Uninit");
  if (m_maskToGray) {
    m_maskToGray->Release();
    m_maskToGray->Destroy();
    m_maskToGray.reset();
  }
  // Dropping the scoped connections first cuts the sinks and rotate filters off from the manager's
  // signals before the nodes are stopped.
  m_connectionMap.clear();
  std::unordered_map<int, std::shared_ptr<VideoStream>> nodes;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    // Swapping empties the member under the lock and leaves the nodes in a local map, which can
    // then be walked without holding the mutex.
    nodes.swap(m_nodeMap);
  }
  // Stopped outside the lock: a node's stop may call back into the manager.
  for (auto& [id, node] : nodes) {
    if (node) node->StopVideoStream();
  }
  nodes.clear();
  {
    std::lock_guard<std::mutex> lock(m_sourceMapMutex);
    m_sourceMap.clear();
  }
  m_streamIdMap.clear();
  {
    std::lock_guard<std::mutex> lock(m_shareFrameMutex);
    ReleaseCachedShareFrameLocked();
  }
  // The capture module shuts down while its log callback is still set, and the effects module
  // before its frame manager pointer is cleared; swapping either pair would take away something
  // the shutdown may use.
  zrtc::zxcapture::zxCapture_Uninit(nullptr);
  zrtc::zxcapture::SetLogCallback(nullptr);
  efx::UninitEfxModule();
  efx::SetEfxFrameBufManager(nullptr);
  efx::ResetEfxLogCallback();
}

// The lookup runs on a copy of the map, so the mutex is not held while logging. The returned
// pointer keeps the node alive even if it is released meanwhile, so a caller may hold a stopped
// node.
std::shared_ptr<VideoStream> VideoStreamManager::GetVideoStream(int streamNodeId) const {
  std::unordered_map<int, std::shared_ptr<VideoStream>> nodes;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    nodes = m_nodeMap;
  }
  auto it = nodes.find(streamNodeId);
  if (it == nodes.end()) {
    m_logger->Warn("VideoStreamManager::GetVideoStream video stream is null, streamNodeId = {}", streamNodeId);
    return nullptr;
  }
  return it->second;
}

// Linear search over a copy of the source map, answering 0 when nothing matches. All six key
// fields must be equal, so a source has to be registered with the same unused fields left at 0 or
// empty as the getters below use: camera "cam0" is found only as {1, 0, 0, "cam0", "", 0}.
int VideoStreamManager::FindSourceNodeId(const SourceKey& key) const {
  std::unordered_map<int, SourceKey> sources;
  {
    std::lock_guard<std::mutex> lock(m_sourceMapMutex);
    sources = m_sourceMap;
  }
  for (const auto& [id, sourceKey] : sources) {
    if (sourceKey == key) return id;
  }
  return 0;
}

int VideoStreamManager::GetCameraSourceNodeId(const std::string& deviceId) const {
  return FindSourceNodeId({1, 0, 0, deviceId, "", 0});
}
int VideoStreamManager::GetShareSourceNodeId() const { return FindSourceNodeId({2, 0, 0, "", "", 0}); }
int VideoStreamManager::GetImageSourceNodeId(const std::string& filePath) const {
  return FindSourceNodeId({3, 0, 0, "", filePath, 0});
}
int VideoStreamManager::GetRemoteSourceNodeId(int talkId, int id, marl::video::VideoType type) const {
  return FindSourceNodeId({4, talkId, id, "", "", static_cast<int>(type)});
}

// Prints each node with its direct next nodes, type names first and then ids in the same order:
// node 3 of type A linked to nodes 5 (B) and 7 (C) gives "[A:3, B,C:5,7], ", and a node without
// next nodes gives "[A:3], ".
void VideoStreamManager::DumpVideoStreamInfo() {
  std::unordered_map<int, std::shared_ptr<VideoStream>> nodes;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    nodes = m_nodeMap;
  }
  std::string text;
  for (const auto& [id, node] : nodes) {
    if (!node) continue;
    std::vector<std::string> names;
    std::vector<int> ids;
    for (const auto& next : node->GetNextStreams()) {
      if (!next) continue;
      names.emplace_back(next->GetStreamTypeName());
      ids.push_back(next->GetStreamNodeId());
    }
    if (ids.empty()) {
      text += fmt::format("[{}:{}], ", node->GetStreamTypeName(), id);
    } else {
      text += fmt::format("[{}:{}, {}:{}], ", node->GetStreamTypeName(), id, fmt::join(names, ","),
                          fmt::join(ids, ","));
    }
  }
  m_logger->Info("VideoStreamManager::DumpVideoStreamInfo, current streamInfo={}", text);
}

// Incrementing before returning keeps 0 free as the "none" answer of the id lookups. The counter
// is a plain int, so ids must not be drawn from two threads at once.
int VideoStreamManager::GenerateStreamNodeId() { return ++g_streamNodeId; }

// The map's shared reference keeps a node alive until ReleaseVideoStream or Uninit drops it,
// whether or not the node is linked.
void VideoStreamManager::RegisterNode(const std::shared_ptr<VideoStream>& node) {
  std::lock_guard<std::mutex> lock(m_nodeMapMutex);
  m_nodeMap[node->GetStreamNodeId()] = node;
}

std::shared_ptr<EfxFilterStream> VideoStreamManager::CreateEfxFilterStream() {
  auto node = std::make_shared<EfxFilterStream>(GenerateStreamNodeId(), m_frameManager, m_efxFrameManager, kEfxGroup);
  // Started before it is registered, so a node found through the map has already been started;
  // senders check that state before delivering.
  node->StartVideoStream();
  RegisterNode(node);
  return node;
}

std::shared_ptr<RotateFilterStream> VideoStreamManager::CreateRotateFilterStream() {
  auto node = std::make_shared<RotateFilterStream>(GenerateStreamNodeId(), m_frameManager);
  node->StartVideoStream();
  RegisterNode(node);
  AddRotateStreamSizeChangedSink(node);
  return node;
}

std::shared_ptr<FrameLayoutFilterStream> VideoStreamManager::CreateFrameLayoutFilterStream(
    const marl::video::FrameLayoutInfo& layout) {
  auto node = std::make_shared<FrameLayoutFilterStream>(GenerateStreamNodeId(), m_frameManager, layout);
  node->StartVideoStream();
  RegisterNode(node);
  return node;
}

std::shared_ptr<FaceDetectFilterStream> VideoStreamManager::CreateFaceDetectFilterStream(const std::string& deviceId) {
  auto node = std::make_shared<FaceDetectFilterStream>(GenerateStreamNodeId(), m_frameManager, deviceId);
  // Applies the current switch before the start, so the filter does not begin with a setting that
  // differs from the manager's.
  node->SetFaceDetectEnable(m_faceDetectEnable.load());
  node->StartVideoStream();
  RegisterNode(node);
  return node;
}

std::shared_ptr<FaceFocusFilterStream> VideoStreamManager::CreateFaceFocusFilterStream(int talkId, int userId) {
  auto node = std::make_shared<FaceFocusFilterStream>(GenerateStreamNodeId(), m_frameManager);
  node->StartVideoStream();
  RegisterNode(node);
  // The talk stream manager exists only after Init; before that the node is created and registered
  // but not entered there.
  if (m_talkStreamManager) m_talkStreamManager->AddFaceFocusStream(talkId, userId, node);
  return node;
}

std::shared_ptr<MaskToGrayFilterStream> VideoStreamManager::CreateMaskToGrayFilterStream() {
  auto node = std::make_shared<MaskToGrayFilterStream>(GenerateStreamNodeId(), m_frameManager);
  // The filter gets the processor set at this moment, which may be null; a later
  // SetMaskToGrayProcessor changes only the manager's pointer.
  node->SetMaskToGray(m_maskToGray);
  node->StartVideoStream();
  RegisterNode(node);
  return node;
}

// Signals are connected before the sink can be found by node id or stream id, so a caller that
// links it misses no output. Cursor output is forwarded for shares only.
std::shared_ptr<SinkStream> VideoStreamManager::CreateSinkStream(const std::string& streamId, bool isShare) {
  auto node = std::make_shared<SinkStream>(GenerateStreamNodeId(), streamId, m_frameManager);
  node->StartVideoStream();
  if (isShare) AddCursorFrameDeliverySink(node);
  AddVideoFrameDeliverySink(node, isShare);
  RegisterNode(node);
  // An existing entry for the same stream id is overwritten; the earlier sink stays in the node
  // map until it is released by its node id.
  m_streamIdMap[streamId] = node->GetStreamNodeId();
  return node;
}

void VideoStreamManager::AddVideoFrameDeliverySink(const std::shared_ptr<SinkStream>& sink, bool isShare) {
  // Held weakly because the manager owns the sink and the sink's signal owns the handler; a strong
  // pointer would close a cycle and neither would be freed. shared_from_this also needs the
  // manager to be owned by a shared_ptr already.
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  auto guard = std::make_shared<HandlerGuard>();
  auto logger = m_logger;
  // Stored under the sink's node id so that ReleaseVideoStream can drop the connections together
  // with the node.
  m_connectionMap[sink->GetStreamNodeId()].emplace_back(sink->onVideoFrame->Connect(
      [weak, isShare, guard, logger](const std::string& streamId, const marl::video::VideoFrame& frame) {
        guard->Run(*logger, streamId, [&] {
          auto self = weak.lock();
          if (!self) return;
          (*self->onVideoFrameDelivery)(streamId, frame);
          if (isShare) self->CacheShareFrame(streamId, frame);
        });
      }));
}

void VideoStreamManager::AddCursorFrameDeliverySink(const std::shared_ptr<SinkStream>& sink) {
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  auto guard = std::make_shared<HandlerGuard>();
  auto logger = m_logger;
  m_connectionMap[sink->GetStreamNodeId()].emplace_back(sink->onCursorFrame->Connect(
      [weak, guard, logger](const std::string& streamId, const marl::video::CursorFrame& frame) {
        guard->Run(*logger, streamId, [&] {
          if (auto self = weak.lock()) (*self->onCursorFrameDelivery)(streamId, frame);
        });
      }));
}

void VideoStreamManager::AddRotateStreamSizeChangedSink(const std::shared_ptr<RotateFilterStream>& rotate) {
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  auto guard = std::make_shared<HandlerGuard>();
  auto logger = m_logger;
  // A rotate filter has no stream id, so the guard gets a name made from the node id, such as
  // "RotateFilter:12".
  const std::string name = fmt::format("RotateFilter:{}", rotate->GetStreamNodeId());
  m_connectionMap[rotate->GetStreamNodeId()].emplace_back(rotate->onRotateStreamSizeChanged->Connect(
      [weak, guard, logger, name](int width, int height, marl::video::RotationMode mode) {
        guard->Run(*logger, name, [&] {
          if (auto self = weak.lock()) (*self->onRotateStreamSizeChanged)(width, height, mode);
        });
      }));
}

// Stops the node, drops its connections and then the map's reference. The next lists of upstream
// nodes are not edited here, so a caller must also unlink the node or they keep it alive.
void VideoStreamManager::ReleaseVideoStream(int streamNodeId, bool isSink) {
  marl::base::threading::FiberLockGuard<marl::base::threading::FiberRecursiveMutex> graph(m_graphMutex);
  if (auto node = GetVideoStream(streamNodeId)) node->StopVideoStream();
  m_connectionMap.erase(streamNodeId);
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    m_nodeMap.erase(streamNodeId);
  }
  if (!isSink) return;
  // The map is keyed by stream id, so the node id is searched by value. If sink 7 was created as
  // "s" and sink 9 later took over "s", releasing 7 finds no entry and returns, leaving the
  // mapping to 9 and the cached frame alone.
  auto entry = m_streamIdMap.end();
  for (auto it = m_streamIdMap.begin(); it != m_streamIdMap.end(); ++it) {
    if (it->second == streamNodeId) {
      entry = it;
      break;
    }
  }
  if (entry == m_streamIdMap.end()) return;
  // Copied because both the task and the erase after the wait need the key; erasing by key avoids
  // relying on an iterator across the await.
  const std::string streamId = entry->first;
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  try {
    Fiber::Await(
        [weak, streamId] {
          if (auto self = weak.lock()) self->ReleaseCacheShareFrame(streamId);
        },
        m_videoExecutor, "VideoStreamManager.ReleaseCacheShareFrame");
  } catch (...) {
    // The cache is emptied with the next share frame or by Uninit.
  }
  m_streamIdMap.erase(streamId);
}

// Takes the new reference before giving up the old one: if the same frame arrives twice, releasing
// first could drop its last reference. Afterwards the cache holds one reference, to the frame now
// recorded.
void VideoStreamManager::CacheShareFrame(const std::string& streamId, const marl::video::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(m_shareFrameMutex);
  m_frameManager->AcquireFrame(frame.frameId, kShareCacheSource);
  // Replaced in place: the cached record keeps its buffers from frame to frame.
  ReleaseCachedShareReferenceLocked();
  m_cacheShareStreamId = streamId;
  m_cacheShareFrame = frame;
}

// Needs m_shareFrameMutex held. The record keeps its old frame id, so the caller must overwrite or
// empty it before unlocking, or the same reference would be released again. The user data is
// stored as an integer and goes back to a pointer through intptr_t.
void VideoStreamManager::ReleaseCachedShareReferenceLocked() {
  if (m_cacheShareFrame.frameId > 0) {
    m_frameManager->ReleaseFrame(
        m_cacheShareFrame.frameId,
        reinterpret_cast<const void*>(static_cast<intptr_t>(m_cacheShareFrame.userDatas.userDatas)),
        kShareCacheSource);
  }
}

void VideoStreamManager::ReleaseCachedShareFrameLocked() {
  ReleaseCachedShareReferenceLocked();
  m_cacheShareStreamId.clear();
  m_cacheShareFrame = EmptyFrame();
}

void VideoStreamManager::ReleaseCacheShareFrame(const std::string& streamId) {
  std::lock_guard<std::mutex> lock(m_shareFrameMutex);
  // A different stream id means another share has filled the cache since, and its frame must
  // survive the release of this sink.
  if (m_cacheShareFrame.frameId <= 0 || streamId != m_cacheShareStreamId) return;
  m_logger->Info("ReleaseCacheShareFrame, streamId={} frameId={}", streamId, m_cacheShareFrame.frameId);
  ReleaseCachedShareFrameLocked();
}

// The mutex is held through the copy, so the cached frame cannot be replaced or released while its
// data is read. Format and size are set first because the allocation works from them; a failed
// allocation gives the empty frame, just as an empty cache does.
marl::video::VideoFrame VideoStreamManager::GetLastShareFrame() {
  std::lock_guard<std::mutex> lock(m_shareFrameMutex);
  if (m_cacheShareFrame.frameId <= 0) return EmptyFrame();
  marl::video::VideoFrame copy;
  copy.format = m_cacheShareFrame.format;
  copy.width = m_cacheShareFrame.width;
  copy.height = m_cacheShareFrame.height;
  if (m_frameManager->AllocFrameMemory(copy, m_frameManager->GetMemoryPool()) != kFrameResultOk) {
    m_logger->Warn("GetLastShareFrame, alloc videoFrame failed");
    return EmptyFrame();
  }
  CopyVideoFrameData(copy, m_cacheShareFrame);
  // Registered only once the picture data is in place, so the failure path above leaves nothing
  // registered.
  m_frameManager->RegisterAllocatedFrame(copy.frameId);
  return copy;
}

// Empty when no share frame is cached, since the id is set and cleared together with the frame.
std::string VideoStreamManager::GetLastShareStreamId() const {
  std::lock_guard<std::mutex> lock(m_shareFrameMutex);
  return m_cacheShareStreamId;
}

int VideoStreamManager::GetSinkNodeId(const std::string& streamId) const {
  auto it = m_streamIdMap.find(streamId);
  return it == m_streamIdMap.end() ? 0 : it->second;
}

}  // namespace marl::business::talk::media::video
