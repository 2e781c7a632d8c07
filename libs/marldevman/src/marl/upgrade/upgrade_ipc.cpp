/*
 * Carries the upgrade hand-shake between master and slave as JSON messages. On the master, signals
 * of the module are published as a name plus data, and incoming requests are turned into module
 * calls on the logic executor. On the slave, each published message is looked up by signal name
 * and handed to the local module or the matching method. A round runs from onNewVersionSlave
 * through PrepareUpgrade and ReadyToUpgrade to onUpgradeConfirmed and ConfirmReceived. The client
 * must be owned by a shared_ptr before Subscribe() is called.
 */
#include "upgrade_ipc.h"

#include <sys/stat.h>

#include "marl/base/json/json_fields.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/threading/fiber.h"

namespace marl::upgrade {

namespace {
using marl::base::threading::Fiber;

// Used by both ends, the server to publish and the client to subscribe, so the two cannot drift
// apart.
constexpr const char* kSignalsPath = "/marl/upgrade/Upgrade/GetSignals";

// Path("GetBusyStatus") gives "/marl/upgrade/Upgrade/GetBusyStatus"; the server registers and the
// client requests under the same result.
std::string Path(const std::string& name) { return std::string(kUpgradeIpcPrefix) + name; }

std::string Compact(const nlohmann::json& json) { return marl::serialize::ToJsonString(json); }

// A path the slave may take a package from: absolute, naming a regular file
// itself (no symbolic link).
bool IsPlainAbsoluteFile(const std::string& path) {
  // The empty test has to come first, since front() on an empty string is undefined. lstat looks
  // at a link itself, so a link to a regular file fails S_ISREG.
  struct stat info {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Runs `call` on the module, as a job of the logic executor where it lives.
template <typename R>
R OnModule(const std::weak_ptr<Upgrade>& weak, const char* name, std::function<R(Upgrade&)> call) {
  return Fiber::Sync(
      [&]() -> R {
        // The lock is taken inside the job, so the module stays alive for the whole call even if
        // its owner lets go meanwhile. A module that is already gone gives error 902001.
        auto module = weak.lock();
        if (!module) throw marl::base::exception::MarlException("module not init", 902001);
        return call(*module);
      },
      Fiber::GetLogicExecutor(), name);
}
}  // namespace

UpgradeIpcServer::UpgradeIpcServer(std::weak_ptr<Upgrade> module,
                                   std::shared_ptr<marl::app_communication::AppHelper> helper)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.compact.upgrade")) {
  auto upgrade = module.lock();
  // Without a module or a helper the object stays inert: no signal is connected and no request
  // handler is registered.
  if (!upgrade || !helper) return;
  auto& signals = upgrade->GetSignals();
  auto logic = Fiber::GetLogicExecutor();
  // The stored connections hold the helper weakly, so they do not prolong its life; once it is
  // gone, signals are dropped.
  std::weak_ptr<marl::app_communication::AppHelper> weakHelper = helper;
  auto publish = [weakHelper](const std::string& signal, nlohmann::json data) {
    if (auto helper = weakHelper.lock()) {
      // A busy change goes out as {"data":{"flag":true},"signal":"onBusyStatusChanged"}.
      // Dispatch() on the client relies on exactly these two keys.
      helper->Publish(kSignalsPath, Compact({{"data", std::move(data)}, {"signal", signal}}));
    }
  };
  auto logger = m_logger;
  m_connections.push_back(signals.onBusyStatusChanged.Connect(
      [publish](bool flag) { publish("onBusyStatusChanged", {{"flag", flag}}); }, logic,
      "UpgradeIpcServer.onBusyStatusChanged"));
  m_connections.push_back(signals.onNewVersionSlave.Connect(
      [publish, logger](const PackageInfo& info) {
        nlohmann::json data = info;
        logger->Info("onNewVersionSlave: {}", data.dump());
        publish("onNewVersionSlave", std::move(data));
      },
      logic, "UpgradeIpcServer.onNewVersionSlave"));
  m_connections.push_back(signals.onUpgradeConfirmed.Connect(
      [publish, logger](const std::string& version) {
        logger->Info("onUpgradeConfirmed: {}", version);
        // Here data is the bare version string, not an object, and the client reads it back with
        // get<std::string>().
        publish("onUpgradeConfirmed", version);
      },
      logic, "UpgradeIpcServer.onUpgradeConfirmed"));

  using Reply = std::shared_ptr<marl::app_communication::Reply>;
  helper->RegisterHandler(Path("GetBusyStatus"), [module](const std::string&, Reply reply) {
    const bool busy = OnModule<bool>(module, "UpgradeIpcServer.GetBusyStatus", [](Upgrade& u) { return u.GetBusyStatus(); });
    // The text is a JSON literal, which the client's GetBusyStatus() parses into a bool.
    reply->Send(busy ? "true" : "false");
  });
  helper->RegisterHandler(Path("ReportSlaveVersion"), [module, logger](const std::string& body, Reply reply) {
    logger->Info("ReportSlaveVersion received: {}", body);
    // at() and get() throw on a missing key or a value that is not a string, so a malformed body
    // does not reach the module.
    const std::string version = marl::base::json::Parse(body).at("data").get<std::string>();
    OnModule<void>(module, "UpgradeIpcServer.ReportSlaveVersion", [&](Upgrade& u) { u.ReportSlaveVersion(version); });
    reply->Send("");
  });
  helper->RegisterHandler(Path("ReadyToUpgrade"), [module, logger](const std::string& body, Reply reply) {
    logger->Info("ReadyToUpgrade received: {}", body);
    const auto json = marl::base::json::Parse(body);
    // Both fields are extracted before the module is called, so a body lacking one of them has no
    // partial effect.
    const bool ready = json.at("ready").get<bool>();
    const std::string version = json.at("version").get<std::string>();
    OnModule<void>(module, "UpgradeIpcServer.ReadyToUpgrade", [&](Upgrade& u) { u.ReadyToUpgrade(ready, version); });
    reply->Send("");
  });
  helper->RegisterHandler(Path("ConfirmReceived"), [module, logger](const std::string& body, Reply reply) {
    logger->Info("ConfirmReceived received: {}", body);
    const std::string version = marl::base::json::Parse(body).at("version").get<std::string>();
    OnModule<void>(module, "UpgradeIpcServer.ConfirmReceived", [&](Upgrade& u) { u.ConfirmReceived(version); });
    reply->Send("");
  });
}

UpgradeIpcServer::~UpgradeIpcServer() {
  for (auto& connection : m_connections) connection.Disconnect();
}

// Subscribing is left to a separate call because weak_from_this() is still empty while the
// constructor runs.
UpgradeIpcClient::UpgradeIpcClient(std::string peer, std::shared_ptr<marl::app_communication::AppHelper> helper,
                                   std::weak_ptr<Upgrade> local, std::string appMode)
    : m_peer(std::move(peer)),
      m_helper(std::move(helper)),
      m_local(std::move(local)),
      m_appMode(std::move(appMode)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.compact.upgrade")) {}

UpgradeIpcClient::~UpgradeIpcClient() {
  // 0 stands for no subscription, which is also the state after a failed Subscribe().
  if (m_helper && m_subscription != 0) m_helper->Unsubscribe(m_subscription);
}

void UpgradeIpcClient::Subscribe() {
  // The callbacks hold the client weakly: m_handlers belongs to the client itself, so a strong
  // pointer there would form a cycle and the destructor would not run.
  std::weak_ptr<UpgradeIpcClient> weak = weak_from_this();
  auto logger = m_logger;
  if (m_appMode == "zmrSlave" || m_appMode == "castScreenSlave") {
    auto local = m_local;
    // Captures the local module instead of the client, since preparing a package needs nothing
    // from the channel.
    m_handlers["onNewVersionSlave"] = [local, logger](const nlohmann::json& data) {
      logger->Info("onNewVersionSlave received {}", data.dump());
      PackageInfo info;
      marl::base::json::ReadJsonFields(data, info);
      // The message proves nothing about the file: only a plain file at an
      // absolute path is taken, and the slave verifies it itself.
      if (!IsPlainAbsoluteFile(info.downloadedFilePath)) {
        logger->Warn("refused package path {}", info.downloadedFilePath);
        return;
      }
      OnModule<void>(local, "UpgradeIpcClient.PrepareUpgrade", [&](Upgrade& u) { u.PrepareUpgrade(info); });
    };
    m_handlers["onUpgradeConfirmed"] = [weak, logger](const nlohmann::json& data) {
      logger->Info("onUpgradeConfirmed received {}", data.dump());
      if (auto self = weak.lock()) self->ConfirmReceived(data.get<std::string>());
    };
  } else {
    m_handlers["onBusyStatusChanged"] = [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->onBusyStatusChanged(data.at("flag").get<bool>());
    };
  }
  try {
    // The handlers are in place before this call, so a message that arrives at once already finds
    // its entry.
    m_subscription = m_helper->Subscribe(m_peer, kSignalsPath, [weak](const std::string& message) {
      if (auto self = weak.lock()) self->Dispatch(message);
    });
  } catch (const std::exception& e) {
    m_logger->Warn("subscribe upgrade signals of {} failed: {}", m_peer, e.what());
  }
}

void UpgradeIpcClient::Dispatch(const std::string& message) {
  const auto json = marl::base::json::Parse(message);
  std::string signal;
  marl::base::json::FromJsonObject(json, "signal", signal);
  auto handler = m_handlers.find(signal);
  // A signal this mode does not follow is dropped silently, for example onBusyStatusChanged in a
  // "zmrSlave" application. The object test guards the key lookup on the next line.
  if (handler == m_handlers.end() || !json.is_object() || !json.contains("data")) return;
  handler->second(json["data"]);
}

std::string UpgradeIpcClient::Send(const std::string& name, const nlohmann::json& body) {
  return m_helper->Request(m_peer, Path(name), Compact(body));
}

bool UpgradeIpcClient::GetBusyStatus() {
  m_logger->Info("GetBusyStatus");
  // The nullptr body is sent as JSON null, and the server's handler ignores it. Only a reply of
  // true or false converts; other JSON makes get<bool>() throw.
  return marl::base::json::Parse(Send("GetBusyStatus", nullptr)).get<bool>();
}

void UpgradeIpcClient::ReportSlaveVersion(const std::string& version) {
  m_logger->Info("ReportSlaveVersion: version {}", version);
  Send("ReportSlaveVersion", {{"data", version}});
}

void UpgradeIpcClient::ReadyToUpgrade(bool ready, const std::string& version) {
  m_logger->Info("ReadyToUpgrade ready {}, version {}", ready, version);
  Send("ReadyToUpgrade", {{"ready", ready}, {"version", version}});
}

void UpgradeIpcClient::ConfirmReceived(const std::string& version) {
  m_logger->Info("ConfirmReceived: version {}", version);
  // The master hears of it only when the local module takes the version (it
  // refuses one it holds no verified package of).
  OnModule<void>(m_local, "UpgradeIpcClient.ConfirmReceived", [&](Upgrade& u) { u.ConfirmReceived(version); });
  Send("ConfirmReceived", {{"version", version}});
}

}  // namespace marl::upgrade
