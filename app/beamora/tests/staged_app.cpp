/*
 * Runs the staged program as a child process on its own X server, session bus and folder tree, and
 * observes it from outside through its windows, log, console output and exit status. Create sets
 * up the surroundings; Start then spawns the program with the environment and certificate bundle
 * chosen up to that moment, so AddEnvironment and TrustCa have to come before it. The window
 * queries open a fresh X connection each time and match windows by process id and title. The
 * destructor stops the children that are still listed and then removes what they left on disk.
 */
#include "staged_app.h"

#include <cstdio>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace fs = std::filesystem;

namespace beamora::testing {

namespace {

// Interns with only_if_exists 0, so an unknown name is created and XCB_ATOM_NONE means that the
// request itself failed.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// Reads up to 1024 four-byte units, that is 4096 bytes, and leaves the property in place. A
// missing property, another type and a window that has gone all give an empty string.
std::string Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  std::string value;
  if (reply) {
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  free(reply);
  return value;
}

}  // namespace

// Lists the root's direct children from the bottom of the stack to the top. An unreachable display
// gives an empty list, the same as a display without windows.
std::vector<TopWindow> TopWindows(const std::string& display) {
  std::vector<TopWindow> windows;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, and that object still has to be released.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return windows;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t pidAtom = Atom(connection, "_NET_WM_PID");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      TopWindow window;
      window.id = children[i];
      const std::string pid = Property(connection, children[i], pidAtom, XCB_ATOM_CARDINAL);
      // The process id is a 32-bit value and arrives as four bytes in host order. With fewer bytes
      // the field keeps its initial value.
      if (pid.size() >= 4) window.pid = static_cast<pid_t>(*reinterpret_cast<const uint32_t*>(pid.data()));
      window.name = Property(connection, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
      // A window can disappear after the tree was read. Its replies are then null, and it stays in
      // the list as not viewable, with its initial geometry.
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      window.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
      if (geometry) {
        window.x = geometry->x;
        window.y = geometry->y;
        window.width = geometry->width;
        window.height = geometry->height;
      }
      free(geometry);
      windows.push_back(window);
    }
    free(tree);
  }
  xcb_disconnect(connection);
  return windows;
}

std::unique_ptr<StagedApp> StagedApp::Create(std::string* error) {
  XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  auto xvfb = XvfbServer::Start(options, error);
  if (!xvfb) return nullptr;
  // The process id and the display number together keep parallel runs and several instances in one
  // process apart: process 4321 on display 99 uses beamora_staged_4321_99.
  const fs::path root = fs::temp_directory_path() /
                        ("beamora_staged_" + std::to_string(::getpid()) + "_" + std::to_string(xvfb->display_number()));
  fs::remove_all(root);
  // The run folder is narrowed to 0700 afterwards, as the XDG rules require of a runtime
  // directory.
  for (const char* folder : {"home", "data", "config", "cache", "run", "tmp"}) fs::create_directories(root / folder);
  ::chmod((root / "run").c_str(), 0700);
  // From here the object owns the server and the folder, so the failure return below cleans up
  // both through the destructor.
  std::unique_ptr<StagedApp> app(new StagedApp(std::move(xvfb), root));
  if (!app->m_bus.Start()) {
    if (error) *error = "no session bus for the program: " + app->m_bus.Error();
    return nullptr;
  }
  // The pairing page searches for rooms at once: its queries stay on loopback.
  app->SetProfile("cast_transfer.mdns.group", "127.0.0.1");
  return app;
}

StagedApp::StagedApp(std::unique_ptr<XvfbServer> xvfb, fs::path root) : m_xvfb(std::move(xvfb)), m_root(std::move(root)) {}

StagedApp::~StagedApp() {
  // The children go first, while their display and bus still exist and before their folders are
  // deleted.
  for (pid_t pid : m_children) StopChild(pid, std::chrono::milliseconds(10000));
  m_xvfb->Stop();
  // The error-code overloads keep a failed removal from throwing out of the destructor.
  std::error_code ec;
  // A stopped wait closes its semaphore without removing it; this data home's go with it.
  for (const char* name : {"Beamora", "Corvane_Pod"}) fs::remove(Semaphore(name, ::getuid(), DataHome()), ec);
  fs::remove_all(m_root, ec);
}

fs::path StagedApp::Program() { return fs::path(BEAMORA_STAGE_DIR) / "bin" / "beamora"; }

// Hashes the lines joined by newlines, with none at the end: for two lines the shell runs printf
// '%s\n%s' with both as arguments. The -r option puts the digest first in the output, so the first
// 16 characters are hexadecimal digits.
std::string StagedApp::Key(const std::vector<std::string>& lines) {
  std::string format, args;
  for (const auto& line : lines) {
    format += format.empty() ? "%s" : "\\n%s";
    args += " '" + line + "'";
  }
  const std::string command = "printf '" + format + "'" + args + " | openssl dgst -sha1 -r";
  FILE* pipe = ::popen(command.c_str(), "r");
  char digest[128] = {};
  if (pipe) {
    if (!std::fgets(digest, sizeof(digest), pipe)) digest[0] = '\0';
    ::pclose(pipe);
  }
  return std::string(digest, 16);
}

// On Linux a named POSIX semaphore appears as /dev/shm/sem.NAME. The key depends on the user and
// the absolute data home, so each instance's own folder gives it its own semaphores.
fs::path StagedApp::Semaphore(const std::string& name, uid_t uid, const fs::path& dataHome) {
  return "/dev/shm/sem." + name + "." + Key({std::to_string(uid), fs::absolute(dataHome).string()});
}

std::vector<std::string> StagedApp::Environment() const {
  std::vector<std::string> environment{"HOME=" + (m_root / "home").string(),
          "XDG_DATA_HOME=" + DataHome().string(),
          "XDG_CONFIG_HOME=" + (m_root / "config").string(),
          "XDG_CACHE_HOME=" + (m_root / "cache").string(),
          "XDG_RUNTIME_DIR=" + RuntimeDir().string(),
          "TMPDIR=" + (m_root / "tmp").string(),
          "DISPLAY=" + Display(),
          "DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address(),
          "QT_QPA_PLATFORM=xcb",
          // No GLX: Mesa's software driver is unloaded at exit with memory
          // LeakSanitizer then cannot attribute; the window needs no GL.
          "QT_XCB_GL_INTEGRATION=none",
          // The program empties these for itself.
          "http_proxy=http://127.0.0.1:9",
          "HTTPS_PROXY=http://127.0.0.1:9",
          "QT_PLUGIN_PATH=" + (m_root / "no-plugins").string()};
  // An added entry replaces the default of the same name. The compared prefix includes the equals
  // sign, so DISPLAY= does not also remove a longer name that begins with DISPLAY.
  for (const std::string& entry : m_extraEnvironment) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  return environment;
}

// Takes NAME=value and affects later starts, as the environment is built anew for each one. Of two
// entries with the same name the later wins.
void StagedApp::AddEnvironment(const std::string& entry) { m_extraEnvironment.push_back(entry); }

// Mirrors the stage with links, but makes bin and lib real folders that can hold files of their
// own. Any failure returns an empty path, which Start would take as a request for the ordinary
// program, so callers must check the result.
fs::path StagedApp::PrivateStage(const std::vector<fs::path>& libraries) {
  const fs::path staged(BEAMORA_STAGE_DIR);
  const fs::path stage = m_root / "stage";
  std::error_code ec;
  fs::create_directories(stage, ec);
  for (const auto& entry : fs::directory_iterator(staged, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "bin" && name != "lib") {
      fs::create_symlink(entry.path(), stage / name, ec);
      if (ec) return {};
      continue;
    }
    fs::create_directories(stage / name, ec);
    for (const auto& inner : fs::directory_iterator(entry.path(), ec)) {
      if (name == "bin" && inner.path().filename() == "beamora") {
        // Copied because a link would resolve to the shared stage's path instead of this one.
        fs::copy_file(inner.path(), stage / name / "beamora", fs::copy_options::overwrite_existing, ec);
      } else {
        fs::create_symlink(inner.path(), stage / name / inner.path().filename(), ec);
      }
      if (ec) return {};
    }
  }
  for (const fs::path& library : libraries) {
    const fs::path target = stage / "lib" / library.filename();
    fs::copy_file(library, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return {};
    // The program loads only what no one else may change.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
  }
  return stage / "bin" / "beamora";
}

pid_t StagedApp::Start(const std::vector<std::string>& args, const fs::path& program) {
  std::vector<std::string> argv{(program.empty() ? Program() : program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The bundle is mounted over the system's file inside a mount namespace, so the rest of the
  // machine keeps its own certificates.
  if (!m_caBundle.empty()) {
    argv = InMountNamespace("mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt", m_caBundle.string(), argv);
  }
  // Numbers begin at 1 and match the argument of Console: the second start writes console-2.log. A
  // failed spawn uses up its number too.
  const std::string console = (m_root / ("console-" + std::to_string(++m_starts) + ".log")).string();
  const pid_t pid = SpawnLogged(argv, console, Environment());
  if (pid > 0) m_children.push_back(pid);
  return pid;
}

// Returns the exit code, or -1 for both a timeout and death by a signal; status tells them apart.
// After exit(3) the result is 3, after SIGKILL it is -1 with the signal in status, and after a
// timeout status stays 0.
int StagedApp::WaitExit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  int ended = 0;
  if (status) *status = 0;
  if (!WaitForExit(pid, limit, &ended)) return -1;
  // The system may reuse the number of a collected process, so the destructor must not find it
  // here. After a timeout it stays listed and is stopped there.
  std::erase(m_children, pid);
  if (status) *status = ended;
  return WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
}

// A failing tool is recorded as a non-fatal test failure, and the caller carries on.
void StagedApp::SetProfile(const std::string& key, const std::string& value) {
  const std::string command = std::string(BEAMORA_PROFILE_TOOL) + " '" + ProfileFolder().string() + "' set '" + key +
                              "' '" + value + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

void StagedApp::AcceptAgreements() {
  // Each document gets the same version under its own key and under the agreed_ key, for example
  // account.user_protocol_en and account.agreed_user_protocol_en, so the pair matches.
  for (const char* key : {"privacy_policy_zh", "privacy_policy_en", "user_protocol_zh", "user_protocol_en"}) {
    SetProfile(std::string("account.") + key, "v1");
    SetProfile(std::string("account.agreed_") + key, "v1");
  }
}

bool StagedApp::TrustCa(const std::string& pem) {
  if (!CanMakeMountNamespace()) return false;
  const fs::path bundle = m_root / "ca-certificates.crt";
  std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
  // The system's certificates stay in the bundle. The newline keeps the added one on a line of its
  // own even if the system file lacks a final line break.
  out << system.rdbuf() << "\n" << pem;
  // An unreadable or empty system file also ends here, because inserting no characters puts the
  // stream into a failed state. m_caBundle is then left unchanged.
  if (!out.flush()) return false;
  m_caBundle = bundle;
  return true;
}

bool StagedApp::SaveScreen(const fs::path& png) const {
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  const std::string size = std::to_string(m_xvfb->width()) + "x" + std::to_string(m_xvfb->height());
  const pid_t pid = SpawnLogged({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size", size, "-i",
                                 Display(), "-frames:v", "1", png.string()},
                                {}, {});
  int status = 0;
  if (pid <= 0 || !WaitForExit(pid, std::chrono::seconds(20), &status)) {
    if (pid > 0) StopChild(pid, std::chrono::seconds(1));
    return false;
  }
  // A zero exit code alone is not enough: the picture must exist as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(png);
}

std::string StagedApp::Log() const {
  std::ifstream in(LogFile());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StagedApp::Console(int n) const {
  std::ifstream in(m_root / ("console-" + std::to_string(n) + ".log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The text must not be empty,
// since the search advances by its length.
int StagedApp::LogCount(const std::string& text) const {
  const std::string log = Log();
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Counts over the whole log file, so pass the total wanted, not the number of new lines.
bool StagedApp::WaitLog(const std::string& text, int count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return LogCount(text) >= count; }, limit);
}

bool StagedApp::HasViewableWindow(pid_t pid) const {
  for (const auto& window : TopWindows(Display())) {
    if (window.pid == pid && window.viewable && window.name == "Beamora") return true;
  }
  return false;
}

// With viewable false it waits for the window to go, which an ended program satisfies too.
bool StagedApp::WaitWindow(pid_t pid, bool viewable, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return HasViewableWindow(pid) == viewable; }, limit);
}

bool StagedApp::WaitWindowPlaced(pid_t pid, std::chrono::milliseconds limit) const {
  return WaitUntil([&] {
    for (const auto& window : TopWindows(Display())) {
      if (window.pid != pid || !window.viewable || window.name != "Beamora") continue;
      // Comparing doubled centres avoids halves, and a difference of 2 is one pixel. On a 1920
      // wide screen a 901 wide window at x 509 gives 1919 and passes; a 900 wide one at 500 gives
      // 1900 and fails.
      if (std::abs(2 * window.x + window.width - m_xvfb->width()) <= 2 &&
          std::abs(2 * window.y + window.height - m_xvfb->height()) <= 2) {
        return true;
      }
    }
    return false;
  }, limit);
}

bool StagedApp::SendCloseMessage(pid_t pid) const {
  unsigned target = 0;
  for (const auto& window : TopWindows(Display())) {
    // The last match wins, which is the topmost one. 0 can mean "none" because no X window has
    // that id.
    if (window.pid == pid && window.viewable && window.name == "Beamora") target = window.id;
  }
  if (target == 0) return false;
  xcb_connection_t* connection = xcb_connect(Display().c_str(), nullptr);
  bool sent = false;
  if (!xcb_connection_has_error(connection)) {
    // What a window manager sends when the user closes the window.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = Atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window. The check below waits for the server's answer, so true means the event was accepted,
    // not that the program has closed.
    const xcb_void_cookie_t cookie = xcb_send_event_checked(connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                                                            reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    sent = error == nullptr;
    free(error);
  }
  xcb_disconnect(connection);
  return sent;
}

}  // namespace beamora::testing
