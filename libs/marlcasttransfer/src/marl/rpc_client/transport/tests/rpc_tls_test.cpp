/*
 * Runs the TLS client stack against local Thrift servers and checks which profile layers supply
 * its trusted certificates. The cases cover a plain call, host identity, untrusted and
 * old-protocol peers, message bounds and interruption of a handshake. They share two pieces of
 * process state: the device profile, which the fixture sets for each case and puts back, and the
 * TLS factory, which a global environment creates before the first case. Client calls go through
 * CreateTlsProtocol, and the handshake starts with the first call on the opened transport, not in
 * open().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "beamora/testing/temp_profile.h"
#include "marl/base/profile/profile.h"
#include "marl/rpc_client/transport/rpc_ssl_socket_factory.h"
#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/HostInfoService.h"
#include "marl/thrift/transport/tls_exception.h"
#include "tls_test_support.h"

namespace {

using marl::testing::ServerTls;
using marl::testing::SharedPki;

TEST(EquipmentCertificates, ComeOnlyFromTheFactoryAndOemLayers) {
  const std::string factory = marl::testing::MakeTempFolder("marl-factory");
  const std::string oem = marl::testing::MakeTempFolder("marl-oem");
  const std::string store = marl::testing::MakeTempFolder("marl-store");
  {
    // The streams live in a block of their own so that both files are flushed and closed before
    // the profile is pointed at their folders.
    std::ofstream f(factory + "/factory_profile.txt");
    f << marl::testing::ProfileLine("global.corvane_equipment_cert", "A-line1\nA-line2")
      << marl::testing::ProfileLine("global.corvane_equipment_cert_2", "B")
      << marl::testing::ProfileLine("x.global.corvane_equipment_cert", "middle")
      << marl::testing::ProfileLine("global.corvane_equipment", "short");
    std::ofstream o(oem + "/oem_profile.txt");
    o << marl::testing::ProfileLine("global.corvane_equipment_cert_2", "B-oem")
      << marl::testing::ProfileLine("global.corvane_equipment_cert_3", "D");
  }
  beamora::testing::ProfileRestore restore;
  marl::profile::SetBaseFactoryPath(factory);
  marl::profile::SetOemFactoryPath(oem);
  marl::base::profile::SetProfileFolder(store);
  // Written values never become trust anchors.
  ASSERT_TRUE(marl::base::profile::ProfileSet("global.corvane_equipment_cert_9", "override"));
  ASSERT_TRUE(marl::base::profile::UserProfileSet("global.corvane_equipment_cert_8", "user"));
  // The OEM value B-oem replaces the factory's B under the same key, while the two-line value
  // keeps its inner line break. Each value ends with a newline. The key with a leading "x." and
  // the shorter key without "_cert" contribute nothing, nor do the two values written at run time.
  EXPECT_EQ(marl::rpc_client::GetEquipmentCertificates(), "A-line1\nA-line2\nB-oem\nD\n");
  EXPECT_FALSE(marl::rpc_client::IsHostIdentityRelaxed());
  // The profile is put back first, so it no longer refers to the folders when they are deleted.
  restore.Restore();
  // With an error code remove_all reports file system errors without throwing, so a folder that
  // cannot be removed does not fail the test.
  std::error_code ignored;
  for (const auto& dir : {factory, oem, store}) std::filesystem::remove_all(dir, ignored);
}

class HostInfoHandler : public HostInfoService::HostInfoServiceIf {
 public:
  void getWANIp(std::string& out) override { out = "198.51.100.2"; }
  void getPinCode(std::string& out) override { out = "0000"; }
  void getP2PSSID(std::string& out) override { out = "room"; }
};

class FileHandler : public Download::FileServerIf {
 public:
  bool fileverify(const Download::verify&) override { return true; }
  void getfileinfo(Download::fileinfo& out) override { out.size = 0; }
  // Returns as many bytes as the client asks for, with no cap of its own, so a test can make the
  // server send an answer above the client's limit.
  void getdata(Download::dataslice& out, int32_t offset, int32_t size) override {
    out.offset = offset;
    out.size = size;
    out.data.assign(static_cast<size_t>(size), 'd');
  }
  void upload(const std::string&) override {}
  bool verify_upload(int32_t) override { return true; }
  void finish() override {}
};

// The process's TLS factory is made once and keeps the trust it was made
// with, as in the product, whose factory profile is in place before the first
// connection: it is made before the first case, with the shared PKI's CA as
// the equipment certificate, whichever case would have made it first.
class TlsFactoryTrust : public ::testing::Environment {
 public:
  void SetUp() override {
    // Local to SetUp: the device profile is needed only while the factory is created, and the
    // fixture sets it again for its own cases.
    beamora::testing::ProfileRestore restore;
    marl::testing::UseDeviceProfile({});
    ASSERT_NE(marl::rpc_client::GetRpcSslSocketFactory(), nullptr);
  }
};
// Registered during static initialization, hence before the tests run. GoogleTest takes ownership
// of the environment, so nothing here may delete it; the variable exists only to carry the
// registration.
[[maybe_unused]] auto* const kTlsFactoryTrust = ::testing::AddGlobalTestEnvironment(new TlsFactoryTrust);

// TLS over TCP with the process-wide factory and the shared PKI's CA as the
// equipment certificate.
class TlsProtocol : public ::testing::Test {
 protected:
  void SetUp() override { marl::testing::UseDeviceProfile({}); }
  // Constructed with the fixture, before SetUp changes the profile, so it can hold the earlier
  // state.
  beamora::testing::ProfileRestore m_restore;

  // Makes one complete connection per call, so a profile change between two calls takes effect in
  // the second. The local interrupter lives until the call is over, because dropping it would end
  // the socket's waits. Connection and handshake errors go to the caller as exceptions.
  static std::string WanIp(int port) {
    std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
    auto protocol = marl::rpc_client::CreateTlsProtocol("127.0.0.1", port, interrupter);
    EXPECT_TRUE(protocol && interrupter);
    protocol->getTransport()->open();
    HostInfoService::HostInfoServiceClient client(protocol);
    std::string answer;
    client.getWANIp(answer);
    protocol->getTransport()->close();
    return answer;
  }
};

TEST_F(TlsProtocol, CallsAThriftServiceOverTls) {
  // Declared before the server, which gets its address, so that it is destroyed after the server.
  const auto certificate = SharedPki().Server();
  marl::testing::ThriftTestServer server(
      std::make_shared<HostInfoService::HostInfoServiceProcessor>(std::make_shared<HostInfoHandler>()),
      ServerTls::kTls, &certificate);
  EXPECT_EQ(WanIp(server.port()), "198.51.100.2");
}

TEST_F(TlsProtocol, ACertificateForAnotherAddressIsRefusedUnlessRelaxed) {
  const auto certificate = marl::testing::OtherAddressCertificate();
  marl::testing::ThriftTestServer server(
      std::make_shared<HostInfoService::HostInfoServiceProcessor>(std::make_shared<HostInfoHandler>()),
      ServerTls::kTls, &certificate);
  try {
    WanIp(server.port());
    FAIL() << "accepted";
  } catch (const apache::thrift::transport::TSSLException& e) {
    EXPECT_EQ(marl::thrift::transport::SslReasonCode(e), 134) << e.what();
  }
  // The server and its certificate stay the same; only the profile changes. The factory need not
  // be made again, because CreateTlsProtocol reads the setting for each new socket.
  marl::testing::UseDeviceProfile({{marl::rpc_client::kRelaxHostIdentityKey, "true"}});
  EXPECT_TRUE(marl::rpc_client::IsHostIdentityRelaxed());
  EXPECT_EQ(WanIp(server.port()), "198.51.100.2");
}

TEST_F(TlsProtocol, UntrustedAndOldProtocolPeersAreRefusedInTheHandshake) {
  struct Case {
    ServerTls tls;
    beamora::testing::CertificateFiles certificate;
  };
  // Each case has a single flaw: the first server speaks an accepted protocol but has an untrusted
  // certificate, the second has a good certificate but offers only the old protocol.
  for (const Case& c : {Case{ServerTls::kTls, SharedPki().Untrusted()},
                        Case{ServerTls::kTls12Only, SharedPki().Server()}}) {
    marl::testing::ThriftTestServer server(
        std::make_shared<HostInfoService::HostInfoServiceProcessor>(std::make_shared<HostInfoHandler>()), c.tls,
        &c.certificate);
    EXPECT_THROW(WanIp(server.port()), apache::thrift::transport::TSSLException);
  }
}

TEST_F(TlsProtocol, MessagesAreBounded) {
  const auto certificate = SharedPki().Server();
  marl::testing::ThriftTestServer server(
      std::make_shared<Download::FileServerProcessor>(std::make_shared<FileHandler>()), ServerTls::kTls,
      &certificate);
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  auto protocol = marl::rpc_client::CreateTlsProtocol("127.0.0.1", server.port(), interrupter);
  protocol->getTransport()->open();
  Download::FileServerClient client(protocol);
  Download::dataslice slice;
  client.getdata(slice, 0, 2 * 1024 * 1024);  // a download slice fits
  EXPECT_EQ(slice.data.size(), 2u * 1024 * 1024);
  try {
    // The answer's string length is 4194305, one above the string limit, so the protocol refuses
    // it on the length itself, with SIZE_LIMIT. The slice of 2097152 bytes above stays below both
    // limits.
    client.getdata(slice, 0, marl::rpc_client::kMaxMessageBytes + 1);
    FAIL() << "an oversized binary was accepted";
  } catch (const apache::thrift::protocol::TProtocolException& e) {
    EXPECT_EQ(e.getType(), apache::thrift::protocol::TProtocolException::SIZE_LIMIT);
  }
  // The refused answer was not read to its end, so the connection cannot carry another call.
  protocol->getTransport()->close();
}

TEST_F(TlsProtocol, TheInterrupterEndsABlockedHandshake) {
  marl::testing::SilentListener silent;
  std::shared_ptr<marl::rpc_client::ITransportInterrupter> interrupter;
  auto protocol = marl::rpc_client::CreateTlsProtocol("127.0.0.1", silent.port(), interrupter);
  // Stands outside the try block because only the TCP connection is made here, and that succeeds;
  // the wait that must be interrupted is the handshake begun by getWANIp.
  protocol->getTransport()->open();
  // The interruption holds for every later wait too, so it may come first.
  std::thread firing([interrupter] { interrupter->interrupt(); });
  const auto start = std::chrono::steady_clock::now();
  HostInfoService::HostInfoServiceClient client(protocol);
  std::string answer;
  try {
    client.getWANIp(answer);
    FAIL();
  } catch (const apache::thrift::transport::TTransportException& e) {
    EXPECT_EQ(e.getType(), apache::thrift::transport::TTransportException::INTERRUPTED) << e.what();
  }
  // Two seconds is well under kTlsHandshakeTimeoutMs (5000), so a handshake that merely timed out
  // would not pass for an interrupted one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  firing.join();
}

}  // namespace
