#include "marl/dispatcher/push_authorization.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

#include "marl/base/algorithm/hmac.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/secrets/secrets.h"

namespace marl::dispatcher {

namespace {

constexpr const char* kAppId = "qds";

bool ValidKey(const std::string& key) {
  return key.size() == 7 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool ValidSuffix(const std::string& suffix) {
  return suffix.size() == 9 && suffix[0] == ':' &&
         std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string BuildPushAuthorization(const std::string& path, const std::string& method, int64_t timeMs,
                                   const std::string& signKey, const std::string& nonceSuffix) {
  int64_t stamp = timeMs;
  if (stamp < 1) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    stamp = micros / 1000;
  }
  const std::string nonce = std::to_string(stamp) + nonceSuffix;
  std::string text = nonce + "\n" + kAppId + "\n" + method + "\n";
  if (!path.empty()) text += path + "\n";
  const std::string sign = base::algorithm::HmacSha256WithBase64(signKey, text);
  return std::string("appid=\"") + kAppId + "\",nonce=\"" + nonce + "\",sign=\"" + sign + "\"";
}

std::string BuildPushAuthorization(const std::string& path, const std::string& method, int64_t timeMs) {
  std::string key;
  std::string suffix;
  if (!base::secrets::GetSecret("push.sign_key", key) || !ValidKey(key) ||
      !base::secrets::GetSecret("push.nonce_suffix", suffix) || !ValidSuffix(suffix)) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      base::log::LogManager::GetCommonLogger("marl.dispatcher")->Error("push sign not configured");
    }
    throw base::exception::MarlException("push sign not configured", 902001);
  }
  return BuildPushAuthorization(path, method, timeMs, key, suffix);
}

}  // namespace marl::dispatcher
