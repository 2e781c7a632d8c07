#include "services/upgrade_service.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/base/security/package_verifier.h"
#include "marl/upgrade/upgrade_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QApplication>
#include <cerrno>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "marlui/log.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "UpgradeService";
UpgradeService* s_instance = nullptr;

class OwnUpgradeService : public UpgradeService {};

// The desktop's opener reports only that it started, not whether an
// application took the file: ask first which application opens its type.
// False only when the desktop answers that none does.
bool DesktopOpensType(const QString& path) {
  const QString type = QMimeDatabase().mimeTypeForFile(path).name();
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
  if (!query.waitForStarted(2000)) return true;
  if (!query.waitForFinished(5000)) {
    query.kill();
    query.waitForFinished(1000);
    return true;
  }
  if (!QString::fromUtf8(query.readAllStandardOutput()).trimmed().isEmpty()) return true;
  MARLUI_LOG_WARN(kTag, "no application opens {}", type);
  return false;
}

}  // namespace

UpgradeObserverImpl::UpgradeObserverImpl() {
  qRegisterMetaType<marl::upgrade::PackageInfo>("marl::upgrade::PackageInfo");
}

void UpgradeObserverImpl::onNewVersion(const marl::upgrade::PackageInfo& info) {
  TimeWasteMark mark("OnNewVersion");
  emit NotifyNewVersion(info);
}

UpgradeService::UpgradeService() : QObject(nullptr) { s_instance = this; }

UpgradeService::~UpgradeService() {
  if (s_instance == this) s_instance = nullptr;
}

UpgradeService* UpgradeService::GetInstance() { return s_instance; }

UpgradeService* UpgradeService::Create() {
  if (!s_instance) (new OwnUpgradeService())->Init();
  return s_instance;
}

void UpgradeService::Init() {
  if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_sdk"), false)) return;
  MARLUI_LOG_INFO(kTag, "UpgradeService init.");
  m_observer = std::make_shared<UpgradeObserverImpl>();
  marl::upgrade::AddObserver(std::weak_ptr<marl::upgrade::UpgradeObserver>(m_observer));
  connect(m_observer.get(), &UpgradeObserverImpl::NotifyNewVersion, this, &UpgradeService::OnNewVersion);
  UpdatePackageInfo();
}

void UpgradeService::Uninit() {
  MARLUI_LOG_INFO(kTag, "UpgradeService uninit.");
  const bool autoUpgrade = GetAutoUpgrade();
  MARLUI_LOG_INFO(kTag,
                  "UpgradeService check force update: state[{}],autoUpgrade[{}],forceUpdate[{}],beginInstall[{}].",
                  m_state, autoUpgrade, m_package.forceUpdate, m_beginInstall);
  if (m_observer) {
    marl::upgrade::RemoveObserver(std::weak_ptr<marl::upgrade::UpgradeObserver>(m_observer));
    m_observer.reset();
  }
}

bool UpgradeService::GetAutoUpgrade() {
  const bool value = PublicEnv::Instance()->GetProfile(QStringLiteral("general.auto_upgrade_service"), true);
  MARLUI_LOG_INFO(kTag, "UpgradeService get service.upgrade.auto[{}].", value);
  return value;
}

void UpgradeService::SetAutoUpgrade(bool value) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.auto_upgrade_service"), value);
  MARLUI_LOG_INFO(kTag, "UpgradeService set service.upgrade.auto[{}].", value);
}

void UpgradeService::UpdatePackageInfo() {
  const auto response = marl::upgrade::GetCurrentLatestVersion();
  if (response.code != marl::base::result::kSuccess) {
    MARLUI_LOG_WARN(kTag, "UpdatePackageInfo failed:bizcode[{}],msg[{}]!", response.code, response.message);
    return;
  }
  const auto& p = response.value;
  MARLUI_LOG_INFO(kTag, "UpdatePackageInfo successed :clientVersion[{}],forceUpdate[{}],prompt[{}].", p.clientVersion,
                  p.forceUpdate ? 1 : 0, p.prompt ? 1 : 0);
  SetPackageInfo(p);
}

void UpgradeService::OnNewVersion(marl::upgrade::PackageInfo info) {
  MARLUI_LOG_INFO(kTag, "OnNewVersion:clientVersion[{}],forceUpdate[{}],prompt[{}].", info.clientVersion,
                  info.forceUpdate ? 1 : 0, info.prompt ? 1 : 0);
  SetPackageInfo(info);
}

void UpgradeService::SetPackageInfo(const marl::upgrade::PackageInfo& info) {
  m_package = info;
  m_state = kNewVersion;
  if (info.prompt) emit NotifyNewVersion();
}

bool UpgradeService::Install() {
  if (m_state != kNewVersion) return false;
  const QString path = QString::fromStdString(m_package.downloadedFilePath);
  if (!DesktopOpensType(path)) return false;
  // Checked again right before use: the file may have changed since the
  // download was verified.
  marl::base::security::PackageExpectation expectation;
  if (m_package.fileSize > 0) expectation.size = m_package.fileSize;
  expectation.md5 = m_package.fileMd5;
  const auto verdict = marl::base::security::PackageVerifier::Verify(m_package.downloadedFilePath, expectation);
  if (!verdict.ok) {
    MARLUI_LOG_WARN(kTag, "check signature failed: {}", verdict.reason);
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(path);
  if (!QDesktopServices::openUrl(url)) {
    MARLUI_LOG_WARN(kTag, "Can not startup install({}).", errno);
    return false;
  }
  m_beginInstall = true;
  MARLUI_LOG_INFO(kTag, "Install begins.");
  return true;
}

void UpgradeService::InstallAndExit() {
  MARLUI_LOG_INFO(kTag, "Start install,exit app.");
  QList<QPointer<QWidget>> hidden;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) {
      hidden << widget;
      widget->hide();
    }
  }
  if (Install()) {
    QCoreApplication::exit(0);
    return;
  }
  // Nothing was opened: the user gets the windows back and a way to the package.
  for (const QPointer<QWidget>& widget : hidden) {
    if (widget) widget->show();
  }
  _ShowTipInfo tip;
  tip.eTopTipType = TOP_TIP_WARNING;
  tip.strText = marlui::Tr("modules.Install failed");
  const QUrl link(QString::fromStdString(m_package.fileUrl));
  if (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http")) {
    tip.bHasBtn = true;
    tip.strBtnCaption = marlui::Tr("modules.Download");
    tip.funcBtnClicked = [link] { QDesktopServices::openUrl(link); };
  }
  ShowToastTip(tip);
}
