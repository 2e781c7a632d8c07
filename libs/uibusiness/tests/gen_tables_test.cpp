/*
 * Runs the table generator script as a separate process on small hand-written lists and checks
 * that it accepts the sound one and refuses the others by its exit code. The cases share one
 * temporary directory: each pass overwrites list.txt and names the same out.h.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

namespace {

// The generator refuses what it cannot read exactly, so a bad list never
// becomes a table.
TEST(GenTablesTest, RefusesBadLists) {
  struct Case {
    const char* name;
    const char* mode;
    QByteArray list;
    bool ok;
  };
  const QByteArray regionsHeader =
      "*Table 1: x*\n| # | `actionName` | `widgetType` | `buttonName` | `text` key | other fields |\n|---|---|---|---|---|---|\n";
  const std::vector<Case> cases = {
      {"good tips", "tips", "**G**\n- 1: \"common.A\"\n- 2 to 3: \"common.B \"q\" c\"\n", true},
      {"unreadable row", "tips", "- one: \"common.A\"\n", false},
      {"duplicate code", "tips", "- 1: \"common.A\"\n- 1: \"common.B\"\n", false},
      {"overlapping run", "tips", "- 1 to 5: \"common.A\"\n- 4: \"common.B\"\n", false},
      {"unknown text after the key", "tips", "- 1: \"common.A\" (served by something else)\n", false},
      {"no key", "tips", "- 1: common.A\n", false},
      {"unknown field word", "regions", regionsHeader + "| 1 | \"a\" | — | — | — | `colour` \"red\" |\n", false},
      {"table of the wrong size", "regions", regionsHeader + "| 1 | \"a\" | — | — | — | — |\n", false},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile list(dir.filePath("list.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(c.list);
    // Closing flushes the buffered text to disk, so the generator started below reads the whole
    // list.
    list.close();
    QProcess p;
    p.start(UIBUSINESS_PYTHON, {UIBUSINESS_GEN_TABLES, c.mode, list.fileName(), dir.filePath("out.h")});
    ASSERT_TRUE(p.waitForFinished(30000));
    // The left side is a bool, so a refusal (non-zero exit) must meet ok == false. The generator's
    // error text appears only on a mismatch.
    EXPECT_EQ(p.exitCode() == 0, c.ok) << p.readAllStandardError().toStdString();
  }
  // Shows that the output still exists after the refused runs that follow the good first case.
  QFile out(dir.filePath("out.h"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
}

}  // namespace
