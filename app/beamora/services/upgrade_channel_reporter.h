#pragma once
// Registers the client again with another upgrade channel.

// clang-format off
#include "services/live_runners.h"
// clang-format on

#include <QString>

class UpgradeChannelReporter : public Reporter {
  Q_OBJECT

 public:
  // `channel` one of "insiders", "faster", "stable" (UpgradeChannelName);
  // `tags` the live service's (LiveService::GetTags).
  UpgradeChannelReporter(QString channel, QString tags);
  // The registration record with this channel; ReportDone when the module
  // took it, else ReportError.
  void DoWork() override;

 private:
  QString m_channel;
  QString m_tags;
};
