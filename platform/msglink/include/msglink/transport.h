#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "msglink/msglink_export.h"
#include "msglink/types.h"

namespace msglink {

// One piece of a gathered write.
struct WritePiece {
  const void* data = nullptr;
  std::size_t size = 0;
};

// A connected, reliable, ordered byte stream. Read and WriteAll block; the
// library calls Read from one thread and writes from others at the same time.
// Shutdown may be called from any thread and makes pending and later Read and
// Write calls fail promptly; the stream is closed when destroyed.
class MSGLINK_EXPORT ByteStream {
 public:
  virtual ~ByteStream() = default;
  // > 0: bytes read; 0: orderly end of stream; < 0: error.
  virtual long Read(void* buffer, std::size_t length) = 0;
  // Writes everything; false on error or after Shutdown.
  virtual bool WriteAll(const void* data, std::size_t length) = 0;
  // Writes without blocking: bytes written (0 when it would block), < 0 on
  // error. Streams that cannot do this answer 0 and the library falls back to
  // WriteAll on its writer thread.
  virtual long TryWrite(const void* data, std::size_t length) {
    (void)data;
    (void)length;
    return 0;
  }
  // TryWrite of `count` pieces in order, as one write where the stream can
  // gather (a frame leaves in one segment, its body uncopied). The answer
  // counts bytes across the pieces. Streams that cannot gather keep this
  // default, which joins the pieces and calls TryWrite.
  virtual long TryWriteGather(const WritePiece* pieces, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) joined.append(static_cast<const char*>(pieces[i].data), pieces[i].size);
    return TryWrite(joined.data(), joined.size());
  }
  // A descriptor that polls readable while Read would not block, for streams
  // whose reading may move between threads (a caller may read its own
  // answer); -1 (the default): none, only Read is used.
  virtual int ReadableDescriptor() const { return -1; }
  // Read that never blocks, answered as Read does or kWouldBlock when nothing
  // is there now. Called only on streams with a ReadableDescriptor.
  static constexpr long kWouldBlock = -2;
  virtual long TryRead(void* buffer, std::size_t length) {
    (void)buffer;
    (void)length;
    return kWouldBlock;
  }
  virtual void Shutdown() = 0;
  virtual PeerInfo Peer() const = 0;  // `tls` is filled in by the library
};

// A listening endpoint. Accept blocks until a connection arrives and answers
// nullptr once Close was called (from any thread) or on a fatal error.
class MSGLINK_EXPORT StreamListener {
 public:
  virtual ~StreamListener() = default;
  virtual std::unique_ptr<ByteStream> Accept() = 0;
  virtual void Close() = 0;
  virtual std::uint16_t LocalPort() const = 0;
};

// Lets another thread abandon a connect in progress. Cancel may be called
// from any thread and any number of times, and stays in force; from then on
// WakeDescriptor (an eventfd, -1 if none could be made) is readable, so a
// transport that polls can wait on it beside its socket.
class MSGLINK_EXPORT ConnectCancel {
 public:
  ConnectCancel();
  ~ConnectCancel();
  ConnectCancel(const ConnectCancel&) = delete;
  ConnectCancel& operator=(const ConnectCancel&) = delete;

  void Cancel();
  bool IsCancelled() const;
  int WakeDescriptor() const { return m_fd; }

 private:
  int m_fd = -1;
  std::atomic<bool> m_cancelled{false};
};

// Makes streams of one socket type. Calls may come from any thread.
class MSGLINK_EXPORT Transport {
 public:
  virtual ~Transport() = default;
  // Connects within `timeout`; nullptr and `error` set on failure.
  virtual std::unique_ptr<ByteStream> Connect(const std::string& address, std::uint16_t port,
                                              std::chrono::milliseconds timeout,
                                              std::string& error) = 0;
  // The same, but gives up promptly (nullptr, `error` "cancelled") once
  // `cancel` fires. Transports that cannot be interrupted keep this default,
  // which ignores `cancel`.
  virtual std::unique_ptr<ByteStream> ConnectCancellable(const std::string& address, std::uint16_t port,
                                                         std::chrono::milliseconds timeout,
                                                         const ConnectCancel& cancel, std::string& error) {
    (void)cancel;
    return Connect(address, port, timeout, error);
  }
  // Listens on address:port (port 0: any free port).
  virtual std::unique_ptr<StreamListener> Listen(const std::string& address, std::uint16_t port,
                                                 std::string& error) = 0;
};

// Installs the transport used for `socketType` by servers and clients created
// afterwards (nullptr removes it). Type 0 (the computer's TCP sockets) is
// built in; types 1 and 2 fail with kTransportUnavailable until registered.
MSGLINK_EXPORT void RegisterTransport(int socketType, std::shared_ptr<Transport> transport);
MSGLINK_EXPORT std::shared_ptr<Transport> FindTransport(int socketType);

}  // namespace msglink
