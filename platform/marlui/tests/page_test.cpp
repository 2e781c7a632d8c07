/*
 * Builds a gallery page of zx widgets, shows it under a theme and checks it by widget path, by
 * size and font, and by the pixels of a screenshot. BuildPage gives the widgets their object names
 * and the test finds them by paths made of those names, so the two have to change together. The
 * theme folder must be set before the page is styled, which the fixture does ahead of each run.
 * The suite runs once per mode with the same expectations except for the background. The checks at
 * the end spoil the page step by step, so they have to stay behind those that need it whole.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include "beamora/testing/ui.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;

// A small page of every zx widget, styled like the application's pages.
std::unique_ptr<zxWidget> BuildPage(const QString& mode) {
  auto* mgr = zxTranslateMgr::GetInstance();
  // The caller owns the page alone. The widgets below get the page or one of its children as
  // parent, so Qt deletes them with it.
  auto page = std::make_unique<zxWidget>(nullptr, mode);
  page->setObjectName("PageRoot");
  auto* outer = new zxVBoxLayout(page.get());
  outer->setContentsMargins(24, 24, 24, 24);
  auto* tabs = new zxWidget(page.get());
  tabs->setObjectName("TabRow");
  auto* tabRow = new zxHBoxLayout(tabs);
  // Both tab buttons are named "ContentBtn", so a path to them needs an index: 0 is this one, 1
  // the next.
  auto* projection = new IconTextButton(tabs, "ContentBtn", "ContentSelectBoxIcon", "ContentText",
                                        mgr->GetTranslateSource("talk.Projection"), "PROJECTION");
  // The test expects the property "selected" of this first button to read "true".
  projection->SetDisabled(true);
  tabRow->addWidget(projection);
  tabRow->addWidget(new IconTextButton(tabs, "ContentBtn", "ContentByodIcon", "ContentText",
                                       mgr->GetTranslateSource("talk.BYOD"), "Byod"));
  tabRow->addStretch(1);
  auto* tip = new zxPushButton(tabs, {}, -1, "TipBtn");
  tip->setObjectName("TipBtn");
  new ToolTipButtonWrapper(tip, tabs, mgr->GetTranslateSource("talk.Discovering nearby conference room devices"));
  tabRow->addWidget(tip);
  outer->addWidget(tabs);
  // The spacers are widgets that can be found by name, not bare layout spacing, which lets the
  // test read back their height or width.
  AddVSpecing(outer, "pV16Space");
  auto* title = new zxLabel(page.get(), mgr->GetTranslateSource("marlui.Share your screen"), -1, "large");
  title->setObjectName("TitleLabel");
  outer->addWidget(title);
  AddVSpecing(outer, "pV8Space");
  auto* hint = new zxLabel(page.get(), mgr->GetTranslateSource("marlui.Enter the share code shown in the room"), -1,
                           "small");
  hint->setObjectName("HintLabel");
  outer->addWidget(hint);
  AddVSpecing(outer, "pV16Space");
  auto* form = new zxWidget(page.get());
  form->setObjectName("Form");
  auto* row = new zxHBoxLayout(form);
  auto* code = new zxLineEdit(form);
  code->setObjectName("CodeEdit");
  code->setPlaceholderText(mgr->GetTranslateSource("marlui.Share code"));
  // The stretch factor gives the spare width to the edit; the button keeps its own.
  row->addWidget(code, 1);
  AddHSpecing(row, "pH8Space");
  auto* join = new zxPushButton(form, mgr->GetTranslateSource("marlui.Join"));
  join->setObjectName("JoinBtn");
  // Set before the style sheet is applied: Qt does not look at property selectors again by itself
  // when a property changes later.
  join->setProperty("BtnType", "primary");
  row->addWidget(join);
  outer->addWidget(form);
  AddVSpecing(outer, "pV8Space");
  auto* remember = new zxCheckBox(page.get(), mgr->GetTranslateSource("marlui.Remember this room"));
  remember->setObjectName("RememberBox");
  outer->addWidget(remember);
  // Takes up the height left over, so the rows stay packed at the top.
  outer->addStretch(1);
  // The list is registered under the name that the next call asks for, so it has to come first.
  modHighDpi_RegFunc("GalleryPage", {"framebase", "combinewidgets", "projection"});
  zxSetStyleSheet(page.get(), "GalleryPage", false);
  page->resize(420, 290);
  return page;
}

// One run of the suite: the mode handed to the page and the background expected for it, written in
// lower case "#rrggbb" because QColor::name() answers that way.
struct PageMode {
  const char* mode;
  const char* background;
};

class PageTest : public ::testing::TestWithParam<PageMode> {
 protected:
  void SetUp() override { ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR)); }
};

TEST_P(PageTest, GalleryIsStyledFoundAndPhotographed) {
  auto page = BuildPage(GetParam().mode);
  page->show();
  ASSERT_TRUE(beamora::testing::WaitUntilUi([&] { return page->isVisible(); }));

  auto* join = FindWidget<zxPushButton>(page.get(), "Form/JoinBtn");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->text(), "Join");
  EXPECT_EQ(FindWidget<zxPushButton>(page.get(), "Form/NoSuchBtn"), nullptr);
  // The widget exists but is a button, so asking for a label must give null and not a wrongly cast
  // pointer.
  EXPECT_EQ(FindWidget<zxLabel>(page.get(), "Form/JoinBtn"), nullptr) << "type checked";
  ASSERT_NE(FindWidget<IconTextButton>(page.get(), "TabRow/ContentBtn", 1), nullptr);
  EXPECT_EQ(FindWidget<IconTextButton>(page.get(), "TabRow/ContentBtn")->property("selected").toString(), "true");
  // The index counts from zero among widgets of the same name. BuildPage adds "pV8Space" twice, so
  // index 1 exists and index 2 does not.
  ASSERT_NE(FindWidget<zxWidget>(page.get(), "pV8Space", 1), nullptr);
  EXPECT_EQ(FindWidget<zxWidget>(page.get(), "pV8Space", 2), nullptr);
  EXPECT_EQ(FindWidget<zxWidget>(page.get(), "pV8Space")->height(), 8);
  EXPECT_EQ(FindWidget<zxWidget>(page.get(), "pV16Space", 1)->height(), 16);
  EXPECT_EQ(FindWidget<zxWidget>(page.get(), "Form/pH8Space")->width(), 8);
  auto* title = FindWidget<zxLabel>(page.get(), "TitleLabel");
  ASSERT_NE(title, nullptr);
  // Compared with each other and not with fixed sizes, so a theme may change both fonts as long as
  // large stays above small.
  EXPECT_GT(title->font().pixelSize(), FindWidget<zxLabel>(page.get(), "HintLabel")->font().pixelSize());

  const QString path = SaveScreenshot(page.get(), GetParam().mode);
  ASSERT_FALSE(path.isEmpty());
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // The page has margins of 24 pixels, so (2, 2) shows nothing but its background.
  EXPECT_EQ(QColor(shot.pixel(2, 2)).name(), GetParam().background) << "page background";
  const QPoint joinCentre = join->mapTo(page.get(), join->rect().center());
  // Samples near the button's top edge, above the text, and at half width, away from the corners.
  // With a height of 32 the centre row is 15, and 15 - 16 + 3 gives row 2.
  EXPECT_EQ(QColor(shot.pixel(joinCentre.x(), joinCentre.y() - join->height() / 2 + 3)).name(), "#2f6fec")
      << "primary button background";
  // Texts are named by their translation keys, the ones BuildPage used, and a path without an
  // index means the first match.
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(page.get(), {{"TabRow/ContentBtn/ContentText", "talk.Projection"},
                                                                  {"TitleLabel", "marlui.Share your screen"},
                                                                  {"HintLabel", "marlui.Enter the share code shown in the room"},
                                                                  {"Form/JoinBtn", "marlui.Join"},
                                                                  {"RememberBox", "marlui.Remember this room"},
                                                                  {"Form/CodeEdit", ""}}));
  // A text that does not fit, a hidden widget and a wrong text are caught.
  auto* hint = FindWidget<zxLabel>(page.get(), "HintLabel");
  // Too narrow for the sentence, while the key stays right, so only the fit can make the check
  // fail.
  hint->setFixedWidth(40);
  // Looked at once: each is false for good.
  constexpr std::chrono::milliseconds kOnce{0};
  EXPECT_FALSE(beamora::testing::ExpectTextsVisible(
      page.get(), {{"HintLabel", "marlui.Enter the share code shown in the room"}}, kOnce));
  EXPECT_FALSE(beamora::testing::ExpectTextsVisible(page.get(), {{"TitleLabel", "marlui.Another text"}}, kOnce));
  // The title still carries the right text, so being hidden is the one reason left for the check
  // to fail.
  title->hide();
  EXPECT_FALSE(beamora::testing::ExpectTextsVisible(page.get(), {{"TitleLabel", "marlui.Share your screen"}}, kOnce));
  page->close();
}

INSTANTIATE_TEST_SUITE_P(Modes, PageTest, ::testing::Values(PageMode{"Light", "#ffffff"}, PageMode{"Dark", "#1f2023"}));

}  // namespace
