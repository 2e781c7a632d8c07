// The P2P channel library's interface: the channels a user drives, the
// sink and socket the user lends them, and the records that cross.
#pragma once

#include <cstdint>

#define SFU_P2P_EXPORT __attribute__((visibility("default")))

namespace nov {
class ISendTrptContextApi;
class IRecvTrptContextApi;
}  // namespace nov

namespace p2p {

// 1 audio, 2 real-time video, 3 data, 4 cooperative content; others as 2.
enum CHANNEL_TYPE : uint32_t {
  CHANNEL_AUDIO = 1,
  CHANNEL_VIDEO = 2,
  CHANNEL_DATA = 3,
  CHANNEL_COOP = 4,
};

enum P2PLOG_LEVEL : uint32_t {
  P2PLOG_DEBUG = 0,
  P2PLOG_INFO = 1,
  P2PLOG_WARN = 2,
  P2PLOG_ERROR = 3,
};

// Buffers sent as one datagram; only the first `count` entries are valid.
struct SocketBufferArr {
  static constexpr int kCapacity = 64;
  int32_t count = 0;
  const char* buffers[kCapacity] = {};
  int32_t lengths[kCapacity] = {};
};

class IExternalSocket;

struct P2PChannConfigure {
  uint32_t trptflags = 3;  // bit 0: application sender
  uint32_t target = 8192000;  // bit/s
  uint8_t pacing = 0;
  uint32_t maxdatalen = 1200;
  uint32_t feature = 0;
  uint8_t startupsteps = 0;
  uint32_t startupprofile = 0;
  uint32_t timeoutsec = 16;
  IExternalSocket* extsock = nullptr;
  const char* localaddr = nullptr;  // read only when extsock is null
  uint16_t localport = 0;
  const char* remoteaddr = nullptr;
  uint16_t remoteport = 0;
};

// The caller zero-fills it; the first four words are read.
struct MediaAttribute {
  uint32_t priority = 0;
  uint32_t timestamp = 0;
  uint32_t frameend = 0;
  uint32_t medctrl = 0;
};

struct NetStatistics {
  uint32_t plr = 0;
  uint32_t loss_pkts = 0;
  uint32_t jit = 0;
  uint32_t rtt = 0;
  uint32_t bitrate = 0;
  uint32_t bwe = 0;
};

struct P2PChannelEstimate {
  uint32_t indication = 0;
  uint32_t bps = 0;  // 0 when suspended
};

class IExternalSocket {
 public:
  // Waits up to `timeout` ms for one datagram: its length, 0 when none came,
  // negative on failure.
  virtual int Recv(char* buf, int len, int timeout) = 0;
  virtual int Send(const char* buf, int len) = 0;
  // The concatenation of the buffers as one datagram.
  virtual int SendVector(const SocketBufferArr& arr) = 0;
  virtual ~IExternalSocket() = default;
};

// Every call comes on the library's network thread.
class IP2PChannelSink {
 public:
  virtual void OnRecvMedia(const unsigned char* data, unsigned int len) = 0;
  virtual void OnRecvSignal(const unsigned char* data, unsigned int len) = 0;
  virtual void OnEstimatedBitRate(const P2PChannelEstimate& est) = 0;
  virtual void OnSendNetStatis(const NetStatistics& st) = 0;
  virtual void OnRecvNetStatis(const NetStatistics& st) = 0;
  virtual void OnChannelNotify() = 0;
  virtual ~IP2PChannelSink() = default;
};

class IP2PChannel {
 public:
  virtual int Start(const P2PChannConfigure& cfg) = 0;
  // Returns once the channel has stopped; never call it from a sink callback.
  virtual int Stop() = 0;
  virtual int UpdateTargetSendRate(unsigned int bps) = 0;
  virtual int SendMedia(const unsigned char* data, unsigned int len, const MediaAttribute& attr) = 0;
  virtual int SendSignal(const unsigned char* data, unsigned int len) = 0;
  virtual int ClearCache() = 0;
  virtual ~IP2PChannel() = default;
};

class IP2PChanOwner {
 public:
  virtual ~IP2PChanOwner() = default;
  virtual int GetTrptCtx(nov::ISendTrptContextApi*& send, nov::IRecvTrptContextApi*& recv, unsigned int feature) = 0;
};

class IP2PChannelContext {
 public:
  // A new context in `out`; answers 0.
  SFU_P2P_EXPORT static int CreateInstance(IP2PChannelContext*& out);
  // Deletes a set context and clears the pointer; answers 0. The user stops
  // and destroys its channels first.
  SFU_P2P_EXPORT static int DestroyInstance(IP2PChannelContext*& ctx);

  virtual int CreateChannel(CHANNEL_TYPE type, IP2PChannel*& out, IP2PChannelSink* sink) = 0;
  // Drops the user's reference (the channel goes once its queued events have
  // run) and clears the pointer. It does not stop the channel.
  virtual int DestroyChannel(IP2PChannel*& channel) = 0;
  virtual ~IP2PChannelContext() = default;
};

class P2PGlobalFun {
 public:
  // Every trace line of the library reaches `cb` on the thread that writes
  // it, one call at a time; null silences the lines. Answers 0.
  SFU_P2P_EXPORT static int SetLogCallback(void (*cb)(P2PLOG_LEVEL level, const char* text, int length));
};

}  // namespace p2p
