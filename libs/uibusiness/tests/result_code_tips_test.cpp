/*
 * Tests the table that maps result codes to tip keys, and the functions ConvertToTip and
 * isSuccessCode. The table tests walk the rows directly, while the conversion tests search the
 * same rows with KeyOfCode and compare that plain search with what ConvertToTip returns. Texts
 * come from the zxTranslateMgr singleton, so expected texts are asked from it as well instead of
 * being written out. One test loads a language of its own into that singleton and has to put the
 * old one back, since later tests read from the same object.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "marlui/zx_translate_mgr.h"
#include "tips/result_code_tips_table.h"
#include "uibusiness/tips/result_code_tips.h"

namespace {

using uibusiness::tips::kResultCodeTipRows;
using uibusiness::tips::TipLookup;

// Builds the key from the stored length instead of scanning for the terminating zero. The table
// test checks that both give the same length.
std::string KeyOf(const uibusiness::tips::ResultCodeTipRow& row) { return std::string(row.key, row.keySize); }

// Linear search with both ends of a row included, so 902004 is found in the row 902003 to 902005.
// A code outside the rows gives an empty string. The first hit is the sole one, because the table
// test proves that rows do not overlap.
std::string KeyOfCode(int code) {
  for (const auto& row : kResultCodeTipRows) {
    if (code >= row.first && code <= row.last) return KeyOf(row);
  }
  return {};
}

QString Source(const std::string& key) {
  return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromStdString(key));
}

TEST(ResultCodeTipTableTest, MatchesTheListsCounts) {
  int codes = 0;
  std::map<std::string, int> rowsPerKey;
  std::vector<std::pair<int, int>> runs;
  std::vector<int> resultRows;
  for (std::size_t i = 0; i < std::size(kResultCodeTipRows); ++i) {
    const auto& row = kResultCodeTipRows[i];
    ASSERT_LE(row.first, row.last);
    // Each row must start after the previous one ends. That rules out duplicates and overlaps, and
    // without it the sum of codes below would count some codes twice.
    if (i > 0) {
      ASSERT_GT(row.first, kResultCodeTipRows[i - 1].last) << row.first;
    }
    // A wrong length would cut the key or run past it, and a zero byte inside the key would show
    // up here too.
    ASSERT_EQ(std::strlen(row.key), static_cast<std::size_t>(row.keySize)) << row.first;
    codes += row.last - row.first + 1;
    ++rowsPerKey[KeyOf(row)];
    if (row.first != row.last) runs.emplace_back(row.first, row.last);
    if (row.lookup == TipLookup::kResult) resultRows.push_back(row.first);
  }
  EXPECT_EQ(std::size(kResultCodeTipRows), 523u);
  // The 523 rows hold one code each, plus the extra codes of the five runs: 1 + 1 + 2 + 3 + 2 = 9,
  // which makes 532.
  EXPECT_EQ(codes, 532);
  EXPECT_EQ(rowsPerKey.size(), 500u);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{
                      {139274, 139275}, {900503, 900504}, {902003, 902005}, {902400, 902403}, {902512, 902514}}));
  EXPECT_EQ(resultRows, std::vector<int>{903107});

  std::map<std::string, int> areas;
  int placeholders = 0, shared = 0;
  std::set<std::string> onFour;
  for (const auto& [key, rows] : rowsPerKey) {
    // The area is the text before the first dot. A key without a dot would become an area of its
    // own and break the comparison below.
    ++areas[key.substr(0, key.find('.'))];
    placeholders += key.find("%1") != std::string::npos ? 1 : 0;
    shared += rows > 1 ? 1 : 0;
    if (rows == 4) onFour.insert(key);
    EXPECT_LE(rows, 4) << key;
  }
  EXPECT_EQ(areas, (std::map<std::string, int>{{"common", 65}, {"marlui", 432}, {"uibusiness", 3}}));
  EXPECT_EQ(placeholders, 13);
  // 523 rows for 500 keys leave 23 repeats. The three keys with four rows take 9 of them, so the
  // other 14 shared keys have exactly two rows each.
  EXPECT_EQ(shared, 17);
  EXPECT_EQ(onFour, (std::set<std::string>{"common.Meeting is locked", "common.Request timeout, please try again",
                                           "common.Remote busy, please try again later"}));
}

TEST(ResultCodeTipTableTest, OddKeysKeepTheirBytes) {
  const std::string fullwidthComma = "\xEF\xBC\x8C";
  EXPECT_EQ(KeyOfCode(131165), "common.Call failed" + fullwidthComma + "the called number does not exist");
  EXPECT_EQ(KeyOfCode(901335), KeyOfCode(131165));
  EXPECT_EQ(KeyOfCode(139271), "marlui.You are using \"%1\" as your microphone");
  EXPECT_EQ(KeyOfCode(139273), "marlui.You are using \"%1\" as your speaker");
  int fullwidth = 0, twoBlanks = 0, blankComma = 0;
  std::set<std::string> keys;
  // The set counts a key once however many rows share it, so the numbers below are per key and not
  // per code.
  for (const auto& row : kResultCodeTipRows) keys.insert(KeyOf(row));
  for (const std::string& key : keys) {
    fullwidth += key.find(fullwidthComma) != std::string::npos ? 1 : 0;
    twoBlanks += key.find("later,  ") != std::string::npos ? 1 : 0;
    blankComma += key.find(" ,") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(fullwidth, 1);  // one key, shared by 131165 and 901335
  EXPECT_EQ(twoBlanks, 1);
  EXPECT_EQ(blankComma, 2);
}

TEST(ConvertToTipTest, CodesWithoutRowGiveEmptyText) {
  const std::vector<int> codes = {
      // codes missing between the rows of a group
      131089, 131104, 135199, 135200, 135201, 135202, 139279, 901026, 902404, 902507,
      // one past either end of a group
      131072, 131178, 139281, 900399, 900600, 903310, 906001, 908103,
      // framework-wide codes the tips leave out
      902001, 902002, 902006, 902007, 902802,
      // success, zero, negative and the int limits
      900200, 0, -1, INT32_MIN, INT32_MAX};
  for (int code : codes) {
    EXPECT_TRUE(ConvertToTip(code).isEmpty()) << code;
    // Checked next to the tip so that an empty tip is known to come from a code without a row, not
    // from a row whose text is empty.
    EXPECT_TRUE(KeyOfCode(code).empty()) << code;
  }
}

TEST(ConvertToTipTest, RowsAndRunsGiveTheirKeys) {
  const std::vector<std::pair<int, std::string>> cases = {
      {900400, "common.Incorrect request parameters"},
      {900599, "common.Unknown Error"},
      {902003, "marlui.Unable to connect to the server, check the server configuration or try again later"},
      {902004, "marlui.Unable to connect to the server, check the server configuration or try again later"},
      {902005, "marlui.Unable to connect to the server, check the server configuration or try again later"},
      {902400, "common.Failed to estabilish the call, please try again later"},
      {902403, "common.Failed to estabilish the call, please try again later"},
      {902420, "marlui.Failed to connect with meeting"},
      {902512, "marlui.Failed to connect with meeting"},
      {902514, "marlui.Failed to connect with meeting"},
      {139274, "marlui.The audio device is abnormally connected, please plug and unplug it again"},
      {139275, "marlui.The audio device is abnormally connected, please plug and unplug it again"},
      {131073, "marlui.Camera is abnormal"},
      {908102, "marlui.No acceleration permission, please close the service and try again"},
  };
  for (const auto& [code, key] : cases) {
    // The key is checked before the text: if this fails the table differs, if just the next line
    // fails the lookup or the translation does.
    EXPECT_EQ(KeyOfCode(code), key) << code;
    EXPECT_EQ(ConvertToTip(code), Source(key)) << code;
  }
  // The code after each run has another row or none.
  for (int after : {139276, 900505, 902006, 902404, 902515}) {
    // Each value is one past the end of a run, so the value before it is the run's last code. An
    // upper bound that reached one too far would give both the same text.
    EXPECT_NE(ConvertToTip(after), ConvertToTip(after - 1)) << after;
  }
  // The placeholder stays in the returned text; filling it in is left to the caller.
  EXPECT_TRUE(ConvertToTip(135198).contains("%1"));
  EXPECT_EQ(ConvertToTip(131165), Source(KeyOfCode(131165)));
}

TEST(ConvertToTipTest, RowServedByTranslateResultTakesTheRawKeysEntry) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QJsonObject map;
  map.insert("marlui.withdraw action is out of time limit", "Too late to withdraw");
  map.insert("marlui.Camera is abnormal", "Camera broken");
  QFile file(dir.filePath("fr.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(map).toJson());
  file.close();
  zxTranslateMgr* mgr = zxTranslateMgr::GetInstance();
  // Remembered because the manager is shared by the whole test program.
  const QString lang = mgr->GetCurLangCfg();
  mgr->SetLangDir(dir.path());
  ASSERT_TRUE(mgr->SetCurLangCfg("fr"));
  // 903107 is the one row marked kResult, so its display text from fr.json comes back directly.
  EXPECT_EQ(ConvertToTip(903107), "Too late to withdraw");
  // The other rows hand back the source; its display text comes from the same map.
  EXPECT_EQ(ConvertToTip(131073), Source("marlui.Camera is abnormal"));
  EXPECT_EQ(mgr->GetTranslateResult(ConvertToTip(131073)), "Camera broken");
  // The direct neighbours of 903107 still give the source text, so the special lookup belongs to
  // that single row.
  EXPECT_EQ(ConvertToTip(903106), Source(KeyOfCode(903106)));
  EXPECT_EQ(ConvertToTip(903108), Source(KeyOfCode(903108)));
  // The folder is reset before the language, so the old language is not looked for in the
  // temporary folder.
  mgr->SetLangDir({});
  mgr->SetCurLangCfg(lang);
}

TEST(ConvertToTipTest, IsSuccessCodeOnly900200) {
  // The neighbours of 900200, and 0 and 200, which mean success elsewhere, must not count as
  // success here.
  for (const auto& [code, success] : std::vector<std::pair<int, bool>>{
           {900200, true}, {0, false}, {-1, false}, {900201, false}, {900199, false}, {200, false}}) {
    EXPECT_EQ(isSuccessCode(code), success) << code;
  }
}

TEST(ConvertToTipTest, FourThreadsAtOnce) {
  std::vector<QString> expected;
  // Filled on one thread before the others start; afterwards the threads just read it, so it needs
  // no lock.
  for (const auto& row : kResultCodeTipRows) expected.push_back(ConvertToTip(row.first));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < std::size(kResultCodeTipRows); ++i) {
          if (ConvertToTip(kResultCodeTipRows[i].first) != expected[i]) ++mismatches;
          // The code after a row may have a text only if the next row starts right there. The test
          // for the last row comes first in the condition and keeps the index inside the table.
          if (!ConvertToTip(kResultCodeTipRows[i].last + 1).isEmpty() &&
              (i + 1 == std::size(kResultCodeTipRows) || kResultCodeTipRows[i + 1].first != kResultCodeTipRows[i].last + 1))
            ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
