/*
 * Shows a limited list of chosen files as tiles and lets the user add, remove and open them. The
 * model keeps the paths and rebuilds its items after a change; the delegate picks a tile widget
 * for each item's type. Tiles never touch the model: they emit an operation in a QVariant, which
 * comes back through the list widget to OnItemOperation and DoAction. Image tiles get their
 * pictures from the shared load queue, whose signal names the finished key. A separate function
 * reads the sort number out of a built-in picture's name.
 */
#include "uibusiness/file_choose/file_choose_list.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "marlui/load_image_queue.h"
#include "marlui/log.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/pictures/factory_pictures.h"

namespace {

constexpr const char* kTag = "FileChooseListDataModel";

// Two steps: the key is turned into its source text, and that into the translated result.
QString Translated(const QString& keyOrText) {
  auto* mgr = zxTranslateMgr::GetInstance();
  return mgr->GetTranslateResult(mgr->GetTranslateSource(keyOrText));
}

// An empty tip stays empty and skips the translation lookup.
QString TranslatedTip(const QString& text) { return text.isEmpty() ? QString() : Translated(text); }

}  // namespace

void RegisterFileChooseMetaTypes() {
  // The static initialiser runs the registration once, however many models are created.
  static const bool done = [] {
    qRegisterMetaType<FileChooseListItemWidgetData>("FileChooseListItemWidgetData");
    qRegisterMetaType<FileChooseListItemWidgetOperate>("FileChooseListItemWidgetOperate");
    qRegisterMetaType<PictureLoaclData>("PictureLoaclData");
    return true;
  }();
  Q_UNUSED(done);
}

// ---- the model

FileChooseListDataModel::FileChooseListDataModel(zxListWidget* list) : zxListDataModel(nullptr) {
  // Done before connecting, so the types are known to Qt when operations arrive in a QVariant.
  RegisterFileChooseMetaTypes();
  if (list) connect(list, &zxListWidget::ItemUserOperationSignals, this, &FileChooseListDataModel::OnItemOperation);
}

// Rebuilds all items from m_files; nothing is updated in place.
void FileChooseListDataModel::ResetModel() {
  Clear();
  QList<QVariant> items;
  for (const QString& file : m_files) {
    FileChooseListItemWidgetData data;
    data.eItemType = m_fileType == FileChooseImageFiles ? FileChooseImageItem : FileChooseFileItem;
    data.strFilePath = file;
    items.append(QVariant::fromValue(data));
  }
  // One default-constructed item closes the list while there is room. With a limit of 3, two files
  // give three items, and three files also give three, as the extra one is dropped.
  if (m_files.size() < m_maxCount) items.append(QVariant::fromValue(FileChooseListItemWidgetData{}));
  AppendItems(items);
}

// Only changes m_files; the caller must run ResetModel to make the change show. Files over the
// limit and duplicates are logged and skipped.
void FileChooseListDataModel::AddFile(const QString& path) {
  if (m_files.size() >= m_maxCount) {
    MARLUI_LOG_INFO(kTag, "{}:ignore add file because of max count:file[{}].", "AddFile", path);
    return;
  }
  // Paths are compared as plain text, so two spellings of one file count as two files.
  if (m_files.contains(path, Qt::CaseSensitive)) {
    MARLUI_LOG_INFO(kTag, "{}:ignore add file because of has existed :file[{}].", "AddFile", path);
    return;
  }
  m_files.append(path);
}

// Adds everything first and rebuilds once. If five paths arrive with room for two, the first two
// new ones are kept.
void FileChooseListDataModel::AddFiles(const QStringList& paths) {
  for (const QString& path : paths) AddFile(path);
  ResetModel();
}

void FileChooseListDataModel::RemoveFiles(const QStringList& paths) {
  // Removing one match is enough, because AddFile lets no path in twice.
  for (const QString& path : paths) m_files.removeOne(path);
  ResetModel();
}

void FileChooseListDataModel::ChooseFile() {
  const QString caption = Translated(QStringLiteral("common.Open file"));
  // With a single free place the dialog allows just one file; with a limit of 5 and 4 files held,
  // 5 - 4 is 1. Otherwise several can be picked, and AddFile drops what exceeds the limit.
  if (m_maxCount - m_files.size() == 1) {
    const QString file = uibusiness::common::GetOpenFileName(nullptr, caption, QString(), GetOpenFileFilter());
    if (file.isEmpty()) {
      MARLUI_LOG_INFO(kTag, "{}:not selected file.", "ChooseFile");
      return;
    }
    MARLUI_LOG_INFO(kTag, "{}:selected file[{}].", "ChooseFile", file);
    AddFiles({file});
    return;
  }
  // Cancelling gives an empty list, which adds nothing but still rebuilds the items.
  const QStringList files = uibusiness::common::GetOpenFileNames(nullptr, caption, QString(), GetOpenFileFilter());
  MARLUI_LOG_INFO(kTag, "{}:selected {} file.", "ChooseFile", files.size());
  AddFiles(files);
}

QString FileChooseListDataModel::GetOpenFileFilter() const {
  if (m_fileType == FileChooseImageFiles) return Translated(QStringLiteral("common.Image")) + QStringLiteral(" (*.png;*.jpg;*.bmp)");
  return Translated(QStringLiteral("uibusiness.All files")) + QStringLiteral(" (*)");
}

FileChooseItemType FileChooseListDataModel::GetFileItemWidgetDataType() const {
  return m_fileType == FileChooseImageFiles ? FileChooseImageItem : FileChooseFileItem;
}

// Does not open anything itself: the path and the sending widget go out on the event bus for a
// listener to handle.
void FileChooseListDataModel::OpenFile(const QString& path, QWidget* sender) {
  if (path.isEmpty()) return;
  ZXEventBus::Event event(QStringLiteral("open_local_picture_event"));
  event.setParameter(QVariant::fromValue(PictureLoaclData{path, sender}));
  event.dispatch();
}

// Takes the same way in as chosen files, so the limit and the duplicate check apply to screenshots
// too.
void FileChooseListDataModel::ReceiveScreenShotImageFile(const QString& path) {
  if (path.isEmpty()) {
    MARLUI_LOG_WARN(kTag, "{}:Screenshot path transfer error.", "ReceiveScreenShotImageFile");
    return;
  }
  MARLUI_LOG_INFO(kTag, "{}:Screenshot path transfer file[{}].", "ReceiveScreenShotImageFile", path);
  AddFiles({path});
}

// The index argument is ignored; the operation itself carries the path it is about.
void FileChooseListDataModel::OnItemOperation(int, const QVariant& data) {
  if (!data.canConvert<FileChooseListItemWidgetOperate>()) {
    MARLUI_LOG_WARN(kTag, "{}: something must be wrong!", "OnItemOperation");
    return;
  }
  DoAction(data.value<FileChooseListItemWidgetOperate>());
}

void FileChooseListDataModel::DoAction(const FileChooseListItemWidgetOperate& operate) {
  MARLUI_LOG_INFO(kTag, "{}:do action: eOperateType[{}],file[{}].", "DoAction", operate.eOperateType, operate.strFilePath);
  // Other operations, such as FileChooseOpSelect, are logged and leave the list unchanged.
  switch (operate.eOperateType) {
    case FileChooseOpChoose: ChooseFile(); break;
    case FileChooseOpRemove: RemoveFiles({operate.strFilePath}); break;
    case FileChooseOpOpen: OpenFile(operate.strFilePath, operate.pSender); break;
    default: break;
  }
}

// ---- the delegate

FileChooseListDelegate::FileChooseListDelegate(QObject* parent) : zxListWidgetDelegate(parent) {
  // During construction metaObject() resolves to this class, so a derived delegate gets the same
  // base name here.
  const QString base = QString::fromLatin1(metaObject()->className());
  m_names = QStringList{base + QStringLiteral("#CreatAddFileItemWidget"), base + QStringLiteral("#CreatImageFileChooseItemWidget"),
             base + QStringLiteral("#CreatImageFileDefaultItemWidget")};
  // GetCreateFun picks from this list by index, so its order must match the cases there and the
  // names above. The widgets start without a parent and with id -1.
  m_creators = {
      [] { return new AddFileItemWidget(nullptr, -1, QStringLiteral("AddFileItemWidget")); },
      [] { return new ImageFileListItemWidget(nullptr, -1, QStringLiteral("ImageFileListItemWidget")); },
      [] { return new DefaultImageFileItemWidget(nullptr, -1, QStringLiteral("DefaultImageFileItemWidget")); },
  };
}

// An empty function is the answer for foreign data and for item types without a case here.
zxListWidgetDelegate::CreateFun FileChooseListDelegate::GetCreateFun(const QVariant& data) {
  if (!data.canConvert<FileChooseListItemWidgetData>()) return {};
  switch (data.value<FileChooseListItemWidgetData>().eItemType) {
    case FileChooseAddItem: return m_creators[0];
    case FileChooseImageItem: return m_creators[1];
    case FileChooseDefaultImageItem: return m_creators[2];
    default: return {};
  }
}

// ---- the add tile

AddFileItemWidget::AddFileItemWidget(QWidget* parent, int id, const QString& name) : zxViewItemWidget(parent, id, name) {
  setObjectName(name);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_button = new QPushButton(this);
  m_button->setObjectName(QStringLiteral("AddFileBtn"));
  layout->addWidget(m_button);
  // Passing this as context ends the connection with the tile. The path stays empty, since the
  // model opens the dialog and finds the files.
  connect(m_button, &QPushButton::clicked, this, [this] {
    emit UserOperationSignals(0, QVariant::fromValue(FileChooseListItemWidgetOperate{FileChooseOpChoose, {}, true, nullptr}));
  });
}

bool AddFileItemWidget::InitView(const QVariant& data) {
  zxViewItemWidget::InitView(data);
  RefreshData(data);
  return true;
}

void AddFileItemWidget::RefreshData(const QVariant& data) {
  // Foreign data leaves the old tooltip in place.
  if (data.canConvert<FileChooseListItemWidgetData>()) setToolTip(TranslatedTip(data.value<FileChooseListItemWidgetData>().strToolTip));
}

// ---- the image tile

ImageFileListItemWidget::ImageFileListItemWidget(QWidget* parent, int id, const QString& name)
    : zxViewItemWidget(parent, id, name), m_hover(new CWidgetHoverHelper(this, this)) {
  setObjectName(name);
  // Mouse handlers only start these two judges; the operation is sent when a judge emits its
  // signal.
  m_openJudge.setJudgerTime(500);
  m_selectJudge.setJudgerTime(500);
  connect(&m_openJudge, &CJugderUpdate::SignalJudgeAction, this, &ImageFileListItemWidget::OpenFile);
  connect(&m_selectJudge, &CJugderUpdate::SignalJudgeAction, this, &ImageFileListItemWidget::SelectFile);
  connect(m_hover, &CWidgetHoverHelper::SignalHoverChange, this, &ImageFileListItemWidget::SlotOnHoverStateChange);
  // The queue is shared and its signal reaches every image tile, so OnLoadImageDataDone has to
  // filter by key.
  connect(LoadImageQueueTask::GetInstance(), &LoadImageQueueTask::NotifyLoadImageDataDone, this,
          &ImageFileListItemWidget::OnLoadImageDataDone);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* background = new QWidget(this);
  background->setObjectName(QStringLiteral("Background"));
  outer->addWidget(background);
  auto* stack = new QStackedLayout(background);
  // StackAll lets several pages show at once, as the picture and the remove frame must. Which ones
  // do is decided by SetState and ShowRemoveBtn.
  stack->setStackingMode(QStackedLayout::StackAll);

  m_loading = new QWidget(background);
  m_loading->setObjectName(QStringLiteral("ImageFileLoadingWidget"));
  auto* loadingLayout = new QVBoxLayout(m_loading);
  loadingLayout->setContentsMargins(0, 0, 0, 0);
  auto* loadingLabel = new QLabel(m_loading);
  loadingLabel->setObjectName(QStringLiteral("ImageFileLoading"));
  loadingLayout->addWidget(loadingLabel, 0, Qt::AlignCenter);

  m_failed = new QWidget(background);
  m_failed->setObjectName(QStringLiteral("ImageFileLoadFailedWidget"));
  auto* failedLayout = new QVBoxLayout(m_failed);
  failedLayout->setContentsMargins(0, 0, 0, 0);
  auto* failedLabel = new QLabel(m_failed);
  failedLabel->setObjectName(QStringLiteral("ImageFileLoadFailed"));
  failedLayout->addWidget(failedLabel, 0, Qt::AlignCenter);

  m_picture = new QLabel(background);
  m_picture->setObjectName(QStringLiteral("ImageFilePixmap"));

  // A frame of its own holds the button in the top right corner, so it can be shown or hidden
  // apart from the load state.
  m_removeFrame = new QWidget(background);
  m_removeFrame->setObjectName(QStringLiteral("RemoveBtnFrame"));
  auto* removeLayout = new QHBoxLayout(m_removeFrame);
  removeLayout->setContentsMargins(0, 0, 0, 0);
  removeLayout->setAlignment(Qt::AlignTop);
  auto* remove = new QPushButton(m_removeFrame);
  remove->setObjectName(QStringLiteral("ImageFileRemoveBtn"));
  removeLayout->addWidget(remove, 0, Qt::AlignRight | Qt::AlignTop);
  connect(remove, &QPushButton::clicked, this, &ImageFileListItemWidget::RemoveFile);

  stack->addWidget(m_loading);
  stack->addWidget(m_failed);
  stack->addWidget(m_picture);
  stack->addWidget(m_removeFrame);
  m_removeFrame->hide();
  // Comes last because SetState does nothing until the loading, failed and picture widgets all
  // exist.
  SetState(Loading);
}

bool ImageFileListItemWidget::InitView(const QVariant& data) {
  zxViewItemWidget::InitView(data);
  RefreshData(data);
  return true;
}

// The name under which the queue knows the picture: a local file's own path, or the resolved path
// of a built-in one. Requests, the finished signal and the image lookup must all use it, or they
// would not match.
QString ImageFileListItemWidget::Key() const { return m_localFile ? m_path : GetFactoryBuiltPicturePath(m_path); }

// Shows exactly one of the three state pages, then works out the remove button again.
void ImageFileListItemWidget::SetState(State state) {
  if (!m_loading || !m_failed || !m_picture) return;
  m_state = state;
  m_loading->setVisible(state == Loading);
  m_failed->setVisible(state == Failed);
  m_picture->setVisible(state == Done);
  SlotOnHoverStateChange();
}

void ImageFileListItemWidget::RefreshData(const QVariant& data) {
  if (!data.canConvert<FileChooseListItemWidgetData>()) return;
  const auto item = data.value<FileChooseListItemWidgetData>();
  // Data for another kind of tile is ignored and the current picture stays.
  if (item.eItemType != FileChooseImageItem) return;
  SlotOnHoverStateChange();
  // The same path and business type again needs no new load, which avoids a flash of the loading
  // page when the list refreshes.
  if (item.strFilePath == m_path && item.eLoadBusinessType == m_businessType) return;
  // These fields must be set before the request, because Key() is built from the path and the
  // local flag.
  m_path = item.strFilePath;
  m_localFile = item.bLocalFile;
  m_businessType = item.eLoadBusinessType;
  RequestLoadImage();
}

void ImageFileListItemWidget::RequestLoadImage() {
  // Set before the request, so that an answer arriving during the call is not overwritten by the
  // loading state.
  SetState(Loading);
  LoadImageQueueTask::GetInstance()->RequestImageData(Key(), m_businessType);
}

void ImageFileListItemWidget::OnLoadImageDataDone(const QString& key) {
  // Drops pictures meant for other tiles and late answers for a path this tile no longer shows.
  if (!m_path.isEmpty() && key == Key()) LoadImage();
}

void ImageFileListItemWidget::LoadImage() {
  if (m_path.isEmpty() || !m_picture) return;
  QImage image;
  // The finished signal does not promise a picture; a failed lookup here is what leads to the
  // failed page.
  if (!LoadImageQueueTask::GetInstance()->GetImage(Key(), image)) {
    SetState(Failed);
    return;
  }
  const QPixmap pixmap = QPixmap::fromImage(image);
  // Stretched to the exact tile size, so a picture with other proportions is distorted rather than
  // cropped or padded.
  m_picture->setPixmap(pixmap.scaled(m_pixmapWidth, m_pixmapHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  SetState(Done);
}

QSize ImageFileListItemWidget::sizeHint() const {
  // Until both sizes are positive, the base class decides.
  if (m_pixmapWidth > 0 && m_pixmapHeight > 0) return QSize(m_pixmapWidth, m_pixmapHeight);
  return zxViewItemWidget::sizeHint();
}

void ImageFileListItemWidget::SlotOnHoverStateChange() {
  // Needs a local file, a path and the pointer over the tile, so built-in pictures never offer
  // removal.
  ShowRemoveBtn(m_localFile && !m_path.isEmpty() && m_hover && m_hover->isInHover());
}

void ImageFileListItemWidget::ShowRemoveBtn(bool show) {
  if (m_removeFrame) m_removeFrame->setVisible(show);
}

// A tile without a path sends nothing. The operation carries Key(), which for a built-in picture
// is the resolved path, not the name it was given.
void ImageFileListItemWidget::Emit(FileChooseOperateType type, QWidget* sender) {
  if (m_path.isEmpty()) return;
  emit UserOperationSignals(0, QVariant::fromValue(FileChooseListItemWidgetOperate{type, Key(), true, sender}));
}

void ImageFileListItemWidget::OpenFile() { Emit(FileChooseOpOpen, this); }
void ImageFileListItemWidget::SelectFile() { Emit(FileChooseOpSelect, nullptr); }
// The button shows only for local files, where Key() equals the path held by the model, so
// RemoveFiles can find it.
void ImageFileListItemWidget::RemoveFile() { Emit(FileChooseOpRemove, nullptr); }

void ImageFileListItemWidget::mousePressEvent(QMouseEvent* event) {
  // Qt delivers a press before a double click, so a double click starts the select judge first and
  // the open judge after it.
  m_selectJudge.startJudge();
  zxViewItemWidget::mousePressEvent(event);
}

void ImageFileListItemWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  m_openJudge.startJudge();
  zxViewItemWidget::mouseDoubleClickEvent(event);
}

void ImageFileListItemWidget::enterEvent(QEvent* event) {
  // The base class handles the event first, then the button is updated; leaveEvent keeps the same
  // order.
  zxViewItemWidget::enterEvent(event);
  SlotOnHoverStateChange();
}

void ImageFileListItemWidget::leaveEvent(QEvent* event) {
  zxViewItemWidget::leaveEvent(event);
  SlotOnHoverStateChange();
}

// ---- the default image tile

DefaultImageFileItemWidget::DefaultImageFileItemWidget(QWidget* parent, int id, const QString& name)
    : zxViewItemWidget(parent, id, name) {
  setObjectName(name);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("zxLabel"));
  layout->addWidget(m_label);
  m_selectJudge.setJudgerTime(500);
  // The path and the vague flag are read when the judge fires, not at the press, so a refresh in
  // between changes what is sent.
  connect(&m_selectJudge, &CJugderUpdate::SignalJudgeAction, this, [this] {
    emit UserOperationSignals(0, QVariant::fromValue(FileChooseListItemWidgetOperate{FileChooseOpSelect, m_path, m_vague, nullptr}));
  });
}

bool DefaultImageFileItemWidget::InitView(const QVariant& data) {
  zxViewItemWidget::InitView(data);
  RefreshData(data);
  return true;
}

void DefaultImageFileItemWidget::RefreshData(const QVariant& data) {
  if (!data.canConvert<FileChooseListItemWidgetData>()) return;
  const auto item = data.value<FileChooseListItemWidgetData>();
  setToolTip(TranslatedTip(item.strToolTip));
  // Kept for the select operation, which sends both values back unchanged.
  m_vague = item.bVague;
  m_path = item.strFilePath;
  // A dynamic property like this can be matched by a style sheet selector, so the look can follow
  // the value.
  m_label->setProperty("type", m_vague ? QStringLiteral("vague") : QStringLiteral("none"));
}

void DefaultImageFileItemWidget::mousePressEvent(QMouseEvent* event) {
  m_selectJudge.startJudge();
  zxViewItemWidget::mousePressEvent(event);
}

// ---- built-in picture order

int GetImageSortOrderNum(const QString& name) {
  // The number follows this prefix: "customization_top_12" gives 12. A name without the prefix, or
  // with a rest such as "12_a" that is not a whole number, gives -1.
  static const QString prefix = QStringLiteral("customization_top_");
  // baseName() stops at the first dot, so the folder and the file extension do not disturb the
  // number.
  const QString base = QFileInfo(GetFactoryBuiltPicturePath(name)).baseName();
  if (!base.startsWith(prefix, Qt::CaseSensitive)) return -1;
  QString rest = base;
  rest.remove(prefix, Qt::CaseSensitive);
  bool ok = false;
  const int number = rest.toInt(&ok, 10);
  return ok ? number : -1;
}
