#pragma once
// The staged program (build/stage/bin/beamora) run by a test as a user
// would: its own Xvfb, a fresh HOME, XDG folders and TMPDIR, an argument
// vector, its console into a file, and only its own processes stopped.

#include "beamora/testing/process.h"
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/private_dbus.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::testing {

// A top-level window of the display.
struct TopWindow {
  unsigned id = 0;
  pid_t pid = 0;
  std::string name;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
};
std::vector<TopWindow> TopWindows(const std::string& display);

class StagedApp {
 public:
  // Null with `*error` when Xvfb cannot start.
  static std::unique_ptr<StagedApp> Create(std::string* error);
  ~StagedApp();

  static std::filesystem::path Program();
  // The first 16 hex digits of openssl's SHA-1 of `lines`, joined by newlines.
  static std::string Key(const std::vector<std::string>& lines);
  // The singleton semaphore `name` ("Beamora": the sub role's, "Corvane_Pod":
  // the main role's) of the program run by `uid` on `dataHome`: the scope of
  // its names is the key of the user id and the data home.
  static std::filesystem::path Semaphore(const std::string& name, uid_t uid, const std::filesystem::path& dataHome);
  const std::string& Display() const { return m_xvfb->display_name(); }
  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path DataHome() const { return m_root / "data"; }
  std::filesystem::path RuntimeDir() const { return m_root / "run"; }
  std::filesystem::path AppData() const { return DataHome() / "Corvane" / "Beamora"; }
  std::filesystem::path LogFile() const { return AppData() / "marl" / "log" / "marl.log"; }
  std::filesystem::path ProfileFolder() const { return AppData() / "marl" / "profile"; }
  // The environment every start gets (besides this process's own).
  std::vector<std::string> Environment() const;
  // One more "NAME=value" for the next starts, in place of NAME's own.
  void AddEnvironment(const std::string& entry);
  // A copy of the staged tree under Root() whose lib/ also holds
  // `libraries` (the staged files linked, the program copied, so that it
  // takes its folder for its own); the program's path, empty on failure.
  std::filesystem::path PrivateStage(const std::vector<std::filesystem::path>& libraries);

  // Starts `program` (default the staged one) with `args`; its console goes
  // to "<root>/console-<n>.log". The pid is stopped at the end unless waited for.
  pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& program = {});
  // Waits for the child to end; its exit code, -1 on a signal or time-out
  // (the wait status in `*status`, 0 on a time-out).
  int WaitExit(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr);
  // Writes a machine-scope profile value before the start.
  void SetProfile(const std::string& key, const std::string& value);
  // The agreements count as accepted: no agreement window over the page.
  void AcceptAgreements();
  // Later starts run in a private mount namespace whose system CA bundle
  // also holds `pem`, as a deployment trusts its own servers. False (nothing
  // changed) without root and unshare.
  bool TrustCa(const std::string& pem);
  // The whole screen as a PNG file; false when it could not be grabbed.
  bool SaveScreen(const std::filesystem::path& png) const;

  std::string Log() const;
  // The console output of the n-th start (from 1).
  std::string Console(int n) const;
  int LogCount(const std::string& text) const;
  bool WaitLog(const std::string& text, int count = 1,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;
  bool WaitWindow(pid_t pid, bool viewable, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;
  bool HasViewableWindow(pid_t pid) const;
  // The main window is shown at its first size and centred on the screen
  // only once its pages are built: true once it stands centred.
  bool WaitWindowPlaced(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;
  // Sends the window manager's close message (WM_DELETE_WINDOW) to the
  // program's shown main window; false when there is none.
  bool SendCloseMessage(pid_t pid) const;

 private:
  StagedApp(std::unique_ptr<XvfbServer> xvfb, std::filesystem::path root);

  // The desktop session's bus, as a user's session has one: without an
  // address the program's bus library would launch one on the display.
  PrivateDbus m_bus;
  std::unique_ptr<XvfbServer> m_xvfb;
  std::filesystem::path m_root;
  std::vector<pid_t> m_children;
  std::vector<std::string> m_extraEnvironment;
  int m_starts = 0;
  std::filesystem::path m_caBundle;
};

}  // namespace beamora::testing
