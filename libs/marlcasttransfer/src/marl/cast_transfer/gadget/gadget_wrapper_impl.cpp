#include "marl/cast_transfer/gadget/gadget_wrapper_impl.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/gadget/gadget_pod_files.h"
#include "marl/cast_transfer/gadget/gadget_stream_transport.h"
#include "marl/rpc_client/transport/tunnel_receivers.h"
#include "msglink/transport.h"
#include "ruzeridir/ruzeridir.h"

namespace marl::cast_transfer::gadget {

namespace {

namespace receivers = marl::rpc_client::tunnel_receivers;
using std::chrono::milliseconds;

constexpr int kDevice = 0;
constexpr milliseconds kMargin{2000};
// The library's own waits: opening it, a command sent directly, a shell
// command's output, a file's open and close requests.
constexpr milliseconds kInitMs{5000};
constexpr milliseconds kDirectMs{0};
constexpr milliseconds kShellMs{15000};
constexpr milliseconds kFileRequestsMs{5000 + 5000};
// A pull's size is known only once the pod answers the open: its bound is
// that of the largest file a pod keeps for us (64 MiB).
constexpr uint32_t kLargestPull = 64u << 20;

std::shared_ptr<marl::base::log::Logger> Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.cast_transfer.gadget");
}

milliseconds WholeFile(uint64_t size) { return milliseconds((size / 1048576u) * 2000 + 5000); }

void OnLibraryEvent(void* context, const gg_event_t* event) {
  if (event) receivers::Deliver(receivers::FromContext(context), reinterpret_cast<const uint8_t*>(event), sizeof *event);
}

const char* LedTypeName(GadgetLedType type) {
  switch (type) {
    case GadgetLedType::Green: return "Green";
    case GadgetLedType::Red: return "Red";
    case GadgetLedType::Light4k: return "Light4k";
    case GadgetLedType::Trouble: return "Trouble";
    case GadgetLedType::Orange: return "Orange";
  }
  return "";
}

const char* LedModeName(GadgetLedMode mode) {
  switch (mode) {
    case GadgetLedMode::Normal: return "Normal";
    case GadgetLedMode::Flicker: return "Flicker";
    case GadgetLedMode::Breath: return "Breath";
  }
  return "";
}

// The number after "key=" (blanks around either side allowed) on a line of
// `text`; nothing when the key is absent or its value is no decimal number.
std::optional<long> KeyNumber(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  };
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
    const std::string value = trim(line.substr(eq + 1));
    if (value.empty() || value.size() > 9) return std::nullopt;
    long number = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    return number;
  }
  return std::nullopt;
}

// What a pull hands over, kept up to its limit.
struct PulledText {
  std::string text;
  static void Append(void* user, const uint8_t* data, int length) {
    auto* self = static_cast<PulledText*>(user);
    if (!data || length <= 0) return;
    const size_t room = pod_files::kConfigFileKeep - std::min<size_t>(self->text.size(), pod_files::kConfigFileKeep);
    self->text.append(reinterpret_cast<const char*>(data), std::min<size_t>(room, static_cast<size_t>(length)));
  }
};

}  // namespace

GadgetWrapperImpl::GadgetWrapperImpl(const std::string& logFolder)
    : m_worker(std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.cast_transfer.gadget", 1)) {
  gbase_log_set(0, 7);
  const std::string root = logFolder.empty() ? marl::base::log::LogManager::GetLogDirectory() : logFolder;
  if (root.empty()) return;
  const auto folder = std::filesystem::path(root) / "gadget";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    Logger()->Warn("gadget log folder {} not made: {}", folder.string(), error.message());
    return;
  }
  gbase_log_open(3, (folder / "ruzeridir.log").string().c_str());
}

GadgetWrapperImpl::~GadgetWrapperImpl() {
  if (m_receiverId != 0) receivers::Unregister(m_receiverId);
  m_worker->Stop();
}

template <typename T, typename F>
T GadgetWrapperImpl::RunBounded(const char* name, milliseconds bound, T fallback, F task) {
  auto promise = std::make_shared<marl::base::threading::Promise<T>>();
  auto [switcher, future] = promise->GetFuture();
  const bool posted = m_worker->Post([promise, task = std::move(task)]() mutable { promise->SetValue(task()); },
                                     name, [promise, fallback] { promise->SetValue(fallback); });
  if (!posted) {
    Logger()->Warn("{} not run: the gadget worker is stopped", name);
    return fallback;
  }
  if (!switcher->WaitFor(bound)) {
    Logger()->Warn("{} gave no answer within {} ms", name, bound.count());
    return fallback;
  }
  return future.get();
}

void GadgetWrapperImpl::DeliverEvent(void* receiver, const uint8_t* data, int count) {
  if (count != sizeof(gg_event_t)) return;
  gg_event_t e;
  std::memcpy(&e, data, sizeof e);
  static_cast<GadgetWrapperImpl*>(receiver)->HandleEvent(Event{e.id, e.size, e.devid, e.value1, e.value2});
}

void GadgetWrapperImpl::HandleEvent(const Event& e) {
  Logger()->Info("gadget event id:{} size:{} devid:{} value1:{} value2:{}", e.id, e.size, e.devid, e.value1,
                 e.value2);
  if (e.devid != kDevice) return;
  switch (e.id) {
    case GG_EVENTID_SYS_DISCONNECT:
    case GG_EVENTID_SYS_CONNECT:
      m_bDevConnected = e.id == GG_EVENTID_SYS_CONNECT;
      Signals().onSystemEvent(GadgetEventSysData{static_cast<GadgetEventType>(e.id)});
      break;
    case GG_EVENTID_NET_DISCONNECT:
    case GG_EVENTID_NET_CONNECTED:
      m_bNetConnected = e.id == GG_EVENTID_NET_CONNECTED;
      Signals().onNetworkEvent(GadgetEventNetData{static_cast<GadgetEventType>(e.id), static_cast<int32_t>(e.value1),
                                                  static_cast<int32_t>(e.value2)});
      break;
    case GG_EVENTID_KEYPAD:
      Signals().onKeypadEvent(GadgetEventKeypadData{0, 0, static_cast<int32_t>(e.value2)});
      break;
    default:
      break;
  }
}

bool GadgetWrapperImpl::GadgetInit() {
  if (m_bInit) return true;
  if (m_receiverId == 0) m_receiverId = receivers::Register(weak_from_this(), &GadgetWrapperImpl::DeliverEvent);
  const uint64_t id = m_receiverId;
  const int result = RunBounded("GadgetWrapper.GadgetInit", kInitMs + kMargin, GG_EFAULT, [id] {
    const int init = gbase_init();
    if (init != 0) return init;
    return gbase_evt_register(&OnLibraryEvent, receivers::ToContext(id));
  });
  Logger()->Info("GadgetInit iRet:{}", result);
  if (result != 0) return false;
  m_bInit = true;
  msglink::RegisterTransport(msglink::kSocketTypeUsbTunnel, GadgetStreamTransport());
  return true;
}

void GadgetWrapperImpl::GadgetExit() {
  const bool connected = m_bDevConnected;
  const bool open = m_bInit;
  if (msglink::FindTransport(msglink::kSocketTypeUsbTunnel) == GadgetStreamTransport())
    msglink::RegisterTransport(msglink::kSocketTypeUsbTunnel, nullptr);
  RunBounded("GadgetWrapper.GadgetExit", kInitMs + kMargin, 0, [connected, open] {
    if (connected) gbase_evt_canceler(&OnLibraryEvent);
    if (open) gbase_exit();
    return 0;
  });
  // A registration left in the library (no pod was connected) now finds nothing.
  if (m_receiverId != 0) receivers::Unregister(std::exchange(m_receiverId, 0));
  m_bInit = false;
  m_bDevConnected = false;
  m_bNetConnected = false;
  Logger()->Info("GadgetExit done");
}

bool GadgetWrapperImpl::Usable(const char* operation) {
  if (m_bInit && m_bDevConnected) return true;
  Logger()->Warn("{} Ignore Action. m_bInit:{} m_bDevConnected:{}", operation, m_bInit.load(), m_bDevConnected.load());
  return false;
}

bool GadgetWrapperImpl::GadgetSetLed(const GadgetLedParams& p) {
  if (!Usable("SetLed")) return false;
  const int result = RunBounded("GadgetWrapper.GadgetSetLed", kDirectMs + kMargin, GG_ETIMEDOUT, [p] {
    return gmisc_led_set(p.devid, static_cast<uint32_t>(p.eType), static_cast<uint32_t>(p.eMode),
                         static_cast<uint32_t>(p.iVal1), static_cast<uint32_t>(p.iVal2));
  });
  if (result != 0) {
    Logger()->Warn("SetLed fail iRet:{} [devid:{} eType:{}{} eMode:{}{} iVal1:{} iVal2:{} ]", result, p.devid,
                   static_cast<int>(p.eType), LedTypeName(p.eType), static_cast<int>(p.eMode), LedModeName(p.eMode),
                   p.iVal1, p.iVal2);
    return false;
  }
  return true;
}

bool GadgetWrapperImpl::GadgetFactoryReset() {
  if (!Usable("FactoryReset")) return false;
  Logger()->Info("FactoryReset begin");
  const int result = RunBounded("GadgetWrapper.GadgetFactoryReset", kDirectMs + kMargin, GG_ETIMEDOUT,
                                [] { return gmisc_factory_reset(kDevice); });
  Logger()->Info("FactoryReset end, iRet:{}", result);
  return result == 0;
}

bool GadgetWrapperImpl::GadgetExportLog(const std::string& path) {
  if (!Usable("ExportLog")) return false;
  if (path.empty()) return false;
  const int packed = RunBounded("GadgetWrapper.GadgetExportLog.pack", kShellMs + kMargin, GG_ETIMEDOUT, [] {
    char output[pod_files::kLogPackOutputSize] = {};
    return gmisc_runcmd(kDevice, output, sizeof output, pod_files::kLogPackCommand);
  });
  Logger()->Info("ExportLog pack iRet:{}", packed);
  const int pulled = RunBounded("GadgetWrapper.GadgetExportLog.pull",
                                kFileRequestsMs + WholeFile(kLargestPull) + kMargin, GG_ETIMEDOUT,
                                [path] { return gmisc_file_pull(kDevice, path.c_str(), pod_files::kLogArchive); });
  Logger()->Info("ExportLog pull {} iRet:{}", path, pulled);
  return pulled == 0;
}

bool GadgetWrapperImpl::UpgradeDevice(const std::string& localFile, const std::string& podFile) {
  struct stat st {};
  if (::stat(localFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Logger()->Warn("UpgradeDevice refused, not a regular file: {}", localFile);
    return false;
  }
  if (podFile.empty() || !Usable("UpgradeDevice")) return false;
  Logger()->Info("push file to pod, src:{}, dst:{}", localFile, podFile);
  const int pushed = RunBounded(
      "GadgetWrapper.UpgradeDevice.push", kFileRequestsMs + WholeFile(static_cast<uint64_t>(st.st_size)) + kMargin,
      GG_ETIMEDOUT, [localFile, podFile] { return gmisc_file_push(kDevice, podFile.c_str(), localFile.c_str()); });
  if (pushed != 0) {
    Logger()->Warn("push file to pod failed iRet:{}", pushed);
    return false;
  }
  Logger()->Info("upgrade pod:{}", podFile);
  const int upgraded = RunBounded("GadgetWrapper.UpgradeDevice.upgrade", kDirectMs + kMargin, GG_ETIMEDOUT,
                                  [podFile] { return gmisc_upgrade(kDevice, podFile.c_str()); });
  if (upgraded != 0) Logger()->Warn("upgrade pod failed iRet:{}", upgraded);
  return upgraded == 0;
}

#define MARL_GADGET_TEXT_QUERY(Method, getter)                                                      \
  std::string GadgetWrapperImpl::Method() {                                                         \
    if (!m_bInit) return {};                                                                        \
    return RunBounded("GadgetWrapper." #Method, kDirectMs + kMargin, std::string(), [] {            \
      char text[128] = {};                                                                          \
      if (getter(kDevice, text) != 0) return std::string();                                         \
      return std::string(text, strnlen(text, sizeof text));                                         \
    });                                                                                             \
  }

MARL_GADGET_TEXT_QUERY(GadgetGetSwVer, gmisc_swver)
MARL_GADGET_TEXT_QUERY(GadgetGetHwVer, gmisc_hwver)
MARL_GADGET_TEXT_QUERY(GadgetGetMac, gmisc_mac)

#undef MARL_GADGET_TEXT_QUERY

bool GadgetWrapperImpl::PullText(const char* podPath, std::string* text) {
  if (!m_bInit) return false;
  std::string path = podPath;
  auto pulled = RunBounded("GadgetWrapper.PullText", kFileRequestsMs + WholeFile(kLargestPull) + kMargin,
                           std::optional<std::string>(), [path] {
                             PulledText sink;
                             if (gmisc_file_pull2(kDevice, path.c_str(), &sink, &PulledText::Append) != 0)
                               return std::optional<std::string>();
                             return std::optional<std::string>(std::move(sink.text));
                           });
  if (!pulled) return false;
  *text = std::move(*pulled);
  return true;
}

int GadgetWrapperImpl::GadgetGetUpgradeId() {
  std::string text;
  if (!PullText(pod_files::kVersionFile, &text)) return -1;
  const auto id = KeyNumber(text, pod_files::kUpgradeIdKey);
  return id ? static_cast<int>(*id) : -1;
}

bool GadgetWrapperImpl::GadgetIsSupportTls() {
  for (const auto& [file, key] : pod_files::kTlsKeys) {
    std::string text;
    if (!PullText(file, &text) || text.empty()) return false;
    const auto value = KeyNumber(text, key);
    if (!value || *value < 1) return false;
  }
  return true;
}

}  // namespace marl::cast_transfer::gadget
