/*
 * Simulates a Linux-based device that takes requests with a 16-byte head and answers them through
 * a table of rules keyed by message id. The constructor fills the table and makes Answer the
 * responder of the packet layer. Answer parses and records a request, runs its rule, applies any
 * one-shot fault and frames the reply. The rules cover file pulls and pushes, environment values
 * whole or in chunks, and a small in-memory file system with a shell. They share state under
 * m_mutex with the setters and getters through which a test prepares and inspects the device.
 */
#include "beamora/testing/devsim/km3_linux_device.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include <zlib.h>

#include "beamora/os/hex_text.h"

namespace beamora::testing::devsim {

namespace {

constexpr size_t kHead = 16;
// Exact size of a generic value: the set rule 0x02BD refuses other sizes, and SetGenericValue pads
// or cuts to it.
constexpr size_t kGenericValue = 258;
// From this class up, messages have no 16-byte head and go whole to the raw rules.
constexpr int kFirstRawClass = 28;
constexpr int kCapabilityClass = 31;

// Little-endian, with no bounds check, so callers compare the size of the message first.
uint16_t U16(const std::vector<uint8_t>& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& m, size_t at) {
  return static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 | static_cast<uint32_t>(m[at + 2]) << 16 |
         static_cast<uint32_t>(m[at + 3]) << 24;
}
// Overwrites bytes in place; the vector must already reach past the written field.
void Put16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The CRC is taken from the bytes member, not from the data parameter, which has been moved from
// by then. Members are initialised in the order the class declares them, so bytes has to be
// declared before crc.
Km3LinuxDevice::StoredFile::StoredFile(std::vector<uint8_t> data, Km3FileScript fileScript)
    : bytes(std::move(data)),
      script(fileScript),
      crc(static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())))) {}

// NewDbgAliases copies rules that FsRules creates, so it has to run after it. The rules and the
// responder capture this, so the device must stay at one address while packets can arrive.
Km3LinuxDevice::Km3LinuxDevice(int reportLen) : m_packets(reportLen) {
  Builtins();
  FileRules();
  EnvRules();
  FsRules();
  NewDbgAliases();
  m_packets.SetResponder([this](int cls, const std::vector<uint8_t>& message) { return Answer(cls, message); });
}

// Lays out the head as id, session, payload length and p1 in 16 bits each, then p2 and p3 in 32
// bits. The length field holds at most 65535; the largest file block, 64512 + 20 = 64532 bytes,
// still fits.
std::vector<uint8_t> Km3LinuxDevice::Head(uint16_t id, uint16_t session, uint16_t p1, uint32_t p2, uint32_t p3,
                                          const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m(kHead + payload.size());
  Put16(m, 0, id);
  Put16(m, 2, session);
  Put16(m, 4, static_cast<uint16_t>(payload.size()));
  Put16(m, 6, p1);
  Put32(m, 8, p2);
  Put32(m, 12, p3);
  if (!payload.empty()) std::memcpy(m.data() + kHead, payload.data(), payload.size());
  return m;
}

// A rule returns nullopt to stay silent, or a Km3Reply whose p2 carries the status, negative for
// failure. Rules take m_mutex themselves because Answer calls them with it released; calling one
// with the lock held would deadlock.
void Km3LinuxDevice::Builtins() {
  // Reset (0x020B) and SetHostType (0x010C) are never answered; the device restarts or just takes the text.
  m_rules[0x020B] = [](const Km3Request&) { return std::nullopt; };
  m_rules[0x010C] = [](const Km3Request&) { return std::nullopt; };
  m_rules[0x0000] = [](const Km3Request&) { return std::nullopt; };
  m_rules[0x0100] = [this](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, m_version});
  };
  // The result depends on the request alone: p2 = 7 gives p3 = 107.
  m_rules[0x02CB] = [](const Km3Request& r) { return std::optional<Km3Reply>(Km3Reply{0, 0, r.p2 + 100, {}}); };
  m_rules[0x021E] = [this](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, m_features});
  };
  m_rules[0x0228] = [this](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, 0, m_settingsVersion, m_settings});
  };
  // Keeps the last payload the host sent, which HostFeatureBitmap returns to the test.
  m_rules[0x0244] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostFeatures = r.payload;
    return std::optional<Km3Reply>(Km3Reply{});
  };
  // TLS step 5 (verify): the data echoed with p2 = 5; the other steps are refused.
  m_rules[0x02C8] = [](const Km3Request& r) {
    if (r.p2 != 5) return std::optional<Km3Reply>(Km3Reply{0, -1});
    return std::optional<Km3Reply>(Km3Reply{0, 5, 0, r.payload});
  };
  m_rules[0x023A] = [](const Km3Request& r) { return std::optional<Km3Reply>(Km3Reply{0, 0, r.p2 * 2, {}}); };
  m_rules[0x02BB] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // p2 travels unsigned but the key is signed, so 0xFFFFFFFF finds the value stored for kind -1.
    const auto it = m_generic.find(static_cast<int32_t>(r.p2));
    if (it == m_generic.end()) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}});
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, it->second});
  };
  m_rules[0x02BD] = [this](const Km3Request& r) {
    if (r.payload.size() != kGenericValue) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_generic[static_cast<int32_t>(r.p2)] = r.payload;
    return std::optional<Km3Reply>(Km3Reply{});
  };
}

// Returns the messages to send, each with its class, in sending order; an empty list means
// silence. The rule and the fault are copied out under the lock and used after it is released, so
// a rule may lock the device again and a delay does not block the test's own calls.
std::vector<std::pair<int, std::vector<uint8_t>>> Km3LinuxDevice::Answer(int cls, const std::vector<uint8_t>& message) {
  // Class 0 carries the microcontroller frames; a Linux device answers none (the hello included).
  if (cls == 0) return {};
  if (cls >= kFirstRawClass) {
    RawRule rule;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_rawRules.find(cls);
      if (it != m_rawRules.end()) rule = it->second;
      // A rule set with OnRaw goes before the built-in capability answer. Without one, class 31
      // answers just a 16-byte message, and the other raw classes stay silent.
      if (!rule && cls == kCapabilityClass && message.size() == 16) return {{cls, m_capability}};
    }
    return rule ? rule(message) : Km3Reply::Messages{};
  }
  // Too short for a head: dropped without an answer and without an entry in m_requests.
  if (message.size() < kHead) return {};
  Km3Request request;
  request.cls = cls;
  request.id = U16(message, 0);
  request.session = U16(message, 2);
  // The length from the head is only recorded. The payload takes everything after the head, even
  // when the two disagree.
  request.length = U16(message, 4);
  request.p1 = U16(message, 6);
  request.p2 = U32(message, 8);
  request.p3 = U32(message, 12);
  request.payload.assign(message.begin() + kHead, message.end());
  Rule rule;
  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    // The sink runs with m_mutex held, so it must not call back into a device method that locks.
    if (m_requestSink) m_requestSink(request);
    const auto it = m_rules.find(request.id);
    if (it != m_rules.end()) rule = it->second;
    // The fault is taken before the rule runs, so a rule that stays silent uses it up as well. It
    // is applied after the rule, so a dropped request has still changed the device's state.
    const auto f = m_faults.find(request.id);
    if (f != m_faults.end()) {
      fault = f->second;
      m_faults.erase(f);
    }
  }
  // A message id with no rule is answered with a failure status.
  std::optional<Km3Reply> reply = rule ? rule(request) : std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}});
  if (!reply) return {};
  uint16_t session = request.session;
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  if (fault) {
    switch (fault->fault) {
      case Km3LinuxFault::kDrop:
        return {};
      case Km3LinuxFault::kDelay:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        break;
      case Km3LinuxFault::kWrongSession:
        // The real reply goes out under this session, for example 0x5A5B when the request had
        // 0x0001. No correct reply follows.
        session = static_cast<uint16_t>(session ^ 0x5A5A);
        break;
      case Km3LinuxFault::kWrongIdFirst:
        // An empty message with the lowest id bit flipped goes ahead of the correct reply.
        out.emplace_back(cls, Head(static_cast<uint16_t>(request.id ^ 0x0001), session, 0, 0, 0, {}));
        break;
      case Km3LinuxFault::kFailStatus:
        // Only the status changes; the payload of the rule's reply is still sent.
        reply->p2 = -1;
        break;
      case Km3LinuxFault::kStaleFirst: {
        // The decoy has the right id, but its session differs in the low byte and its payload is
        // inverted. The correct reply follows, so a host that matches on the id alone picks up the
        // wrong data.
        std::vector<uint8_t> stale = reply->payload;
        for (auto& b : stale) b = static_cast<uint8_t>(~b);
        out.emplace_back(cls, Head(request.id, static_cast<uint16_t>(session ^ 0x00FF), reply->p1,
                                   static_cast<uint32_t>(reply->p2), reply->p3, stale));
        break;
      }
    }
  }
  // A reply with head false sends only its follow-up messages.
  if (reply->head) {
    out.emplace_back(cls, Head(request.id, session, reply->p1, static_cast<uint32_t>(reply->p2), reply->p3, reply->payload));
  }
  // Follow-ups carry their own class and go out as they are, without a head from Head, like the
  // event on class 7 from rule 0x02A4.
  out.insert(out.end(), reply->after.begin(), reply->after.end());
  return out;
}

namespace {

// The name ends at the first zero, at the field width or at the end of the payload, whichever
// comes first. A field filled to its last byte needs no zero, and a short payload is not read past
// its end.
std::string NameField(const std::vector<uint8_t>& payload, size_t field) {
  const size_t n = std::min(payload.size(), field);
  size_t end = 0;
  while (end < n && payload[end] != 0) ++end;
  return std::string(payload.begin(), payload.begin() + static_cast<long>(end));
}

}  // namespace

// A pull is opened with 0x0280, which returns a descriptor in p2 and the size in p3, read block by
// block with 0x0281, and closed with 0x0282, which returns the CRC. A 10000-byte file in 4096-byte
// blocks arrives as 4096, 4096 and 1808 bytes, and further reads carry none.
void Km3LinuxDevice::FileRules() {
  m_rules[0x0280] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find({static_cast<int32_t>(r.p2), NameField(r.payload, 144)});
    if (r.payload.size() != 144 || it == m_files.end()) return std::optional<Km3Reply>(Km3Reply{0, -2, 0, {}, {}});
    const uint32_t fd = m_nextFd++;
    // The pull points at the stored entry instead of copying it, so the entry must stay in place
    // until 0x0282 ends the pull.
    m_pulls[fd] = {&it->second, 0};
    // A script value of 0 or more replaces the true size in the reply. The blocks still carry the
    // real bytes, so the host sees the two disagree.
    const int64_t announced = it->second.script.announce >= 0 ? it->second.script.announce
                                                               : static_cast<int64_t>(it->second.bytes.size());
    return std::optional<Km3Reply>(Km3Reply{0, static_cast<int32_t>(fd), static_cast<uint32_t>(announced), {}, {}});
  };
  m_rules[0x0281] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Noted before the checks, so refused block requests show up in BlockKinds too.
    m_blockKinds.push_back(r.p3);
    const auto it = m_pulls.find(r.p2);
    if (it == m_pulls.end() || (r.p3 != 0 && r.p3 != 2)) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}, {}});
    // A block always has its full size: the data area, then 20 bytes that begin with the used
    // length. A last piece of 1808 bytes still travels in 4116 bytes, or in 31764 for kind 2.
    const size_t area = r.p3 == 2 ? 31744 : 4096;
    std::vector<uint8_t> block(area + 20, 0);
    const auto& bytes = it->second.file->bytes;
    const size_t n = std::min(area, bytes.size() - it->second.offset);
    std::copy(bytes.begin() + static_cast<long>(it->second.offset),
              bytes.begin() + static_cast<long>(it->second.offset + n), block.begin());
    it->second.offset += n;
    uint32_t claimed = static_cast<uint32_t>(n);
    // The surplus is added once the offset reaches the end of the file, and only to the claimed
    // length. With 1808 bytes left and a surplus of 5, the block claims 1813.
    if (it->second.offset == bytes.size()) claimed += it->second.file->script.surplus;
    Put32(block, area, claimed);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, std::move(block), {}});
  };
  m_rules[0x0282] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pulls.find(r.p2);
    if (it == m_pulls.end()) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}, {}});
    uint32_t crc = it->second.file->crc;
    // The block size is judged by the newest entry in m_blockKinds, which pulls and pushes share,
    // so another transfer in between changes the outcome. Separate script flags let a test spoil
    // the CRC for one block size and leave the other intact.
    const bool used31K = !m_blockKinds.empty() && m_blockKinds.back() == 2;
    const auto& script = it->second.file->script;
    if (used31K ? script.crcMismatchOnBlocks31K : script.crcMismatchOnBlocks4K) crc = ~crc;
    m_pulls.erase(it);
    std::vector<uint8_t> record(36, 0);
    Put32(record, 0, crc);
    return std::optional<Km3Reply>(Km3Reply{0, static_cast<int32_t>(r.p2), 0, std::move(record), {}});
  };
  // Pushes: prepare 0x0254 (p2 the kind, p3 1 for 63K blocks; the 144-byte
  // name or none), blocks 0x0255 (data, u32 used length, 16 zeros), finish
  // 0x0256 (36 bytes, zlib's CRC-32 of the data first): the file is kept only
  // when the CRC holds and the push was not interrupted.
  m_rules[0x0254] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty payload is accepted and leaves the file with an empty name.
    if (!r.payload.empty() && r.payload.size() != 144) return std::optional<Km3Reply>(Km3Reply{0, -1});
    const uint32_t fd = m_nextFd++;
    m_pushes[fd] = {static_cast<int32_t>(r.p2), NameField(r.payload, 144), r.p3 == 1 ? size_t{64512} : size_t{4096}, {}};
    return std::optional<Km3Reply>(Km3Reply{0, static_cast<int32_t>(fd)});
  };
  m_rules[0x0255] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockKinds.push_back(r.p3);
    const auto it = m_pushes.find(r.p2);
    // The block must fill its area even when little of it is used: a final piece of 100 bytes
    // comes as 4116 bytes with 100 stored at offset 4096.
    if (it == m_pushes.end() || r.payload.size() != it->second.area + 20) return std::optional<Km3Reply>(Km3Reply{0, -1});
    const uint32_t used = U32(r.payload, it->second.area);
    // Without this bound the insert below would take the trailer, or bytes past the payload, as
    // file data.
    if (used > it->second.area) return std::optional<Km3Reply>(Km3Reply{0, -1});
    it->second.bytes.insert(it->second.bytes.end(), r.payload.begin(), r.payload.begin() + used);
    return std::optional<Km3Reply>(Km3Reply{});
  };
  m_rules[0x0256] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pushes.find(r.p2);
    if (it == m_pushes.end() || r.payload.size() != 36) return std::optional<Km3Reply>(Km3Reply{0, -1});
    // The push is removed before its CRC is checked, so a failed finish cannot be retried on the
    // same descriptor; the host has to start again with 0x0254.
    auto push = std::move(it->second);
    m_pushes.erase(it);
    m_pushFinishes.push_back(r.p3);
    StoredFile stored(std::move(push.bytes), {});
    // A nonzero p3 marks an interrupted push: it is acknowledged with 0 but nothing is stored. A
    // wrong CRC gives -5.
    if (r.p3 != 0 || U32(r.payload, 0) != stored.crc) return std::optional<Km3Reply>(Km3Reply{0, r.p3 != 0 ? 0 : -5});
    m_files[{push.kind, push.name}] = std::move(stored);
    return std::optional<Km3Reply>(Km3Reply{});
  };
  // The test pull runs the same steps on class 10.
  m_rules[0x0A02] = m_rules[0x0280];
  // These are copies of the rules above, so they share the same files and open pulls. Replacing
  // 0x0281 later with On leaves 0x0A03 as it was.
  m_rules[0x0A03] = m_rules[0x0281];
  m_rules[0x0A04] = m_rules[0x0282];
  // The staged file becomes pullable under kind 0 within this one request, and the event follows
  // directly behind the reply.
  m_rules[0x02A4] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (r.p2 != 0 || m_collectName.empty()) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}, {}});
    m_files[{0, m_collectName}] = {m_collectBytes, {}};
    // Event 95, file collected: request number at 0, status at 4, done at 8, name[128] at 28.
    std::vector<uint8_t> event(4 + 172, 0);
    Put16(event, 0, 95);
    Put16(event, 2, 172);
    Put32(event, 4, r.p3);
    // The offsets in the comment above count from the event body, which starts after 4 bytes of
    // type and length, so done at 8 is written at 12. The status at 8 keeps its zero.
    Put32(event, 12, 1);
    // At most 127 characters are copied, which leaves a terminating zero in the 128-byte field.
    std::copy(m_collectName.begin(), m_collectName.begin() + static_cast<long>(std::min<size_t>(m_collectName.size(), 127)),
              event.begin() + 4 + 28);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, {}, {{7, std::move(event)}}});
  };
  m_rules[0x02A5] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (r.payload.size() != 128) return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}, {}});
    // The name field is 128 bytes here but 144 when pulling or pushing.
    const bool erased = m_files.erase({static_cast<int32_t>(r.p2), NameField(r.payload, 128)}) > 0;
    return std::optional<Km3Reply>(Km3Reply{0, erased ? 0 : -1, 0, {}, {}});
  };
}

// Builds one rule per message id, which recognises the record form by the payload size. For
// 0x023B, 17408 bytes mean a 1024-byte name field and 4608 bytes mean a 512-byte one. The named
// forms read and write the same m_env, so a value set through one can be read through another.
void Km3LinuxDevice::EnvRules() {
  // (get, set, name field, record): standard, long-name, mini, large, the slave devices' mini and long-name,
  // the slave block (4608 bytes on the large ids, told apart by size) and the attached device's.
  const std::tuple<uint16_t, uint16_t, size_t, size_t> forms[] = {
      {0x0206, 0x0207, 32, 2048},   {0x0235, 0x0236, 128, 2048},  {0x027F, 0x027E, 32, 164},
      {0x023B, 0x023C, 1024, 17408}, {0x023B, 0x023C, 512, 4608}, {0x080A, 0x0809, 32, 164},
      {0x02C9, 0x02CA, 128, 2048},  {0x02A9, 0x02AA, 32, 2048}};
  // Grouped by id first, because 0x023B and 0x023C appear twice in the table and a second rule
  // would replace the first.
  std::map<uint16_t, std::map<size_t, size_t>> fields;  // id -> record size -> name field
  for (const auto& [get, set, field, total] : forms) {
    fields[get][total] = field;
    fields[set][total] = field;
  }
  for (const auto& [id, bySize] : fields) {
    // A new get id in the table has to be added here as well, or its requests would be handled as
    // sets.
    const bool get = id == 0x0206 || id == 0x0235 || id == 0x027F || id == 0x023B || id == 0x080A || id == 0x02C9 ||
                     id == 0x02A9;
    const bool byId = id == 0x0206 || id == 0x0207;  // a head-only get and a set of another size go by id
    // The size table is copied into the rule, since fields is gone once this function returns.
    m_rules[id] = [this, bySize = bySize, get, byId](const Km3Request& r) {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto form = bySize.find(r.payload.size());
      // Any size other than 2048 on these two ids uses m_envById, keyed by p2. A set keeps the raw
      // payload, while a get must come with no payload at all.
      if (byId && form == bySize.end()) {
        if (!get) {
          m_envById[r.p2] = r.payload;
          return std::optional<Km3Reply>(Km3Reply{});
        }
        const auto it = m_envById.find(r.p2);
        if (!r.payload.empty() || it == m_envById.end()) return std::optional<Km3Reply>(Km3Reply{0, -1});
        return std::optional<Km3Reply>(Km3Reply{0, 0, static_cast<uint32_t>(it->second.size()), it->second});
      }
      if (form == bySize.end()) return std::optional<Km3Reply>(Km3Reply{0, -1});
      const size_t field = form->second, total = form->first;
      const std::string name = NameField(r.payload, field);
      if (!get) {
        // The value begins right after the name field and is stored as text up to its first zero.
        std::vector<uint8_t> value(r.payload.begin() + static_cast<long>(field), r.payload.end());
        m_env[name] = NameField(value, value.size());
        return std::optional<Km3Reply>(Km3Reply{});
      }
      const auto it = m_env.find(name);
      if (it == m_env.end()) return std::optional<Km3Reply>(Km3Reply{0, -1});
      std::vector<uint8_t> record(total, 0);
      std::copy(name.begin(), name.end(), record.begin());
      // A value too long for the record is cut without an error: the 2048-byte form with a 32-byte
      // name holds 2016 bytes, and a value that fills them has no terminating zero.
      const size_t n = std::min(it->second.size(), record.size() - field);
      std::copy(it->second.begin(), it->second.begin() + static_cast<long>(n), record.begin() + static_cast<long>(field));
      return std::optional<Km3Reply>(Km3Reply{0, 0, 0, std::move(record)});
    };
  }
  ChunkRules();
}

// The chunk record: u32 total length, the name in 1024 bytes, 2048 bytes of the value.
void Km3LinuxDevice::ChunkRules() {
  // The sizes add up as 4 + 1024 + 2048 = 3076. Name, cursor and pending value exist once per
  // device, so chunked transfers must run one after the other; a set begun during a get changes
  // the name that the get continues with.
  static constexpr size_t kRecord = 3076, kNameAt = 4, kChunkAt = 1028, kChunk = 2048;
  // The total is the length of the whole value in every record, whatever the chunk. An offset at
  // or past the end gives a record with no data, which 0x023F asks for with SIZE_MAX.
  const auto record = [](const std::string& name, const std::string& value, size_t from) {
    std::vector<uint8_t> out(kRecord, 0);
    Put32(out, 0, static_cast<uint32_t>(value.size()));
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<size_t>(name.size(), 1023)),
              out.begin() + kNameAt);
    if (from < value.size()) {
      const size_t n = std::min(kChunk, value.size() - from);
      std::copy(value.begin() + static_cast<long>(from), value.begin() + static_cast<long>(from + n),
                out.begin() + kChunkAt);
    }
    return out;
  };
  const auto name = [](const Km3Request& r) {
    return r.payload.size() == kRecord ? NameField(std::vector<uint8_t>(r.payload.begin() + kNameAt, r.payload.end()), 1024)
                                       : std::string();
  };
  m_rules[0x023D] = [this, record, name](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_env.find(name(r));
    // A payload of the wrong size gave an empty name above, so the size is tested here before the
    // result of the lookup is trusted.
    if (r.payload.size() != kRecord || it == m_env.end()) return std::optional<Km3Reply>(Km3Reply{0, -1});
    m_chunkName = it->first;
    // The start already delivers the first 2048 bytes, so the next request continues behind them.
    // A 5000-byte value comes as 2048, 2048 and 904 bytes.
    m_chunkCursor = kChunk;
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, record(it->first, it->second, 0)});
  };
  m_rules[0x023E] = [this, record](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& value = m_env[m_chunkName];
    // Repeats the first chunk without moving the cursor, so a host that waits for the empty reply
    // never gets it.
    if (m_chunkNeverEnds) return std::optional<Km3Reply>(Km3Reply{0, 0, 0, record(m_chunkName, value, 0)});
    // The end is signalled by success with no payload at all, not by an empty record.
    if (m_chunkCursor >= value.size()) return std::optional<Km3Reply>(Km3Reply{});
    auto out = record(m_chunkName, value, m_chunkCursor);
    m_chunkCursor += kChunk;
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, std::move(out)});
  };
  m_rules[0x023F] = [this, record](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, record(m_chunkName, m_env[m_chunkName], SIZE_MAX)});
  };
  // A set: the start names the value and brings its first chunk, each continuation the next, the end stores it.
  const auto chunkOf = [](const Km3Request& r) {
    // A chunk ends at its first zero or after 2048 bytes, so only text survives the transfer, and
    // a shorter chunk has to be padded with zeros.
    return r.payload.size() == kRecord ? NameField(std::vector<uint8_t>(r.payload.begin() + kChunkAt, r.payload.end()), kChunk)
                                       : std::string();
  };
  m_rules[0x0240] = [this, name, chunkOf](const Km3Request& r) {
    if (r.payload.size() != kRecord) return std::optional<Km3Reply>(Km3Reply{0, -1});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkName = name(r);
    // The announced total is only kept here and is compared at the end, in 0x0242.
    m_chunkTotal = U32(r.payload, 0);
    m_chunkValue = chunkOf(r);
    return std::optional<Km3Reply>(Km3Reply{});
  };
  m_rules[0x0241] = [this, chunkOf](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A continuation of the wrong size adds nothing yet reports success. The gap shows up in
    // 0x0242, where the total no longer matches.
    m_chunkValue += chunkOf(r);
    return std::optional<Km3Reply>(Km3Reply{});
  };
  m_rules[0x0242] = [this](const Km3Request&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // On a mismatch the old value in m_env stays untouched.
    if (m_chunkValue.size() != m_chunkTotal) return std::optional<Km3Reply>(Km3Reply{0, -1});
    m_env[m_chunkName] = m_chunkValue;
    return std::optional<Km3Reply>(Km3Reply{});
  };
}

void Km3LinuxDevice::SetChunkNeverEnds(bool never) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_chunkNeverEnds = never;
}

// The bytes are kept as given and sent back with their own length, with no name and no padding.
void Km3LinuxDevice::SetEnvById(uint32_t id, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_envById[id] = std::move(bytes);
}

// An unknown id and a stored empty value look the same to the caller.
std::vector<uint8_t> Km3LinuxDevice::EnvById(uint32_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_envById.find(id);
  return it == m_envById.end() ? std::vector<uint8_t>() : it->second;
}

namespace {

// Words as the POSIX shell splits them: blanks between words, '…' taken as
// it stands, a backslash outside quotes taking the next character. False for
// an open quote.
bool ShellWords(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  // inWord is tracked apart from the text so that a quoted empty string counts as a word: rm ''
  // gives two words, the second one empty.
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      // Opening a quote does not end the current word, so a'b c'd is the single word "ab cd".
      quoted = inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      // The next character is taken literally, which lets 'it'\''s' come out as it's. A backslash
      // at the very end has nothing to take and is kept as it is.
      word += text[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      // Operators such as > and && get no special treatment; they stand alone only when blanks
      // surround them.
      word += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return !quoted;
}

}  // namespace

// Files live in m_fs as path and bytes, and open descriptors keep a path with an offset. Several
// negative statuses match Linux error numbers: -2 no such file, -9 bad descriptor, -22 invalid
// argument.
void Km3LinuxDevice::FsRules() {
  auto path = [](const Km3Request& r) { return NameField(r.payload, 256); };
  m_rules[0x0200] = [this, path](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, m_fs.count(path(r)) ? 0 : -2});
  };
  m_rules[0x0201] = [this, path](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = path(r);
    if (!m_fs.count(name)) {
      if (r.p2 == 0) return std::optional<Km3Reply>(Km3Reply{0, -2});
      m_fs[name] = {};  // any other flags create the file
    }
    // Pulls and pushes draw from the same counter, so a number names one open transfer or file at
    // a time.
    const uint32_t fd = m_nextFd++;
    m_open[fd] = {name, 0};
    // These paths report size 0 although reads return their bytes, so a host has to read until
    // nothing more comes.
    const uint32_t size = m_sizeUnknown.count(name) ? 0 : static_cast<uint32_t>(m_fs[name].size());
    return std::optional<Km3Reply>(Km3Reply{0, static_cast<int32_t>(fd), size});
  };
  m_rules[0x0202] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::optional<Km3Reply>(Km3Reply{0, m_open.erase(r.p2) ? 0 : -9});
  };
  m_rules[0x0203] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_open.find(r.p2);
    // The position is absolute and sits in the first word; the second word must be zero.
    if (it == m_open.end() || r.payload.size() != 8 || U32(r.payload, 4) != 0) return std::optional<Km3Reply>(Km3Reply{0, -22});
    it->second.offset = U32(r.payload, 0);
    return std::optional<Km3Reply>(Km3Reply{0, static_cast<int32_t>(it->second.offset)});
  };
  m_rules[0x0204] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_open.find(r.p2);
    // One read asks for at most 2048 bytes. A larger request is refused with the same status as an
    // unknown descriptor.
    if (it == m_open.end() || r.p3 > 2048) return std::optional<Km3Reply>(Km3Reply{0, -9});
    const auto& bytes = m_fs[it->second.path];
    // Reads stop at the end of the file: with 5000 bytes, offset 4096 and 2048 wanted, 904 come
    // back. At the end itself the reply is a success with 0 bytes.
    const size_t n = std::min<size_t>(r.p3, bytes.size() - std::min(bytes.size(), it->second.offset));
    std::vector<uint8_t> data(bytes.begin() + static_cast<long>(it->second.offset),
                              bytes.begin() + static_cast<long>(it->second.offset + n));
    it->second.offset += n;
    return std::optional<Km3Reply>(Km3Reply{0, 0, static_cast<uint32_t>(n), std::move(data)});
  };
  m_rules[0x0205] = [this](const Km3Request& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_open.find(r.p2);
    if (it == m_open.end()) return std::optional<Km3Reply>(Km3Reply{0, -9});
    auto& bytes = m_fs[it->second.path];
    // A write grows the file but never shortens it. Four bytes written at offset 8 of a 10-byte
    // file make it 12 bytes long, and a gap left by a seek past the end is filled with zeros.
    if (bytes.size() < it->second.offset + r.payload.size()) bytes.resize(it->second.offset + r.payload.size());
    std::copy(r.payload.begin(), r.payload.end(), bytes.begin() + static_cast<long>(it->second.offset));
    it->second.offset += r.payload.size();
    return std::optional<Km3Reply>(Km3Reply{0, 0, static_cast<uint32_t>(r.payload.size())});
  };
  m_rules[0x0216] = [this](const Km3Request& r) {
    std::vector<std::string> words;
    // The command must end with a zero byte and close its quotes. Otherwise it is refused and does
    // not appear in ShellCommands.
    if (r.payload.empty() || r.payload.back() != 0 ||
        !ShellWords(std::string(r.payload.begin(), r.payload.end() - 1), &words)) {
      return std::optional<Km3Reply>(Km3Reply{0, -1});
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shell.push_back(words);
    // Only this exact five-word form is carried out, and the directory must be spelled as it was
    // in SetListing. The output lands in m_fs, where the host can open and read it like any other
    // file.
    if (words.size() == 5 && words[0] == "ls" && words[1] == "-l" && words[3] == ">") {
      const auto it = m_listings.find(words[2]);
      if (it == m_listings.end()) return std::optional<Km3Reply>(Km3Reply{0, -2});
      std::string text;
      for (const auto& line : it->second) text += line + "\n";
      m_fs[words[4]] = std::vector<uint8_t>(text.begin(), text.end());
    } else if (!words.empty() && words[0] == "dmesg") {
      // "dmesg > LOG && tar -cvf ARCHIVE ...": the archive set for it, or a failed tar.
      const auto tar = std::find(words.begin(), words.end(), "-cvf");
      if (!m_logArchive || tar == words.end() || tar + 1 == words.end()) return std::optional<Km3Reply>(Km3Reply{0, -1});
      m_fs[*(tar + 1)] = *m_logArchive;
    } else if (words.size() == 2 && words[0] == "rm") {
      // Removing a missing file also succeeds. With options, as in rm -f FILE, there are three
      // words and nothing is erased.
      m_fs.erase(words[1]);
    }
    // Other commands are only recorded and report success.
    return std::optional<Km3Reply>(Km3Reply{});
  };
}

void Km3LinuxDevice::NewDbgAliases() {
  // The class-6 numbering of the descriptor commands, the shell and the clock.
  const std::pair<uint16_t, uint16_t> pairs[] = {{0x0200, 0x060B}, {0x0201, 0x060C}, {0x0202, 0x060D},
                                                 {0x0203, 0x060E}, {0x0204, 0x060F}, {0x0205, 0x0610},
                                                 {0x0216, 0x060A}};
  // Copies the rules as they stand now, so a later On for the old id does not reach the new one.
  for (const auto& [old, now] : pairs) m_rules[now] = m_rules[old];
}

// Until this is called, commands starting with dmesg fail.
void Km3LinuxDevice::SetLogArchive(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_logArchive = std::move(bytes);
}

void Km3LinuxDevice::SetDeviceFile(const std::string& path, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fs[path] = std::move(bytes);
}

std::vector<uint8_t> Km3LinuxDevice::DeviceFile(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_fs.find(path);
  return it == m_fs.end() ? std::vector<uint8_t>() : it->second;
}

void Km3LinuxDevice::SetListing(const std::string& directory, std::vector<std::string> lines) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listings[directory] = std::move(lines);
}

void Km3LinuxDevice::SetSizeUnknown(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sizeUnknown.insert(path);
}

// Includes commands that were split correctly but then failed.
std::vector<std::vector<std::string>> Km3LinuxDevice::ShellCommands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shell;
}

// An empty function turns the sink off.
void Km3LinuxDevice::SetRequestSink(std::function<void(const Km3Request&)> sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requestSink = std::move(sink);
}

// Builds a device from a configuration entry. It returns null when the entry is no object, a host
// file cannot be opened or hex text does not parse. A present key of the wrong type, such as text
// for reportLen, makes the JSON library throw instead.
std::unique_ptr<Km3LinuxDevice> Km3LinuxDevice::FromJson(const nlohmann::json& entry) {
  if (!entry.is_object()) return nullptr;
  auto device = std::make_unique<Km3LinuxDevice>(entry.value("reportLen", 1024));
  const nlohmann::json files = entry.value("files", nlohmann::json::array());
  const nlohmann::json env = entry.value("env", nlohmann::json::object());
  const nlohmann::json generic = entry.value("generic", nlohmann::json::object());
  for (const auto& file : files) {
    std::ifstream in(file.value("path", ""), std::ios::binary);
    if (!in) return nullptr;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    device->SetFile(file.value("kind", 0), file.value("name", ""), std::move(bytes));
  }
  for (const auto& [name, value] : env.items()) {
    // Values that are not strings are skipped without failing the load.
    if (value.is_string()) device->SetEnv(name, value.get<std::string>());
  }
  for (const auto& [kind, hex] : generic.items()) {
    const auto bytes = beamora::os::FromHex(hex.is_string() ? hex.get<std::string>() : "");
    if (!bytes) return nullptr;
    // JSON keys are text, so the kind is converted here; a key that does not start with a number
    // becomes kind 0.
    device->SetGenericValue(std::atoi(kind.c_str()), *bytes);
  }
  if (entry.contains("collect")) {
    // {"name": the file the device gathers, "path": its bytes on the host}
    const nlohmann::json collect = entry["collect"];
    std::ifstream in(collect.value("path", ""), std::ios::binary);
    if (!in) return nullptr;
    // This only stages the file. It cannot be pulled until the host sends 0x02A4.
    device->SetCollectable(collect.value("name", ""),
                           std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  if (entry.contains("version")) {
    const auto bytes = beamora::os::FromHex(entry.value("version", ""));
    if (!bytes) return nullptr;
    device->SetVersion(*bytes);
  }
  const std::string log = entry.value("requestLog", "");
  if (!log.empty()) {
    // std::function needs a callable that can be copied and a stream cannot be, so the copies
    // share it through a pointer. Append mode keeps the lines of earlier runs.
    auto out = std::make_shared<std::ofstream>(log, std::ios::app);
    device->SetRequestSink([out](const Km3Request& r) {
      char line[96];
      // All fields are hexadecimal, the last being the payload size: class 2, id 0x0281, p2 5, p3
      // 2 and no payload give "2 0281 0 5 2 0". The flush makes each line readable while the
      // device is still running.
      std::snprintf(line, sizeof(line), "%x %04x %x %x %x %x\n", r.cls, r.id, r.p1, r.p2, r.p3,
                    static_cast<unsigned>(r.payload.size()));
      *out << line << std::flush;
    });
  }
  return device;
}

void Km3LinuxDevice::SetEnv(const std::string& name, std::string value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_env[name] = std::move(value);
}

std::string Km3LinuxDevice::Env(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_env.find(name);
  return it == m_env.end() ? std::string() : it->second;
}

// Replaces the whole entry, script included, and the StoredFile constructor computes the CRC anew.
void Km3LinuxDevice::SetFile(int32_t kind, const std::string& name, std::vector<uint8_t> bytes, Km3FileScript script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[{kind, name}] = {std::move(bytes), script};
}

// Missing and empty files both return no bytes; HasFile tells them apart.
std::vector<uint8_t> Km3LinuxDevice::File(int32_t kind, const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_files.find({kind, name});
  return it == m_files.end() ? std::vector<uint8_t>() : it->second.bytes;
}

// Holds the p3 of each finish that named an open push and had the right size, including those that
// then failed the CRC.
std::vector<uint32_t> Km3LinuxDevice::PushFinishes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pushFinishes;
}

bool Km3LinuxDevice::HasFile(int32_t kind, const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_files.count({kind, name}) > 0;
}

void Km3LinuxDevice::SetCollectable(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_collectName = name;
  m_collectBytes = std::move(bytes);
}

// Lists pull and push blocks together, in order of arrival.
std::vector<uint32_t> Km3LinuxDevice::BlockKinds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blockKinds;
}

// Replaces a built-in rule from the next request on. The rule is called without the lock, and an
// empty one makes the id answer with status -1.
void Km3LinuxDevice::On(uint16_t id, Rule rule) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules[id] = std::move(rule);
}

// Takes effect only for classes 28 and up, since Answer does not look up raw rules below that.
void Km3LinuxDevice::OnRaw(int cls, RawRule rule) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rawRules[cls] = std::move(rule);
}

// Padded with zeros or cut to 16 bytes.
void Km3LinuxDevice::SetCapability(std::vector<uint8_t> record16) {
  record16.resize(16);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_capability = std::move(record16);
}

void Km3LinuxDevice::SetVersion(std::vector<uint8_t> payload) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_version = std::move(payload);
}

void Km3LinuxDevice::SetGenericValue(int32_t kind, std::vector<uint8_t> value) {
  // Keeps stored values at the size the host also has to send, so a get returns the same form as a
  // set.
  value.resize(kGenericValue);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_generic[kind] = std::move(value);
}

std::vector<uint8_t> Km3LinuxDevice::GenericValue(int32_t kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_generic.find(kind);
  return it == m_generic.end() ? std::vector<uint8_t>() : it->second;
}

void Km3LinuxDevice::SetFeatureBitmap(std::vector<uint8_t> bitmap) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_features = std::move(bitmap);
}

// Rule 0x0228 returns the bitmap as payload and the version in p3.
void Km3LinuxDevice::SetSettingsBitmap(std::vector<uint8_t> bitmap, uint32_t version) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings = std::move(bitmap);
  m_settingsVersion = version;
}

std::vector<uint8_t> Km3LinuxDevice::HostFeatureBitmap() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hostFeatures;
}

// Keeps one pending fault per id, so a second call replaces the first. The delay matters only for
// kDelay.
void Km3LinuxDevice::ScriptFault(uint16_t id, Km3LinuxFault fault, int delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[id] = {fault, delayMs};
}

// Holds requests that had a full head; class 0 and raw messages are not in it.
std::vector<Km3Request> Km3LinuxDevice::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

// Clears this list alone. Block kinds, push finishes and shell commands keep adding up.
void Km3LinuxDevice::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

}  // namespace beamora::testing::devsim
