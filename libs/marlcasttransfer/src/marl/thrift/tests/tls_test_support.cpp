/*
 * Runs the servers and the test data that the TLS socket tests connect to. The Thrift and echo
 * servers both take their listening socket from one helper that chooses plain TCP or TLS, bind a
 * port the kernel picks, and have that port ready when their constructors return. Their
 * destructors unblock the background threads before joining them. Certificates come from one
 * shared PKI, and its CA is also what the device profile lists as the equipment certificate unless
 * a test leaves it out.
 */
#include "tls_test_support.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSSLServerSocket.h>
#include <thrift/transport/TSSLSocket.h>

#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"

namespace marl::testing {
namespace {

using namespace apache::thrift;
using beamora::testing::RunCommand;

using beamora::testing::RunOpenssl;

// Server-side factory with access to its context, for the TLS 1.2 limit.
class ServerFactory : public transport::TSSLSocketFactory {
 public:
  // Deriving from the factory gives access to its protected ctx_. The server asks clients for no
  // certificate; it only presents its own. kTls keeps the default upper protocol limit, while
  // kTls12Only lowers it to TLS 1.2.
  ServerFactory(ServerTls tls, const beamora::testing::CertificateFiles& certificate)
      : TSSLSocketFactory(transport::SSLTLS) {
    server(true);
    authenticate(false);
    loadCertificate(certificate.certificate.c_str());
    loadPrivateKey(certificate.privateKey.c_str());
    if (tls == ServerTls::kTls12Only) SSL_CTX_set_max_proto_version(ctx_->get(), TLS1_2_VERSION);
  }
};

std::shared_ptr<transport::TServerSocket> MakeServerSocket(ServerTls tls,
                                                           const beamora::testing::CertificateFiles* certificate) {
  // Port 0 lets the kernel choose a free port, so parallel tests don't collide.
  if (tls == ServerTls::kNone) return std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
  if (certificate == nullptr) throw std::logic_error("a TLS server needs a certificate");
  return std::make_shared<transport::TSSLServerSocket>("127.0.0.1", 0,
                                                       std::make_shared<ServerFactory>(tls, *certificate));
}

// The port reads as 0 until the server thread has begun listening, so this polls for up to 10
// seconds and throws if nothing changes.
int WaitForPort(const transport::TServerSocket& socket) {
  if (!beamora::testing::WaitUntil([&] { return socket.getPort() != 0; }, std::chrono::seconds(10))) {
    throw std::runtime_error("server did not listen");
  }
  return socket.getPort();
}

}  // namespace

std::string MakeTempFolder(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards. Nothing here removes the folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

const beamora::testing::TestPki& SharedPki() { return beamora::testing::SharedTestPki(); }

const beamora::testing::CertificateFiles& OtherAddressCertificate() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const beamora::testing::CertificateFiles files = SharedPki().ServerFor("10.9.8.7");
  return files;
}

const beamora::testing::CertificateFiles& EncryptionCa() {
  static const beamora::testing::CertificateFiles files = SharedPki().RsaCa("Beamora Test Encryption CA");
  return files;
}

// Escaping keeps a multi-line value such as a PEM on one line. Key k with the value a, newline, b
// becomes k = a\nb, with a backslash and an n in place of the line break. The key is written as it
// is.
std::string ProfileLine(const std::string& key, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += c;
    }
  }
  return key + " = " + escaped + "\n";
}

void UseDeviceProfile(const std::vector<std::pair<std::string, std::string>>& entries, bool withEquipmentCa) {
  // One folder serves the whole process. Each call truncates the list, so entries of an earlier
  // call don't carry over.
  static const beamora::testing::TempDir dir("marl-device-profile");
  const std::string folder = dir.path.string();
  std::ofstream out(folder + "/factory_profile.txt", std::ios::trunc);
  if (withEquipmentCa) out << ProfileLine("global.corvane_equipment_cert", SharedPki().CaPem());
  for (const auto& [key, value] : entries) out << ProfileLine(key, value);
  // Closing flushes the list to disk before the profile store is pointed at the folder.
  out.close();
  marl::profile::SetBaseFactoryPath(folder);
  marl::profile::SetOemFactoryPath("");
}

ThriftTestServer::ThriftTestServer(std::shared_ptr<TProcessor> processor, ServerTls tls,
                                   const beamora::testing::CertificateFiles* certificate) {
  auto socket = MakeServerSocket(tls, certificate);
  m_server = std::make_shared<server::TThreadedServer>(processor, socket,
                                                       std::make_shared<transport::TBufferedTransportFactory>(),
                                                       std::make_shared<protocol::TBinaryProtocolFactory>());
  // The thread holds its own reference to the server. An exception leaving the thread function
  // would terminate the process, so it is swallowed here.
  m_thread = std::thread([server = m_server] {
    try {
      server->serve();
    } catch (...) {
    }
  });
  m_port = WaitForPort(*socket);
}

ThriftTestServer::~ThriftTestServer() {
  // stop() has to come first: serve() runs until then, and join() would wait for it.
  m_server->stop();
  m_thread.join();
}

EchoTestServer::EchoTestServer(ServerTls tls, const beamora::testing::CertificateFiles* certificate) {
  m_socket = MakeServerSocket(tls, certificate);
  // Listening on the constructor's thread makes the port known at once, and early clients queue
  // until the acceptor runs.
  m_socket->listen();
  m_port = m_socket->getPort();
  m_acceptor = std::thread([this] {
    for (;;) {
      std::shared_ptr<transport::TTransport> client;
      try {
        client = m_socket->accept();
      } catch (...) {
        // The destructor's interrupt() makes accept() throw, which is how this loop ends.
        return;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_clients.push_back(client);
      m_workers.emplace_back([client] {
        std::vector<uint8_t> buffer(64 * 1024);
        try {
          for (;;) {
            uint32_t n = client->read(buffer.data(), static_cast<uint32_t>(buffer.size()));
            // A read of 0 bytes means that the client has closed.
            if (n == 0) break;
            client->write(buffer.data(), n);
            client->flush();
          }
        } catch (...) {
        }
        try {
          client->close();
        } catch (...) {
        }
      });
    }
  });
}

EchoTestServer::~EchoTestServer() {
  // First wake the acceptor and the workers blocked in a read. Once the acceptor is joined no new
  // worker can appear, so the list taken afterwards is complete. The listening socket closes last.
  m_socket->interrupt();
  m_socket->interruptChildren();
  m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    workers.swap(m_workers);
  }
  for (auto& w : workers) w.join();
  m_socket->close();
}

SilentListener::SilentListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so bind() picks a free one, and getsockname() then writes it back into
  // address. The order of the chain matters, and the first failing call ends it.
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("silent listener");
  }
  m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace marl::testing
