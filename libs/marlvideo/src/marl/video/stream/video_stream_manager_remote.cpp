// Received streams: remote sources fed by the sessions and the sinks their
// frames leave through.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "marl/base/log/log_manager.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/source_streams.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/talk_stream_manager.h"
#include "marl/video/stream/video_stream_manager.h"

namespace marl::business::talk::media::video {

namespace {

using GraphLock = marl::base::threading::FiberLockGuard<marl::base::threading::FiberRecursiveMutex>;

marl::video::VideoType AsType(int type) { return static_cast<marl::video::VideoType>(type); }
SourceKey RemoteKey(int talkId, int id, int type) { return {4, talkId, id, "", "", type}; }

}  // namespace

void VideoStreamManager::StartPeerRecvStream(int talkId, int videoType) {
  GraphLock graph(m_graphMutex);
  const auto id = PeerStreamId(talkId, AsType(videoType));
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current peer recv stream exist, talkId = {}, videoType = {}, streamId = {}", talkId, videoType, id);
    return;
  }
  m_logger->Info("StartPeerRecvStream, talkId={}, videoType={}", talkId, videoType);
  auto source = std::make_shared<RemoteSourceStream>(GenerateStreamNodeId(), m_frameManager);
  RegisterSource(source, RemoteKey(talkId, 0, videoType));
  auto sink = CreateSinkStream(id, videoType == 1);
  source->AddNextStream(sink);
  source->StartVideoStream();
}

void VideoStreamManager::StopPeerRecvStream(int talkId, int videoType) {
  GraphLock graph(m_graphMutex);
  const int id = GetRemoteSourceNodeId(talkId, 0, AsType(videoType));
  m_logger->Info("StopPeerRecvStream, talkId={} videoType = {}", talkId, videoType);
  ReleaseSourceStream(id);
}

std::string VideoStreamManager::CreateBypassStream(int talkId, int type, int ssrc) {
  GraphLock graph(m_graphMutex);
  m_logger->Info("CreateBypassStream, talkId = {}, type = {}, ssrc = {}", talkId, type, ssrc);
  const auto id = RemoteStreamId(talkId, ssrc, AsType(type));
  if (m_streamIdMap.count(id) != 0) {
    m_logger->Warn("current BypassStream exist, talkId = {}, type = {}, streamId = {}", talkId, type, id);
    return id;
  }
  auto source = std::make_shared<RemoteSourceStream>(GenerateStreamNodeId(), m_frameManager);
  source->StartVideoStream();
  RegisterSource(source, RemoteKey(talkId, ssrc, type));
  auto sink = CreateSinkStream(id, type != 0);
  source->AddNextStream(sink);
  return id;
}

void VideoStreamManager::ReleaseBypassStream(int talkId, int type, int ssrc) {
  GraphLock graph(m_graphMutex);
  m_logger->Info("ReleaseBypassStream, talkId = {}, type = {}, ssrc = {}", talkId, type, ssrc);
  ReleaseSourceStream(GetRemoteSourceNodeId(talkId, ssrc, AsType(type)));
}

void VideoStreamManager::OnSubscribeRequest(int talkId, int type, const std::vector<SubscribeRequestItem>& subInfo,
                                            const std::vector<SubscribeRequestItem>& unSubInfo) {
  GraphLock graph(m_graphMutex);
  std::vector<int> adds;
  std::vector<int> removes;
  std::string subText;
  std::string unSubText;
  for (const auto& item : subInfo) {
    subText += fmt::format("{}-{}-{},", item.subscribeId, item.userId, item.userSourceId);
    const int existing = GetRemoteSourceNodeId(talkId, item.subscribeId, AsType(type));
    if (existing != 0) {
      m_logger->Warn("current subscribe request stream exist, talkId = {}, type = {}, subscribeId = {}, "
                     "sourceNodeId = {}",
                     talkId, type, item.subscribeId, existing);
      continue;
    }
    auto source = std::make_shared<RemoteSourceStream>(GenerateStreamNodeId(), m_frameManager);
    source->StartVideoStream();
    RegisterSource(source, RemoteKey(talkId, item.subscribeId, type));
    const auto id = RemoteStreamId(talkId, item.userId, AsType(type));
    std::shared_ptr<VideoStream> sink = GetSinkStreamByName(id);
    if (type != 0) {
      if (!sink) {
        sink = CreateSinkStream(id, true);
        adds.push_back(item.userId);
      }
      source->AddNextStream(sink);
      continue;
    }
    auto focus = CreateFaceFocusFilterStream(talkId, item.subscribeId);
    auto gray = CreateMaskToGrayFilterStream();
    source->AddNextStream(focus);
    focus->AddNextStream(gray);
    if (!sink) {
      sink = CreateSinkStream(id, false);
      adds.push_back(item.userId);
    }
    gray->AddNextStream(sink);
  }
  for (const auto& item : unSubInfo) {
    unSubText += fmt::format("{}-{}-{},", item.subscribeId, item.userId, item.userSourceId);
    if (type == 0 && m_talkStreamManager) m_talkStreamManager->RemoveFaceFocusStream(talkId, item.subscribeId);
    const int a = GetRemoteSourceNodeId(talkId, item.userId, AsType(type));
    const int b = GetRemoteSourceNodeId(talkId, item.userSourceId, AsType(type));
    const auto id = RemoteStreamId(talkId, item.userId, AsType(type));
    if (a != 0 && b != 0 && a != b) {
      // The user switched sources: the old source leaves, the sink stays.
      if (m_streamIdMap.count(id) == 0) continue;
      const int c = GetRemoteSourceNodeId(talkId, item.subscribeId, AsType(type));
      auto source = GetRemoteSourceStream(c);
      auto sink = GetSinkStreamByName(id);
      if (!source || !sink) continue;
      if (type == 1) {
        source->RemoveNextStream(sink);
        ReleaseVideoStream(c, false);
      } else {
        const auto related = GetSourceRelateStream(c);
        auto focus = FirstStreamOfType(related, VideoStreamType::FaceFocusFilter);
        auto gray = FirstStreamOfType(related, VideoStreamType::MaskToGrayFilter);
        if (!focus || !gray) continue;
        source->RemoveNextStream(focus);
        focus->RemoveNextStream(gray);
        gray->RemoveNextStream(sink);
        ReleaseVideoStream(focus->GetStreamNodeId(), false);
        ReleaseVideoStream(gray->GetStreamNodeId(), false);
        ReleaseVideoStream(c, false);
      }
      std::lock_guard<std::mutex> lock(m_sourceMapMutex);
      m_sourceMap.erase(c);
      continue;
    }
    ReleaseSourceStream(GetRemoteSourceNodeId(talkId, item.subscribeId, AsType(type)));
    // Another source of the user may still feed the sink: the user leaves
    // only with it.
    if (m_streamIdMap.count(id) == 0) removes.push_back(item.userId);
  }
  (*onSubscribeStreamRequest)(talkId, AsType(type), adds, removes);
  m_logger->Info("OnSubscribeRequest, talkId = {}, type = {}, adds = {}, remove = {}, subInfo = {}, unSubInfo = {}",
                 talkId, type, fmt::join(adds, ","), fmt::join(removes, ","), subText, unSubText);
}

void VideoStreamManager::SetFaceDetectEnable(bool enable) {
  m_logger->Info("SetFaceDetectEnable, enable = {}", enable);
  m_faceDetectEnable.store(enable);
}

void VideoStreamManager::SetFocusSubscribeItem(int talkId, const marl::video::SubscribeItem& item) {
  m_logger->Info("SetFocusSubscribeItem, talkId = {}, userId = {}, width = {}, height = {}", talkId, item.videoId,
                 item.displayWidth, item.displayHeight);
  if (m_talkStreamManager) m_talkStreamManager->SetFocusSubscribeItem(talkId, item);
}

void VideoStreamManager::SetLocalPlayVideoInfo(int talkId, const std::vector<int>& selectedUserId) {
  m_logger->Info("SetLocalPlayVideoInfo, talkId = {}, selectedUserId = {}", talkId, fmt::join(selectedUserId, ","));
  if (m_talkStreamManager) m_talkStreamManager->SetLocalPlayVideoInfo(talkId, selectedUserId);
}

void VideoStreamManager::SetCurrentLayout(int talkId, int layout) {
  m_logger->Info("SetCurrentLayout, talkId = {}, layout = {}", talkId, layout);
  if (m_talkStreamManager) m_talkStreamManager->SetCurrentLayout(talkId, layout);
}

void VideoStreamManager::UpdateFaceFocusEnable(int talkId, const std::vector<marl::video::UserInfo>& updates,
                                               const std::vector<int>& removes) {
  std::vector<int> users;
  std::vector<std::string> focus;
  for (const auto& info : updates) {
    users.push_back(info.userId);
    focus.emplace_back(info.faceFocus ? "true" : "false");
  }
  m_logger->Info("UpdateFaceFocusEnable, talkId = {}, update user = {} focus status = {} remove user = {}", talkId,
                 fmt::join(users, ","), fmt::join(focus, ","), fmt::join(removes, ","));
  if (m_talkStreamManager) m_talkStreamManager->UpdateFaceFocusEnable(talkId, updates, removes);
}

void VideoStreamManager::ClearTalkStreamInfo(int talkId) {
  m_logger->Info("ClearTalkStreamInfo, talkId = {}", talkId);
  if (m_talkStreamManager) m_talkStreamManager->ClearTalkStreamInfo(talkId);
}

}  // namespace marl::business::talk::media::video
