#pragma once

// The share bodies the cast proxy reads and rewrites as it relays them from a
// room adapter to a room host or back: the capability and the share start.
// Readers take each key under the framework's JSON reading rules (a missing or
// null key keeps the field, a wrong type keeps it with the framework's warning)
// and never fail as a whole; writers emit every field, compact, keys in
// ascending order, invalid UTF-8 dropped.

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/base/json/json_fields.h"

namespace marl::cast {

using marl::base::json::Field;

struct ShareVideoCapability {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::vector<std::string> colorspace;
  std::vector<std::string> codec;
  std::vector<std::string> format;
};
constexpr auto JsonFields(const ShareVideoCapability*) {
  using R = ShareVideoCapability;
  return std::tuple{Field("width", &R::width),   Field("height", &R::height), Field("fps", &R::fps),
                    Field("colorspace", &R::colorspace), Field("codec", &R::codec), Field("format", &R::format)};
}

struct ShareAudioCapability {
  std::vector<std::string> ptype;
};
constexpr auto JsonFields(const ShareAudioCapability*) {
  return std::tuple{Field("ptype", &ShareAudioCapability::ptype)};
}

struct ShareIoControlEntry {
  std::string mode;
  std::string path;
  int tls = 0;
  int netfield = 0;
};
constexpr auto JsonFields(const ShareIoControlEntry*) {
  using R = ShareIoControlEntry;
  return std::tuple{Field("mode", &R::mode), Field("path", &R::path), Field("tls", &R::tls),
                    Field("netfield", &R::netfield)};
}

struct ShareIoControlCapability {
  ShareIoControlEntry mouse;
  ShareIoControlEntry touch;
  ShareIoControlEntry keyboard;
};
constexpr auto JsonFields(const ShareIoControlCapability*) {
  using R = ShareIoControlCapability;
  return std::tuple{Field("mouse", &R::mouse), Field("touch", &R::touch), Field("keyboard", &R::keyboard)};
}

struct ShareCapability {
  int code = 0;
  bool annotate = false;
  bool cursor_separate = false;
  ShareVideoCapability video;
  ShareAudioCapability audio;
  bool support_iocontrol = false;
  ShareIoControlCapability iocontrol;
};
constexpr auto JsonFields(const ShareCapability*) {
  using R = ShareCapability;
  return std::tuple{Field("code", &R::code),
                    Field("annotate", &R::annotate),
                    Field("cursor_separate", &R::cursor_separate),
                    Field("video", &R::video),
                    Field("audio", &R::audio),
                    Field("support_iocontrol", &R::support_iocontrol),
                    Field("iocontrol", &R::iocontrol)};
}

struct ShareStartVideo {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::string codec_name;
  int bitrate = 0;
  std::string colorspace;
  int rc_mode = 0;
  int gop = 0;
  int port = 0;
  std::string enc_key;
  std::string format;
};
constexpr auto JsonFields(const ShareStartVideo*) {
  using R = ShareStartVideo;
  return std::tuple{Field("width", &R::width),     Field("height", &R::height),         Field("fps", &R::fps),
                    Field("codec_name", &R::codec_name), Field("bitrate", &R::bitrate), Field("colorspace", &R::colorspace),
                    Field("rc_mode", &R::rc_mode), Field("gop", &R::gop),               Field("port", &R::port),
                    Field("enc_key", &R::enc_key), Field("format", &R::format)};
}

struct ShareStartAudio {
  std::string ptype;
  int ar = 0;
  int ac = 0;
  int ab = 0;
  std::string protocol;
  int ptime = 0;
  int port = 0;
  std::string enc_key;
};
constexpr auto JsonFields(const ShareStartAudio*) {
  using R = ShareStartAudio;
  return std::tuple{Field("ptype", &R::ptype), Field("ar", &R::ar),       Field("ac", &R::ac),
                    Field("ab", &R::ab),       Field("protocol", &R::protocol), Field("ptime", &R::ptime),
                    Field("port", &R::port),   Field("enc_key", &R::enc_key)};
}

struct ShareStartIoControl {
  int port = 0;
  std::string key;
};

// "iocontrol" is read (its "port" and "key") but never written.
struct ShareStartInfo {
  std::string uuid;
  std::string ip;
  ShareStartVideo video;
  ShareStartAudio audio;
  ShareStartIoControl iocontrol;
};
constexpr auto JsonFields(const ShareStartInfo*) {
  using R = ShareStartInfo;
  return std::tuple{Field("uuid", &R::uuid), Field("ip", &R::ip), Field("video", &R::video), Field("audio", &R::audio)};
}

// Reads the keys `object` holds into `out`; false when it is not an object.
bool ReadShareCapability(const nlohmann::json& object, ShareCapability& out);
bool ReadShareStartInfo(const nlohmann::json& object, ShareStartInfo& out);
std::string WriteShareCapability(const ShareCapability& capability);
std::string WriteShareStartInfo(const ShareStartInfo& start);

}  // namespace marl::cast
