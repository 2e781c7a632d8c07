#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/http/http_response.h"
#include "marl/base/marlbase_export.h"

namespace http {

class HttpFactory;
class HttpMultiPerform;
struct FactorySettings;

// One transfer over one libcurl easy handle. Setters record; the method
// operations (Get … Delete) fix method and URL; the engine the connection is
// added to applies everything and runs it. Setters and methods are for the
// one thread that prepares the transfer, before it is added; Stop may be
// called from any thread at any time.
//
// Callbacks run on the engine's thread during the transfer:
//   abort    () -> bool, asked at least once a second; true ends with code 42
//   progress (sent, toSend, received, toReceive)
//   receive  (data, size) -> taken; fewer than size ends with code 23. While
//            set, the body is not kept in the response
//   send     (buffer, size, count) -> bytes delivered (at most size * count)
//   seek     (absolute offset) -> 0 on success
//   header   (name, value) once per response header line; each answer's status
//            line first, as ("http", line)
//   done     (response) exactly once per added transfer, the last one set wins
//
// Verification of the server is always on; the trust store is the system's
// unless SetCaCertificate names a CA. Only https is spoken (a URL of any
// other scheme ends with code 1) and redirects are never followed; a URL that
// names no host ends with code 3 before any name is looked up.
class MARLBASE_EXPORT HttpConnection {
 public:
  using Duration = std::chrono::nanoseconds;
  using AbortCallback = std::function<bool()>;
  using ProgressCallback = std::function<void(int64_t, int64_t, int64_t, int64_t)>;
  using ReceiveCallback = std::function<size_t(const char*, int)>;
  using SendCallback = std::function<size_t(char*, size_t, size_t)>;
  using SeekCallback = std::function<int(size_t)>;
  using HeaderCallback = std::function<void(const std::string&, const std::string&)>;
  using DoneCallback = std::function<void(const HttpResponse&)>;

  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // The libcurl easy handle (for log lines; never null).
  void* GetHandle() const;
  std::string GetUrl() const;
  // Headers as they will be sent, in name order.
  std::map<std::string, std::string> GetHeaders() const;
  std::string GetBody() const;

  // Basic and digest credentials.
  void SetCredentials(const std::string& user, const std::string& password);
  void SetAltCredentials(const std::string& user, const std::string& password);
  // TCP keep-alive probes on the connection.
  void SetClientFlag(bool enable);
  // Close the connection after the transfer instead of keeping it for reuse.
  void SetSecondClientFlag(bool enable);
  // National-cipher TLS; not available here: a transfer with it on ends with
  // code 4 and the error text "national-cipher TLS not available".
  void SetGmHttp(bool enable);
  // A fresh connection instead of a reused one.
  void EnableOption1();
  // Recorded only.
  void EnableOption2();
  // Local address to send from; used only for a URL whose host is a
  // non-loopback IP literal of the address's own family.
  void SetInterface(const std::string& address);
  // DNS over HTTPS through the first server given.
  void SetDohServers(const std::vector<std::string>& servers);
  // PEM texts; the CA replaces the trust store for this transfer.
  void SetCaCertificate(std::shared_ptr<const std::string> pem);
  void SetClientCertificate(std::shared_ptr<const std::string> pem);
  void SetClientKey(std::shared_ptr<const std::string> pem, std::shared_ptr<const std::string> passphrase);
  // An empty value is sent as the header with an empty value ("Name:" on the
  // wire); for a header libcurl adds itself, such as "Expect", it replaces it.
  void AddHeader(const std::string& name, const std::string& value);
  // [1]: IPv4 only, [2]: IPv6 only; other values change nothing.
  void SetListOption(const std::vector<int32_t>& values);
  void SetIntOption1(int64_t value);  // recorded only
  // With SetTimeout4: abort when fewer than `value` bytes/s arrive for that long.
  void SetIntOption2(int64_t value);
  void SetSendSpeedLimit(int64_t bytesPerSecond);
  void SetResumeOffset(int64_t offset);
  void SetTimeout1(Duration value);  // recorded only
  void SetTimeout2(Duration value);  // connect
  void SetTimeout3(Duration value);  // whole transfer
  void SetTimeout4(Duration value);  // low-speed span, see SetIntOption2
  void SetBody(const std::string& body, const std::string& contentType);
  // The body (of a stream method) comes from the send callback: `size` bytes,
  // the first at `offset` of the source.
  void SetUploadSource(int64_t size, int64_t offset, const std::string& contentType);
  void AddFormFile(const std::string& field, const std::string& path, const std::string& fileName);
  void AddFormField(const std::string& name, const std::string& value);

  void SetAbortCallback(AbortCallback callback);
  void SetProgressCallback(ProgressCallback callback);
  void SetReceiveCallback(ReceiveCallback callback);
  void SetSendCallback(SendCallback callback);
  void SetSeekCallback(SeekCallback callback);
  void SetHeaderCallback(HeaderCallback callback);
  void SetDoneCallback(DoneCallback callback);

  void Get(const std::string& url);
  void Post(const std::string& url);
  void Put(const std::string& url);
  void StreamPut(const std::string& url);
  void StreamPost(const std::string& url);
  void Delete(const std::string& url);

  // Ends a running transfer with code 42 (also before it began); the done
  // callback still runs. Thread-safe.
  void Stop();

  struct State;  // opaque

 private:
  friend class HttpFactory;
  friend class HttpMultiPerform;
  explicit HttpConnection(std::shared_ptr<const FactorySettings> settings);

  // Applies everything to the easy handle; a libcurl code, 0 on success.
  int Prepare();
  // Builds the response for libcurl's `code` and calls the done callback.
  void Complete(int code);

  std::unique_ptr<State> m_state;
};

}  // namespace http
