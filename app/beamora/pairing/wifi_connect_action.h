#pragma once
// The pod's request to join a Wi-Fi network, worked off the UI thread: the
// join, a settle of 5 s on the framework clock, then a probe of the room
// host the pod reports (port 64305) decides the one answer. The pass phrase
// goes to the platform join only, never into a log line.

#include <QObject>
#include <QString>
#include <string>

#include "marlui/ui_task_action.h"

// One join request; the task pool owns it once queued.
class WifiConnectAction : public qTaskAction {
 public:
  WifiConnectAction(std::wstring ssid, std::wstring password);

  QString GetTaskName() const override { return QStringLiteral("WifiConnectAction"); }
  // Whether the room host answered; false until the work has run.
  bool GetResult() const { return m_bResult; }

 protected:
  void doTask() override;

 private:
  bool m_bResult = false;
  const std::wstring m_strSsid;
  const std::wstring m_strPassword;
};

// Made once by the pod device page; every request reports on its own.
class WifiConnectCallBack : public QObject, public qTaskCallBack {
  Q_OBJECT

 public:
  // UI thread; queues the join and returns at once.
  void SetWifiConnect(const std::wstring& ssid, const std::wstring& password);
  void OnTaskFinish(qTaskAction* action) override;

 signals:
  void SignalWifiConnect(bool bSuccess);
};
