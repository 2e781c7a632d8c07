// The file chooser's model, delegate and tiles over a real list widget.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/zx_event_bus.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/file_choose/file_choose_list.h"

namespace {

using namespace beamora::testing;
using uibusiness::common::FileDialogKind;
using uibusiness::common::FileDialogRequest;

// Puts the real list widget, delegate and model together and writes eight pictures to disk, three
// more than the model takes. File dialogs do not open: a hook answers them with the paths a test
// has set. After SetUp the list shows the add tile alone.
class FileChooseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(600, 140);
    list.setFlow(QListView::LeftToRight);
    list.setSpacing(6);
    // Fixes the size of the image tiles through style properties, so that the loading test can
    // compare the pixmap with 96 x 72.
    list.setStyleSheet(QStringLiteral(
        "ImageFileListItemWidget { qproperty-pixmap_width: 96; qproperty-pixmap_height: 72; }"
        "#AddFileBtn { min-width: 96px; min-height: 72px; }"
        "#ImageFileLoadFailedWidget { background: #f3d6d6; }"));
    list.SetDelegate(&delegate);
    model.SetMaxCount(5);
    model.SetFileType(FileChooseImageFiles);
    list.SetModel(&model);
    model.Init();
    for (int i = 0; i < 8; ++i) {
      const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
      QImage image(64, 48, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(i * 40, 200, 220));
      image.save(path);
      pictures.append(path);
    }
  }
  // The hook holds a pointer to this fixture and would outlive it.
  void TearDown() override { uibusiness::common::SetFileDialogHook({}); }

  // Answers the next file dialogs with `answer`, recording what was asked.
  void Answer(QStringList answer) {
    // The answer is copied into the hook and stays in force for each further dialog until Answer
    // is called again.
    uibusiness::common::SetFileDialogHook([this, answer](const FileDialogRequest& request) {
      asked.append(request);
      return answer;
    });
  }
  // Turns the rows into numbers: 0 for the add tile, 2 for an image tile, -1 for anything else,
  // including a row without a widget. Three pictures with room left give 2, 2, 2, 0.
  QList<int> TileTypes() const {
    QList<int> types;
    for (int row = 0; row < list.count(); ++row) {
      zxViewItemWidget* tile = list.ItemWidgetAt(row);
      types.append(qobject_cast<AddFileItemWidget*>(tile) ? 0 : qobject_cast<ImageFileListItemWidget*>(tile) ? 2 : -1);
    }
    return types;
  }
  // Looks the button up at each click, since the add tile comes and goes with the content of the
  // list. The ASSERT ends just this helper, not the test that called it.
  void ClickAdd() {
    auto* button = FindWidget<QPushButton>(&list, QStringLiteral("AddFileItemWidget/AddFileBtn"));
    ASSERT_NE(button, nullptr);
    button->click();
  }

  QTemporaryDir dir;
  QStringList pictures;
  zxListWidget list;
  FileChooseListDelegate delegate;
  // Takes the address of `list`, so it must stay declared after it; it is then also destroyed
  // before the list.
  FileChooseListDataModel model{&list};
  QList<FileDialogRequest> asked;
};

TEST_F(FileChooseListTest, AtMostFiveImagesAndTheAddTileWhileThereIsRoom) {
  EXPECT_EQ(TileTypes(), QList<int>({0}));
  // Three places or more: a dialog for several files; the rest is refused.
  Answer({pictures[0], pictures[1], pictures[2]});
  ClickAdd();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].kind, FileDialogKind::kOpenFiles);
  EXPECT_TRUE(asked[0].filter.endsWith(QStringLiteral(" (*.png;*.jpg;*.bmp)")));
  EXPECT_EQ(TileTypes(), QList<int>({2, 2, 2, 0}));
  // Capturing starts here so that the one refusal of the second dialog is counted. Three files are
  // in the list and the limit is five: pictures 3 and 4 fit, and picture 5 is refused and logged.
  UiLogCapture log;
  Answer({pictures[3], pictures[4], pictures[5]});
  ClickAdd();
  EXPECT_EQ(model.GetFileList(), pictures.mid(0, 5));
  // With five pictures the add tile is gone.
  EXPECT_EQ(TileTypes(), QList<int>({2, 2, 2, 2, 2}));
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "FileChooseListDataModel",
                           "AddFile:ignore add file because of max count:file[" + pictures[5].toStdString() + "]."),
            1);
  // One place left: the single-file dialog.
  model.RemoveFiles({pictures[4]});
  Answer({pictures[6]});
  ClickAdd();
  EXPECT_EQ(asked.last().kind, FileDialogKind::kOpenFile);
  EXPECT_EQ(model.GetFileList().last(), pictures[6]);
  // A screenshot into a full list is refused the same way.
  model.ReceiveScreenShotImageFile(pictures[7]);
  EXPECT_FALSE(model.GetFileList().contains(pictures[7]));
}

TEST_F(FileChooseListTest, DuplicatesAreRefusedCaseSensitively) {
  // The repeated path is dropped, but the same path in capitals counts as another file, so three
  // paths give two entries.
  model.AddFiles({pictures[0], pictures[0], pictures[0].toUpper()});
  EXPECT_EQ(model.GetFileList(), QStringList({pictures[0], pictures[0].toUpper()}));
}

TEST_F(FileChooseListTest, CancelledDialogs) {
  QSignalSpy cleared(&model, &zxListDataModel::SignalCleared);
  // Four files leave one place, which brings up the single-file dialog at the next click.
  model.AddFiles(pictures.mid(0, 4));
  // Forgets the signals caused by filling the list, so the counts below belong to the cancelled
  // dialog.
  cleared.clear();
  Answer({});
  ClickAdd();  // single: nothing rebuilt
  EXPECT_EQ(cleared.count(), 0);
  // Three files leave two places, so the next click asks for several files and takes the other way
  // through the model.
  model.RemoveFiles({pictures[3]});
  cleared.clear();
  ClickAdd();  // several: rebuilt unchanged
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(model.GetFileList(), pictures.mid(0, 3));
}

TEST_F(FileChooseListTest, OtherFileKindsHaveNoTilesAndTheAllFilesFilter) {
  model.SetFileType(FileChooseAllFiles);
  model.AddFiles({pictures[0]});
  EXPECT_EQ(model.GetFileItemWidgetDataType(), FileChooseFileItem);
  // The file was added but has no tile: the delegate creates none for this kind, and the row of
  // the add tile is the one that remains.
  EXPECT_EQ(TileTypes(), QList<int>({0}));
  EXPECT_TRUE(model.GetOpenFileFilter().endsWith(QStringLiteral(" (*)")));
  EXPECT_TRUE(delegate.FunNames() == QStringList({"FileChooseListDelegate#CreatAddFileItemWidget",
                                                  "FileChooseListDelegate#CreatImageFileChooseItemWidget",
                                                  "FileChooseListDelegate#CreatImageFileDefaultItemWidget"}));
  // A type without a registered creator gives an empty function, which the caller can test before
  // calling it.
  EXPECT_FALSE(delegate.GetCreateFun(QVariant(5)));
}

TEST_F(FileChooseListTest, ImageTilesLoadRemoveAndOpen) {
  const QString missing = dir.filePath(QStringLiteral("missing.png"));
  // The missing file stands between two good ones, so its failure must not stop the picture after
  // it from loading.
  model.AddFiles({pictures[0], missing, pictures[1]});
  list.show();
  // Loading ends some time after the list is shown, so the states are polled. The tiles are
  // fetched anew in each round, and a row that has no image tile yet counts as not ready.
  ASSERT_TRUE(WaitUntilUi([&] {
    auto* first = qobject_cast<ImageFileListItemWidget*>(list.ItemWidgetAt(0));
    auto* second = qobject_cast<ImageFileListItemWidget*>(list.ItemWidgetAt(1));
    return first && second && first->state() == ImageFileListItemWidget::Done &&
           second->state() == ImageFileListItemWidget::Failed;
  }));
  auto* first = qobject_cast<ImageFileListItemWidget*>(list.ItemWidgetAt(0));
  auto* label = FindWidget<QLabel>(first, QStringLiteral("ImageFilePixmap"));
  ASSERT_NE(label, nullptr);
  // The picture of 64 x 48 is enlarged by 1.5 to the size set in the style sheet; both have the
  // ratio 4:3, so nothing is cut or left blank.
  EXPECT_EQ(label->pixmap()->size(), QSize(96, 72));
  ASSERT_TRUE(WaitUntilUi([&] {
    auto* third = qobject_cast<ImageFileListItemWidget*>(list.ItemWidgetAt(2));
    return third && third->state() == ImageFileListItemWidget::Done;
  }));
  SaveScreenshot(&list, QStringLiteral("tiles"));

  // Open: the event names the file and the tile.
  QObject context;
  QList<PictureLoaclData> opened;
  ZXEventBus::EventBus::getInstance()->subscribeEvt(QStringLiteral("open_local_picture_event"), &context,
                                                     [&](const ZXEventBus::Event& e) {
                                                       opened.append(e.getParameter().value<PictureLoaclData>());
                                                     });
  first->OpenFile();
  ASSERT_TRUE(WaitUntilUi([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].strFilePath, pictures[0]);
  EXPECT_EQ(opened[0].pSender, first);

  // Remove through the tile's button.
  auto* remove = FindWidget<QPushButton>(first, QStringLiteral("ImageFileRemoveBtn"));
  ASSERT_NE(remove, nullptr);
  // Removes the entry by way of the tile's own button, and the other two keep their order. `first`
  // is not touched after this, as its row has left the list.
  remove->click();
  EXPECT_EQ(model.GetFileList(), QStringList({missing, pictures[1]}));
}

TEST_F(FileChooseListTest, WrongOperationsAndEmptyScreenshotPathsAreLoggedAndDropped) {
  UiLogCapture log;
  // An operation the model does not know is logged and changes nothing, and an empty screenshot
  // path is treated the same way.
  model.OnItemOperation(0, QVariant(QStringLiteral("nonsense")));
  model.ReceiveScreenShotImageFile(QString());
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "FileChooseListDataModel", "OnItemOperation: something must be wrong!"), 1);
  EXPECT_EQ(log.CountExact(marlui::log::kWarning, "FileChooseListDataModel",
                           "ReceiveScreenShotImageFile:Screenshot path transfer error."),
            1);
  model.ReceiveScreenShotImageFile(pictures[2]);
  // The valid path is the sole entry, which shows that neither of the two wrong calls added
  // anything and that the model still takes files.
  EXPECT_EQ(model.GetFileList(), QStringList({pictures[2]}));
}

TEST(FileChooseSortOrderTest, BuiltInPictureNumbers) {
  // The number is the run of digits between "customization_top_" and the next dot, so
  // "customization_top_12.blur.png" gives 12. Without digits, with another prefix or with a
  // capital C the answer is -1.
  const std::pair<const char*, int> rows[] = {
      {"customization_top_3.png", 3},       {"customization_top_12.blur.png", 12}, {"customization_top_x.png", -1},
      {"customization_top_.png", -1},       {"other_3.png", -1},                   {"Customization_top_3.png", -1},
  };
  for (const auto& [name, number] : rows) EXPECT_EQ(GetImageSortOrderNum(QString::fromLatin1(name)), number) << name;
}

}  // namespace
