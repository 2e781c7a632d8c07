#include "services/upgrade_channel_reporter.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include "marlui/log.h"
#include "uibusiness/package_info/package_info.h"

namespace {
constexpr const char* kTag = "UpgradeChannelReporter";
}  // namespace

UpgradeChannelReporter::UpgradeChannelReporter(QString channel, QString tags)
    : m_channel(std::move(channel)), m_tags(std::move(tags)) {}

void UpgradeChannelReporter::DoWork() {
  if (IsCanceled()) return;
  marl::devman::RegisterInfo info = LiveConnectRunner::MakeRegisterInfo(m_tags, GetPublishLocation(), m_channel);
  info.updateChannel = m_channel.toLatin1().toStdString();
  const std::string channel = info.updateChannel;
  MARLUI_LOG_INFO(kTag, "Upgrade channel switch to {}.", channel);
  const int code = marl::devman::SetRegisterInfos(info).code;
  if (code == marl::base::result::kSuccess) {
    MARLUI_LOG_INFO(kTag, "Upgrade channel switch to {} done.", channel);
    emit ReportDone();
  } else {
    MARLUI_LOG_WARN(kTag, "Upgrade channel switch to {} failed({}).", channel, code);
    emit ReportError();
  }
}
