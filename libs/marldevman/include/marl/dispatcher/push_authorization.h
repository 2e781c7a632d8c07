#pragma once

#include <cstdint>
#include <string>

namespace marl::dispatcher {

// The value of "Z-Authorization": appid="qds",nonce="<ms><suffix>",sign="<44>"
// where sign is Base64(HMAC-SHA256(key, nonce "\n" "qds" "\n" method "\n"
// [path "\n"])) and ms is `timeMs`, or the local wall clock when `timeMs` < 1.
// Reentrant.
std::string BuildPushAuthorization(const std::string& path, const std::string& method, int64_t timeMs,
                                   const std::string& signKey, const std::string& nonceSuffix);

// The same with the deployment's signing key "push.sign_key" (7 lower-case
// letters) and nonce suffix "push.nonce_suffix" (":" and 8 digits) from the
// secrets file. Throws MarlException 902001 "push sign not configured" when
// either is absent or of another form (logged once per process).
std::string BuildPushAuthorization(const std::string& path, const std::string& method, int64_t timeMs);

}  // namespace marl::dispatcher
