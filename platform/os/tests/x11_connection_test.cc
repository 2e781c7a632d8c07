#include "beamora/testing/fixture.h"
#include "beamora/os/x11_connection.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"

namespace {

using beamora::os::X11Connection;
using beamora::os::X11Status;

class X11ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = beamora::testing::XvfbServer::Start(&error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE(std::string("Xvfb cannot start here: ") + error);
    X11Connection::SetDisplayName(server_->display_name());
  }
  void TearDown() override { X11Connection::SetDisplayName(""); }
  std::unique_ptr<beamora::testing::XvfbServer> server_;
};

TEST(X11ConnectionNoServerTest, StartsFailAtOnceWithACode) {
  X11Connection::SetDisplayName(":54321");
  const auto start = std::chrono::steady_clock::now();
  X11Status status = X11Status::kOk;
  EXPECT_EQ(X11Connection::ForCurrentThread(&status), nullptr);
  EXPECT_EQ(status, X11Status::kConnectFailed);
  // Xlib's own connect runs on real time: the bound only tells an answer at
  // once from a wait or retries for the server, and the figure is printed.
  EXPECT_LT(beamora::testing::Measured("failed connect", start), std::chrono::seconds(5));

  X11Connection::SetDisplayName("");
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(X11Connection::ForCurrentThread(&status), nullptr);
  EXPECT_EQ(status, X11Status::kNoDisplay);
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(X11ConnectionTest, OneConnectionPerThread) {
  X11Status status = X11Status::kConnectFailed;
  X11Connection* mine = X11Connection::ForCurrentThread(&status);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(status, X11Status::kOk);
  EXPECT_EQ(X11Connection::ForCurrentThread(), mine);
  EXPECT_NE(mine->xcb(), nullptr);
  EXPECT_EQ(mine->display_name(), server_->display_name());
  Display* other = nullptr;
  std::thread([&other] {
    X11Connection* c = X11Connection::ForCurrentThread();
    other = c ? c->display() : nullptr;
  }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine->display());
}

TEST_F(X11ConnectionTest, ProtocolErrorsAreRecordedNotFatal) {
  X11Connection* c = X11Connection::ForCurrentThread();
  ASSERT_NE(c, nullptr);
  XMapWindow(c->display(), 0x1fffffe);
  EXPECT_TRUE(c->Sync());
  const auto error = c->TakeError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, BadWindow);
  EXPECT_EQ(error->resource_id, 0x1fffffeu);
  EXPECT_FALSE(c->TakeError());
  EXPECT_FALSE(c->IsBroken());
}

TEST_F(X11ConnectionTest, LostServerBreaksTheConnectionWithoutExiting) {
  X11Connection* c = X11Connection::ForCurrentThread();
  ASSERT_NE(c, nullptr);
  server_->Stop();
  EXPECT_FALSE(c->Sync());
  EXPECT_TRUE(c->IsBroken());
  X11Status status = X11Status::kOk;
  EXPECT_EQ(X11Connection::ForCurrentThread(&status), nullptr);
  EXPECT_EQ(status, X11Status::kConnectionLost);
}

}  // namespace
