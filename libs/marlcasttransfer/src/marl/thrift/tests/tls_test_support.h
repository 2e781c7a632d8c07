#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TProcessor.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransport.h>

#include "beamora/testing/test_pki.h"

namespace marl::testing {

// The process's shared test PKI; its CA is the equipment certificate of the
// device profile written by UseDeviceProfile (and of the room hosts' trust).
const beamora::testing::TestPki& SharedPki();
// From SharedPki(), made once: a server certificate for another address
// (10.9.8.7 only), and a self-signed RSA 2048 CA for encryption.
const beamora::testing::CertificateFiles& OtherAddressCertificate();
const beamora::testing::CertificateFiles& EncryptionCa();

// Writes a factory defaults list with `entries` into a fresh folder and makes
// it the profile store's factory folder (no OEM folder); the equipment CA of
// SharedPki() is always included unless `withEquipmentCa` is false. A test
// that calls it holds a beamora::testing::ProfileRestore from before.
void UseDeviceProfile(const std::vector<std::pair<std::string, std::string>>& entries, bool withEquipmentCa = true);
// A "key = value" line of a profile list, escaped.
std::string ProfileLine(const std::string& key, const std::string& value);
std::string MakeTempFolder(const char* stem);

// How a test server speaks: plain TCP, TLS as it comes (1.3), TLS 1.2 only.
enum class ServerTls { kNone, kTls, kTls12Only };

// A Thrift server (threaded, buffered, binary) on a free port of 127.0.0.1.
class ThriftTestServer {
 public:
  ThriftTestServer(std::shared_ptr<apache::thrift::TProcessor> processor, ServerTls tls,
                   const beamora::testing::CertificateFiles* certificate = nullptr);
  ~ThriftTestServer();
  int port() const { return m_port; }

 private:
  std::shared_ptr<apache::thrift::server::TThreadedServer> m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Echoes every byte back on each accepted connection.
class EchoTestServer {
 public:
  EchoTestServer(ServerTls tls, const beamora::testing::CertificateFiles* certificate = nullptr);
  ~EchoTestServer();
  int port() const { return m_port; }

 private:
  std::shared_ptr<apache::thrift::transport::TServerSocket> m_socket;
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<apache::thrift::transport::TTransport>> m_clients;
  std::vector<std::thread> m_workers;
  int m_port = 0;
};

// A TCP listener on 127.0.0.1 that never accepts: connections complete in the
// kernel and then hear nothing.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace marl::testing
