#include "net_file_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <thrift/Thrift.h>
#include <zlib.h>
#include <thrift/protocol/TProtocol.h>

#include "marl/base/algorithm/tick_count.h"
#include "marl/base/filesystem/path.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/FileServer.h"

namespace marl::rpc_client {

namespace {

using marl::base::algorithm::GetTickCount;

constexpr uint32_t kSliceBytes = 2097152;
constexpr uint32_t kLimitedSliceBytes = 204800;
constexpr uint32_t kStreamBlock = 4096;
constexpr uint64_t kReportIntervalMs = 4999;
constexpr int kTunnelReadTimeoutMs = 10000;

// Closes the data source when a download ends, by any path.
struct SourceCloser {
  std::shared_ptr<IDataSource> source;
  ~SourceCloser() {
    if (source) source->close();
  }
};

void PutLe32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

uint32_t calc_crc32(uint32_t previous, const uint8_t* bytes, size_t count) {
  if (count == 0) return previous;
  return static_cast<uint32_t>(::crc32_z(previous, bytes, count));
}

SimpleDataOuput::SimpleDataOuput(const std::string& path, int expectedSize)
    : m_expectedSize(expectedSize), m_path(path) {
  m_file = std::fopen(marl::base::filesystem::Path(path).GetUtf8String().c_str(), "wb");
}

SimpleDataOuput::~SimpleDataOuput() { close(); }

int SimpleDataOuput::write(const uint8_t* bytes, int count) {
  if (!m_file || count <= 0) return 0;
  const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), m_file);
  m_written += static_cast<uint32_t>(written);
  return static_cast<int>(written);
}

bool SimpleDataOuput::close() {
  if (!m_file) return false;
  std::fflush(m_file);
  std::fclose(m_file);
  m_file = nullptr;
  return true;
}

bool SimpleDataOuput::seek(long long offset, int origin) {
  if (!m_file) return false;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return std::fseek(m_file, static_cast<long>(offset), whence) == 0;
}

SimpleDataCache::SimpleDataCache(int capacity)
    : m_capacity(std::max(capacity, 0)), m_data(new uint8_t[static_cast<size_t>(std::max(capacity, 1))]()) {}

int SimpleDataCache::write(const uint8_t* bytes, int count) {
  if (count <= 0 || m_position < 0 || m_position >= m_capacity) return 0;
  const int room = m_capacity - static_cast<int>(m_length);
  // Never past the block, whatever the position.
  const int take = std::min({count, room, m_capacity - m_position});
  if (take <= 0) return 0;
  std::memcpy(m_data.get() + m_position, bytes, static_cast<size_t>(take));
  m_position += take;
  m_length += static_cast<uint32_t>(take);
  return take;
}

bool SimpleDataCache::seek(long long offset, int origin) {
  long long position = m_position;
  if (origin == 0) {
    position = offset;
  } else if (origin == 1) {
    position += offset;
  } else if (origin == 2) {
    position = m_length;
  }
  position = std::clamp<long long>(position, 0, m_length);
  m_position = static_cast<int>(position);
  return true;
}

std::shared_ptr<INetFileClient> INetFileClient::create(bool tls) {
  if (tls) return std::make_shared<FileTranslateSSLClient>();
  return std::make_shared<NetFileClientThrift>();
}

std::shared_ptr<IDataSource> NetFileClientBase::TakeDataSource() {
  if (m_source) return m_source;
  return m_factory();
}

NetFileClientThrift::NetFileClientThrift()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.FileTranslateThriftClient")) {}

bool NetFileClientThrift::connect() {
  try {
    std::shared_ptr<ITransportInterrupter> interrupter;
    auto protocol = CreateGadgetProtocol(m_host, m_port, 0, kTunnelReadTimeoutMs, &interrupter);
    if (!protocol) {
      m_logger->Info("create protocol failed! ip:{} port:{}", m_host, m_port);
      return false;
    }
    auto transport = protocol->getTransport();
    if (!transport) {
      m_logger->Info("get transport failed! ip:{} port:{}", m_host, m_port);
      return false;
    }
    transport->open();
    if (!transport->isOpen()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) return false;
    m_protocol = protocol;
    m_interrupter = interrupter;
    return true;
  } catch (...) {
    m_logger->Info("connect failed! ip:{} port:{}", m_host, m_port);
    return false;
  }
}

long long NetFileClientThrift::download() {
  m_bWriteFailed.store(false);
  auto source = TakeDataSource();
  if (!source) return 0;
  SourceCloser closer{source};
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped || !m_protocol) return 0;
    protocol = m_protocol;
    m_bBusy = true;
  }
  struct BusyEnd {
    NetFileClientThrift* self;
    ~BusyEnd() { self->EndBusy(); }
  } busy{this};
  Download::FileServerClient client(protocol);
  Download::fileinfo info;
  try {
    client.getfileinfo(info);
  } catch (const apache::thrift::TException& e) {
    m_logger->Warn("fileverify error! {}", e.what());
    return 0;
  }
  const uint64_t start = GetTickCount();
  const uint32_t limit = m_speedLimit.load();
  uint32_t slice = limit != 0 ? kLimitedSliceBytes : kSliceBytes;
  const uint32_t total = m_totalSize.load();
  if (total != 0 && total < slice) slice = total;
  // A negative size from the server counts as 0.
  const uint64_t fileSize = static_cast<uint64_t>(std::clamp<int64_t>(info.size, 0, 0xFFFFFFFFll));
  uint64_t received = 0;
  uint32_t crc = 0;
  auto stopped = [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopped;
  };
  while (!stopped()) {
    const uint64_t ask = received + slice <= fileSize ? slice : fileSize - received;
    Download::dataslice data;
    try {
      client.getdata(data, static_cast<int32_t>(received), static_cast<int32_t>(ask));
    } catch (const std::exception& e) {
      m_logger->Info("get data exception:{}", e.what());
      break;
    } catch (...) {
      m_logger->Info("get data exception!");
      break;
    }
    if (data.size <= 0) break;
    // Bytes past the asked range are not the file's: a slice counts up to what was asked.
    const size_t count = std::min<size_t>({static_cast<size_t>(data.size), data.data.size(), static_cast<size_t>(ask)});
    if (count > 0 && source->write(reinterpret_cast<const uint8_t*>(data.data.data()), static_cast<int>(count)) <= 0) {
      m_logger->Info("write file failed! {}", errno);
      m_bWriteFailed.store(true);
      break;
    }
    crc = calc_crc32(crc, reinterpret_cast<const uint8_t*>(data.data.data()), count);
    received += count;
    m_received.store(static_cast<uint32_t>(received));
    if (limit != 0) {
      const uint64_t elapsed = GetTickCount() - start;
      if (elapsed != 0) {
        const int64_t expected = static_cast<int64_t>(received * 1000 / limit);
        const int64_t delay = std::min<int64_t>(expected - static_cast<int64_t>(elapsed), 2000);
        if (delay >= 2) {
          m_logger->Info("flow contorl, sleep {}, {}kb/s!", delay, received * 1000 / 1024 / elapsed);
          std::unique_lock<std::mutex> lock(m_mutex);
          m_cond.wait_for(lock, std::chrono::milliseconds(delay), [this] { return m_bStopped; });
        }
      }
    }
    if (total != 0 && received >= total) break;
    if (received >= fileSize) break;  // the whole file: nothing left to ask
    if (count == 0) break;  // a slice without bytes would never end the loop
  }
  const uint64_t elapsed = GetTickCount() - start;
  const double speed = elapsed != 0 ? static_cast<double>(received) * 1000.0 / 1024.0 / static_cast<double>(elapsed) : 0.0;
  m_logger->Info(fmt::format("recv totalsize:{}, use time:{}ms, speed:{:f}kb/s", received, elapsed, speed));
  // A whole file must match the server's checksum; a part cannot be checked.
  if (fileSize != 0 && received == fileSize && crc != static_cast<uint32_t>(info.crc32)) {
    m_logger->Warn("crc32 mismatch, file:{} received:{}", static_cast<uint32_t>(info.crc32), crc);
    return -1;
  }
  return static_cast<long long>(received);
}

bool NetFileClientThrift::upload() {
  auto source = TakeDataSource();
  if (!source) return false;
  SourceCloser closer{source};
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    protocol = m_protocol;
    if (!protocol) return false;
    if (m_bStopped) return false;
  }
  Download::FileServerClient client(protocol);
  uint64_t sent = 0;
  uint32_t crc = 0;
  uint64_t elapsed = 0;
  bool result = false;
  auto stopped = [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopped;
  };
  while (true) {
    std::string block;
    const int got = source->read(block, static_cast<int>(kSliceBytes));
    if (stopped()) break;
    if (got <= 0 || block.empty()) {
      if (sent == static_cast<uint64_t>(source->getSize())) {
        const uint64_t t0 = GetTickCount();
        try {
          result = client.verify_upload(static_cast<int32_t>(crc));
        } catch (...) {
          result = false;
        }
        elapsed += GetTickCount() - t0;
      }
      break;
    }
    const size_t count = std::min(block.size(), static_cast<size_t>(got));
    crc = calc_crc32(crc, reinterpret_cast<const uint8_t*>(block.data()), count);
    sent += count;
    const uint64_t t0 = GetTickCount();
    try {
      client.upload(block.substr(0, count));
    } catch (const std::exception& e) {
      m_logger->Info("upload failed!:{}", e.what());
      break;
    } catch (...) {
      break;
    }
    elapsed += GetTickCount() - t0;
  }
  elapsed = std::max<uint64_t>(elapsed, 1);
  if (!result) m_logger->Info("upload failed!");
  m_logger->Info("upload totalsize:{}, use time:{}ms, speed:{}kb/s", sent, elapsed, sent * 1000 / 1024 / elapsed);
  return result;
}

void NetFileClientThrift::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bStopped = true;
  if (m_interrupter) m_interrupter->interrupt();
  m_cond.notify_all();
  if (!m_bBusy) CloseLocked();
}

void NetFileClientThrift::EndBusy() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBusy = false;
  if (m_bStopped) CloseLocked();
}

void NetFileClientThrift::CloseLocked() {
  if (m_protocol) {
    try {
      if (auto transport = m_protocol->getTransport()) transport->close();
    } catch (...) {
    }
    m_protocol.reset();
  }
  m_interrupter.reset();
}

FileTranslateSSLClient::FileTranslateSSLClient()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.rpc_client.FileTranslateSSLClient")) {}

bool FileTranslateSSLClient::connect() {
  try {
    std::shared_ptr<ITransportInterrupter> interrupter;
    auto transport = CreateGadgetTlsTransport(m_port, 0, &interrupter);
    if (!transport) return false;
    {
      // A stop from now on reaches the opening transport through the interrupter.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bStopped) return false;
      m_interrupter = interrupter;
    }
    transport->open();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) {
      transport->close();
      return false;
    }
    m_transport = transport;
    return true;
  } catch (...) {
    m_logger->Info("connect failed! ip:{} port:{}", m_host, m_port);
    return false;
  }
}

long long FileTranslateSSLClient::download() {
  m_logger->Info("FileTranslateSSLClient::download");
  m_bWriteFailed.store(false);
  auto source = TakeDataSource();
  if (!source) return 0;
  SourceCloser closer{source};
  std::shared_ptr<DPXSSLSocketTransport> transport;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    transport = m_transport;
    if (!transport) return 0;
    m_bBusy = true;
  }
  struct BusyEnd {
    FileTranslateSSLClient* self;
    ~BusyEnd() { self->EndBusy(); }
  } busy{this};
  auto stopped = [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopped;
  };
  uint64_t lastReport = GetTickCount();
  const uint32_t total = m_totalSize.load();
  uint32_t received = 0;
  uint32_t crc = 0;
  std::vector<uint8_t> buffer(kStreamBlock);
  while (!stopped()) {
    if (total != 0 && received >= total) break;
    const uint32_t want = total != 0 ? std::min(kStreamBlock, total - received) : kStreamBlock;
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t got = 0;
    try {
      got = transport->read(buffer.data(), want);
    } catch (const std::exception& e) {
      m_logger->Info("read exception, {}", e.what());
      break;
    } catch (...) {
      m_logger->Info("read exception");
      break;
    }
    if (got == 0) break;
    if (source->write(buffer.data(), static_cast<int>(got)) <= 0) {
      m_logger->Info("write file failed! {}", errno);
      m_bWriteFailed.store(true);
      break;
    }
    received += got;
    m_received.store(received);
    crc = calc_crc32(crc, buffer.data(), got);
    const uint64_t now = GetTickCount();
    if (now - lastReport > kReportIntervalMs || (total != 0 && received == total)) {
      const bool done = total != 0 && received == total;
      uint8_t report[20];
      PutLe32(report, 0x1001);
      PutLe32(report + 4, 20);
      PutLe32(report + 8, done ? 4 : 3);
      PutLe32(report + 12, received);
      PutLe32(report + 16, crc);
      try {
        transport->write(report, sizeof(report));
        transport->flush();
      } catch (const std::exception& e) {
        m_logger->Info("report failed! {}", e.what());
        break;
      } catch (...) {
        m_logger->Info("report failed!");
        break;
      }
      if (done) m_logger->Info("recv data finish.");
      lastReport = now;
    }
  }
  m_logger->Info("download finish.");
  return received;
}

void FileTranslateSSLClient::stop() {
  m_logger->Info("FileTranslateSSLClient::stop");
  std::shared_ptr<DPXSSLSocketTransport> transport;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    if (m_interrupter) m_interrupter->interrupt();
    m_cond.notify_all();
    if (!m_bBusy) transport = TakeTransportLocked();
  }
  CloseTransport(transport);
  m_logger->Info("FileTranslateSSLClient::stop done");
}

void FileTranslateSSLClient::EndBusy() {
  std::shared_ptr<DPXSSLSocketTransport> transport;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBusy = false;
    if (m_bStopped) transport = TakeTransportLocked();
  }
  CloseTransport(transport);
}

std::shared_ptr<DPXSSLSocketTransport> FileTranslateSSLClient::TakeTransportLocked() {
  m_interrupter.reset();
  std::shared_ptr<DPXSSLSocketTransport> transport;
  transport.swap(m_transport);
  return transport;
}

void FileTranslateSSLClient::CloseTransport(const std::shared_ptr<DPXSSLSocketTransport>& transport) {
  // Closing joins the transport's threads: never under the lock.
  if (!transport) return;
  try {
    transport->close();
  } catch (...) {
  }
}

}  // namespace marl::rpc_client
