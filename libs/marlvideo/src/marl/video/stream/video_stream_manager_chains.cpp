// The manager's capture sources and the local chains below them.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/talk_stream_manager.h"
#include "marl/video/stream/video_stream_manager.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::threading::Fiber;
using GraphLock = marl::base::threading::FiberLockGuard<marl::base::threading::FiberRecursiveMutex>;

// The first field separates the kinds of source: 1 for a camera, 2 for the share, 3 for an image.
// Camera and image keys also carry the device id or file path, so several of them can coexist.
// This key has no such part, so there is one share source at a time.
const SourceKey kShareKey{2, 0, 0, "", "", 0};

SourceKey CameraKey(const std::string& deviceId) { return {1, 0, 0, deviceId, "", 0}; }
SourceKey ImageKey(const std::string& filePath) { return {3, 0, 0, "", filePath, 0}; }

// A null stream counts as having no consumers, so callers can take the count before they check the
// pointer.
std::size_t NextCount(const std::shared_ptr<VideoStream>& stream) {
  return stream ? stream->GetNextStreams().size() : 0;
}

}  // namespace

// Returns a snapshot, so callers can walk the nodes, look others up or release them without
// holding m_nodeMapMutex. The copied pointers keep the nodes alive during the walk, but nodes
// added or released afterwards don't show up in it.
std::unordered_map<int, std::shared_ptr<VideoStream>> VideoStreamManager::NodeMapCopy() const {
  std::lock_guard<std::mutex> lock(m_nodeMapMutex);
  return m_nodeMap;
}

// Enters the source as an ordinary graph node and then files its key under the node id. The key is
// what ReleaseStaleSource searches by, and ReleaseSourceStream erases it again.
void VideoStreamManager::RegisterSource(const std::shared_ptr<VideoStream>& source, const SourceKey& key) {
  RegisterNode(source);
  std::lock_guard<std::mutex> lock(m_sourceMapMutex);
  m_sourceMap[source->GetStreamNodeId()] = key;
}

// Shared start path for camera and image sources, which each report failure through one signal
// carrying a string. The caller passes the source's signal as failed and the manager's matching
// signal as forward, a member pointer, so one body serves both kinds. The caller must hold
// m_graphMutex, as both callers here do.
void VideoStreamManager::StartFailingSource(const std::shared_ptr<VideoStream>& source, const SourceKey& key,
                                            marl::base::threading::AsyncSignal<std::string>& failed,
                                            marl::base::threading::AsyncSignal<std::string> VideoStreamManager::*forward,
                                            const char* name) {
  RegisterSource(source, key);
  // The callback holds the manager weakly, so a connected source doesn't keep it alive, and a
  // failure that arrives after the manager is gone is dropped. shared_from_this needs the manager
  // to be owned by a shared_ptr already.
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  m_connectionMap[source->GetStreamNodeId()].emplace_back(failed.Connect(
      [weak, forward](const std::string& what) {
        if (auto self = weak.lock()) ((*self).*forward)(what);
      },
      Fiber::GetCallbackExecutorNoexcept(), name));
  // Started last, once the node is registered and the signal connected, so that a failure raised
  // during the start itself still reaches the manager's listeners.
  source->StartVideoStream();
}

// With two sources under one key, a stop would release the failed one and leave the live capture running.
bool VideoStreamManager::ReleaseStaleSource(const SourceKey& key) {
  // Id 0 stands for "no source under this key". Otherwise a source that is started is left alone,
  // while one that has stopped, or whose node has gone, is released together with its chain. The
  // result is true when something was released.
  const int id = FindSourceNodeId(key);
  if (id == 0) return false;
  auto stream = GetVideoStream(id);
  if (stream && stream->IsStarted()) return false;
  ReleaseSourceStream(id);
  return true;
}

// Starts one capture per device id. A second call while the device is capturing logs a warning and
// changes nothing. A source left behind by an earlier failure is cleared first, which takes
// m_graphMutex a second time in ReleaseSourceStream; that works because the mutex is recursive.
void VideoStreamManager::StartCameraCapture(const std::string& deviceId, const marl::video::CameraInfo& info) {
  GraphLock graph(m_graphMutex);
  m_logger->Info("StartCameraCapture, deviceId={}, maxWidth={}, maxHeight={}, maxFps={}", deviceId, info.maxWidth,
                 info.maxHeight, info.maxFps);
  if (IsCameraCaptureStarted(deviceId)) {
    m_logger->Warn("start camera capture failed, capture is started, deviceId = {}", deviceId);
    return;
  }
  ReleaseStaleSource(CameraKey(deviceId));
  auto source = std::make_shared<CameraSourceStream>(GenerateStreamNodeId(), deviceId, info, m_frameManager);
  StartFailingSource(source, CameraKey(deviceId), source->onCameraCaptureFailed,
                     &VideoStreamManager::onCameraCaptureFailed, "VideoStreamManager.onCameraCaptureFailed");
}

// A registered source isn't enough: it must also report itself as started. After a failure the
// node may still be in the graph while this returns false, and that is the case ReleaseStaleSource
// handles.
bool VideoStreamManager::IsCameraCaptureStarted(const std::string& deviceId) {
  auto stream = GetVideoStream(GetCameraSourceNodeId(deviceId));
  const bool started = stream && stream->IsStarted();
  m_logger->Info("IsCameraCaptureStarted, deviceId = {}, result = {}", deviceId, started);
  return started;
}

void VideoStreamManager::StopCameraCapture(const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const int id = GetCameraSourceNodeId(deviceId);
  m_logger->Info("StopCameraCapture, deviceId={} sourceNodeId = {}", deviceId, id);
  // Forgets which user each talk had on this camera before the chains go. StopCameraStream reads
  // that record to decide which chain to take down, so it must not outlive the capture.
  if (m_talkStreamManager) m_talkStreamManager->RemoveCameraStreamUsers(deviceId);
  ReleaseSourceStream(id);
}

// Follows the same steps as StartCameraCapture, with the file path as the key, so different files
// can be captured side by side.
void VideoStreamManager::StartImageCapture(const std::string& filePath, const marl::video::ImageInfo& info) {
  GraphLock graph(m_graphMutex);
  m_logger->Info("StartImageCapture, filePath={}, maxWidth={}, maxHeight={}", filePath, info.maxWidth, info.maxHeight);
  if (IsImageCaptureStarted(filePath)) {
    m_logger->Warn("start image capture failed, capture is started, filePath = {}", filePath);
    return;
  }
  ReleaseStaleSource(ImageKey(filePath));
  auto source = std::make_shared<ImageSourceStream>(GenerateStreamNodeId(), filePath, info, m_frameManager);
  StartFailingSource(source, ImageKey(filePath), source->onImageCaptureFailed,
                     &VideoStreamManager::onImageCaptureFailed, "VideoStreamManager.onImageCaptureFailed");
}

bool VideoStreamManager::IsImageCaptureStarted(const std::string& filePath) {
  auto stream = GetVideoStream(GetImageSourceNodeId(filePath));
  const bool started = stream && stream->IsStarted();
  m_logger->Info("IsImageCaptureStarted, filePath = {}, result = {}", filePath, started);
  return started;
}

void VideoStreamManager::StopImageCapture(const std::string& filePath) {
  GraphLock graph(m_graphMutex);
  const int id = GetImageSourceNodeId(filePath);
  m_logger->Info("StopImageCapture, filePath={} sourceNodeId = {}", filePath, id);
  ReleaseSourceStream(id);
}

// Starts the single share source. It can't use StartFailingSource, because it forwards five
// signals with differing arguments, but it keeps the same order: clear a stale source, register,
// connect, then start.
void VideoStreamManager::StartShareCapture(const marl::video::ShareInfo& info, bool cursorSplit) {
  GraphLock graph(m_graphMutex);
  m_logger->Info("StartShareCapture, window={}", info.handle);
  if (IsShareCaptureStarted()) {
    m_logger->Warn("start share capture failed, capture is started, window = {}", info.handle);
    return;
  }
  ReleaseStaleSource(kShareKey);
  auto source = std::make_shared<ShareSourceStream>(GenerateStreamNodeId(), info, cursorSplit, m_frameManager);
  RegisterSource(source, kShareKey);
  std::weak_ptr<VideoStreamManager> weak = shared_from_this();
  const auto callback = Fiber::GetCallbackExecutorNoexcept();
  // All five connections are stored under the source's node id, next to those of other sources.
  // Each callback locks the weak pointer first, so events are ignored once the manager is
  // destroyed.
  auto& connections = m_connectionMap[source->GetStreamNodeId()];
  connections.emplace_back(source->onShareCaptureFailed.Connect(
      [weak] {
        if (auto self = weak.lock()) self->onShareCaptureFailed();
      },
      callback, "VideoStreamManager.onShareCaptureFailed"));
  connections.emplace_back(source->onShareCaptureResume.Connect(
      [weak] {
        if (auto self = weak.lock()) self->onShareCaptureResume();
      },
      callback, "VideoStreamManager.onShareCaptureResume"));
  connections.emplace_back(source->onShareCapturePause.Connect(
      [weak] {
        if (auto self = weak.lock()) self->onShareCapturePause();
      },
      callback, "VideoStreamManager.onShareCapturePause"));
  connections.emplace_back(source->onVideoScreenInfo.Connect(
      [weak](const marl::video::VideoScreenInfo& screen) {
        if (auto self = weak.lock()) self->onVideoScreenInfo(screen);
      },
      callback, "VideoStreamManager.onVideoScreenInfo"));
  connections.emplace_back(source->onWindowSizeChanged.Connect(
      [weak](const marl::video::Resolution& size) {
        if (auto self = weak.lock()) self->onWindowSizeChanged(size);
      },
      callback, "VideoStreamManager.onWindowSizeChanged"));
  // Starting comes after the last Connect, so early events such as the first screen info or window
  // size aren't lost.
  source->StartVideoStream();
}

bool VideoStreamManager::IsShareCaptureStarted() {
  auto stream = GetVideoStream(GetShareSourceNodeId());
  const bool started = stream && stream->IsStarted();
  m_logger->Info("IsShareCaptureStarted, result = {}", started);
  return started;
}

void VideoStreamManager::StopShareCapture() {
  GraphLock graph(m_graphMutex);
  const int id = GetShareSourceNodeId();
  m_logger->Info("StopShareCapture, sourceNodeId = {}", id);
  ReleaseSourceStream(id);
}

// Hands a window list to the running share source on the video executor. Without a share source
// the list is dropped and not remembered, so callers have to set it again after each
// StartShareCapture.
void VideoStreamManager::RunWindowTask(const std::vector<long long>& windows, bool exclude) {
  GraphLock graph(m_graphMutex);
  auto share = GetShareSourceStream(GetShareSourceNodeId());
  if (!share) return;
  Fiber::Await(
      [share, windows, exclude] {
        if (exclude) {
          share->SetNotNecessaryHandles(windows.data(), static_cast<unsigned>(windows.size()));
        } else {
          share->SetNotFilterHandles(windows.data(), static_cast<unsigned>(windows.size()));
        }
      },
      m_videoExecutor, exclude ? "VideoStreamManager.SetExcludeWindows" : "VideoStreamManager.SetIncludeWindows");
}

void VideoStreamManager::SetExcludeWindows(const std::vector<long long>& excludeWindows) {
  m_logger->Info("SetExcludeWindows, excludeWindows = {}", fmt::join(excludeWindows, ","));
  RunWindowTask(excludeWindows, true);
}

void VideoStreamManager::SetIncludeWindows(const std::vector<long long>& includeWindows) {
  m_logger->Info("SetIncludeWindows, includeWindows = {}", fmt::join(includeWindows, ","));
  RunWindowTask(includeWindows, false);
}

// The answer comes from the live source and not from the cursorSplit argument given to
// StartShareCapture. It is false when no share source exists.
bool VideoStreamManager::IsShareCursorSplit() {
  auto share = GetShareSourceStream(GetShareSourceNodeId());
  return share && share->IsExternalCapture();
}

// Applies to the current share source alone. With none present the rate is logged and dropped, so
// it doesn't carry over to a later capture.
void VideoStreamManager::UpdateCaptureFrameRate(int frameRate) {
  m_logger->Info("UpdateCaptureFrameRate, frameRate = {}", frameRate);
  if (auto share = GetShareSourceStream(GetShareSourceNodeId())) share->UpdateCaptureFrameRate(frameRate);
}

// Collects the source and the nodes downstream of it by asking the source about each node in a
// snapshot. The source id comes first, even if no such node exists; the rest follow in the map's
// unspecified order, so callers must not read chain order into the result.
std::vector<int> VideoStreamManager::GetSourceRelateStream(int sourceNodeId) {
  std::vector<int> ids{sourceNodeId};
  std::vector<std::string> names;
  if (auto source = GetVideoStream(sourceNodeId)) {
    names.emplace_back(source->GetStreamTypeName());
    for (const auto& [id, node] : NodeMapCopy()) {
      if (id == sourceNodeId || !node || !source->HasDownstreamNode(id)) continue;
      ids.push_back(id);
      names.emplace_back(node->GetStreamTypeName());
    }
  }
  m_logger->Info("GetSourceRelateStream, sourceStreamNodeId={}, relateStreamNodeId={} relateStreamNodeType={}",
                 sourceNodeId, fmt::join(ids, ","), fmt::join(names, ","));
  return ids;
}

// Takes down a source with everything that hangs from it alone. For example, if source 5 feeds 6
// and 7, and source 8 also feeds 7, then 5 and 6 are released and 7 stays in place for 8.
void VideoStreamManager::ReleaseSourceStream(int sourceNodeId) {
  GraphLock graph(m_graphMutex);
  std::vector<int> otherSources;
  {
    std::lock_guard<std::mutex> lock(m_sourceMapMutex);
    // The key is erased before the remaining ones are listed, so the source being released doesn't
    // count as another user of its own nodes. The block ends the map lock before any node is
    // looked up or released.
    m_sourceMap.erase(sourceNodeId);
    for (const auto& [id, key] : m_sourceMap) otherSources.push_back(id);
  }
  auto source = GetVideoStream(sourceNodeId);
  // The related nodes and the source pointer must be fetched before the release loop, because
  // afterwards the graph can no longer be walked from this source.
  const auto related = GetSourceRelateStream(sourceNodeId);
  std::vector<std::shared_ptr<VideoStream>> others;
  for (int id : otherSources) {
    if (auto other = GetVideoStreamAs<VideoStream>(id)) others.push_back(other);
  }
  std::vector<int> kept;
  for (int id : related) {
    // A node another source still reaches stays: released, it would cut that source's picture off.
    bool shared = false;
    for (const auto& other : others) {
      // The source's own id is exempt from the sharing test, so it is released in every case.
      if (id != sourceNodeId && other->HasDownstreamNode(id)) shared = true;
    }
    if (shared) {
      kept.push_back(id);
      continue;
    }
    ReleaseVideoStream(id, true);
  }
  // Unlink the released part from the nodes that stay.
  if (!kept.empty()) {
    // This snapshot is taken after the release loop, so a next stream whose id is missing from it
    // is one that has left the graph.
    const auto nodes = NodeMapCopy();
    for (const auto& [id, node] : nodes) {
      if (!node) continue;
      for (const auto& next : node->GetNextStreams()) {
        if (next && nodes.find(next->GetStreamNodeId()) == nodes.end()) node->RemoveNextStream(next);
      }
    }
  }
  if (source) {
    // The pointer taken at the top still reaches the source after its release by id. Dropping its
    // links frees the chain from it, even if someone else still holds the source.
    for (const auto& next : source->GetNextStreams()) source->RemoveNextStream(next);
  }
}

std::shared_ptr<CameraSourceStream> VideoStreamManager::GetCameraSourceStream(int streamNodeId) const {
  return GetVideoStreamAs<CameraSourceStream>(streamNodeId);
}
std::shared_ptr<RemoteSourceStream> VideoStreamManager::GetRemoteSourceStream(int streamNodeId) const {
  return GetVideoStreamAs<RemoteSourceStream>(streamNodeId);
}
std::shared_ptr<ShareSourceStream> VideoStreamManager::GetShareSourceStream(int streamNodeId) const {
  return GetVideoStreamAs<ShareSourceStream>(streamNodeId);
}
std::shared_ptr<SinkStream> VideoStreamManager::GetSinkStream(int streamNodeId) const {
  return GetVideoStreamAs<SinkStream>(streamNodeId);
}
// Resolves a stream id to its node id and then to the sink, giving null for an unknown name. It
// reads m_streamIdMap without locking; the callers here hold m_graphMutex.
std::shared_ptr<SinkStream> VideoStreamManager::GetSinkStreamByName(const std::string& streamId) const {
  auto it = m_streamIdMap.find(streamId);
  if (it == m_streamIdMap.end()) return nullptr;
  return GetSinkStream(it->second);
}

// Returns the first id in the given order that is still in the graph and has the wanted type, or
// null. For cameras this is unambiguous for the rotate, effects and face detection filters, since
// the camera chains share one of each. Face focus filters exist per stream and need a different
// search.
std::shared_ptr<VideoStream> VideoStreamManager::FirstStreamOfType(const std::vector<int>& ids,
                                                                   VideoStreamType type) const {
  const auto nodes = NodeMapCopy();
  for (int id : ids) {
    auto it = nodes.find(id);
    if (it != nodes.end() && it->second && it->second->GetStreamType() == type) return it->second;
  }
  return nullptr;
}

// Builds camera, rotate, effects, sink, reusing filters that other streams on the camera already
// set up. Returns an empty id if the capture isn't running. If the preview exists, its id is
// returned without raising the reference count again, so one stop undoes repeated starts.
std::string VideoStreamManager::StartCameraPreview(const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  if (!IsCameraCaptureStarted(deviceId)) {
    m_logger->Warn("start camera preview failed, capture not started, deviceId = {}", deviceId);
    return {};
  }
  const auto id = CameraPreviewStreamId(deviceId);
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current camera preview stream exist, deviceId = {}, streamId = {}", deviceId, id);
    return id;
  }
  m_logger->Info("StartCameraPreview, deviceId = {}", deviceId);
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  if (!camera) return id;
  camera->IncreaseRefCount(id);
  auto sink = CreateSinkStream(id, false);
  const auto related = GetSourceRelateStream(camera->GetStreamNodeId());
  auto efx = FirstStreamOfType(related, VideoStreamType::EfxFilter);
  auto rot = FirstStreamOfType(related, VideoStreamType::RotateFilter);
  // An existing effects filter is already fed, either straight from rotate or through face
  // detection, so the sink just joins it. A rotate filter can exist without an effects filter when
  // a camera share is the sole consumer.
  if (!efx) {
    efx = CreateEfxFilterStream();
    if (!rot) {
      rot = CreateRotateFilterStream();
      camera->AddNextStream(rot);
    }
    rot->AddNextStream(efx);
  }
  efx->AddNextStream(sink);
  return id;
}

void VideoStreamManager::StopCameraPreview(const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const auto id = CameraPreviewStreamId(deviceId);
  m_logger->Info("StopCameraPreview, deviceId ={}, streamId = {}", deviceId, id);
  if (m_streamIdMap.count(id) == 0) return;
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (!camera || !sink) return;
  camera->DecreaseRefCount(id);
  const auto related = GetSourceRelateStream(camera->GetStreamNodeId());
  auto efx = FirstStreamOfType(related, VideoStreamType::EfxFilter);
  auto rot = FirstStreamOfType(related, VideoStreamType::RotateFilter);
  if (!efx || !rot) return;
  // Both counts are taken before anything is unlinked, so 1 means that the link about to be
  // removed is the last one.
  const auto efxCount = NextCount(efx);
  const auto rotCount = NextCount(rot);
  efx->RemoveNextStream(sink);
  // With the preview alone both counts are 1, and rotate and effects go. With a camera share
  // beside it rotCount is 2, so effects goes and rotate stays for the share. A face-focus stream
  // makes efxCount at least 2, so face detection is never between the two filters in this branch.
  if (efxCount == 1) {
    rot->RemoveNextStream(efx);
    if (rotCount == 1) {
      camera->RemoveNextStream(rot);
      ReleaseVideoStream(rot->GetStreamNodeId(), false);
    }
    ReleaseVideoStream(efx->GetStreamNodeId(), false);
  }
  ReleaseVideoStream(sink->GetStreamNodeId(), true);
}

bool VideoStreamManager::IsCameraUsed(const std::string& deviceId) {
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  const bool used = camera && camera->IsUsed();
  m_logger->Info("IsCameraUsed, deviceId ={}, result = {}", deviceId, used);
  return used;
}

// User 0 gets the plain chain of rotate, effects, sink. Other users get rotate, face detection,
// effects, face focus, mask to gray, sink. The parts up to effects are shared by the camera's
// streams; face focus, mask to gray and sink belong to this stream.
std::string VideoStreamManager::StartCameraStream(int talkId, int userId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  if (!IsCameraCaptureStarted(deviceId)) {
    m_logger->Warn("start camera stream failed, capture not started, talkId = {}, userId = {}, deviceId = {}", talkId,
                   userId, deviceId);
    return {};
  }
  const auto id = CameraStreamId(talkId, deviceId);
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current camera stream exist, talkId = {}, userId = {}, deviceId = {}, streamId = {}", talkId,
                   userId, deviceId, id);
    return id;
  }
  m_logger->Info("StartCameraStream, talkId = {}, userId = {}, deviceId = {}", talkId, userId, deviceId);
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  if (!camera) return id;
  camera->IncreaseRefCount(id);
  // StopCameraStream isn't told the user, so it is recorded here per device and talk to let the
  // stop pick the matching chain.
  if (m_talkStreamManager) m_talkStreamManager->SetCameraStreamUser(deviceId, talkId, userId);
  auto sink = CreateSinkStream(id, false);
  const auto related = GetSourceRelateStream(camera->GetStreamNodeId());
  auto efx = FirstStreamOfType(related, VideoStreamType::EfxFilter);
  auto rot = FirstStreamOfType(related, VideoStreamType::RotateFilter);
  auto fd = FirstStreamOfType(related, VideoStreamType::FaceDetectFilter);
  if (!efx) {
    efx = CreateEfxFilterStream();
    if (!rot) {
      rot = CreateRotateFilterStream();
      camera->AddNextStream(rot);
    }
    // For a user other than 0 this direct link is left out, because effects will be fed through
    // face detection below.
    if (userId == 0) rot->AddNextStream(efx);
  }
  if (userId == 0) {
    efx->AddNextStream(sink);
    return id;
  }
  if (!fd) {
    fd = CreateFaceDetectFilterStream(deviceId);
    rot->AddNextStream(fd);
    fd->AddNextStream(efx);
  }
  auto ff = CreateFaceFocusFilterStream(talkId, userId);
  auto m2g = CreateMaskToGrayFilterStream();
  // When a preview or plain stream came first, rotate still feeds effects directly. With face
  // detection now in between, that link has to go, or effects would receive frames along two
  // paths. The earlier sinks stay on effects and keep their picture.
  rot->RemoveNextStream(efx);
  efx->AddNextStream(ff);
  ff->AddNextStream(m2g);
  m2g->AddNextStream(sink);
  return id;
}

// Undoes StartCameraStream, keeping each filter that another stream on the camera still needs. The
// user is read first, because it decides which chain to dismantle and its record is erased at the
// end.
void VideoStreamManager::StopCameraStream(int talkId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const int userId = m_talkStreamManager ? m_talkStreamManager->GetCameraStreamUser(deviceId, talkId) : 0;
  const auto id = CameraStreamId(talkId, deviceId);
  m_logger->Info("StopCameraStream, talkId = {}, userId = {}, deviceId ={}, streamId = {}", talkId, userId, deviceId,
                 id);
  if (m_streamIdMap.count(id) == 0) return;
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (camera && sink) {
    camera->DecreaseRefCount(id);
    const auto related = GetSourceRelateStream(camera->GetStreamNodeId());
    auto efx = FirstStreamOfType(related, VideoStreamType::EfxFilter);
    auto rot = FirstStreamOfType(related, VideoStreamType::RotateFilter);
    const auto efxCount = NextCount(efx);
    const auto rotCount = NextCount(rot);
    if (userId == 0) {
      if (efx && rot) {
        efx->RemoveNextStream(sink);
        // As in the preview, a count of 1 means this sink was the last consumer of effects. No
        // face-focus stream can be left then, so effects hangs directly from rotate.
        if (efxCount == 1) {
          rot->RemoveNextStream(efx);
          if (rotCount == 1) {
            camera->RemoveNextStream(rot);
            ReleaseVideoStream(rot->GetStreamNodeId(), false);
          }
          ReleaseVideoStream(efx->GetStreamNodeId(), false);
        }
      }
    } else {
      if (m_talkStreamManager) m_talkStreamManager->RemoveFaceFocusStream(talkId, userId);
      auto fd = FirstStreamOfType(related, VideoStreamType::FaceDetectFilter);
      std::shared_ptr<VideoStream> ff;
      std::shared_ptr<VideoStream> m2g;
      for (int node : related) {
        auto stream = GetVideoStream(node);
        // Several users may have their own face focus and mask to gray filters on one camera. The
        // pair belonging to this stream is the one from which its sink can be reached, so type
        // alone isn't enough to choose.
        if (!stream || !stream->HasDownstreamNode(sink->GetStreamNodeId())) continue;
        if (!ff && stream->GetStreamType() == VideoStreamType::FaceFocusFilter) ff = stream;
        if (!m2g && stream->GetStreamType() == VideoStreamType::MaskToGrayFilter) m2g = stream;
      }
      // The links are cut from the sink upwards, and this is done only if all five filters were
      // found.
      if (efx && rot && fd && ff && m2g) {
        m2g->RemoveNextStream(sink);
        ff->RemoveNextStream(m2g);
        efx->RemoveNextStream(ff);
        // No other stream uses effects, so effects and face detection both go. Rotate feeds face
        // detection and perhaps a camera share: with rotCount 1 it goes too, with 2 it stays for
        // the share.
        if (efxCount == 1) {
          if (rotCount == 1) {
            camera->RemoveNextStream(rot);
            ReleaseVideoStream(rot->GetStreamNodeId(), false);
          }
          fd->RemoveNextStream(efx);
          rot->RemoveNextStream(fd);
          ReleaseVideoStream(fd->GetStreamNodeId(), false);
          ReleaseVideoStream(efx->GetStreamNodeId(), false);
        } else {
          // Face detection serves only face-focus streams: with the last of
          // them gone it leaves the chain whatever sinks remain.
          bool faceFocusLeft = false;
          // This stream's face focus filter was unlinked above, so whatever this loop finds
          // belongs to another user.
          for (const auto& next : efx->GetNextStreams()) {
            if (next && next->GetStreamType() == VideoStreamType::FaceFocusFilter) faceFocusLeft = true;
          }
          if (!faceFocusLeft) {
            fd->RemoveNextStream(efx);
            rot->RemoveNextStream(fd);
            ReleaseVideoStream(fd->GetStreamNodeId(), false);
            // The remaining preview or plain sinks still hang from effects, so it is linked
            // directly to rotate again. Without this link they would get no more frames.
            rot->AddNextStream(efx);
          }
        }
        ReleaseVideoStream(ff->GetStreamNodeId(), false);
        ReleaseVideoStream(m2g->GetStreamNodeId(), false);
      }
    }
    ReleaseVideoStream(sink->GetStreamNodeId(), true);
  }
  if (m_talkStreamManager) m_talkStreamManager->RemoveCameraStreamUser(deviceId, talkId);
}

// The share sink hangs straight from the rotate filter, so the shared picture skips effects and
// face focus. An existing rotate filter is reused, which lets a preview and a share run on one.
std::string VideoStreamManager::StartCameraShare(int talkId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  if (!IsCameraCaptureStarted(deviceId)) {
    m_logger->Warn("start camera share failed, capture not started, talkId = {}, deviceId = {}", talkId, deviceId);
    return {};
  }
  const auto id = CameraShareStreamId(talkId, deviceId);
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current camera share stream exist, talkId = {}, deviceId = {}, streamId = {}", talkId, deviceId,
                   id);
    return id;
  }
  m_logger->Info("StartCameraShare, talkId = {}, deviceId = {}", talkId, deviceId);
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  if (!camera) return id;
  camera->IncreaseRefCount(id);
  auto sink = CreateSinkStream(id, true);
  auto rot = FirstStreamOfType(GetSourceRelateStream(camera->GetStreamNodeId()), VideoStreamType::RotateFilter);
  if (!rot) {
    rot = CreateRotateFilterStream();
    camera->AddNextStream(rot);
  }
  rot->AddNextStream(sink);
  return id;
}

// Pauses the sink and not the filters or the camera, so a preview or stream on the same rotate
// filter keeps running. An unknown share is ignored.
void VideoStreamManager::PauseCameraShare(int talkId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const auto id = CameraShareStreamId(talkId, deviceId);
  m_logger->Info("PauseCameraShare, talkId = {}, deviceId = {}, streamId = {}", talkId, deviceId, id);
  if (auto sink = GetSinkStreamByName(id)) sink->PauseVideoStream();
}

void VideoStreamManager::ResumeCameraShare(int talkId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const auto id = CameraShareStreamId(talkId, deviceId);
  m_logger->Info("ResumeCameraShare, talkId = {}, deviceId = {}, streamId = {}", talkId, deviceId, id);
  if (auto sink = GetSinkStreamByName(id)) sink->ResumeVideoStream();
}

void VideoStreamManager::StopCameraShare(int talkId, const std::string& deviceId) {
  GraphLock graph(m_graphMutex);
  const auto id = CameraShareStreamId(talkId, deviceId);
  m_logger->Info("StopCameraShare, talkId = {}, deviceId = {}, streamId = {}", talkId, deviceId, id);
  if (m_streamIdMap.count(id) == 0) return;
  auto camera = GetCameraSourceStream(GetCameraSourceNodeId(deviceId));
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (!camera || !sink) return;
  camera->DecreaseRefCount(id);
  auto rot = FirstStreamOfType(GetSourceRelateStream(camera->GetStreamNodeId()), VideoStreamType::RotateFilter);
  if (!rot) return;
  // Counted before the sink is unlinked: 1 means the share was alone on rotate, which is then
  // released. With a preview also running the count is 2 and rotate stays.
  const auto rotCount = NextCount(rot);
  rot->RemoveNextStream(sink);
  if (rotCount == 1) {
    camera->RemoveNextStream(rot);
    ReleaseVideoStream(rot->GetStreamNodeId(), false);
  }
  ReleaseVideoStream(sink->GetStreamNodeId(), true);
}

// Takes down one share or image stream. These build a rotate filter per stream, so no use counts
// are needed: the filter whose direct next stream is the sink belongs to it. The search stops at
// the first match, and if there is none, nothing is released.
void VideoStreamManager::ReleaseOwnRotateChain(const std::shared_ptr<VideoStream>& source,
                                               const std::shared_ptr<VideoStream>& sink) {
  for (int node : GetSourceRelateStream(source->GetStreamNodeId())) {
    auto rot = GetVideoStream(node);
    if (!rot || rot->GetStreamType() != VideoStreamType::RotateFilter) continue;
    const auto nexts = rot->GetNextStreams();
    if (std::find(nexts.begin(), nexts.end(), sink) == nexts.end()) continue;
    rot->RemoveNextStream(sink);
    source->RemoveNextStream(rot);
    ReleaseVideoStream(rot->GetStreamNodeId(), false);
    ReleaseVideoStream(sink->GetStreamNodeId(), true);
    return;
  }
}

// Each talk gets its own rotate filter and sink below the one share source, so stopping one talk
// leaves the others untouched. Unlike the camera streams, no reference count is kept on the
// source.
std::string VideoStreamManager::StartShareStream(int talkId, bool isSvc) {
  GraphLock graph(m_graphMutex);
  if (!IsShareCaptureStarted()) {
    m_logger->Warn("start share stream failed, capture not started, talkId = {}", talkId);
    return {};
  }
  const auto id = ShareStreamId(talkId);
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current share stream exist, talkId = {}, streamId = {}", talkId, id);
    return id;
  }
  m_logger->Info("StartShareStream, talkId = {} isSvc = {}", talkId, isSvc);
  auto share = GetShareSourceStream(GetShareSourceNodeId());
  if (!share) return id;
  auto sink = CreateSinkStream(id, true);
  auto rot = CreateRotateFilterStream();
  share->AddNextStream(rot);
  rot->AddNextStream(sink);
  return id;
}

void VideoStreamManager::StopShareStream(int talkId) {
  GraphLock graph(m_graphMutex);
  const auto id = ShareStreamId(talkId);
  m_logger->Info("StopShareStream, talkId = {}, streamId = {}", talkId, id);
  // An id that isn't running ends the call here, so a repeated stop does no harm. The capture
  // itself goes on after its last stream stops and needs StopShareCapture.
  if (m_streamIdMap.count(id) == 0) return;
  auto share = GetVideoStream(GetShareSourceNodeId());
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (!share || !sink) return;
  ReleaseOwnRotateChain(share, sink);
}

// Same layout as a share stream, with the id formed from talk and file path, so one talk can show
// several images and one image can serve several talks.
std::string VideoStreamManager::StartImageStream(int talkId, const std::string& filePath) {
  GraphLock graph(m_graphMutex);
  if (!IsImageCaptureStarted(filePath)) {
    m_logger->Warn("start image stream failed, capture not started, talkId = {}, filePath = {}", talkId, filePath);
    return {};
  }
  const auto id = ImageStreamId(talkId, filePath);
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current image stream exist, talkId = {}, filePath = {}, streamId = {}", talkId, filePath, id);
    return id;
  }
  m_logger->Info("StartImageStream, talkId = {}, filePath = {}", talkId, filePath);
  auto image = GetVideoStream(GetImageSourceNodeId(filePath));
  if (!image) return id;
  auto sink = CreateSinkStream(id, false);
  auto rot = CreateRotateFilterStream();
  image->AddNextStream(rot);
  rot->AddNextStream(sink);
  return id;
}

// Removes this talk's rotate filter and sink, while the image source keeps running until
// StopImageCapture.
void VideoStreamManager::StopImageStream(int talkId, const std::string& filePath) {
  GraphLock graph(m_graphMutex);
  const auto id = ImageStreamId(talkId, filePath);
  m_logger->Info("StopImageStream, talkId = {}, filePath = {}, streamId = {}", talkId, filePath, id);
  if (m_streamIdMap.count(id) == 0) return;
  auto image = GetVideoStream(GetImageSourceNodeId(filePath));
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (!image || !sink) return;
  ReleaseOwnRotateChain(image, sink);
}

}  // namespace marl::business::talk::media::video
