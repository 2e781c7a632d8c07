#pragma once
// Out-of-process crash recording. StartHandler launches the crash-handler
// program and hands it this process's fatal signals: on SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP or SIGSYS the faulting thread sends the
// signal's details to the handler over a socket, waits (at most 20 s) until
// the handler has written a minidump into "<database>/pending" and then lets
// the signal take its previous course (an earlier handler or the default
// action). The handler exits when this process has ended.
//
// One client per process: a second StartHandler is refused. Call it on the
// main thread (the alternate signal stack is set up for the calling thread).

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace crashkit {

class CrashHandlerClient {
 public:
  CrashHandlerClient();
  ~CrashHandlerClient();
  CrashHandlerClient(const CrashHandlerClient&) = delete;
  CrashHandlerClient& operator=(const CrashHandlerClient&) = delete;

  // Starts `handler` with --database=, --metrics-dir= (and --url= when not
  // empty), each annotation as --annotation=key=value, `arguments` and
  // --client-fd=3, grants it ptrace access and installs the signal handlers.
  // With `restartable` a watcher thread starts the handler again when it
  // dies, at most 3 times a minute. With `asynchronous` false it waits (at
  // most 5 s) until the handler has said it is ready. False (with Error())
  // when the handler cannot be started; the process then has no crash
  // recording.
  bool StartHandler(const std::string& handler, const std::string& database, const std::string& metricsDir,
                    const std::string& url, const std::map<std::string, std::string>& annotations,
                    const std::vector<std::string>& arguments, bool restartable, bool asynchronous);

  // Why the last StartHandler failed.
  const std::string& Error() const { return m_error; }
  // The running handler's process id (-1 before a start or while restarting).
  static pid_t HandlerPid();
  // How many times the watcher has started the handler again.
  static int RestartCount();

  // A text this process holds in the clear that no dump may carry (a key's
  // pass phrase, a token): the handler blanks every copy of it as it blanks
  // the command line and the environment. Kept from any thread, before or
  // after StartHandler; texts shorter than 4 bytes, repeats, and what no
  // longer fits in 64 KiB are not kept.
  static void AddSensitiveText(std::string_view text);

 private:
  std::string m_error;
};

}  // namespace crashkit
