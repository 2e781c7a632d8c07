#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>

#include "marlui/zx_text_widgets.h"

namespace {

// Outside texts (room names, messages) must show literally everywhere.
TEST(TextWidgetsTest, OutsideTextIsNeverReadAsMarkup) {
  const QString outside = "<b>Room</b> <img src=x> & <a href='http://x'>link</a>";
  TextBrowser browser;
  browser.setText(outside);
  EXPECT_EQ(browser.toPlainText(), outside);
  EXPECT_FALSE(browser.openExternalLinks());
  browser.setHtml("<b>Agreement</b>");
  EXPECT_EQ(browser.toPlainText(), "Agreement") << "rich text only when asked for";

  zxTextEdit edit(nullptr, outside);
  EXPECT_EQ(edit.toPlainText(), outside);
  EXPECT_FALSE(edit.acceptRichText());

  // What Qt's tool tip would render from the escaped form is the text itself.
  QTextDocument rendered;
  rendered.setHtml(zxToolTip::Escaped(outside));
  EXPECT_EQ(rendered.toPlainText(), outside);
  EXPECT_TRUE(Qt::mightBeRichText(zxToolTip::Escaped("plain")));
  EXPECT_TRUE(zxToolTip::Escaped("").isEmpty());
}

TEST(TextWidgetsTest, TypePropertyFromTheConstructor) {
  CBackGroundWidget background(nullptr, -1, "CBackGroundWidget");
  zxComboBox combo(nullptr, -1, "medium");
  EXPECT_EQ(background.property("type").toString(), "CBackGroundWidget");
  EXPECT_EQ(combo.property("type").toString(), "medium");
}

}  // namespace
