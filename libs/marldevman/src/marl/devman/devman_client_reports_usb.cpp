// DevmanClient's event, alarm and USB device reports.
#include "devman_client_pipeline.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/json/json_helper.h"

namespace marl::common::devman {

void DevmanClient::UploadEvent(const marl::devman::Event& event) {
  SendJson<EmptyData>(
      Verb::Post, [](DevmanClient& self) { return self.ClientPath() + "/events"; },
      [event] {
        // Each attempt reports the time it was made.
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const nlohmann::json data = {{"networkMode", event.networkMode}, {"isp", event.ispType}};
        return nlohmann::json{{"eventCode", event.eventCode},
                              {"eventName", event.eventName},
                              {"eventTime", now},
                              {"eventData", serialize::ToJsonString(data)}};
      },
      false);
}

void DevmanClient::UploadAlarm(const marl::devman::AlarmInfo& alarm, const std::string& logPath) {
  m_lastUploadFile = logPath;
  auto stop = StandardStop();
  Send<EmptyData>(
      "devman", stop,
      [alarm, logPath, stop](DevmanClient& self, const std::string& host, const std::shared_ptr<std::string>& sink,
                             bool verify) {
        auto connection = self.GetCommonConnection(host, sink, stop, verify, false);
        if (!connection) return http::HttpResponse{};
        connection::RequestForm form;
        form.fields["param"] = serialize::ToJsonString(nlohmann::json(BuildAlarmReport(alarm, self.m_registerInfo)));
        if (!logPath.empty()) form.files["log"] = {logPath};
        connection->SetForm(form);
        return connection->Post(self.ClientPath() + "/alarms");
      },
      false);
}

void DevmanClient::UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& infos) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& info : infos) list.push_back(UsbToJson(info));
  PostJson<EmptyData>([](DevmanClient& self) { return self.ClientPath() + "/usbs"; },
                      nlohmann::json{{"deviceInfoList", std::move(list)}}, false);
}

void DevmanClient::UploadPlugUsbsInfo(const marl::devman::UsbInfo& info) {
  // An id from outside stays one path segment.
  const std::string segment = http::HttpFactory::UriEncode(info.usbClientId);
  SendJson<EmptyData>(
      Verb::Put, [segment](DevmanClient& self) { return self.ClientPath() + "/usbs/" + segment; },
      [body = UsbToJson(info)] { return body; }, false);
}

void DevmanClient::UploadUnplugUsbsInfo(const std::string& usbClientId) {
  const std::string segment = http::HttpFactory::UriEncode(usbClientId);
  SendJson<EmptyData>(
      Verb::Delete, [segment](DevmanClient& self) { return self.ClientPath() + "/usbs/" + segment; }, {}, false);
}

}  // namespace marl::common::devman
