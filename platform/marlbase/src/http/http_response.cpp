#include "marl/base/http/http_response.h"

#include <algorithm>

namespace http {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return false;
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  name.assign(line.substr(0, colon));
  value.assign(rest);
  return true;
}

bool ReadResponseLine(std::string_view line, std::string& name, std::string& value) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    name = "http";
    value.assign(line);
    return true;
  }
  if (!SplitHeaderLine(line, name, value)) return false;
  return name.size() != 4 || CaseInsensitiveLess{}(name, "http") || CaseInsensitiveLess{}("http", name);
}

}  // namespace http
