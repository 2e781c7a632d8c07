/*
 * Describes one HTTPS request and runs it on a pooled libcurl easy handle. Setters and the method
 * calls record values in State; Prepare checks them and applies them to the handle. While the
 * engine drives the transfer, the static callbacks fill the response or pass data to the caller's
 * callbacks. Complete then takes libcurl's result, adds status and timing and calls the done
 * callback. State is the user pointer of those static callbacks, so a connection must outlive its
 * transfer. Stop sets an atomic flag; the other fields have no lock, so set them before the engine
 * gets the connection.
 */
#include "marl/base/http/http_connection.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "factory_settings.h"
#include "marl/base/http/http_mask.h"
#include "marl/base/secrets/secrets.h"

namespace http {

// libcurl keeps raw pointers into this struct (the error buffer, the callbacks' user data) and to
// the header list and mime it owns, so it must stay at one address until the transfer has ended.
struct HttpConnection::State {
  std::shared_ptr<const FactorySettings> settings;
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;

  enum class Method { kNone, kGet, kPost, kPut, kStreamPut, kStreamPost, kDelete };
  Method method = Method::kNone;
  std::string url;
  std::string user, password;
  bool digest = false;
  // For this flag and the next, -1 means unset and leaves libcurl's default; 0 and 1 are passed
  // on.
  int keepAlive = -1;
  int forbidReuse = -1;
  bool gm = false;
  bool fresh = false;
  std::string interfaceAddress;
  std::vector<std::string> dohServers;
  std::shared_ptr<const std::string> ca, cert, key, passphrase;
  std::map<std::string, std::string> headers;
  std::vector<int32_t> listOption;
  // A negative value means unset, so 0 is a real setting that can reach libcurl.
  int64_t lowSpeedLimit = -1, sendSpeed = -1, resumeOffset = -1;
  // A duration of zero or less counts as unset.
  Duration connectTimeout{0}, totalTimeout{0}, lowSpeedTime{0};
  std::string body, contentType;
  int64_t uploadSize = 0, uploadOffset = 0;
  std::vector<std::tuple<std::string, std::string, std::string>> formFiles;
  std::vector<std::pair<std::string, std::string>> formFields;

  AbortCallback abort;
  ProgressCallback progress;
  ReceiveCallback receive;
  SendCallback send;
  SeekCallback seek;
  HeaderCallback header;
  DoneCallback done;

  std::atomic<bool> stopped{false};
  // Set once Prepare has succeeded; Complete asks the handle for status and time only then.
  bool started = false;
  // The reason for a refusal that Prepare decides itself, where libcurl has no text of its own to
  // offer.
  std::string preparedError;
  HttpResponse response;
  ResponseLines lines;
};

namespace {

using State = HttpConnection::State;

// With a receive callback the body bypasses response.body. The callback's result goes straight to
// libcurl, which ends the transfer with a write error when it differs from the number of bytes
// offered.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t total = size * count;
  state->lines.BodyArrived();
  if (state->receive) {
    // libcurl never hands more than CURL_MAX_WRITE_SIZE at once, so the int holds.
    return state->receive(data, static_cast<int>(total));
  }
  state->response.body.append(data, total);
  return total;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t total = size * count;
  std::string name, value;
  // A line that yields no header still counts as consumed: a shorter count would make libcurl end
  // the transfer.
  if (!ReadResponseLine(state->lines, std::string_view(data, total), name, value)) return total;
  // A new answer (after "100 Continue", say): only the last one counts.
  if (name == "http") state->response.headers.clear();
  state->response.headers[name] = value;
  if (state->header) state->header(name, value);
  return total;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  // Without a source a streamed upload is aborted.
  if (!state->send) return CURL_READFUNC_ABORT;
  return state->send(buffer, size, count);
}

// Called when libcurl must send the body again, for example after an authentication challenge. Its
// offsets count from the start of the body, which lies at uploadOffset in the source: with
// uploadOffset 4096, a rewind to 0 seeks the source to 4096.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<State*>(user);
  if (origin != SEEK_SET || !state->seek) return CURL_SEEKFUNC_CANTSEEK;
  return state->seek(static_cast<size_t>(state->uploadOffset + offset)) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// A nonzero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl also
// calls this while no data moves, so Stop and the abort callback take effect on a stalled transfer
// too.
int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
               curl_off_t uploadNow) {
  auto* state = static_cast<State*>(user);
  if (state->stopped.load()) return 1;
  if (state->abort && state->abort()) return 1;
  // The caller gets upload before download, and the current count before the total; libcurl passes
  // them the other way round.
  if (state->progress) state->progress(uploadNow, uploadTotal, downloadNow, downloadTotal);
  return 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* state = static_cast<State*>(user);
  LogEvent level = LogEvent::Debug;
  std::string text;
  switch (type) {
    case CURLINFO_TEXT:
      text.assign(data, size);
      break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
      // Header blocks can carry tokens and cookies, so they are masked before the callback sees
      // them.
      text = MaskHeaderLines(std::string_view(data, size));
      break;
    default:
      return 0;  // bodies and TLS records stay out of the log
  }
  // The shared pointer held here keeps the callback alive if another thread replaces it during the
  // call.
  if (auto callback = state->settings->GetLogCallback(); callback && *callback) {
    (*callback)(level, text.data(), static_cast<int32_t>(text.size()));
  }
  return 0;
}

// Whether `address` may be bound for a transfer to `host`: both IP literals of
// one family and the host not a loopback address.
bool BindsTo(const std::string& host, const std::string& address) {
  std::string bare = host;
  // A URL writes an IPv6 literal in brackets, which inet_pton does not accept: "[::1]" becomes
  // "::1".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    in_addr mine{};
    return inet_pton(AF_INET, address.c_str(), &mine) == 1 && (ntohl(v4.s_addr) >> 24) != 127;
  }
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    in6_addr mine{};
    return inet_pton(AF_INET6, address.c_str(), &mine) == 1 && !IN6_IS_ADDR_LOOPBACK(&v6);
  }
  // A host name ends here: its address family is unknown before the lookup, so nothing is bound.
  return false;
}

// Empty when the URL cannot be parsed, which BindsTo then answers with false. An IPv6 literal
// comes back with its brackets.
std::string HostOf(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return host;
  char* text = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    host = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return host;
}

// Whether an https (or scheme-less) URL names no host, as "/api/x",
// "https:///api/x" or "https://:443/x": libcurl would take the first path
// segment for a host name, or fail only after a lookup. URLs of other schemes
// are left to libcurl's refusal.
bool LacksHost(const std::string& url) {
  size_t begin = 0;
  const size_t separator = url.find("://");
  if (separator != std::string::npos && separator < url.find_first_of("/?#")) {
    std::string scheme = url.substr(0, separator);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https") return false;
    begin = separator + 3;
  }
  std::string authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
  // User and password are dropped first, so "user:pw@" is left empty and counts as having no host.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority.empty() || authority.front() == ':';
}

// CURL_BLOB_COPY makes libcurl copy the bytes during the setopt call, so neither the text nor the
// blob struct has to live longer. The const_cast only satisfies the field's type.
curl_blob Blob(const std::string& text) {
  return curl_blob{const_cast<char*>(text.data()), text.size(), CURL_BLOB_COPY};
}

// At least 1: a positive bound under a millisecond would reach libcurl as 0,
// which means no bound at all.
long Milliseconds(HttpConnection::Duration value) {
  return static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(value).count()));
}

// Easy handles of ended transfers, reset to libcurl's defaults, for the next
// connections: a handle keeps its buffers, so a request does not allocate and
// free them again.
class HandlePool {
 public:
  CURL* Take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_handles.empty()) {
        CURL* easy = m_handles.back();
        m_handles.pop_back();
        return easy;
      }
    }
    // Made outside the lock. It can be null, which Prepare reports as out of memory.
    return curl_easy_init();
  }
  // `easy` is in no multi handle.
  void Give(CURL* easy) {
    // The reset comes before pooling: otherwise the next connection would inherit options and
    // pointers into a State that is gone.
    curl_easy_reset(easy);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_handles.size() < kKept) {
        m_handles.push_back(easy);
        return;
      }
    }
    // Reached when the pool already holds kKept handles.
    curl_easy_cleanup(easy);
  }

 private:
  static constexpr size_t kKept = 16;
  std::mutex m_mutex;
  std::vector<CURL*> m_handles;
};

HandlePool& Handles() {
  static auto* pool = new HandlePool;  // never destroyed: connections end during exit too
  return *pool;
}

}  // namespace

HttpConnection::HttpConnection(std::shared_ptr<const FactorySettings> settings) : m_state(std::make_unique<State>()) {
  m_state->settings = std::move(settings);
  m_state->easy = Handles().Take();
}

HttpConnection::~HttpConnection() {
  // The engine holds a connection until its transfer left the multi handle.
  if (m_state->easy != nullptr) Handles().Give(m_state->easy);
  // The mime and the header list go after the handle: its reset or cleanup has dropped the
  // pointers to them, and libcurl does not free either by itself.
  if (m_state->mime != nullptr) curl_mime_free(m_state->mime);
  if (m_state->headerList != nullptr) curl_slist_free_all(m_state->headerList);
}

void* HttpConnection::GetHandle() const { return m_state->easy; }
std::string HttpConnection::GetUrl() const { return m_state->url; }
// Holds what AddHeader stored; a Content-Type that Prepare derives from the body is not among
// them.
std::map<std::string, std::string> HttpConnection::GetHeaders() const { return m_state->headers; }
std::string HttpConnection::GetBody() const { return m_state->body; }

// Shares its fields with SetAltCredentials, so the later call decides both the credentials and the
// scheme, here Basic. An empty user leaves authentication off.
void HttpConnection::SetCredentials(const std::string& user, const std::string& password) {
  m_state->user = user;
  m_state->password = password;
  m_state->digest = false;
}
void HttpConnection::SetAltCredentials(const std::string& user, const std::string& password) {
  m_state->user = user;
  m_state->password = password;
  m_state->digest = true;
}
// Switches TCP keep-alive probes on or off.
void HttpConnection::SetClientFlag(bool enable) { m_state->keepAlive = enable ? 1 : 0; }
// When true, the network connection is closed after the transfer and not kept for the next one.
void HttpConnection::SetSecondClientFlag(bool enable) { m_state->forbidReuse = enable ? 1 : 0; }
void HttpConnection::SetGmHttp(bool enable) { m_state->gm = enable; }
// Makes the transfer open a new network connection even when an idle one could be reused.
void HttpConnection::EnableOption1() { m_state->fresh = true; }
void HttpConnection::EnableOption2() {}
void HttpConnection::SetInterface(const std::string& address) { m_state->interfaceAddress = address; }
void HttpConnection::SetDohServers(const std::vector<std::string>& servers) { m_state->dohServers = servers; }
void HttpConnection::SetCaCertificate(std::shared_ptr<const std::string> pem) { m_state->ca = std::move(pem); }
void HttpConnection::SetClientCertificate(std::shared_ptr<const std::string> pem) { m_state->cert = std::move(pem); }
void HttpConnection::SetClientKey(std::shared_ptr<const std::string> pem, std::shared_ptr<const std::string> passphrase) {
  if (pem) marl::base::secrets::AddSensitiveText(*pem);
  if (passphrase) marl::base::secrets::AddSensitiveText(*passphrase);
  m_state->key = std::move(pem);
  m_state->passphrase = std::move(passphrase);
}
void HttpConnection::AddHeader(const std::string& name, const std::string& value) {
  // The same test decides which header lines the debug log masks.
  if (IsCredentialHeader(name)) marl::base::secrets::AddSensitiveText(value);
  m_state->headers[name] = value;
}
void HttpConnection::SetListOption(const std::vector<int32_t>& values) { m_state->listOption = values; }
void HttpConnection::SetIntOption1(int64_t) {}
// Bytes per second; it counts only together with a positive SetTimeout4, which says how long a
// transfer may stay below it.
void HttpConnection::SetIntOption2(int64_t value) { m_state->lowSpeedLimit = value; }
void HttpConnection::SetSendSpeedLimit(int64_t bytesPerSecond) { m_state->sendSpeed = bytesPerSecond; }
void HttpConnection::SetResumeOffset(int64_t offset) { m_state->resumeOffset = offset; }
void HttpConnection::SetTimeout1(Duration) {}
void HttpConnection::SetTimeout2(Duration value) { m_state->connectTimeout = value; }
void HttpConnection::SetTimeout3(Duration value) { m_state->totalTimeout = value; }
void HttpConnection::SetTimeout4(Duration value) { m_state->lowSpeedTime = value; }
// Post and Put send this body, Delete only when it is not empty. Form files or fields take its
// place.
void HttpConnection::SetBody(const std::string& body, const std::string& contentType) {
  m_state->body = body;
  m_state->contentType = contentType;
}
// The size counts the bytes to send from offset on. The bytes themselves come from the send
// callback, and the seek callback moves the source.
void HttpConnection::SetUploadSource(int64_t size, int64_t offset, const std::string& contentType) {
  m_state->uploadSize = size;
  m_state->uploadOffset = offset;
  m_state->contentType = contentType;
}
// The file is read from path; fileName is the name the server is told.
void HttpConnection::AddFormFile(const std::string& field, const std::string& path, const std::string& fileName) {
  m_state->formFiles.emplace_back(field, path, fileName);
}
void HttpConnection::AddFormField(const std::string& name, const std::string& value) {
  m_state->formFields.emplace_back(name, value);
}

// Asked from OnProgress, on the thread that performs the transfer, so a slow callback holds up the
// other transfers of that engine.
void HttpConnection::SetAbortCallback(AbortCallback callback) { m_state->abort = std::move(callback); }
void HttpConnection::SetProgressCallback(ProgressCallback callback) { m_state->progress = std::move(callback); }
void HttpConnection::SetReceiveCallback(ReceiveCallback callback) { m_state->receive = std::move(callback); }
void HttpConnection::SetSendCallback(SendCallback callback) { m_state->send = std::move(callback); }
void HttpConnection::SetSeekCallback(SeekCallback callback) { m_state->seek = std::move(callback); }
void HttpConnection::SetHeaderCallback(HeaderCallback callback) { m_state->header = std::move(callback); }
// Runs inside Complete: on the engine's thread as a rule, but on the caller's thread when Add or
// Stop ends a connection that was never started.
void HttpConnection::SetDoneCallback(DoneCallback callback) { m_state->done = std::move(callback); }

// These calls only choose the method and URL, and a later one replaces both; nothing is sent
// before the engine has called Prepare.
#define MARL_HTTP_METHOD(Name, Kind)                   \
  void HttpConnection::Name(const std::string& url) { \
    m_state->method = State::Method::Kind;             \
    m_state->url = url;                                \
  }
MARL_HTTP_METHOD(Get, kGet)
MARL_HTTP_METHOD(Post, kPost)
MARL_HTTP_METHOD(Put, kPut)
MARL_HTTP_METHOD(StreamPut, kStreamPut)
MARL_HTTP_METHOD(StreamPost, kStreamPost)
MARL_HTTP_METHOD(Delete, kDelete)
#undef MARL_HTTP_METHOD

void HttpConnection::Stop() { m_state->stopped = true; }

// Returns a libcurl code. On anything but CURLE_OK the handle must not join a multi handle, and
// the code goes to Complete. Call it once per connection, since headers are appended to a list
// that is not cleared here.
int HttpConnection::Prepare() {
  State& s = *m_state;
  CURL* easy = s.easy;
  if (easy == nullptr) return CURLE_OUT_OF_MEMORY;
  // A connection stopped while still queued ends here without touching the network.
  if (s.stopped) return CURLE_ABORTED_BY_CALLBACK;
  // Refuses the request, so it never goes out over ordinary TLS instead.
  if (s.gm) {
    s.preparedError = "national-cipher TLS not available";
    return CURLE_NOT_BUILT_IN;
  }
  if (s.method == State::Method::kNone) {
    s.preparedError = "no method chosen";
    return CURLE_URL_MALFORMAT;
  }
  // With no host there is nothing to ask: no name is looked up, nothing sent.
  if (LacksHost(s.url)) {
    s.preparedError = "no host in the URL";
    return CURLE_URL_MALFORMAT;
  }
  int code = CURLE_OK;
  // After the first failure further calls do nothing, so code keeps the first error and the long
  // run of options needs no checks between them.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  s.lines = ResponseLines{};
  set(CURLOPT_URL, s.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, s.errorBuffer);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_DEFAULT_PROTOCOL, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set(CURLOPT_WRITEDATA, &s);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &s);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, &s);
  // Read once here: switching the debug log affects connections prepared afterwards, not running
  // ones.
  if (s.settings->debugLog) {
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_DEBUGFUNCTION, &OnDebug);
    set(CURLOPT_DEBUGDATA, &s);
  }

  // Trust and client material.
  auto ca = s.ca ? s.ca : detail::DefaultCaBundle();
  // With neither a bundle of its own nor a default one, libcurl's configured trust store applies.
  if (ca) {
    curl_blob blob = Blob(*ca);
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  // Key and passphrase are used only alongside a certificate.
  if (s.cert && !s.cert->empty()) {
    curl_blob blob = Blob(*s.cert);
    set(CURLOPT_SSLCERT_BLOB, &blob);
    set(CURLOPT_SSLCERTTYPE, "PEM");
    if (s.key && !s.key->empty()) {
      curl_blob keyBlob = Blob(*s.key);
      set(CURLOPT_SSLKEY_BLOB, &keyBlob);
      set(CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (s.passphrase && !s.passphrase->empty()) set(CURLOPT_KEYPASSWD, s.passphrase->c_str());
  }

  // Connection choices.
  long resolve = s.settings->ipv6 ? CURL_IPRESOLVE_WHATEVER : CURL_IPRESOLVE_V4;
  // Only the first entry is read: 1 forces IPv4 and 2 forces IPv6, each overriding the factory's
  // setting; other values leave that setting in force.
  if (!s.listOption.empty() && s.listOption.front() == 1) resolve = CURL_IPRESOLVE_V4;
  if (!s.listOption.empty() && s.listOption.front() == 2) resolve = CURL_IPRESOLVE_V6;
  set(CURLOPT_IPRESOLVE, resolve);
  if (s.keepAlive >= 0) set(CURLOPT_TCP_KEEPALIVE, static_cast<long>(s.keepAlive));
  if (s.forbidReuse >= 0) set(CURLOPT_FORBID_REUSE, static_cast<long>(s.forbidReuse));
  if (s.fresh) set(CURLOPT_FRESH_CONNECT, 1L);
  if (!s.interfaceAddress.empty() && BindsTo(HostOf(s.url), s.interfaceAddress)) {
    // The "host!" prefix makes libcurl read the text as an address and not as an interface name.
    // libcurl copies string options, so this local may go out of scope.
    const std::string bind = "host!" + s.interfaceAddress;
    set(CURLOPT_INTERFACE, bind.c_str());
  }
  // libcurl takes a single DoH URL, so the servers after the first are not used.
  if (!s.dohServers.empty()) set(CURLOPT_DOH_URL, s.dohServers.front().c_str());
  if (!s.user.empty()) {
    set(CURLOPT_USERNAME, s.user.c_str());
    set(CURLOPT_PASSWORD, s.password.c_str());
    set(CURLOPT_HTTPAUTH, s.digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
  }

  // Bounds: a transfer that sets none still ends when the peer goes silent.
  set(CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeout.count() > 0 ? Milliseconds(s.connectTimeout)
                                                              : static_cast<long>(detail::DefaultConnectMs()));
  // There is no total limit unless one was set, so a long download may go on as long as data keeps
  // moving.
  if (s.totalTimeout.count() > 0) set(CURLOPT_TIMEOUT_MS, Milliseconds(s.totalTimeout));
  // Needs both halves. Otherwise a transfer ends once it has stayed below 1 byte per second for
  // the default stall time.
  if (s.lowSpeedTime.count() > 0 && s.lowSpeedLimit >= 0) {
    // libcurl takes whole seconds; rounding up turns 1.5 s into 2, so a slow transfer is not ended
    // sooner than asked.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(s.lowSpeedTime).count();
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, seconds)));
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.lowSpeedLimit));
  } else {
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(detail::DefaultStallSeconds()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  }
  if (s.sendSpeed >= 0) set(CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(s.sendSpeed));
  if (s.resumeOffset >= 0) set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(s.resumeOffset));

  // Method and body.
  const bool stream = s.method == State::Method::kStreamPut || s.method == State::Method::kStreamPost;
  const bool form = !s.formFiles.empty() || !s.formFields.empty();
  switch (s.method) {
    case State::Method::kGet:
      set(CURLOPT_HTTPGET, 1L);
      break;
    // The body options alone would make libcurl send a POST; CUSTOMREQUEST changes just the method
    // word, so all three share the code below.
    case State::Method::kPost:
    case State::Method::kPut:
    case State::Method::kDelete:
      if (s.method == State::Method::kPut) set(CURLOPT_CUSTOMREQUEST, "PUT");
      if (s.method == State::Method::kDelete) set(CURLOPT_CUSTOMREQUEST, "DELETE");
      // A form wins over a plain body. For the plain body the size is set before COPYPOSTFIELDS,
      // which copies that many bytes, so zero bytes inside it survive. A DELETE with neither is
      // sent without a body.
      if (form) {
        // libcurl does not copy the mime, so State keeps it until the destructor.
        s.mime = curl_mime_init(easy);
        for (const auto& [field, path, fileName] : s.formFiles) {
          curl_mimepart* part = curl_mime_addpart(s.mime);
          if (code == CURLE_OK) code = curl_mime_name(part, field.c_str());
          if (code == CURLE_OK) code = curl_mime_filedata(part, path.c_str());
          // Must follow curl_mime_filedata, which sets the file name to the last part of the path
          // and would overwrite this one.
          if (code == CURLE_OK) code = curl_mime_filename(part, fileName.c_str());
        }
        for (const auto& [name, value] : s.formFields) {
          curl_mimepart* part = curl_mime_addpart(s.mime);
          if (code == CURLE_OK) code = curl_mime_name(part, name.c_str());
          // The explicit length lets a value contain zero bytes.
          if (code == CURLE_OK) code = curl_mime_data(part, value.data(), value.size());
        }
        set(CURLOPT_MIMEPOST, s.mime);
      } else if (s.method != State::Method::kDelete || !s.body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
        set(CURLOPT_COPYPOSTFIELDS, s.body.c_str());
      }
      break;
    case State::Method::kStreamPut:
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.uploadSize));
      break;
    // No POSTFIELDS are set, so libcurl pulls the body through the read callback.
    case State::Method::kStreamPost:
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.uploadSize));
      break;
    case State::Method::kNone:
      break;
  }
  if (stream) {
    set(CURLOPT_READFUNCTION, &OnRead);
    set(CURLOPT_READDATA, &s);
    set(CURLOPT_SEEKFUNCTION, &OnSeek);
    set(CURLOPT_SEEKDATA, &s);
    // libcurl reads from wherever the source stands, so it is moved to the offset first; a nonzero
    // result from the callback means failure.
    if (code == CURLE_OK && s.uploadOffset > 0 && s.seek && s.seek(static_cast<size_t>(s.uploadOffset)) != 0) {
      s.preparedError = "upload source cannot seek to its offset";
      code = CURLE_SEND_FAIL_REWIND;
    }
  }

  // Headers, in name order; the content type unless the caller named one.
  const bool hasBody = !s.body.empty() || stream;
  // A form is left out because libcurl writes its multipart type itself, with the boundary it
  // chose.
  if (hasBody && !form && !s.contentType.empty() && !s.headers.contains("Content-Type")) {
    s.headerList = curl_slist_append(s.headerList, ("Content-Type: " + s.contentType).c_str());
  }
  for (const auto& [name, value] : s.headers) {
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    s.headerList = curl_slist_append(s.headerList, line.c_str());
  }
  // The list is not copied either and has to outlast the transfer.
  if (s.headerList != nullptr) set(CURLOPT_HTTPHEADER, s.headerList);
  if (code == CURLE_OK) s.started = true;
  return code;
}

// Ends the connection with libcurl's result or Prepare's refusal. The response is moved out, so
// this belongs at the end, once per connection. The handle must not have been reset yet, as status
// and time are read from it.
void HttpConnection::Complete(int code) {
  State& s = *m_state;
  HttpResponse response = std::move(s.response);
  response.curlCode = code;
  if (s.started) {
    long status = 0;
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
    response.httpCode = static_cast<int32_t>(status);
    curl_off_t micros = 0;
    curl_easy_getinfo(s.easy, CURLINFO_TOTAL_TIME_T, &micros);
    // Microseconds become nanoseconds: 1500 turns into 1500000.
    response.time = static_cast<int64_t>(micros) * 1000;
  }
  if (code != CURLE_OK) {
    // The most specific text wins: libcurl's message for this transfer, then Prepare's reason,
    // then the general text for the code.
    if (s.errorBuffer[0] != '\0') {
      response.errorText = s.errorBuffer;
    } else if (!s.preparedError.empty()) {
      response.errorText = s.preparedError;
    } else {
      response.errorText = curl_easy_strerror(static_cast<CURLcode>(code));
    }
  }
  // A local copy, so the callback stays alive while it runs even if it sets another one on this
  // connection.
  DoneCallback done = s.done;
  if (done) done(response);
}

}  // namespace http
