/*
 * Checks how a JSON file on disk becomes a list of module names, by writing each case's bytes to a
 * temporary folder and comparing the names and the found flag that the reader gives back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/ui_module_init.h"

namespace {

// The file is closed when it goes out of scope, so its content is on disk before the path is read.
// Each case overwrites the one before.
QString WriteList(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("module_list.json"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(content);
  return path;
}

}  // namespace

TEST(ModuleList, ElementsConvertibleToTextBecomeNames) {
  QTemporaryDir dir;
  struct Case {
    QByteArray content;
    QStringList names;
  };
  const Case cases[] = {
      {R"(["plugin_a", 1, true, {"x": 1}, null])", {"plugin_a", "1", "true"}},
      {R"({"plugin": "x"})", {}},
      {R"([])", {}},
      {"not json", {}},
      {R"(["../x"])", {"../x"}},  // the plug-in manager refuses it
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so the reader has to set it. It tells whether
    // the file exists, not whether it parses: "not json" still gives true.
    bool found = false;
    EXPECT_EQ(ReadModuleList(WriteList(dir, c.content), &found), c.names) << c.content.constData();
    EXPECT_TRUE(found);
  }
  bool found = true;
  EXPECT_TRUE(ReadModuleList(dir.filePath(QStringLiteral("absent.json")), &found).isEmpty());
  EXPECT_FALSE(found);
}
