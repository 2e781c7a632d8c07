// The exported functions against the library's own cast-transfer module,
// created through its registration and filed with the module manager.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include <gtest/gtest.h>

#include "fake_cast_transfer.h"
#include "marl/base/module/component_module.h"
#include "marl/base/result_code.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "library_module.h"


namespace marl::cast_transfer::api_test {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<CastTransfer> CreateModule() { return test::MakeLibraryModule<CastTransfer>(); }

// A listening socket on 127.0.0.1 for the test's life.
class Listener {
 public:
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value initialization leaves sin_port at 0, so bind lets the kernel pick a free port and
    // parallel runs do not collide on a fixed number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_fd, 4);
    // getsockname reads back the port that bind picked. It arrives in network byte order, so it
    // goes through ntohs before use.
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return m_port; }
  // Setting m_fd to -1 makes a second call do nothing: after an explicit Close the destructor must
  // not close a descriptor number that the process may have reused.
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Turns the end of a discovery run into a future on which a test can wait with a limit.
class Finishes final : public DiscoveryObserver {
 public:
  void onDeviceDiscoveryFinish(int code, const std::string& message) override {
    std::lock_guard lock(m_mutex);
    // A promise takes one value and throws std::future_error on the next, so the first finish is
    // kept and later ones are dropped.
    if (!m_set) m_finish.set_value({code, message});
    m_set = true;
  }
  // Call it once per observer, as get_future throws when the future has already been taken.
  std::future<std::pair<int, std::string>> Future() { return m_finish.get_future(); }

 private:
  std::mutex m_mutex;
  bool m_set = false;
  std::promise<std::pair<int, std::string>> m_finish;
};

class CastTransferApiModuleTest : public ::testing::Test {
 protected:
  // The module is started before it is registered, so an exported function does not find it half
  // ready.
  void SetUp() override {
    m_module = CreateModule();
    ASSERT_TRUE(m_module);
    m_module->OnStart();
    m_registered = std::make_unique<RegisteredModule>(m_module);
  }
  // Undoes SetUp in reverse, so the module can no longer be found when it stops. This also runs
  // after a failed ASSERT in SetUp, which is why m_module is checked for null.
  void TearDown() override {
    m_registered.reset();
    if (m_module) m_module->OnStop();
  }

  std::shared_ptr<CastTransfer> m_module;
  std::unique_ptr<RegisteredModule> m_registered;
};

TEST_F(CastTransferApiModuleTest, ParseCodeDecodesAGeneratedCodeAndAnswersEmptyForNonsense) {
  auto generated = GenerateCode("192.168.1.10");
  ASSERT_EQ(generated.code, base::result::kSuccess);
  ASSERT_FALSE(generated.value.empty());
  std::string typed = generated.value;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  // Lower case and inner blanks imitate a code typed by hand. For a code of 8 characters the space
  // and the tab go in at index 4, between the fourth and fifth character.
  typed.insert(typed.size() / 2, " \t");

  auto parsed = ParseCode(typed);
  EXPECT_EQ(parsed.code, base::result::kSuccess);
  EXPECT_EQ(parsed.message, "");
  EXPECT_EQ(parsed.value, "192.168.1.10");

  // Unreadable input counts as success with an empty value, so a caller has to look at the value
  // and not just at the code.
  auto nonsense = ParseCode("!!");
  EXPECT_EQ(nonsense.code, base::result::kSuccess);
  EXPECT_EQ(nonsense.value, "");
}

TEST_F(CastTransferApiModuleTest, DetectNetworkReachableProbesALocalPort) {
  Listener listener;
  auto open = DetectNetworkReachable("127.0.0.1", listener.Port(), 2000);
  EXPECT_EQ(open.code, base::result::kSuccess);
  EXPECT_TRUE(open.value);

  // Keeps the port number so that the second probe meets the same port once nobody listens on it.
  const int port = listener.Port();
  listener.Close();
  auto closed = DetectNetworkReachable("127.0.0.1", port, 2000);
  EXPECT_EQ(closed.code, base::result::kSuccess);  // an unreachable room is a value, not a failure
  EXPECT_FALSE(closed.value);

  // A host name is an error with a message, unlike the closed port above, which is a successful
  // call with the value false.
  auto invalid = DetectNetworkReachable("room.local", port, 2000);
  EXPECT_NE(invalid.code, base::result::kSuccess);
  EXPECT_FALSE(invalid.value);
  EXPECT_NE(invalid.message.find("not an IPv4 address"), std::string::npos);
}

TEST_F(CastTransferApiModuleTest, DiscoveryReportsItsEndToARegisteredObserver) {
  auto observer = std::make_shared<Finishes>();
  auto finish = observer->Future();
  // Registered before the start, so that a run ending at once is not missed.
  AddDiscoveryObserver(observer);

  std::promise<std::pair<int, bool>> startAnswer;
  StartDeviceDiscovery([&](int code, const std::string&, bool started) { startAnswer.set_value({code, started}); });
  auto start = startAnswer.get_future();
  ASSERT_EQ(start.wait_for(3s), std::future_status::ready);
  const auto [code, started] = start.get();
  EXPECT_EQ(code, base::result::kSuccess);
  if (started) {
    // A run ends by itself: 900200 "Discovery finish" or 900408 "Discovery timeout".
    ASSERT_EQ(finish.wait_for(30s), std::future_status::ready);
    const auto [finishCode, message] = finish.get();
    EXPECT_TRUE((finishCode == 900200 && message == "Discovery finish") ||
                (finishCode == 900408 && message == "Discovery timeout"))
        << finishCode << " " << message;
  } else {
    // Without a discovery part the module answers the neutral false and
    // never reports an end.
    EXPECT_EQ(finish.wait_for(200ms), std::future_status::timeout);
  }
  // A started run has already ended here, so this also covers stopping when nothing is running.
  StopDeviceDiscovery({});
  auto devices = GetCastDeviceInfo();
  EXPECT_EQ(devices.code, base::result::kSuccess);
  RemoveDiscoveryObserver(observer);
}

}  // namespace
}  // namespace marl::cast_transfer::api_test
