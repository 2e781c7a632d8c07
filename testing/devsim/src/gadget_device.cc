/*
 * Acts as a pod's vendor USB interface: it reassembles the host's report frames into messages,
 * carries them out and sends answers as frames of the same layout. Frames arrive in OnFrame on the
 * simulator's thread, complete messages queue in m_work, and one worker thread takes them through
 * Work and Handle to Emit, which injects the reports. An opened socket adds a reader thread that
 * turns what a loopback socket receives into messages to the host. m_mutex guards the shared state
 * and m_sendMutex keeps a message's frames together. Emit takes m_sendMutex first and m_mutex
 * inside it, so nothing may call Emit, or a method that leads to it, while holding m_mutex.
 */
#include "beamora/testing/devsim/gadget_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace beamora::testing::devsim {

namespace {

constexpr size_t kReport = 1024;
// The two header lengths; bit 0x08 of the flags picks this one, whose bytes 16-23 add a CRC, a
// sequence number and a header sum. A 1024-byte report then carries 1000 data bytes, against 1008
// with the short header.
constexpr size_t kLong = 24;
constexpr size_t kShort = 16;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  // The casts come before the shifts because a plain byte is promoted to int, where a top byte of
  // 0x80 or more shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Cuts text at the field width and writes no terminator, so the payload must already be zeroed for
// shorter text to end in zeros, and must reach at least to at + width.
void SetText(std::vector<uint8_t>& payload, size_t at, size_t width, const std::string& text) {
  std::memcpy(payload.data() + at, text.data(), std::min(text.size(), width));  // a pod may fill the field
}

// Report id 1, `bytes` - 1 bytes of vendor data in and out (HID 1.11 short items).
std::vector<uint8_t> Descriptor(int bytes, uint16_t usagePage) {
  // The report id takes one byte of the report but is not part of the count: 1024 bytes give 1023,
  // or 0x03FF, stored as FF 03. The logical maximum likewise takes two bytes, since a lone FF
  // would read as -1.
  const uint16_t count = static_cast<uint16_t>(bytes - 1);
  return {0x06, static_cast<uint8_t>(usagePage), static_cast<uint8_t>(usagePage >> 8),  // Usage Page
          0x09, 0x01,                                                                   // Usage
          0xA1, 0x01,                                                                   // Collection (Application)
          0x85, 0x01,                                                                   //   Report ID 1
          0x15, 0x00, 0x26, 0xFF, 0x00,                                                 //   Logical 0..255
          0x75, 0x08,                                                                   //   Report Size 8
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),          //   Report Count
          0x09, 0x01, 0x81, 0x02,                                                       //   Input (Data,Var,Abs)
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),          //   Report Count
          0x09, 0x01, 0x91, 0x02,                                                       //   Output (Data,Var,Abs)
          0xC0};
}

}  // namespace

// Offsets count from the start of the first frame, header included, so the first payload word is
// at 16 after a short header and at 24 after a long one. A word reaching past the frame reads as 0
// instead of failing.
uint32_t GadgetDevice::Request::Word(size_t at) const { return at + 4 <= first.size() ? U32(first.data() + at) : 0; }

// The worker starts in the body, once the members it uses have been constructed. The simulator is
// held by reference and must outlive this object.
GadgetDevice::GadgetDevice(Simulator& simulator, std::string path) : m_simulator(simulator), m_path(std::move(path)) {
  m_worker = std::thread([this] { Work(); });
}

// Shuts the sockets down to wake their readers, then joins without the lock, because the worker
// and the readers need m_mutex to notice m_stop. Descriptors are closed last, so that a number
// still in a reader's poll cannot be reused for something else.
GadgetDevice::~GadgetDevice() {
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
    for (auto& [handle, tunnel] : m_tunnels) {
      ::shutdown(tunnel.fd, SHUT_RDWR);
      readers.push_back(std::move(tunnel.reader));
    }
  }
  m_worker.join();
  for (auto& r : readers) {
    if (r.joinable()) r.join();
  }
  for (auto& [handle, tunnel] : m_tunnels) ::close(tunnel.fd);
}

// The interface name "gadget" puts the device at "sim:<name>/gadget", and the constructor's path
// must match for injected reports to arrive. Emit sends 1024-byte reports whatever reportSize the
// descriptor declares.
DeviceModel GadgetDevice::Model(const std::string& name, uint16_t pid, const std::string& serial, uint32_t location,
                                int reportSize, uint16_t usagePage) {
  DeviceModel model;
  model.name = name;
  model.vid = 0x6993;
  model.pid = pid;
  model.serial = serial;
  model.manufacturer = "Beamora test pods";
  model.product = "pod";
  model.location = location;
  HidInterfaceModel hid;
  hid.name = "gadget";
  hid.usagePage = usagePage;
  hid.usage = 1;
  hid.interfaceNumber = 0;
  hid.descriptor = Descriptor(reportSize, usagePage);
  model.hid.push_back(hid);
  return model;
}

// The port is ignored because answers go through Simulator::Inject to the open connections of the
// path. The handler keeps a bare pointer to this object, so the simulator must stop calling it
// before the object goes.
Simulator::Handler GadgetDevice::Handler() {
  return [this](const Port&, const std::vector<uint8_t>& frame) { OnFrame(frame); };
}

void GadgetDevice::SetInfo(const Info& info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_info = info;
}
// Applies the sections in turn and names the bad one in `error`. Sections before the bad one stay
// applied, and so do the bad one's earlier entries, apart from "info", which is taken whole or not
// at all. Absent keys leave the present values alone.
bool GadgetDevice::Configure(const nlohmann::json& description, std::string* error) {
  auto fail = [&](const std::string& key) {
    if (error) *error = key;
    return false;
  };
  if (!description.is_object()) return fail("gadget");
  const nlohmann::json none = nlohmann::json::object();
  // Returns a reference, either into `description` or to `none`, so the loops below iterate over
  // an object that outlives them.
  auto object = [&](const char* key) -> const nlohmann::json& {
    const auto it = description.find(key);
    return it == description.end() ? none : *it;
  };
  for (const char* key : {"info", "ports", "files", "texts", "commands"}) {
    if (!object(key).is_object()) return fail(key);
  }
  try {
    const auto& info = object("info");
    // Values are merged into a copy because value() throws on a wrong type; m_info then remains as
    // it was. The lock is released before SetInfo, which takes it again.
    Info merged;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      merged = m_info;
    }
    merged.link = info.value("link", merged.link);
    merged.hwver = info.value("hwver", merged.hwver);
    merged.swver = info.value("swver", merged.swver);
    merged.devip = info.value("devip", merged.devip);
    merged.hostip = info.value("hostip", merged.hostip);
    merged.mac = info.value("mac", merged.mac);
    merged.discovery = info.value("discovery", merged.discovery);
    SetInfo(merged);
  } catch (const nlohmann::json::exception&) {
    return fail("info");
  }
  for (const auto& [from, to] : object("ports").items()) {
    // The range is checked at 64 bits before narrowing, as 65536 would otherwise become port 0.
    if (!to.is_number_integer() || to.get<int64_t>() < 0 || to.get<int64_t>() > 0xFFFF) return fail("ports");
    MapPort(static_cast<uint32_t>(std::strtoul(from.c_str(), nullptr, 10)), to.get<uint16_t>());
  }
  for (const auto& [podPath, hostPath] : object("files").items()) {
    if (!hostPath.is_string()) return fail("files");
    std::ifstream in(hostPath.get<std::string>(), std::ios::binary);
    if (!in) return fail("files");
    PutFile(podPath, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  for (const auto& [podPath, text] : object("texts").items()) {
    if (!text.is_string()) return fail("texts");
    const auto& bytes = text.get_ref<const std::string&>();
    PutFile(podPath, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  // Types are checked first because value() below would throw on a non-string, and no try block
  // surrounds it.
  for (const char* key : {"journal", "store"}) {
    const auto it = description.find(key);
    if (it != description.end() && !it->is_string()) return fail(key);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal = description.value("journal", m_journal);
    m_store = description.value("store", m_store);
  }
  for (const auto& [command, output] : object("commands").items()) {
    if (!output.is_string()) return fail("commands");
    const auto& text = output.get_ref<const std::string&>();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The output gets a closing zero byte, so even an empty text sends one CMDOUT message, while
    // an unknown command sends none.
    bytes.push_back(0);
    ScriptCommand(command, std::move(bytes));
  }
  return true;
}

// The next `count` messages of the type are discarded by the worker. They still appear in Requests
// and the journal, which are filled on arrival.
void GadgetDevice::Drop(int type, int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drops[type] = count;
}
// A positive delay holds up the messages queued behind it too, since one worker serves them in
// order. A negative one means messages of this type are never handled.
void GadgetDevice::Delay(int type, int ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delays[type] = ms;
}
// While nonzero, the value goes into the SOCKOPEN reply as its error and no socket is opened; 0
// allows opening again.
void GadgetDevice::RefuseSockets(uint32_t error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuse = error;
}
void GadgetDevice::MapPort(uint32_t podPort, uint16_t hostPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ports[podPort] = hostPort;
}
// Armed for one frame: Emit spoils the next frame of type 0, 4 or 22 and clears the fault.
void GadgetDevice::InjectFault(Fault fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = fault;
}

std::vector<GadgetDevice::Request> GadgetDevice::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void GadgetDevice::KeepRequests(bool keep) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keepRequests = keep;
  if (!keep) m_requests.clear();
}

std::vector<GadgetDevice::Request> GadgetDevice::RequestsOf(int type) const {
  std::vector<Request> out;
  for (auto& r : Requests()) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// A tunnel whose far end has closed is still listed, because only CloseTunnelLocked removes
// entries.
std::vector<uint32_t> GadgetDevice::Tunnels() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint32_t> out;
  for (const auto& [handle, tunnel] : m_tunnels) out.push_back(handle);
  return out;
}

uint32_t GadgetDevice::LastLed(int field) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return field >= 0 && field < 4 ? m_led[field] : 0;
}

void GadgetDevice::OnFrame(const std::vector<uint8_t>& frame) {
  if (frame.size() < kShort) return;
  const uint8_t* f = frame.data();
  const uint16_t flags = U16(f + 10);
  const size_t header = (flags & 0x08) ? kLong : kShort;
  const uint16_t length = U16(f + 8);
  const uint32_t total = U32(f + 4);
  if (header + length > frame.size()) return;
  // Type, sid and handle together identify a message, so frames of several messages may arrive
  // interleaved and still gather separately.
  const auto key = std::make_tuple(static_cast<int>(f[1]), U16(f + 2), U32(f + 12));
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_partial.find(key);
  if (it == m_partial.end()) {
    Request r;
    r.type = f[1];
    r.sid = U16(f + 2);
    r.total = total;
    r.flags = flags;
    r.handle = U32(f + 12);
    // The whole frame is kept, header and padding included, since Word and the path and command
    // readers use offsets from the frame's start.
    r.first = frame;
    // The total is only the host's claim and can name up to 4 GiB, so the advance reservation
    // stops at 16 MiB; longer data still grows as it arrives.
    r.data.reserve(std::min<size_t>(total, 16u << 20));  // not regrown frame by frame
    it = m_partial.emplace(key, std::move(r)).first;
  }
  Request& r = it->second;
  ++r.frames;
  r.frameLengths.push_back(length);
  r.data.insert(r.data.end(), f + header, f + header + length);
  // A total of 0 completes with the first frame.
  if (r.data.size() < total) return;
  // The order matters: the log and the journal read the message before it is moved into the queue,
  // and the erase comes last because `r` refers into that map entry.
  if (m_keepRequests) m_requests.push_back(r);
  JournalLocked(r);
  m_work.push_back(std::move(r));
  m_partial.erase(it);
  m_wake.notify_all();
}

void GadgetDevice::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (m_work.empty()) {
      // A wait without a condition suffices, as the loop checks m_stop and m_work again after any
      // wakeup.
      m_wake.wait(lock);
      continue;
    }
    Request r = std::move(m_work.front());
    m_work.pop_front();
    auto drop = m_drops.find(r.type);
    if (drop != m_drops.end() && drop->second > 0) {
      --drop->second;
      continue;
    }
    const auto delay = m_delays.find(r.type);
    const int ms = delay == m_delays.end() ? 0 : delay->second;
    if (ms < 0) continue;
    // True only when stopping. A newly queued message also notifies, but does not shorten the
    // delay.
    if (ms > 0 && m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; })) break;
    // Handle locks m_mutex itself and may block on a socket, so it must run unlocked; OnFrame can
    // queue more meanwhile.
    lock.unlock();
    Handle(r);
    lock.lock();
  }
}

// A case that breaks out sends `payload`, 264 bytes that are zero where nothing was set; a case
// that returns has answered already or has no answer. Locks are scoped to the case's own braces,
// so they are released before the Reply at the end, which needs m_mutex.
void GadgetDevice::Handle(const Request& r) {
  std::vector<uint8_t> payload(264, 0);
  switch (r.type) {
    case 0:  // RAWDATA: the loop echoes
      Emit(0, r.sid, 0x09, r.handle, r.data);
      return;
    case 1: {  // SOCKOPEN: port +32, socket type +36, option +44
      const uint32_t port = r.Word(32), type = r.Word(36);
      uint32_t handle = 0, error = 0;
      int fd = -1;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        error = m_refuse;
      }
      if (error == 0) {
        uint16_t hostPort;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          const auto mapped = m_ports.find(port);
          hostPort = mapped != m_ports.end() ? mapped->second : static_cast<uint16_t>(port);
        }
        fd = ::socket(AF_INET, (type == 1 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(hostPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // For TCP this waits for the connection, so the reply tells whether the host port
        // accepted. For UDP it only fixes the peer and can succeed with nobody listening.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          if (fd >= 0) ::close(fd);
          fd = -1;
          error = 111;
        }
      }
      if (fd >= 0) {
        // The lock is held until the tunnel is fully filled in. The new reader looks its handle up
        // under the same lock, so it cannot miss the entry and quit.
        std::lock_guard<std::mutex> lock(m_mutex);
        handle = m_nextHandle++;
        Tunnel& t = m_tunnels[handle];
        t.fd = fd;
        t.udp = type == 1;
        t.port = port;
        t.reader = std::thread([this, handle, fd, udp = type == 1] { ReadTunnel(handle, fd, udp); });
      }
      // The handle stays 0 when the open was refused or failed; the error word then says which.
      Set32(payload.data(), handle);
      Set32(payload.data() + 8, port);
      Set32(payload.data() + 12, type);
      Set32(payload.data() + 16, error);
      Reply(r, payload);
      return;
    }
    case 2: {  // SOCKCLOSE
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unknown handle is ignored and still gets the zero reply.
        CloseTunnelLocked(r.Word(24));
      }
      Reply(r, payload);
      return;
    }
    case 4: {  // SOCKDATA to the bridged socket
      int fd = -1;
      bool udp = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_tunnels.find(r.handle);
        if (it != m_tunnels.end()) {
          fd = it->second.fd;
          udp = it->second.udp;
        }
      }
      // Data for an unknown handle is dropped without an answer. The descriptor was copied out so
      // that a blocking send does not hold m_mutex.
      if (fd < 0) return;
      if (udp) {
        (void)::send(fd, r.data.data(), r.data.size(), MSG_NOSIGNAL);
      } else {
        // TCP may accept only part of the data, so the rest is sent in further rounds; a UDP
        // message must go out in one call to remain one datagram.
        size_t at = 0;
        while (at < r.data.size()) {
          const ssize_t n = ::send(fd, r.data.data() + at, r.data.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
      }
      return;
    }
    case 10: {  // LEDSET: +20 led, +24 mode, +28 value, +32 value2
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int i = 0; i < 4; ++i) m_led[i] = r.Word(20 + 4 * static_cast<size_t>(i));
      return;
    }
    case 11: {  // LEDGET: reply +8 mode, +12 value, +16 value2
      std::lock_guard<std::mutex> lock(m_mutex);
      Set32(payload.data() + 8, m_led[1]);
      Set32(payload.data() + 12, m_led[2]);
      Set32(payload.data() + 16, m_led[3]);
      break;
    }
    case 30: {  // SYSINFO
      std::lock_guard<std::mutex> lock(m_mutex);
      Set32(payload.data() + 24, m_info.link);
      SetText(payload, 28, 32, m_info.hwver);
      SetText(payload, 60, 16, m_info.swver);
      SetText(payload, 76, 16, m_info.devip);
      SetText(payload, 92, 16, m_info.hostip);
      SetText(payload, 108, 16, m_info.mac);
      Set32(payload.data() + 128, m_info.discovery);
      break;
    }
    case 20: {  // FILEOPEN: reply +0 handle, +4 size
      const std::string path(reinterpret_cast<const char*>(r.first.data()) + 24, strnlen(reinterpret_cast<const char*>(r.first.data()) + 24, 64));
      // A nonzero size announces a push of that many bytes. Zero asks for a pull, which gets
      // handle 0, size 0 and no data when the file does not exist.
      const uint32_t size = r.Word(20);
      std::vector<uint8_t> pull;
      uint32_t handle = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto existing = m_files.find(path);
        if (size > 0 || existing != m_files.end()) {
          handle = m_nextHandle++;
          OpenFile& file = m_openFiles[handle];
          file.path = path;
          file.size = size > 0 ? size : static_cast<uint32_t>(existing->second.size());
          // The content is copied so that it can be sent after the lock is released, unaffected by
          // a later PutFile.
          if (size == 0) pull = existing->second;
          Set32(payload.data() + 4, file.size);
        }
      }
      Set32(payload.data(), handle);
      // The reply goes first, so the host knows the handle before data carrying it arrives.
      Reply(r, payload);
      // Each piece of 8000 bytes fills eight long-header frames of 1000 and is a message with its
      // own sid. A file of 20000 bytes goes as 8000, 8000 and 4000.
      for (size_t at = 0; at < pull.size(); at += 8000) {
        const size_t n = std::min<size_t>(8000, pull.size() - at);
        uint16_t sid;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          sid = m_sid++;
        }
        Emit(22, sid, 0x08 | 0x40, handle, std::vector<uint8_t>(pull.begin() + static_cast<long>(at), pull.begin() + static_cast<long>(at + n)));
      }
      return;
    }
    case 21: {  // FILECLOSE: keeps what was pushed
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_openFiles.find(r.Word(16));
      if (it == m_openFiles.end()) {
        Set32(payload.data(), 1);
      } else {
        // Closing a pull finds no pushed data and a nonzero size, so the stored file is left
        // alone; a push that received nothing is not stored either. Size 0 occurs only for a pull
        // of an empty file, where storing empty data changes nothing.
        if (!it->second.data.empty() || it->second.size == 0) {
          m_files[it->second.path] = it->second.data;
          if (!m_store.empty()) {
            std::string name = it->second.path;
            // Slashes are replaced so the pod path becomes one file name in the store folder:
            // "/tmp/a.bin" is written as "_tmp_a.bin".
            std::replace(name.begin(), name.end(), '/', '_');
            std::ofstream(m_store + "/" + name, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(it->second.data.data()),
                       static_cast<std::streamsize>(it->second.data.size()));
          }
        }
        m_openFiles.erase(it);
      }
      break;
    }
    case 22: {  // FILEDATA: data with 0x40, else the end check
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_openFiles.find(r.handle);
      if (r.flags & 0x40) {
        if (it != m_openFiles.end()) it->second.data.insert(it->second.data.end(), r.data.begin(), r.data.end());
        return;
      }
      // The check answers with the handle only when exactly the announced bytes have arrived. With
      // size 2500, a total of 2500 returns the handle and 2000 returns 0.
      if (it != m_openFiles.end() && it->second.data.size() == it->second.size) Set32(payload.data(), r.handle);
      break;
    }
    case 33: {  // SYSCMD: the output comes as CMDOUT messages with the command's handle
      const char* text = reinterpret_cast<const char*>(r.first.data()) + 20;
      const std::string command(text, strnlen(text, 128));
      std::vector<uint8_t> out;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_commands.find(command);
        if (it != m_commands.end()) out = it->second;
      }
      // With the short header, 1008 bytes fill exactly one frame, so each piece is a message of a
      // single frame.
      for (size_t at = 0; at < out.size(); at += 1008) {
        const size_t n = std::min<size_t>(1008, out.size() - at);
        uint16_t sid;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          sid = m_sid++;
        }
        Emit(34, sid, 0, r.handle, std::vector<uint8_t>(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n)));
      }
      return;
    }
    case 12: case 13: case 32: case 44: case 46: case 47: case 50: case 51:
      return;  // direct commands: no reply
    // Types without a case here are still acknowledged, with an all-zero payload.
    default:
      break;
  }
  Reply(r, payload);
}

// The caller holds m_mutex, which also keeps lines in arrival order. An LEDSET of 1, 2, 3, 4 gives
// "10 1 2 3 4"; types without fields of interest give just their number. The file is reopened for
// each line, so a line can be read as soon as it is written.
void GadgetDevice::JournalLocked(const Request& r) {
  if (m_journal.empty()) return;
  std::string line = std::to_string(r.type);
  auto text = [&](size_t at, size_t width) {
    if (r.first.size() < at) return std::string();
    const char* p = reinterpret_cast<const char*>(r.first.data()) + at;
    // Stops at the first zero, the field's width or the frame's end, whichever comes first.
    return std::string(p, strnlen(p, std::min(width, r.first.size() - at)));
  };
  if (r.type == 10) {
    for (size_t at = 20; at <= 32; at += 4) line += " " + std::to_string(r.Word(at));
  } else if (r.type == 12) {  // UPGRADE: +16 path (64-byte field)
    line += " " + text(16, 64);
  } else if (r.type == 20) {  // FILEOPEN: +24 path
    line += " " + text(24, 64);
  }
  std::ofstream(m_journal, std::ios::app) << line << "\n";
}

void GadgetDevice::PutFile(const std::string& path, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[path] = std::move(bytes);
}

// Gives empty bytes both for a missing file and for an empty one; HasFile tells them apart.
std::vector<uint8_t> GadgetDevice::File(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_files.find(path);
  return it == m_files.end() ? std::vector<uint8_t>{} : it->second;
}

bool GadgetDevice::HasFile(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_files.count(path) > 0;
}

// Output is sent exactly as given, without the zero byte Configure adds. SYSCMD reads at most 128
// characters of a command, so a longer name here is never matched.
void GadgetDevice::ScriptCommand(const std::string& command, std::vector<uint8_t> output) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_commands[command] = std::move(output);
}

// Repeats the request's type, sid and handle, which lets the host pair the two.
void GadgetDevice::Reply(const Request& r, const std::vector<uint8_t>& payload) {
  Emit(r.type, r.sid, 0x08 | 0x20, r.handle, payload);
}

void GadgetDevice::Emit(int type, uint16_t sid, uint16_t flags, uint32_t handle, const std::vector<uint8_t>& data) {
  const size_t header = (flags & 0x08) ? kLong : kShort;
  const size_t capacity = kReport - header;
  // Held for the whole message, so frames from the worker and the tunnel readers do not mix and
  // sequence numbers leave in order.
  std::lock_guard<std::mutex> send(m_sendMutex);
  size_t at = 0;
  std::vector<uint8_t> f(kReport, 0);
  // Runs at least once, so empty data still produces a frame of length 0. With the long header,
  // 2500 bytes go as 1000, 1000 and 500.
  do {
    const size_t n = std::min(capacity, data.size() - at);
    // The buffer is reused between frames, so a short last frame would otherwise carry leftovers
    // of the one before.
    if (n < capacity) std::fill(f.begin() + static_cast<long>(header + n), f.end(), 0);
    f[0] = 1;
    f[1] = static_cast<uint8_t>(type);
    Set16(f.data() + 2, sid);
    Set32(f.data() + 4, static_cast<uint32_t>(data.size()));
    Set16(f.data() + 8, static_cast<uint16_t>(n));
    Set16(f.data() + 10, flags);
    Set32(f.data() + 12, handle);
    std::memcpy(f.data() + header, data.data() + at, n);
    if (header == kLong) {
      Fault fault;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Other types pass without consuming the fault, so it waits for the next data frame.
        fault = (type == 4 || type == 22 || type == 0) ? m_fault : kNone;
        if (fault != kNone) m_fault = kNone;
      }
      // Covers the n data bytes only, not the zero padding behind them.
      uint32_t crc = static_cast<uint32_t>(::crc32(0, f.data() + kLong, static_cast<uInt>(n)));
      if (fault == kBadCrc) crc ^= 0x5A5A5A5A;
      Set32(f.data() + 16, crc);
      // Passes over one number: if 7 is next, this frame carries 8 and the following one 9.
      if (fault == kSkipSequence) ++m_sequence;
      Set16(f.data() + 20, m_sequence++);
      // Adds bytes 0-21 as signed values, so 0xFF counts as -1, and keeps the low 16 bits. It must
      // follow the CRC and sequence number, which lie within those bytes.
      int32_t sum = 0;
      for (int i = 0; i < 22; ++i) sum += static_cast<int8_t>(f[static_cast<size_t>(i)]);
      if (fault == kBadHeaderSum) sum += 1;
      Set16(f.data() + 22, static_cast<uint16_t>(sum));
    }
    m_simulator.Inject(m_path, f);
    at += n;
  } while (at < data.size());
}

void GadgetDevice::SendEvent(uint32_t id, const std::vector<uint32_t>& words, uint32_t handle) {
  // The body is the id, its own length in bytes and at least three words, so one with no words
  // given still has 20 bytes and one with five has 28.
  std::vector<uint8_t> payload(8 + 4 * std::max<size_t>(words.size(), 3), 0);
  Set32(payload.data(), id);
  Set32(payload.data() + 4, static_cast<uint32_t>(payload.size()));
  for (size_t i = 0; i < words.size(); ++i) Set32(payload.data() + 8 + 4 * i, words[i]);
  uint16_t sid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sid = m_sid++;
  }
  Emit(100, sid, 0x08, handle, payload);
}

void GadgetDevice::SendSocketData(uint32_t handle, const std::vector<uint8_t>& data) {
  uint16_t sid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sid = m_sid++;
  }
  Emit(4, sid, 0x08, handle, data);
}

// Closes from the pod's side and tells the host with the same event as when the far end closes.
// The event is sent even for an unknown handle, and only after the lock is released, since
// SendEvent takes it.
void GadgetDevice::CloseTunnel(uint32_t handle) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseTunnelLocked(handle);
  }
  SendEvent(40, {0, 0, 0}, handle);
}

// Enter with m_mutex held. It is held again on return but may be released in between, so a caller
// must not rely on iterators or values read before the call.
void GadgetDevice::CloseTunnelLocked(uint32_t handle) {
  const auto it = m_tunnels.find(handle);
  if (it == m_tunnels.end()) return;
  ::shutdown(it->second.fd, SHUT_RDWR);
  std::thread reader = std::move(it->second.reader);
  const int fd = it->second.fd;
  // Erased before the lock is released, so the reader finds its handle gone and leaves. The thread
  // and descriptor were taken out first, since `it` is invalid from here on.
  m_tunnels.erase(it);
  // The reader may be waiting for this lock to send; let it finish alone.
  if (reader.joinable()) {
    // A thread cannot join itself, so a reader closing its own tunnel is detached instead.
    if (reader.get_id() == std::this_thread::get_id()) {
      reader.detach();
    } else {
      m_mutex.unlock();
      reader.join();
      m_mutex.lock();
    }
  }
  ::close(fd);
}

void GadgetDevice::ReadTunnel(uint32_t handle, int fd, bool udp) {
  std::vector<uint8_t> buffer(udp ? 65536 : 65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets an idle reader notice a stop or a removed tunnel even when its socket
    // stays quiet.
    if (::poll(&p, 1, 100) < 0) break;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop || !m_tunnels.count(handle)) return;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    // For UDP, 0 is just an empty datagram and an error need not be final, so reading goes on; for
    // TCP either one ends the stream. The tunnel entry stays until it is closed explicitly.
    if (n <= 0) {
      if (!udp) {
        SendEvent(40, {0, 0, 0}, handle);  // the far end closed: link 0
        return;
      }
      continue;
    }
    // The buffer holds the largest UDP datagram, so each datagram reaches the host as one message;
    // TCP pieces follow whatever recv returned.
    SendSocketData(handle, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
  }
}

}  // namespace beamora::testing::devsim
