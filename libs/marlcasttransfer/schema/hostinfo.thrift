// Host-information service of a room host.

namespace cpp HostInfoService

enum HostInfoEvent {
  wan_changed = 0
} (cpp.customostream)

service HostInfoService {
  string getWANIp(),
  string getPinCode(),
  string getP2PSSID()
}
