#include "marl/cast/core/port_mng.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast {

PortMng& PortMng::GetInstance() {
  static PortMng instance(
      marl::base::module::ModuleManager::GetInstance()->TryGet<marl::cast_transfer::CastTransfer>().lock());
  return instance;
}

PortMng::PortMng(std::shared_ptr<marl::cast_transfer::CastTransfer> castTransfer)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast.PortMng")),
      m_castTransfer(std::move(castTransfer)) {
  AddPortRange(PortModuleRecord, 64306, 64309);
  AddPortRange(PortModuleRecordLocal, 64310, 64313);
  AddPortRange(PortModuleRecordRemote, 64314, 64317);
  AddPortRange(PortModulePing, 64318, 64327);
  AddPortRange(PortModuleClientUpd, 64328, 64337);
  AddPortRange(PortModuleVideo, 64338, 64357);
  AddPortRange(PortModuleAudio, 64358, 64377);
  AddPortRange(PortModuleRdp, 64378, 64388);
  AddPortRange(PortModuleCooperateUpload, 64389, 64399);
}

void PortMng::AddPortRange(PortModule module, int first, int last) { m_ranges[module] = Range{first, last, 0}; }

bool PortMng::CheckAvailablePort(int port) {
  if (!m_castTransfer) return false;
  marl::cast_transfer::ChannelInfo info;
  info.localIp = "0.0.0.0";
  info.localPort = port;
  info.socketProtocolType = 0;
  const int channelId = m_castTransfer->CreateChannel(info);
  if (channelId >= 1) {
    m_castTransfer->ReleaseChannel(channelId);
    m_logger->Info("CheckAvailablePort ok, port:{}", port);
    return true;
  }
  m_logger->Warn("CheckAvailablePort fail, port:{}", port);
  return false;
}

int PortMng::TakePort(PortModule module) {
  std::lock_guard lock(m_mutex);
  auto it = m_ranges.find(module);
  Range empty;
  Range& range = it == m_ranges.end() ? empty : it->second;
  if (range.next == 0 || range.next >= range.last) range.next = range.first;
  const int start = range.next;
  int found = 0;
  for (int port = start; port <= range.last && found == 0; ++port) {
    if (CheckAvailablePort(port)) found = port;
  }
  for (int port = range.first; found == 0 && port < range.next; ++port) {
    if (CheckAvailablePort(port)) found = port;
  }
  if (found > 0) {
    m_logger->Info("take port:{}, range({}-{})", found, range.first, range.last);
    range.next = found + 1;
    return found;
  }
  m_logger->Info("take port failed! module:{} current:{}, range({}-{})", static_cast<int>(module), range.next,
                 range.first, range.last);
  range.next = range.first;
  return 0;
}

}  // namespace marl::cast
