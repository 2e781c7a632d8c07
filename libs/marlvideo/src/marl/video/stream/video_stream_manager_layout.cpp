// Frame layout streams: cameras composed into one frame.

#include <algorithm>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/video_stream_manager.h"

namespace marl::business::talk::media::video {

namespace {

using GraphLock = marl::base::threading::FiberLockGuard<marl::base::threading::FiberRecursiveMutex>;

}  // namespace

marl::video::FrameLayoutInfo VideoStreamManager::ResolveLayout(const marl::video::FrameLayoutInfo& layout) const {
  // The caller's source ids are not trusted.
  auto resolved = layout;
  for (auto& position : resolved.positionInfoList) position.sourceId = GetCameraSourceNodeId(position.deviceId);
  return resolved;
}

std::shared_ptr<FrameLayoutFilterStream> VideoStreamManager::FindFrameLayoutFilterStream(
    const marl::video::FrameLayoutInfo& layout) const {
  std::unordered_map<int, std::shared_ptr<VideoStream>> nodes;
  {
    std::lock_guard<std::mutex> lock(m_nodeMapMutex);
    nodes = m_nodeMap;
  }
  for (const auto& [id, node] : nodes) {
    if (!node || node->GetStreamType() != VideoStreamType::FrameLayoutFilter) continue;
    auto filter = std::dynamic_pointer_cast<FrameLayoutFilterStream>(node);
    if (filter && filter->GetFrameLayoutInfo() == layout) return filter;
  }
  return nullptr;
}

std::string VideoStreamManager::StartFrameLayout(const std::string& id, const marl::video::FrameLayoutInfo& layoutInfo,
                                                 int talkId, bool preview) {
  GraphLock graph(m_graphMutex);
  const auto layout = ResolveLayout(layoutInfo);
  std::vector<std::shared_ptr<CameraSourceStream>> cameras;
  for (const auto& p : layout.positionInfoList) {
    auto camera = GetCameraSourceStream(p.sourceId);
    if (!IsCameraCaptureStarted(p.deviceId) || !camera) {
      if (preview) {
        m_logger->Warn("start frame layout preview failed, capture not started or source stream nullptr, "
                       "deviceId = {}, sourceNodeId = {}",
                       p.deviceId, p.sourceId);
      } else {
        m_logger->Warn("start frame layout stream failed, capture not started or source stream nullptr, "
                       "deviceId = {}, sourceNodeId = {}",
                       p.deviceId, p.sourceId);
      }
      return {};
    }
    if (preview) {
      m_logger->Info("VideoStreamManager::StartFrameLayoutPreview deviceId = {}, sourceId = {}, topX = [{}], "
                     "topY = [{}], width = [{}], height = [{}]",
                     p.deviceId, p.sourceId, p.topX, p.topY, p.width, p.height);
    } else {
      m_logger->Info("VideoStreamManager::StartFrameLayoutStream talkId = {}, deviceId = {}, sourceId = {}, "
                     "topX = [{}], topY = [{}], width = [{}], height = [{}]",
                     talkId, p.deviceId, p.sourceId, p.topX, p.topY, p.width, p.height);
    }
    cameras.push_back(camera);
  }
  if (m_streamIdMap.count(id) != 0) {
    if (preview) {
      m_logger->Warn("current frame layout preview stream exist, streamId = {}", id);
    } else {
      m_logger->Warn("current frame layout stream stream exist, streamId = {}", id);
    }
    return id;
  }
  std::shared_ptr<VideoStream> filter = FindFrameLayoutFilterStream(layout);
  if (!filter) filter = CreateFrameLayoutFilterStream(layout);
  for (const auto& camera : cameras) {
    camera->IncreaseRefCount(preview ? "StartFrameLayoutPreview" : "StartFrameLayoutStream");
    camera->AddNextStream(filter);
  }
  auto sink = CreateSinkStream(id, false);
  filter->AddNextStream(sink);
  return id;
}

void VideoStreamManager::StopFrameLayout(const std::string& id, const marl::video::FrameLayoutInfo& layoutInfo,
                                         const char* reason) {
  GraphLock graph(m_graphMutex);
  const auto layout = ResolveLayout(layoutInfo);
  if (m_streamIdMap.count(id) == 0) return;
  auto sink = GetVideoStream(m_streamIdMap[id]);
  if (!sink) return;
  std::shared_ptr<VideoStream> filter = FindFrameLayoutFilterStream(layout);
  if (!filter) {
    // A camera of the layout stopped since: its source id no longer resolves,
    // so the filter is the one that feeds the sink.
    for (const auto& [nodeId, node] : NodeMapCopy()) {
      if (!node || node->GetStreamType() != VideoStreamType::FrameLayoutFilter) continue;
      const auto nexts = node->GetNextStreams();
      if (std::find(nexts.begin(), nexts.end(), sink) != nexts.end()) filter = node;
    }
  }
  if (!filter) return;
  filter->RemoveNextStream(sink);
  const bool empty = filter->GetNextStreams().empty();
  for (const auto& p : layout.positionInfoList) {
    auto camera = GetCameraSourceStream(p.sourceId);
    if (!camera) continue;
    camera->DecreaseRefCount(reason);
    if (empty) camera->RemoveNextStream(filter);
  }
  if (empty) ReleaseVideoStream(filter->GetStreamNodeId(), false);
  ReleaseVideoStream(sink->GetStreamNodeId(), true);
}

std::string VideoStreamManager::StartFrameLayoutPreview(const marl::video::FrameLayoutInfo& layoutInfo) {
  return StartFrameLayout(FrameLayoutPreviewStreamId(), layoutInfo, 0, true);
}

void VideoStreamManager::StopFrameLayoutPreview(const marl::video::FrameLayoutInfo& layoutInfo) {
  const auto id = FrameLayoutPreviewStreamId();
  m_logger->Info("VideoStreamManager::StopFrameLayoutPreview, streamId = {}", id);
  StopFrameLayout(id, layoutInfo, "StopFrameLayoutPreview");
}

std::string VideoStreamManager::StartFrameLayoutStream(int talkId, const marl::video::FrameLayoutInfo& layoutInfo) {
  return StartFrameLayout(FrameLayoutStreamId(talkId), layoutInfo, talkId, false);
}

void VideoStreamManager::StopFrameLayoutStream(int talkId, const marl::video::FrameLayoutInfo& layoutInfo) {
  const auto id = FrameLayoutStreamId(talkId);
  m_logger->Info("VideoStreamManager::StopFrameLayoutStream, streamId = {}", id);
  StopFrameLayout(id, layoutInfo, "StopFrameLayoutStream");
}

void VideoStreamManager::UpdateFrameLayout(const marl::video::FrameLayoutInfo& oldLayout,
                                           const marl::video::FrameLayoutInfo& newLayout) {
  GraphLock graph(m_graphMutex);
  const auto before = ResolveLayout(oldLayout);
  const auto after = ResolveLayout(newLayout);
  for (const auto& p : after.positionInfoList) {
    m_logger->Info("VideoStreamManager::UpdateFrameLayout deviceId = {}, sourceId = {}, topX = [{}], topY = [{}], "
                   "width = [{}], height = [{}]",
                   p.deviceId, p.sourceId, p.topX, p.topY, p.width, p.height);
  }
  auto filter = FindFrameLayoutFilterStream(before);
  for (const auto& p : before.positionInfoList) {
    auto camera = GetCameraSourceStream(p.sourceId);
    if (!camera) continue;
    camera->DecreaseRefCount("UpdateFrameLayout");
    if (filter) camera->RemoveNextStream(filter);
  }
  for (const auto& p : after.positionInfoList) {
    auto camera = GetCameraSourceStream(p.sourceId);
    if (!camera) continue;
    camera->IncreaseRefCount("UpdateFrameLayout");
    if (filter) camera->AddNextStream(filter);
  }
  if (filter) {
    filter->UpdateFrameLayout(after);
  } else {
    m_logger->Warn("update frame layout preview failed, can not find frame layout stream");
  }
}

}  // namespace marl::business::talk::media::video
