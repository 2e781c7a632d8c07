#include "connection.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "log_internal.h"

namespace msglink::detail {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Above this many queued bytes, senders other than the receiving thread wait.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// A caller of Call looks for a quick answer this long before it sleeps,
// yielding the processor between looks: on a busy machine the thread that
// delivers the answer may be waiting for this very processor.
constexpr auto kCallSpin = std::chrono::microseconds(150);
constexpr auto kFlushWait = std::chrono::milliseconds(500);

std::int64_t Ticks(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The pieces' bytes from `skip` on, in one string.
std::string Join(const WritePiece* pieces, std::size_t count, std::size_t skip) {
  std::string joined;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
  joined.reserve(total - std::min(skip, total));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t drop = std::min(skip, pieces[i].size);
    skip -= drop;
    joined.append(static_cast<const char*>(pieces[i].data) + drop, pieces[i].size - drop);
  }
  return joined;
}

// The number a request id of ours spells: decimal digits without a leading
// zero (ids count from 1). Anything else names no call of ours.
bool ParseRequestId(const std::string& text, std::uint64_t& id) {
  if (text.empty() || text[0] == '0') return false;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, id);
  return error == std::errc() && at == end;
}


}  // namespace

const char* EndReasonText(EndReason reason) {
  switch (reason) {
    case EndReason::kLocalClose: return "closed locally";
    case EndReason::kPeerBye: return "closed by peer";
    case EndReason::kLost: return "connection lost";
    case EndReason::kProtocolError: return "protocol error";
  }
  return "?";
}

std::shared_ptr<Connection> Connection::Create(std::unique_ptr<ByteStream> stream, Config config) {
  std::shared_ptr<Connection> connection(new Connection(std::move(stream), std::move(config)));
  KeeperAdd(connection);
  return connection;
}

Connection::Connection(std::unique_ptr<ByteStream> stream, Config config)
    : m_stream(std::move(stream)),
      m_config(std::move(config)),
      m_rx(kReadChunk * 2),
      m_lastReceive(Ticks(Clock::now())),
      m_created(Clock::now()) {
  if (!m_config.requestCounter) m_config.requestCounter = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (m_config.handshakeDeadline == Clock::time_point{}) m_config.handshakeDeadline = m_created + m_config.timeouts.connect;
  m_writer = std::thread([this] { WriterLoop(); });
}

Connection::~Connection() {
  Close(false);
  if (m_writer.joinable()) m_writer.join();
  if (m_epoll >= 0) ::close(m_epoll);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

Clock::duration Connection::Silence() const {
  return std::chrono::nanoseconds(Ticks(Clock::now()) - m_lastReceive.load());
}

PeerInfo Connection::Peer() const {
  PeerInfo peer = m_stream->Peer();
  peer.tls = m_tls != nullptr;
  return peer;
}

std::string Connection::TlsError() const {
  std::lock_guard lock(m_sendMutex);
  return m_tls ? m_tls->LastError() : std::string();
}

bool Connection::StartTls(const TlsContext& context, std::string& error) {
  auto session = TlsSession::Create(context, error);
  if (!session) return false;
  if (!session->Handshake(*m_stream, error)) return false;
  std::lock_guard lock(m_sendMutex);
  m_tls = std::move(session);
  // Application data may already sit behind the handshake records.
  std::string out;
  int rc = m_tls->Decrypt(nullptr, 0, m_rx, m_rxEnd, out);
  if (!out.empty()) SubmitLocked(std::move(out));
  if (rc < 0) {
    error = "TLS failure after the handshake";
    return false;
  }
  return true;
}

void Connection::HandshakeDone() {
  m_lastReceive = Ticks(Clock::now());
  m_handshaking = false;
}

ErrorCode Connection::SendFrame(wire::FrameType type, std::int32_t status, const std::string& path,
                                const std::string& requestId, const std::string& body) {
  if (m_closed) return ErrorCode::kNotConnected;
  if (path.size() > wire::kMaxPathSize || requestId.size() > wire::kMaxRequestIdSize ||
      wire::EncodedSize(path.size(), requestId.size(), body.size()) > m_config.maxFrameSize) {
    return ErrorCode::kFrameTooLarge;
  }
  char header[wire::kHeaderSize];
  wire::EncodeHeader(header, type, status, path.size(), requestId.size(), body.size());
  const WritePiece pieces[] = {{header, sizeof header},
                               {path.data(), path.size()},
                               {requestId.data(), requestId.size()},
                               {body.data(), body.size()}};
  std::unique_lock lock(m_sendMutex);
  if (!OnReceiveThread() && m_queuedBytes > kMaxQueuedBytes) {
    const auto deadline = Clock::now() + m_config.timeouts.dead;
    m_spaceCv.wait_until(lock, deadline, [this] { return m_closed || m_queuedBytes <= kMaxQueuedBytes; });
    if (!m_closed && m_queuedBytes > kMaxQueuedBytes) return ErrorCode::kTimeout;
  }
  if (m_closed) return ErrorCode::kNotConnected;
  if (m_tls) {
    // One record per frame: the frame is encrypted whole.
    std::string frame = Join(pieces, std::size(pieces), 0);
    std::string records;
    if (!m_tls->Encrypt(frame.data(), frame.size(), records)) {
      lock.unlock();
      Close(false);
      return ErrorCode::kTlsError;
    }
    return SubmitLocked(std::move(records));
  }
  std::size_t sent = 0;
  if (!m_writerBusy && m_queue.empty()) {
    // The pieces go out straight from the caller's strings; only what the
    // socket did not take is copied, to the queue.
    long n = m_stream->TryWriteGather(pieces, std::size(pieces));
    if (n < 0) {
      m_stream->Shutdown();
      return ErrorCode::kIoError;
    }
    sent = static_cast<std::size_t>(n);
    if (sent == wire::EncodedSize(path.size(), requestId.size(), body.size())) return ErrorCode::kOk;
  }
  return SubmitLocked(Join(pieces, std::size(pieces), sent));
}

ErrorCode Connection::SubmitLocked(std::string&& bytes) {
  if (!m_writerBusy && m_queue.empty()) {
    long n = m_stream->TryWrite(bytes.data(), bytes.size());
    if (n < 0) {
      m_stream->Shutdown();
      return ErrorCode::kIoError;
    }
    if (static_cast<std::size_t>(n) == bytes.size()) return ErrorCode::kOk;
    bytes.erase(0, static_cast<std::size_t>(n));
  }
  m_queuedBytes += bytes.size();
  m_queue.push_back(std::move(bytes));
  m_writerCv.notify_one();
  return ErrorCode::kOk;
}

void Connection::WriterLoop() {
  std::unique_lock lock(m_sendMutex);
  for (;;) {
    m_writerCv.wait(lock, [this] { return m_stopWriter || !m_queue.empty(); });
    if (m_queue.empty()) break;  // stopping and nothing left
    std::deque<std::string> batch;
    batch.swap(m_queue);
    m_writerBusy = true;
    lock.unlock();
    bool ok = true;
    std::size_t written = 0;
    for (auto& bytes : batch) {
      if (ok) ok = m_stream->WriteAll(bytes.data(), bytes.size());
      written += bytes.size();
    }
    if (!ok) m_stream->Shutdown();
    lock.lock();
    m_writerBusy = false;
    m_queuedBytes -= written;
    m_spaceCv.notify_all();
    if (!ok) {
      // The receive side sees the shut stream and ends the connection; drop
      // whatever else was queued.
      for (auto& bytes : m_queue) m_queuedBytes -= bytes.size();
      m_queue.clear();
      m_spaceCv.notify_all();
    }
  }
}

void Connection::Close(bool flush) {
  {
    std::unique_lock lock(m_sendMutex);
    if (flush && !m_closed) {
      m_spaceCv.wait_for(lock, kFlushWait, [this] { return m_queue.empty() && !m_writerBusy; });
    }
    if (m_closed.exchange(true)) return;
    m_stopWriter = true;
    m_writerCv.notify_all();
    m_spaceCv.notify_all();
  }
  m_stream->Shutdown();
  FailAllCalls(ErrorCode::kClosed);
}

void Connection::MakeRoom() {
  // Move the unread part to the front, grow if one frame needs it.
  if (m_rxBegin > 0 && (m_rxBegin == m_rxEnd || m_rx.size() - m_rxEnd < kReadChunk)) {
    std::memmove(m_rx.data(), m_rx.data() + m_rxBegin, m_rxEnd - m_rxBegin);
    m_rxEnd -= m_rxBegin;
    m_rxBegin = 0;
  }
  if (m_rx.size() - m_rxEnd < kReadChunk) m_rx.resize(m_rx.size() * 2);
}

bool Connection::ReadMore() {
  MakeRoom();
  if (!m_tls) {
    long n = m_stream->Read(m_rx.data() + m_rxEnd, m_rx.size() - m_rxEnd);
    if (n <= 0) return false;
    m_lastReceive = Ticks(Clock::now());
    m_rxEnd += static_cast<std::size_t>(n);
    return true;
  }
  char buffer[kReadChunk];
  long n = m_stream->Read(buffer, sizeof buffer);
  if (n <= 0) return false;
  m_lastReceive = Ticks(Clock::now());
  std::string out;
  const std::size_t before = m_rxEnd;
  int rc;
  {
    std::lock_guard lock(m_sendMutex);
    rc = m_tls->Decrypt(buffer, static_cast<std::size_t>(n), m_rx, m_rxEnd, out);
    if (!out.empty()) SubmitLocked(std::move(out));
  }
  return rc > 0 || m_rxEnd > before;
}

wire::DecodeStatus Connection::DecodeBuffered(wire::Frame& frame) {
  std::size_t consumed = 0;
  auto status = wire::Decode(m_rx.data() + m_rxBegin, m_rxEnd - m_rxBegin, m_config.maxFrameSize, frame, consumed);
  if (status == wire::DecodeStatus::kFrame) {
    m_rxBegin += consumed;
    if (m_rxBegin == m_rxEnd) m_rxBegin = m_rxEnd = 0;
  }
  return status;
}

Connection::Next Connection::NextFrame(wire::Frame& frame) {
  for (;;) {
    auto status = DecodeBuffered(frame);
    if (status == wire::DecodeStatus::kFrame) return Next::kFrame;
    if (status != wire::DecodeStatus::kNeedMore) {
      m_protocolError = wire::DecodeStatusText(status);
      return Next::kBroken;
    }
    if (!ReadMore()) return Next::kEnd;
  }
}

bool Connection::StartSharing() {
  const int fd = m_tls ? -1 : m_stream->ReadableDescriptor();
  if (fd < 0 || m_epoll >= 0) return false;
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.fd = fd;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = m_wakeFd;
  if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &readable) != 0 ||
      ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0) {
    if (m_epoll >= 0) ::close(m_epoll);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_epoll = m_wakeFd = -1;
    return false;
  }
  std::lock_guard lock(m_rxMutex);
  m_readFd = fd;
  m_shared = true;
  return true;
}

Connection::Next Connection::NextFrameShared(wire::Frame& frame) {
  for (;;) {
    {
      std::lock_guard lock(m_rxMutex);
      m_dispatching = false;
      // While a caller reads, the stream is its; the buffer too.
      bool drained = false;
      while (!m_callerReading) {
        auto status = DecodeBuffered(frame);
        if (status == wire::DecodeStatus::kFrame) {
          // Until the frame is handled, no caller takes an answer behind it.
          m_dispatching = true;
          return Next::kFrame;
        }
        if (status != wire::DecodeStatus::kNeedMore) {
          m_protocolError = wire::DecodeStatusText(status);
          return Next::kBroken;
        }
        if (m_rxEnded) return Next::kEnd;
        // After a short read the stream is most likely empty: wait at once.
        if (drained) break;
        MakeRoom();
        const std::size_t room = m_rx.size() - m_rxEnd;
        const long n = m_stream->TryRead(m_rx.data() + m_rxEnd, room);
        if (n == ByteStream::kWouldBlock) break;
        if (n <= 0) {
          m_rxEnded = true;
          return Next::kEnd;
        }
        m_lastReceive = Ticks(Clock::now());
        m_rxEnd += static_cast<std::size_t>(n);
        drained = static_cast<std::size_t>(n) < room;
      }
    }
    WaitReadable();
  }
}

void Connection::WaitReadable() {
  epoll_event events[2];
  const int n = ::epoll_wait(m_epoll, events, 2, -1);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd != m_wakeFd) continue;
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &count, sizeof count);
  }
}

void Connection::ReadAnswers(const PendingCall& mine, bool& reading) {
  std::unique_lock lock(m_rxMutex, std::try_to_lock);
  if (!lock.owns_lock() || !m_shared || m_rxEnded || m_dispatching) return;
  // A frame at the front that is not an answer waits for the receive thread.
  auto answerAhead = [this] {
    if (m_rxEnd - m_rxBegin < wire::kHeaderSize) return true;
    const auto type = static_cast<wire::FrameType>(m_rx[m_rxBegin + 4]);
    return type == wire::FrameType::kResponse || type == wire::FrameType::kUsbKeyAnswer;
  };
  if (!reading) {
    if (m_callerReading || !answerAhead()) return;  // another caller reads, or the receive thread's turn
    epoll_event none{};
    none.data.fd = m_readFd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_readFd, &none) != 0) return;
    m_callerReading = reading = true;
  }
  while (!mine.done.load(std::memory_order_acquire)) {
    if (m_rxEnd - m_rxBegin >= wire::kHeaderSize) {
      if (!answerAhead()) break;
      wire::Frame frame;
      const auto status = DecodeBuffered(frame);
      if (status == wire::DecodeStatus::kFrame) {
        FinishAnswer(frame);
        continue;
      }
      if (status != wire::DecodeStatus::kNeedMore) break;
    }
    MakeRoom();
    const long n = m_stream->TryRead(m_rx.data() + m_rxEnd, m_rx.size() - m_rxEnd);
    if (n == ByteStream::kWouldBlock) return;
    if (n <= 0) {
      m_rxEnded = true;
      break;
    }
    m_lastReceive = Ticks(Clock::now());
    m_rxEnd += static_cast<std::size_t>(n);
  }
  StopReadingLocked();
  reading = false;
}

void Connection::StopReadingLocked() {
  m_callerReading = false;
  epoll_event readable{};
  readable.events = EPOLLIN;
  readable.data.fd = m_readFd;
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_readFd, &readable);
  // What is left (another frame, a part of one, the end) is the receive
  // thread's, which the stream alone may not wake.
  if (m_rxBegin != m_rxEnd || m_rxEnded) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}

bool Connection::ReadFrame(wire::Frame& frame, std::string& error) {
  m_receiveThread = std::this_thread::get_id();
  switch (NextFrame(frame)) {
    case Next::kFrame: return true;
    case Next::kEnd: error = "connection closed"; return false;
    case Next::kBroken: error = m_protocolError; return false;
  }
  return false;
}

EndReason Connection::ReceiveLoop(const std::function<void(wire::Frame&)>& onFrame) {
  m_receiveThread = std::this_thread::get_id();
  bool shared = false;
  bool shareTried = false;
  struct StopSharing {
    Connection& self;
    ~StopSharing() {
      std::lock_guard lock(self.m_rxMutex);
      self.m_shared = false;
    }
  } stopSharing{*this};
  wire::Frame frame;
  for (;;) {
    if (!shareTried && m_shareWanted.load(std::memory_order_relaxed)) {
      shareTried = true;
      shared = StartSharing();
    }
    Next next = shared ? NextFrameShared(frame) : NextFrame(frame);
    if (next == Next::kEnd) return m_closed && !m_timedOut ? EndReason::kLocalClose : EndReason::kLost;
    if (next == Next::kBroken) {
      Log(LogLevel::kWarning, "{}: {}, closing the connection", m_config.label, m_protocolError);
      SendFrame(wire::FrameType::kBye, wire::kByeProtocolError, {}, {}, m_protocolError);
      Close(true);
      return EndReason::kProtocolError;
    }
    switch (frame.type) {
      case wire::FrameType::kPing:
        SendFrame(wire::FrameType::kPong, 0, {}, {}, {});
        break;
      case wire::FrameType::kPong:
        break;
      case wire::FrameType::kBye:
        Log(LogLevel::kInfo, "{}: peer said goodbye (reason {})", m_config.label, frame.status);
        m_byeStatus = frame.status;
        Close(false);
        return EndReason::kPeerBye;
      case wire::FrameType::kResponse:
      case wire::FrameType::kUsbKeyAnswer:
        FinishAnswer(frame);
        break;
      case wire::FrameType::kHello:
      case wire::FrameType::kHelloAck:
        m_protocolError = std::string("unexpected ") + wire::FrameTypeName(frame.type);
        Log(LogLevel::kWarning, "{}: {}, closing the connection", m_config.label, m_protocolError);
        SendFrame(wire::FrameType::kBye, wire::kByeProtocolError, {}, {}, m_protocolError);
        Close(true);
        return EndReason::kProtocolError;
      default:
        onFrame(frame);
        break;
    }
  }
}

CallResult Connection::Call(wire::FrameType type, const std::string& path, const std::string& body,
                            std::chrono::milliseconds timeout) {
  const std::uint64_t id = m_config.requestCounter->fetch_add(1) + 1;
  char digits[24];
  const std::string requestId(digits, std::to_chars(digits, digits + sizeof digits, id).ptr);
  // A thread waits for one call at a time: its last call's record is used
  // again unless an answering thread still holds it.
  thread_local std::shared_ptr<PendingCall> spare;
  std::shared_ptr<PendingCall> call;
  if (spare && spare.use_count() == 1) {
    call = std::move(spare);
    call->done.store(false, std::memory_order_relaxed);
    call->result = CallResult{};
  } else {
    call = std::make_shared<PendingCall>();
  }
  {
    std::lock_guard lock(m_callsMutex);
    if (m_closed) return CallResult{ErrorCode::kNotConnected, 0, {}};
    m_calls.emplace_back(id, call);
  }
  const auto start = Clock::now();
  ErrorCode sent = SendFrame(type, 0, path, requestId, body);
  if (sent != ErrorCode::kOk) {
    std::lock_guard lock(m_callsMutex);
    TakeCallLocked(id);
    return CallResult{sent, 0, {}};
  }
  const auto deadline = start + timeout;
  const auto spinEnd = std::min(deadline, Clock::now() + kCallSpin);
  // The clock is looked at every 16 rounds only: the wait is for the flag.
  // Where it can, the caller reads the answer itself meanwhile, sparing the
  // hand-off through the receive thread; never on that thread, which reads
  // after its handler returns. A first call from another thread asks the
  // receive thread to share its reading from its next frame on.
  const bool share = !OnReceiveThread();
  if (share && !m_shareWanted.load(std::memory_order_relaxed)) m_shareWanted = true;
  bool reading = false;
  bool answered = false;
  for (unsigned round = 1; !(answered = call->done.load(std::memory_order_acquire)); ++round) {
    if (round % 16 == 0 && Clock::now() >= spinEnd) break;
    if (share && m_shared.load(std::memory_order_relaxed)) {
      ReadAnswers(*call, reading);
      if (call->done.load(std::memory_order_acquire)) continue;
    }
    std::this_thread::yield();
  }
  if (reading) {
    std::lock_guard lock(m_rxMutex);
    StopReadingLocked();
  }
  // An answer seen while spinning is read without the call's mutex: Finish
  // wrote it before the flag and may still hold the mutex, and a wait for it
  // would put this thread to sleep just as the answer is there.
  if (!answered) {
    std::unique_lock lock(call->mutex);
    if (!call->cv.wait_until(lock, deadline, [&] { return call->done.load(); })) {
      lock.unlock();
      bool removed;
      {
        std::lock_guard callsLock(m_callsMutex);
        removed = TakeCallLocked(id) != nullptr;
      }
      lock.lock();
      // Not removed: the answer is being delivered right now.
      if (removed) return CallResult{ErrorCode::kTimeout, 0, {}};
      call->cv.wait(lock, [&] { return call->done.load(); });
    }
  }
  CallResult result = std::move(call->result);
  spare = std::move(call);
  return result;
}

std::shared_ptr<Connection::PendingCall> Connection::TakeCallLocked(std::uint64_t id) {
  for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
    if (it->first != id) continue;
    std::shared_ptr<PendingCall> call = std::move(it->second);
    *it = std::move(m_calls.back());
    m_calls.pop_back();
    return call;
  }
  return nullptr;
}

void Connection::FinishAnswer(wire::Frame& frame) {
  const int status = frame.type == wire::FrameType::kResponse ? frame.status : kStatusOk;
  Finish(frame.requestId, CallResult{ErrorCode::kOk, status, std::move(frame.body)});
}

void Connection::Finish(const std::string& requestId, CallResult result) {
  std::shared_ptr<PendingCall> call;
  std::uint64_t id = 0;
  if (ParseRequestId(requestId, id)) {
    std::lock_guard lock(m_callsMutex);
    call = TakeCallLocked(id);
  }
  if (!call) {
    Log(LogLevel::kDebug, "{}: answer for request {} that nobody waits for", m_config.label, requestId);
    return;
  }
  {
    std::lock_guard lock(call->mutex);
    call->result = std::move(result);
    call->done.store(true, std::memory_order_release);
  }
  call->cv.notify_one();
}

void Connection::FailAllCalls(ErrorCode error) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<PendingCall>>> calls;
  {
    std::lock_guard lock(m_callsMutex);
    calls.swap(m_calls);
  }
  for (auto& [id, call] : calls) {
    {
      std::lock_guard lock(call->mutex);
      call->result = CallResult{error, 0, {}};
      call->done.store(true, std::memory_order_release);
    }
    call->cv.notify_one();
  }
}

void Connection::Tick(Clock::time_point now) {
  if (m_closed) return;
  const auto& t = m_config.timeouts;
  if (m_handshaking) {
    if (now > m_config.handshakeDeadline) {
      Log(LogLevel::kWarning, "{}: handshake not finished within {} ms, closing", m_config.label, t.connect.count());
      m_timedOut = true;
      Close(false);
    }
    return;
  }
  const auto silent = std::chrono::nanoseconds(Ticks(now) - m_lastReceive.load());
  if (silent > t.dead) {
    Log(LogLevel::kWarning, "{}: nothing received for {} ms, closing",
        m_config.label, std::chrono::duration_cast<std::chrono::milliseconds>(silent).count());
    m_timedOut = true;
    Close(false);
    return;
  }
  if (m_config.onUnanswered) {
    if (silent <= t.idlePing) {
      m_unansweredRaised = false;
    } else if (!m_unansweredRaised && silent > t.idlePing + t.unansweredPing) {
      m_unansweredRaised = true;
      m_config.onUnanswered();
    }
  }
  if (silent > t.idlePing && std::chrono::nanoseconds(Ticks(now) - m_lastPing.load()) > t.idlePing) {
    m_lastPing = Ticks(now);
    SendFrame(wire::FrameType::kPing, 0, {}, {}, {});
  }
}

}  // namespace msglink::detail
