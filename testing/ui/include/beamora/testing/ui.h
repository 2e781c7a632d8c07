#pragma once
// UI test harness: a test program's main with a private home and display,
// widgets found by object-name paths, waits that keep the event loop
// running, and screenshots. Everything but UiTestMain runs on the UI thread.

#include <gtest/gtest.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/wait.h"

class QWidget;

namespace beamora::testing {

enum class UiDisplay { kOffscreen, kXvfb };

// Runs every test of the program with HOME, XDG_* and TMPDIR in a new
// temporary folder (removed afterwards) and a QApplication on the offscreen
// platform, or, for kXvfb, on a private Xvfb server started first and
// stopped by its process id at the end. Without a server every test fails
// when fixtures are required and is skipped otherwise.
int UiTestMain(int argc, char** argv, UiDisplay display);

// The display the program's tests run on (":N" under Xvfb, "" offscreen).
const std::string& UiDisplayName();

// Descendants of `root` along a path of object names "A/B/C": each name is
// searched among all descendants of the previous match (the first one);
// answers the matches of the last name, in creation order.
QList<QObject*> FindObjects(QObject* root, const QString& path);

// The n-th (from 0) widget of type T at `path` below `root`, or null.
template <typename T>
T* FindWidget(QObject* root, const QString& path, int n = 0) {
  int seen = 0;
  for (QObject* object : FindObjects(root, path)) {
    if (T* typed = qobject_cast<T*>(object)) {
      if (seen++ == n) return typed;
    }
  }
  return nullptr;
}

// WaitUntil that processes the UI thread's events (deferred deletions
// included) between looks.
bool WaitUntilUi(const std::function<bool()>& predicate, std::chrono::milliseconds limit = kDefaultWaitLimit);

// Renders `widget` (pending layout and paint events processed first) into
// <build>/screenshots/<Suite>.<Test>[.<tag>].png; answers the file's path,
// empty on failure.
QString SaveScreenshot(QWidget* widget, const QString& tag = {});
// The whole screen of the Xvfb server (empty when not under Xvfb).
QString SaveScreenScreenshot(const QString& tag = {});

// For each (object-name path, translation key): the widget exists below
// `window`, is visible, lies inside it and inside each widget between (a
// scroll area's viewport aside), shows GetTranslateResult(key) whole (its
// text fits its width, a word-wrapped label's lines its height) and its area
// in a grab of `window` holds more than one colour. A window just shown or switched may still await its size
// from the X server or its layout: the check is made again, the UI's events
// processed in between, until it holds or `settle` has passed (zero: once).
::testing::AssertionResult ExpectTextsVisible(QWidget* window,
                                              const std::vector<std::pair<QString, QString>>& texts,
                                              std::chrono::milliseconds settle = kDefaultWaitLimit);
// The same checks for every shown zx label, button and check box below
// `window` whose text was given as a translation source ("%1" of its text
// standing for the argument a label filled in); `keys` gets their keys.
::testing::AssertionResult ExpectTranslatedTextsVisible(QWidget* window, QStringList* keys = nullptr,
                                                        std::chrono::milliseconds settle = kDefaultWaitLimit);

}  // namespace beamora::testing
