#include "uibusiness/os_env/os_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <cstring>

#include "beamora/os/autostart.h"
#include "marlui/log.h"

std::vector<std::string> OSEnv::GetResolvers() {
  std::vector<std::string> servers;
  struct __res_state state;
  std::memset(&state, 0, sizeof(state));
  if (res_ninit(&state) == 0) {
    for (int i = 0; i < state.nscount; ++i) {
      const sockaddr_in& address = state.nsaddr_list[i];
      if (address.sin_family != AF_INET) continue;
      servers.push_back(QHostAddress(ntohl(address.sin_addr.s_addr)).toString().toStdString());
    }
    res_nclose(&state);
  }
  servers.emplace_back("8.8.8.8");
  servers.emplace_back("8.8.8.4");
  return servers;
}

bool OSEnv::CheckIsOnline() {
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  if (interfaces.isEmpty()) {
    MARLUI_LOG_WARN("System", "{}", "CheckNetwork(): Could not recover network reachability flags!");
    return false;
  }
  for (const QNetworkInterface& i : interfaces) {
    const auto flags = i.flags();
    if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning) &&
        !(flags & QNetworkInterface::IsLoopBack) && !i.addressEntries().isEmpty()) {
      return true;
    }
  }
  return false;
}

namespace {
std::string EntryName() { return QCoreApplication::applicationName().toStdString(); }
std::string Executable() { return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(); }
}  // namespace

void OSEnv::SetAppPowerUp(bool on) {
  const bool present = AppPowerUp();
  if (on && !present) {
    beamora::os::AddAutostartEntry(EntryName(), Executable());
  } else if (!on && present) {
    beamora::os::RemoveAutostartEntry(EntryName(), Executable());
  }
}

bool OSEnv::AppPowerUp() {
  if (QCoreApplication::applicationFilePath().isEmpty()) return false;
  return beamora::os::HasAutostartEntry(EntryName(), Executable());
}
