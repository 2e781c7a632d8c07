#pragma once

// What the share session reads from the room's "/share/v1" start, reform and
// stop bodies. The key texts ("enc_key", iocontrol "key") live in memory
// only and never reach a log.

#include <set>
#include <string>

namespace marl::cast {

struct ShareVideoPart {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::string colorspace;
  std::string codec_name;
  std::string enc_key;  // "<tag> <suite> inline:<key>"
  int gop = 0;
  int port = 0;
  int bitrate = 0;
  int rc_mode = 0;
  std::set<std::string> formats;
  std::string transport = "stp";  // "stp" or "trpt"
};

struct ShareAudioPart {
  int device = 0;
  int ar = 0;
  int ac = 0;
  int ab = 0;
  int ptime = 0;
  int port = 0;
  std::string enc_key;
  std::string protocol;
  std::string ptype;
};

struct ShareIoControlPart {
  int port = 0;
  std::string key;
  std::string transform_mode;
};

struct ShareCursorPart {
  int port = 0;
  int version = 0;
  bool separate = false;
  std::string transform_mode;
};

struct ShareMediaInfo {
  std::string ip;
  ShareVideoPart video;
  ShareAudioPart audio;
  ShareIoControlPart iocontrol;
  ShareCursorPart cursor;
};

struct ShareReformInfo {
  std::string ip;
  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrate = 0;
  std::string colorspace;
  std::string codec_name;
  int device = 0;
};

enum ShareStopReason : int {
  StopReasonStop = 0,
  StopReasonRelease = 1,
};

}  // namespace marl::cast
