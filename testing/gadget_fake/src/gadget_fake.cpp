/*
 * Implements the three tunnel functions on TCP sockets and binds them into the RPC client for the
 * lifetime of one object. Create connects to the mapped local port and starts a receive thread,
 * which feeds the callback until the stream ends or Destroy wakes it. The functions are static and
 * get no fake as an argument, so they reach their state through g_fake. m_mutex guards the port
 * map, the record of calls and the tunnel list; a handle is accepted only while it is on that
 * list.
 */
#include "beamora/testing/gadget_fake.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "marl/rpc_client/transport/dpx_interface.h"

namespace beamora::testing {
namespace {

constexpr uint32_t kMagic1 = 0x47414447;  // "GADG"
constexpr uint32_t kMagic2 = 0x46414b45;  // "FAKE"
GadgetFake* g_fake = nullptr;

}  // namespace

struct GadgetFake::Tunnel {
  uint32_t magic1 = kMagic1;
  uint32_t magic2 = kMagic2;
  int fd = -1;
  int wake[2] = {-1, -1};
  void* context = nullptr;
  marl::rpc_client::GadgetRecvCallback callback = nullptr;
  std::atomic<bool> broken{false};
  std::atomic<bool> reported{false};
  std::thread receiver;

  // The exchange lets one caller through, so the callback hears of the break once even when the
  // stream's end and BreakTunnels coincide.
  void Report() {
    if (!reported.exchange(true)) callback(context, nullptr, 0);
  }

  void Receive(GadgetFake* fake) {
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The wake pipe is looked at before the socket, so Destroy ends the thread without a broken
      // report, even with data still waiting.
      if (fds[1].revents != 0) return;
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        broken = true;
        Report();
        return;
      }
      // At least 1, as a step of 0 would never advance the loop. With the default of 65536, 100000
      // received bytes reach the callback as 65536 and then 34464.
      const int block = std::max(1, fake->m_deliveryBlock.load());
      for (ssize_t off = 0; off < n; off += block) {
        callback(context, buffer.data() + off, static_cast<int>(std::min<ssize_t>(block, n - off)));
      }
    }
  }
};

GadgetFake::GadgetFake() : m_api{&GadgetFake::Create, &GadgetFake::Send, &GadgetFake::Destroy} {
  if (g_fake != nullptr) throw std::logic_error("one GadgetFake at a time");
  g_fake = this;
  marl::rpc_client::SetGadgetTunnelApi(&m_api);
  marl::rpc_client::StoreGadgetLibInitState(true);
}

GadgetFake::GadgetFake(const char* libraryPath)
    : m_api{&GadgetFake::Create, &GadgetFake::Send, &GadgetFake::Destroy} {
  if (g_fake != nullptr) throw std::logic_error("one GadgetFake at a time");
  // RTLD_NOLOAD finds a library only if it is already in the process, so the binding lands in the
  // copy in use. g_fake is set after the last throw, because a constructor that throws gets no
  // destructor call to reset it.
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) throw std::runtime_error(std::string("not loaded: ") + libraryPath);
  // marl::rpc_client::SetGadgetTunnelApi(const GadgetTunnelApi*)
  m_bind = reinterpret_cast<void (*)(const marl::rpc_client::GadgetTunnelApi*)>(
      dlsym(library, "_ZN4marl10rpc_client18SetGadgetTunnelApiEPKNS0_15GadgetTunnelApiE"));
  dlclose(library);  // the program's own reference keeps it loaded
  if (m_bind == nullptr) throw std::runtime_error(std::string("no SetGadgetTunnelApi in ") + libraryPath);
  g_fake = this;
  m_bind(&m_api);
}

GadgetFake::~GadgetFake() {
  if (m_bind != nullptr) {
    m_bind(nullptr);
  } else {
    marl::rpc_client::StoreGadgetLibInitState(false);
    marl::rpc_client::SetGadgetTunnelApi(nullptr);
  }
  std::vector<Tunnel*> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    left = m_tunnels;
  }
  // Destroy validates through g_fake and edits m_tunnels, hence the copied list and the late reset
  // of g_fake.
  for (Tunnel* t : left) Destroy(t);
  g_fake = nullptr;
}

void GadgetFake::MapPort(int podPort, int localPort) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ports[podPort] = localPort;
}

std::vector<GadgetFake::Open> GadgetFake::Opens() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opens;
}

int GadgetFake::OpenTunnels() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_tunnels.size());
}

void GadgetFake::BreakTunnels() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Tunnel* t : m_tunnels) {
    t->broken = true;
    t->Report();
  }
}

GadgetFake::Tunnel* GadgetFake::Checked(void* handle) {
  auto* t = static_cast<Tunnel*>(handle);
  if (t == nullptr || g_fake == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_fake->m_mutex);
  // The pointer is compared with the list before it is dereferenced, so a handle already destroyed
  // is refused without touching its memory.
  if (std::find(g_fake->m_tunnels.begin(), g_fake->m_tunnels.end(), t) == g_fake->m_tunnels.end()) return nullptr;
  return t->magic1 == kMagic1 && t->magic2 == kMagic2 ? t : nullptr;
}

int GadgetFake::Create(void** handle, const uint32_t* params, void* context,
                       marl::rpc_client::GadgetRecvCallback callback) {
  if (handle == nullptr || params == nullptr) return -22;
  GadgetFake* fake = g_fake;
  if (fake == nullptr) return -14;
  int localPort = 0;
  {
    std::lock_guard<std::mutex> lock(fake->m_mutex);
    Open open{};
    std::memcpy(open.params, params, sizeof open.params);
    open.context = context;
    open.callback = callback;
    // Recorded before the port lookup so that refused calls show up in Opens. `params` must hold
    // at least four values, the second being the pod port.
    fake->m_opens.push_back(open);
    auto it = fake->m_ports.find(static_cast<int>(params[1]));
    if (it == fake->m_ports.end()) return -14;
    localPort = it->second;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -14;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(localPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -14;
  }
  auto* t = new Tunnel();
  t->fd = fd;
  t->context = context;
  t->callback = callback;
  if (::pipe2(t->wake, O_CLOEXEC) != 0) {
    ::close(fd);
    delete t;
    return -12;
  }
  {
    std::lock_guard<std::mutex> lock(fake->m_mutex);
    fake->m_tunnels.push_back(t);
  }
  t->receiver = std::thread([t, fake] { t->Receive(fake); });
  *handle = t;
  return 0;
}

int GadgetFake::Send(void* handle, const void* data, int length, marl::rpc_client::GadgetSendDone) {
  Tunnel* t = Checked(handle);
  if (t == nullptr || data == nullptr || length <= 0) return -14;
  // Checked ahead of the forced result, so a broken tunnel answers -5 whatever SetSendResult was
  // given.
  if (t->broken) return -5;
  const int forced = g_fake->m_sendResult.load();
  if (forced != 0) return forced;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE, which would by default end the test process.
    ssize_t n = ::send(t->fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -32;
    }
    sent += static_cast<int>(n);
  }
  return 0;
}

void GadgetFake::Destroy(void* handle) {
  Tunnel* t = Checked(handle);
  if (t == nullptr) return;
  {
    // Unlisting comes first so that Checked refuses the handle from here on. The byte then wakes
    // poll, and the join must precede the closes because the thread still uses those descriptors.
    std::lock_guard<std::mutex> lock(g_fake->m_mutex);
    auto& tunnels = g_fake->m_tunnels;
    tunnels.erase(std::remove(tunnels.begin(), tunnels.end(), t), tunnels.end());
  }
  const char stop = 1;
  [[maybe_unused]] ssize_t ignored = ::write(t->wake[1], &stop, 1);
  if (t->receiver.joinable()) t->receiver.join();
  ::close(t->fd);
  ::close(t->wake[0]);
  ::close(t->wake[1]);
  t->magic1 = t->magic2 = 0;
  delete t;
}

}  // namespace beamora::testing
