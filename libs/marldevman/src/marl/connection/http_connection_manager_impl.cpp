#include "http_connection_manager_impl.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include "connection_impl.h"
#include "http_download_impl.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_functions.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/profile/profile.h"
#include "marl/base/profile/profile_manager.h"
#include "marl/base/secrets/secrets.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"

namespace marl::connection {

namespace {

using base::exception::MarlException;

constexpr int kStoppedCode = 900599;
constexpr const char* kStoppedText = "Http connection stopped";
constexpr int kAlreadySentCode = 900400;

constexpr const char* kIssuingCaKey = "global.corvane_equipment_issuing_ca";
constexpr const char* kClientCertKey = "global.orblink_client_cert";
constexpr const char* kClientKeyKey = "global.orblink_client_pk";
// Where the deployment keeps the client key's pass phrase (secrets file).
constexpr const char* kPassphraseSecret = "connection.client_key_passphrase";

// Bytes of a received body kept for the response dump: what a dump shows, and
// one more so the dump knows it was cut.
constexpr size_t kResponseCopyLimit = 30001;

// libcurl codes that tell the server or its certificate could not be reached
// or trusted.
const std::set<int32_t> kAuthFailures = {3, 6, 7, 28, 35, 58, 60};
// A TLS 1.3 server refuses a missing or unknown client certificate after the
// handshake: the client meets the alert while receiving (56) or, when it is
// still sending the request, while sending (55).
constexpr int32_t kTlsRefusedOnReceive = 56;
constexpr int32_t kTlsRefusedOnSend = 55;
constexpr int32_t kAbortedByCallback = 42;
// How long the module's end waits for an engine thread to let go of its engine.
constexpr std::chrono::seconds kEngineEndWait{5};

// Profile values hold PEM line breaks as the two characters "\n".
std::string UnescapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::shared_ptr<const std::string> ReadPem(const std::string& key) {
  std::string value;
  if (!base::profile::ProfileGet(key, value)) return nullptr;
  return std::make_shared<const std::string>(UnescapeLineBreaks(value));
}

// A profile text read as JSON of `value`'s type; a null leaves it, a value of
// another shape leaves it with the JSON reader's warning.
template <typename T>
void ReadJsonProfile(const std::string& key, T& value) {
  std::string text;
  if (!base::profile::ProfileGet(key, text) || text.empty()) return;
  try {
    const auto json = base::json::Parse(text);
    if (!json.is_null()) value = json.get<T>();
  } catch (const std::exception& error) {
    base::log::LogManager::GetCommonLogger("marl.base.json")->Warn("GetJsonValue raise exception: what:[{}]", error.what());
  }
}

}  // namespace

HttpConnectionManagerImpl::HttpConnectionManagerImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.connection")) {
  m_factory = http::HttpFactory::CreateFactory();
  m_factory->SetLogCallback(&HttpConnectionManagerImpl::HttpLogCallback);
  // The client's own lines go to the log "http" with its own file (the size
  // counts in units of 10 KiB), echoed on the console only when
  // "global.libcurl_log_console" asks for it at start.
  int logSize = 1024;
  int logFiles = 2;
  base::profile::ProfileGet("global.http.log_size", logSize);
  base::profile::ProfileGet("global.http.log_nums", logFiles);
  const int64_t fileKiB = std::clamp<int64_t>(int64_t{logSize} * 10, 1, INT32_MAX);
  marl::log::SetLogger("http", static_cast<int>(fileKiB), std::max(logFiles, 1));
  base::log::Log::SetEnableConsole("http", false);
  bool ipv6 = false;
  base::profile::ProfileGet("global.ipv6.enable", ipv6);
  m_factory->EnableIpv6(ipv6);
  m_engine = m_factory->CreateMultiPerform();
}

HttpConnectionManagerImpl::~HttpConnectionManagerImpl() {
  if (m_engine) m_engine->Shutdown();
  // The engine threads are detached, yet the module waits for them to let go
  // of their engines: the last engine then ends here, its stopped transfers'
  // connections and TLS state with it, rather than on a thread that the
  // process's exit may overtake. A thread whose completion released the
  // module cannot wait for itself, and a completion that blocks is not
  // waited for past a bound.
  std::vector<EngineThread> threads;
  {
    std::lock_guard<std::mutex> lock(m_engineThreadsMutex);
    threads.swap(m_engineThreads);
  }
  for (auto& thread : threads) {
    if (thread.id == std::this_thread::get_id()) continue;
    if (thread.ended.wait_for(kEngineEndWait) != std::future_status::ready) {
      m_logger->Warn("multiperform thread did not end");
    }
  }
}

void HttpConnectionManagerImpl::ThrowIfStopped() const {
  if (!m_started) throw MarlException(kStoppedText, kStoppedCode);
}

void HttpConnectionManagerImpl::StartEngineThread(const std::shared_ptr<http::HttpMultiPerform>& engine) {
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> endedFuture = ended->get_future().share();
  try {
    std::thread thread([engine = std::shared_ptr<http::HttpMultiPerform>(engine), ended]() mutable {
      base::platform::SetThreadName("multiperform");
      engine->Run();
      engine.reset();
      ended->set_value();
    });
    std::lock_guard<std::mutex> lock(m_engineThreadsMutex);
    // Threads that ended are no longer waited for.
    std::erase_if(m_engineThreads, [](const EngineThread& t) {
      return t.ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    m_engineThreads.push_back(EngineThread{thread.get_id(), endedFuture});
    thread.detach();
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
}

void HttpConnectionManagerImpl::OnStart() {
  LoadTlsMaterial();
  m_transferSettings = LoadTransferSettings();
  StartEngineThread(Engine());
  int value = 0;
  if (base::profile::ProfileGet("global.libcurl_log_open", value)) m_factory->EnableDebugLog(value != 0);
  if (base::profile::ProfileGet("global.libcurl_log_console", value)) base::log::Log::SetEnableConsole("http", value != 0);
  std::weak_ptr<HttpConnectionManagerImpl> weak = GetWeakPtr();
  m_signalConnections.emplace_back(base::profile::ProfileManager::GetService()->onProfileChanged.Connect(
      [weak](const std::string&, const std::string& key) {
        if (auto self = weak.lock()) self->OnProfileChanged(key);
      },
      base::threading::Fiber::GetLogicExecutor(), "cert.refresh"));
  RegisterConsoleMenu();
  m_started = true;
}

void HttpConnectionManagerImpl::OnStop() {}

std::shared_ptr<const HttpConnectionManagerImpl::TransferSettings> HttpConnectionManagerImpl::LoadTransferSettings() {
  auto settings = std::make_shared<TransferSettings>();
  base::profile::ProfileGet("global.gm_http", settings->gmHttp);
  ReadJsonProfile("global.extra_http_headers", settings->extraHeaders);
  std::string dnsType;
  if (base::profile::ProfileGet("global.dns.type", dnsType) && dnsType == "DOH") {
    ReadJsonProfile("global.doh.servers", settings->dohServers);
  }
  return settings;
}

void HttpConnectionManagerImpl::OnProfileChanged(const std::string& key) {
  RefreshTlsItem(key);
  if (key == "global.gm_http" || key == "global.extra_http_headers" || key == "global.dns.type" ||
      key == "global.doh.servers") {
    m_transferSettings = LoadTransferSettings();
  }
}

void HttpConnectionManagerImpl::LoadTlsMaterial() {
  m_issuingCa = ReadPem(kIssuingCaKey);
  m_clientCert = ReadPem(kClientCertKey);
  m_clientKey = ReadPem(kClientKeyKey);
  if (auto key = m_clientKey.load()) base::secrets::AddSensitiveText(*key);
  std::string passphrase;
  if (base::secrets::GetSecret(kPassphraseSecret, passphrase)) {
    m_keyPassphrase = std::make_shared<const std::string>(std::move(passphrase));
  } else {
    m_keyPassphrase.store(std::shared_ptr<const std::string>());
    if (m_clientCert.load()) m_logger->Warn("client key pass phrase not available");
  }
}

void HttpConnectionManagerImpl::RefreshTlsItem(const std::string& key) {
  std::atomic<std::shared_ptr<const std::string>>* field = nullptr;
  if (key == kIssuingCaKey) field = &m_issuingCa;
  if (key == kClientCertKey) field = &m_clientCert;
  if (key == kClientKeyKey) field = &m_clientKey;
  if (field == nullptr) return;
  if (auto pem = ReadPem(key)) {
    if (field == &m_clientKey) base::secrets::AddSensitiveText(*pem);
    field->store(std::move(pem));
  }
}

std::shared_ptr<http::HttpMultiPerform> HttpConnectionManagerImpl::Engine() {
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  return m_engine;
}

void HttpConnectionManagerImpl::StopMultiPerform() {
  m_logger->Info("MultiPerform stop");
  m_started = false;
  Engine()->Stop();
}

void HttpConnectionManagerImpl::RefreshMultiPerform() {
  m_logger->Info("MultiPerform refresh");
  auto fresh = m_factory->CreateMultiPerform();
  std::shared_ptr<http::HttpMultiPerform> old;
  {
    std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    old = std::exchange(m_engine, fresh);
  }
  old->Shutdown();
  StartEngineThread(fresh);
}

std::shared_ptr<Connection> HttpConnectionManagerImpl::CreateConnection(bool keepResponseCopy) {
  ThrowIfStopped();
  std::shared_ptr<HttpConnectionManagerImpl> self = shared_from_this();
  std::weak_ptr<RequestHandler> handler = std::static_pointer_cast<RequestHandler>(self);
  return std::make_shared<ConnectionImpl>(handler, keepResponseCopy);
}

std::shared_ptr<Connection> HttpConnectionManagerImpl::CreateConnection(const std::string&, bool keepResponseCopy) {
  return CreateConnection(keepResponseCopy);
}

std::shared_ptr<Connection> HttpConnectionManagerImpl::CreateConnection(const std::string&, const std::string&,
                                                                        const std::string&, const std::string&,
                                                                        bool keepResponseCopy) {
  return CreateConnection(keepResponseCopy);
}

std::shared_ptr<Connection> HttpConnectionManagerImpl::CreateConnection(int32_t, int32_t, int32_t, int32_t,
                                                                        bool keepResponseCopy) {
  return CreateConnection(keepResponseCopy);
}

std::shared_ptr<HttpDownload> HttpConnectionManagerImpl::CreateHttpDownload(std::shared_ptr<Connection> connection) {
  ThrowIfStopped();
  return std::make_shared<HttpDownloadImpl>(std::dynamic_pointer_cast<ConnectionImpl>(connection));
}

void HttpConnectionManagerImpl::NoOperation() {}
bool HttpConnectionManagerImpl::IsServerAdjust() { return m_serverAdjust; }
void HttpConnectionManagerImpl::SetServerAdjust(bool value) { m_serverAdjust.exchange(value); }
std::string HttpConnectionManagerImpl::GetFactoryInfo() { return m_factory->GetInfo(); }
void HttpConnectionManagerImpl::Sha256(const std::string& text, unsigned char out[32]) { m_factory->Sha256(text, out); }
void HttpConnectionManagerImpl::Md5(const std::string& text, unsigned char out[16]) { m_factory->Md5(text, out); }
int64_t HttpConnectionManagerImpl::ParseHttpDate(const std::string& text) { return m_factory->ParseHttpDate(text); }
bool HttpConnectionManagerImpl::IsMutualAuthOk() { return m_mutualAuthOk; }

void HttpConnectionManagerImpl::SendRequest(std::shared_ptr<Connection> connection) {
  ThrowIfStopped();
  auto impl = std::dynamic_pointer_cast<ConnectionImpl>(connection);
  std::unique_ptr<RequestInfo> request = impl ? impl->TakeRequest() : nullptr;
  if (!request) throw MarlException("request already sent", kAlreadySentCode);
  SingalMultiPerform(AddRequest(request));
}

void HttpConnectionManagerImpl::SendRequests(const std::vector<std::shared_ptr<Connection>>& connections) {
  ThrowIfStopped();
  for (const auto& connection : connections) SendRequest(connection);
}

int32_t HttpConnectionManagerImpl::AddRequest(std::unique_ptr<RequestInfo>& request) {
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  int32_t id = 0;
  do {
    id = static_cast<int32_t>(m_nextRequestId++ % (uint64_t{1} << 31));
  } while (id == 0 || m_requests.contains(id));
  m_requests[id] = RequestEntry{std::move(request), nullptr};
  return id;
}

void HttpConnectionManagerImpl::RemoveRequest(int32_t id) {
  RequestEntry released;
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  auto found = m_requests.find(id);
  if (found == m_requests.end()) return;
  released = std::move(found->second);
  m_requests.erase(found);
}

void HttpConnectionManagerImpl::StopPerform(int32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  auto found = m_requests.find(id);
  if (found == m_requests.end()) return;
  if (!found->second.connection) {
    m_logger->Warn("StopPerform connection is nullptr, handler: {}", id);
    return;
  }
  base::threading::Fiber::Async([connection = found->second.connection] { connection->Stop(); },
                                base::threading::Fiber::GetLogicExecutor(), "connection.stop");
}

std::shared_ptr<http::HttpConnection> HttpConnectionManagerImpl::CreateHttpConnection(int32_t id) {
  using Clock = std::chrono::steady_clock;
  auto connection = m_factory->CreateConnection();
  connection->SetClientFlag(true);
  const std::string uuid = base::algorithm::CreateUuid();
  connection->AddHeader("X-Z-Request-Id", uuid);
  m_logger->Info("Request {}:[{}] Curl:[{}],X-Z-Request-Id:{}", id, static_cast<const void*>(connection.get()),
                 connection->GetHandle(), uuid);

  const auto t0 = Clock::now();
  const auto network = net::NetworkManager::GetNetworkDeviceInfo();
  if (!network.ipv4.empty()) {
    connection->SetInterface(network.ipv4);
  } else if (!network.ipv6.empty()) {
    connection->SetInterface(network.ipv6);
  }
  const auto t1 = Clock::now();
  const auto ns = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
  constexpr auto kSlow = std::chrono::seconds(1);
  if (t1 - t0 > kSlow) m_logger->Warn("Connection:{} init too long, start1-start:{}", id, ns(t1 - t0));

  auto settings = m_transferSettings.load();
  if (!settings) settings = LoadTransferSettings();
  // A key without its pass phrase cannot be used: then no certificate is offered.
  if (auto cert = m_clientCert.load(); cert && m_keyPassphrase.load()) {
    connection->SetClientCertificate(cert);
    connection->SetClientKey(m_clientKey.load(), m_keyPassphrase.load());
  }
  connection->SetGmHttp(settings->gmHttp != 0);
  connection->AddHeader("User-Agent", entry2::Entry2::GetUserAgent());
  connection->AddHeader("X-Z-CLIENT-ID", entry2::Entry2::GetClientId());

  for (const auto& [name, value] : settings->extraHeaders) connection->AddHeader(name, value);
  if (!settings->dohServers.empty()) connection->SetDohServers(settings->dohServers);
  connection->SetSecondClientFlag(false);

  const auto t2 = Clock::now();
  if (t2 - t1 > kSlow) {
    m_logger->Warn("Connection:{} init too long, start1-start:{},start2-start1:{}", id, ns(t1 - t0), ns(t2 - t1));
  }
  const auto t3 = Clock::now();
  if (t3 - t0 > kSlow) {
    m_logger->Warn("Connection:{} init too long, start1-start:{}, start2-start1:{}, start3-start2:{}", id,
                   ns(t1 - t0), ns(t2 - t1), ns(t3 - t2));
  }
  return connection;
}

std::shared_ptr<base::threading::Promise<http::HttpResponse>> HttpConnectionManagerImpl::InitConnection(
    const std::shared_ptr<http::HttpConnection>& connection, const std::shared_ptr<RequestInfo>& request,
    int32_t id) {
  RequestInfo& r = *request;
  if (!r.user.empty()) {
    if (r.altCredentials) {
      connection->SetAltCredentials(r.user, r.password);
    } else {
      connection->SetCredentials(r.user, r.password);
    }
  }
  if (r.option1 >= 0) connection->EnableOption1();
  if (r.option2 >= 0) connection->EnableOption2();
  if (r.gmHttp >= 0) connection->SetGmHttp(r.gmHttp != 0);
  if (r.clientFlag >= 0) connection->SetClientFlag(r.clientFlag != 0);
  if (r.mutualAuth >= 0) {
    if (auto ca = m_issuingCa.load()) connection->SetCaCertificate(ca);
  }
  for (const auto& [name, value] : r.headers) connection->AddHeader(name, value);
  if (!r.listOption.empty()) connection->SetListOption(r.listOption);
  if (r.intOption1 >= 0) connection->SetIntOption1(r.intOption1);
  if (r.sendSpeedLimit >= 0) connection->SetSendSpeedLimit(r.sendSpeedLimit);
  if (r.timeout4.count() > 0) connection->SetTimeout4(r.timeout4);
  if (r.intOption2 >= 0) connection->SetIntOption2(r.intOption2);
  if (r.resumeOffset >= 0) connection->SetResumeOffset(r.resumeOffset);
  if (!r.body.empty()) connection->SetBody(r.body, r.contentType);
  if (r.timeout1.count() > 0) connection->SetTimeout1(r.timeout1);
  if (r.timeout2.count() > 0) connection->SetTimeout2(r.timeout2);
  if (r.timeout3.count() > 0) connection->SetTimeout3(r.timeout3);
  if (r.abortCallback) connection->SetAbortCallback(r.abortCallback);
  if (r.progressCallback) {
    // The connection manager's order, received first; the framework's client reports the sent pair first.
    connection->SetProgressCallback(
        [callback = r.progressCallback](int64_t sent, int64_t toSend, int64_t received, int64_t toReceive) {
          callback(received, toReceive, sent, toSend);
        });
  }
  if (r.sendCallback) connection->SetSendCallback(r.sendCallback);
  if (r.seekCallback) connection->SetSeekCallback(r.seekCallback);
  if (r.uploadSize > 0 && !r.contentType.empty()) connection->SetUploadSource(r.uploadSize, r.uploadOffset, r.contentType);
  for (const auto& [field, paths] : r.formFiles) {
    for (const auto& path : paths) connection->AddFormFile(field, path, base::filesystem::pathGetFileName(path));
  }
  for (const auto& [name, value] : r.formFields) connection->AddFormField(name, value);
  if (r.receiveCallback) {
    if (r.keepResponseCopy) {
      // The callback keeps the description: a waiter that gave up (its
      // executor stopping) releases the entry while the transfer still runs.
      connection->SetReceiveCallback([request, logger = m_logger](const char* data, int size) -> size_t {
        try {
          if (request->responseCopy.size() < kResponseCopyLimit) {
            const size_t room = kResponseCopyLimit - request->responseCopy.size();
            request->responseCopy.append(data, std::min(room, static_cast<size_t>(size)));
          }
          return request->receiveCallback(data, size);
        } catch (const std::exception& error) {
          logger->Warn("ReadHttpRequestData catch exception[message={}]", error.what());
        } catch (...) {
          logger->Warn("ReadHttpRequestData catch unknown exception");
        }
        return 0;
      });
    } else {
      connection->SetReceiveCallback(r.receiveCallback);
    }
  }
  if (r.headerCallback) connection->SetHeaderCallback(r.headerCallback);

  auto promise = std::make_shared<base::threading::Promise<http::HttpResponse>>();
  std::weak_ptr<HttpConnectionManagerImpl> weak = GetWeakPtr();
  connection->SetDoneCallback([weak, promise, id, done = r.doneCallback](const http::HttpResponse& response) {
    if (auto self = weak.lock()) self->LogResponse(response, id);
    if (done) done(response);
    promise->SetValue(response);
  });
  return promise;
}

namespace {
// The client's method operation for each request method code.
using MethodOperation = void (http::HttpConnection::*)(const std::string&);
constexpr MethodOperation kMethodOperations[] = {
    &http::HttpConnection::Get,       &http::HttpConnection::Post,   &http::HttpConnection::Put,
    &http::HttpConnection::StreamPut, &http::HttpConnection::Delete, &http::HttpConnection::StreamPost,
};

void SelectMethod(http::HttpConnection& connection, int32_t method, const std::string& url) {
  if (method >= 0 && method < static_cast<int32_t>(std::size(kMethodOperations))) {
    (connection.*kMethodOperations[method])(url);
  }
}
}  // namespace

void HttpConnectionManagerImpl::SingalMultiPerform(int32_t id) {
  std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
  auto found = m_requests.find(id);
  if (found == m_requests.end()) {
    m_logger->Warn("Multiperform connection[{}] release, stop request", id);
    return;
  }
  auto connection = CreateHttpConnection(id);
  found->second.connection = connection;
  RequestInfo& request = *found->second.request;
  InitConnection(connection, found->second.request, id);
  SelectMethod(*connection, request.method, request.url);
  std::weak_ptr<HttpConnectionManagerImpl> weak = GetWeakPtr();
  connection->SetDoneCallback([weak, id, done = request.doneCallback,
                               mutualAuth = request.mutualAuth](const http::HttpResponse& response) {
    auto self = weak.lock();
    if (done) {
      done(response);
      if (!self) return;
    } else {
      if (!self) return;
      self->m_logger->Warn("signal multi perform: {} done func null", id);
    }
    self->LogResponse(response, id);
    self->RemoveRequest(id);
    self->EvaluateMutualAuth(mutualAuth, response);
  });
  LogRequest(connection, request.method, request.url, request.keepResponseCopy);
  // The entry may be gone once Add returns (a stopped engine completes at once).
  m_engine->Add(connection);
}

http::HttpResponse HttpConnectionManagerImpl::Perform(int32_t id) {
  ThrowIfStopped();
  http::HttpResponse response;
  auto connection = CreateHttpConnection(id);
  std::string url;
  int32_t method = 0;
  bool keepResponseCopy = false;
  int32_t mutualAuth = -1;
  std::shared_ptr<base::threading::Promise<http::HttpResponse>> promise;
  std::shared_ptr<http::HttpMultiPerform> engine;
  {
    std::lock_guard<std::recursive_mutex> lock(m_requestMutex);
    auto found = m_requests.find(id);
    if (found == m_requests.end()) return response;
    found->second.connection = connection;
    RequestInfo& request = *found->second.request;
    url = request.url;
    method = request.method;
    keepResponseCopy = request.keepResponseCopy;
    mutualAuth = request.mutualAuth;
    promise = InitConnection(connection, found->second.request, id);
    engine = m_engine;
  }
  LogRequest(connection, method, url, keepResponseCopy);
  SelectMethod(*connection, method, url);
  engine->Add(connection);
  // A fiber suspends so that its thread runs other jobs meanwhile; a plain
  // thread runs no fibers and blocks on the future alone.
  response = base::threading::detail::OnExecutorThread() ? promise->Get() : promise->GetFuture().second.get();
  EvaluateMutualAuth(mutualAuth, response);
  return response;
}

void HttpConnectionManagerImpl::EvaluateMutualAuth(int32_t mutualAuth, const http::HttpResponse& response) {
  const int32_t code = response.curlCode;
  if (mutualAuth < 0) {
    if (kAuthFailures.contains(code)) OnMutualAuthResult(false, code);
    return;
  }
  if (auto found = response.headers.find("Ssl-Bizcode"); found != response.headers.end()) {
    // An unreadable value still says the server refused us.
    OnMutualAuthResult(false, ReadBizcode(found->second));
  } else if (kAuthFailures.contains(code) || code == kTlsRefusedOnReceive || code == kTlsRefusedOnSend) {
    OnMutualAuthResult(false, code);
  } else if (code != kAbortedByCallback) {
    OnMutualAuthResult(true, 0);
  }
}

int32_t HttpConnectionManagerImpl::ReadBizcode(const std::string& text) noexcept {
  int32_t code = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  return error == std::errc() && end == text.data() + text.size() ? code : -1;
}

void HttpConnectionManagerImpl::OnMutualAuthResult(bool ok, int32_t code) {
  bool expected = !ok;
  if (!m_mutualAuthOk.compare_exchange_strong(expected, ok)) return;
  if (ok) {
    onMutualAuthSuccess();
    m_logger->Info("Connection Mutual auth success");
  } else {
    onMutualAuthFailed(code);
    m_logger->Info("Connection Mutual auth failed");
  }
}

}  // namespace marl::connection
