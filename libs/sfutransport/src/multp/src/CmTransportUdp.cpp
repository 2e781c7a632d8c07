/*
 * Moves datagrams over UDP sockets, either through a transport that registers its own socket with
 * the reactor or through an acceptor that reads one socket for many peers. For each datagram the
 * acceptor looks up the sender in a process-wide hash map, creates and announces a transport if
 * the sender is new, and passes the data to that transport's sink. Accepted transports borrow the
 * acceptor's handle, so closing one takes it out of the map and leaves the socket open. The map
 * holds a reference on each transport and each accepted transport holds one on its acceptor, so
 * StopListen has to empty the map before an acceptor with peers can go away.
 */
#include "CmTransportUdp.h"

#include <errno.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "CmClock.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmTransportUdp";
constexpr const char kAcceptorSource[] = "sfu/multp/platform/multp/src/CmAcceptorUdp";
constexpr const char kAcceptorBaseSource[] = "sfu/multp/platform/multp/src/CmAcceptorBase";

// Bucket counts for the hash map, each roughly double the one before. They must stay in ascending
// order, because NextPrime returns the first entry that is large enough.
constexpr size_t kPrimes[] = {53ul,        97ul,        193ul,       389ul,       769ul,        1543ul,      3079ul,
                              6151ul,      12289ul,     24593ul,     49157ul,     98317ul,      196613ul,    393241ul,
                              786433ul,    1572869ul,   3145739ul,   6291469ul,   12582917ul,   25165843ul,  50331653ul,
                              100663319ul, 201326611ul, 402653189ul, 805306457ul, 1610612741ul, 3221225473ul, 4294967291ul};

// One map serves all acceptors in the process, which is why the local address and port are part of
// its key. No lock is taken around it here, so its users have to be serialized by the caller.
CCmUdpTransportHashMap* g_transportMap = nullptr;
}  // namespace

// ---- CCmTransportBase ----

CmResultCode CCmTransportBase::OpenWithSink(ICmTransportSink* aSink) {
  CM_ASSERTE_RETURN_AT(kSource, aSink, CM_ERROR_INVALID_ARG);
  // A transport that already has a sink counts as open, so a second call only swaps the sink and
  // does not run Open_t again.
  const bool had = m_pSink != nullptr;
  // The sink is set before Open_t registers the socket, because OnInput drops datagrams while
  // there is no sink.
  m_pSink = aSink;
  if (had) return CM_OK;
  const CmResultCode rv = Open_t();
  if (CM_FAILED(rv)) {
    // Close_t undoes whatever Open_t managed to do, and clearing the sink makes the next call try
    // a real open again instead of taking the swap path above.
    Close_t(0);
    m_pSink = nullptr;
  }
  return rv;
}

// A close asked for by the user: the sink is dropped without an OnDisconnect call, unlike in
// OnClose. The close comes first and its result is what the caller gets.
CmResultCode CCmTransportBase::Disconnect(CmResultCode aReason) {
  const CmResultCode rv = Close_t(aReason);
  m_pSink = nullptr;
  return rv;
}

int CCmTransportBase::OnClose(int, long) {
  Close_t(0);
  // The sink is moved to a local and cleared before the callback, so a sink attached from within
  // OnDisconnect is not wiped afterwards. No member is touched after the callback either.
  ICmTransportSink* sink = m_pSink;
  m_pSink = nullptr;
  if (sink) sink->OnDisconnect(CM_ERROR_NETWORK_SOCKET_ERROR, this);
  return 0;
}

CmResultCode CCmTransportBase::SetTos2Socket(CCmSocketBase& aSocket, void* aTos) {
  int old = 0;
  socklen_t len = sizeof(old);
  // Reading the old value is only a probe for the log: a failure here does not stop the attempt to
  // set the new one. aTos must point to an int, as its size is fixed below.
  if (aSocket.GetOption(IPPROTO_IP, IP_TOS, &old, &len) != 0)
    CM_ERROR_TRACE("CCmTransportBase::SetTos2Socket, GetOption(IP_TOS) failed! err=" << static_cast<long>(errno)
                                                                                     << " this=" << static_cast<const void*>(&aSocket));
  if (aSocket.SetOption(IPPROTO_IP, IP_TOS, aTos, sizeof(int)) != 0) {
    CM_ERROR_TRACE("CCmTransportBase::SetTos2Socket, SetOption(IP_TOS) failed! err=" << static_cast<long>(errno)
                                                                                     << " this=" << static_cast<const void*>(&aSocket));
    return CM_ERROR_NETWORK_SOCKET_ERROR;
  }
  return CM_OK;
}

// ---- CCmTransportUdp ----

CCmTransportUdp::CCmTransportUdp(ICmReactor* aReactor, const CCmInetAddr& aPeer, CCmAcceptorUdp* aAcceptor)
    : CCmTransportBase(aReactor), m_pAcceptor(aAcceptor), m_AddrPeer(aPeer) {
  // Close_t and the destructor call back into the acceptor, so it has to live at least as long as
  // this transport.
  if (m_pAcceptor) m_pAcceptor->AddReference();
}

CCmTransportUdp::~CCmTransportUdp() {
  // The call is qualified because virtual dispatch in a destructor no longer reaches a derived
  // class. A subclass with its own Close_t has to close in its own destructor if its version is to
  // run.
  if (m_SocketUdp.GetHandle() != CM_INVALID_HANDLE) CCmTransportUdp::Close_t(0);
  // This must follow Close_t, which still needs the acceptor to take the entry out of the map.
  if (m_pAcceptor) m_pAcceptor->ReleaseReference();
  m_pAcceptor = nullptr;
}

CmResultCode CCmTransportUdp::Open_t() {
  // Nothing to register for an accepted transport: the acceptor reads the shared socket and
  // delivers to the sink itself.
  if (m_pAcceptor) return CM_OK;
  // Asks for 1048576 bytes (1 MiB) in each direction. The results are ignored, so a system that
  // refuses the size does not keep the transport from opening.
  int size = 1048576;
  SetOption(CM_OPT_TRANSPORT_RECV_BUFFER, &size);
  SetOption(CM_OPT_TRANSPORT_SEND_BUFFER, &size);
  const CmResultCode rv = m_pReactor ? m_pReactor->RegisterHandler(this, READ_MASK | REGISTER_HINT_MASK)
                                     : CM_ERROR_NOT_INITIALIZED;
  // CM_ERROR_FOUND from the reactor counts as open too. Other codes are logged and returned, and
  // OpenWithSink then rolls back through Close_t.
  if (rv == CM_OK || rv == CM_ERROR_FOUND) return CM_OK;
  CM_ERROR_TRACE_THIS("CCmTransportUdp::Open_t, RegisterHandler(READ_MASK) failed! rv=" << static_cast<long>(rv));
  return rv;
}

CmResultCode CCmTransportUdp::Close_t(CmResultCode) {
  // The handle doubles as the open flag, which makes a second Close_t a harmless no-op.
  if (m_SocketUdp.GetHandle() == CM_INVALID_HANDLE) return CM_OK;
  if (m_pAcceptor) {
    // This drops the map's reference. The caller needs a reference of its own across the call,
    // since the handle is still cleared afterwards.
    m_pAcceptor->RemoveTransport(m_AddrPeer, this);
    // The descriptor belongs to the acceptor, so it is forgotten and not closed; closing it would
    // cut off the other peers on the same socket.
    m_SocketUdp.SetHandle(CM_INVALID_HANDLE);
  } else {
    // Unregistering comes before closing, because the system may give the same descriptor number
    // to another socket as soon as it is closed.
    if (m_pReactor) m_pReactor->RemoveHandler(this, ALL_EVENTS_MASK);
    m_SocketUdp.Close();
  }
  return CM_OK;
}

int CCmTransportUdp::OnInput(int) {
  CCmMessageBlock block(kMaxDatagram);
  // With MSG_TRUNC, Linux returns the real length of the datagram even when it is longer than the
  // buffer. That is how the overflow check below can notice a cut datagram.
  const ssize_t nRecv = ::recv(m_SocketUdp.GetHandle(), block.GetBlockWritePtr(), kMaxDatagram, MSG_TRUNC);
  if (nRecv <= 0) {
    CM_WARNING_TRACE_THIS("CCmTransportUdp::OnInput, Recv() failed! nRecv=" << static_cast<long>(nRecv)
                          << " err=" << static_cast<long>(errno));
    // EAGAIN only means that no datagram was waiting, so it is not reported as a failure.
    return errno == EAGAIN ? 0 : -1;
  }
  // A datagram of exactly kMaxDatagram bytes is refused as well, so the longest one delivered is
  // one byte shorter.
  if (static_cast<size_t>(nRecv) >= kMaxDatagram) {
    // Dropped, the transport stays: one oversized datagram must not tear it down.
    CM_ERROR_TRACE_THIS("OnInput" << " recved overflow, recvlen=" << static_cast<long>(nRecv));
    return 0;
  }
  // recv wrote straight into the buffer, so the block has to be told how many bytes it now holds
  // before the sink reads it.
  block.AdvanceBlockWritePtr(static_cast<uint32_t>(nRecv));
  if (m_pSink) m_pSink->OnReceive(block, this, nullptr);
  return 0;
}

CmResultCode CCmTransportUdp::SendData(CCmMessageBlock& aData, CCmTransportParameter* aPara) {
  // Cleared first, so that every failing return leaves a sent count of 0.
  if (aPara) aPara->m_dwHaveSent = 0;
  if (m_SocketUdp.GetHandle() == CM_INVALID_HANDLE) {
    CM_WARNING_TRACE_THIS("CCmTransportUdp::SendData, socket is invalid.");
    return CM_ERROR_NOT_INITIALIZED;
  }
  // The chain's pieces are gathered by one sendmsg call and leave as a single datagram, without
  // being joined in memory first. 1024 is also the most entries Linux accepts per call.
  iovec iov[1024];
  const uint32_t dwFill = aData.FillIov(iov, 1024);
  // An empty chain trips the assert but still returns CM_OK, and no empty datagram is sent.
  CM_ASSERTE_RETURN_AT(kSource, dwFill > 0, CM_OK);
  msghdr msg{};
  // The destination is given on each send because accepted transports share one socket and differ
  // only in m_AddrPeer. The const_cast is needed for the msghdr type; sendmsg only reads the
  // address.
  msg.msg_name = const_cast<sockaddr*>(m_AddrPeer.GetPtr());
  msg.msg_namelen = m_AddrPeer.GetSize();
  msg.msg_iov = iov;
  msg.msg_iovlen = dwFill;
  const uint32_t length = aData.GetChainedLength();
  const ssize_t nSend = ::sendmsg(m_SocketUdp.GetHandle(), &msg, MSG_NOSIGNAL);
  // The sign is tested before the cast, as -1 turned into an unsigned value would look like a very
  // large successful send.
  if (nSend >= 0 && static_cast<uint64_t>(nSend) >= length) {
    if (aPara) aPara->m_dwHaveSent = static_cast<uint32_t>(nSend);
    // The chain is consumed only on success. After a failure its read pointers are unchanged, so
    // the caller can send the same data again.
    aData.AdvanceChainedReadPtr(static_cast<uint32_t>(nSend));
    return CM_OK;
  }
  CM_WARNING_TRACE_THIS("CCmTransportUdp::SendData, sendv() failed! nSend="
                        << static_cast<long>(nSend) << " send_len=" << static_cast<unsigned long>(length)
                        << " dwFill=" << static_cast<unsigned long>(dwFill) << " addr=" << m_AddrPeer.GetIpText()
                        << " port=" << static_cast<unsigned long>(m_AddrPeer.GetPort()) << " err=" << static_cast<long>(errno));
  // Any short or failed send gives this one code, a full socket buffer included. The errno that
  // tells them apart goes only to the log.
  return CM_ERROR_PARTIAL_DATA;
}

CmResultCode CCmTransportUdp::GetOption(unsigned aCommand, void* aArg) {
  // What aArg points to depends on the command: a CCmInetAddr for the two address options, an int
  // for the others.
  CM_ASSERTE_RETURN_AT(kSource, aArg, CM_ERROR_INVALID_ARG);
  const int fd = m_SocketUdp.GetHandle();
  switch (aCommand) {
    case CM_OPT_TRANSPORT_FIO_NREAD:
      // For a UDP socket on Linux this gives the size of the next waiting datagram, not the total
      // of all that are queued.
      if (::ioctl(fd, FIONREAD, static_cast<int*>(aArg)) == -1) {
        CM_WARNING_TRACE_THIS("CCmTransportUdp::GetOption, (CM_OPT_TRANSPORT_FIO_NREAD) failed! err=" << static_cast<long>(errno));
        return CM_ERROR_NETWORK_SOCKET_ERROR;
      }
      return CM_OK;
    case CM_OPT_TRANSPORT_HANDLE:
      *static_cast<int*>(aArg) = fd;
      return CM_OK;
    case CM_OPT_TRANSPORT_LOCAL_ADDR:
      if (m_SocketUdp.GetLocalAddr(*static_cast<CCmInetAddr*>(aArg)) == -1) {
        CM_WARNING_TRACE_THIS("CCmTransportUdp::GetOption, (CM_OPT_TRANSPORT_LOCAL_ADDR) failed! fd="
                              << static_cast<long>(fd) << " err=" << static_cast<long>(errno));
        return CM_ERROR_NETWORK_SOCKET_ERROR;
      }
      return CM_OK;
    case CM_OPT_TRANSPORT_PEER_ADDR:
      *static_cast<CCmInetAddr*>(aArg) = m_AddrPeer;
      return CM_OK;
    // The answer is given twice: a closed transport writes 0 and also returns
    // CM_ERROR_NOT_INITIALIZED, so that return value does not mean the query itself failed.
    case CM_OPT_TRANSPORT_IS_OPEN:
      *static_cast<int*>(aArg) = fd != CM_INVALID_HANDLE ? 1 : 0;
      return fd != CM_INVALID_HANDLE ? CM_OK : CM_ERROR_NOT_INITIALIZED;
    case CM_OPT_TRANSPORT_KIND:
      *static_cast<int*>(aArg) = 2;
      return CM_OK;
    case CM_OPT_TRANSPORT_RECV_BUFFER:
    case CM_OPT_TRANSPORT_SEND_BUFFER: {
      socklen_t len = sizeof(int);
      const bool recv = aCommand == CM_OPT_TRANSPORT_RECV_BUFFER;
      // Linux doubles a buffer size when it is set and reports the doubled value: after a
      // successful request for 65536, this reads 131072.
      if (m_SocketUdp.GetOption(SOL_SOCKET, recv ? SO_RCVBUF : SO_SNDBUF, aArg, &len) == -1) {
        if (recv)
          CM_ERROR_TRACE_THIS("CCmTransportUdp::GetOption, GetOption(SO_RCVBUF) failed! fd=" << static_cast<long>(fd)
                              << " err=" << static_cast<long>(errno));
        else
          CM_ERROR_TRACE_THIS("CCmTransportUdp::GetOption, GetOption(SO_SNDBUF) failed! fd=" << static_cast<long>(fd)
                              << " err=" << static_cast<long>(errno));
        return CM_ERROR_NETWORK_SOCKET_ERROR;
      }
      return CM_OK;
    }
    default:
      CM_WARNING_TRACE_THIS("CCmTransportUdp::GetOption, unknow aCommand=" << static_cast<unsigned long>(aCommand)
                            << " aArg=" << static_cast<const void*>(aArg));
      return CM_ERROR_INVALID_ARG;
  }
}

CmResultCode CCmTransportUdp::SetOption(unsigned aCommand, void* aArg) {
  CM_ASSERTE_RETURN_AT(kSource, aArg, CM_ERROR_INVALID_ARG);
  // On an accepted transport these options act on the acceptor's socket, so a change made for one
  // peer applies to all peers of that listener.
  switch (aCommand) {
    case CM_OPT_TRANSPORT_RECV_BUFFER:
      if (m_SocketUdp.SetOption(SOL_SOCKET, SO_RCVBUF, aArg, sizeof(int)) == -1) {
        CM_ERROR_TRACE_THIS("CCmTransportUdp::SetOption, SetOption(SO_RCVBUF) failed! err=" << static_cast<long>(errno));
        return CM_ERROR_NETWORK_SOCKET_ERROR;
      }
      return CM_OK;
    case CM_OPT_TRANSPORT_SEND_BUFFER:
      if (m_SocketUdp.SetOption(SOL_SOCKET, SO_SNDBUF, aArg, sizeof(int)) == -1) {
        CM_ERROR_TRACE_THIS("CCmTransportUdp::SetOption, SetOption(SO_SNDBUF) failed! err=" << static_cast<long>(errno));
        return CM_ERROR_NETWORK_SOCKET_ERROR;
      }
      return CM_OK;
    case CM_OPT_TRANSPORT_IP_TOS:
      return SetTos2Socket(m_SocketUdp, aArg);
    default:
      CM_WARNING_TRACE_THIS("CCmTransportUdp::SetOption, unknow aCommand=" << static_cast<unsigned long>(aCommand)
                            << " aArg=" << static_cast<const void*>(aArg));
      return CM_ERROR_INVALID_ARG;
  }
}

// ---- CCmUdpTransportHashMap ----

CCmUdpTransportHashMap::CCmUdpTransportHashMap() { m_Buckets.assign(NextPrime(4096), nullptr); }

// Without aCreate the result can be null, so those callers have to test it. The acceptor's
// constructor creates the map, and later calls return the same one.
CCmUdpTransportHashMap* CCmUdpTransportHashMap::Instance(bool aCreate) {
  if (!g_transportMap && aCreate) g_transportMap = new CCmUdpTransportHashMap;
  return g_transportMap;
}

CCmUdpTransportHashMap::~CCmUdpTransportHashMap() {
  for (Node*& head : m_Buckets) {
    while (head) {
      Node* node = head;
      // The head moves on before the release, because the release may destroy the transport, whose
      // Close_t can come back into Erase on this same map.
      head = node->next;
      node->value->ReleaseReference();
      delete node;
    }
  }
  if (g_transportMap == this) g_transportMap = nullptr;
}

size_t CCmUdpTransportHashMap::NextPrime(size_t aWanted) {
  // The constructor asks for 4096: 3079 is too small, so it gets 6151. A request beyond the last
  // entry gets the last entry, which is then smaller than what was asked for.
  for (size_t p : kPrimes)
    if (p >= aWanted) return p;
  return kPrimes[sizeof(kPrimes) / sizeof(kPrimes[0]) - 1];
}

size_t CCmUdpTransportHashMap::Bucket(const Key& aKey, size_t aBuckets) {
  // The shifts fold high bits into low ones. With remoteAddr 0x0100007F, remotePort 0x1234 and
  // zero local fields, h is 0x0100124B, h2 is 0x0100134B and g is 0x01011358, which is 16847704;
  // with 6151 buckets that gives bucket 115.
  const int32_t h = static_cast<int32_t>(aKey.remoteAddr ^ aKey.remotePort ^ aKey.localAddr);
  const int32_t h2 = (h ^ static_cast<int32_t>(aKey.localPort)) ^ (h >> 16);
  const int32_t g = (h2 >> 8) ^ h2;
  // The cast lets a negative g enter the modulo as its plain 32-bit pattern rather than
  // sign-extended to the width of size_t.
  return static_cast<uint32_t>(g) % aBuckets;
}

CCmTransportUdp* CCmUdpTransportHashMap::Find(const Key& aKey) const {
  // No reference is added for the caller. Whoever keeps the pointer beyond the next change to the
  // map must take one.
  for (Node* node = m_Buckets[Bucket(aKey, m_Buckets.size())]; node; node = node->next)
    if (node->key == aKey) return node->value;
  return nullptr;
}

void CCmUdpTransportHashMap::ResizeFor(size_t aCount) {
  // The table grows once there would be more entries than buckets: with 6151 buckets, the insert
  // that would make 6152 entries moves it to 12289.
  if (aCount <= m_Buckets.size()) return;
  const size_t newSize = NextPrime(m_Buckets.size() + 1);
  printf("hashtable::resize, oldsize=%lu, newsize=%lu.\n", static_cast<unsigned long>(m_Buckets.size()),
         static_cast<unsigned long>(newSize));
  std::vector<Node*> buckets(newSize, nullptr);
  for (Node* head : m_Buckets) {
    while (head) {
      Node* node = head;
      head = node->next;
      // The bucket depends on the table size, so each key is hashed again. Nodes are relinked, not
      // copied, and the map's references on the transports stay as they are.
      const size_t b = Bucket(node->key, newSize);
      node->next = buckets[b];
      buckets[b] = node;
    }
  }
  m_Buckets.swap(buckets);
}

void CCmUdpTransportHashMap::Insert(const Key& aKey, CCmTransportUdp* aTransport) {
  // Growing has to come before the bucket is computed, since an index for the old size would be
  // wrong in the new table.
  ResizeFor(m_nSize + 1);
  const size_t b = Bucket(aKey, m_Buckets.size());
  int chain = 0;
  for (Node* node = m_Buckets[b]; node; node = node->next) {
    // The existing entry wins: the new transport is not stored and gets no reference from the map.
    if (node->key == aKey) {
      printf("hashtable::insert_unique_noresize, have equal value.");
      return;
    }
    ++chain;
  }
  if (chain >= 100)
    printf("hashtable::insert_unique_noresize, hash list nNum=%d, bucket_n=%lu.\n", chain, static_cast<unsigned long>(b));
  // This reference belongs to the map and is given back by Erase, EraseLocal or the destructor.
  aTransport->AddReference();
  m_Buckets[b] = new Node{aKey, aTransport, m_Buckets[b]};
  ++m_nSize;
}

void CCmUdpTransportHashMap::Erase(const Key& aKey) {
  // link points at the pointer that leads to the current node, so the first node of a chain and a
  // later one are unlinked in the same way.
  Node** link = &m_Buckets[Bucket(aKey, m_Buckets.size())];
  while (*link) {
    if ((*link)->key == aKey) {
      Node* node = *link;
      *link = node->next;
      --m_nSize;
      CCmTransportUdp* value = node->value;
      delete node;
      // Released last, after the node is unlinked and freed: if this was the final reference, the
      // transport's destructor calls Erase again with the same key and must find nothing.
      value->ReleaseReference();
      continue;
    }
    link = &(*link)->next;
  }
}

void CCmUdpTransportHashMap::EraseLocal(uint32_t aLocalAddr, uint16_t aLocalPort) {
  // References are collected and released after the walk, because a release can run a transport's
  // destructor, which may call Erase and change the chains being walked.
  std::vector<CCmTransportUdp*> released;
  for (Node*& head : m_Buckets) {
    Node** link = &head;
    while (*link) {
      if ((*link)->key.localAddr == aLocalAddr && (*link)->key.localPort == aLocalPort) {
        Node* node = *link;
        *link = node->next;
        --m_nSize;
        released.push_back(node->value);
        delete node;
        continue;
      }
      link = &(*link)->next;
    }
  }
  for (CCmTransportUdp* t : released) t->ReleaseReference();
}

size_t CCmUdpTransportHashMap::CountLocal(uint32_t aLocalAddr, uint16_t aLocalPort) const {
  // The bucket mixes in the remote address, so one listener's entries are spread over the table
  // and all of it has to be walked. OnInput calls this only for senders it does not know yet.
  size_t n = 0;
  for (Node* head : m_Buckets)
    for (Node* node = head; node; node = node->next)
      if (node->key.localAddr == aLocalAddr && node->key.localPort == aLocalPort) ++n;
  return n;
}

// ---- CCmAcceptorUdp ----

CCmAcceptorUdp::CCmAcceptorUdp() : m_AddrListen(CCmInetAddr::s_InetAddrAny) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  // A missing manager or network thread leaves m_pReactor null; the constructor cannot report
  // that, and StartListen later fails with CM_ERROR_NOT_INITIALIZED.
  m_pThreadNetwork = manager ? manager->GetThread(CCmThreadManager::TT_NETWORK) : nullptr;
  m_pReactor = m_pThreadNetwork ? m_pThreadNetwork->GetReactor() : nullptr;
  // Starting out as stopped makes StopListen, and so the destructor, return early for an acceptor
  // that never listened.
  m_StopFlag.SetStopFlag();
  if (!CCmUdpTransportHashMap::Instance(false)) CCmUdpTransportHashMap::Instance(true);
}

CCmAcceptorUdp::~CCmAcceptorUdp() { StopListen(0); }

CmResultCode CCmAcceptorUdp::SetOption(unsigned aCommand, void* aArg) {
  CM_INFO_TRACE_THIS("CCmAcceptorBase::SetOption aCommand = " << static_cast<unsigned long>(aCommand)
                     << " aArg = " << static_cast<const void*>(aArg));
  CM_ASSERTE_RETURN_AT(kAcceptorBaseSource, aArg, CM_ERROR_FAILURE);
  // The sizes are only stored here and are applied by the next StartListen; a socket that is
  // already open keeps its buffers.
  if (aCommand == CM_OPT_TRANSPORT_RECV_BUFFER) {
    m_nRcvBufLen = *static_cast<int*>(aArg);
  } else if (aCommand == CM_OPT_TRANSPORT_SEND_BUFFER) {
    m_nSndBufLen = *static_cast<int*>(aArg);
  } else {
    ::CmAssertFailed(kAcceptorBaseSource, __LINE__, "0");
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

CmResultCode CCmAcceptorUdp::GetOption(unsigned aCommand, void* aArg) {
  CM_INFO_TRACE_THIS("CCmAcceptorBase::GetOption aCommand = " << static_cast<unsigned long>(aCommand)
                     << " aArg = " << static_cast<const void*>(aArg));
  CM_ASSERTE_RETURN_AT(kAcceptorBaseSource, aArg, CM_ERROR_FAILURE);
  // Returns the stored request, not the size the system actually granted.
  if (aCommand == CM_OPT_TRANSPORT_RECV_BUFFER) {
    *static_cast<int*>(aArg) = m_nRcvBufLen;
  } else if (aCommand == CM_OPT_TRANSPORT_SEND_BUFFER) {
    *static_cast<int*>(aArg) = m_nSndBufLen;
  } else {
    ::CmAssertFailed(kAcceptorBaseSource, __LINE__, "0");
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

CmResultCode CCmAcceptorUdp::StartListen(ICmAcceptorConnectorSink* aSink, const CCmInetAddr& aAddrListen,
                                         int aTraceInterval) {
  // An open handle means the acceptor is already listening. StopListen has to run before it can be
  // started again.
  CM_ASSERTE_RETURN_AT(kAcceptorSource, m_Socket.GetHandle() == CM_INVALID_HANDLE, CM_ERROR_ALREADY_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kAcceptorSource, aSink, CM_ERROR_INVALID_ARG);
  m_pSink = aSink;
  m_nTraceInterval = aTraceInterval;
  m_nAcceptCount = 0;
  CmResultCode rv = CM_OK;
  if (m_Socket.Open(aAddrListen) != 0) {
    CM_ERROR_TRACE_THIS("CCmAcceptorUdp::StartListen, Open() failed! addr=" << aAddrListen.GetIpText()
                        << " port=" << static_cast<unsigned long>(aAddrListen.GetPort())
                        << " err=" << static_cast<long>(errno));
    rv = CM_ERROR_NETWORK_SOCKET_ERROR;
  } else {
    m_Socket.SetOption(SOL_SOCKET, SO_SNDBUF, &m_nSndBufLen, sizeof(int));
    m_Socket.SetOption(SOL_SOCKET, SO_RCVBUF, &m_nRcvBufLen, sizeof(int));
    rv = m_pReactor ? m_pReactor->RegisterHandler(this, READ_MASK | REGISTER_HINT_MASK) : CM_ERROR_NOT_INITIALIZED;
  }
  if (CM_SUCCEEDED(rv)) {
    // The address becomes the local half of each map key, so it must not change until StopListen
    // has removed the entries made with it.
    m_AddrListen = aAddrListen;
    // Port 0 lets the system choose a port. The real one is read back so that keys and log lines
    // carry it.
    if (m_AddrListen.GetPort() == 0) m_Socket.GetLocalAddr(m_AddrListen);
    CM_INFO_TRACE_THIS("CCmAcceptorUdp::StartListen, addr=" << aAddrListen.GetIpText() << " port="
                       << static_cast<unsigned long>(m_AddrListen.GetPort()) << " aSink=" << static_cast<const void*>(aSink)
                       << " fd=" << static_cast<long>(m_Socket.GetHandle())
                       << " trace interval = " << static_cast<long>(aTraceInterval));
    m_StopFlag.SetStartFlag();
    return CM_OK;
  }
  // The flag is raised even though the start failed, because StopListen returns at once while it
  // says stopped and would leave the opened socket behind.
  m_StopFlag.SetStartFlag();
  StopListen(rv);
  return rv;
}

CmResultCode CCmAcceptorUdp::StopListen(CmResultCode) {
  m_nAcceptCount = 0;
  if (m_StopFlag.IsFlagStopped()) return CM_OK;
  // Drops the map's reference on every transport of this listener, without calling OnDisconnect on
  // their sinks. It runs before the flag says stopped, since RemoveTransport still works on the
  // map until then.
  if (CCmUdpTransportHashMap* map = CCmUdpTransportHashMap::Instance(false))
    map->EraseLocal(m_AddrListen.GetSockAddr4().sin_addr.s_addr, m_AddrListen.GetSockAddr4().sin_port);
  if (m_Socket.GetHandle() != CM_INVALID_HANDLE) {
    if (m_pReactor) m_pReactor->RemoveHandler(this, ALL_EVENTS_MASK);
    m_Socket.Close();
  }
  m_pSink = nullptr;
  m_StopFlag.SetStopFlag();
  return CM_OK;
}

CCmUdpTransportHashMap::Key CCmAcceptorUdp::MakeKey(const CCmInetAddr& aPeer) const {
  CCmUdpTransportHashMap::Key key{};
  // Address and port stay in network byte order, as the socket calls use them. EraseLocal and
  // CountLocal compare these raw values, so their callers must read them from m_AddrListen in the
  // same way.
  key.remoteAddr = aPeer.GetSockAddr4().sin_addr.s_addr;
  key.remotePort = aPeer.GetSockAddr4().sin_port;
  key.localAddr = m_AddrListen.GetSockAddr4().sin_addr.s_addr;
  key.localPort = m_AddrListen.GetSockAddr4().sin_port;
  return key;
}

CmResultCode CCmAcceptorUdp::RemoveTransport(const CCmInetAddr& aPeer, CCmTransportUdp*) {
  // After StopListen the map holds nothing more for this address, so a transport closed later has
  // no entry to remove.
  if (m_StopFlag.IsFlagStopped()) {
    CM_WARNING_TRACE_THIS("CCmAcceptorUdp::RemoveTransport, the acceptor is stopped.");
    return CM_OK;
  }
  // The entry is found by its addresses alone; the transport pointer passed in is not compared.
  if (CCmUdpTransportHashMap* map = CCmUdpTransportHashMap::Instance(false)) map->Erase(MakeKey(aPeer));
  return CM_OK;
}

int CCmAcceptorUdp::OnInput(int) {
  CCmMessageBlock block(CCmTransportUdp::kMaxDatagram);
  sockaddr_storage from{};
  // recvfrom needs the room available for the address on input and writes the real length back,
  // which the next step uses to read the peer.
  socklen_t fromLen = m_AddrListen.GetFamily() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const ssize_t nRecv = ::recvfrom(m_Socket.GetHandle(), block.GetBlockWritePtr(), CCmTransportUdp::kMaxDatagram,
                                   MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
  // Errors and empty datagrams are skipped alike and reported as 0, as the socket serves other
  // peers too.
  if (nRecv <= 0) return 0;
  CCmInetAddr peer;
  peer.SetIpAddrPortBySock(&from, static_cast<int>(fromLen));
  CCmUdpTransportHashMap* map = CCmUdpTransportHashMap::Instance(true);
  const CCmUdpTransportHashMap::Key key = MakeKey(peer);
  CCmTransportUdp* transport = map->Find(key);
  if (!transport) {
    const uint16_t localPort = m_AddrListen.GetSockAddr4().sin_port;
    if (map->CountLocal(key.localAddr, localPort) >= kMaxPeers) {
      // Bounded per listener: a flood of senders cannot grow the map forever.
      const int64_t now = CmClock::NowMs();
      // A negative time means nothing has been logged yet. After that there is at most one line
      // per 1000 ms: refusals at 5000, 5400 and 6000 log the first and the third.
      if (m_nLastRefusedLogMs < 0 || now - m_nLastRefusedLogMs >= 1000) {
        m_nLastRefusedLogMs = now;
        CM_WARNING_TRACE_THIS("CCmAcceptorUdp::OnInput, too many peers, new peer dropped. src_ip="
                              << peer.GetIpText() << " src_port=" << static_cast<unsigned long>(peer.GetPort()));
      }
      return 0;
    }
    transport = new CCmTransportUdp(m_pReactor, peer, this);
    // Keeps the transport alive through the insert and the callback, even if the sink disconnects
    // it inside OnAccept and the map lets go of it.
    transport->AddReference();
    // Sharing the listening handle makes replies leave from the port the peer wrote to.
    transport->GetPeer().SetHandle(m_Socket.GetHandle());
    // Interval 0 turns the trace off and also guards the modulo. With 100, the 100th and 200th
    // accepted peers are logged.
    if (m_nTraceInterval != 0 && ++m_nAcceptCount % m_nTraceInterval == 0)
      CM_INFO_TRACE_THIS("CCmAcceptorUdp::OnInput, src_ip=" << peer.GetIpText() << " src_port="
                         << static_cast<unsigned long>(peer.GetPort()) << " dst_ip=" << m_AddrListen.GetIpText()
                         << " dst_port=" << static_cast<unsigned long>(m_AddrListen.GetPort())
                         << " accepte count = " << static_cast<long>(m_nAcceptCount));
    // The entry must exist before OnAccept, so that a sink which disconnects the peer right there
    // finds something to remove.
    map->Insert(key, transport);
    // This is the sink's chance to attach its own sink to the transport. If it does, the datagram
    // that created the transport is delivered to it below.
    if (m_pSink) m_pSink->OnAccept(CM_OK, transport, this);
    transport->ReleaseReference();
  }
  // The size is checked only after the lookup, so an oversized first datagram still creates the
  // transport although its data is dropped.
  if (static_cast<size_t>(nRecv) >= CCmTransportUdp::kMaxDatagram) {
    CM_ERROR_TRACE_THIS("OnInput" << " udpaccepter overflow, recvlen=" << static_cast<long>(nRecv));
    return 0;
  }
  block.AdvanceBlockWritePtr(static_cast<uint32_t>(nRecv));
  if (ICmTransportSink* sink = transport->GetSink()) sink->OnReceive(block, transport, nullptr);
  return 0;
}

int CCmAcceptorUdp::OnClose(int aFd, long aMask) {
  // The socket and the sink are left as they are; listening ends through StopListen.
  CM_ERROR_TRACE_THIS("CCmAcceptorUdp::OnClose, it's impossible! aFd=" << static_cast<long>(aFd) << " aMask=" << aMask);
  return 0;
}

// ---- com::MyUdpSocTraptWrap / IUdpSocketFdApi ----

namespace com {

CmResultCode MyUdpSocTraptWrap::Close_t(CmResultCode) {
  if (m_SocketUdp.GetHandle() == CM_INVALID_HANDLE) return CM_OK;
  CM_INFO_TRACE_THIS("[WWCWL]:" << "Close_t" << " hdl=" << static_cast<long>(m_SocketUdp.GetHandle()));
  if (m_pReactor) m_pReactor->RemoveHandler(this, ALL_EVENTS_MASK);
  // The descriptor was handed in from outside and stays the caller's: it is taken out of the
  // reactor and forgotten, not closed as a standalone transport would do.
  m_SocketUdp.SetHandle(CM_INVALID_HANDLE);
  return CM_OK;
}

CmResultCode IUdpSocketFdApi::CreateTrptWrap(CCmComAutoPtr<ICmTransport>& aTrpt, const CCmInetAddr& aPeer,
                                             int aSockFd) {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ICmReactor* reactor = manager ? manager->GetThreadReactor(CCmThreadManager::TT_NETWORK) : nullptr;
  if (!reactor) {
    CM_ERROR_TRACE("[WWCWL]:" << "CreateTrptWrap" << " reactor=null");
    return CM_ERROR_FAILURE;
  }
  auto* wrap = new MyUdpSocTraptWrap(reactor, aPeer);
  wrap->GetPeer().SetHandle(aSockFd);
  // OnInput runs a plain recv on the reactor's thread, so a blocking socket without data would
  // hold up everything else there.
  wrap->GetPeer().Enable(CCmIPCBase::NON_BLOCK);
  CM_INFO_TRACE("[WWCWL]:" << "CreateTrptWrap" << " sockfd=" << static_cast<long>(aSockFd)
                           << " tptr=" << static_cast<const void*>(wrap));
  // The wrap is returned unopened. It reads nothing until OpenWithSink gives it a sink and
  // registers it with the reactor.
  aTrpt = wrap;
  return CM_OK;
}

CmResultCode IUdpSocketFdApi::DestroyTrptWrap(CCmComAutoPtr<ICmTransport>& aTrpt) {
  // Gives up only the caller's reference and does not disconnect; the wrap lives on while someone
  // else still holds it.
  aTrpt = nullptr;
  return CM_OK;
}

}  // namespace com

CmResultCode CCmReceiveEvent::OnEventFire() {
  CM_ASSERTE_RETURN_AT(kSource, m_pTransport, CM_ERROR_FAILURE);
  // The -1 stands in for a descriptor; the UDP OnInput above ignores its argument and reads from
  // its own handle. The result is not passed on.
  m_pTransport->OnInput(-1);
  return CM_OK;
}
