// The reactor-driven UDP transport, the UDP acceptor that demultiplexes
// peers into transports, and the wrapper over a caller's descriptor.
#pragma once

#include <cstdint>
#include <vector>

#include "CmInetAddr.h"
#include "CmMessageBlock.h"
#include "CmReactor.h"
#include "CmSocket.h"
#include "CmThread.h"
#include "CmTimerQueue.h"

class ICmTransport;
class CCmAcceptorUdp;

struct CCmTransportParameter {
  uint32_t m_dwHaveSent = 0;
};

// Receives what a transport reports. Each call names the transport, so one sink can serve several.
// aPara defaults to null and must be checked before use.
class ICmTransportSink {
 public:
  virtual void OnReceive(CCmMessageBlock& aData, ICmTransport* aTrptId, CCmTransportParameter* aPara = nullptr) = 0;
  virtual void OnSend(ICmTransport* aTrptId, CCmTransportParameter* aPara = nullptr) { (void)aTrptId; (void)aPara; }
  virtual void OnDisconnect(CmResultCode aReason, ICmTransport* aTrptId) = 0;

 protected:
  virtual ~ICmTransportSink() = default;
};

// Inherits just the counting interface, not a counter, so CCmComAutoPtr can hold any transport
// through it. The concrete class brings the counter.
class ICmTransport : public ICmReferenceControl {
 public:
  virtual CmResultCode OpenWithSink(ICmTransportSink* aSink) = 0;
  virtual ICmTransportSink* GetSink() = 0;
  virtual CmResultCode SendData(CCmMessageBlock& aData, CCmTransportParameter* aPara = nullptr) = 0;
  virtual CmResultCode SetOption(unsigned aCommand, void* aArg) = 0;
  virtual CmResultCode GetOption(unsigned aCommand, void* aArg) = 0;
  virtual CmResultCode Disconnect(CmResultCode aReason) = 0;
};

// Commands for SetOption and GetOption. The value travels as a void pointer, so caller and
// transport must agree on the type behind aArg for each command; the compiler cannot check it.
enum : unsigned {
  CM_OPT_TRANSPORT_FIO_NREAD = 101,
  CM_OPT_TRANSPORT_HANDLE = 103,
  CM_OPT_TRANSPORT_LOCAL_ADDR = 104,
  CM_OPT_TRANSPORT_PEER_ADDR = 105,
  CM_OPT_TRANSPORT_IS_OPEN = 106,
  CM_OPT_TRANSPORT_KIND = 107,
  CM_OPT_TRANSPORT_RECV_BUFFER = 109,
  CM_OPT_TRANSPORT_SEND_BUFFER = 110,
  CM_OPT_TRANSPORT_IP_TOS = 113,
};

// A single-thread reference count whose last release deletes the object on
// the releasing thread's timer queue, after the present call has returned.
template <class MutexType>
class CCmReferenceControlTimerDeleteT : public CCmReferenceControlT<MutexType> {
 public:
  // Passing this is fine during construction, because m_Delete just stores the pointer and uses it
  // once the timer fires.
  CCmReferenceControlTimerDeleteT() : m_Delete(this) {}

 protected:
  // Replaces the immediate delete. If a sink drops the last reference during a callback from
  // OnInput, the transport stays valid while that call unwinds, and the timer deletes it later.
  void OnReferenceDestory() override {
    if (CM_FAILED(m_Delete.Launch())) return;
  }

 private:
  CCmTimerDeleteT<CCmReferenceControlT<MutexType>> m_Delete;
};

// Joins three roles: a handler the reactor can call, the public transport interface, and a
// single-thread counter with deferred deletion. References must be taken and dropped on the thread
// that built the transport.
class CCmTransportBase : public ACmEventHandler,
                         public ICmTransport,
                         public CCmReferenceControlTimerDeleteT<CCmMutexNullSingleThread> {
 public:
  explicit CCmTransportBase(ICmReactor* aReactor) : m_pReactor(aReactor) {}
  ~CCmTransportBase() override = default;

  int OnClose(int aFd, long aMask) override;
  // ICmTransport and the counter are unrelated bases that both declare this method. One override
  // here serves both, so a caller arriving by either base changes the same count; without it the
  // interface method would stay pure.
  uint32_t AddReference() override {
    return CCmReferenceControlTimerDeleteT<CCmMutexNullSingleThread>::AddReference();
  }
  uint32_t ReleaseReference() override {
    return CCmReferenceControlTimerDeleteT<CCmMutexNullSingleThread>::ReleaseReference();
  }
  CmResultCode OpenWithSink(ICmTransportSink* aSink) override;
  ICmTransportSink* GetSink() override { return m_pSink; }
  CmResultCode Disconnect(CmResultCode aReason) override;

  static CmResultCode SetTos2Socket(CCmSocketBase& aSocket, void* aTos);

 protected:
  virtual CmResultCode Open_t() = 0;
  virtual CmResultCode Close_t(CmResultCode aReason) = 0;

  // Not owned, and null until a sink is set, so the sink has to outlive its use by the transport.
  ICmTransportSink* m_pSink = nullptr;
  ICmReactor* m_pReactor;
};

class CCmTransportUdp : public CCmTransportBase {
 public:
  // aAcceptor is left null for a transport that does not come from a listener, as in
  // MyUdpSocTraptWrap.
  CCmTransportUdp(ICmReactor* aReactor, const CCmInetAddr& aPeer, CCmAcceptorUdp* aAcceptor = nullptr);
  ~CCmTransportUdp() override;

  int GetHandle() const override { return m_SocketUdp.GetHandle(); }
  int OnInput(int aFd = -1) override;
  CmResultCode SendData(CCmMessageBlock& aData, CCmTransportParameter* aPara = nullptr) override;
  CmResultCode SetOption(unsigned aCommand, void* aArg) override;
  CmResultCode GetOption(unsigned aCommand, void* aArg) override;
  CCmSocketUdp& GetPeer() { return m_SocketUdp; }
  const CCmInetAddr& GetPeerAddr() const { return m_AddrPeer; }

  // Datagrams of this size or more are dropped.
  static constexpr uint32_t kMaxDatagram = 2048;

 protected:
  CmResultCode Open_t() override;
  CmResultCode Close_t(CmResultCode aReason) override;

  CCmSocketUdp m_SocketUdp;
  // A plain pointer without a reference, so it does not keep the listener alive.
  CCmAcceptorUdp* m_pAcceptor;
  CCmInetAddr m_AddrPeer;
};

class ICmAcceptorConnectorSink {
 public:
  virtual void OnAccept(CmResultCode aReason, ICmTransport* aTrpt, void* aRequestId) = 0;

 protected:
  virtual ~ICmAcceptorConnectorSink() = default;
};

// One table for the transports of every listener, with colliding keys chained through Node::next.
// It has no lock of its own. As a CCmCleanUpBase it can be destroyed together with the other
// registered objects.
class CCmUdpTransportHashMap : public CCmCleanUpBase {
 public:
  // Both ends are part of the key because listeners share the table: one peer that talks to two
  // local ports gets two entries. The addresses are 32 bits wide.
  struct Key {
    uint32_t remoteAddr;
    uint32_t localAddr;
    uint16_t remotePort;
    uint16_t localPort;
    bool operator==(const Key& o) const {
      return remoteAddr == o.remoteAddr && localAddr == o.localAddr && remotePort == o.remotePort &&
             localPort == o.localPort;
    }
  };

  static CCmUdpTransportHashMap* Instance(bool aCreate);
  ~CCmUdpTransportHashMap() override;

  // Returns a plain pointer with no added reference. A caller that may erase the entry while using
  // the transport should hold a CCmComAutoPtr first.
  CCmTransportUdp* Find(const Key& aKey) const;
  // Holds one reference; an equal key already present is kept.
  void Insert(const Key& aKey, CCmTransportUdp* aTransport);
  void Erase(const Key& aKey);
  // Takes no remote half, because the peers of one listener have the same local address and port.
  // CountLocal works on the same grouping, while GetSize covers the whole table.
  void EraseLocal(uint32_t aLocalAddr, uint16_t aLocalPort);
  size_t CountLocal(uint32_t aLocalAddr, uint16_t aLocalPort) const;
  size_t GetBucketCount() const { return m_Buckets.size(); }
  size_t GetSize() const { return m_nSize; }
  // The result depends on the number of buckets, so when that number changes each node has to be
  // placed again. Taking the number as an argument allows a bucket to be computed for a table not
  // yet in place.
  static size_t Bucket(const Key& aKey, size_t aBuckets);
  static size_t NextPrime(size_t aWanted);

 private:
  CCmUdpTransportHashMap();
  struct Node {
    Key key;
    CCmTransportUdp* value;
    Node* next;
  };
  void ResizeFor(size_t aCount);
  std::vector<Node*> m_Buckets;
  size_t m_nSize = 0;
};

// One bound socket receives for many peers, and the hash map leads from the sender's address to
// its transport. Unlike the transports, the acceptor uses the plain counter, so its last release
// deletes it immediately and a caller still inside one of its methods must hold a reference.
class CCmAcceptorUdp : public ACmEventHandler, public CCmReferenceControlT<CCmMutexNullSingleThread> {
 public:
  CCmAcceptorUdp();
  ~CCmAcceptorUdp() override;

  int IsConnector() { return 0; }
  CmResultCode StartListen(ICmAcceptorConnectorSink* aSink, const CCmInetAddr& aAddrListen, int aTraceInterval = 0);
  CmResultCode StopListen(CmResultCode aReason);
  CmResultCode SetOption(unsigned aCommand, void* aArg);
  CmResultCode GetOption(unsigned aCommand, void* aArg);
  // Takes the peer address because that is the part of the key this listener does not know;
  // MakeKey adds the local half.
  CmResultCode RemoveTransport(const CCmInetAddr& aPeer, CCmTransportUdp* aTransport);

  int GetHandle() const override { return m_Socket.GetHandle(); }
  int OnInput(int aFd = -1) override;
  int OnClose(int aFd, long aMask) override;

  // New peers beyond this many per listener are refused.
  static constexpr size_t kMaxPeers = 256;

 private:
  CCmUdpTransportHashMap::Key MakeKey(const CCmInetAddr& aPeer) const;

  ACmThread* m_pThreadNetwork = nullptr;
  ICmReactor* m_pReactor = nullptr;
  ICmAcceptorConnectorSink* m_pSink = nullptr;
  // Both buffer sizes default to 256 * 1024 = 262144 bytes.
  int m_nRcvBufLen = 262144;
  int m_nSndBufLen = 262144;
  // Begins in the stopped state, which suits an acceptor that is not yet listening.
  CCmStopFlag m_StopFlag;
  CCmSocketUdp m_Socket;
  CCmInetAddr m_AddrListen;
  int m_nTraceInterval = 0;
  int m_nAcceptCount = 0;
  // No clock reading in milliseconds is expected to be negative, so -1 marks that no refusal has
  // been logged yet.
  int64_t m_nLastRefusedLogMs = -1;
};

namespace com {

class MyUdpSocTraptWrap : public CCmTransportUdp {
 public:
  MyUdpSocTraptWrap(ICmReactor* aReactor, const CCmInetAddr& aPeer) : CCmTransportUdp(aReactor, aPeer, nullptr) {}
  // Close_t has to be called here: once the base destructor runs, a virtual call would reach
  // CCmTransportUdp::Close_t and skip the override. The descriptor member still exists at this
  // point, so the override can act on it before the socket's own destructor calls Close.
  ~MyUdpSocTraptWrap() override { Close_t(0); }

 protected:
  CmResultCode Close_t(CmResultCode aReason) override;
};

class IUdpSocketFdApi {
 public:
  static CmResultCode CreateTrptWrap(CCmComAutoPtr<ICmTransport>& aTrpt, const CCmInetAddr& aPeer, int aSockFd);
  // Takes the caller's smart pointer by reference, so it can act on the very reference the caller
  // holds.
  static CmResultCode DestroyTrptWrap(CCmComAutoPtr<ICmTransport>& aTrpt);
};

}  // namespace com

// Carries a transport through an event queue. The smart pointer holds a reference for the life of
// the event, so the transport cannot be deleted while the event waits.
class CCmReceiveEvent : public ICmEvent {
 public:
  explicit CCmReceiveEvent(CCmTransportUdp* aTransport) : m_pTransport(aTransport) {}
  CmResultCode OnEventFire() override;

 private:
  // The count behind this pointer belongs to a single thread, so the event must be created and
  // destroyed on the transport's own thread.
  CCmComAutoPtr<CCmTransportUdp> m_pTransport;
};
