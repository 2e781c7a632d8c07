#pragma once

// Device management, feedback and the security audit as the audio library
// sees them: every operation records its call and runs the script
// (ScriptedModule); the signal blocks are the fakes' own, raised by the test.

#include <map>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/devman/devman.h"
#include "marl/feedback/feedback.h"
#include "marl/sm_audit/sm_audit.h"

namespace beamora::testing {

class FakeDevman : public marl::client_api::test::ScriptedModule<marl::devman::Devman> {
 public:
  marl::devman::DevmanSignals& GetSignals() override { return signals; }
  marl::devman::RegisterState GetRegisterState() override {
    return Handle<marl::devman::RegisterState>("GetRegisterState");
  }
  void UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& a0) override {
    Handle<void>("UploadAllUsbsInfo", a0);
  }
  void UploadPlugUsbsInfo(const marl::devman::UsbInfo& a0) override { Handle<void>("UploadPlugUsbsInfo", a0); }
  void UploadUnplugUsbsInfo(const std::string& a0) override { Handle<void>("UploadUnplugUsbsInfo", a0); }

  marl::devman::DevmanSignals signals;
};

class FakeFeedback : public marl::client_api::test::ScriptedModule<marl::feedback::Feedback> {
 public:
  marl::feedback::FeedbackSignals& GetSignals() override { return signals; }

  marl::feedback::FeedbackSignals signals;
};

class FakeSmAudit : public marl::client_api::test::ScriptedModule<marl::sm_audit::SmAudit> {
 public:
  void ReportEvent(int a0, std::map<std::string, std::string> a1) override { Handle<void>("ReportEvent", a0, a1); }
};

}  // namespace beamora::testing
