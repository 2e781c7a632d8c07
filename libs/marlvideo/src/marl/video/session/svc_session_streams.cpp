// The SVC session's subscriptions and switch streams, its statistics and
// reports, and its network and picture checks.

#include <fmt/format.h>

#include <algorithm>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/session/abnormal_event.h"
#include "marl/video/session/subscribe_helper.h"
#include "marl/video/session/svc_session.h"
#include "marl/video/session/svc_switch.h"
#include "marl/video/stream/face_focus.h"

namespace marl::business::talk::media::video {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using marl::video::VideoType;

namespace {

// Log lines take the type as a number, because fmt does not format a scoped enum by default.
int AsInt(VideoType type) { return static_cast<int>(type); }

// Gives the ids with commas between them, so {4, 7} becomes "4,7" and an empty list becomes an
// empty string.
std::string JoinIds(const std::vector<int>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

}  // namespace

// The defaults go in first and the profile reads are laid over them, so each key can be set
// without the others. CheckBandWidth calls this on every pass, which lets a changed key take
// effect on the next pass without a restart.
SvcNormalStat ReadNetworkThresholds() {
  SvcNormalStat t;
  // The values follow the field order of SvcNetworkStat: enable, bandwith, time, avgLoss, avgJitt.
  // So 120 is time, 20 the loss limit and 200 the jitter limit; reordering the struct's fields
  // would silently shift them.
  t.sendNetwork = {false, 204800, 120, 20, 200};
  t.recvNetwork = {false, 204800, 120, 20, 200};
  using marl::base::profile::ProfileGet;
  ProfileGet("video.send_threshold_bandwith", t.sendNetwork.bandwith);
  ProfileGet("video.send_threshold_avg_jitt", t.sendNetwork.avgJitt);
  ProfileGet("video.send_threshold_avg_loss", t.sendNetwork.avgLoss);
  ProfileGet("video.send_threshold_time", t.sendNetwork.time);
  ProfileGet("video.send_threshold_enable", t.sendNetwork.enable);
  ProfileGet("video.recv_threshold_bandwith", t.recvNetwork.bandwith);
  ProfileGet("video.recv_threshold_avg_jitt", t.recvNetwork.avgJitt);
  ProfileGet("video.recv_threshold_avg_loss", t.recvNetwork.avgLoss);
  ProfileGet("video.recv_threshold_time", t.recvNetwork.time);
  ProfileGet("video.recv_threshold_enable", t.recvNetwork.enable);
  return t;
}

// Subscriptions.

void SvcSession::OnSubscribeRequest(VideoType type, const std::vector<marl::video::SubscribeItem>& adds,
                                    const std::vector<int>& removes) {
  // Subscribe throws without an engine, and then no signal goes out. When it returns early because
  // the session is stopped or subscribing is disabled, the signal below is still emitted.
  Subscribe(adds, removes);
  std::vector<int> ids;
  ids.reserve(adds.size());
  for (const auto& item : adds) ids.push_back(item.videoId);
  onSubscribeRequest(m_talkId, type, ids, removes);
}

// Passes the change to face focus first and to the engine last. The engine sees it only when the
// session is started and subscribing is enabled; in the other two cases the call logs and returns
// without an error.
void SvcSession::Subscribe(const std::vector<marl::video::SubscribeItem>& adds, const std::vector<int>& removes) {
  auto engine = EngineOrThrow();
  // This comes before the started and enabled checks, so face focus follows the requested list
  // even while the engine is not told. With stream ids enabled, face focus is left out altogether.
  if (!IsStreamIdEnable() && m_faceFocus) m_faceFocus->UpdateSubscribe(adds, removes);
  if (!IsStarted()) {
    m_logger->Warn("subscribe fail, svc session is stopped, cache subscribe list, talkId={} type={}", m_talkId,
                   AsInt(m_type));
    return;
  }
  if (!m_bSubscribeEnable) {
    m_logger->Info("subscribe is disabled, talkId={} type={}", m_talkId, AsInt(m_type));
    return;
  }
  for (const auto& item : adds) {
    m_logger->Info(
        "[talkId:{}][type:{}][mod:subscribe][ev:add][user:{}] displayWidth:{}, displayHeight:{}, width:{}, height:{}",
        m_talkId, AsInt(m_type), item.videoId, item.displayWidth, item.displayHeight, item.width, item.height);
  }
  for (int id : removes) {
    m_logger->Info("[talkId:{}][type:{}][mod:subscribe][ev:remove][user:{}]", m_talkId, AsInt(m_type), id);
  }
  engine->UpdateSubscribe(adds, removes);
}

// Only face focus learns of the local picture's display size; the engine is not involved, so no
// engine check is needed.
void SvcSession::SubscribeLocal(const marl::video::SubscribeItem& item) {
  if (IsStreamIdEnable()) return;
  m_logger->Info("SubscribeLocal dspw {} dsph {}", item.displayWidth, item.displayHeight);
  if (m_faceFocus) m_faceFocus->LocalUpdateSubscribe(item);
}

// Switch streams.

void SvcSession::LogSwitchSubscribe(const std::vector<marl::video::SwitchSubscribeItem>& items,
                                    const std::vector<int>& removes) {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    std::string text = fmt::format("{} ", item.userId);
    for (const auto& r : item.resolutions) text += fmt::format("{}*{} fps:{}", r.width, r.height, r.fps);
    texts.push_back(std::move(text));
  }
  m_logger->Info("sub:{}", fmt::join(texts, ","));
  m_logger->Info("unsub:{}", JoinIds(removes));
}

// Flattens the request to one item per resolution, lets the subscribe helper rewrite the ids,
// groups the items by user again and gives the engine one receiver per user. For example, user 7
// at 1280x720 and 640x360 becomes two items; if the helper swaps 7 for 9, they come back as one
// group for user 9 with two resolutions, and the receiver is stored under 9.
void SvcSession::SwitchSubscribe(const std::vector<marl::video::SwitchSubscribeItem>& adds,
                                 const std::vector<int>& removes) {
  auto engine = EngineOrThrow();
  LogSwitchSubscribe(adds, removes);
  std::vector<marl::video::SubscribeItem> items;
  for (const auto& add : adds) {
    for (const auto& r : add.resolutions) {
      marl::video::SubscribeItem item;
      item.videoId = add.userId;
      item.width = r.width;
      item.height = r.height;
      item.fps = r.fps;
      item.shareMode = marl::video::ShareMode::Unknown;
      items.push_back(item);
    }
  }
  // A copy, since the helper edits the list in place and the caller's list is const.
  std::vector<int> removed = removes;
  // The helper may swap ids for their sources.
  m_subscribeHelper->UpdateSwitchSubInfos(items, removed);

  // Groups keep the order in which each id first appears. Two requested users that the helper maps
  // to the same source end up in one group, and so share one receiver.
  std::vector<marl::video::SwitchSubscribeItem> groups;
  for (const auto& item : items) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.userId == item.videoId; });
    if (it == groups.end()) {
      groups.push_back({item.videoId, {}});
      it = groups.end() - 1;
    }
    it->resolutions.push_back({item.width, item.height, item.fps});
  }
  LogSwitchSubscribe(groups, removed);

  std::vector<SwitchSubscription> engineAdds;
  for (const auto& group : groups) {
    // An existing receiver is reused, so a repeated request changes the resolutions but keeps the
    // receiver and its signal connection.
    auto receiver = FindReceiver(group.userId);
    if (receiver) {
      m_logger->Info("receiver already add, userId={}", group.userId);
    } else {
      receiver = std::make_shared<SvcSwitchReceiver>(m_talkId, group.userId);
      AddReceiver(group.userId, receiver);
    }
    engineAdds.push_back({group.userId, group.resolutions, receiver});
  }
  // The receivers are collected before RemoveReceiver drops them from the map. These shared
  // pointers keep them alive until the engine has been given the removals; ids without a receiver
  // are skipped.
  std::vector<std::shared_ptr<SvcSwitchReceiver>> engineRemoves;
  for (int id : removed) {
    if (auto receiver = FindReceiver(id)) engineRemoves.push_back(receiver);
  }
  for (int id : removed) RemoveReceiver(id);
  engine->UpdateSwitchSubscribe(engineAdds, engineRemoves);
}

// Takes m_switchMutex, which is not recursive, so it must not be called with that lock held. The
// returned shared pointer stays valid after another thread removes the map entry.
std::shared_ptr<SvcSwitchReceiver> SvcSession::FindReceiver(int userId) {
  std::lock_guard lock(m_switchMutex);
  auto it = m_switchReceivers.find(userId);
  return it == m_switchReceivers.end() ? nullptr : it->second;
}

void SvcSession::AddReceiver(int userId, const std::shared_ptr<SvcSwitchReceiver>& receiver) {
  std::lock_guard lock(m_switchMutex);
  m_logger->Info("add receiver, userId:{}, receiver:{}", userId, static_cast<const void*>(receiver.get()));
  // emplace leaves an existing entry as it is, while the connection below is added regardless.
  // Callers therefore check FindReceiver first, as SwitchSubscribe does.
  m_switchReceivers.emplace(userId, receiver);
  auto weak = Weak();
  m_receiverConnections[userId].emplace_back(
      receiver->onMediaData->Connect([weak, userId](const marl::video::MediaDataFrame& frame) {
        // The connection is owned by the session, so a strong reference here would form a cycle
        // and keep the session alive.
        auto self = weak.lock();
        if (!self) return;
        // The receiver is keyed by the id the helper chose, but listeners know the user by the id
        // they asked for, so it is mapped back for each frame.
        const int mapped = self->m_subscribeHelper->GetRequestedId(userId);
        self->onSwitchVideoFrame(self->m_talkId, mapped, self->m_type, frame);
      }));
}

void SvcSession::RemoveReceiver(int userId) {
  std::lock_guard lock(m_switchMutex);
  if (auto it = m_switchReceivers.find(userId); it != m_switchReceivers.end()) {
    m_logger->Info("remove receiver, userId:{}, receiver:{}", userId, static_cast<const void*>(it->second.get()));
    m_switchReceivers.erase(it);
  }
  // Erasing the scoped connections disconnects the handler, so frames from a receiver still held
  // elsewhere no longer reach onSwitchVideoFrame.
  m_receiverConnections.erase(userId);
}

// Binds a sender for each new id and unbinds those removed. The local input has one engine target,
// so it is detached when a sender is added and attached again only when no sender is left.
void SvcSession::SwitchCmdSubscribe(const std::vector<int>& adds, const std::vector<int>& removes) {
  auto engine = EngineOrThrow();
  for (int id : adds) {
    if (FindSender(id)) {
      m_logger->Info("sender already add, userId={}", id);
      continue;
    }
    auto sender = std::make_shared<SvcSwitchSender>(m_talkId, id);
    AddSender(id, sender);
    // Local frames go to the switch while a sender is bound.
    if (m_videoInput) m_videoInput->SetEngineFrameInput({});
    engine->BindSwtichSender(sender);
    m_logger->Info("add switch sender={}", static_cast<const void*>(sender.get()));
  }
  for (int id : removes) {
    if (auto sender = FindSender(id)) {
      // Unbound from the engine before the map entry goes; the local shared pointer keeps the
      // sender alive through both steps.
      engine->UnBindSwtichSender(sender);
      RemoveSender(id);
    }
  }
  // The last sender gone: the input feeds the engine again.
  if (!removes.empty() && m_switchSenders.empty() && m_videoInput && IsStarted()) {
    // Reached only on a started session, so a stopped one does not begin feeding frames to the
    // engine because of a removal.
    m_videoInput->SetEngineFrameInput(engine->GetVideoEngine());
  }
}

// The sender map is used without m_switchMutex, unlike the receiver map, so its users have to stay
// on the logic executor.
std::shared_ptr<SvcSwitchSender> SvcSession::FindSender(int userId) {
  auto it = m_switchSenders.find(userId);
  return it == m_switchSenders.end() ? nullptr : it->second;
}

void SvcSession::AddSender(int userId, const std::shared_ptr<SvcSwitchSender>& sender) {
  m_logger->Info("add sender, userId:{}, receiver:{}", userId, static_cast<const void*>(sender.get()));
  m_switchSenders.emplace(userId, sender);
  auto weak = Weak();
  auto& connections = m_senderConnections[userId];
  // Command data is relayed directly on the thread that emits it; the handler only reads the ids
  // and type and emits a signal.
  connections.emplace_back(sender->onCmdData->Connect([weak, userId](const marl::video::DataBuffer& data) {
    if (auto self = weak.lock()) self->onSwitchCmdData(self->m_talkId, userId, self->m_type, data);
  }));
  // Moved to the logic executor, because OnSwitchSelfSubscribe reads the unlocked sender map. The
  // action is taken by value so that it outlives the emitting call.
  connections.emplace_back(sender->onSelfSubscribe.Connect(
      [weak](marl::video::SwitchSubscribeAction action) {
        if (auto self = weak.lock()) self->OnSwitchSelfSubscribe(action);
      },
      Fiber::GetLogicExecutor(), "video.svc.onSwitchSubscribe"));
}

void SvcSession::RemoveSender(int userId) {
  if (auto it = m_switchSenders.find(userId); it != m_switchSenders.end()) {
    m_logger->Info("remove sender, userId:{}, receiver:{}", userId, static_cast<const void*>(it->second.get()));
    m_switchSenders.erase(it);
  }
  m_senderConnections.erase(userId);
}

// Turns the first entry of the action into one onSwitchSubscribe signal per bound sender, each
// with the same resolutions under that sender's own user id and with nothing to remove. With two
// senders and three infos, two signals go out with three resolutions each.
void SvcSession::OnSwitchSelfSubscribe(const marl::video::SwitchSubscribeAction& action) {
  if (action.entries.empty()) return;
  const auto& infos = action.entries.front().infos;
  // Iterates over a copy, since a listener of the signal below may add or remove senders and so
  // invalidate iterators of the member map.
  const auto senders = m_switchSenders;
  for (const auto& [userId, sender] : senders) {
    const int talkId = sender->TalkId();
    m_logger->Info("find sender, talkId={}, userId={}", talkId, userId);
    if (infos.empty()) {
      m_logger->Warn("info arr is empty, userId={}", userId);
      continue;
    }
    marl::video::SwitchSubscribeItem item{userId, {}};
    for (const auto& info : infos) item.resolutions.push_back({info.width, info.height, info.fps});
    onSwitchSubscribe(talkId, m_type, std::vector<marl::video::SwitchSubscribeItem>{item}, std::vector<int>{});
  }
}

int SvcSession::SwitchVideoFrameArrive(int, VideoType, const marl::video::MediaDataFrame& frame) {
  auto engine = EngineOrThrow();
  return engine->OnRecvSwitchMediaData(frame) == 0 ? 900200 : 900599;
}

int SvcSession::SwitchVideoCmdArrive(int sourceId, VideoType, const marl::video::DataBuffer1& data) {
  auto engine = EngineOrThrow();
  // Receivers are stored under the ids the helper put in place, so the source id goes through its
  // replacement table before the lookup.
  const int userId = m_subscribeHelper->GetReplaceId(sourceId);
  m_logger->Info("get replace id, userId:{} sourceId:{}", userId, sourceId);
  auto receiver = FindReceiver(userId);
  return engine->OnRecvSwitchCmdData(receiver, {data.data, data.size}) == 0 ? 900200 : 900599;
}

// Statistics and reports.

marl::video::VideoStreamStats SvcSession::GetVideoStats() {
  auto engine = EngineOrThrow();
  marl::video::VideoStreamStats stats;
  stats.type = m_type;
  // Marks both directions as having no data: -1 stands for an unknown codec, profile and allocated
  // bit rate, and stays for a direction the session does not run.
  for (auto* channel : {&stats.send, &stats.recv}) {
    *channel = {};
    channel->codec = static_cast<marl::video::ChannelCodec>(-1);
    channel->profile = static_cast<marl::video::ChannelProfile>(-1);
    channel->allocateBitRate = -1;
  }
  // As used below, 1 is send only, 2 is receive only and 3 is both. The atomic is read once so
  // that both branches see the same direction.
  const int direction = static_cast<int>(m_direction.load());
  if (direction == 1 || direction == 3) {
    stats.send = engine->GetSendStats();
    stats.sendBandwidth = stats.send.bitRate;
  }
  if (m_bSubscribeEnable && (direction == 2 || direction == 3)) {
    for (const auto& item : m_subscribeHelper->GetSubscribeList()) {
      auto recv = engine->GetRecvStats(item.videoId);
      // Widened before multiplying to avoid int overflow. An area of zero means there is no
      // picture yet, and such a stream counts in neither the list nor the bandwidth.
      const long long area = static_cast<long long>(recv.width) * recv.height;
      if (area == 0) continue;
      stats.recvList.push_back(recv);
      if (recv.bitRate >= 0) stats.recvBandwidth += recv.bitRate;
      const long long best = static_cast<long long>(stats.recv.width) * stats.recv.height;
      // stats.recv ends up as the largest picture, with the bit rate deciding ties: 1280x720
      // (921600) replaces 640x360 (230400) even at a lower bit rate.
      if (area > best || (area == best && recv.bitRate > stats.recv.bitRate)) stats.recv = recv;
    }
  }
  // The result is the weakest level of all streams, capped at 3. Sending at 2 and receiving at 3
  // and 1 gives 1; with nothing sent or received it is 3.
  int strength = (stats.send.enable && stats.send.signalStrength < 3) ? stats.send.signalStrength : 3;
  for (const auto& recv : stats.recvList) strength = std::min(strength, recv.signalStrength);
  stats.signalStrength = strength;
  // Reading the statistics also updates the engine, so this getter has a side effect.
  engine->SetSignalLevel(strength);
  return stats;
}

marl::video::VideoRecvMetrics SvcSession::GetVideoRecvReport() {
  auto engine = EngineOrThrow();
  marl::video::VideoRecvMetrics result;
  float evaSum = 0;
  long long frozenSum = 0;
  const auto list = m_subscribeHelper->GetSubscribeList();
  for (const auto& item : list) {
    auto report = engine->GetRecvVideoReport(item.videoId);
    // Overwritten for each user, so the network part comes from the last subscription, while the
    // decode entries of all users are gathered.
    result.recvNetInfo = report.recvNetInfo;
    for (const auto& decode : report.recvStreamInfo.videoDecodeInfos) {
      result.recvStreamInfo.videoDecodeInfos.push_back(decode);
      evaSum += decode.evaGrade;
      frozenSum += decode.frozenRate;
    }
  }
  // Guards the divisions against an empty subscription list. The frozen rate uses integer division
  // and drops the fraction: a sum of 7 over 2 subscriptions gives 3.
  if (!list.empty()) {
    result.avgEvaGrade = evaSum / static_cast<float>(list.size());
    result.avgFrozenRate = static_cast<int>(frozenSum / static_cast<long long>(list.size()));
  }
  return result;
}

marl::video::VideoSendMetrics SvcSession::GetVideoSendReport() { return EngineOrThrow()->GetSendVideoReport(); }

std::string SvcSession::GetMssAddr() { return EngineOrThrow()->GetMssAddr(); }

std::vector<marl::video::SfuFirstFrameCost> SvcSession::GetFirstFrameTimeInfo() {
  // Hands the collected costs over once; the next call returns only what was added since. The
  // clear is needed because a moved-from vector has no guaranteed content.
  auto out = std::move(m_firstFrameCosts);
  m_firstFrameCosts.clear();
  return out;
}

marl::video::VideoChannelStats SvcSession::GetVideoStatsOfUser(int userId) {
  return EngineOrThrow()->GetRecvStats(userId);
}

std::map<int, int> SvcSession::GetRemoteSignalLevel() {
  std::map<int, int> out;
  auto engine = m_svcEngine;
  // Gives an empty map without an engine, where the getters above throw.
  if (!engine) return out;
  for (const auto& [user, level] : engine->GetRemoteSignalLevel()) out[user] = level;
  return out;
}

marl::video::SfuTimestampInfoResult SvcSession::GetMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos,
                                                             int a, const std::vector<int>& ids, int b) {
  auto engine = m_svcEngine;
  if (!engine) return {};
  return engine->GetMediaSync(infos, a, ids, b);
}

// Network quality and picture checks.

void SvcSession::CheckDirection(const char* side, const marl::video::VideoChannelStats& s,
                                const SvcNetworkStat& limit, SvcNetworkStat& average, bool& armed, bool& reported,
                                int event, marl::base::threading::SteadyTimer& timer) {
  constexpr const char* kName = "CheckBandWidth";
  // A running average in whole numbers, with a third of the weight on the new sample and rounding
  // up. From 0 with a steady loss of 30 it goes 10, 17, 22, so the default limit of 20 is passed
  // on the third sample. Jitter reacts more slowly, with a fifth of the weight on the new sample.
  average.avgLoss = (s.lossRate + 2 * average.avgLoss + 2) / 3;
  average.avgJitt = (s.jitter + 4 * average.avgJitt + 2) / 5;
  // The event needs armed to be set and an average strictly above its limit. reported then blocks
  // repeats until it is cleared outside this method.
  if (armed && !reported && (average.avgLoss > limit.avgLoss || average.avgJitt > limit.avgJitt)) {
    m_logger->Info("{} on{}BadNetwork", kName, side[0] == 's' ? "Send" : "Recv");
    reported = true;
    onVideoEvent(m_talkId, m_type, m_direction, static_cast<marl::video::VideoEvent>(event));
  }
  // Estimates of zero or less count as no measurement, not as a bad network. With the default
  // limit, 150000 is bad and exactly 204800 is not.
  if (limit.enable && s.bandwidthEstimation > 0 && s.bandwidthEstimation < limit.bandwith) {
    m_logger->Info(
        "{}: {} network bad [bandwidth {} lossRate {} jitter {}] [m_normalst.{}Network.avgLoss {} "
        "m_normalst.{}Network.avgJitt {}]",
        kName, side, s.bandwidthEstimation, s.lossRate, s.jitter, side, average.avgLoss, side, average.avgJitt);
  } else {
    m_logger->Info("{}: {} network resume", kName, side);
    // Each pass that is not bad disarms and restarts the timer, so its interval counts from the
    // last such pass. With enable off, the default, every pass comes here.
    armed = false;
    timer.Start();
  }
}

void SvcSession::CheckBandWidth() {
  constexpr const char* kName = "CheckBandWidth";
  auto engine = m_svcEngine;
  if (!engine) {
    m_logger->Warn("{}: SvcEngine is null", kName);
    // Without an engine there is nothing to measure, so both timers stop instead of running on.
    m_recvBadNetworkTimer->Stop();
    m_sendBadNetworkTimer->Stop();
    return;
  }
  try {
    const auto t = ReadNetworkThresholds();
    CheckDirection("send", engine->GetSendStats(), t.sendNetwork, m_normalst.sendNetwork, m_bSendBadNetworkArmed,
                   m_bSendBadNetworkReported, 14, *m_sendBadNetworkTimer);
    const auto list = m_subscribeHelper->GetSubscribeList();
    // With nobody subscribed there is no receive side to judge; its timer starts over and the
    // averages keep their last values.
    if (list.empty()) {
      m_recvBadNetworkTimer->Start();
      return;
    }
    // Only the first subscription is sampled and stands for the whole receive side.
    CheckDirection("recv", engine->GetRecvStats(list.front().videoId), t.recvNetwork, m_normalst.recvNetwork,
                   m_bRecvBadNetworkArmed, m_bRecvBadNetworkReported, 15, *m_recvBadNetworkTimer);
  } catch (const std::exception& error) {
    m_logger->Warn("CheckBandWidth failed: {}", error.what());
  }
}

// The two counters thin out the checks. For type Video the black screen checks run on passes 0, 2,
// 4 and the frozen check on passes 0, 3, 6; for other types the half-rate counter stays at 0, so
// the black screen checks run on every pass.
void SvcSession::CheckAbnormalEvents() {
  try {
    const uint64_t half = m_halfRateCounter;
    const uint64_t calls = m_callCounter;
    if (half % 2 == 0) {
      const auto send = GetVideoSendReport();
      if (!send.sendStreamInfo.videoEncodeInfos.empty()) {
        m_abnormalEvent->CheckSendBlackScreen(send.sendStreamInfo.videoEncodeInfos.front().encFps);
      }
    }
    // Per subscribed user: the engine's report of that user's stream.
    auto engine = EngineOrThrow();
    for (const auto& item : m_subscribeHelper->GetSubscribeList()) {
      const auto report = engine->GetRecvVideoReport(item.videoId);
      for (const auto& decode : report.recvStreamInfo.videoDecodeInfos) {
        if (half % 2 == 0) m_abnormalEvent->CheckRecvBlackScreen(item.videoId, decode.videoAfterDecFrameRate);
        if (calls % 3 == 0) {
          m_abnormalEvent->CheckRecvFrozen(item.videoId, decode.decWidth, decode.decHeight, decode.frozenRate);
        }
      }
    }
  } catch (const std::exception& error) {
    m_logger->Warn("CheckAbnormalEvents failed: {}", error.what());
  }
  // Counted after the catch, so a pass that failed still moves the schedule on.
  ++m_callCounter;
  if (m_type == VideoType::Video) {
    ++m_halfRateCounter;
  } else {
    m_halfRateCounter = 0;
  }
}

void SvcSession::OnForbidHardwareCodec() {
  m_logger->Info("OnForbidHardwareCodec");
  // The profile key carries no talk id, so the setting is not limited to this session.
  marl::base::profile::ProfileSet("video.use_hardware_codec", 0);
  m_abnormalEvent->UploadRecvBlackScreen("forbid_hardware_codec");
}

}  // namespace marl::business::talk::media::video
