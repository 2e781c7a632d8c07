#pragma once
// The small records the main window keeps for its pages: the running cast,
// the room connection and the attached pod. Plain values, copied in and out.

#include <QString>
#include <cstdint>

// The cast record.
struct ProjectionInfo {
  int64_t handle = 0;  // capture handle of the shared window or display
  QString name;        // display name of the shared source
  int kind = -1;       // the share source list's kind (6 the extended virtual display)
  bool kindFlag = false;
  int index = -1;   // position of the shared source in the source list
  int talkId = -1;  // cast id of the running cast; negative: none
  int selectedIndex = 0;
  bool audioShare = true;  // the computer's sound is shared with the cast
  bool sharing = false;
};

// The connection record the pairing and pod device pages fill.
struct ConnectRecord {
  int connectedId = 0;
  QString address;  // the room's IP address
  int number = 1;
  int pairingKind = 0;
  QString shareCode;
  QString mac;
  QString deviceKey;  // the room's ultrasound device key
  bool first = true;
  bool connected = false;
};

// The pod record, filled by the pod device page when the pod connects.
struct DpxInfo {
  QString serialNumber;
  QString softwareVersion;
  bool hardCode = false;
  bool needAudioDriver = true;
};
