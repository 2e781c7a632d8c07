#pragma once
// The account module as a signed-in account shows it: a user folder and the
// login the test sets.

#include <mutex>
#include <string>

#include "marl/grand_account/grand_account.h"

namespace beamora::testing {

class FakeGrandAccount final : public marl::grand_account::GrandAccount {
 public:
  explicit FakeGrandAccount(marl::grand_account::LoginInfo login = {}, std::string folder = {})
      : m_login(std::move(login)), m_folder(std::move(folder)) {}

  std::string GetUserFolder() override { return m_folder; }
  marl::grand_account::GrandAccountSignals& GetSignals() override { return m_signals; }
  marl::grand_account::LoginInfo GetLoginInfo() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_loginReads;
    return m_login;
  }
  int LoginReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loginReads;
  }

 private:
  mutable std::mutex m_mutex;
  marl::grand_account::LoginInfo m_login;
  const std::string m_folder;
  int m_loginReads = 0;
  marl::grand_account::GrandAccountSignals m_signals;
};

}  // namespace beamora::testing
