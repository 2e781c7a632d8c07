#include "services/live_service.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>

#include "marlui/action_pool.h"
#include "marlui/log.h"
#include "services/alarm_reporter.h"
#include "services/apm_reporter.h"
#include "services/crash_reporter.h"
#include "services/devman_msg_delegate.h"
#include "services/live_runners.h"
#include "services/upgrade_channel_reporter.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/package_info/package_info.h"

namespace {

constexpr const char* kTag = "LiveService";
// Used while "general.devman_address" is empty.
constexpr const char* kDefaultServerAddress = "https://devman.beamora.example";
LiveService* s_instance = nullptr;

class OwnLiveService : public LiveService {};

// Hands `action` to the pool; deletes it later when refused.
int Start(LiveService* service, Reporter* action) {
  if (service->StartAction(action) > 0) return 1;
  action->deleteLater();
  return 0;
}

}  // namespace

int StartCrashReporters(LiveService* service) {
  if (!service || !service->IsUserAgreementAccepted() ||
      !PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman.feedback.enable"), true)) {
    MARLUI_LOG_INFO(kTag, "Crash and APM reporters not started: no consent.");
    return 0;
  }
  return Start(service, new CrashReporter()) + Start(service, new APMReporter());
}

LiveService::LiveService() : QObject(nullptr) { s_instance = this; }

LiveService::~LiveService() {
  if (s_instance == this) s_instance = nullptr;
}

LiveService* LiveService::GetInstance() { return s_instance; }

LiveService* LiveService::Create() {
  if (!s_instance) (new OwnLiveService())->Init();
  return s_instance;
}

void LiveService::Init() {
  qRegisterMetaType<marl::devman::OtherInfo>("marl::devman::OtherInfo");
  m_delegate = std::make_shared<DevmanMsgDelegate>();
  connect(m_delegate.get(), &DevmanMsgDelegate::SignalRegisterStateChanged, this,
          &LiveService::OnDevmanRegisterStateChanged);
  marl::devman::AddObserver(std::weak_ptr<marl::devman::DevmanObserver>(m_delegate));
  if (!m_pool) m_pool = new ActionPool(this);
  Connect();
}

void LiveService::Uninit() {
  if (m_delegate) marl::devman::RemoveObserver(std::weak_ptr<marl::devman::DevmanObserver>(m_delegate));
  if (m_pool) {
    m_pool->CancelGroup(this, true);
    m_pool->deleteLater();
    m_pool = nullptr;
  }
}

int LiveService::StartAction(AsyncAction* action) {
  if (!action || !m_pool) return -1;
  return m_pool->Start(action, 0, this);
}

void LiveService::CancelAction(int id, bool wait) {
  if (m_pool) m_pool->Cancel(id, wait, this);
}

void LiveService::Connect() {
  auto* runner = new LiveConnectRunner(GetTags(), GetPublishLocation(), UpgradeChannelName(GetUpgradeChannel()));
  if (StartAction(runner) > 0) {
    MARLUI_LOG_INFO(kTag, "Begin to connect DEVMAN");
    m_registered = false;
  } else {
    runner->deleteLater();
  }
}

void LiveService::Reconnect() {
  Connect();
  TryUploadOtherInfo();
}

void LiveService::OnDevmanRegisterStateChanged(bool bRegister) {
  MARLUI_LOG_INFO(kTag, "{}:bRegister[{}].", "OnDevmanRegisterStateChanged", bRegister);
  m_registered = bRegister;
  if (!bRegister) return;
  StartCrashReporters(this);
  TryUploadOtherInfo();
}

void LiveService::TryUploadOtherInfo() {
  if (!m_registered) {
    MARLUI_LOG_INFO(kTag, "Try to upload other info failed because of no connected");
    return;
  }
  if (m_otherInfoStarted) {
    UploadOtherInfo();
  } else {
    InitOtherInfo();
  }
}

void LiveService::InitOtherInfo() {
  const QString tags = GetTags();
  const QStringList list = tags.isEmpty() ? QStringList() : tags.split(QLatin1Char(','), Qt::KeepEmptyParts);
  auto* runner = new InitOtherInfoRunner(list);
  connect(runner, &InitOtherInfoRunner::InitOtherInfoDone, this, &LiveService::OnInitOtherInfoDone);
  if (StartAction(runner) > 0) {
    MARLUI_LOG_INFO(kTag, "Begin init other info");
    m_otherInfoStarted = true;
  } else {
    MARLUI_LOG_WARN(kTag, "Init other info failed");
    runner->deleteLater();
  }
}

void LiveService::OnInitOtherInfoDone(marl::devman::OtherInfo info) {
  MARLUI_LOG_INFO(kTag, "Init other info done");
  m_otherInfo = std::move(info);
  UploadOtherInfo();
}

void LiveService::UploadOtherInfo() {
  const auto& e = m_otherInfo.enterprise;
  MARLUI_LOG_INFO(kTag, "{}: enterprise domain[{}], enterprise id[{}], enterprise name[{}]", "UploadOtherInfo", e.domain,
                  e.id, e.name);
  marl::devman::UploadDevmanOtherInfo(m_otherInfo, [](int code, const std::string& message) {
    if (code == marl::base::result::kSuccess) {
      MARLUI_LOG_INFO(kTag, "Upload devman other info success");
    } else {
      MARLUI_LOG_WARN(kTag, "Upload devman other info success failed, ret: {} {}", code, message);
    }
  });
}

QUrl LiveService::GetServerUrl() {
  if (!m_serverUrl.isValid()) {
    QString address = PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_address"), "");
    if (address.isEmpty()) address = QString::fromLatin1(kDefaultServerAddress);
    m_serverUrl = QUrl(address, QUrl::TolerantMode);
  }
  return m_serverUrl;
}

void LiveService::SetServerUrl(const QUrl& url) {
  if (url == m_serverUrl) return;
  m_serverUrl = url;
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman_address"), url.toString());
  Connect();
}

unsigned LiveService::GetUpgradeChannel() const {
  // The version parser always yields a release, so the default is "stable".
  const int channel = PublicEnv::Instance()->GetProfile(QStringLiteral("general.service_devman_upgrade_channel"), 2);
  return channel < 0 ? 2u : static_cast<unsigned>(channel);
}

void LiveService::SetUpgradeChannel(unsigned channel) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_upgrade_channel"), static_cast<int>(channel));
  auto* reporter = new UpgradeChannelReporter(UpgradeChannelName(channel), GetTags());
  if (StartAction(reporter) <= 0) {
    reporter->deleteLater();
    MARLUI_LOG_WARN(kTag, "Can not start set upgrade channel reporter.");
  }
}

QString LiveService::GetTags() const {
  return PublicEnv::Instance()->GetProfile(QStringLiteral("general.service_devman_tags"), "");
}

void LiveService::SetTags(const QStringList& tags) {
  QStringList kept;
  for (const QString& tag : tags) {
    if (!tag.isEmpty()) kept << tag;
  }
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.service_devman_tags"), kept.join(QLatin1Char(',')));
  m_otherInfo.clientRemarks.clear();
  for (const QString& tag : tags) m_otherInfo.clientRemarks.push_back(tag.toUtf8().toStdString());
  TryUploadOtherInfo();
}

void LiveService::ReportAlarm(const marl::devman::Alarm& alarm) {
  MARLUI_LOG_INFO(kTag, "{} type {}", "ReportAlarm", alarm.type);
  if (!PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman.feedback.enable"), true)) return;
  auto* reporter = new AlarmReporter(alarm);
  if (StartAction(reporter) <= 0) reporter->deleteLater();
}

void LiveService::UploadReports() {
  MARLUI_LOG_INFO(kTag, "{}", "UploadReports");
  StartCrashReporters(this);
}

void LiveService::ShowUserAgreement() {
  MARLUI_LOG_INFO(kTag, "LiveService LiveService::ShowUserAgreement");
  emit SingelShowUserAgreement();
}

void LiveService::AcceptUserAgreement() {
  m_agreementAccepted = true;
  if (UpgradeService* upgrade = UpgradeService::GetInstance()) {
    upgrade->Init();
  } else {
    UpgradeService::Create();
  }
}
