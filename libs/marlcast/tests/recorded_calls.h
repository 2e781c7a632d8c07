#pragma once

// Reading what a scripted module fake recorded: names, counts and the
// argument tuples of one operation.

#include <algorithm>
#include <any>
#include <initializer_list>
#include <string>
#include <vector>

namespace marl::cast::test {

template <typename Module>
std::vector<std::string> CallNames(const Module& module) {
  std::vector<std::string> names;
  for (const auto& call : module.Calls()) names.push_back(call.name);
  return names;
}

// The names among `only`, in call order.
template <typename Module>
std::vector<std::string> CallNames(const Module& module, std::initializer_list<std::string> only) {
  std::vector<std::string> names;
  for (const auto& call : module.Calls()) {
    if (std::find(only.begin(), only.end(), call.name) != only.end()) names.push_back(call.name);
  }
  return names;
}

template <typename Module>
int CountCalls(const Module& module, const std::string& name) {
  const auto names = CallNames(module);
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

template <typename Tuple, typename Module>
std::vector<Tuple> ArgsOf(const Module& module, const std::string& name) {
  std::vector<Tuple> out;
  for (const auto& call : module.Calls()) {
    if (call.name == name) out.push_back(std::any_cast<Tuple>(call.arguments));
  }
  return out;
}

}  // namespace marl::cast::test
