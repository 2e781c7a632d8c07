#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"

namespace http {

class HttpConnection;
class HttpMultiPerform;
struct FactorySettings;

// Levels of the client's own log lines.
enum class LogEvent : int32_t { Debug = 0, Info = 1, Warn = 2, Err = 3 };

using LogCallback = std::function<void(LogEvent, const char*, int32_t)>;

// Makes connections and engines that share its settings. Every operation is
// thread-safe; a changed setting applies to transfers added afterwards.
class MARLBASE_EXPORT HttpFactory {
 public:
  static std::shared_ptr<HttpFactory> CreateFactory();
  ~HttpFactory();
  HttpFactory(const HttpFactory&) = delete;
  HttpFactory& operator=(const HttpFactory&) = delete;

  std::shared_ptr<HttpConnection> CreateConnection();
  std::shared_ptr<HttpMultiPerform> CreateMultiPerform();

  // Receives libcurl's verbose output (request and response headers and
  // informational lines; TLS data is never passed, credential header values
  // come masked) while EnableDebugLog is on. Called on the engine thread.
  void SetLogCallback(LogCallback callback);
  void EnableDebugLog(bool enable);
  // false (the default): names resolve to IPv4 addresses only.
  void EnableIpv6(bool enable);

  void Md5(const std::string& text, unsigned char out[16]) const;
  void Sha256(const std::string& text, unsigned char out[32]) const;
  // An HTTP date ("Sun, 21 Dec 2025 08:00:00 GMT") as seconds since the
  // epoch; -1 when it does not read as one.
  int64_t ParseHttpDate(const std::string& text) const;
  // libcurl's version text.
  std::string GetInfo() const;

  // Percent-decoding ("%20" -> " "; "+" stays); a bad escape stays as written.
  static std::string ParamDecode(const std::string& text);
  // Percent-encoding of everything but RFC 3986's unreserved characters.
  static std::string UriEncode(const std::string& text);

 private:
  HttpFactory();
  std::shared_ptr<FactorySettings> m_settings;
};

// For tests only: the trust store of transfers that name no CA of their own
// (empty: the system's), and the bounds of transfers that set none.
namespace test {
MARLBASE_EXPORT void SetDefaultCaBundle(const std::string& pem);
MARLBASE_EXPORT void SetDefaultBounds(int64_t connectMs, int64_t stallSeconds);
}  // namespace test

}  // namespace http
