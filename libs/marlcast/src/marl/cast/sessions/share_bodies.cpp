/*
 * Turns session values into JSON text and JSON text back into session structs, keeping no state
 * between calls. Each writer fills a json object, partly through shared helpers, serialises it
 * with Dump, logs the text and returns it. Each reader parses through ParseObject, copies keys
 * into the caller's structs while one flag gathers whether the required ones were read, then
 * builds the acknowledgement from that flag. A body of the wrong shape makes a reader return
 * before that last step, so a false result may come with or without a reply to send.
 */
#include "marl/cast/sessions/share_bodies.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::cast {

namespace {

using nlohmann::json;
using marl::base::json::GetJsonValue;

std::shared_ptr<marl::base::log::Logger> Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.cast.ucp_session");
}

// Indent -1 keeps the text on one line. The replace handler writes U+FFFD for invalid UTF-8, where
// the default handler would make dump() throw, so a badly encoded uuid or address cannot abort a
// writer or an acknowledgement.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A parse error becomes a null value, so callers need only one is_object() test to turn away
// malformed text as well as valid JSON that is an array, number or string.
json ParseObject(const std::string& body) {
  try {
    return marl::base::json::Parse(body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Audio support wins over the host's value and gives 0. Otherwise only exactly 1 is passed on:
// hostNetField 1 gives 1, while 2 or -1 gives 0.
unsigned NetField(const ShareBodySource& source) {
  if (source.audio.support) return 0;
  return source.hostNetField == 1 ? 1u : 0u;
}

json VideoObject(const ShareBodySource& source, const char* format) {
  json video = json::object();
  video["width"] = source.video.width;
  video["height"] = source.video.height;
  video["fps"] = source.video.framesPerSecond;
  video["colorspace"] = source.video.colorSpace;
  video["format"] = format;
  video["hardware_encode"] = false;
  video["separate"] = false;
  return video;
}

// Device and mute are parameters because the callers differ: the incoming body sends a fixed
// device and derives mute from the voice switch, the update body sends the audio info's id and the
// caller's mute.
json AudioObject(const ShareBodySource& source, int device, bool mute) {
  json audio = json::object();
  // The audio info's address as it stands: port 0 while no relay server listens.
  audio["ip"] = source.audio.ip;
  audio["port"] = source.audio.port;
  audio["mac"] = source.audio.mac;
  audio["device"] = device;
  audio["netfield"] = NetField(source);
  audio["mute"] = mute;
  return audio;
}

// The set makes the array sorted and free of duplicates; an empty set gives [], not null.
json FormatList(const std::set<std::string>& formats) { return json(std::vector<std::string>(formats.begin(), formats.end())); }

}  // namespace

std::string MakeShareIncomingJson(const std::string& uuid, const ShareBodySource& source) {
  json body = json::object();
  body["uuid"] = uuid;
  body["video"] = VideoObject(source, "YUV444");
  body["audio"] = AudioObject(source, 2, !source.voiceOn);
  body["cursor"] = json{{"separate", true}, {"version", 1}};
  std::string text = Dump(body);
  Logger()->Info("MakeShareIncomingJson  json:{}", text);
  return text;
}

std::string MakeShareUpdateJson(const std::string& uuid, const ShareBodySource& source, bool mute) {
  bool yuv444 = true;
  marl::profile::ProfileGet("video.enable_yuv444_send", yuv444);
  json body = json::object();
  body["uuid"] = uuid;
  body["video"] = VideoObject(source, yuv444 ? "YUV444" : "YCBCR_420_888");
  body["audio"] = AudioObject(source, source.audio.id, mute);
  std::string text = Dump(body);
  Logger()->Info("MakeShareUpdateJson  json:{}", text);
  return text;
}

std::string MakeShareCapabilityJson(const LocalVideoCapability& capability, bool hasTouchControl, NetType netType,
                                    int hostNetField) {
  bool trpt = false;
  marl::profile::ProfileGet("media.trpt_enable", trpt);
  json body = json::object();
  body["code"] = 0;
  body["separate"] = true;
  body["annotate"] = false;
  json video = json::object();
  video["width"] = capability.maxWidth;
  video["height"] = capability.maxHeight;
  video["fps"] = capability.maxFrameRate;
  video["colorspace"] = json::array({"bt709_limit", "bt709_full", "bt601_limit", "bt601_full"});
  video["codec"] = json::array({"H264"});
  video["format"] = FormatList(capability.h264.formats);
  video["transports"] = trpt ? json::array({"stp", "trpt"}) : json::array({"stp"});
  // The list is sent only when H265 has at least one format, and then names H265 before H264. The
  // "codec" and "format" keys above describe H264 alone in either case.
  if (!capability.h265.formats.empty()) {
    video["codecs_list"] = json::array({json{{"name", "H265"}, {"formats", FormatList(capability.h265.formats)}},
                                        json{{"name", "H264"}, {"formats", FormatList(capability.h264.formats)}}});
  }
  body["video"] = video;
  body["audio"] = json{{"ptype", json::array({"PCM", "L16+FEC"})}};
  if (hasTouchControl) {
    // Unlike NetField, this passes the host's value through unchanged except on a Vnet connection:
    // hostNetField 2 stays 2 here, but becomes 0 in an audio object.
    const int netField = netType == NetTypeVnet ? 0 : hostNetField;
    json entry{{"mode", "server"}, {"path", "server"}, {"tls", 0}, {"netfield", netField}};
    body["support_iocontrol"] = true;
    body["iocontrol"] = json{{"touch", entry}, {"keyboard", entry}};
  }
  std::string text = Dump(body);
  Logger()->Info("makeShareCapabilityJson  json:{}", text);
  return text;
}

// The uuid is serialised first, which adds the quotes and escapes its content, so the format
// string must not quote it again. Code 0 with uuid a"b gives { "code": 0,"uuid": "a\"b"}.
std::string MakeShareAck(int code, const std::string& uuid) {
  std::string quoted = Dump(json(uuid));
  return fmt::format("{{ \"code\": {},\"uuid\": {}}}", code, quoted);
}

bool ParseShareStartInfo(const std::string& body, std::string& uuid, ShareMediaInfo& info, std::string& ack) {
  const json root = ParseObject(body);
  if (!root.is_object()) return false;
  bool ok = GetJsonValue(root, "uuid", uuid);
  // The read stands left of && so that it still runs after an earlier failure. With the operands
  // swapped, a missing uuid would leave ip and the later required fields unread.
  ok = GetJsonValue(root, "ip", info.ip) && ok;
  auto videoIt = root.find("video");
  if (videoIt == root.end() || !videoIt->is_object()) return false;
  const json& video = *videoIt;
  ShareVideoPart& v = info.video;
  ok = GetJsonValue(video, "codec_name", v.codec_name) && ok;
  ok = GetJsonValue(video, "enc_key", v.enc_key) && ok;
  ok = GetJsonValue(video, "width", v.width) && ok;
  ok = GetJsonValue(video, "height", v.height) && ok;
  ok = GetJsonValue(video, "fps", v.fps) && ok;
  ok = GetJsonValue(video, "bitrate", v.bitrate) && ok;
  ok = GetJsonValue(video, "port", v.port) && ok;
  // Results are dropped from here on: these keys are optional and cannot turn the acknowledgement
  // into -1.
  GetJsonValue(video, "rc_mode", v.rc_mode);
  GetJsonValue(video, "gop", v.gop);
  GetJsonValue(video, "colorspace", v.colorspace);
  // A single "format" and a "formats" array may both be present; their names are added to whatever
  // v.formats already holds. Either key with another type is skipped.
  auto format = video.find("format");
  if (format != video.end() && format->is_string()) v.formats.insert(format->get<std::string>());
  auto formats = video.find("formats");
  if (formats != video.end() && formats->is_array()) {
    std::vector<std::string> list;
    // An element that is not a string makes the body unreadable.
    if (!GetJsonValue(video, "formats", list)) return false;
    v.formats.insert(list.begin(), list.end());
  }
  auto transport = video.find("transport");
  if (transport != video.end() && transport->is_string()) v.transport = transport->get<std::string>();
  // A missing audio object leaves info.audio as the caller passed it and does not fail the body;
  // iocontrol below works the same way.
  auto audio = root.find("audio");
  if (audio != root.end() && audio->is_object()) {
    ShareAudioPart& a = info.audio;
    GetJsonValue(*audio, "device", a.device);
    GetJsonValue(*audio, "protocol", a.protocol);
    GetJsonValue(*audio, "ptype", a.ptype);
    GetJsonValue(*audio, "enc_key", a.enc_key);
    GetJsonValue(*audio, "ar", a.ar);
    GetJsonValue(*audio, "ac", a.ac);
    GetJsonValue(*audio, "ab", a.ab);
    GetJsonValue(*audio, "ptime", a.ptime);
    GetJsonValue(*audio, "port", a.port);
  }
  auto iocontrol = root.find("iocontrol");
  if (iocontrol != root.end() && iocontrol->is_object()) {
    GetJsonValue(*iocontrol, "port", info.iocontrol.port);
    GetJsonValue(*iocontrol, "key", info.iocontrol.key);
    GetJsonValue(*iocontrol, "transform_mode", info.iocontrol.transform_mode);
  }
  // Port, version and transform mode are read only when "separate" is true; otherwise info.cursor
  // stays as the caller passed it.
  auto cursor = root.find("cursor");
  if (cursor != root.end() && cursor->is_object()) {
    bool separate = false;
    if (GetJsonValue(*cursor, "separate", separate) && separate) {
      info.cursor.separate = true;
      GetJsonValue(*cursor, "port", info.cursor.port);
      GetJsonValue(*cursor, "version", info.cursor.version);
      GetJsonValue(*cursor, "transform_mode", info.cursor.transform_mode);
    }
  }
  ack = MakeShareAck(ok ? 0 : -1, uuid);
  return ok;
}

// Colorspace is required here, though optional in a start body. Only the audio device may be
// absent without turning the code into -1.
bool ParseShareReformInfo(const std::string& body, std::string& uuid, ShareReformInfo& info, std::string& ack) {
  const json root = ParseObject(body);
  if (!root.is_object()) return false;
  bool ok = GetJsonValue(root, "uuid", uuid);
  ok = GetJsonValue(root, "ip", info.ip) && ok;
  auto video = root.find("video");
  if (video == root.end() || !video->is_object()) return false;
  ok = GetJsonValue(*video, "codec_name", info.codec_name) && ok;
  ok = GetJsonValue(*video, "width", info.width) && ok;
  ok = GetJsonValue(*video, "height", info.height) && ok;
  ok = GetJsonValue(*video, "fps", info.fps) && ok;
  ok = GetJsonValue(*video, "bitrate", info.bitrate) && ok;
  ok = GetJsonValue(*video, "colorspace", info.colorspace) && ok;
  auto audio = root.find("audio");
  if (audio != root.end() && audio->is_object()) GetJsonValue(*audio, "device", info.device);
  ack = MakeShareAck(ok ? 0 : -1, uuid);
  return ok;
}

bool ParseShareStopInfo(const std::string& body, std::string& uuid, ShareStopReason& reason, std::string& ack) {
  const json root = ParseObject(body);
  if (!root.is_object()) return false;
  const bool ok = GetJsonValue(root, "uuid", uuid);
  ack = MakeShareAck(ok ? 0 : -1, uuid);
  std::string text;
  // Only "Release", in any letter case, sets the reason. Any other or missing text leaves the
  // caller's value, so it must be initialised beforehand, and the result still depends on the uuid
  // alone.
  if (GetJsonValue(root, "reason", text) && marl::base::algorithm::EqualIgnoreCase(text, "Release")) {
    reason = StopReasonRelease;
  }
  return ok;
}

}  // namespace marl::cast
