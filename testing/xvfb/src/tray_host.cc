/*
 * Runs trayer as a child process on one X display and counts it as ready once a window owns the
 * _NET_SYSTEM_TRAY_S0 selection. Start spawns the child and polls SelectionOwner; the TrayHost it
 * returns keeps the pid and display name. OwnerWindow asks the X server afresh, and Stop, also run
 * by the destructor, ends the child.
 */
#include "beamora/testing/tray_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

extern char** environ;

namespace beamora::testing {
namespace {

// Opens its own connection for each query. The result 0 means no owner, but also an unreachable
// display or a missing reply.
xcb_window_t SelectionOwner(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return 0;
  }
  const char* name = "_NET_SYSTEM_TRAY_S0";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_window_t owner = 0;
  if (atom) {
    if (auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
      owner = reply->owner;
      free(reply);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return owner;
}

}  // namespace

std::unique_ptr<TrayHost> TrayHost::Start(const std::string& display, std::string* error, int timeout_ms) {
  // A tray that is just going away still owns the selection for a moment; a
  // trayer started then gives up at once.
  WaitUntil([&] { return SelectionOwner(display) == 0; }, std::chrono::milliseconds(timeout_ms));
  std::vector<std::string> env = {"DISPLAY=" + display, "NO_AT_BRIDGE=1"};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "NO_AT_BRIDGE=", 13) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // envp points into the strings of env, so env must stay unchanged until the spawn is done.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("trayer"), const_cast<char*>("--edge"), const_cast<char*>("top"),
                  const_cast<char*>("--align"), const_cast<char*>("right"), const_cast<char*>("--widthtype"),
                  const_cast<char*>("request"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "trayer", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = "trayer cannot be started (is it installed?)";
    return nullptr;
  }
  // The host takes the pid before the wait, so the failure return below stops the child through
  // the destructor.
  std::unique_ptr<TrayHost> host(new TrayHost(pid, display));
  // The wait also ends when WaitForExit reports true, so its success alone does not prove there is
  // a tray; the owner is therefore asked for once more.
  if (!WaitUntil([&] { return SelectionOwner(display) != 0 || WaitForExit(pid, std::chrono::milliseconds(0)); },
                 std::chrono::milliseconds(timeout_ms)) ||
      SelectionOwner(display) == 0) {
    if (error) *error = "trayer took no tray selection on " + display;
    return nullptr;
  }
  return host;
}

TrayHost::~TrayHost() { Stop(); }

unsigned long TrayHost::OwnerWindow() const { return SelectionOwner(display_); }

// Resetting pid_ makes a second call, such as the destructor's, do nothing.
void TrayHost::Stop() {
  if (pid_ > 0) StopChild(pid_, std::chrono::seconds(3));
  pid_ = -1;
}

}  // namespace beamora::testing
