#pragma once
// The live service: the UI's glue to device management. It signs the client
// up with the management server and tracks the registration's state, collects
// and uploads the other-information record, keeps the server address, the
// upgrade channel and the tags in public settings, and holds the user's
// consent to the user agreement. UI thread only.

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/devman/devman_records.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class ActionPool;
class AsyncAction;
class DevmanMsgDelegate;

class LiveService : public QObject {
  Q_OBJECT

 public:
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // The service the application made at start-up (Create), the one made last
  // and still alive; null while none is (callers then skip it).
  static LiveService* GetInstance();
  // Makes the process-wide service and starts it (Init) unless one exists.
  static LiveService* Create();

  // Registers the delegate with the module, makes the pool and connects.
  void Init();
  void Uninit();

  void Connect();
  void Reconnect();
  bool IsRegistered() const { return m_registered; }
  const marl::devman::OtherInfo& GetOtherInfo() const { return m_otherInfo; }
  void TryUploadOtherInfo();
  void InitOtherInfo();
  void UploadOtherInfo();

  void SetServerUrl(const QUrl& url);
  QUrl GetServerUrl();
  void SetUpgradeChannel(unsigned channel);
  unsigned GetUpgradeChannel() const;
  QString GetTags() const;
  void SetTags(const QStringList& tags);

  // Forwards the alarm to the management server while
  // "general.devman.feedback.enable" (default true) is on.
  void ReportAlarm(const marl::devman::Alarm& alarm);
  // Starts the crash and APM reporters again (with the user's consent).
  void UploadReports();

  // The pool's number for the action (> 0), else -1.
  int StartAction(AsyncAction* action);
  void CancelAction(int id, bool wait);

  void ShowUserAgreement();
  bool IsUserAgreementAccepted() const { return m_agreementAccepted; }
  bool IsAgreementAccepted() const { return IsUserAgreementAccepted(); }
  void SetUserAgreementAccepted(bool accepted) { m_agreementAccepted = accepted; }
  // The flag, then the upgrade service's start.
  void AcceptUserAgreement();
  // The consent window's hand-over: AcceptUserAgreement.
  virtual void SetAgreementAccepted() { AcceptUserAgreement(); }

 signals:
  void SingelShowUserAgreement();

 public slots:
  void OnDevmanRegisterStateChanged(bool bRegister);
  void OnInitOtherInfoDone(marl::devman::OtherInfo info);

 protected:
  LiveService();
  ~LiveService() override;

  ActionPool* m_pool = nullptr;
  bool m_registered = false;
  bool m_agreementAccepted = false;
  QUrl m_serverUrl;
  std::shared_ptr<DevmanMsgDelegate> m_delegate;
  bool m_otherInfoStarted = false;
  marl::devman::OtherInfo m_otherInfo;
};

// Starts a CrashReporter and an APMReporter in the live service's pool, each
// only when the user has accepted the user agreement and
// "general.devman.feedback.enable" (default true) is on; answers how many
// the pool accepted. UI thread.
int StartCrashReporters(LiveService* service);
