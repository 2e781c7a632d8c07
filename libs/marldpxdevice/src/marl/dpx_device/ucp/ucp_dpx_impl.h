#pragma once
// The pod's JSON control over one UCP client connection: requests through
// the cast-transfer module's UCP server with their replies matched by path,
// the pod's notifications, and a retrying check of the pod's access point.
//
// Everything runs on the framework's logic executor: a request suspends its
// fiber until the receive handler (a job of the same executor) hands it its
// reply, so the members carry no lock. The access-point key and the bodies
// of the Wi-Fi and configuration replies are never logged.

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/dpx_device/dpx_device_types.h"
#include "marl/dpx_device/ucp/ucp_bodies.h"

namespace marl::cast_transfer {
class CastTransfer;
struct UcpMessageInfo;
}  // namespace marl::cast_transfer

namespace marl::dpx_device::ucp_impl {

enum UcpDataChangedType : int { DataChangedDevInfo = 0 };

struct HostApInfo {
  std::string strSsid;
  std::string strPassword;
};

// The LED event name of a mode ("" for a mode without one).
std::string LedEventName(int mode);
// The access-point check's delay after its n-th arm since the last success.
std::chrono::seconds ApCheckDelay(int n);

class UcpDpxImpl : public std::enable_shared_from_this<UcpDpxImpl> {
 public:
  static constexpr std::chrono::milliseconds kReplyWait{3000};

  explicit UcpDpxImpl(long long clientHandle);
  ~UcpDpxImpl();
  UcpDpxImpl(const UcpDpxImpl&) = delete;
  UcpDpxImpl& operator=(const UcpDpxImpl&) = delete;

  marl::base::threading::AsyncSignal<UcpDataChangedType, const DpxDeviceInfo&> onDeviceInfoChanged;
  marl::base::threading::AsyncSignal<const HostApInfo&> onHostAPInfoChanged;

  void SetClientHandle(long long handle);
  long long ClientHandle() const { return m_handle; }
  bool SetDevInfo(const DpxDeviceInfo& info);
  // Once, on the logic executor: the receive handler and the check timer.
  void InitInterface();

  // Each waits up to kReplyWait for its reply.
  bool GetDpxBaseInfo(DpxDeviceInfo& out);
  bool GetDpxWifiInfo(DpxWifiReply& out);
  bool GetDpxConfig(const DpxConfigRecord& request, DpxConfigRecord& out);
  bool GetHostApInfoFormCfg(std::string& ssid, std::string& key);
  // One check; a failure arms the timer for the next by ApCheckDelay.
  void DealCheckHostApInfoTimeOut();
  // No reply is awaited.
  bool SetDpxLedMode(int mode);
  // False at once when the request cannot be sent; otherwise waits for the
  // first message on `replyPath` (case ignored) not taken by an older request.
  bool SyncReqData(const std::string& path, const std::string& body, const std::string& replyPath, std::string& out,
                   std::chrono::milliseconds timeout);

  HostApInfo GetHostApInfo() const { return m_stHostApInfo; }
  int RetryCount() const { return m_iRetryCount; }

 private:
  using Pending = std::pair<std::string, std::shared_ptr<marl::base::threading::Promise<std::string>>>;
  void OnRecvData(long long handle, const marl::cast_transfer::UcpMessageInfo& message);
  void ParseDevInfoNotifyData(const std::string& body);
  void ParseDevEventNotifyData(const std::string& body);
  void UpdateHostApInfo(const std::string& ssid, const std::string& key);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_spCastTransfer;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_spCheckTimer;
  int m_iRetryCount = 0;
  long long m_handle;
  DpxDeviceInfo m_stDevInfo;
  std::list<Pending> m_pending;
  HostApInfo m_stHostApInfo;
};

}  // namespace marl::dpx_device::ucp_impl
