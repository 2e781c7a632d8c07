#pragma once

// A scripted cast-transfer module for the client API tests, and the helpers
// they share: record comparison, log capture, executor helpers.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_sink.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/response.h"

namespace marl::cast_transfer::api_test {

// Every operation records its name and a tuple of its argument copies, then
// runs the script: the script's std::any holds the operation's value (empty
// for an operation without one, or for the value type's default), or the
// script throws.
class FakeCastTransfer final : public CastTransfer {
 public:
  struct Call {
    std::string name;
    std::any arguments;
  };
  using Script = std::function<std::any(const Call&)>;

  void SetScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
  }
  template <typename T>
  void Answer(T value, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    SetScript([value, delay](const Call&) -> std::any {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if constexpr (std::is_same_v<T, EmptyData>) {
        return {};
      } else {
        return value;
      }
    });
  }
  void Throw(int code, const std::string& message) {
    SetScript([code, message](const Call&) -> std::any { throw base::exception::MarlException(message, code); });
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  Call LastCall() const {
    std::lock_guard lock(m_mutex);
    return m_calls.empty() ? Call{} : m_calls.back();
  }
  // Waits until `count` operations have ended (returned or thrown).
  bool WaitFinished(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_finished >= count; });
  }

  UcpEventSignals& GetUcpEventSignals() override { return m_ucp; }
  TransportSignals& GetTransportSignals() override { return m_transport; }
  DiscoverySignals& GetDiscoverySignals() override { return m_discovery; }
  GadgetSignals& GetGadgetSignals() override { return m_gadget; }

  bool VnetInit(const VnetConfig& config) override { return Handle<bool>("VnetInit", config); }
  void VnetExit() override { Handle<void>("VnetExit"); }
  int StartUcpServer(const NetInfo& netInfo) override { return Handle<int>("StartUcpServer", netInfo); }
  int StartUcpClient(const NetInfo& netInfo) override { return Handle<int>("StartUcpClient", netInfo); }
  void StopUcpServer(int channelId) override { Handle<void>("StopUcpServer", channelId); }
  void StopUcpClient(int channelId) override { Handle<void>("StopUcpClient", channelId); }
  bool SendUcpData(long long clientHandle, const std::string& url, const std::string& data) override {
    return Handle<bool>("SendUcpData", clientHandle, url, data);
  }
  bool SendClientUcpData(int channelId, const std::string& url, const std::string& data) override {
    return Handle<bool>("SendClientUcpData", channelId, url, data);
  }
  UcpRequestResponse SyncSendClientUcpData(int channelId, const std::string& url, const std::string& data,
                                           int timeout) override {
    return Handle<UcpRequestResponse>("SyncSendClientUcpData", channelId, url, data, timeout);
  }
  bool UcpReply(long long clientHandle, int code, const std::string& reqid, const std::string& url,
                const std::string& data) override {
    return Handle<bool>("UcpReply", clientHandle, code, reqid, url, data);
  }
  std::string ParseCode(const std::string& code) override { return Handle<std::string>("ParseCode", code); }
  std::string GenerateCode(const std::string& ip) override { return Handle<std::string>("GenerateCode", ip); }
  void SendMDNS(const std::string& hostIp, SocketType socketType) override {
    Handle<void>("SendMDNS", hostIp, socketType);
  }
  void SendMDNS2(const std::string& hostIp, SocketType socketType, const MDNSInfo& info) override {
    Handle<void>("SendMDNS2", hostIp, socketType, info);
  }
  void StopSendMDNS(SocketType socketType) override { Handle<void>("StopSendMDNS", socketType); }
  MDNSInfo GetCurrentMDNSInfo(SocketType socketType) override {
    return Handle<MDNSInfo>("GetCurrentMDNSInfo", socketType);
  }
  DpxVnetInfo GetDpxVnetInfo() override { return Handle<DpxVnetInfo>("GetDpxVnetInfo"); }
  NetInfo GetClientNetInfo(long long clientHandle) override { return Handle<NetInfo>("GetClientNetInfo", clientHandle); }
  int CreateChannel(const ChannelInfo& info) override { return Handle<int>("CreateChannel", info); }
  void ReleaseChannel(int channelId) override { Handle<void>("ReleaseChannel", channelId); }
  void SetRemoteAddr(int channelId, const std::string& ip, int port) override {
    Handle<void>("SetRemoteAddr", channelId, ip, port);
  }
  bool SendData(int channelId, const std::vector<int8_t>& data) override {
    return Handle<bool>("SendData", channelId, data);
  }
  void RequestKeyFrame(int channelId) override { Handle<void>("RequestKeyFrame", channelId); }
  bool DetectNetworkReachable(const std::string& ip, int port, int timeoutMs) override {
    return Handle<bool>("DetectNetworkReachable", ip, port, timeoutMs);
  }
  bool StartDeviceDiscovery() override { return Handle<bool>("StartDeviceDiscovery"); }
  void StopDeviceDiscovery() override { Handle<void>("StopDeviceDiscovery"); }
  std::vector<CastDeviceInfo> GetCastDeviceInfo() override {
    return Handle<std::vector<CastDeviceInfo>>("GetCastDeviceInfo");
  }
  std::vector<DeviceDiscoveryInfo> GetDeviceDiscoveryInfo() override {
    return Handle<std::vector<DeviceDiscoveryInfo>>("GetDeviceDiscoveryInfo");
  }
  void ClearCastDeviceInfo() override { Handle<void>("ClearCastDeviceInfo"); }
  bool GadgetInit() override { return Handle<bool>("GadgetInit"); }
  void GadgetExit() override { Handle<void>("GadgetExit"); }
  bool GadgetSetLed(const GadgetLedParams& params) override { return Handle<bool>("GadgetSetLed", params); }
  bool GadgetFactoryReset() override { return Handle<bool>("GadgetFactoryReset"); }
  bool GadgetExportLog(const std::string& path) override { return Handle<bool>("GadgetExportLog", path); }
  bool GetGadgetLibInitState() override { return Handle<bool>("GetGadgetLibInitState"); }
  bool GetVnetLibInitState() override { return Handle<bool>("GetVnetLibInitState"); }
  NetworkInfo GetLocalNetworkInfo(int channelId) override {
    return Handle<NetworkInfo>("GetLocalNetworkInfo", channelId);
  }
  void UcpConnect(int channelId) override { Handle<void>("UcpConnect", channelId); }
  void UcpDisconnect(int channelId) override { Handle<void>("UcpDisconnect", channelId); }
  void SetChannelForward(int channelId, int dstChannelId) override {
    Handle<void>("SetChannelForward", channelId, dstChannelId);
  }
  UcpConnectStatus GetUcpClientConnectStatus(int channelId) override {
    return Handle<UcpConnectStatus>("GetUcpClientConnectStatus", channelId);
  }
  void SetVnetDHCPOptionMac(const std::string& mac) override { Handle<void>("SetVnetDHCPOptionMac", mac); }
  bool UpgradeDevice(const std::string& localFile, const std::string& podFile) override {
    return Handle<bool>("UpgradeDevice", localFile, podFile);
  }
  std::string GadgetGetSwVer() override { return Handle<std::string>("GadgetGetSwVer"); }
  std::string GadgetGetHwVer() override { return Handle<std::string>("GadgetGetHwVer"); }
  std::string GadgetGetMac() override { return Handle<std::string>("GadgetGetMac"); }
  int GadgetGetUpgradeId() override { return Handle<int>("GadgetGetUpgradeId"); }
  bool GadgetIsSupportTls() override { return Handle<bool>("GadgetIsSupportTls"); }
  bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) override {
    return Handle<bool>("SetVnetStaticIpInfo", info);
  }

 private:
  template <typename R, typename... P>
  R Handle(const char* name, const P&... args) {
    Script script;
    Call call{name, std::any(std::make_tuple(args...))};
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call);
      script = m_script;
    }
    struct Finished {
      FakeCastTransfer* self;
      ~Finished() {
        std::lock_guard lock(self->m_mutex);
        ++self->m_finished;
        self->m_cv.notify_all();
      }
    } finished{this};
    std::any answer = script ? script(call) : std::any();
    if constexpr (!std::is_void_v<R>) {
      return answer.has_value() ? std::any_cast<R>(answer) : R{};
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  Script m_script;
  std::vector<Call> m_calls;
  std::size_t m_finished = 0;
  UcpEventSignals m_ucp;
  TransportSignals m_transport;
  DiscoverySignals m_discovery;
  GadgetSignals m_gadget;
};

// Field-by-field equality of values and argument tuples (the records have no
// operator==).
inline auto Fields(const VnetDevice& v) { return std::tie(v.name, v.vid, v.pid, v.usagePage); }
inline auto Fields(const VnetConfig& v) { return std::tie(v.cfgFile, v.vnetDevice); }
inline auto Fields(const NetInfo& v) {
  return std::tie(v.enableSsl, v.port, v.ip, v.socketType, v.enableUsbKeyAuth, v.authType, v.pcClientAuthType,
                  v.pinCode, v.shareKey, v.sn, v.devMac, v.ultrasoundKey, v.localMac, v.connectInCurrentExecutor);
}
inline auto Fields(const ChannelInfo& v) {
  return std::tie(v.localIp, v.localPort, v.remoteIp, v.remotePort, v.socketType, v.socketProtocolType, v.enableTls,
                  v.enableKcp, v.kcpConv, v.enableStp, v.key, v.width, v.height, v.bps, v.codecType, v.transport);
}
inline auto Fields(const DpxVnetInfo& v) {
  return std::tie(v.connectState, v.devId, v.devName, v.localIp, v.serverIp, v.gatewayIp, v.mac);
}
inline auto Fields(const DpxVnetStaticInfo& v) { return std::tie(v.localIp, v.routerIp, v.maskIp, v.dpxIp); }
inline auto Fields(const MDNSServiceInfo& v) { return std::tie(v.serviceName, v.servicePort); }
inline auto Fields(const MDNSInfo& v) { return std::tie(v.localIp, v.localMacAddr, v.services, v.podSn); }
inline auto Fields(const CastDeviceInfo& v) { return std::tie(v.name, v.ipAddr, v.mac); }
inline auto Fields(const DeviceDiscoveryInfo& v) {
  return std::tie(v.name, v.ipAddr, v.mac, v.port, v.flags, v.reserved);
}
inline auto Fields(const GadgetLedParams& v) { return std::tie(v.devid, v.eType, v.eMode, v.iVal1, v.iVal2); }
inline auto Fields(const NetworkInfo& v) { return std::tie(v.port, v.ip); }
inline auto Fields(const UcpRequestResponse& v) { return std::tie(v.result, v.data); }

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <typename T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, EmptyData>) {
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsTuple<T>::value) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Same(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (requires { Fields(a); }) {
    return Same(Fields(a), Fields(b));
  } else {
    return a == b;
  }
}

// Files the module under the interface type for the test's life.
class RegisteredModule {
 public:
  explicit RegisteredModule(std::shared_ptr<CastTransfer> module) {
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(CastTransfer)), std::move(module));
  }
  ~RegisteredModule() { base::module::ModuleManager::GetInstance()->Clear(); }
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;
};

// The log lines written while it lives.
class LogCapture {
 public:
  LogCapture() { base::log::AddSink(m_sink); }
  ~LogCapture() { base::log::RemoveSink(m_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines that contain every one of `parts`.
  int Count(std::initializer_list<std::string> parts) const {
    int count = 0;
    for (const auto& line : m_sink->last_formatted()) {
      bool all = true;
      for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
      count += all ? 1 : 0;
    }
    return count;
  }
  bool WaitFor(std::initializer_list<std::string> parts,
               std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(parts) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
};

// Runs an empty job on `executor` and waits for it: everything queued
// before has started (and, on a one-thread executor, ended or suspended).
inline void Drain(const std::shared_ptr<base::threading::Executor>& executor) {
  base::threading::Fiber::Sync([] {}, executor, "test.drain");
}

}  // namespace marl::cast_transfer::api_test
