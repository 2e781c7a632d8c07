#pragma once
// A REST client of the management server over the test's dispatcher, whose
// "devman" service is one server of the simulator.

#include <memory>
#include <string>

#include "dispatcher_fixture.h"
#include "marl/devman/devman_client.h"

namespace marl::connection::test {

class ClientTest : public DispatcherTest {
 protected:
  static constexpr const char* kClientId = "cid-7";
  void SetUp() override;
  void TearDown() override;

  // The requests of `path` (any method), or that `filter` accepts, answered so far.
  std::vector<nlohmann::json> At(const std::string& path) const;
  std::vector<nlohmann::json> Logged(const std::function<bool(const nlohmann::json&)>& filter) const;
  // The MarlException code `operation` ends with on the logic executor, 0 when none.
  int CodeOf(const std::function<void()>& operation, std::string* message = nullptr);

  std::shared_ptr<common::devman::DevmanClient> m_client;
};

}  // namespace marl::connection::test
