/*
 * Owns the channels by id, picks the class for each and routes calls to them. CreateChannel makes
 * and starts a channel before putting it in the map, and later calls find it there and work on a
 * shared_ptr copy outside the lock. Channels reach each other through the sendOn callback, which
 * comes back into the same map from their own threads. For that reason m_mutex guards only the map
 * and is not held while a channel starts, sends or stops.
 */
#include "marl/cast_transfer/channel/channel_manager_impl.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/kcp_channel.h"
#include "marl/cast_transfer/channel/p2p_channel.h"
#include "marl/cast_transfer/channel/tls_channel.h"
#include "marl/cast_transfer/channel/video_stp_channel.h"
#include "marl/cast_transfer/channel_id.h"

namespace marl::cast_transfer::channel {

namespace {

constexpr int kLookupFailed = 900599;
constexpr int kP2pTransport = 4;

// Starting may connect (TCP, TLS handshake): that waits on the worker
// executor so that the logic executor goes on meanwhile.
bool StartOffLogic(Channel& channel, const ChannelInfo& info, std::string* error) {
  // Plain TCP and anything with TLS enabled count as blocking; a plain UDP channel starts on the
  // calling thread.
  const bool blocking = info.enableTls || (!info.enableStp && !info.enableKcp && info.socketProtocolType == 1);
  auto worker = blocking ? marl::base::threading::Fiber::GetWorkerExecutorNoexcept() : nullptr;
  // Without a worker executor the start simply runs here, even if it blocks.
  if (!worker) return channel.Start(error);
  std::string failure;
  // The lambda borrows channel and failure by reference, so this relies on Await returning only
  // once the start has finished.
  const bool started = marl::base::threading::Fiber::Await(
      [&channel, &failure] { return channel.Start(&failure); }, worker, "ChannelManager.CreateChannel");
  if (error) *error = failure;
  return started;
}

}  // namespace

ChannelManagerImpl::ChannelManagerImpl() = default;

// The map is emptied under the lock but the channels are stopped outside it. A receiver that is
// forwarding needs m_mutex in Find, so joining it with the lock held would deadlock.
ChannelManagerImpl::~ChannelManagerImpl() {
  std::map<int, std::shared_ptr<Channel>> channels;
  {
    std::lock_guard lock(m_mutex);
    channels.swap(m_channels);
  }
  for (auto& [id, channel] : channels) channel->Stop();
}

// The order of the tests is the precedence when several options are set: P2P, STP, KCP, TLS, then
// plain. With both enableKcp and enableTls set, for example, a KcpChannel is made.
std::shared_ptr<Channel> ChannelManagerImpl::Make(int channelId, const ChannelInfo& info) {
  // The destructor stops every channel before the manager goes, so the
  // channels' threads may use it.
  ChannelContext context{channelId, &Signals(),
                         [this](int target, const std::vector<int8_t>& data) { return SendOn(target, data); }};
  if (info.transport == kP2pTransport) return std::make_shared<P2pChannel>(std::move(context), info);
  if (info.enableStp) return std::make_shared<VideoStpChannel>(std::move(context), info);
  if (info.enableKcp) return std::make_shared<KcpChannel>(std::move(context), info);
  if (info.enableTls) return std::make_shared<TlsChannel>(std::move(context), info);
  return std::make_shared<BaseChannel>(std::move(context), info);
}

// Failures and exceptions alike end in -1, and the generated id is not reused for another attempt.
int ChannelManagerImpl::CreateChannel(const ChannelInfo& info) {
  const int channelId = GenerateChannelId();
  auto logger = ChannelLogger();
  if (channelId <= 0) {
    logger->Warn("CreateChannel failed channelId:{}", channelId);
    return -1;
  }
  try {
    auto channel = Make(channelId, info);
    std::string error;
    if (channel && StartOffLogic(*channel, info, &error)) {
      // Only a started channel enters the map. Its threads may already deliver data under this id
      // shortly before lookups can find it.
      std::lock_guard lock(m_mutex);
      m_channels[channelId] = std::move(channel);
      return channelId;
    }
    if (!error.empty()) logger->Warn("CreateChannel channelId:{} {}", channelId, error);
  } catch (const std::exception& e) {
    logger->Warn("CreateChannel channelId:{} exception {}", channelId, e.what());
  } catch (...) {
    logger->Warn("CreateChannel channelId:{} unknown exception", channelId);
  }
  logger->Warn("CreateChannel failed channelId:{}", channelId);
  return -1;
}

// Taking the entry out first means that of two concurrent releases just one stops the channel,
// while the other logs the warning. Stop runs after the lock is dropped, for the same reason as in
// the destructor.
void ChannelManagerImpl::ReleaseChannel(int channelId) {
  std::shared_ptr<Channel> channel;
  size_t left = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.find(channelId);
    if (it != m_channels.end()) {
      channel = std::move(it->second);
      m_channels.erase(it);
    }
    left = m_channels.size();
  }
  if (!channel) {
    ChannelLogger()->Warn("ReleaseChannel while can not find channel channelId:{}", channelId);
    return;
  }
  channel->Stop();
  ChannelLogger()->Info("channelId:{} release, now calls={}", channelId, left);
}

std::shared_ptr<Channel> ChannelManagerImpl::Find(int channelId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_channels.find(channelId);
  // The copied shared_ptr keeps the channel object alive for the caller even if it is released
  // meanwhile.
  return it == m_channels.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> ChannelManagerImpl::Get(int channelId) const {
  auto channel = Find(channelId);
  if (!channel) {
    throw marl::base::exception::MarlException(fmt::format("channelId:{} get channel failed", channelId),
                                               kLookupFailed);
  }
  return channel;
}

// Uses Find and not Get because it runs on channel threads: a forward target that has gone gives
// false, not an exception.
bool ChannelManagerImpl::SendOn(int channelId, const std::vector<int8_t>& data) const {
  auto channel = Find(channelId);
  return channel && channel->SendData(data);
}

void ChannelManagerImpl::SetRemoteAddr(int channelId, const std::string& ip, int port) {
  Get(channelId)->SetRemoteAddr(ip, port);
}

bool ChannelManagerImpl::SendData(int channelId, const std::vector<int8_t>& data) {
  return Get(channelId)->SendData(data);
}

// Get runs when the sender is made, so an unknown id throws here at once, while a channel released
// later makes the sender answer false.
ChannelSender ChannelManagerImpl::GetChannelSender(int channelId) {
  // A weak hold: the channel still goes with its release or the module's stop,
  // whoever keeps the sender.
  return [weak = std::weak_ptr(Get(channelId))](const uint8_t* data, size_t size) {
    auto channel = weak.lock();
    return channel && channel->SendBytes(data, size);
  };
}

void ChannelManagerImpl::RequestKeyFrame(int channelId) { Get(channelId)->RequestKeyFrame(); }

NetworkInfo ChannelManagerImpl::GetLocalNetworkInfo(int channelId) { return Get(channelId)->GetLocalNetworkInfo(); }

// Only the source must exist; the destination is looked up at each send, so it may be created
// later or go away. Forwarding runs one way, and a two-way pair needs a call for each direction.
void ChannelManagerImpl::SetChannelForward(int channelId, int dstChannelId) {
  ChannelLogger()->Info("channelId:{} SetChannelForward dstChannelId:{} ", channelId, dstChannelId);
  Get(channelId)->SetForward(dstChannelId);
}

size_t ChannelManagerImpl::ChannelCount() const {
  std::lock_guard lock(m_mutex);
  return m_channels.size();
}

}  // namespace marl::cast_transfer::channel
