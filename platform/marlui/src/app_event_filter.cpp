/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal AppShouldExit. The handler only writes the
 * signal number to a pipe; a socket notifier on the read end wakes the event loop, where ordinary
 * code may run. The two native event filters let every event through.
 */
#include "marlui/app_event_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "marlui/log.h"

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signo) {
  const char byte = static_cast<char>(signo);
  // Nothing else is safe in a signal handler; a full pipe drops the byte.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

AppEventFilter* AppEventFilter::Instance() {
  static AppEventFilter* instance = new AppEventFilter;
  return instance;
}

void AppEventFilter::Init() { Instance()->Install(); }

void AppEventFilter::Install() {
  if (m_notifier) return;
  // Non-blocking on both ends: the handler cannot hang on a full pipe, and the read loop below
  // stops once the pipe is empty.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    MARLUI_LOG_ERROR("AppEventFilter", "no pipe for termination signals");
    return;
  }
  m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    ssize_t n;
    // Signals that arrive together give one AppShouldExit, and the log names the last.
    int last = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) last = bytes[n - 1];
    MARLUI_LOG_INFO("AppEventFilter", "termination signal {}", last);
    emit AppShouldExit();
  });
  // Installed last, when the pipe the handler writes to exists.
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
}

bool AppNativeEventFilter::nativeEventFilter(const QByteArray&, void*, long*) { return false; }
bool ThemeNativeEventFilter::nativeEventFilter(const QByteArray&, void*, long*) { return false; }
