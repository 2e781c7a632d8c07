// Requests handed over with SendRequest, the request table and ids.
#include <pthread.h>

#include <future>
#include <set>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "manager_fixture.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace marl::connection::test {
namespace {

using Asynchronous = ManagerTest;

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(Asynchronous, PreparedRequestsCompleteOnTheEngineThread) {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> completions;  // (status, thread)
  std::vector<std::shared_ptr<Connection>> batch;
  for (int i = 0; i < 3; ++i) {
    auto connection = Create();
    connection->SetUrl(m_sim->Base("plain"));
    connection->SetDoneCallback([&](const http::HttpResponse& response) {
      std::lock_guard<std::mutex> lock(mutex);
      completions.emplace_back(response.httpCode, ThreadName());
    });
    connection->PrepareGet("/async/" + std::to_string(i));
    batch.push_back(connection);
  }
  m_manager->SendRequests({});
  m_manager->SendRequests(batch);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return completions.size() == 3;
  }));
  for (const auto& [status, thread] : completions) {
    EXPECT_EQ(status, 200);
    EXPECT_EQ(thread, "multiperform");
  }
  // Each request object can be handed over once.
  try {
    m_manager->SendRequest(batch.front());
    ADD_FAILURE() << "sent twice";
  } catch (const base::exception::MarlException& error) {
    EXPECT_EQ(error.Code(), 900400);
  }
}

TEST_F(Asynchronous, MissingCallbacksAndUnstartedStopsAreReported) {
  beamora::testing::LogCapture log;
  auto connection = Create();
  connection->SetUrl(m_sim->Base("plain"));
  connection->PrepareGet("/async/nocallback");
  m_manager->SendRequest(connection);
  EXPECT_TRUE(log.WaitFor({"signal multi perform:", "done func null"}));
  EXPECT_TRUE(log.WaitFor({"<<< Get", "/async/nocallback"}));

  auto request = std::make_unique<RequestInfo>();
  const int32_t id = m_manager->AddRequest(request);
  m_manager->StopPerform(id);
  EXPECT_TRUE(log.WaitFor("StopPerform connection is nullptr, handler: " + std::to_string(id)));
  m_manager->RemoveRequest(id);
  // A released id starts nothing.
  EXPECT_EQ(m_manager->Perform(id).curlCode, -1);
}

TEST_F(Asynchronous, IdsFromManyThreadsAreDistinct) {
  std::mutex mutex;
  std::set<int32_t> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto request = std::make_unique<RequestInfo>();
        const int32_t id = m_manager->AddRequest(request);
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ids.size(), 1600u);
  EXPECT_EQ(*ids.begin(), 1);
  for (int32_t id : ids) m_manager->RemoveRequest(id);
}

TEST_F(Asynchronous, ManagerGoneMidTransferLeavesOnlyTheDoneCallback) {
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/async/slow"}, {"kind", "hang"}, {"seconds", 10}})["done"],
            "fault");
  auto done = std::make_shared<std::promise<int>>();
  auto connection = Create();
  connection->SetUrl(m_sim->Base("plain"));
  connection->SetDoneCallback([done](const http::HttpResponse& response) { done->set_value(response.curlCode); });
  connection->PrepareGet("/async/slow");
  m_manager->SendRequest(connection);
  ASSERT_TRUE(m_sim->WaitForRequest("GET", "/async/slow").is_object());
  m_manager.reset();
  auto result = done->get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The destroyed manager's engine ended the transfer.
  EXPECT_EQ(result.get(), 42);
}

TEST_F(Asynchronous, StoppedRequestStillCompletes) {
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/async/hang"}, {"kind", "hang"}, {"seconds", 10}})["done"],
            "fault");
  auto connection = Create();
  connection->SetUrl(m_sim->Base("plain"));
  std::future<http::HttpResponse> response =
      std::async(std::launch::async, [connection] { return connection->Get("/async/hang"); });
  ASSERT_TRUE(m_sim->WaitForRequest("GET", "/async/hang").is_object());
  connection->Stop();
  ASSERT_EQ(response.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(response.get().curlCode, 42);
}

// Requests stopped mid-answer, by their abort callback and by Stop, one
// after another: each ends with 42 and leaves nothing behind (the sanitizer
// build's leak check judges the process at its end).
TEST_F(Asynchronous, StoppedRequestsLeaveNothingBehind) {
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/async/held"}, {"kind", "hang"}, {"seconds", 10}, {"count", -1}})["done"],
            "fault");
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/async/held/" + std::to_string(i);
    auto connection = Create(true);
    connection->SetUrl(m_sim->Base(i % 3 == 2 ? "verify" : "plain"));
    if (i % 3 == 2) connection->EnableMutualAuth();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const bool byCallback = i % 2 == 0;
    if (byCallback) connection->SetAbortCallback([stop] { return stop->load(); });
    std::future<http::HttpResponse> response =
        std::async(std::launch::async, [connection, path] { return connection->Get(path); });
    ASSERT_TRUE(m_sim->WaitForRequest("GET", path).is_object());
    if (byCallback) {
      *stop = true;
    } else {
      connection->Stop();
    }
    ASSERT_EQ(response.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(response.get().curlCode, 42);
  }
}

}  // namespace
}  // namespace marl::connection::test

namespace marl::connection::test {
namespace {

TEST_F(Asynchronous, AWaiterWhoseExecutorStopsLeavesTheTransferItsDescription) {
  ASSERT_EQ(m_sim->Command({{"cmd", "fault"}, {"route", "/async/late"}, {"kind", "delay_ms"}, {"ms", 500}})["done"],
            "fault");
  beamora::testing::LogCapture log;
  auto executor = std::make_shared<base::threading::ThreadPoolExecutor>("test.waiter", 1);
  std::atomic<int> received{0};
  std::promise<int> finished;
  std::promise<int> waiterEnd;
  auto connection = Create(true);  // keeps a copy of the answer in its description
  connection->SetUrl(m_sim->Base("plain"));
  connection->SetReceiveCallback([&](const char*, int size) -> size_t {
    received += size;
    return static_cast<size_t>(size);
  });
  connection->SetDoneCallback([&](const http::HttpResponse& response) { finished.set_value(response.curlCode); });
  executor->Post(
      [&] {
        try {
          connection->Get("/async/late");
          waiterEnd.set_value(0);
        } catch (const base::exception::MarlException& error) {
          waiterEnd.set_value(error.Code());
        }
      },
      "test.waiter.get");
  ASSERT_TRUE(log.WaitFor({">>> Get", "/async/late"}));
  executor->Stop();
  auto waiter = waiterEnd.get_future();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 900599);
  // The waiter gave up and released its request; the answer still arrives
  // through the transfer's callbacks.
  auto done = finished.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_GT(received.load(), 0);
}

TEST_F(Asynchronous, LifecycleEdges) {
  beamora::testing::LogCapture log;
  auto get = [&](const std::string& path) {
    auto connection = Create();
    connection->SetUrl(m_sim->Base("plain"));
    return connection->Get(path).httpCode;
  };
  // The framework's stop of the module leaves requests working.
  m_manager->OnStop();
  EXPECT_EQ(get("/life/after-stop"), 200);
  // A new engine and thread take over.
  m_manager->RefreshMultiPerform();
  EXPECT_TRUE(log.Contains("MultiPerform refresh"));
  EXPECT_EQ(get("/life/after-refresh"), 200);
  // A download without a request object has nothing to run.
  EXPECT_EQ(m_manager->CreateHttpDownload(nullptr)->DownloadFile("/x", "/tmp/unused").curlCode, -1);

  // Before its start a manager takes no work.
  HttpConnectionManagerImpl fresh;
  auto expectStopped = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "a manager that is not started took work";
    } catch (const base::exception::MarlException& error) {
      EXPECT_EQ(error.Code(), 900599);
    }
  };
  expectStopped([&] { fresh.CreateConnection(true); });
  expectStopped([&] { fresh.CreateHttpDownload(nullptr); });
  expectStopped([&] { fresh.SendRequest(nullptr); });
  expectStopped([&] { fresh.SendRequests({}); });
  expectStopped([&] { fresh.Perform(1); });
}

}  // namespace
}  // namespace marl::connection::test
