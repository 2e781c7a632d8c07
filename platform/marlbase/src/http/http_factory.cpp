/*
 * Creates connections and engines, and offers digests, date parsing and URL coding. A factory
 * shares one settings object with its connections, so a change also reaches connections made
 * earlier: Prepare reads the flags, and each log event fetches the current callback. The
 * process-wide defaults for trust and time bounds live here too, behind a mutex or in atomics, and
 * are read when a connection is prepared. libcurl's global setup runs once, from whichever factory
 * or engine is constructed first.
 */
#include "marl/base/http/http_factory.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "factory_settings.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/http/http_connection.h"
#include "marl/base/http/http_multi_perform.h"

namespace http {

namespace detail {

namespace {
// Guards the pointer alone: the text is const, and a reader's shared pointer keeps the old bundle
// alive after a replacement.
std::mutex g_caMutex;
std::shared_ptr<const std::string> g_caBundle;
std::atomic<int64_t> g_connectMs{10000};
std::atomic<int64_t> g_stallSeconds{30};
}  // namespace

std::shared_ptr<const std::string> DefaultCaBundle() {
#ifdef BEAMORA_TESTING
  // A program a test starts trusts the test's CA (a PEM file named by
  // BEAMORA_TEST_CA) from its first request on; builds without tests never.
  static std::once_flag fromEnvironment;
  std::call_once(fromEnvironment, [] {
    const char* path = std::getenv("BEAMORA_TEST_CA");
    if (!path || !*path) return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    std::lock_guard<std::mutex> lock(g_caMutex);
    // A bundle already set through SetDefaultCaBundle wins over the file.
    if (!g_caBundle && !pem.str().empty()) g_caBundle = std::make_shared<const std::string>(pem.str());
  });
#endif
  std::lock_guard<std::mutex> lock(g_caMutex);
  return g_caBundle;
}
int64_t DefaultConnectMs() { return g_connectMs.load(); }
int64_t DefaultStallSeconds() { return g_stallSeconds.load(); }

void GlobalInit() {
  static std::once_flag once;
  // Left out, the first curl_easy_init would do this setup itself, which is not thread-safe in
  // every libcurl build.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace detail

namespace test {
void SetDefaultCaBundle(const std::string& pem) {
  std::lock_guard<std::mutex> lock(detail::g_caMutex);
  // Empty text clears the default, and Prepare then sets no bundle from here.
  detail::g_caBundle = pem.empty() ? nullptr : std::make_shared<const std::string>(pem);
}
void SetDefaultBounds(int64_t connectMs, int64_t stallSeconds) {
  detail::g_connectMs = connectMs;
  detail::g_stallSeconds = stallSeconds;
}
}  // namespace test

HttpFactory::HttpFactory() : m_settings(std::make_shared<FactorySettings>()) { detail::GlobalInit(); }

HttpFactory::~HttpFactory() = default;

std::shared_ptr<HttpFactory> HttpFactory::CreateFactory() { return std::shared_ptr<HttpFactory>(new HttpFactory); }

std::shared_ptr<HttpConnection> HttpFactory::CreateConnection() {
  return std::shared_ptr<HttpConnection>(new HttpConnection(m_settings));
}

std::shared_ptr<HttpMultiPerform> HttpFactory::CreateMultiPerform() {
  return std::shared_ptr<HttpMultiPerform>(new HttpMultiPerform);
}

void HttpFactory::SetLogCallback(LogCallback callback) { m_settings->SetLogCallback(std::move(callback)); }
void HttpFactory::EnableDebugLog(bool enable) { m_settings->debugLog = enable; }
void HttpFactory::EnableIpv6(bool enable) { m_settings->ipv6 = enable; }

namespace {
// Writes the full digest, so out needs 16 bytes for MD5 and 32 for SHA-256.
void Digest(const EVP_MD* md, const std::string& text, unsigned char* out) {
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
}
}  // namespace

void HttpFactory::Md5(const std::string& text, unsigned char out[16]) const { Digest(EVP_md5(), text, out); }
void HttpFactory::Sha256(const std::string& text, unsigned char out[32]) const { Digest(EVP_sha256(), text, out); }

int64_t HttpFactory::ParseHttpDate(const std::string& text) const {
  // Seconds since the Unix epoch, or -1 when curl cannot read the date.
  return static_cast<int64_t>(curl_getdate(text.c_str(), nullptr));
}

std::string HttpFactory::GetInfo() const { return curl_version(); }

std::string HttpFactory::ParamDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string byte;
    // The bound needs both digits inside the text: "%41" has size 3 and 0 + 2 < 3 holds, while
    // "%4" is copied as it stands. A plus sign stays a plus sign.
    if (text[i] == '%' && i + 2 < text.size() && marl::base::algorithm::HexDecode(text.substr(i + 1, 2), byte)) {
      out += byte;
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Encodes a slash as "%2F" too, so pass single path segments or parameter values, not a whole URL.
std::string HttpFactory::UriEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that bytes from 0x80 up index kHex correctly: 0xE9 gives 14 and 9, hence "%E9".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace http
