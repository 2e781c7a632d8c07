#pragma once
// The KM3 Linux device personality on the packet device: requests and
// replies of a 16-byte little-endian head (0 u16 message id, 2 u16 session,
// 4 u16 payload length, 6 u16 p1, 8 u32 p2 — a signed result in replies —,
// 12 u32 p3) and a payload of at most 65520 bytes; replies go on the
// request's class with its message id and session echoed. Every request is
// logged decoded. Runs on the simulator's
// thread. Besides the rules a test adds, it answers GetVersion (0x0100),
// ResetEx (0x02CB: p3 = mode + 100), the feature and settings bitmaps
// (0x021E, 0x0228, 0x0244), the idle status (0x023A: p3 = 2 x p2) and the
// generic values (0x02BB, 0x02BD: p2 -1 for an unknown kind or a record not
// of 258 bytes); Reset, SetHostType and message id 0 get no reply; any
// other message id is answered with p2 = -1.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/devsim/km3_device.h"
#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

struct Km3Request {
  int cls = 0;
  uint16_t id = 0;
  uint16_t session = 0;
  uint16_t length = 0;
  uint16_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t p3 = 0;
  std::vector<uint8_t> payload;
};

struct Km3Reply {
  using Messages = std::vector<std::pair<int, std::vector<uint8_t>>>;
  Km3Reply(uint16_t p1_ = 0, int32_t p2_ = 0, uint32_t p3_ = 0, std::vector<uint8_t> payload_ = {}, Messages after_ = {})
      : p1(p1_), p2(p2_), p3(p3_), payload(std::move(payload_)), after(std::move(after_)) {}
  uint16_t p1 = 0;
  int32_t p2 = 0;
  uint32_t p3 = 0;
  std::vector<uint8_t> payload;
  Messages after;  // whole messages (class, bytes) sent behind the reply
  bool head = true;  // false: only `after` is sent
};

// How the file store spoils a typed pull of one file.
struct Km3FileScript {
  bool crcMismatchOnBlocks31K = false;  // the finish of a 31K-block pull names a wrong CRC
  bool crcMismatchOnBlocks4K = false;   // the same for 4K blocks
  uint32_t surplus = 0;                 // the last block claims this many bytes more than the file holds
  int64_t announce = -1;                // the size the prepare reports, -1: the real one
};

enum class Km3LinuxFault {
  kDrop,          // no reply
  kDelay,         // the reply after `delayMs`
  kWrongSession,  // the reply with another session id
  kWrongIdFirst,  // a reply of another message id, then the right one
  kFailStatus,    // reply p2 = -1
  kStaleFirst,    // a reply of the same id and another session, payload bytes inverted, then the right one
};

class Km3LinuxDevice {
 public:
  // A rule answers a request, or sends nothing.
  using Rule = std::function<std::optional<Km3Reply>(const Km3Request&)>;

  explicit Km3LinuxDevice(int reportLen);
  // Install with Simulator::SetHandler; the device must outlive the handler.
  Simulator::Handler Handler() { return m_packets.Handler(); }

  // Replaces the rule of message id `id` (built-in or none).
  void On(uint16_t id, Rule rule);
  // Classes 28-31 carry raw bytes without a head. A raw rule answers one
  // message of its class with whole messages (class, bytes); class 31 (the
  // capability query: 16 bytes out) answers the capability record unless a
  // rule replaces it; the others answer nothing.
  using RawRule = std::function<Km3Reply::Messages(const std::vector<uint8_t>&)>;
  void OnRaw(int cls, RawRule rule);
  void SetCapability(std::vector<uint8_t> record16);
  // The payload GetVersion answers with (64 bytes: two 32-byte texts).
  void SetVersion(std::vector<uint8_t> payload);
  // 258-byte values by kind, read by 0x02BB and written by 0x02BD.
  void SetGenericValue(int32_t kind, std::vector<uint8_t> value);
  std::vector<uint8_t> GenericValue(int32_t kind) const;
  // The 64-byte feature bitmap 0x021E answers, the 32-byte settings bitmap
  // and version 0x0228 answers; 0x0244's bitmap is kept.
  void SetFeatureBitmap(std::vector<uint8_t> bitmap);
  void SetSettingsBitmap(std::vector<uint8_t> bitmap, uint32_t version);
  std::vector<uint8_t> HostFeatureBitmap() const;
  // The typed file store: prepare 0x0280 (144-byte name, p2 kind: fd > 0 and
  // p3 size, or p2 -2), blocks 0x0281 (p3 0: 4116 bytes, 2: 31764; data,
  // u32 used length, 16 zeros), finish 0x0282 (p2 the fd, 36 bytes starting
  // with zlib's CRC-32 of the file); collect 0x02A4 (kind 0: the collected
  // file appears, then event 95 of 172 bytes on class 7) and delete 0x02A5
  // (128-byte name); the test pull's 0x0A02-0x0A04 on class 10 as 0x0280-0x0282.
  void SetFile(int32_t kind, const std::string& name, std::vector<uint8_t> bytes, Km3FileScript script = {});
  bool HasFile(int32_t kind, const std::string& name) const;
  std::vector<uint8_t> File(int32_t kind, const std::string& name) const;
  // Typed pushes (0x0254-0x0256) land in the same store under their kind and
  // name ("" for a push from a host file) once the finish's CRC-32 holds;
  // the interrupted flag of each finish, in order.
  std::vector<uint32_t> PushFinishes() const;
  // The environment store by name: gets 0x0206 (32-byte name field) and
  // 0x0235 (128) answer the 2048-byte record with the value behind the name
  // (a value longer than its field fills it without a terminating zero;
  // an unknown name: p2 -1, no payload); sets 0x0207 and 0x0236 store it.
  // The same store answers the mini records 0x027F/0x027E (32 + 132 bytes),
  // the large ones 0x023B/0x023C (1024 + 16384, or the slave block of 512 +
  // 4096 on class 8), the slave devices' 0x080A/0x0809 (mini, class 8) and
  // 0x02C9/0x02CA (128 + 1920), the attached device's 0x02A9/0x02AA (32 +
  // 2016), and the
  // chunked exchange of 3076-byte records (u32 total, name[1024],
  // chunk[2048]): get 0x023D start, 0x023E next chunk (no payload once none
  // is left), 0x023F end; set 0x0240 start, 0x0241 next, 0x0242 end.
  void SetEnv(const std::string& name, std::string value);
  std::string Env(const std::string& name) const;
  // A chunked get whose continuation never ends (the same chunk again and again).
  void SetChunkNeverEnds(bool never);
  // Values by id: 0x0206 without payload (p3 the length) and 0x0207 with a
  // payload other than 2048 bytes.
  void SetEnvById(uint32_t id, std::vector<uint8_t> bytes);
  std::vector<uint8_t> EnvById(uint32_t id) const;
  // Device paths for the descriptor commands 0x0200-0x0205 (path fields of
  // 256 bytes; reads and writes in chunks of p3 bytes) and the shell 0x0216:
  // the same on class 6 as 0x060B-0x0610 and 0x060A;
  // each command is split into words as the POSIX shell splits them (blanks,
  // '…', \x); "ls -l DIR > FILE" writes into FILE the listing lines set
  // for DIR, "rm FILE" removes it.
  void SetDeviceFile(const std::string& path, std::vector<uint8_t> bytes);
  std::vector<uint8_t> DeviceFile(const std::string& path) const;
  void SetListing(const std::string& directory, std::vector<std::string> lines);
  // An open of `path` reports size 0 (no size given), as for a file whose
  // length the device does not know beforehand.
  void SetSizeUnknown(const std::string& path);
  // What "dmesg > LOG && tar -cvf ARCHIVE ..." leaves in ARCHIVE; unset, the command fails.
  void SetLogArchive(std::vector<uint8_t> bytes);
  // The words of every shell command, in order.
  std::vector<std::vector<std::string>> ShellCommands() const;
  // What collect makes of kind 0.
  void SetCollectable(const std::string& name, std::vector<uint8_t> bytes);
  // Block kinds asked for, in order.
  std::vector<uint32_t> BlockKinds() const;
  // Spoils the next reply to `id`, once.
  void ScriptFault(uint16_t id, Km3LinuxFault fault, int delayMs = 0);
  std::vector<Km3Request> Requests() const;
  // Called with every request as it is logged, on the simulator's thread.
  void SetRequestSink(std::function<void(const Km3Request&)> sink);
  // The device as a devices file's "km3linux" entry describes it:
  // {"reportLen": L, "files": [{"kind": K, "name": N, "path": P}],
  //  "env": {"name": "value"}, "generic": {"kind": "<hex of 258 bytes>"},
  //  "version": "<hex>", "collect": {"name": N, "path": P} (what the
  //  collection command gathers), "requestLog": P (one line per request:
  //  "class id p1 p2 p3 length", hex)}; null for a bad entry.
  static std::unique_ptr<Km3LinuxDevice> FromJson(const nlohmann::json& entry);
  // The whole messages the host wrote, by class, as they arrived.
  std::vector<std::pair<int, std::vector<uint8_t>>> RawMessages() const { return m_packets.Received(); }
  void ClearRequests();

  static std::vector<uint8_t> Head(uint16_t id, uint16_t session, uint16_t p1, uint32_t p2, uint32_t p3,
                                   const std::vector<uint8_t>& payload);

 private:
  struct Fault {
    Km3LinuxFault fault;
    int delayMs;
  };
  std::vector<std::pair<int, std::vector<uint8_t>>> Answer(int cls, const std::vector<uint8_t>& message);
  void Builtins();

  Km3Device m_packets;
  mutable std::mutex m_mutex;
  std::map<uint16_t, Rule> m_rules;
  std::map<int, RawRule> m_rawRules;
  std::vector<uint8_t> m_capability = std::vector<uint8_t>(16);
  std::map<uint16_t, Fault> m_faults;
  std::vector<Km3Request> m_requests;
  std::vector<uint8_t> m_version;
  std::map<int32_t, std::vector<uint8_t>> m_generic;
  std::vector<uint8_t> m_features = std::vector<uint8_t>(64);
  std::vector<uint8_t> m_settings = std::vector<uint8_t>(32);
  uint32_t m_settingsVersion = 0;
  std::vector<uint8_t> m_hostFeatures;
  // Its CRC-32 is made with the bytes, not at every pull's finish.
  struct StoredFile {
    StoredFile() = default;
    StoredFile(std::vector<uint8_t> data, Km3FileScript fileScript);
    std::vector<uint8_t> bytes;
    Km3FileScript script;
    uint32_t crc = 0;
  };
  struct OpenPull {
    const StoredFile* file;
    size_t offset;
  };
  void FileRules();
  std::map<std::pair<int32_t, std::string>, StoredFile> m_files;
  std::map<uint32_t, OpenPull> m_pulls;
  struct OpenPush {
    int32_t kind;
    std::string name;
    size_t area;
    std::vector<uint8_t> bytes;
  };
  std::map<uint32_t, OpenPush> m_pushes;
  std::vector<uint32_t> m_pushFinishes;
  uint32_t m_nextFd = 3;
  std::string m_collectName;
  std::vector<uint8_t> m_collectBytes;
  std::vector<uint32_t> m_blockKinds;
  std::map<std::string, std::string> m_env;
  struct OpenFile {
    std::string path;
    size_t offset;
  };
  void FsRules();
  void NewDbgAliases();
  std::map<std::string, std::vector<uint8_t>> m_fs;
  std::map<uint32_t, OpenFile> m_open;
  std::map<std::string, std::vector<std::string>> m_listings;
  std::set<std::string> m_sizeUnknown;
  std::vector<std::vector<std::string>> m_shell;
  std::optional<std::vector<uint8_t>> m_logArchive;
  std::function<void(const Km3Request&)> m_requestSink;
  void EnvRules();
  void ChunkRules();
  std::map<uint32_t, std::vector<uint8_t>> m_envById;
  std::string m_chunkName;
  std::string m_chunkValue;
  size_t m_chunkCursor = 0;
  uint32_t m_chunkTotal = 0;
  bool m_chunkNeverEnds = false;
};

}  // namespace beamora::testing::devsim
