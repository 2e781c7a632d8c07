/*
 * Lists an archive's entries by running 7z through ShellOutput and picking values out of its
 * technical listing, where each property stands on a line of its own.
 */
#include "beamora/testing/archive_listing.h"

#include <gtest/gtest.h>

#include <functional>

#include "beamora/testing/process.h"

namespace beamora::testing {

namespace {

// Each "<key>" line's value, in listing order.
void Values(const std::string& out, const std::string& key, const std::function<void(std::string)>& take) {
  std::size_t at = 0;
  while ((at = out.find(key, at)) != std::string::npos) {
    // A last line without a newline gives npos here: substr then takes the rest, and the next find
    // fails, which ends the loop.
    const std::size_t end = out.find('\n', at);
    take(out.substr(at + key.size(), end - at - key.size()));
    at = end;
  }
}

}  // namespace

std::set<std::string> Listed7z(const std::string& archive, std::string* methods) {
  int status = 0;
  const std::string out = ShellOutput("7z l -slt -ba '" + archive + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::set<std::string> names;
  Values(out, "Path = ", [&](std::string name) { names.insert(std::move(name)); });
  if (methods) Values(out, "Method = ", [&](std::string method) { *methods += method + ";"; });
  return names;
}

}  // namespace beamora::testing
