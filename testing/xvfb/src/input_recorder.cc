/*
 * Records the input an X server delivers to a full-screen window, and asks the server for pointer
 * and key state or holds it with a grab. Start makes the window and hands its connection to a
 * reader thread, which turns input events into records under a mutex shared with Events and Take.
 * Take marks a point in the event stream by sending the window a numbered message and waiting
 * until the reader has met it. The query functions each use a short-lived connection of their own.
 */
#include "beamora/testing/input_recorder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "xcb_window.h"

namespace beamora::testing {

// The connection, window, marker atom and stop descriptor are set before the reader thread starts
// and stay unchanged while it runs, so both sides read them without the lock.
struct InputRecorder::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t marker_atom = 0;
  int stop_fd = -1;
  std::thread reader;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecordedInput> events;  // guarded by mutex
  uint32_t markers_seen = 0;          // guarded by mutex
  uint32_t markers_sent = 0;          // used by the Take caller only

  void Record(const RecordedInput& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  void Read();
};

namespace {

// Serves motion, button and key events alike, because their xcb structures use the same names for
// root position and time.
template <typename E>
RecordedInput From(RecordedInput::Kind kind, const E* e, int detail) {
  RecordedInput r;
  r.kind = kind;
  r.x = e->root_x;
  r.y = e->root_y;
  r.detail = detail;
  r.time = e->time;
  return r;
}

}  // namespace

// Runs on the reader thread until stop_fd becomes readable or the connection breaks. Queued events
// are drained before each poll: xcb may already have read some off the socket, as while Start
// waited for its atom reply, and poll would not report those.
void InputRecorder::State::Read() {
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      using K = RecordedInput::Kind;
      // The top bit marks events made with SendEvent, as Take's marker is: 161 & 0x7f gives 33,
      // which is XCB_CLIENT_MESSAGE.
      switch (ev->response_type & 0x7f) {
        case XCB_MOTION_NOTIFY: {
          auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
          Record(From(K::kMotion, e, 0));
          break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
          auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
          Record(From((ev->response_type & 0x7f) == XCB_BUTTON_PRESS ? K::kButtonPress : K::kButtonRelease, e,
                      e->detail));
          break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
          Record(From((ev->response_type & 0x7f) == XCB_KEY_PRESS ? K::kKeyPress : K::kKeyRelease, e, e->detail));
          break;
        }
        case XCB_CLIENT_MESSAGE: {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
          if (e->type == marker_atom) {
            // Events are handled in the order they arrive, so input that came before this marker
            // is already in the list when the waiting Take wakes.
            std::lock_guard<std::mutex> lock(mutex);
            markers_seen = e->data.data32[0];
            changed.notify_all();
          }
          break;
        }
        default:
          break;
      }
      free(ev);
    }
    if (xcb_connection_has_error(c)) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
  }
}

const char* InputKindName(RecordedInput::Kind kind) {
  switch (kind) {
    case RecordedInput::Kind::kMotion:
      return "motion";
    case RecordedInput::Kind::kButtonPress:
      return "press";
    case RecordedInput::Kind::kButtonRelease:
      return "release";
    case RecordedInput::Kind::kKeyPress:
      return "key-press";
    case RecordedInput::Kind::kKeyRelease:
      return "key-release";
  }
  return "?";
}

std::unique_ptr<InputRecorder> InputRecorder::Start(const std::string& display_name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail("cannot connect to " + display_name);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  auto state = std::make_shared<State>();
  state->c = c;
  state->window = xcb_generate_id(c);
  const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  // The values must follow the ascending order of the mask bits: back pixel, override-redirect,
  // event mask. Override-redirect keeps a window manager from placing or framing the window.
  const uint32_t values[] = {screen->black_pixel, 1,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                                 XCB_EVENT_MASK_KEY_RELEASE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
  xcb_map_window(c, state->window);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, state->window, XCB_CURRENT_TIME);
  static const char kMarker[] = "BEAMORA_INPUT_MARKER";
  // The server handles one connection's requests in order, so waiting for this reply also means it
  // has processed the create, map and focus requests above.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(kMarker) - 1, kMarker), nullptr);
  if (!atom) {
    xcb_disconnect(c);
    return fail("the recorder window was not made");
  }
  state->marker_atom = atom->atom;
  free(atom);
  state->stop_fd = eventfd(0, EFD_CLOEXEC);
  // The thread borrows a plain pointer; the destructor joins it before the state can be released.
  State* raw = state.get();
  state->reader = std::thread([raw] { raw->Read(); });
  return std::unique_ptr<InputRecorder>(new InputRecorder(std::move(state)));
}

InputRecorder::~InputRecorder() {
  // Writing to the eventfd wakes the reader from its endless poll. The join has to come before the
  // closing calls, since the reader uses both the descriptor and the connection.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(state_->stop_fd, &one, sizeof(one));
  state_->reader.join();
  close(state_->stop_fd);
  xcb_destroy_window(state_->c, state_->window);
  xcb_disconnect(state_->c);
}

std::vector<RecordedInput> InputRecorder::Events() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->events;
}

std::optional<std::vector<RecordedInput>> InputRecorder::Take(std::chrono::milliseconds limit) {
  // Numbering the markers keeps a late one from ending the wrong wait: if call 1 timed out, its
  // marker arriving during call 2 sets markers_seen to 1, which is still below 2. After a timeout
  // the events stay in the list for a later call.
  const uint32_t marker = ++state_->markers_sent;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = state_->window;
  message.type = state_->marker_atom;
  message.data.data32[0] = marker;
  // With an empty event mask the server sends the message to the client that created the window,
  // which is this connection.
  xcb_send_event(state_->c, 0, state_->window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(state_->c);
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->markers_seen >= marker; })) return std::nullopt;
  std::vector<RecordedInput> out;
  out.swap(state_->events);
  return out;
}

std::optional<PointerState> QueryPointerState(const std::string& display_name) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display_name.c_str(), &screen_number);
  std::optional<PointerState> out;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr)) {
      out = PointerState{r->root_x, r->root_y, (r->mask & XCB_BUTTON_MASK_1) != 0};
      free(r);
    }
  }
  xcb_disconnect(c);
  return out;
}

std::unique_ptr<ServerGrab> ServerGrab::Start(const std::string& display_name, std::string* error) {
  xcb_connection_t* c = xcb_connect(display_name.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    if (error) *error = "cannot connect to display " + display_name;
    return nullptr;
  }
  xcb_grab_server(c);
  XcbRoundTrip(c);  // the grab holds once the server answers
  return std::unique_ptr<ServerGrab>(new ServerGrab(c));
}

ServerGrab::~ServerGrab() {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  // The ungrab request is only buffered until the flush sends it.
  xcb_ungrab_server(c);
  xcb_flush(c);
  xcb_disconnect(c);
}

std::optional<std::vector<int>> QueryPressedKeycodes(const std::string& display_name) {
  xcb_connection_t* c = xcb_connect(display_name.c_str(), nullptr);
  std::optional<std::vector<int>> out;
  if (!xcb_connection_has_error(c)) {
    if (xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
      out.emplace();
      for (int code = 0; code < 256; ++code) {
        // The reply is a bitmap with one bit for each keycode, lowest bit first: keycode 38 is bit
        // 6 of byte 4.
        if (r->keys[code / 8] & (1 << (code % 8))) out->push_back(code);
      }
      free(r);
    }
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace beamora::testing
