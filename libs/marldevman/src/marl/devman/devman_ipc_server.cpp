#include "devman_ipc_server.h"

#include <functional>
#include <memory>
#include <string>

#include "devman_ipc_records.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman.h"

namespace marl::devman {

namespace {

using app_communication::AppHelper;
using app_communication::Reply;
using base::threading::Fiber;

const std::string kPath = "/marl/devman/Devman/";

std::shared_ptr<Devman> Module() {
  auto module = base::module::ModuleManager::GetInstance()->TryGet<Devman>(true).lock();
  if (!module) throw base::exception::MarlException(base::result::kModuleNotInitText, base::result::kModuleNotInit);
  return module;
}

std::string HostArgument(const std::string& body) {
  std::string host;
  base::json::GetJsonValue(base::json::Parse(body), "host", host);
  return host;
}

// Runs `work` (the module, the request body → the reply text) on the logic
// executor and answers the request from there.
AppHelper::Handler Serve(const std::string& operation, std::function<std::string(Devman&, const std::string&)> work) {
  return [operation, work](const std::string& body, std::shared_ptr<Reply> reply) {
    Fiber::Async(
        [operation, work, body, reply] {
          try {
            reply->Send(work(*Module(), body));
          } catch (...) {
            const auto failure = base::exception::detail::HandleExceptionInfo(
                std::current_exception(), "DevmanIpcServer." + operation, "marl.common.devman");
            reply->Fail(failure.Code(), failure.what());
          }
        },
        Fiber::GetLogicExecutor(), "DevmanIpcServer." + operation);
  };
}

}  // namespace

DevmanIpcServer::DevmanIpcServer() {
  std::shared_ptr<AppHelper> helper;
  std::shared_ptr<Devman> module;
  try {
    helper = app_communication::ipc::Helper();
    module = Module();
  } catch (const std::exception&) {
    return;
  }
  auto logger = base::log::LogManager::GetCommonLogger("marl.common.devman");
  std::weak_ptr<AppHelper> weakHelper = helper;
  m_connections.emplace_back(module->GetSignals().onDispatcherHostChanged.Connect(
      [weakHelper](const std::string& host) {
        auto helper = weakHelper.lock();
        if (!helper) return;
        const nlohmann::json message{{"signal", "onDispatcherHostChanged"}, {"data", {{"host", host}}}};
        helper->Publish(kPath + "GetSignals", serialize::ToJsonString(message));
      },
      Fiber::GetLogicExecutor(), "DevmanIpcServer.onBusyStatusChanged"));

  const auto text = [](const std::string& value) { return serialize::ToJsonString(nlohmann::json(value)); };
  helper->RegisterHandler(kPath + "GetDispatcherHost", Serve("GetDispatcherHost", [text](Devman& m, const std::string&) {
                            return text(m.GetDispatcherHost());
                          }));
  helper->RegisterHandler(kPath + "SetDispatcherHost", Serve("SetDispatcherHost", [](Devman& m, const std::string& body) {
                            m.SetDispatcherHost(HostArgument(body));
                            return std::string();
                          }));
  helper->RegisterHandler(kPath + "GetDevmanDispatcherHost",
                          Serve("GetDevmanDispatcherHost",
                                [text](Devman& m, const std::string&) { return text(m.GetDevmanDispatcherHost()); }));
  helper->RegisterHandler(kPath + "SetDevmanDispatcherHost",
                          Serve("SetDevmanDispatcherHost", [](Devman& m, const std::string& body) {
                            m.SetDevmanDispatcherHost(HostArgument(body));
                            return std::string();
                          }));
  helper->RegisterHandler(kPath + "FinishFeedbackUpload",
                          Serve("FinishFeedbackUpload", [logger](Devman& m, const std::string& body) {
                            const nlohmann::json json = base::json::Parse(body);
                            // The contact text is the user's own: never in a log.
                            nlohmann::json logged = json;
                            if (logged.contains("feedback") && logged["feedback"].is_object() &&
                                logged["feedback"].contains("contactInfo")) {
                              logged["feedback"]["contactInfo"] = "***";
                            }
                            logger->Info("FinishFeedbackUpload: {}", serialize::ToJsonString(logged));
                            Feedback feedback;
                            app_communication::ipc::ReadMember(json, "feedback", feedback);
                            m.GetSignals().onFeedbackUpload(feedback);
                            return std::string();
                          }));
  helper->RegisterHandler(kPath + "FinishAlarmUpload",
                          Serve("FinishAlarmUpload", [logger](Devman& m, const std::string& body) {
                            logger->Info("FinishAlarmUpload: {}", body);
                            const nlohmann::json json = base::json::Parse(body);
                            AlarmInfo alarm;
                            app_communication::ipc::ReadMember(json, "alarm", alarm);
                            std::string logPath;
                            base::json::GetJsonValue(json, "logPath", logPath);
                            m.FinishAlarmUpload(alarm, logPath);
                            return std::string();
                          }));
}

}  // namespace marl::devman
