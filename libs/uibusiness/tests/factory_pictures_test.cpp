/*
 * Checks how built-in pictures are recognised by name, where their files are looked for, and that
 * the notice helper's signal delivers its record. The path test creates real folders beside the
 * executable's folder and removes those that it added, so it depends on what was there before.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include "uibusiness/pictures/factory_pictures.h"
#include "uibusiness/pictures/msg_notice_common_helper.h"

namespace {

// The whole name must match, including case, with one digit from 1 to 9: "defaultBCI10.png",
// "defaultBCI0.png" and a name with a folder in front are refused.
TEST(FactoryPictures, BuiltInNamesExactly) {
  struct Case {
    const char* name;
    bool builtIn;
  };
  const Case cases[] = {{"defaultBCI1.png", true},   {"defaultBCI5.png", true},   {"defaultBCI9.png", true},
                        {"DefaultBCI5.png", false},  {"defaultbci5.png", false},  {"defaultBCI5.PNG", false},
                        {"x/defaultBCI5.png", false}, {"defaultBCI10.png", false}, {"defaultBCI0.png", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsFactoryBuiltPicture(c.name), c.builtIn) << c.name;
}

TEST(QtConfResources, PicturePathsBesideTheExecutableFolder) {
  QDir up(QCoreApplication::applicationDirPath());
  ASSERT_TRUE(up.cdUp());
  const QString base = up.path();
  // Remembered before anything is created, so that the cleanup leaves alone the folders that were
  // already there.
  const bool existed = QFileInfo::exists(base + "/Resources");
  const bool hadCovers = QFileInfo::exists(base + "/Resources/CameraBlurCoverImg");
  const bool hadFilters = QFileInfo::exists(base + "/Resources/FilterImage");
  // The path without the picture folder can be tested only while that folder is missing; the file
  // name then stands directly below `base`.
  if (!QFileInfo::exists(base + "/Resources/CameraBlurCoverImg")) {
    EXPECT_EQ(GetFactoryBuiltPicturePath("defaultBCI1.png"), base + "/defaultBCI1.png");
  }
  ASSERT_TRUE(QDir().mkpath(base + "/Resources/CameraBlurCoverImg"));
  ASSERT_TRUE(QDir().mkpath(base + "/Resources/FilterImage"));
  EXPECT_EQ(GetFactoryBuiltPicturePath("defaultBCI1.png"), base + "/Resources/CameraBlurCoverImg/defaultBCI1.png");
  EXPECT_EQ(GetFilterImagePathFromFileName("warm", "a.png"), base + "/Resources/FilterImage/warm/a.png");
  if (!hadCovers) QDir(base + "/Resources/CameraBlurCoverImg").removeRecursively();
  // If the filter folder was there before, it must stay, so the fallback cannot be tried. Its
  // parent "Resources" existed then too, and nothing is left to clean up.
  if (hadFilters) return;
  QDir(base + "/Resources/FilterImage").removeRecursively();
  // Without the folder the path stands on the folder above the executable's.
  EXPECT_EQ(GetFilterImagePathFromFileName("warm", "a.png"), base + "/warm/a.png");
  if (!existed) {
    QDir(base + "/Resources").removeRecursively();
  }
}

// A minimal subclass whose overrides hold no notices, so the test sees just the behaviour of the
// base class.
class Notices : public MsgNoticeCommonHelper {
 public:
  using MsgNoticeCommonHelper::MsgNoticeCommonHelper;
  int GetNoticeCount() const override { return 0; }
  bool GetNotice(const QString&, MsgNoticeCommonData&) const override { return false; }
  QList<MsgNoticeCommonData> GetNotices() const override { return {}; }
  void RemoveNotice(const QString&) override {}
  void ClearNotices() override {}
};

TEST(MsgNoticeCommonHelper, SignalsCarryTheRegisteredRecord) {
  QObject parent;
  // Owned by `parent`, which deletes it at the end of the test.
  auto* notices = new Notices(&parent);
  EXPECT_EQ(notices->parent(), &parent);
  notices->Init();
  notices->Uninit();
  // QMetaType answers 0 for an unknown name. The type has to be registered before the spy is used,
  // or the spy could not store the signal's argument.
  EXPECT_NE(QMetaType::type("MsgNoticeCommonData"), 0);
  QSignalSpy spy(notices, &MsgNoticeCommonHelper::SignalMsgNotice);
  MsgNoticeCommonData data;
  data.strId = "n1";
  emit notices->SignalMsgNotice(data);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<MsgNoticeCommonData>().strId, "n1");
}

}  // namespace
