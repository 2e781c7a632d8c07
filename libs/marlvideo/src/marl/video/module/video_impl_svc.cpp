// The video module's conference (SVC) operations: session creation, the
// subscriptions and switch streams, and what the SFU side reports.

#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/capture/capture.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/subscribe_helper.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/stream/talk_stream_manager.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video_profile/video_profile.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;

namespace {

// Stream manager and log calls here take the type as a plain integer, so the enum is converted in
// this one place.
int AsInt(VideoType type) { return static_cast<int>(type); }

// Used for log text only: {7, 9} becomes "7,9", and an empty list becomes an empty string.
std::string Ids(const std::vector<int>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

// Works for any range whose items carry a videoId. SwitchSubscribe logs by userId instead and so
// builds its own list.
template <typename Items>
std::string VideoIds(const Items& items) {
  std::vector<int> ids;
  for (const auto& item : items) ids.push_back(item.videoId);
  return Ids(ids);
}

}  // namespace

// Builds the session through the session manager, applies the share-only setup, and hands the
// result to InitVideoSession as the last step, when the share mode is already set and the talk is
// already recorded in m_shareTalks.
void VideoImpl::CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info) {
  const auto& sub = info.subscribeConfig;
  m_logger->Info(
      "[talkId:{}][type:{}][mod:session][ev:create] meetingId:{}, userId:{}, maxWidth:{}, maxHeight:{}, "
      "maxBandwidth:{}, enableHdSmoothShare:{}, subscribe.isHighPerformance:{}, subscribe.maxMainStreamSize:{}*{}, "
      "subscribe.maxShareSize:{}*{}, smoothShareWidth {}, smoothShareHeight {}",
      talkId, AsInt(type), info.meetingId, info.userId, info.maxWidth, info.maxHeight, info.maxBandwidth,
      info.enableHdSmoothShare, sub.isHighPerformance, sub.maxMainStreamSize.width, sub.maxMainStreamSize.height,
      sub.maxShareSize.width, sub.maxShareSize.height, info.maxSmoothShareWidth, info.maxSmoothShareHeight);
  // Both conditions must hold: a usage type other than Client keeps this false even while
  // m_faceDetectEnable is on.
  const bool enableAi = info.clientUsageType == ClientUsageType::Client && m_faceDetectEnable;
  auto created = m_sessionManager->CreateSvcSession(talkId, type, info, m_videoExecutor, enableAi);
  // The cast gives null both when the manager returned nothing and when it returned some other
  // session class, so the single test below covers both cases before the session is used.
  auto session = std::dynamic_pointer_cast<SvcSession>(created);
  if (!session) {
    m_logger->Warn("create svc session fail, talkId={}, type={}", talkId, AsInt(type));
    throw MarlException("unknown", 900599);
  }
  if (type == VideoType::Share) {
    // With no video profile the test stops at the null check and smooth stays false, so the
    // session falls back to Document mode.
    const bool smooth = m_videoProfile && m_videoProfile->GetShareModeConfig() == marl::video_profile::ShareMode::kSmooth;
    m_logger->Info("set share smooth form config, talkId={} type={} smooth={}", talkId, 1, smooth);
    session->SetShareMode(smooth ? ShareMode::Smooth : ShareMode::Document);
    // The capture module is optional. Without it the talk is not added to m_shareTalks and no
    // agent process is started, but the session is still initialised.
    if (m_captureModule) {
      {
        // The inner braces release the mutex before StartAgentProcess runs, so the capture module
        // is never called from here with m_shareTalksMutex held.
        std::lock_guard<std::mutex> lock(m_shareTalksMutex);
        m_shareTalks.insert(talkId);
      }
      m_captureModule->StartAgentProcess();
    }
  }
  InitVideoSession(talkId, type, session);
}

// Carries a session's subscribe request on to the stream manager, turning each bare id into an
// item of id, user id and source id. Adds and removes go through the same lambda, so both lists
// are resolved in the same way and keep their input order.
void VideoImpl::OnSessionSubscribeRequest(int talkId, VideoType type, const std::vector<int>& adds,
                                          const std::vector<int>& removes) {
  auto session = GetSvcSessionOrThrow(*m_sessionManager, talkId, type);
  auto helper = session->GetSubscribeHelper();
  auto triples = [&](const std::vector<int>& ids) {
    std::vector<SubscribeRequestItem> out;
    for (int id : ids) {
      // Without a helper an id cannot be resolved. A zero item is still pushed, so the output has
      // as many entries as the input: two ids give two zero items.
      if (!helper) {
        out.push_back({0, 0, 0});
        continue;
      }
      const auto user = helper->GetUserInfo(id);
      // One user record holds separate video and share sources. The session type picks which one
      // is sent, and a type other than Video takes the share source.
      out.push_back({id, user.userId, type == VideoType::Video ? user.video.sourceId : user.share.sourceId});
    }
    return out;
  };
  m_streamManager->OnSubscribeRequest(talkId, AsInt(type), triples(adds), triples(removes));
}

// Sends the request to the session first, then updates what depends on it: focus items in the talk
// stream manager when stream ids are enabled, or video effect handles when they are not. If the
// session call throws, neither is touched.
void VideoImpl::Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& adds,
                          const std::vector<int>& removes) {
  m_logger->Info("video::subscribe, talkId={} type={} add={} remove={}", talkId, AsInt(type), VideoIds(adds),
                 Ids(removes));
  {
    // Video has its own mutex and other types use the share one, so a video request does not wait
    // for a share request. The lock covers only the session call and is released before the stream
    // and effect managers are used.
    auto& mutex = type == VideoType::Video ? m_videoSessionMutex : m_shareSessionMutex;
    std::lock_guard<marl::base::threading::FiberMutex> lock(mutex);
    // The result is dereferenced at once, here and in the methods below, so GetSvcSessionOrThrow
    // has to throw for a missing session and must not return null.
    GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->RequestSubscribe(adds, removes);
  }
  if (GetStreamIdEnable()) {
    // Focus items are kept for video only, so a share subscription is finished once the session
    // has taken the request.
    if (type != VideoType::Video) return;
    auto talks = m_streamManager->GetTalkStreamManager();
    for (const auto& item : adds) {
      auto helper = GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetSubscribeHelper();
      if (!talks) continue;
      // With no helper the user and source cannot be looked up, so the item is passed on with its
      // videoId unchanged.
      if (!helper) {
        talks->SetFocusSubscribeItem(talkId, item);
        continue;
      }
      const auto user = helper->GetUserInfo(item.videoId);
      // When user id and source id match, one focus item is enough. When they differ, the item is
      // registered under both. For videoId 7 with user 40 and source 40, the item goes in as 7;
      // with user 40 and source 52, two copies go in as 40 and 52, with their other fields equal
      // to the original.
      if (user.userId == user.video.sourceId) {
        talks->SetFocusSubscribeItem(talkId, item);
      } else {
        auto first = item;
        first.videoId = user.userId;
        talks->SetFocusSubscribeItem(talkId, first);
        auto second = item;
        second.videoId = user.video.sourceId;
        talks->SetFocusSubscribeItem(talkId, second);
      }
    }
    return;
  }
  // Reached only with stream ids disabled, and skipped when there is no effect manager. Adds run
  // before removes, so for an id present in both lists the remove call comes last.
  if (auto efx = VideoEfx()) {
    for (const auto& item : adds) efx->CreateVideoEfxHandle(talkId, item.videoId, {VideoType::Video, 1, false}, "direct_in");
    for (int id : removes) efx->RemoveVideoEfxHandle(talkId, id);
  }
}

std::vector<SubscribeItem> VideoImpl::GetSubscribeList(int talkId, VideoType type) {
  m_logger->Info("get subscribe list, talkId={} type={}", talkId, AsInt(type));
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->GetSubscribeList();
}

void VideoImpl::SetSubscribeEnable(int talkId, bool enable) {
  m_logger->Info("[talkId:{}][type:{}][mod:subscribe][ev:SetSubscribeEnable] enable:{}", talkId, 0, enable);
  // The signal depends on the session's return value: if SetSubscribeEnable returns false,
  // listeners are not told. The video session is the one addressed, whatever share session the
  // talk may have.
  if (GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->SetSubscribeEnable(enable)) {
    m_videoSignals.onSubscribeEnable(talkId, enable);
  }
}

bool VideoImpl::IsSubscribeEnable(int talkId) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->IsSubscribeEnable();
}

void VideoImpl::SubscribeLocal(int talkId, VideoType type, const SubscribeItem& item) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->SubscribeLocal(item);
}

// This and the next two queries take no type because they read the video session. A talk that has
// only a share session gets the lookup's exception.
int VideoImpl::GetResolutionLevelScore(int talkId, ResolutionLevel level) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetResolutionLevelScore(level);
}

int VideoImpl::GetRealSubscribeScore(int talkId) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetRealSubscribeScore();
}

DownBandwidthInfo VideoImpl::GetDownBandwidthInfo(int talkId) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, VideoType::Video)->GetDownBandwidthInfo();
}

void VideoImpl::SwitchSubscribe(int talkId, VideoType type, const std::vector<SwitchSubscribeItem>& adds,
                                const std::vector<int>& removes) {
  std::vector<int> ids;
  // These items are logged by userId, so the ids in this line cannot be matched directly with the
  // videoId values logged by Subscribe.
  for (const auto& item : adds) ids.push_back(item.userId);
  m_logger->Info("switch subscribe, talkId={} type={} add={} remove={}", talkId, AsInt(type), Ids(ids), Ids(removes));
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->SwitchSubscribe(adds, removes);
}

void VideoImpl::SwitchVideoFrameArrive(int talkId, int userId, VideoType type, const MediaDataFrame& frame) {
  // The session is given this local copy, which is destroyed on return, so a pointer or reference
  // to it must not be kept beyond the call.
  const MediaDataFrame converted = frame;
  auto session = GetSvcSessionOrThrow(*m_sessionManager, talkId, type);
  // 900200 is the one result accepted. Any other value is replaced by exception 900599, so the
  // caller does not see the session's own code.
  if (session->SwitchVideoFrameArrive(userId, type, converted) != 900200) throw MarlException("unknown", 900599);
}

void VideoImpl::SwitchCmdSubscribe(int talkId, VideoType type, const std::vector<int>& adds,
                                   const std::vector<int>& removes) {
  m_logger->Info("switch cmd subscribe, talkId={} type={} add={} remove={}", talkId, AsInt(type), Ids(adds),
                 Ids(removes));
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->SwitchCmdSubscribe(adds, removes);
}

// Follows the same result rule as SwitchVideoFrameArrive: a return means the session answered
// 900200, and anything else ends in an exception.
void VideoImpl::SwitchVideoCmdArrive(int talkId, int userId, VideoType type, const DataBuffer1& data) {
  auto session = GetSvcSessionOrThrow(*m_sessionManager, talkId, type);
  if (session->SwitchVideoCmdArrive(userId, type, data) != 900200) throw MarlException("unknown", 900599);
}

// From here on the methods pass SFU reports to the session found by talk and type. They take no
// lock and catch nothing, so an exception from the lookup or the session reaches whoever delivered
// the report, for example when a report comes in for a talk without a session.
void VideoImpl::UpdateSfuReconnectStatus(int talkId, VideoType type, SfuChannelReconnectedStatus status) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->UpdateSfuReconnectStatus(status);
}

void VideoImpl::NotifyChannelJoin(int talkId, VideoType type, SfuErrorCode code, const DataBuffer& data) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyChannelJoin(code, data);
}

void VideoImpl::NotifyChannelStatus(int talkId, VideoType type, SfuChannelReconnectedStatus status,
                                    SfuErrorCode code) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyChannelStatus(status, code);
}

void VideoImpl::NotifyChannelLeft(int talkId, VideoType type, int reason) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyChannelLeft(reason);
}

void VideoImpl::NotifySubscribeResponse(int talkId, VideoType type, SfuErrorCode code, int ccid,
                                        const DataBuffer& data) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifySubscribeResponse(code, ccid, data);
}

void VideoImpl::NotifySelfSubscribe(int talkId, VideoType type, const std::vector<SfuSelfSubscribedInfoUnit>& units) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifySelfSubscribe(units);
}

void VideoImpl::NotifyBitrateSuggest(int talkId, VideoType type, const SfuNetworkSuggestInfo& info) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyBitrateSuggest(info);
}

void VideoImpl::NotifyRecvNetStatistics(int talkId, VideoType type, const SfuNetStatistics& stats) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyRecvNetStatistics(stats);
}

void VideoImpl::NotifySendNetStatistics(int talkId, VideoType type, const SfuNetStatistics& stats) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifySendNetStatistics(stats);
}

void VideoImpl::NotifySendReport(int talkId, VideoType type, const SfuNetSendStatistics& report) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifySendReport(report);
}

void VideoImpl::NotifyMediaCache(int talkId, VideoType type, int ms) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyMediaCache(ms);
}

void VideoImpl::PushVideoNetData(int talkId, VideoType type, const MediaData& data, int a, long long b) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->PushVideoNetData(data, a, b);
}

void VideoImpl::PushVideoNetSignal(int talkId, VideoType type, const DataBuffer& data) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->PushVideoNetSignal(data);
}

void VideoImpl::NotifyMssAddrReport(int talkId, VideoType type, const std::string& address,
                                    SfuAttendServerType server) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyMssAddrReport(address, server);
}

void VideoImpl::NotifyMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>& infos) {
  GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->NotifyMediaSync(infos);
}

// Unlike NotifyMediaSync, which only delivers timestamps, this returns the session's answer to the
// caller.
SfuTimestampInfoResult VideoImpl::GetMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>& infos,
                                               int a, const std::vector<int>& ids, int b) {
  return GetSvcSessionOrThrow(*m_sessionManager, talkId, type)->GetMediaSync(infos, a, ids, b);
}

}  // namespace marl::business::talk::media::video
