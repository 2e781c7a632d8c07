#include "P2PExternalTrpt.h"

#include "CmEventQueue.h"
#include "CmThread.h"
#include "CmTrace.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/p2p_ext_trpt";
constexpr uint32_t kRecvBlock = 2048;
constexpr int kRecvWaitMs = 12;
}  // namespace

template <typename T>
class P2POnExtRecvDataEvent : public ICmEvent {
 public:
  P2POnExtRecvDataEvent(T* aTrpt, CCmMessageBlock* aData)
      : ICmEvent(P2PExternalTrpt::kEventRecvData), _trpt(aTrpt), _data(aData) {}
  ~P2POnExtRecvDataEvent() override {
    if (_data) _data->DestroyChained();
  }
  CmResultCode OnEventFire() override {
    if (_data) _trpt->OnRecvMediaDataU(*_data);
    return CM_OK;
  }

 private:
  CCmComAutoPtr<T> _trpt;
  CCmMessageBlock* _data;
};

CmResultCode IP2PExtTransport::CreateInstance(CCmComAutoPtr<IP2PExtTransport>& out) {
  out = new P2PExternalTrpt();
  return CM_OK;
}

P2PExternalTrpt::P2PExternalTrpt() { CM_INFO_TRACE_THIS("[PPEXTT]:" << "P2PExternalTrpt" << " create"); }

P2PExternalTrpt::~P2PExternalTrpt() { CM_INFO_TRACE_THIS("[PPEXTT]:" << "~P2PExternalTrpt" << " destroy"); }

CmResultCode P2PExternalTrpt::Init(const P2PExtTrptInitParam& param) {
  if (_started) return CM_OK;
  _extsock = param.extptr;
  _sink = param.sink;
  CM_INFO_TRACE_THIS("[PPEXTT]:" << "Init" << " extptr=" << static_cast<const void*>(_extsock));
  _user_thread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_CURRENT);
  CM_ASSERTE_RETURN_AT(kSource, _user_thread != nullptr, CM_ERROR_FAILURE);
  const CmResultCode ret = CreateRecvDataThread();
  if (CM_FAILED(ret)) {
    CM_ERROR_TRACE_THIS("[PPEXTT]:" << "Init" << " create thread failed");
    DeInit();
    return ret;
  }
  _started = true;
  return CM_OK;
}

CmResultCode P2PExternalTrpt::CreateRecvDataThread() {
  if (_recv_thread) return CM_OK;
  _recv_thread = std::make_unique<NovComUserThread>();
  const CmResultCode ret = _recv_thread->Create(this, &P2PExternalTrpt::RecvRound);
  if (CM_FAILED(ret)) {
    CM_ERROR_TRACE_THIS("[PPEXTT]:" << "CreateRecvDataThread" << " create thread failed");
    _recv_thread.reset();
  }
  return ret;
}

CmResultCode P2PExternalTrpt::DeInit() {
  CM_INFO_TRACE_THIS("[PPEXTT]:" << "DeInit");
  _started = false;
  if (_recv_thread) {
    _recv_thread->Stop();
    _recv_thread->Join();
    _recv_thread->Destory();
    _recv_thread.reset();
  }
  _extsock = nullptr;
  return CM_OK;
}

bool P2PExternalTrpt::RecvRound(void* inst) {
  CM_ASSERTE_RETURN_AT(kSource, inst != nullptr, false);
  auto* self = static_cast<P2PExternalTrpt*>(inst);
  IExternalSocket* sock = self->_extsock;
  if (!sock) {
    CmAssertFailed(kSource, __LINE__, "_extsock != nullptr");
    return false;
  }
  CCmMessageBlock block(kRecvBlock);
  const int n = sock->Recv(block.GetBlockWritePtr(), static_cast<int>(kRecvBlock), kRecvWaitMs);
  if (n < 0) {
    self->_recv_thread->WaitMills(kRecvWaitMs);
    return true;
  }
  if (n == 0) return true;
  block.AdvanceBlockWritePtr(static_cast<uint32_t>(n));
  ICmEventQueue* queue = self->_user_thread ? self->_user_thread->GetEventQueue() : nullptr;
  auto* ev = new P2POnExtRecvDataEvent<P2PExternalTrpt>(self, block.DuplicateChained());
  const CmResultCode ret = queue ? queue->PostEvent(ev, ICmEventQueue::EPRIORITY_NORMAL) : CM_ERROR_NULL_POINTER;
  if (!queue) delete ev;
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  return true;
}

CmResultCode P2PExternalTrpt::SendData(CCmMessageBlock& data) {
  CM_ASSERTE_RETURN_AT(kSource, _extsock != nullptr, CM_ERROR_FAILURE);
  iovec iov[VECCAP];
  const uint32_t vnum = data.FillIov(iov, VECCAP);
  CM_ASSERTE_RETURN_AT(kSource, vnum < VECCAP&& vnum > 0, CM_ERROR_FAILURE);
  // One array per thread, so a send does not clear all 64 entries first;
  // the entries past `count` are never read.
  thread_local SocketBufferArr arr;
  arr.count = static_cast<int32_t>(vnum);
  for (uint32_t i = 0; i < vnum; ++i) {
    arr.buffers[i] = static_cast<const char*>(iov[i].iov_base);
    arr.lengths[i] = static_cast<int32_t>(iov[i].iov_len);
  }
  if (_extsock->SendVector(arr) < 0) {
    CM_ERROR_TRACE_THIS("[PPEXTT]:" << "SendData" << " send failed");
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

void P2PExternalTrpt::OnRecvMediaDataU(CCmMessageBlock& data) {
  if (!_started) {
    CM_ERROR_TRACE_THIS("[PPEXTT]:" << "OnRecvMediaDataU" << " stopped");
    return;
  }
  if (_sink) _sink->OnExtNetRecvData(data);
}

}  // namespace p2p
