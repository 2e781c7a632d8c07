#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/log/log_manager.h"
#include "marl/rpc_client/transport/dpx_ssl_socket_transport.h"
#include "marl/rpc_client/transport/transport_interrupter.h"

namespace apache::thrift::protocol {
class TProtocol;
}

namespace marl::rpc_client {

// CRC-32 (IEEE 802.3, reflected 0xEDB88320) continued from `previous`; start with 0.
uint32_t calc_crc32(uint32_t previous, const uint8_t* bytes, size_t count);

// Where downloaded bytes go.
class IDataSource {
 public:
  virtual ~IDataSource() = default;
  virtual int reserved0() { return 0; }
  virtual int read(std::string& /*out*/, int /*maximum*/) { return 0; }
  virtual int write(const uint8_t* bytes, int count) = 0;
  virtual int getSize() = 0;
  virtual bool close() = 0;
  virtual bool seek(long long offset, int origin) = 0;
  virtual int reserved1() { return 0; }
  virtual int reserved2() { return 0; }
};

// A file opened for binary writing (created or truncated).
class SimpleDataOuput : public IDataSource {
 public:
  SimpleDataOuput(const std::string& path, int expectedSize);
  ~SimpleDataOuput() override;
  int write(const uint8_t* bytes, int count) override;
  int getSize() override { return static_cast<int>(m_written); }
  // False when there is no open file; closes it once.
  bool close() override;
  bool seek(long long offset, int origin) override;

 private:
  std::FILE* m_file = nullptr;
  uint32_t m_written = 0;
  int m_expectedSize = 0;
  std::string m_path;
};

// A fixed-size, zero-filled memory block.
class SimpleDataCache : public IDataSource {
 public:
  explicit SimpleDataCache(int capacity);
  int write(const uint8_t* bytes, int count) override;
  int getSize() override { return static_cast<int>(m_length); }
  bool close() override { return true; }
  bool seek(long long offset, int origin) override;
  const uint8_t* getData() const { return m_data.get(); }

 private:
  uint32_t m_length = 0;
  int m_capacity = 0;
  int m_position = 0;
  std::shared_ptr<uint8_t[]> m_data;
};

// A file transfer through the pod's tunnel. Call order: setServer,
// setDataSourceFactory (or setDataSource), setTotalSize, connect, download,
// stop. stop, and the size getters, may come from any thread at any time:
// during a download stop only flags and interrupts, and the downloading
// thread closes the connection when it leaves; download runs on its caller's
// thread and ends soon after a stop.
class INetFileClient {
 public:
  using DataSourceFactory = std::function<std::shared_ptr<IDataSource>()>;
  using Callback = std::function<void(int, long long)>;

  virtual ~INetFileClient() = default;
  virtual void setDataSourceFactory(DataSourceFactory factory) = 0;
  virtual void setDataSource(std::shared_ptr<IDataSource> source) = 0;
  virtual void setCallback(Callback callback) = 0;
  virtual void setServer(const std::string& host, int port) = 0;
  virtual bool connect() = 0;
  // Bytes received; -1 when a whole file does not match the server's CRC-32.
  virtual long long download() = 0;
  virtual bool upload() = 0;
  virtual void stop() = 0;
  virtual int reserved0() { return 0; }
  virtual void reserved1() {}
  virtual void setSpeedLimit(uint32_t bytesPerSecond) = 0;
  virtual void setTotalSize(uint32_t size) = 0;
  virtual bool isWriteFailed() = 0;
  virtual int getTotalSize() = 0;
  virtual int getTransferredSize() = 0;

  // FileTranslateSSLClient when `tls`, else NetFileClientThrift.
  static std::shared_ptr<INetFileClient> create(bool tls);
};

// Shared state of both clients.
class NetFileClientBase : public INetFileClient {
 public:
  void setDataSourceFactory(DataSourceFactory factory) override { m_factory = std::move(factory); }
  void setDataSource(std::shared_ptr<IDataSource> source) override { m_source = std::move(source); }
  void setCallback(Callback callback) override { m_callback = std::move(callback); }
  void setServer(const std::string& host, int port) override {
    m_host = host;
    m_port = port;
  }
  void setTotalSize(uint32_t size) override { m_totalSize.store(size); }
  bool isWriteFailed() override { return m_bWriteFailed.load(); }
  int getTotalSize() override { return static_cast<int>(m_totalSize.load()); }
  int getTransferredSize() override { return static_cast<int>(m_received.load()); }

 protected:
  // The stored source, else one from the factory (null when it gives none).
  std::shared_ptr<IDataSource> TakeDataSource();

  DataSourceFactory m_factory;
  std::shared_ptr<IDataSource> m_source;
  std::function<void()> m_unused;
  Callback m_callback;
  std::string m_host;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bStopped = false;  // guarded by m_mutex
  bool m_bBusy = false;     // a download runs; guarded by m_mutex
  std::atomic<uint32_t> m_totalSize{0};
  std::atomic<uint32_t> m_received{0};
  std::atomic<bool> m_bWriteFailed{false};
};

// Download::FileServer over the plain tunnel socket.
class NetFileClientThrift : public NetFileClientBase {
 public:
  NetFileClientThrift();
  bool connect() override;
  long long download() override;
  bool upload() override;
  void stop() override;
  void setSpeedLimit(uint32_t bytesPerSecond) override { m_speedLimit.store(bytesPerSecond); }

 private:
  void EndBusy();
  void CloseLocked();

  std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;  // guarded by m_mutex
  std::shared_ptr<ITransportInterrupter> m_interrupter;             // guarded by m_mutex
  std::atomic<uint32_t> m_speedLimit{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// A raw byte stream over TLS through the tunnel, with progress reports back.
class FileTranslateSSLClient : public NetFileClientBase {
 public:
  FileTranslateSSLClient();
  bool connect() override;
  long long download() override;
  bool upload() override { return false; }
  void stop() override;
  void setSpeedLimit(uint32_t) override {}

 private:
  void EndBusy();
  std::shared_ptr<DPXSSLSocketTransport> TakeTransportLocked();
  static void CloseTransport(const std::shared_ptr<DPXSSLSocketTransport>& transport);

  std::shared_ptr<DPXSSLSocketTransport> m_transport;     // guarded by m_mutex
  std::shared_ptr<ITransportInterrupter> m_interrupter;   // guarded by m_mutex
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
