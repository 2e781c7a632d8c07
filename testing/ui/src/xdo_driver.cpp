/*
 * Turns each input action into one xdotool process on the chosen display, and reads single pixels
 * of saved pictures. The action methods only build arguments; Run starts the process, waits up to
 * m_limit and wants exit code 0. Success does not mean that the application has handled the input,
 * so a test must still wait for the effect.
 */
#include "beamora/testing/xdo_driver.h"

#include <sys/wait.h>

#include <QImage>
#include <QStandardPaths>

#include "beamora/testing/process.h"
#include "beamora/testing/ui.h"

namespace beamora::testing {

XdoDriver::XdoDriver(std::string display) : m_display(display.empty() ? UiDisplayName() : std::move(display)) {}

bool XdoDriver::Available() { return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(); }

bool XdoDriver::Run(std::vector<std::string> arguments) {
  if (m_display.empty() || !Available()) return false;
  arguments.insert(arguments.begin(), "xdotool");
  const pid_t pid = SpawnLogged(arguments, {}, {"DISPLAY=" + m_display});
  if (pid <= 0) return false;
  int status = 0;
  if (!WaitForExit(pid, m_limit, &status)) {
    // A child past its limit could still send input into later steps.
    StopChild(pid, std::chrono::seconds(1));
    return false;
  }
  // A child ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XdoDriver::MouseMove(int x, int y) { return Run({"mousemove", std::to_string(x), std::to_string(y)}); }
bool XdoDriver::MouseDown(int button) { return Run({"mousedown", std::to_string(button)}); }
bool XdoDriver::MouseUp(int button) { return Run({"mouseup", std::to_string(button)}); }
bool XdoDriver::Click(int button) { return Run({"click", std::to_string(button)}); }
bool XdoDriver::DoubleClick(int button) {
  // One process sends both clicks 40 ms apart; two runs could miss the double-click time.
  return Run({"click", "--repeat", "2", "--delay", "40", std::to_string(button)});
}
bool XdoDriver::Key(const std::string& keys) { return Run({"key", "--clearmodifiers", keys}); }
// "--" ends the options, so a text such as "-5" is typed and not parsed.
bool XdoDriver::Type(const std::string& text) { return Run({"type", "--delay", "10", "--", text}); }

std::optional<QColor> PixelOfPicture(const QString& png, int x, int y) {
  const QImage image(png);
  if (image.isNull() || !image.valid(x, y)) return std::nullopt;
  return image.pixelColor(x, y);
}

}  // namespace beamora::testing
