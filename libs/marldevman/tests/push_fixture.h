#pragma once
// A push service of the device-management kind (its connection name and
// tenant) polling the simulator through a dispatcher, with a subscriber.

#include <mutex>
#include <thread>
#include <vector>

#include "dispatcher_fixture.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/push_service/push_service.h"

namespace marl::connection::test {

class TestPushService : public push_service::PushService {
 public:
  TestPushService() : PushService("marl.common.devman", 1) {
    m_connectionName = "marl.z.zpush";
    m_tenantId = 200;
  }
};

class PushTest : public DispatcherTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Queues items for `sid` (content = the item's name).
  void Push(int sid, int msgType, const std::vector<nlohmann::json>& items);
  void Start();
  void Stop();
  // The logged bodies of the push requests of `action`, in order.
  std::vector<nlohmann::json> Bodies(const std::string& action) const;
  std::vector<push_service::PushMessages> Deliveries() const;
  // Waits for the end of the n-th cycle; false when it did not come in time.
  bool WaitCycles(uint64_t n) const;

  std::shared_ptr<TestPushService> m_push;
  base::threading::ScopedSignalConnection m_subscription;
  mutable std::mutex m_mutex;
  std::vector<push_service::PushMessages> m_deliveries;
  std::vector<std::thread::id> m_deliveryThreads;
};

}  // namespace marl::connection::test
