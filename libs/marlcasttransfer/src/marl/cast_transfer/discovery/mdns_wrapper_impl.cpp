/*
 * Announces this computer over multicast DNS and searches the network for other devices, each on
 * background threads. SendMDNS2 encodes a message once and gives it to an Announcer, one per
 * socket type, which repeats it until replaced or stopped. StartDeviceDiscovery creates a
 * DiscoveryRun that sends queries and feeds the answers to AddDevices; the results are published
 * to GetCastDeviceInfo when the run's timer ends or the search is stopped. m_slotMutex guards the
 * announcers, m_mutex the device lists and run state, and m_runControl, taken before m_mutex,
 * keeps starts and stops from overlapping.
 */
#include "marl/cast_transfer/discovery/mdns_wrapper_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/net/ipv4.h"
#include "marl/base/net/network_info.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/cast_transfer/discovery/mdns_socket.h"
#include "marl/cast_transfer/mdns/discovery_records.h"
#include "marl/cast_transfer/mdns/dns_message.h"

namespace marl::cast_transfer::discovery {
namespace {

using Clock = std::chrono::steady_clock;

// Reported when the timer ends a run that found at least one device; the next code is for a run
// that found none.
constexpr int kDiscoveryFinish = 900200;
constexpr int kDiscoveryTimeout = 900408;

std::shared_ptr<base::log::Logger> Log() {
  static auto logger = base::log::LogManager::GetCommonLogger("marl.cast_transfer.mdns");
  return logger;
}

// A DNS label of letters, digits and '-' for the host record.
std::string HostLabel(const std::string& name) {
  std::string label;
  for (char c : name) {
    // Works byte by byte, so a character of several UTF-8 bytes gives several dashes: "Büro PC"
    // becomes "B--ro-PC".
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    label.push_back(plain ? c : '-');
    // Checked after the append, so the label ends at exactly the maximum length.
    if (label.size() == mdns::kMaxLabelLength) break;
  }
  return label.empty() ? std::string("computer") : label;
}

// At most one label's length, cut on a UTF-8 character boundary.
std::string InstanceLabel(const std::string& name) {
  if (name.size() <= mdns::kMaxLabelLength) return name;
  // Steps back while the first byte to be cut off is a continuation byte (binary 10xxxxxx). If a
  // three-byte character starts one byte before the limit, end moves back by one and the whole
  // character is left out.
  size_t end = mdns::kMaxLabelLength;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

mdns::Announcement MakeAnnouncement(const MDNSInfo& info) {
  std::string device = base::platform::PlatformSystem::GetInstance()->GetDeviceName();
  mdns::Announcement a;
  a.hostName = HostLabel(device);
  // The instance name may keep spaces and non-ASCII letters, unlike the host name; it falls back
  // to the host label when the device has no name.
  a.instanceName = device.empty() ? a.hostName : InstanceLabel(device);
  a.localIp = info.localIp;
  a.localMacAddr = info.localMacAddr;
  a.podSn = info.podSn;
  std::map<std::string, int32_t> byName;
  for (const MDNSServiceInfo& s : info.services) {
    a.services.push_back({s.serviceName, s.servicePort});
    // The map sorts by name, so the port chosen below is that of the alphabetically first service,
    // not of the first one listed: with "b" on 7000 and then "a" on 7100 it is 7100. A repeated
    // name keeps its last port.
    byName[s.serviceName] = s.servicePort;
  }
  // The SRV record names the first service's port; the TXT records carry all.
  if (!byName.empty()) a.port = static_cast<uint16_t>(byName.begin()->second);
  return a;
}

CastDeviceInfo ToCastDevice(const mdns::DiscoveredDevice& d) { return CastDeviceInfo{d.devname, d.ipv4, d.devmac}; }

}  // namespace

MdnsSettings MdnsSettings::FromProfile() {
  MdnsSettings s;
  int port = s.port;
  // Read into an int so that an out-of-range value is seen and ignored instead of wrapping in the
  // 16-bit port.
  if (base::profile::ProfileGet(kPortKey, port) && port > 0 && port <= 0xFFFF) s.port = static_cast<uint16_t>(port);
  std::string group = s.group;
  if (base::profile::ProfileGet(kGroupKey, group) && base::net::IsIpv4Text(group)) s.group = group;
  int seconds = kDefaultDiscoveryTimeSeconds;
  base::profile::ProfileGet(kDiscoveryTimeKey, seconds);
  // A negative profile value would end the run before it began; a day is past any run.
  seconds = std::clamp(seconds, 0, 24 * 3600);
  s.discoveryTime = std::chrono::seconds(seconds) + kDiscoveryGrace;
  return s;
}

// Sends one prepared announcement on a thread of its own until destroyed.
class MdnsWrapperImpl::Announcer {
 public:
  Announcer(SocketType type, std::string localIp, std::string hostIp, const MdnsSettings& settings,
            std::vector<uint8_t> message)
      : m_type(type),
        m_localIp(std::move(localIp)),
        m_hostIp(std::move(hostIp)),
        m_group(settings.group),
        m_port(settings.port),
        m_interval(settings.announceInterval),
        m_message(std::move(message)),
        m_thread([this] { Run(); }) {}

  ~Announcer() {
    {
      // Set under the mutex so that the change cannot fall between the sender's check of m_stop
      // and its wait, where the notification would be lost.
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    // Waits for the round of sends in progress: at most two targets, each bounded by the socket's
    // send time-out.
    m_thread.join();
  }

 private:
  void Run() {
    const int type = static_cast<int>(m_type);
    std::string error;
    // The socket is opened and used on this thread alone. If opening fails the thread ends without
    // a retry, and the idle object stays until it is replaced or stopped.
    std::unique_ptr<MdnsSocket> socket = MdnsSocket::Open(m_type, m_localIp, &error);
    if (!socket) {
      Log()->Warn("SendMDNS2 failed socketType:{} localIp:{} {}", type, m_localIp, error);
      return;
    }
    std::vector<std::string> targets;
    if (base::net::IsIpv4Text(m_hostIp)) {
      targets.push_back(m_hostIp);
    } else {
      Log()->Warn("SendMDNS2 hostIp:{} is no IPv4 address, multicast only", m_hostIp);
    }
    // When the host address is the group itself, the message goes out once per round instead of
    // twice.
    if (m_group != m_hostIp) targets.push_back(m_group);
    std::vector<bool> failing(targets.size(), false);
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
      // Sending can block, so the mutex is released meanwhile and the destructor can set m_stop
      // without waiting for it.
      lock.unlock();
      for (size_t i = 0; i < targets.size(); ++i) {
        bool sent = socket->SendTo(targets[i], m_port, m_message, &error);
        // A failing target is logged when it starts and stops failing, not every period.
        if (!sent && !failing[i]) {
          Log()->Warn("SendMDNS2 socketType:{} to {}:{} failed: {}", type, targets[i], m_port, error);
        }
        if (sent && failing[i]) Log()->Info("SendMDNS2 socketType:{} to {}:{} sent again", type, targets[i], m_port);
        failing[i] = !sent;
      }
      lock.lock();
      // Wakes early only for a stop; the predicate filters spurious wake-ups. The interval counts
      // from the end of a round, so slow sends stretch the period.
      m_cv.wait_for(lock, m_interval, [this] { return m_stop; });
    }
  }

  const SocketType m_type;
  const std::string m_localIp;
  const std::string m_hostIp;
  const std::string m_group;
  const uint16_t m_port;
  const std::chrono::milliseconds m_interval;
  const std::vector<uint8_t> m_message;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::thread m_thread;  // last: starts once the members above exist
};

// One discovery run: the receivers and their thread, which ends at the
// run's timer or when the run is destroyed.
class MdnsWrapperImpl::DiscoveryRun {
 public:
  DiscoveryRun(MdnsWrapperImpl& owner, const MdnsSettings& settings) : m_owner(owner), m_settings(settings) {
    // Lets the destructor interrupt the poll at once instead of waiting for its time-out.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<std::string> addresses;
    for (const auto& card : base::net::GetLocalNetworkInfoList()) {
      for (const std::string& ip : card.ipv4Addrs) {
        // An address listed on more than one card gets a single socket, so its queries are not
        // sent twice.
        if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) addresses.push_back(ip);
      }
    }
    for (const std::string& ip : addresses) {
      std::string error;
      auto socket = MdnsSocket::Open(SocketType::Bsd, ip, &error);
      if (socket) {
        m_sockets.push_back(std::move(socket));
      } else {
        // An address that cannot be used is left out, and the run goes on with the others, even
        // with none; it then ends by its timer.
        Log()->Warn("DeviceDiscovery receiver on {} failed: {}", ip, error);
      }
    }
    Log()->Info("DeviceDiscovery receivers:{} port:{} group:{} time:{}ms", m_sockets.size(), m_settings.port,
                m_settings.group, m_settings.discoveryTime.count());
    // Started last, because Run reads the sockets and the wake descriptor without a lock.
    m_thread = std::thread([this] { Run(); });
  }

  ~DiscoveryRun() {
    // Set before the wake-up, so the woken thread finds it. If the eventfd could not be created,
    // the thread notices the flag when its current poll times out.
    m_stop = true;
    uint64_t one = 1;
    if (m_wake >= 0) {
      ssize_t ignored = ::write(m_wake, &one, sizeof one);
      (void)ignored;
    }
    m_thread.join();
    // Closed only after the join, since the thread polls this descriptor until it ends.
    if (m_wake >= 0) ::close(m_wake);
  }

 private:
  void Run() {
    auto query = mdns::Encode(mdns::BuildDiscoveryQuery());
    const auto deadline = Clock::now() + m_settings.discoveryTime;
    // The first query goes out at once, the following ones at the query interval.
    auto nextQuery = Clock::now();
    std::vector<pollfd> fds;
    // The wake descriptor takes index 0, ahead of the sockets. A negative descriptor is ignored by
    // poll, so a failed eventfd needs no special case.
    fds.push_back({m_wake, POLLIN, 0});
    for (const auto& socket : m_sockets) fds.push_back({socket->Descriptor(), POLLIN, 0});
    std::vector<uint8_t> buffer(mdns::kMaxMessageSize);
    while (!m_stop) {
      auto now = Clock::now();
      if (now >= deadline) {
        // Runs on this thread, which then ends. The run object stays in the owner until the next
        // start or stop joins it.
        m_owner.RunFinished();
        return;
      }
      if (now >= nextQuery) {
        for (const auto& socket : m_sockets) {
          std::string error;
          if (query && !socket->SendTo(m_settings.group, m_settings.port, *query, &error)) {
            Log()->Debug("DeviceDiscovery query failed: {}", error);
          }
        }
        nextQuery = now + m_settings.queryInterval;
      }
      // Sleeps until the next query or the end of the run, whichever comes first.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, nextQuery) - now);
      for (auto& fd : fds) fd.revents = 0;
      // The conversion to milliseconds rounds down: with 0.4 ms left it gives 0, and poll would
      // return at once again and again. The extra millisecond makes it wake after the moment has
      // passed.
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0) + 1));
      // A time-out or an interrupted call leads back to the checks for stop, deadline and next
      // query.
      if (ready <= 0) continue;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & POLLIN) Receive(fds[i].fd, buffer);
      }
    }
  }

  void Receive(int fd, std::vector<uint8_t>& buffer) {
    // Empties the socket, as several answers may have queued up before the poll returned; it ends
    // when recv reports that nothing is left, or another error.
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) return;
      auto message = mdns::Decode(buffer.data(), static_cast<size_t>(n));
      // Queries from other hosts and datagrams that do not decode are skipped, and reading goes on
      // with the next one.
      if (!message || !message->IsResponse()) continue;
      std::vector<CastDeviceInfo> devices;
      for (const auto& d : mdns::ParseDiscoveryResponse(*message)) devices.push_back(ToCastDevice(d));
      if (!devices.empty()) m_owner.AddDevices(devices);
    }
  }

  MdnsWrapperImpl& m_owner;
  const MdnsSettings m_settings;
  int m_wake = -1;
  std::vector<std::unique_ptr<MdnsSocket>> m_sockets;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

MdnsWrapperImpl::MdnsWrapperImpl() : m_fixedSettings(false) {}

MdnsWrapperImpl::MdnsWrapperImpl(MdnsSettings settings) : m_fixedSettings(true), m_settings(std::move(settings)) {}

MdnsWrapperImpl::~MdnsWrapperImpl() {
  // Discovery ends first, because its thread calls back into this object.
  StopDeviceDiscovery();
  // Moved out under the lock and destroyed after it, so the joins happen without m_slotMutex.
  std::unique_ptr<Announcer> announcers[2];
  {
    std::lock_guard lock(m_slotMutex);
    for (int i = 0; i < 2; ++i) announcers[i] = std::move(m_announcers[i]);
  }
}

// Without fixed settings the profile is read anew for each announcement or run, so changed values
// apply from the next start.
MdnsSettings MdnsWrapperImpl::Settings() const { return m_fixedSettings ? m_settings : MdnsSettings::FromProfile(); }

// Replaces the announcement of one socket type. The new info is kept and the old announcement is
// taken out before the checks on localIp and encoding, so a call that fails there also ends the
// previous announcement. An empty hostIp or an unsupported type returns earlier and leaves
// everything as it was.
void MdnsWrapperImpl::SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) {
  const int type = static_cast<int>(socketType);
  if (hostIp.empty()) {
    Log()->Warn("SendMDNS2 failed because hostIp is empty");
    return;
  }
  if (socketType != SocketType::Bsd && socketType != SocketType::Vnet) {
    Log()->Warn("SendMDNS2 socketType:{} not supported", type);
    return;
  }
  const int slot = Slot(socketType);
  // Declared before the lock, so on an early return the old announcer is joined after the mutex is
  // free.
  std::unique_ptr<Announcer> replaced;
  std::unique_lock lock(m_slotMutex);
  m_kept[slot] = info;
  replaced = std::move(m_announcers[slot]);
  if (!base::net::IsIpv4Text(info.localIp)) {
    lock.unlock();
    Log()->Warn("SendMDNS2 failed because localIp is no IPv4 address localIp:{}", info.localIp);
    return;
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (auto message = mdns::BuildAnnouncement(MakeAnnouncement(info))) bytes = mdns::Encode(*message);
  if (!bytes) {
    lock.unlock();
    Log()->Warn("SendMDNS2 failed because the announcement does not encode podSn:{}", info.podSn);
    return;
  }
  MdnsSettings settings = Settings();
  // The replaced announcement stops before the new one starts.
  replaced.reset();
  m_announcers[slot] = std::make_unique<Announcer>(socketType, info.localIp, hostIp, settings, std::move(*bytes));
}

void MdnsWrapperImpl::StopSendMDNS(SocketType socketType) {
  if (socketType != SocketType::Bsd && socketType != SocketType::Vnet) return;
  // Destroyed, and so joined, after the lock is released. The kept info is not cleared, so
  // GetCurrentMDNSInfo still returns it after a stop.
  std::unique_ptr<Announcer> stopped;
  {
    std::lock_guard lock(m_slotMutex);
    stopped = std::move(m_announcers[Slot(socketType)]);
  }
}

MDNSInfo MdnsWrapperImpl::GetCurrentMDNSInfo(SocketType socketType) {
  std::lock_guard lock(m_slotMutex);
  return m_kept[Slot(socketType)];
}

bool MdnsWrapperImpl::StartDeviceDiscovery() {
  std::lock_guard control(m_runControl);
  std::unique_ptr<DiscoveryRun> finished;
  {
    std::lock_guard lock(m_mutex);
    // Cleared even when a run is in progress; that run goes on with its old timer and fills the
    // list afresh.
    m_found.clear();
    m_list.clear();
    if (m_running) return true;
    finished = std::move(m_run);
    // Set before the run exists, because AddDevices and RunFinished ignore calls while it is
    // false, and the new thread may call them before m_run is assigned.
    m_running = true;
  }
  // A run that ended by its timer is joined before the next one starts.
  finished.reset();
  auto run = std::make_unique<DiscoveryRun>(*this, Settings());
  std::lock_guard lock(m_mutex);
  m_run = std::move(run);
  return true;
}

void MdnsWrapperImpl::StopDeviceDiscovery() {
  std::lock_guard control(m_runControl);
  std::unique_ptr<DiscoveryRun> stopped;
  {
    std::lock_guard lock(m_mutex);
    // Publishes what was found so far. With m_running false, a timer that fires now finds nothing
    // to do, so a stopped run raises no finish signal.
    m_list = m_found;
    m_running = false;
    // Only moved here: the join follows when the local is destroyed, after m_mutex is released, as
    // the run's thread may be waiting for it in AddDevices.
    stopped = std::move(m_run);
  }
}

std::vector<CastDeviceInfo> MdnsWrapperImpl::GetCastDeviceInfo() {
  std::lock_guard lock(m_mutex);
  // Returns the published copy, so devices found by a run still in progress do not show up yet.
  return m_list;
}

void MdnsWrapperImpl::ClearCastDeviceInfo() {
  std::lock_guard lock(m_mutex);
  m_list.clear();
  // Clearing only m_list would let the next stop or finish bring the old devices back from
  // m_found.
  m_found.clear();
}

void MdnsWrapperImpl::AddDevices(const std::vector<CastDeviceInfo>& devices) {
  std::lock_guard lock(m_mutex);
  if (!m_running) return;
  for (const CastDeviceInfo& d : devices) {
    // The IPv4 address identifies a device. A later answer from the same address overwrites name
    // and MAC in place, so repeated answers to the periodic queries add no duplicates.
    auto same = std::find_if(m_found.begin(), m_found.end(), [&](const auto& f) { return f.ipAddr == d.ipAddr; });
    if (same == m_found.end()) {
      Log()->Info("DeviceDiscovery found name:{} ip:{} mac:{}", d.name, d.ipAddr, d.mac);
      m_found.push_back(d);
    } else {
      *same = d;
    }
  }
}

void MdnsWrapperImpl::RunFinished() {
  size_t found = 0;
  {
    std::lock_guard lock(m_mutex);
    // A stop that came first has already published the list, so the run ends silently.
    if (!m_running) return;
    m_running = false;
    m_list = m_found;
    found = m_found.size();
  }
  // The signal is raised after m_mutex is released, so a handler can fetch the list with
  // GetCastDeviceInfo. It runs on the discovery thread.
  if (found > 0) {
    Log()->Info("DeviceDiscovery finish found:{}", found);
    Signals().onDeviceDiscoveryFinish(kDiscoveryFinish, std::string("Discovery finish"));
  } else {
    Log()->Info("DeviceDiscovery timeout");
    Signals().onDeviceDiscoveryFinish(kDiscoveryTimeout, std::string("Discovery timeout"));
  }
}

}  // namespace marl::cast_transfer::discovery
