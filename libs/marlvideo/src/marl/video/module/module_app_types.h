#pragma once

#include <set>
#include <string>

namespace marl::business::talk::media::video {

// The app types each of the library's modules is made for (the empty text
// is the desktop application).
inline const std::set<std::string>& CaptureAppTypes() {
  static const std::set<std::string> types{"ovo",        "zmt", "zmr",  "agent",   "zm",
                                           "ovoPhone",   "whiteBoard", "castScreen", "osd",
                                           "hardware",   "zmk", "zmrSlave", "assist"};
  return types;
}

inline const std::set<std::string>& CaptureIpcAppTypes() {
  static const std::set<std::string> types{"zm", "ovo", "zmt", "zmr", "agent", ""};
  return types;
}

inline const std::set<std::string>& VideoAppTypes() {
  static const std::set<std::string> types{"zm",       "ovo",        "zmt",        "zmr",      "ovoPhone",
                                           "whiteBoard", "castScreen", "osd",        "hardware", "agent",
                                           "zmk",      "zmrSlave",   "transcode",  "castScreenSlave", "assist", ""};
  return types;
}

inline const std::set<std::string>& VideoSettingAppTypes() {
  static const std::set<std::string> types{"zm",         "ovo",        "zmt", "zmr",   "ovoPhone",
                                           "whiteBoard", "castScreen", "osd", "assist"};
  return types;
}

// Processes whose share settings live in another process.
inline const std::set<std::string>& VideoSettingRpcAppTypes() {
  static const std::set<std::string> types{"zmk", "zmrSlave"};
  return types;
}

inline const std::set<std::string>& VideoToolAppTypes() {
  static const std::set<std::string> types{"ovo"};
  return types;
}

}  // namespace marl::business::talk::media::video
