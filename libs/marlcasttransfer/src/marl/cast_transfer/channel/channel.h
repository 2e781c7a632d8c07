#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer::channel {

inline constexpr char kLogTag[] = "marl.cast_transfer.channel";
// Bound of a TCP connect and of a TLS handshake.
inline constexpr int kConnectTimeoutMs = 3000;

std::shared_ptr<marl::base::log::Logger> ChannelLogger();

// What a channel needs of its manager. The signals outlive every channel.
struct ChannelContext {
  int channelId = 0;
  TransportSignals* signals = nullptr;
  // Sends on another channel; false when it is unknown. Never throws.
  std::function<bool(int channelId, const std::vector<int8_t>& data)> sendOn;
};

// Raises the synchronous data signal; a handler's exception is caught and
// logged, never reaching the receiving thread.
void RaiseRecvData(const ChannelContext& context, const std::vector<int8_t>& data);

// One channel of the manager. Created and started by the manager (Start
// answers false with *error when the socket or transport could not be made);
// Stop ends its threads and no callback runs after it returns. The other
// calls may come from any thread, also while the receiver runs.
class Channel {
 public:
  explicit Channel(ChannelContext context) : m_context(std::move(context)) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  virtual bool Start(std::string* error) = 0;
  virtual void Stop() = 0;
  virtual bool SendData(const std::vector<int8_t>& data) = 0;
  // The same for bytes that are not a vector; channels that can send them
  // as they are override it.
  virtual bool SendBytes(const uint8_t* data, size_t size) {
    const auto* bytes = reinterpret_cast<const int8_t*>(data);
    return SendData(std::vector<int8_t>(bytes, bytes + size));
  }
  // A channel without a socket ignores it.
  virtual void SetRemoteAddr(const std::string& ip, int port) = 0;
  virtual void RequestKeyFrame() {}
  virtual NetworkInfo GetLocalNetworkInfo() = 0;
  // Only plain channels forward; the others ignore it.
  virtual void SetForward(int /*dstChannelId*/) {}

  int Id() const { return m_context.channelId; }

 protected:
  const ChannelContext m_context;
};

}  // namespace marl::cast_transfer::channel
