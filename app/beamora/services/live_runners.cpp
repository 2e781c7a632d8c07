#include "services/live_runners.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QScreen>
#include <QSysInfo>

#include "marlui/log.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/os_env/os_env.h"
#include "uibusiness/package_info/package_version.h"

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The machine's model as the firmware names it, else "PC".
QString MachineModel() {
  QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
  QString model;
  if (file.open(QIODevice::ReadOnly)) model = QString::fromUtf8(file.readAll()).trimmed();
  return model.isEmpty() ? QStringLiteral("PC") : model;
}

QString FirstMac() {
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
        !(flags & QNetworkInterface::IsLoopBack)) {
      return i.hardwareAddress();
    }
  }
  return {};
}

QString FirstAddress() {
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if (!i.isValid() || !(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
    if (i.type() != QNetworkInterface::Wifi && i.type() != QNetworkInterface::Ethernet) continue;
    for (const QNetworkAddressEntry& entry : i.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLinkLocal()) continue;
      MARLUI_LOG_INFO("InitOtherInfoRunner", "Local network interface type({}) {}.", static_cast<int>(i.type()),
                      ip.toString().toStdString());
      return ip.toString();
    }
  }
  return {};
}

}  // namespace

QString UpgradeChannelName(unsigned channel) {
  switch (channel) {
    case 0:
      return QStringLiteral("insiders");
    case 1:
      return QStringLiteral("faster");
    default:
      return QStringLiteral("stable");
  }
}

LiveConnectRunner::LiveConnectRunner(QString tags, QString location, QString channel)
    : m_tags(std::move(tags)), m_location(std::move(location)), m_channel(std::move(channel)) {}

marl::devman::RegisterInfo LiveConnectRunner::MakeRegisterInfo(const QString& tags, const QString& location,
                                                               const QString& channel) {
  marl::devman::RegisterInfo info;
  info.clientType = "software";
  info.clientCategory = "VC";
  QString model = PublicEnv::Instance()->GetProfile(QStringLiteral("general.product_name"), "Beamora Helper");
  if (!location.isEmpty() && location != QLatin1String("cn")) model += QStringLiteral("(%1)").arg(location);
  info.clientModel = Utf8(model);
  info.labels = Utf8(tags);
  // The server offers packages by platform: this client's own.
  info.clientPlatform = "linux";
  info.clientArch = Utf8(QSysInfo::currentCpuArchitecture());
  info.clientVersion = Utf8(PackageVersion(QCoreApplication::applicationVersion()).SemanticVersion());
  info.updateChannel = Utf8(channel);
  info.customId = Utf8(PublicEnv::Instance()->GetProfile(QStringLiteral("general.custom_id"), "default"));
  info.clientName = Utf8(QHostInfo::localHostName());
  info.clientMAC = FirstMac().toLatin1().toStdString();
  info.clientOs = Utf8(QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelType() + QLatin1Char(' ') +
                       QSysInfo::kernelVersion());
  return info;
}

void LiveConnectRunner::DoWork() {
  const marl::devman::RegisterInfo info = MakeRegisterInfo(m_tags, m_location, m_channel);
  const bool enable = PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_enable"), true);
  MARLUI_LOG_INFO("LiveConnectRunner", "SetDevmanEnable: {}", enable ? 1 : 0);
  marl::devman::SetDevmanEnable(enable);
  if (marl::devman::SetRegisterInfos(info).code != marl::base::result::kSuccess) {
    MARLUI_LOG_INFO("LiveConnectRunner", "something wrong with register devman");
  }
}

InitOtherInfoRunner::InitOtherInfoRunner(QStringList tags) : m_tags(std::move(tags)) {
  qRegisterMetaType<marl::devman::OtherInfo>("marl::devman::OtherInfo");
}

marl::devman::OtherInfo InitOtherInfoRunner::MakeOtherInfo(const QStringList& tags) {
  marl::devman::OtherInfo info;
  auto& d = info.device;
  d.ip = Utf8(FirstAddress());
  d.cpu = Utf8(OSEnv::GetCpuName());
  d.memory = Utf8(QStringLiteral("%1KB").arg(OSEnv::GetPhysicalMemory()));
  d.hostname = Utf8(QHostInfo::localHostName());
  d.model = Utf8(MachineModel());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    d.resolution = Utf8(QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height()));
  }
  // Nothing provides these four here.
  d.extensions = {{"ComputerInfo", {{"vendorId", ""}, {"deviceId", ""}, {"driverVersion", ""}, {"osVersion", ""}}}};
  for (const QString& tag : tags) info.clientRemarks.push_back(Utf8(tag));
  info.user = {marl::devman::OtherInfoItem{}};
  return info;
}

void InitOtherInfoRunner::DoWork() { emit InitOtherInfoDone(MakeOtherInfo(m_tags)); }
