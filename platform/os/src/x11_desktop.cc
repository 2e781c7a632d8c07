#include "beamora/os/x11_desktop.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "beamora/os/x11_monitors.h"

// Xlibint.h declares the close-display hook; its min/max macros are not wanted.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace beamora::os {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

enum AtomIndex {
  kNetWmName,
  kUtf8String,
  kNetWmPid,
  kNetWmWindowType,
  kTypeDesktop,
  kTypeDock,
  kTypeMenu,
  kTypePopupMenu,
  kTypeDropdownMenu,
  kTypeTooltip,
  kTypeNotification,
  kNetWmState,
  kStateAbove,
  kWmState,
  kNetSupported,
  kNetRestackWindow,
  kAtomCount
};

const char* const kAtomNames[kAtomCount] = {
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "WM_STATE",
    "_NET_SUPPORTED",
    "_NET_RESTACK_WINDOW",
};

// Per-thread state bound to the thread's connection: extension versions,
// atoms, the redirect of the root's children and the shared-memory segment
// used for grabs. Rebuilt when the thread's connection changes.
struct ThreadState;

// The live X11SharedPixels blocks, by address. `serial` names a block for
// the connections that attached it (segment ids are reused by the system).
struct SharedBlock {
  uint8_t* base = nullptr;
  size_t size = 0;
  int shmid = -1;
  uint64_t serial = 0;
};
std::mutex g_shared_mutex;
std::map<const uint8_t*, SharedBlock>& SharedBlocks() {
  static auto* blocks = new std::map<const uint8_t*, SharedBlock>;  // outlives every block
  return *blocks;
}
uint64_t g_shared_serial = 0;
// Rises with every destroyed block: connections then detach what is gone.
std::atomic<uint64_t> g_shared_released{0};

// Live damage trackers; connections drop the damage of ended ones.
std::set<uint64_t>& DamageTrackers() {
  static auto* trackers = new std::set<uint64_t>;
  return *trackers;
}
uint64_t g_damage_serial = 0;
std::atomic<uint64_t> g_damage_ended{0};

// The block holding [p, p + bytes), if any.
std::optional<SharedBlock> FindShared(const uint8_t* p, size_t bytes) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  auto& blocks = SharedBlocks();
  auto it = blocks.upper_bound(p);
  if (it == blocks.begin()) return std::nullopt;
  --it;
  if (p < it->first || p + bytes > it->first + it->second.size) return std::nullopt;
  return it->second;
}

bool SharedAlive(uint64_t serial) {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  for (const auto& [base, block] : SharedBlocks())
    if (block.serial == serial) return true;
  return false;
}

// Process names from /proc/<pid>/comm, each file kept open and read again
// from its start, so a listing repeated every frame costs one read per
// window instead of an open, a read and a close. A file whose process ended
// fails to read and is opened again: a reused pid then names the new process.
class CommReader {
 public:
  CommReader() = default;
  CommReader(const CommReader&) = delete;
  CommReader& operator=(const CommReader&) = delete;
  ~CommReader() {
    for (const auto& [pid, file] : files_) close(file.fd);
  }

  std::string Read(pid_t pid) {
    if (pid <= 0) return {};
    auto it = files_.find(pid);
    if (it != files_.end()) {
      it->second.used = generation_;
      std::string name;
      if (ReadFrom(it->second.fd, &name)) return name;
      close(it->second.fd);
      files_.erase(it);
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string name;
    if (!ReadFrom(fd, &name) || files_.size() >= kMaxFiles) {
      close(fd);
      return name;
    }
    files_.emplace(pid, File{fd, generation_});
    return name;
  }

  // Closes the files not read since the previous call.
  void Prune() {
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.used == generation_) {
        ++it;
        continue;
      }
      close(it->second.fd);
      it = files_.erase(it);
    }
    ++generation_;
  }

 private:
  struct File {
    int fd;
    uint64_t used;
  };
  // Kept open to spare an open per window and pass; past this many the
  // file is read and closed, so descriptors stay well under the process limit.
  static constexpr size_t kMaxFiles = 256;

  // The first line of the file; false when it cannot be read.
  static bool ReadFrom(int fd, std::string* name) {
    char buffer[64];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    const char* begin = buffer;
    name->assign(begin, end ? end : begin + n);
    return true;
  }

  std::map<pid_t, File> files_;
  uint64_t generation_ = 0;
};

struct ThreadState {
  CommReader comm;
  X11Connection* owner = nullptr;
  xcb_connection_t* c = nullptr;
  Display* display = nullptr;
  bool closed = false;
  std::string name;
  xcb_window_t root = 0;
  uint8_t root_depth = 0;
  bool shm = false;
  bool randr15 = false;
  bool xfixes = false;
  bool composite = false;
  bool res = false;
  bool redirected = false;
  xcb_atom_t atoms[kAtomCount] = {};
  // Shared memory
  xcb_shm_seg_t seg = 0;
  int shmid = -1;
  uint8_t* shm_addr = nullptr;
  size_t shm_size = 0;
  // X11SharedPixels attached to this connection: block serial -> segment.
  std::map<uint64_t, xcb_shm_seg_t> shared_segs;
  uint64_t shared_released_seen = 0;
  // The last monitor list and the RandR times it was read at: the list is
  // described again only when one of them moved.
  struct MonitorKey {
    std::vector<uint8_t> monitors;  // the whole monitor reply
    xcb_timestamp_t resources = 0, config = 0;
    bool operator==(const MonitorKey&) const = default;
  };
  std::optional<MonitorKey> monitor_key;
  std::vector<X11Monitor> monitor_cache;
  // Screen damage (XDamage on the root): tracker -> damage and region.
  bool damage_ext = false;
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> damages;
  uint64_t damages_ended_seen = 0;

  // What the server's events keep up to date (see Watch): the viewable
  // top-level windows, the cursor image and which damage records reported
  // a change. Each is asked for again only after an event
  // said it changed.
  bool watching = false;
  bool selecting = false;  // windows described now get their events selected
  uint8_t damage_event = 0, xfixes_event = 0;
  struct Listed {
    X11Window window;        // owner_name left empty: read at each listing
    std::string class_name;  // WM_CLASS class, the owner name without a process name
    int frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0, frame_border = 0;
  };
  bool windows_valid = false;
  std::vector<xcb_window_t> children;  // every child of the root, bottom to top
  std::vector<Listed> listed;          // the viewable ones described, bottom to top
  std::set<xcb_window_t> stale;        // frames whose properties changed
  bool cursor_valid = false;
  std::optional<X11CursorImage> cursor;
  std::set<uint32_t> damage_reported;

  void Note(const xcb_generic_event_t* event);

  ~ThreadState();

  bool Live() const { return c && owner && !owner->IsBroken(); }

  void ReleaseShm() {
    if (shm_addr) {
      if (Live()) xcb_shm_detach(c, seg);
      shmdt(shm_addr);
    }
    shm_addr = nullptr;
    shm_size = 0;
    shmid = -1;
  }

  void ReleaseConnectionResources() {
    if (Live()) {
      for (const auto& [serial, s] : shared_segs) xcb_shm_detach(c, s);
      for (const auto& [tracker, d] : damages) {
        xcb_damage_destroy(c, d.first);
        xcb_xfixes_destroy_region(c, d.second);
      }
      xcb_flush(c);
    }
    shared_segs.clear();
    damages.clear();
  }
};

thread_local std::unique_ptr<ThreadState> t_state;
// The live state of this thread, for the close hook; trivially destructible.
thread_local ThreadState* t_current = nullptr;

ThreadState::~ThreadState() {
  ReleaseShm();
  ReleaseConnectionResources();
  if (t_current == this) t_current = nullptr;
}

// Xlib calls this while closing a display (on the thread that owns it): the
// state bound to that connection must never be used again, even when a new
// connection later gets the same addresses.
int OnDisplayClosed(Display* display, XExtCodes*) {
  if (t_current && t_current->display == display) {
    t_current->owner = nullptr;
    t_current->c = nullptr;
    t_current->closed = true;
  }
  return 0;
}

bool ExtensionPresent(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
  return data && data->present;
}

// The thread's state for a live connection, or null with `status` set.
ThreadState* State(X11Status* status = nullptr) {
  X11Status s = X11Status::kOk;
  X11Connection* conn = X11Connection::ForCurrentThread(&s);
  if (status) *status = conn ? X11Status::kOk : s;
  if (!conn) return nullptr;
  if (t_state && !t_state->closed && t_state->owner == conn && t_state->c == conn->xcb()) return t_state.get();
  if (t_state) {
    t_state->owner = nullptr;  // old connection: do not talk to it
    t_state->c = nullptr;
  }
  auto st = std::make_unique<ThreadState>();
  st->owner = conn;
  st->c = conn->xcb();
  st->display = conn->display();
  st->name = conn->display_name();
  if (XExtCodes* codes = XAddExtension(st->display)) XESetCloseDisplay(st->display, codes->extension, OnDisplayClosed);
  xcb_connection_t* c = st->c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < conn->default_screen() && it.rem; ++i) xcb_screen_next(&it);
  if (!it.data) {
    if (status) *status = X11Status::kConnectFailed;
    return nullptr;
  }
  st->root = it.data->root;
  st->root_depth = it.data->root_depth;

  xcb_intern_atom_cookie_t atom_cookies[kAtomCount];
  for (int i = 0; i < kAtomCount; ++i)
    atom_cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < kAtomCount; ++i) {
    auto r = Own(xcb_intern_atom_reply(c, atom_cookies[i], nullptr));
    st->atoms[i] = r ? r->atom : 0;
  }
  if (ExtensionPresent(c, &xcb_shm_id)) {
    auto r = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    st->shm = r != nullptr;
  }
  if (ExtensionPresent(c, &xcb_randr_id)) {
    auto r = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    st->randr15 = r && (r->major_version > 1 || r->minor_version >= 5);
  }
  if (ExtensionPresent(c, &xcb_xfixes_id)) {
    auto r = Own(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    st->xfixes = r != nullptr;
  }
  if (ExtensionPresent(c, &xcb_composite_id)) {
    auto r = Own(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    st->composite = r && (r->major_version > 0 || r->minor_version >= 2);
  }
  if (ExtensionPresent(c, &xcb_damage_id) && st->xfixes) {
    auto r = Own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    st->damage_ext = r != nullptr;
  }
  if (ExtensionPresent(c, &xcb_res_id)) {
    auto r = Own(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    st->res = r && (r->server_major > 1 || r->server_minor >= 2);
  }
  t_state = std::move(st);
  t_current = t_state.get();
  return t_state.get();
}

// Events of the thread's connection that the cache below keeps itself up
// to date with. Xlib hands them here as it reads them; they are not queued.
Bool OnWatchedEvent(Display* display, XEvent*, xEvent* wire) {
  if (t_current && t_current->display == display)
    t_current->Note(reinterpret_cast<const xcb_generic_event_t*>(wire));
  return False;
}

bool DescribedAtom(const ThreadState& st, xcb_atom_t atom) {
  return atom == XCB_ATOM_WM_NAME || atom == XCB_ATOM_WM_CLASS || atom == st.atoms[kNetWmName] ||
         atom == st.atoms[kNetWmPid] || atom == st.atoms[kNetWmWindowType] || atom == st.atoms[kNetWmState] ||
         atom == st.atoms[kWmState];
}

void ThreadState::Note(const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  if (damage_ext && type == damage_event + XCB_DAMAGE_NOTIFY) {
    damage_reported.insert(reinterpret_cast<const xcb_damage_notify_event_t*>(event)->damage);
    return;
  }
  if (xfixes && type == xfixes_event + XCB_XFIXES_CURSOR_NOTIFY) {
    cursor_valid = false;
    return;
  }
  switch (type) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (!windows_valid || !DescribedAtom(*this, e->atom)) return;
      for (const Listed& l : listed) {
        if (l.window.id == e->window || l.window.frame == e->window) {
          stale.insert(l.window.frame);
          return;
        }
      }
      // A root child not listed (not viewable) matters once it is mapped,
      // which is an event of its own; anything else may change which
      // window is a frame's client.
      if (std::find(children.begin(), children.end(), e->window) == children.end()) windows_valid = false;
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (e->window == root || !windows_valid) return;
      if (e->event != root) {  // a client inside its frame
        windows_valid = false;
        return;
      }
      const auto pos = std::find(children.begin(), children.end(), e->window);
      const xcb_window_t below = pos == children.end() || pos == children.begin() ? XCB_NONE : *(pos - 1);
      if (pos == children.end() || e->above_sibling != below) {  // restacked
        windows_valid = false;
        return;
      }
      for (Listed& l : listed) {
        if (l.window.frame != e->window) continue;
        if (e->width != l.frame_width || e->height != l.frame_height || e->border_width != l.frame_border) {
          windows_valid = false;
          return;
        }
        // Moved: the client moves with its frame.
        l.window.x += e->x - l.frame_x;
        l.window.y += e->y - l.frame_y;
        l.frame_x = e->x;
        l.frame_y = e->y;
        return;
      }
      return;  // not viewable: mapping it is an event of its own
    }
    default:  // mapped, unmapped, created, destroyed, reparented, restacked
      windows_valid = false;
      return;
  }
}

// Selects `mask` of `window` for this connection; a window already gone is
// no error.
void Select(ThreadState* st, xcb_window_t window, uint32_t mask) {
  xcb_discard_reply(st->c, xcb_change_window_attributes_checked(st->c, window, XCB_CW_EVENT_MASK, &mask).sequence);
}

// Hands the watched events to OnWatchedEvent. True when another handler had
// taken one of them meanwhile (an extension library set up on this display
// later installs its own): what it received is unknown to the cache.
bool InstallHandlers(ThreadState* st) {
  bool displaced = false;
  auto set = [&](int type) {
    const auto previous = XESetWireToEvent(st->display, type, OnWatchedEvent);
    displaced = displaced || previous != OnWatchedEvent;
  };
  for (int type : {XCB_CREATE_NOTIFY, XCB_DESTROY_NOTIFY, XCB_UNMAP_NOTIFY, XCB_MAP_NOTIFY, XCB_REPARENT_NOTIFY,
                   XCB_CONFIGURE_NOTIFY, XCB_GRAVITY_NOTIFY, XCB_CIRCULATE_NOTIFY, XCB_PROPERTY_NOTIFY})
    set(type);
  if (st->damage_ext) set(st->damage_event + XCB_DAMAGE_NOTIFY);
  if (st->xfixes) set(st->xfixes_event + XCB_XFIXES_CURSOR_NOTIFY);
  return displaced;
}

// Starts listening to what changes the windows, the cursor and the damage.
void Watch(ThreadState* st) {
  if (st->watching) {
    if (InstallHandlers(st)) {  // forget what may have been missed
      st->windows_valid = st->cursor_valid = false;
      for (const auto& [tracker, d] : st->damages) st->damage_reported.insert(d.first);
    }
    return;
  }
  st->watching = true;
  xcb_connection_t* c = st->c;
  if (const auto* d = xcb_get_extension_data(c, &xcb_damage_id); d && d->present) st->damage_event = d->first_event;
  if (const auto* x = xcb_get_extension_data(c, &xcb_xfixes_id); x && x->present) st->xfixes_event = x->first_event;
  InstallHandlers(st);
  if (st->xfixes) xcb_xfixes_select_cursor_input(c, st->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  Select(st, st->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

// Reads what the server reported since the last call (no round trip).
void Pump(ThreadState* st) {
  Watch(st);
  XPending(st->display);
  Watch(st);  // a handler displaced while reading
}

// A segment of at least `bytes`, attached on the server; false when MIT-SHM
// cannot be used.
bool EnsureShm(ThreadState* st, size_t bytes) {
  if (!st->shm) return false;
  if (st->shm_addr && st->shm_size >= bytes) return true;
  st->ReleaseShm();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    st->shm = false;
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    st->shm = false;
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(st->c);
  xcb_generic_error_t* error = xcb_request_check(st->c, xcb_shm_attach_checked(st->c, seg, id, 0));
  shmctl(id, IPC_RMID, nullptr);  // freed once both sides detached
  if (error) {
    std::free(error);
    shmdt(addr);
    st->shm = false;
    return false;
  }
  st->seg = seg;
  st->shmid = id;
  st->shm_addr = static_cast<uint8_t*>(addr);
  st->shm_size = bytes;
  return true;
}

// Copies a w x h 32-bit image into dst rows, forcing alpha to 0xFF.
// Two pixels per step; the loop vectorises.
__attribute__((optimize("tree-vectorize"))) void CopyOpaqueRow(const uint8_t* src, uint8_t* dst, int w) {
  const int pairs = w / 2;
  for (int i = 0; i < pairs; ++i) {
    uint64_t v;
    std::memcpy(&v, src + static_cast<size_t>(i) * 8, 8);
    v |= 0xFF000000FF000000ull;
    std::memcpy(dst + static_cast<size_t>(i) * 8, &v, 8);
  }
  if (w & 1) {
    uint32_t v;
    std::memcpy(&v, src + static_cast<size_t>(w - 1) * 4, 4);
    v |= 0xFF000000u;
    std::memcpy(dst + static_cast<size_t>(w - 1) * 4, &v, 4);
  }
}

void CopyOpaque(const uint8_t* src, int src_stride, int w, int h, uint8_t* dst, int dst_stride) {
  for (int row = 0; row < h; ++row)
    CopyOpaqueRow(src + static_cast<size_t>(row) * src_stride, dst + static_cast<size_t>(row) * dst_stride, w);
}

// The segment of `block` on this connection, attached on first use; 0 when
// the server refuses it. Segments of destroyed blocks are detached first.
xcb_shm_seg_t SharedSegment(ThreadState* st, const SharedBlock& block) {
  const uint64_t released = g_shared_released.load();
  if (released != st->shared_released_seen) {
    st->shared_released_seen = released;
    for (auto it = st->shared_segs.begin(); it != st->shared_segs.end();) {
      if (SharedAlive(it->first)) {
        ++it;
        continue;
      }
      xcb_shm_detach(st->c, it->second);
      it = st->shared_segs.erase(it);
    }
  }
  auto it = st->shared_segs.find(block.serial);
  if (it != st->shared_segs.end()) return it->second;
  const xcb_shm_seg_t seg = xcb_generate_id(st->c);
  xcb_generic_error_t* error = xcb_request_check(st->c, xcb_shm_attach_checked(st->c, seg, block.shmid, 0));
  if (error) {
    std::free(error);
    return 0;
  }
  st->shared_segs.emplace(block.serial, seg);
  return seg;
}

// Reads (x, y, w, h) of `drawable` straight into shared pixels at `dst`
// (rows of w * 4 bytes), then, when `opaque`, sets full alpha in place.
// False when `dst` is not shared memory the server can write.
bool ReadImageShared(ThreadState* st, xcb_drawable_t drawable, int x, int y, int w, int h, uint8_t* dst,
                     bool opaque) {
  if (!st->shm) return false;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  const std::optional<SharedBlock> block = FindShared(dst, bytes);
  if (!block) return false;
  const xcb_shm_seg_t seg = SharedSegment(st, *block);
  if (!seg) return false;
  auto r = Own(xcb_shm_get_image_reply(
      st->c,
      xcb_shm_get_image(st->c, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                        static_cast<uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg,
                        static_cast<uint32_t>(dst - block->base)),
      nullptr));
  if (!r || r->size < bytes) return false;
  if (opaque) CopyOpaque(dst, w * 4, w, h, dst, w * 4);
  return true;
}

// Reads (x, y, w, h) of `drawable` (32 bits per pixel) into dst at full
// alpha; without `opaque`, pixels the server writes in place keep its alpha.
bool ReadImage(ThreadState* st, xcb_drawable_t drawable, int x, int y, int w, int h, uint8_t* dst,
               int dst_stride, bool opaque = true) {
  if (w <= 0 || h <= 0) return true;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  if (dst_stride == w * 4 && ReadImageShared(st, drawable, x, y, w, h, dst, opaque)) return true;
  if (EnsureShm(st, bytes)) {
    auto r = Own(xcb_shm_get_image_reply(
        st->c,
        xcb_shm_get_image(st->c, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          st->seg, 0),
        nullptr));
    if (!r || r->size < bytes) return false;
    CopyOpaque(st->shm_addr, w * 4, w, h, dst, dst_stride);
    return true;
  }
  // Without shared memory, in bands that fit a request.
  const int band = std::max(1, static_cast<int>((1u << 20) / (static_cast<unsigned>(w) * 4u)));
  for (int top = 0; top < h; top += band) {
    const int bh = std::min(band, h - top);
    auto r = Own(xcb_get_image_reply(
        st->c,
        xcb_get_image(st->c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                      static_cast<int16_t>(y + top), static_cast<uint16_t>(w), static_cast<uint16_t>(bh), ~0u),
        nullptr));
    if (!r || xcb_get_image_data_length(r.get()) < w * bh * 4) return false;
    CopyOpaque(xcb_get_image_data(r.get()), w * 4, w, bh, dst + static_cast<size_t>(top) * dst_stride,
               dst_stride);
  }
  return true;
}

std::string PropertyString(xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  const int len = xcb_get_property_value_length(r);
  const char* v = static_cast<const char*>(xcb_get_property_value(r));
  return std::string(v, v + len);
}

// The WM_STATE queries of `frames`, sent without waiting.
std::vector<xcb_get_property_cookie_t> SendWmStateQueries(ThreadState* st, const std::vector<xcb_window_t>& frames) {
  std::vector<xcb_get_property_cookie_t> cookies;
  if (!st->atoms[kWmState]) return cookies;
  cookies.reserve(frames.size());
  for (xcb_window_t f : frames)
    cookies.push_back(xcb_get_property(st->c, 0, f, st->atoms[kWmState], XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
  return cookies;
}

// The client window of each root child: the child itself when it carries
// WM_STATE or has no managed child, else its (topmost) child that carries
// WM_STATE, as a reparenting window manager leaves it. `own` holds the
// WM_STATE queries of `frames` when they were already sent. Each stage is
// one batch of requests, so the cost is three round trips at most, however
// many windows there are.
std::vector<xcb_window_t> ResolveClients(ThreadState* st, const std::vector<xcb_window_t>& frames,
                                         std::vector<xcb_get_property_cookie_t> own = {}) {
  xcb_connection_t* c = st->c;
  std::vector<xcb_window_t> clients(frames);
  if (!st->atoms[kWmState]) return clients;
  if (own.size() != frames.size()) own = SendWmStateQueries(st, frames);
  std::vector<size_t> unmanaged;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto r = Own(xcb_get_property_reply(c, own[i], nullptr));
    if (!r || r->type == XCB_NONE) unmanaged.push_back(i);
  }
  std::vector<xcb_query_tree_cookie_t> trees;
  trees.reserve(unmanaged.size());
  for (size_t i : unmanaged) trees.push_back(xcb_query_tree(c, frames[i]));
  struct Kid {
    size_t frame;
    xcb_window_t window;
    xcb_get_property_cookie_t state;
  };
  std::vector<Kid> kids;
  for (size_t u = 0; u < unmanaged.size(); ++u) {
    auto tree = Own(xcb_query_tree_reply(c, trees[u], nullptr));
    if (!tree) continue;
    const xcb_window_t* w = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int k = 0; k < n; ++k) {
      if (st->selecting) Select(st, w[k], XCB_EVENT_MASK_PROPERTY_CHANGE);  // before its WM_STATE is read
      kids.push_back({unmanaged[u], w[k], xcb_get_property(c, 0, w[k], st->atoms[kWmState], XCB_GET_PROPERTY_TYPE_ANY, 0, 1)});
    }
  }
  // Bottom to top within each frame: the last managed child is the topmost.
  for (const Kid& kid : kids) {
    auto r = Own(xcb_get_property_reply(c, kid.state, nullptr));
    if (r && r->type != XCB_NONE) clients[kid.frame] = kid.window;
  }
  return clients;
}

// Describes `ids` (bottom-to-top order kept); windows that vanished are left
// out. `class_names`, when given, receives each window's WM_CLASS class.
std::vector<X11Window> DescribeAll(ThreadState* st, const std::vector<xcb_window_t>& ids, bool viewable_only,
                                   std::vector<std::string>* class_names = nullptr) {
  xcb_connection_t* c = st->c;
  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  attrs.reserve(ids.size());
  for (xcb_window_t w : ids) attrs.push_back(xcb_get_window_attributes(c, w));
  // In the same batch: the WM_STATE queries that resolve the clients below.
  std::vector<xcb_get_property_cookie_t> states = SendWmStateQueries(st, ids);
  std::vector<xcb_get_property_cookie_t> kept_states;
  struct Candidate {
    xcb_window_t id;  // the client
    xcb_window_t frame;
    bool viewable;
    bool override_redirect;
  };
  std::vector<Candidate> candidates;
  std::vector<xcb_window_t> frames;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto r = Own(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
    const bool keep = r && r->_class != XCB_WINDOW_CLASS_INPUT_ONLY &&
                      (!viewable_only || r->map_state == XCB_MAP_STATE_VIEWABLE);
    if (!keep) {
      if (!states.empty()) xcb_discard_reply(c, states[i].sequence);
      continue;
    }
    candidates.push_back({ids[i], ids[i], r->map_state == XCB_MAP_STATE_VIEWABLE, r->override_redirect != 0});
    frames.push_back(ids[i]);
    if (!states.empty()) kept_states.push_back(states[i]);
  }
  const std::vector<xcb_window_t> clients = ResolveClients(st, frames, std::move(kept_states));
  for (size_t i = 0; i < candidates.size(); ++i) candidates[i].id = clients[i];
  struct Cookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t net_name, wm_name, pid, wm_class, type, state;
    xcb_res_query_client_ids_cookie_t res;
  };
  std::vector<Cookies> cookies(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const xcb_window_t w = candidates[i].id;
    Cookies& k = cookies[i];
    k.geometry = xcb_get_geometry(c, w);
    if (w != candidates[i].frame) k.origin = xcb_translate_coordinates(c, w, st->root, 0, 0);
    k.net_name = xcb_get_property(c, 0, w, st->atoms[kNetWmName], st->atoms[kUtf8String], 0, 1024);
    k.wm_name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    k.pid = xcb_get_property(c, 0, w, st->atoms[kNetWmPid], XCB_ATOM_CARDINAL, 0, 1);
    k.wm_class = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    k.type = xcb_get_property(c, 0, w, st->atoms[kNetWmWindowType], XCB_ATOM_ATOM, 0, 32);
    k.state = xcb_get_property(c, 0, w, st->atoms[kNetWmState], XCB_ATOM_ATOM, 0, 32);
    if (st->res) {
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      k.res = xcb_res_query_client_ids(c, 1, &spec);
    }
  }
  std::vector<X11Window> out;
  out.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    Cookies& k = cookies[i];
    auto geometry = Own(xcb_get_geometry_reply(c, k.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(nullptr, &std::free);
    if (candidates[i].id != candidates[i].frame) origin = Own(xcb_translate_coordinates_reply(c, k.origin, nullptr));
    auto net_name = Own(xcb_get_property_reply(c, k.net_name, nullptr));
    auto wm_name = Own(xcb_get_property_reply(c, k.wm_name, nullptr));
    auto pid = Own(xcb_get_property_reply(c, k.pid, nullptr));
    auto wm_class = Own(xcb_get_property_reply(c, k.wm_class, nullptr));
    auto type = Own(xcb_get_property_reply(c, k.type, nullptr));
    auto state = Own(xcb_get_property_reply(c, k.state, nullptr));
    Reply<xcb_res_query_client_ids_reply_t> res(nullptr, &std::free);
    if (st->res) res = Own(xcb_res_query_client_ids_reply(c, k.res, nullptr));
    if (!geometry) continue;  // vanished
    X11Window w;
    w.id = candidates[i].id;
    w.frame = candidates[i].frame;
    w.viewable = candidates[i].viewable;
    if (origin) {
      w.x = origin->dst_x;
      w.y = origin->dst_y;
    } else {
      // Children of the root: the geometry is in root coordinates.
      w.x = geometry->x + geometry->border_width;
      w.y = geometry->y + geometry->border_width;
    }
    w.width = geometry->width;
    w.height = geometry->height;
    w.has_name = (net_name && net_name->type != XCB_NONE) || (wm_name && wm_name->type != XCB_NONE);
    w.name = PropertyString(net_name.get());
    if (w.name.empty()) w.name = PropertyString(wm_name.get());
    if (res) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(res.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
          w.pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
          break;
        }
      }
    }
    if (w.pid == 0 && pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
      w.pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(pid.get())));
    std::string class_name;
    if (wm_class) {
      // WM_CLASS is "instance\0class\0": take the class.
      const std::string v = PropertyString(wm_class.get());
      const size_t zero = v.find('\0');
      if (zero != std::string::npos) class_name = std::string(v.c_str() + zero + 1);
    }
    if (class_names) {
      class_names->push_back(std::move(class_name));
    } else {
      w.owner_name = st->comm.Read(w.pid);
      if (w.owner_name.empty()) w.owner_name = std::move(class_name);
    }
    int layer = candidates[i].override_redirect ? 100 : 0;
    if (type && type->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
      const int n = xcb_get_property_value_length(type.get()) / 4;
      for (int a = 0; a < n; ++a) {
        if (atoms[a] == st->atoms[kTypeDesktop] || atoms[a] == st->atoms[kTypeDock]) w.desktop_element = true;
        if (atoms[a] == st->atoms[kTypeMenu] || atoms[a] == st->atoms[kTypePopupMenu] ||
            atoms[a] == st->atoms[kTypeDropdownMenu])
          layer = std::max(layer, 101);
        if (atoms[a] == st->atoms[kTypeTooltip] || atoms[a] == st->atoms[kTypeNotification])
          layer = std::max(layer, 102);
      }
    }
    if (state && state->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
      const int n = xcb_get_property_value_length(state.get()) / 4;
      for (int a = 0; a < n; ++a)
        if (atoms[a] == st->atoms[kStateAbove]) layer = std::max(layer, 3);
    }
    w.layer = layer;
    out.push_back(std::move(w));
  }
  return out;
}

// The root's children, bottom to top; false when the query failed.
bool Children(ThreadState* st, std::vector<xcb_window_t>* out) {
  auto tree = Own(xcb_query_tree_reply(st->c, xcb_query_tree(st->c, st->root), nullptr));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  out->assign(children, children + xcb_query_tree_children_length(tree.get()));
  return true;
}

// Brings the window cache up to date: everything again after a change of
// the stack, else the windows whose properties changed.
void RefreshWindows(ThreadState* st) {
  Pump(st);
  if (!st->windows_valid) {
    st->windows_valid = true;  // events from here on count against this reading
    st->stale.clear();
    st->listed.clear();
    if (!Children(st, &st->children)) {
      st->windows_valid = false;
      return;
    }
    st->selecting = true;
    for (xcb_window_t w : st->children)
      Select(st, w, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    std::vector<std::string> classes;
    std::vector<X11Window> described = DescribeAll(st, st->children, true, &classes);
    st->selecting = false;
    std::vector<xcb_get_geometry_cookie_t> frames;
    frames.reserve(described.size());
    for (const X11Window& w : described) frames.push_back(xcb_get_geometry(st->c, w.frame));
    for (size_t i = 0; i < described.size(); ++i) {
      auto g = Own(xcb_get_geometry_reply(st->c, frames[i], nullptr));
      if (!g) continue;  // vanished
      st->listed.push_back({std::move(described[i]), std::move(classes[i]), g->x, g->y, g->width, g->height,
                            g->border_width});
    }
    return;
  }
  if (st->stale.empty()) return;
  const std::set<xcb_window_t> stale = std::move(st->stale);
  st->stale.clear();
  st->selecting = true;
  for (auto it = st->listed.begin(); it != st->listed.end();) {
    if (!stale.count(it->window.frame)) {
      ++it;
      continue;
    }
    std::vector<std::string> classes;
    std::vector<X11Window> one = DescribeAll(st, {it->window.frame}, true, &classes);
    if (one.empty()) {
      it = st->listed.erase(it);
      continue;
    }
    it->window = std::move(one.front());
    it->class_name = std::move(classes.front());
    ++it;
  }
  st->selecting = false;
}

// A listed window with its owner name read now.
X11Window Listing(ThreadState* st, const ThreadState::Listed& l) {
  X11Window w = l.window;
  w.owner_name = st->comm.Read(w.pid);
  if (w.owner_name.empty()) w.owner_name = l.class_name;
  return w;
}

}  // namespace

bool X11Desktop::CompositorRunning() {
  X11Connection* conn = X11Connection::ForCurrentThread();
  if (!conn) return false;
  xcb_connection_t* c = conn->xcb();
  const std::string name = "_NET_WM_CM_S" + std::to_string(conn->default_screen());
  auto atom = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                        nullptr));
  if (!atom) return false;
  auto owner = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

X11Status X11Desktop::ScreenSize(int* width, int* height) {
  X11Status status;
  ThreadState* st = State(&status);
  if (!st) return status;
  auto g = Own(xcb_get_geometry_reply(st->c, xcb_get_geometry(st->c, st->root), nullptr));
  if (!g) return X11Status::kConnectionLost;
  *width = g->width;
  *height = g->height;
  return X11Status::kOk;
}

X11Status X11Desktop::Monitors(std::vector<X11Monitor>* monitors) {
  monitors->clear();
  X11Status status;
  ThreadState* st = State(&status);
  if (!st) return status;
  xcb_connection_t* c = st->c;
  Reply<xcb_randr_get_monitors_reply_t> reply(nullptr, &std::free);
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(nullptr, &std::free);
  if (st->randr15) {
    // Both asked at once: one round trip while nothing changed.
    const auto monitors_cookie = xcb_randr_get_monitors(c, st->root, 1);
    const auto resources_cookie = xcb_randr_get_screen_resources_current(c, st->root);
    reply = Own(xcb_randr_get_monitors_reply(c, monitors_cookie, nullptr));
    resources = Own(xcb_randr_get_screen_resources_current_reply(c, resources_cookie, nullptr));
  }
  if (!reply) {
    st->monitor_key.reset();
    // No RandR monitors: the whole screen is one display.
    int w = 0, h = 0;
    const X11Status s = ScreenSize(&w, &h);
    if (s != X11Status::kOk) return s;
    X11Monitor m;
    m.id = 1;
    m.name = "screen";
    m.width = m.max_width = w;
    m.height = m.max_height = h;
    monitors->push_back(m);
    return X11Status::kOk;
  }
  std::optional<ThreadState::MonitorKey> key;
  if (resources) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.get());
    key = ThreadState::MonitorKey{std::vector<uint8_t>(bytes, bytes + 32 + size_t{reply->length} * 4),
                                  resources->timestamp, resources->config_timestamp};
    // The sequence number is not part of the answer.
    key->monitors[2] = key->monitors[3] = 0;
  }
  if (key && st->monitor_key == key) {
    *monitors = st->monitor_cache;
    return X11Status::kOk;
  }
  std::vector<xcb_randr_mode_info_t> modes;
  if (resources) {
    const xcb_randr_mode_info_t* m = xcb_randr_get_screen_resources_current_modes(resources.get());
    modes.assign(m, m + xcb_randr_get_screen_resources_current_modes_length(resources.get()));
  }
  auto find_mode = [&](xcb_randr_mode_t id) -> const xcb_randr_mode_info_t* {
    for (const auto& m : modes)
      if (m.id == id) return &m;
    return nullptr;
  };
  xcb_atom_t edid_atom = XCB_ATOM_NONE;
  if (resources) {
    auto atom = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 4, "EDID"), nullptr));
    if (atom) edid_atom = atom->atom;
  }
  uint32_t index = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
       xcb_randr_monitor_info_next(&it), ++index) {
    const xcb_randr_monitor_info_t* info = it.data;
    X11Monitor m;
    m.x = info->x;
    m.y = info->y;
    m.width = m.max_width = info->width;
    m.height = m.max_height = info->height;
    auto name = Own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
    if (name) m.name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
    const int n_outputs = xcb_randr_monitor_info_outputs_length(info);
    m.id = n_outputs > 0 && outputs[0] != 0 ? outputs[0] : index + 1;
    if (n_outputs > 0 && resources) {
      auto out = Own(xcb_randr_get_output_info_reply(
          c, xcb_randr_get_output_info(c, outputs[0], resources->config_timestamp), nullptr));
      if (out) {
        const std::string oname(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(out.get())),
                                xcb_randr_get_output_info_name_length(out.get()));
        m.builtin = oname.rfind("eDP", 0) == 0 || oname.rfind("LVDS", 0) == 0 || oname.rfind("DSI", 0) == 0;
        if (edid_atom != XCB_ATOM_NONE) {
          // The base block (32 four-byte units) holds the name descriptor.
          auto edid = Own(xcb_randr_get_output_property_reply(
              c, xcb_randr_get_output_property(c, outputs[0], edid_atom, XCB_ATOM_ANY, 0, 32, 0, 0), nullptr));
          if (edid && edid->format == 8) {
            m.edid_name = EdidMonitorName(xcb_randr_get_output_property_data(edid.get()),
                                          static_cast<size_t>(xcb_randr_get_output_property_data_length(edid.get())));
          }
        }
        const xcb_randr_mode_t* om = xcb_randr_get_output_info_modes(out.get());
        int best = -1;
        for (int i = 0; i < xcb_randr_get_output_info_modes_length(out.get()); ++i) {
          const xcb_randr_mode_info_t* mi = find_mode(om[i]);
          if (mi && mi->width > best) {
            best = mi->width;
            m.max_width = mi->width;
            m.max_height = mi->height;
          }
        }
        if (out->crtc) {
          auto crtc = Own(xcb_randr_get_crtc_info_reply(
              c, xcb_randr_get_crtc_info(c, out->crtc, resources->config_timestamp), nullptr));
          if (crtc) {
            const xcb_randr_mode_info_t* mi = find_mode(crtc->mode);
            if (mi && mi->htotal && mi->vtotal)
              m.refresh_hz = static_cast<double>(mi->dot_clock) / (static_cast<double>(mi->htotal) * mi->vtotal);
          }
        }
      }
    }
    monitors->push_back(m);
  }
  st->monitor_key = key;
  st->monitor_cache = *monitors;
  return X11Status::kOk;
}

X11Status X11Desktop::Windows(std::vector<X11Window>* windows, uint32_t relative_to,
                              bool exclude_desktop_elements) {
  windows->clear();
  X11Status status;
  ThreadState* st = State(&status);
  if (!st) return status;
  RefreshWindows(st);
  if (!st->windows_valid) return X11Status::kConnectionLost;
  std::vector<X11Window> described;
  described.reserve(st->listed.size());
  for (const ThreadState::Listed& l : st->listed) described.push_back(Listing(st, l));
  if (relative_to != 0) {
    auto pos = std::find_if(described.begin(), described.end(),
                            [&](const X11Window& w) { return w.id == relative_to; });
    if (pos != described.end()) described.erase(described.begin(), pos);  // the target and those above it
  }
  for (auto it = described.rbegin(); it != described.rend(); ++it) {
    if (exclude_desktop_elements && it->desktop_element) continue;
    windows->push_back(std::move(*it));
  }
  st->comm.Prune();  // the processes of windows gone
  return X11Status::kOk;
}

std::optional<X11Window> X11Desktop::Describe(uint32_t window) {
  ThreadState* st = State();
  if (!st || window == 0) return std::nullopt;
  RefreshWindows(st);
  if (st->windows_valid) {
    for (const ThreadState::Listed& l : st->listed)
      if (l.window.id == window) return Listing(st, l);
  }
  // Not viewable, or not a top-level window: asked now.
  // Only top-level windows are described.
  auto tree = Own(xcb_query_tree_reply(st->c, xcb_query_tree(st->c, window), nullptr));
  if (!tree) return std::nullopt;
  xcb_window_t frame = window;
  if (tree->parent != st->root) {
    // A managed client: described through its frame (a child of the root).
    auto parent = Own(xcb_query_tree_reply(st->c, xcb_query_tree(st->c, tree->parent), nullptr));
    if (!parent || parent->parent != st->root) return std::nullopt;
    frame = tree->parent;
  }
  std::vector<X11Window> one = DescribeAll(st, {frame}, false);
  if (one.empty() || one.front().id != window) return std::nullopt;
  return one.front();
}

X11Desktop::ComposeResult X11Desktop::GrabScreen(int x, int y, int width, int height, uint8_t* dst,
                                                 int dst_stride, const RowRanges* rows, bool opaque) {
  ThreadState* st = State();
  if (!st) return ComposeResult::kNoServer;
  if (st->root_depth != 24 && st->root_depth != 32) return ComposeResult::kNotSupported;
  if (!rows) {
    return ReadImage(st, st->root, x, y, width, height, dst, dst_stride, opaque) ? ComposeResult::kOk
                                                                                   : ComposeResult::kFailed;
  }
  for (const auto& [first, second] : *rows) {
    const int top = std::max(first, 0), bottom = std::min(second, height);
    if (top >= bottom) continue;
    if (!ReadImage(st, st->root, x, y + top, width, bottom - top, dst + static_cast<size_t>(top) * dst_stride,
                   dst_stride, opaque))
      return ComposeResult::kFailed;
  }
  return ComposeResult::kOk;
}

X11Desktop::ComposeResult X11Desktop::Compose(const std::vector<uint32_t>& windows, int x, int y, int width,
                                              int height, uint8_t* dst, int dst_stride, const RowRanges* rows,
                                              bool* whole_screen, bool opaque) {
  if (whole_screen) *whole_screen = false;
  ThreadState* st = State();
  if (!st) return ComposeResult::kNoServer;
  if (width <= 0 || height <= 0) return ComposeResult::kFailed;
  RefreshWindows(st);
  if (!st->windows_valid) return ComposeResult::kFailed;
  std::vector<xcb_window_t> viewable, clients;
  for (const ThreadState::Listed& l : st->listed) {
    viewable.push_back(l.window.frame);
    clients.push_back(l.window.id);
  }
  const std::set<uint32_t> wanted(windows.begin(), windows.end());
  const std::set<uint32_t> all(clients.begin(), clients.end());
  if (wanted == all) {
    if (whole_screen) *whole_screen = true;
    return GrabScreen(x, y, width, height, dst, dst_stride, rows, opaque);
  }
  if (!st->composite) return ComposeResult::kNotSupported;
  xcb_connection_t* c = st->c;
  if (!st->redirected) {
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, st->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (error) {
      std::free(error);
      return ComposeResult::kNotSupported;
    }
    st->redirected = true;
  }
  for (int row = 0; row < height; ++row) {
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(row) * dst_stride);
    std::fill(d, d + width, 0xFF000000u);
  }
  for (size_t i = 0; i < viewable.size(); ++i) {  // back to front
    const xcb_window_t w = viewable[i];
    if (!wanted.count(clients[i])) continue;
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g || (g->depth != 24 && g->depth != 32)) continue;
    // The named pixmap covers the frame with its border; only the client's
    // part of it is read.
    const int ox = g->x, oy = g->y;
    int cl = ox, ct = oy, cr = ox + g->width + 2 * g->border_width, cb = oy + g->height + 2 * g->border_width;
    if (clients[i] != w) {
      auto cg = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, clients[i]), nullptr));
      auto co = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, clients[i], st->root, 0, 0), nullptr));
      if (!cg || !co) continue;
      cl = co->dst_x;
      ct = co->dst_y;
      cr = cl + cg->width;
      cb = ct + cg->height;
    }
    const int l = std::max(x, cl), t = std::max(y, ct);
    const int r = std::min(x + width, cr), b = std::min(y + height, cb);
    if (l >= r || t >= b) continue;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, w, pixmap);
    ReadImage(st, pixmap, l - ox, t - oy, r - l, b - t,
              dst + static_cast<size_t>(t - y) * dst_stride + static_cast<size_t>(l - x) * 4, dst_stride, opaque);
    xcb_free_pixmap(c, pixmap);
  }
  return ComposeResult::kOk;
}

namespace {

// The child of the root holding top-level `window`; 0 when it is none.
xcb_window_t FrameOf(ThreadState* st, xcb_window_t window) {
  if (window == 0) return 0;
  auto tree = Own(xcb_query_tree_reply(st->c, xcb_query_tree(st->c, window), nullptr));
  if (!tree) return 0;
  if (tree->parent == st->root) return window;
  auto parent = Own(xcb_query_tree_reply(st->c, xcb_query_tree(st->c, tree->parent), nullptr));
  return parent && parent->parent == st->root ? tree->parent : 0;
}

// True when the window manager lists `atom` in _NET_SUPPORTED; false without one.
bool WmSupports(ThreadState* st, xcb_atom_t atom) {
  if (!atom || !st->atoms[kNetSupported]) return false;
  auto r = Own(xcb_get_property_reply(
      st->c, xcb_get_property(st->c, 0, st->root, st->atoms[kNetSupported], XCB_ATOM_ATOM, 0, 4096), nullptr));
  if (!r || r->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::find(atoms, atoms + n, atom) != atoms + n;
}

void SendRootMessage(ThreadState* st, xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  int i = 0;
  for (uint32_t v : data) event.data.data32[i++] = v;
  xcb_send_event(st->c, 0, st->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

bool X11Desktop::IsDirectlyAbove(uint32_t lower, uint32_t upper) {
  ThreadState* st = State();
  if (!st) return false;
  const xcb_window_t lower_frame = FrameOf(st, lower);
  const xcb_window_t upper_frame = FrameOf(st, upper);
  if (!lower_frame || !upper_frame) return false;
  std::vector<xcb_window_t> children;  // bottom to top
  if (!Children(st, &children)) return false;
  auto pos = std::find(children.begin(), children.end(), lower_frame);
  return pos != children.end() && pos + 1 != children.end() && *(pos + 1) == upper_frame;
}

bool X11Desktop::RestackBelow(uint32_t window, uint32_t sibling) {
  ThreadState* st = State();
  if (!st) return false;
  const xcb_window_t frame = FrameOf(st, window);
  const xcb_window_t sibling_frame = FrameOf(st, sibling);
  if (!frame || !sibling_frame || frame == sibling_frame) return false;
  if (WmSupports(st, st->atoms[kNetRestackWindow])) {
    // Source 2 (a pager), detail Below.
    SendRootMessage(st, window, st->atoms[kNetRestackWindow], {2, sibling, XCB_STACK_MODE_BELOW});
  } else {
    const uint32_t values[] = {sibling_frame, XCB_STACK_MODE_BELOW};
    xcb_configure_window(st->c, frame, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  }
  return st->owner->Sync();
}

bool X11Desktop::SetKeepAbove(uint32_t window, bool above) {
  ThreadState* st = State();
  if (!st || !st->atoms[kNetWmState] || !st->atoms[kStateAbove]) return false;
  const xcb_window_t frame = FrameOf(st, window);
  if (!frame) return false;
  xcb_connection_t* c = st->c;
  if (WmSupports(st, st->atoms[kNetWmState])) {
    // Action 1 adds, 0 removes; source 2.
    SendRootMessage(st, window, st->atoms[kNetWmState], {above ? 1u : 0u, st->atoms[kStateAbove], 0, 2});
  } else {
    auto r = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, st->atoms[kNetWmState], XCB_ATOM_ATOM, 0, 64), nullptr));
    std::vector<xcb_atom_t> states;
    if (r && r->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
      states.assign(atoms, atoms + xcb_get_property_value_length(r.get()) / 4);
    }
    states.erase(std::remove(states.begin(), states.end(), st->atoms[kStateAbove]), states.end());
    if (above) states.push_back(st->atoms[kStateAbove]);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, st->atoms[kNetWmState], XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  }
  if (above) {
    const uint32_t mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, frame, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
  }
  return st->owner->Sync();
}

bool X11Desktop::QueryPointer(int* x, int* y) {
  ThreadState* st = State();
  if (!st) return false;
  auto r = Own(xcb_query_pointer_reply(st->c, xcb_query_pointer(st->c, st->root), nullptr));
  if (!r) return false;
  *x = r->root_x;
  *y = r->root_y;
  return true;
}

std::optional<X11CursorImage> X11Desktop::CursorImage() {
  ThreadState* st = State();
  if (!st || !st->xfixes) return std::nullopt;
  // Asked again only after the server announced another cursor.
  Pump(st);
  if (st->cursor_valid && st->cursor) return st->cursor;
  st->cursor_valid = true;
  auto r = Own(xcb_xfixes_get_cursor_image_reply(st->c, xcb_xfixes_get_cursor_image(st->c), nullptr));
  if (!r) {
    st->cursor_valid = false;
    return std::nullopt;
  }
  X11CursorImage image;
  image.width = r->width;
  image.height = r->height;
  image.hot_x = r->xhot;
  image.hot_y = r->yhot;
  image.serial = r->cursor_serial;
  const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r.get());
  const int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
  image.pixels.assign(p, p + n);
  st->cursor = image;
  return image;
}

uint32_t X11Desktop::CursorSerial() {
  auto image = CursorImage();
  return image ? image->serial : 0;
}

uint64_t X11Desktop::NewDamageTracker() {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  DamageTrackers().insert(++g_damage_serial);
  return g_damage_serial;
}

void X11Desktop::EndDamageTracker(uint64_t tracker) {
  {
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    DamageTrackers().erase(tracker);
  }
  g_damage_ended.fetch_add(1);
}

bool X11Desktop::TakeDamage(uint64_t tracker, std::vector<X11Rect>* rects) {
  rects->clear();
  ThreadState* st = State();
  if (!st || !st->damage_ext) return false;
  xcb_connection_t* c = st->c;
  const uint64_t ended = g_damage_ended.load();
  if (ended != st->damages_ended_seen) {
    st->damages_ended_seen = ended;
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    for (auto it = st->damages.begin(); it != st->damages.end();) {
      if (DamageTrackers().count(it->first)) {
        ++it;
        continue;
      }
      xcb_damage_destroy(c, it->second.first);
      xcb_xfixes_destroy_region(c, it->second.second);
      st->damage_reported.erase(it->second.first);
      it = st->damages.erase(it);
    }
  }
  auto found = st->damages.find(tracker);
  if (found == st->damages.end()) {
    {
      std::lock_guard<std::mutex> lock(g_shared_mutex);
      if (!DamageTrackers().count(tracker)) return false;
    }
    // Reports come as one event each time the damage turns non-empty; the
    // region itself is read below, so the events are only drained.
    const uint32_t damage = xcb_generate_id(c);
    const uint32_t region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_damage_create_checked(c, damage, st->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    if (error) {
      std::free(error);
      xcb_xfixes_destroy_region(c, region);
      st->damage_ext = false;
      return false;
    }
    st->damages.emplace(tracker, std::make_pair(damage, region));
    Watch(st);
    st->damage_reported.insert(damage);  // the first subtraction reads what the screen had
    return false;
  }
  const auto [damage, region] = found->second;
  // A record reports once each time it turns non-empty: without a report
  // since the last subtraction nothing changed.
  Pump(st);
  if (!st->damage_reported.erase(damage)) return true;
  xcb_damage_subtract(c, damage, XCB_NONE, region);
  auto r = Own(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr));
  if (!r) return false;
  const xcb_rectangle_t* boxes = xcb_xfixes_fetch_region_rectangles(r.get());
  const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
  rects->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rects->push_back({boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height});
  return true;
}

std::unique_ptr<X11SharedPixels> X11SharedPixels::Create(size_t bytes) {
  if (bytes == 0) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  // Marked for removal at once: the segment goes with its last attachment,
  // even when this process ends without destroying the block. Connections
  // still attach it later (the system allows that while it is attached here).
  shmctl(id, IPC_RMID, nullptr);
  auto* data = static_cast<uint8_t*>(addr);
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  SharedBlocks()[data] = SharedBlock{data, bytes, id, ++g_shared_serial};
  return std::unique_ptr<X11SharedPixels>(new X11SharedPixels(data, bytes));
}

X11SharedPixels::~X11SharedPixels() {
  {
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    SharedBlocks().erase(data_);
  }
  g_shared_released.fetch_add(1);
  shmdt(data_);
}

bool X11Desktop::HasShmAndRandr() {
  ThreadState* st = State();
  if (!st) return false;
  return st->shm && ExtensionPresent(st->c, &xcb_randr_id);
}

}  // namespace beamora::os
