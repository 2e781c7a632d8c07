/*
 * Runs the framework for one test inside a temporary folder. The constructor points the paths
 * there and creates Entry2, Start begins it and waits for the answer, and the destructor stops and
 * destroys it. Two flags keep Stop and Destroy from acting twice, so a test may call them early.
 */
#include "beamora/testing/ui_framework.h"

#include <QDir>

#include "beamora/testing/ui.h"
#include "marl/entry2/entry2.h"

namespace beamora::testing {

using marl::entry2::Entry2;

UiFramework::UiFramework() {
  const std::string work = m_dir.path().toStdString();
  Entry2::SetAppWorkPath(work);
  Entry2::SetAppAssetsPath(work);
  marl::base::profile::SetProfileFolder(QDir(m_dir.path()).filePath(QStringLiteral("profile")).toStdString());
  Entry2::Create();
}

UiFramework::~UiFramework() {
  Stop();
  Destroy();
}

::testing::AssertionResult UiFramework::Start(std::chrono::milliseconds limit) {
  // The callback shares ownership, so an answer that comes after the wait has timed out still
  // writes to live memory.
  auto answer = std::make_shared<std::atomic<int>>(0);
  auto message = std::make_shared<std::string>();
  Entry2::Start("", [answer, message](int code, const std::string& text) {
    *message = text;
    // Stored after the text: whoever sees a non-zero code also sees its message.
    answer->store(code);
  });
  if (!WaitUntilUi([&] { return answer->load() != 0; }, limit)) {
    return ::testing::AssertionFailure() << "the framework did not answer Start";
  }
  if (answer->load() != 900200) {
    return ::testing::AssertionFailure() << "Start answered " << answer->load() << " " << *message;
  }
  m_started = true;
  // A discovery panel searches as soon as it is built: its queries stay on
  // loopback.
  marl::base::profile::ProfileSet("cast_transfer.mdns.group", std::string("127.0.0.1"));
  return ::testing::AssertionSuccess();
}

void UiFramework::Stop() {
  if (!m_started) return;
  m_started = false;
  Entry2::Stop();
}

void UiFramework::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  Entry2::Destroy();
}

}  // namespace beamora::testing
