#include "marl/byod/session/byod_messages.h"

#include <exception>
#include <set>

#include "marl/base/json/json_helper.h"
#include "marl/byod/byod_host_capability_json.h"

namespace marl::byod::messages {

namespace {

using Json = nlohmann::json;

constexpr int kSampleRate = 32000;

const char* MuteWord(bool mute) { return mute ? "mute" : "unmute"; }

Json AudioFormatJson() { return Json{{"ar", kSampleRate}, {"ac", 1}, {"ab", 16}}; }

Json VideoFormatJson(const VideoOffer& video) {
  return Json{{"codec", "H264"},
              {"width", video.width == 0 ? 1920 : video.width},
              {"height", video.height == 0 ? 1080 : video.height},
              {"fps", 30},
              {"port", video.port},
              {"enc_key", video.key},
              {"conv", 0},
              {"transport", video.transport}};
}

Json AudioOffer(int port) {
  return Json{{"id", 0}, {"name", "Corvane Room Audio"}, {"port", port}, {"spk", AudioFormatJson()}, {"mic", AudioFormatJson()}};
}

// The document of a room's body; null for a text that is not JSON.
Json ParseBody(const std::string& body) noexcept {
  try {
    return base::json::Parse(body);
  } catch (const std::exception&) {
    return Json();
  }
}

std::string Text(const Json& json) { return serialize::ToJsonString(json); }

void MaskKeys(Json& json) {
  if (json.is_object()) {
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (it.key() == "enc_key") {
        *it = "***";
      } else {
        MaskKeys(*it);
      }
    }
  } else if (json.is_array()) {
    for (auto& element : json) MaskKeys(element);
  }
}

}  // namespace

std::string ButtonNotify(bool on) { return Text(Json{{"byod_button", on ? "on" : "off"}}); }

std::string StartControl(const SessionValues& values) {
  Json body{{"audio_switch", "on"},
            {"audio_format", AudioOffer(values.audioPort)},
            {"mic_alt", "enable"},
            {"spk_alt", "enable"},
            {"mic_mute", MuteWord(values.micMute)},
            {"spk_mute", MuteWord(values.spkMute)},
            {"spk_vol", values.spkVol},
            {"mic_vol", values.micVol},
            {"spk_sample", kSampleRate},
            {"mic_sample", kSampleRate}};
  if (values.videoOffered) {
    body["video_switch"] = "on";
    body["video_format"] = VideoFormatJson(values.video);
  }
  return Text(body);
}

std::string StopControl() {
  return Text(Json{{"camera_state", ""},
                   {"video_switch", "off"},
                   {"audio_switch", "off"},
                   {"mic_alt", "disable"},
                   {"spk_alt", "disable"}});
}

std::string VideoOnControl(const VideoOffer& video) {
  return Text(Json{{"video_switch", "on"}, {"video_format", VideoFormatJson(video)}});
}

std::string VideoOffControl() { return Text(Json{{"video_switch", "off"}}); }

std::string VideoOnWithoutCameraControl() { return Text(Json{{"video_switch", "on"}}); }

std::string AudioControl(const AudioChange& change) {
  Json body{{"audio_switch", "on"},   {"mic_alt", "enable"},          {"spk_alt", "enable"},
            {"mic_vol", change.micVol}, {"spk_sample", kSampleRate}, {"mic_sample", kSampleRate}};
  if (change.spkMute) body["spk_mute"] = MuteWord(*change.spkMute);
  if (change.micMute) body["mic_mute"] = MuteWord(*change.micMute);
  if (change.spkVol) body["spk_vol"] = *change.spkVol;
  return Text(body);
}

std::string MicMuteControl(bool mute) { return Text(Json{{"mic_mute", MuteWord(mute)}}); }

std::string SpeakerVolumeControl(int volume) { return Text(Json{{"spk_vol", std::to_string(volume)}}); }

std::string SpeakerMuteControl(bool mute) { return Text(Json{{"spk_mute", MuteWord(mute)}}); }

std::string StatusAnswer(const std::vector<std::string>& reqlist, const SessionValues& values) {
  const bool on = values.byodState == ByodStateOn;
  Json body = Json::object();
  for (const auto& key : std::set<std::string>(reqlist.begin(), reqlist.end())) {
    if (key == "camera_state") {
      body[key] = values.cameraState;
    } else if (key == "byod_button") {
      body[key] = on ? "on" : "off";
    } else if (key == "pc_connected") {
      body[key] = true;
    } else if (key == "dpsignal") {
      body[key] = !on;
    } else if (key == "byod_started") {
      body[key] = on;
    } else if (key == "mic_mute") {
      body[key] = MuteWord(values.micMute);
    } else if (key == "spk_mute") {
      body[key] = MuteWord(values.spkMute);
    } else if (key == "spk_vol") {
      body[key] = values.spkVol;
    } else if (key == "mic_vol") {
      body[key] = values.micVol;
    } else if (key == "video_switch") {
      body[key] = values.cameraMute ? "off" : "on";
    } else if (key == "video_format") {
      body[key] = VideoFormatJson(values.video);
    } else if (key == "audio_format") {
      body[key] = AudioOffer(values.audioPort);
    }
  }
  return body.empty() ? Text(Json()) : Text(body);
}

ByodClientCapability ClientCapability() {
  ByodClientCapability capability;
  capability.code = 0;
  capability.uac = true;
  capability.uvc = true;
  capability.enable = false;
  capability.audio.supportEncrypt = true;
  const ByodAudioFormat format{kSampleRate, 1, 16};
  capability.audio.devices = {ByodAudioDevice{0, "Corvane Room SPK", "SPK", {format}},
                              ByodAudioDevice{1, "Corvane Room MIC", "MIC", {format}}};
  return capability;
}

std::string ClientCapabilityText() { return records::ToJsonText(ClientCapability()); }

ByodErrorState BusyWord(const std::string& word) {
  if (word == "calling") return ByodErrorCalling;
  if (word == "winops_calling") return ByodErrorWinopsCalling;
  if (word == "booting") return ByodErrorBooting;
  if (word == "zoom_unlogin") return ByodErrorZoomUnlogin;
  if (word == "hdmi_in") return ByodErrorHdmiIn;
  if (word == "windows") return ByodErrorWindows;
  return ByodErrorNone;  // "Invalid" and every other word
}

std::optional<StateChange> ReadDeviceStatus(const std::string& body, ByodState current) {
  return ReadDeviceStatus(records::FromJsonText<ByodDeviceStatus>(body), current);
}

std::optional<StateChange> ReadDeviceStatus(const ByodDeviceStatus& status, ByodState current) {
  const bool on = current == ByodStateOn;
  if (status.dev_status == "idle" && !on) return StateChange{ByodStateOff, ByodErrorIdle};
  if (status.dev_status == "busy" && !on) return StateChange{ByodStateBusy, BusyWord(status.busy_status)};
  if (status.dev_status == "on") return StateChange{ByodStateOn, std::nullopt};
  if (status.dev_status == "off") return StateChange{ByodStateOff, std::nullopt};
  return std::nullopt;
}

ByodControlInfo ReadControl(const std::string& body) { return records::FromJsonText<ByodControlInfo>(body); }

std::vector<std::string> ReadRequestList(const std::string& body) {
  return ParseBody(body).get<StatusQuery>().reqlist;
}

CapabilityRequest ReadCapabilityRequest(const std::string& body) {
  CapabilityRequest request;
  const Json json = ParseBody(body);
  request.readable = json.is_object();
  if (!request.readable) return request;
  request.capability = ReadByodHostCapability(json);
  bool flag = false;
  if (base::json::GetJsonValue(json, "display", flag)) request.display = flag;
  if (base::json::GetJsonValue(json, "enable", flag)) request.enable = flag;
  return request;
}

RoomMessage Classify(const std::string& path) {
  if (path == kCapability || path == kCapabilityReport) return RoomMessage::kCapability;
  if (path == kStart) return RoomMessage::kStart;
  if (path == kStatusNotify) return RoomMessage::kDeviceStatus;
  if (path.find(kStop) != std::string::npos) return RoomMessage::kStop;
  if (path == kStatusControl) return RoomMessage::kControl;
  if (path == kStatusQuery) return RoomMessage::kStatusQuery;
  return RoomMessage::kOther;
}

std::string ForLog(const std::string& body) {
  if (body.empty()) return body;
  Json json = ParseBody(body);
  if (json.is_discarded() || (json.is_null() && body != "null")) return "<unreadable body>";
  MaskKeys(json);
  return Text(json);
}

}  // namespace marl::byod::messages
