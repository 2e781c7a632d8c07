#include "marl/base/json/json_redact.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "marl/base/json/json_helper.h"

namespace marl::base::json {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The keys whose values never reach a log: the standard set plus `extra`,
// all in lower case.
std::set<std::string> SecretKeys(std::initializer_list<std::string_view> extra) {
  std::set<std::string> keys{"enc_key", "key", "token", "pincode", "sharekey", "password", "authvalue"};
  for (auto key : extra) keys.insert(Lower(std::string(key)));
  return keys;
}

void RedactJson(nlohmann::json& value, const std::set<std::string>& keys) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (keys.count(Lower(it.key()))) {
        it.value() = "";
      } else {
        RedactJson(it.value(), keys);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) RedactJson(item, keys);
  }
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool EqualsNoCase(const std::string& text, std::size_t at, const std::string& lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != lower[i]) return false;
  }
  return true;
}

// Where the value after a secret key starting at `at` begins and ends, for
// key=value, key: value and "key":"value"; false when `at` starts none.
bool FindSecretValue(const std::string& text, std::size_t at, const std::set<std::string>& keys, std::size_t& valueStart,
                     std::size_t& valueEnd) {
  const std::size_t n = text.size();
  const bool quoted = text[at] == '"';
  if (!quoted && at > 0 && IsWordChar(text[at - 1])) return false;
  const std::size_t keyStart = quoted ? at + 1 : at;
  for (const auto& key : keys) {
    if (!EqualsNoCase(text, keyStart, key)) continue;
    std::size_t j = keyStart + key.size();
    if (quoted) {
      if (j >= n || text[j] != '"') continue;
      ++j;
    } else if (j < n && IsWordChar(text[j])) {
      continue;
    }
    while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= n || (text[j] != ':' && text[j] != '=')) continue;
    ++j;
    while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::size_t v = j;
    if (v < n && text[v] == '"') {
      for (++v; v < n && text[v] != '"'; ++v) {
        if (text[v] == '\\') ++v;
      }
      v = std::min(v + 1, n);
    } else {
      while (v < n && !std::strchr("&,; \t\r\n}", text[v])) ++v;
    }
    valueStart = j;
    valueEnd = v;
    return true;
  }
  return false;
}

std::string RedactText(const std::string& text, const std::set<std::string>& keys) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t valueStart = 0, valueEnd = 0;
    if (FindSecretValue(text, i, keys, valueStart, valueEnd)) {
      out.append(text, i, valueStart - i);
      out += "\"\"";
      i = valueEnd;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string RedactSecrets(const std::string& body, std::initializer_list<std::string_view> extraKeys) {
  const auto keys = SecretKeys(extraKeys);
  nlohmann::json json;
  try {
    json = Parse(body);
  } catch (const std::exception&) {
    json = nullptr;
  }
  if (json.is_object() || json.is_array()) {
    nlohmann::json redacted = json;
    RedactJson(redacted, keys);
    // The log shows the body as it went on the wire: unchanged when it holds
    // no secret, blanked in place when the in-place blanking is exactly the
    // JSON redaction; only a secret the text scan cannot blank (an object
    // value, a key inside a string) falls back to the re-serialised form.
    if (redacted == json) return body;
    std::string text = RedactText(body, keys);
    try {
      if (Parse(text) == redacted) return text;
    } catch (const std::exception&) {
    }
    return redacted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return RedactText(body, keys);
}

}  // namespace marl::base::json
