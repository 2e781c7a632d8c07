#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "keeper.h"
#include "msglink/transport.h"
#include "tls.h"
#include "wire.h"

namespace msglink::detail {

enum class EndReason {
  kLocalClose,     // Close() was called here
  kPeerBye,        // the peer said goodbye
  kLost,           // end of stream, I/O error or dead-link time-out
  kProtocolError,  // the peer broke the wire format
};

const char* EndReasonText(EndReason reason);

// One framed connection over a byte stream, optionally TLS. The owner's
// thread runs the handshake (ReadFrame/SendFrame) and then ReceiveLoop; an
// internal writer thread takes over writes that would block, so SendFrame
// never waits for the peer (only, from threads other than the receiving
// one, for the outgoing queue to drop below its bound). Pings, the dead-link
// time-out and the handshake deadline are enforced from the keeper thread.
class Connection final : public Tickable, public std::enable_shared_from_this<Connection> {
 public:
  struct Config {
    std::size_t maxFrameSize = kDefaultMaxFrameSize;
    Timeouts timeouts;  // normalised
    std::string label;  // for log lines, e.g. "server 4294967296"
    std::shared_ptr<std::atomic<std::uint64_t>> requestCounter;
    // End of the handshake phase; unset: creation + timeouts.connect.
    Clock::time_point handshakeDeadline{};
    // Called from the keeper thread, once per silence, when nothing arrived
    // for timeouts.idlePing + timeouts.unansweredPing (a ping went
    // unanswered); must not block. Unset: not watched.
    std::function<void()> onUnanswered;
  };

  static std::shared_ptr<Connection> Create(std::unique_ptr<ByteStream> stream, Config config);
  ~Connection();

  // TLS handshake (blocking, bounded by the handshake deadline).
  bool StartTls(const TlsContext& context, std::string& error);
  // Reads the next frame during the handshake phase; false when the stream
  // ended or the peer broke the format.
  bool ReadFrame(wire::Frame& frame, std::string& error);
  // Ends the handshake phase: from now on the dead-link rules apply.
  void HandshakeDone();

  ErrorCode SendFrame(wire::FrameType type, std::int32_t status, const std::string& path,
                      const std::string& requestId, const std::string& body);

  // Runs until the connection ends. Requests, notifications, usb-key requests
  // and any frame the connection does not handle itself go to `onFrame`.
  EndReason ReceiveLoop(const std::function<void(wire::Frame&)>& onFrame);

  // Sends `type` (request or usb-key request) and waits for the matching
  // answer until `timeout`.
  CallResult Call(wire::FrameType type, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout);

  // Closes the stream; with `flush`, first waits briefly for queued frames
  // to leave. Fails waiting calls with kClosed. Any thread; idempotent.
  void Close(bool flush);
  bool IsClosed() const { return m_closed.load(); }
  // How long nothing has arrived.
  Clock::duration Silence() const;
  // The reason code of the peer's goodbye (after ReceiveLoop answered kPeerBye).
  std::int32_t ByeStatus() const { return m_byeStatus.load(); }

  PeerInfo Peer() const;
  // Why TLS failed on this connection (a peer's alert, say); empty if it did not.
  std::string TlsError() const;
  const std::string& Label() const { return m_config.label; }

  void Tick(Clock::time_point now) override;

 private:
  struct PendingCall {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable cv;
    CallResult result;
  };

  Connection(std::unique_ptr<ByteStream> stream, Config config);
  void WriterLoop();
  ErrorCode SubmitLocked(std::string&& bytes);
  void MakeRoom();
  bool ReadMore();
  enum class Next { kFrame, kEnd, kBroken };
  Next NextFrame(wire::Frame& frame);
  // The frame at the front of the buffer (kFrame consumes it); kNeedMore
  // when it is incomplete; else the stream broke the format.
  wire::DecodeStatus DecodeBuffered(wire::Frame& frame);
  // Shared reading: see m_shared.
  bool StartSharing();
  Next NextFrameShared(wire::Frame& frame);
  void WaitReadable();
  void ReadAnswers(const PendingCall& mine, bool& reading);
  void StopReadingLocked();
  void FinishAnswer(wire::Frame& frame);
  void Finish(const std::string& requestId, CallResult result);
  // Takes the call of `id` out of m_calls (caller holds m_callsMutex).
  std::shared_ptr<PendingCall> TakeCallLocked(std::uint64_t id);
  void FailAllCalls(ErrorCode error);
  bool OnReceiveThread() const { return std::this_thread::get_id() == m_receiveThread.load(); }

  std::unique_ptr<ByteStream> m_stream;
  Config m_config;
  std::unique_ptr<TlsSession> m_tls;

  // Outgoing side; m_sendMutex also guards the TLS session.
  mutable std::mutex m_sendMutex;
  std::condition_variable m_writerCv;
  std::condition_variable m_spaceCv;
  std::deque<std::string> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_writerBusy = false;
  bool m_stopWriter = false;
  std::thread m_writer;

  // Incoming side: the receive thread's, and while m_shared also a waiting
  // caller's, under m_rxMutex.
  std::vector<char> m_rx;
  std::size_t m_rxBegin = 0;
  std::size_t m_rxEnd = 0;
  std::string m_protocolError;
  std::atomic<std::thread::id> m_receiveThread{};

  // Shared reading, on plain streams that can be polled, once a call was
  // made from another thread than the receive thread (a stream only
  // notifications or answers pass keeps its cheaper blocking reads): the
  // receive thread waits on m_epoll (the stream and m_wakeFd) rather than in
  // Read. A caller waiting for its answer may take the
  // reading over: it takes the stream out of m_epoll's interest, so that the
  // receive thread sleeps on, and reads and finishes the answers at the front
  // itself. Any other frame, the stream's end or a broken frame is left in
  // the buffer for the receive thread, which the caller then wakes, as it
  // does when it hands the reading back.
  std::mutex m_rxMutex;
  std::atomic<bool> m_shareWanted{false};
  std::atomic<bool> m_shared{false};
  bool m_callerReading = false;  // the stream is out of m_epoll's interest
  bool m_dispatching = false;    // the receive thread handles a frame it took
  bool m_rxEnded = false;        // a read met the end of the stream or an error
  int m_readFd = -1;  // the stream's ReadableDescriptor
  int m_epoll = -1;
  int m_wakeFd = -1;

  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_timedOut{false};  // closed by the keeper: counts as a loss
  std::atomic<bool> m_handshaking{true};
  std::atomic<std::int64_t> m_lastReceive;  // steady clock ns
  std::atomic<std::int64_t> m_lastPing{0};
  std::atomic<std::int32_t> m_byeStatus{0};
  bool m_unansweredRaised = false;  // keeper thread only
  Clock::time_point m_created;

  // Calls waiting for their answer, by request id; few at a time, so a flat
  // list searched from its end (the newest call) beats a tree.
  std::mutex m_callsMutex;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<PendingCall>>> m_calls;
};

}  // namespace msglink::detail
