#pragma once
// The live service's background actions: the base of every device-management
// reporter, the registration runner and the other-information collector.
// Each runs on a thread of the service's action pool.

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
#include <atomic>

#include "marlui/action_pool.h"

Q_DECLARE_METATYPE(marl::devman::OtherInfo)

class Reporter : public AsyncAction {
  Q_OBJECT

 public:
  void Cancel() override { m_stop.exchange(true); }
  bool IsCanceled() const override { return m_stop.load(); }

 signals:
  void ReportError();
  void ReportDone();

 private:
  std::atomic<bool> m_stop{false};
};

// The name sent for an upgrade channel: 0 "insiders", 1 "faster", else "stable".
QString UpgradeChannelName(unsigned channel);

// Fills the registration record, switches device management by
// "general.devman_enable" and hands the record to the module.
class LiveConnectRunner : public Reporter {
  Q_OBJECT

 public:
  LiveConnectRunner(QString tags, QString location, QString channel);
  void DoWork() override;

  static marl::devman::RegisterInfo MakeRegisterInfo(const QString& tags, const QString& location,
                                                     const QString& channel);

 private:
  QString m_tags;
  QString m_location;
  QString m_channel;
};

// Collects the other-information record and hands it back queued.
class InitOtherInfoRunner : public Reporter {
  Q_OBJECT

 public:
  explicit InitOtherInfoRunner(QStringList tags);
  void DoWork() override;

  static marl::devman::OtherInfo MakeOtherInfo(const QStringList& tags);

 signals:
  void InitOtherInfoDone(marl::devman::OtherInfo info);

 private:
  QStringList m_tags;
};
