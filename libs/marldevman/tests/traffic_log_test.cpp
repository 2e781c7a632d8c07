// What the dumps and the client's debug log write, and what they never write.
#include "beamora/testing/log_capture.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "marl/base/log/log_functions.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::connection::test {
namespace {

// The log level is static state of LogManager, so this fixture raises it for one test and lowers
// it again afterwards; both overrides also have to call the ones of ManagerTest.
class TrafficLog : public ManagerTest {
 protected:
  void SetUp() override {
    // Raised before the base fixture starts, so that what happens in its SetUp is already logged
    // at debug level.
    base::log::LogManager::SetLevel(base::log::Level::kDebug);
    ManagerTest::SetUp();
  }
  void TearDown() override {
    ManagerTest::TearDown();
    // Sets the fixed level kInfo, not the level found in SetUp, so a test that follows this one
    // begins at kInfo.
    base::log::LogManager::SetLevel(base::log::Level::kInfo);
  }
};

TEST_F(TrafficLog, CredentialsKeysAndPassPhraseNeverReachALog) {
  beamora::testing::LogCapture log(20000);
  m_manager->GetFactory()->EnableDebugLog(true);
  // Each value carries a marker of its own, so a hit in the log tells through the streamed name
  // which header leaked.
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"Authorization", "Bearer auth-secret-1"}, {"Z-Authorization", "appid=\"qds\",sign=\"zsign-secret-2\""},
      {"X-Z-Token", "token-secret-3"},           {"x-zx-access-token", "access-secret-4"},
      {"Cookie", "session=cookie-secret-5"},     {"X-Upload-Token", "upload-secret-6"}};
  for (const char* role : {"plain", "verify"}) {
    auto connection = Create(true);
    connection->SetUrl(m_sim->Base(role));
    connection->EnableMutualAuth();
    for (const auto& [name, value] : secrets) connection->AddHeader(name, value);
    connection->SetBody(std::string(R"({"x":1})"), "application/json");
    EXPECT_EQ(connection->Post("/log/secret").curlCode, 0);
  }
  // The log has to be seen to hold the requests before it is read: the checks for absence below
  // would also pass on a log still empty.
  ASSERT_TRUE(log.WaitFor({"<<< Post", "/log/secret"}));
  const std::string all = log.All();
  EXPECT_NE(all.find("[http]"), std::string::npos) << "the client's own lines go to the log \"http\"";
  // The header's name with a masked value shows that the headers were dumped at all, so the
  // missing values come from masking and not from a missing dump.
  EXPECT_NE(all.find("Z-Authorization: ***"), std::string::npos);
  for (const auto& [name, value] : secrets) EXPECT_EQ(all.find(value), std::string::npos) << name;
  // The key's own lines and its pass phrase stay out as well.
  EXPECT_EQ(all.find(beamora::testing::TestPki::KeyPassword()), std::string::npos);
  const std::string key = beamora::testing::TestPki::ReadFile(s_pki->EncryptedClientKey());
  // Skips the file's first line, which names only the kind of key, and takes up to 40 characters
  // of what follows as a sample to search for.
  const std::string keyLine = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(all.find(keyLine), std::string::npos);
  // Neither does the simulator's own log of what it received.
  for (const auto& line : m_sim->Lines()) {
    for (const auto& [name, value] : secrets) EXPECT_EQ(line.find(value), std::string::npos) << name;
  }
}

TEST_F(TrafficLog, BodiesAreCutAfter30000Characters) {
  // The two sizes lie on either side of the limit: 30000 characters are the longest body written
  // whole, 30001 the shortest one cut.
  for (const size_t size : {size_t{30000}, size_t{30001}}) {
    SCOPED_TRACE(size);
    // Each size needs a capture of its own: the first run's dump ends in "qZ", which the second
    // run must not show.
    beamora::testing::LogCapture log(200);
    // The body is size - 1 times 'q' and a closing 'Z', so the last character alone tells whether
    // the end was written.
    const std::string body(size - 1, 'q');
    auto connection = Create(true);
    connection->SetUrl(m_sim->Base("plain"));
    connection->SetBody(body + "Z", "text/plain");
    EXPECT_EQ(connection->Post("/log/body").curlCode, 0);
    const std::string all = log.All();
    if (size == 30000) {
      EXPECT_NE(all.find(body + "Z"), std::string::npos);
    } else {
      // For 30001 the body is 30000 times 'q' and then 'Z'. The cut keeps 30000 characters, here
      // 29999 and one more 'q', and puts "..." where the 'Z' was.
      EXPECT_NE(all.find(body.substr(0, 29999) + "q..."), std::string::npos);
      EXPECT_EQ(all.find("qZ"), std::string::npos);
    }
  }
  // Without the copy switch only the header dump is written.
  beamora::testing::LogCapture log(200);
  auto quiet = Create(false);
  quiet->SetUrl(m_sim->Base("plain"));
  quiet->SetBody(std::string("quiet-body-text"), "text/plain");
  EXPECT_EQ(quiet->Post("/log/quiet").curlCode, 0);
  // Waiting for the header dump first gives the next check its meaning: the request was logged,
  // yet without its body.
  EXPECT_TRUE(log.WaitFor({">>> Post", "/log/quiet"}));
  EXPECT_FALSE(log.Contains("quiet-body-text"));
  // The switch holds for the object's first run only: the next one dumps its bodies.
  quiet->SetUrl(m_sim->Base("plain"));
  quiet->SetBody(std::string("second-run-body"), "text/plain");
  EXPECT_EQ(quiet->Post("/log/again").curlCode, 0);
  EXPECT_TRUE(log.WaitFor("second-run-body")) << log.All();
}

TEST_F(TrafficLog, ClientLogHasItsOwnFileSizedFromTheProfile) {
  auto limits = marl::log::GetLogLimits("http");
  EXPECT_TRUE(limits.ownFile);
  EXPECT_EQ(limits.fileKiB, 10240);
  EXPECT_EQ(limits.files, 2);
  // Changed values apply when a manager is next made.
  base::profile::ProfileSet("global.http.log_size", 3);
  base::profile::ProfileSet("global.http.log_nums", 4);
  HttpConnectionManagerImpl next;
  // The limits are a copy taken at the call, so they are fetched again after the new manager is
  // made. A log_size of 3 comes back as 30 KiB, ten for each unit, while log_nums is taken as it
  // stands.
  limits = marl::log::GetLogLimits("http");
  EXPECT_EQ(limits.fileKiB, 30);
  EXPECT_EQ(limits.files, 4);
}

TEST_F(TrafficLog, ClientLinesGoToTheLevelTheyCarry) {
  beamora::testing::LogCapture log(200);
  const std::string error = "client-error-line";
  // The callback is static and takes a pointer with a length, so the test can call it directly,
  // without a client or a transfer.
  HttpConnectionManagerImpl::HttpLogCallback(http::LogEvent::Err, error.data(), static_cast<int32_t>(error.size()));
  const std::string dropped = "client-level-4-line";
  // The cast forces a level of 4, for which no line may be written.
  HttpConnectionManagerImpl::HttpLogCallback(static_cast<http::LogEvent>(4), dropped.data(),
                                             static_cast<int32_t>(dropped.size()));
  // A negative length must drop the line too. It reuses the text of the call above, so the one
  // check for absence at the end covers both cases.
  HttpConnectionManagerImpl::HttpLogCallback(http::LogEvent::Info, dropped.data(), -1);
  EXPECT_TRUE(log.WaitFor({"[error]", "[http]", error}));
  EXPECT_FALSE(log.Contains(dropped));
}

}  // namespace
}  // namespace marl::connection::test
