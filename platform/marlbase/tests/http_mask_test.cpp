// How log lines write URLs.
#include <gtest/gtest.h>

#include <utility>

#include "marl/base/http/http_mask.h"

namespace {

// Every form libcurl fetches with a user and password before the host loses
// both; a "@" elsewhere, the query and the fragment stay as they are meant.
TEST(UrlForLog, MasksTheUserAndPasswordOfEveryFormLibcurlFetches) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://user:pw@h:1/a/b.bin", "https://***@h:1/a/b.bin"},
      {"https:/user:pw@h/x", "https:/***@h/x"},  // one slash: fetched as "https://"
      {"https:///user:pw@h/x", "https:///***@h/x"},
      {"HTTPS:/user:pw@h/x", "HTTPS:/***@h/x"},
      {"ftp:/u:pw@h", "ftp:/***@h"},
      {"user:pw@h/a", "***@h/a"},  // no scheme: libcurl puts its default before it
      {"user:pw@h", "***@h"},
      {"/user:pw@h/a", "/***@h/a"},  // read as "https:///user:pw@h/a"
      {"https:user:pw@h/x", "***@h/x"},  // "https" here is the user name
      {"u:pw@[::1]:443/x", "***@[::1]:443/x"},
      {"https:/u:p%40w@h/a?sig=1", "https:/***@h/a?…"},
      {"https://a:b@c@h/x", "https://***@h/x"},
      {"https://:pw@h/x", "https://***@h/x"},
      {"https://h/a@b/c", "https://h/a@b/c"},  // an @ of the path
      {"https:/h/a@b", "https:/h/a@b"},
      {"h/a@b", "h/a@b"},
      {"/files/a@b", "/files/a@b"},
      {"https://h?x=a@b", "https://h?…"},
      {"https://h#u:pw@x", "https://h?…"},
      {"", ""},
      {"@", "***@"},
  };
  for (const auto& [url, logged] : rows) EXPECT_EQ(http::UrlForLog(url), logged) << url;
}

}  // namespace
