#pragma once

// A BYOD session kind for the session manager's tests: records every virtual
// call by name (with the received messages), emits its signals on demand
// through the base's members, and reports state 2 in UnInit as the base
// does. Scripted answers: the host's BYOD flag, the availability state, the
// status record. Calls arrive on the logic executor; the records are read
// from the test thread under the lock.

#include <mutex>
#include <string>
#include <vector>

#include "marl/byod/session/byod_session.h"

namespace beamora::testing {

class RecordingByodSession : public marl::byod::ByodSession {
 public:
  using ByodSession::ByodSession;

  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  int Count(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (auto& call : m_calls) n += call == name ? 1 : 0;
    return n;
  }
  std::vector<marl::byod::ByodMessage> Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  // Scripted state the manager reads.
  void SetHostByodState(bool offered) { m_hostByodState = offered; }
  void SetAvailableState(marl::byod::ByodAvailableState state) { m_availableState = state; }
  void SetStatus(const marl::byod::ByodStatusInfo& status) { m_status = status; }
  void SetErrorState(marl::byod::ByodErrorState error) { m_errorState = error; }

  void Init() override { Record("Init"); }
  void UnInit() override {
    Record("UnInit");
    ByodSession::UnInit();
  }
  void StartByod() override { Record("StartByod"); }
  void StopByod(int reason) override { Record("StopByod " + std::to_string(reason)); }
  void OnRequest(const marl::byod::ByodMessage& message) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("OnRequest " + message.url);
    m_messages.push_back(message);
  }
  void ControlByod(const marl::byod::ByodStatusInfo& status) override {
    Record("ControlByod " + std::to_string(status.spkVol));
  }
  void Reconnected() override {
    Record("Reconnected");
    ByodSession::Reconnected();
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<marl::byod::ByodMessage> m_messages;
};

}  // namespace beamora::testing
