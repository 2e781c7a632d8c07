#pragma once
// The upgrade glue of the UI: keeps the package the upgrade module announced,
// tells the main window, and opens the verified package with the desktop's
// installer. UI thread only.

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/upgrade/upgrade_observer.h"
#include "marl/upgrade/upgrade_records.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on
#include <memory>

Q_DECLARE_METATYPE(marl::upgrade::PackageInfo)

// Re-emits the upgrade module's new-version notice as a Qt signal.
class UpgradeObserverImpl : public QObject, public marl::upgrade::UpgradeObserver {
  Q_OBJECT

 public:
  UpgradeObserverImpl();
  void onNewVersion(const marl::upgrade::PackageInfo& info) override;

 signals:
  void NotifyNewVersion(marl::upgrade::PackageInfo info);
};

class UpgradeService : public QObject {
  Q_OBJECT

 public:
  enum UpgradeState : int32_t { kNoNewVersion = 0, kNewVersion = 1 };

  UpgradeService(const UpgradeService&) = delete;
  UpgradeService& operator=(const UpgradeService&) = delete;

  // The service the application made (Create), the one made last and still
  // alive; null while none is.
  static UpgradeService* GetInstance();
  // Makes the process-wide service and runs Init unless one exists.
  static UpgradeService* Create();

  // Registers a fresh observer and asks for the version already known, so
  // that a prompt missed before start is shown. Inert with the UI-SDK on.
  void Init();
  void Uninit();

  int32_t GetState() const { return m_state; }
  virtual bool IsForceUpdate() const { return m_package.forceUpdate; }
  bool IsPrompt() const { return m_package.prompt; }
  const marl::upgrade::PackageInfo& GetPackageInfo() const { return m_package; }
  bool IsInstallBegun() const { return m_beginInstall; }
  bool GetAutoUpgrade();
  void SetAutoUpgrade(bool value);

  void UpdatePackageInfo();
  void SetPackageInfo(const marl::upgrade::PackageInfo& info);

  // Checks the package again and opens it with the desktop's installer;
  // true only when something was opened.
  bool Install();
  // Hides the windows, installs and leaves the event loop; when nothing
  // could be opened the windows come back with the failure tip.
  void InstallAndExit();

 signals:
  void NotifyNewVersion();

 public slots:
  void OnNewVersion(marl::upgrade::PackageInfo info);

 protected:
  UpgradeService();
  ~UpgradeService() override;

 private:
  int32_t m_state = kNoNewVersion;
  bool m_beginInstall = false;
  std::shared_ptr<UpgradeObserverImpl> m_observer;
  marl::upgrade::PackageInfo m_package;
};
