// Between a channel and its socket: a receive thread that posts every
// datagram to the network thread, and one gathered send per message chain.
#pragma once

#include <atomic>
#include <memory>

#include "CmMessageBlock.h"
#include "CmReferenceControl.h"
#include "NovComUserThread.h"
#include "sfutransport/p2p_channel.h"

class ACmThread;

namespace p2p {

class IP2PExtTransportSink {
 public:
  virtual ~IP2PExtTransportSink() = default;
  virtual void OnExtNetRecvData(CCmMessageBlock& data) = 0;
};

struct P2PExtTrptInitParam {
  IExternalSocket* extptr = nullptr;
  IP2PExtTransportSink* sink = nullptr;
};

class IP2PExtTransport : public CCmReferenceControlT<CCmMutexThread> {
 public:
  virtual CmResultCode Init(const P2PExtTrptInitParam& param) = 0;
  virtual CmResultCode DeInit() = 0;
  virtual CmResultCode SendData(CCmMessageBlock& data) = 0;
  static CmResultCode CreateInstance(CCmComAutoPtr<IP2PExtTransport>& out);
};

class P2PExternalTrpt : public IP2PExtTransport {
 public:
  static constexpr uint32_t kEventRecvData = 10016;
  static constexpr int VECCAP = 64;

  P2PExternalTrpt();
  ~P2PExternalTrpt() override;

  CmResultCode Init(const P2PExtTrptInitParam& param) override;
  CmResultCode DeInit() override;
  CmResultCode SendData(CCmMessageBlock& data) override;
  // Network thread: hands a received datagram to the sink while started.
  void OnRecvMediaDataU(CCmMessageBlock& data);

 private:
  static bool RecvRound(void* inst);
  CmResultCode CreateRecvDataThread();

  IExternalSocket* _extsock = nullptr;
  IP2PExtTransportSink* _sink = nullptr;
  ACmThread* _user_thread = nullptr;
  std::unique_ptr<NovComUserThread> _recv_thread;
  std::atomic<bool> _started{false};
};

}  // namespace p2p
