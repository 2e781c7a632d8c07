#pragma once
// A small list of chosen files shown as tiles: one per file and, while
// fewer than the maximum are chosen, an add tile at the end. The feedback
// window uses it for its pictures (at most 5, images only). UI thread only.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "marlui/cjugder_update.h"
#include "marlui/zx_hover_widget.h"
#include "marlui/zx_list_widget.h"
#include "uibusiness/uibusiness_export.h"

class QLabel;
class QPushButton;

enum FileChooseItemType : int { FileChooseAddItem = 0, FileChooseFileItem = 1, FileChooseImageItem = 2, FileChooseDefaultImageItem = 3 };
enum FileChooseOperateType : int { FileChooseOpChoose = 0, FileChooseOpRemove = 1, FileChooseOpOpen = 2, FileChooseOpSelect = 3 };
enum FileChooseListWidgetDataType : int { FileChooseAllFiles = 0, FileChooseImageFiles = 1 };

struct UIBUSINESS_EXPORT FileChooseListItemWidgetData {
  qint32 eItemType = FileChooseAddItem;
  QString strFilePath;
  QString strToolTip;
  bool bVague = true;
  bool bLocalFile = true;
  qint32 eLoadBusinessType = 1;
};

struct UIBUSINESS_EXPORT FileChooseListItemWidgetOperate {
  qint32 eOperateType = FileChooseOpChoose;
  QString strFilePath;
  bool bOperateFlag = true;
  QWidget* pSender = nullptr;
};

struct UIBUSINESS_EXPORT PictureLoaclData {
  QString strFilePath;
  QWidget* pSender = nullptr;
};

Q_DECLARE_METATYPE(FileChooseListItemWidgetData)
Q_DECLARE_METATYPE(FileChooseListItemWidgetOperate)
Q_DECLARE_METATYPE(PictureLoaclData)

// Registers the three records under their names; idempotent.
UIBUSINESS_EXPORT void RegisterFileChooseMetaTypes();

class UIBUSINESS_EXPORT FileChooseListDataModel : public zxListDataModel {
  Q_OBJECT

 public:
  explicit FileChooseListDataModel(zxListWidget* list);

  void Init() { ResetModel(); }
  void SetMaxCount(int count) { m_maxCount = count; }
  int GetMaxCount() const { return m_maxCount; }
  void SetFileType(FileChooseListWidgetDataType type) { m_fileType = type; }
  QStringList GetFileList() const { return m_files; }
  void AddFile(const QString& path);
  void AddFiles(const QStringList& paths);
  void RemoveFiles(const QStringList& paths);
  void ChooseFile();
  void OpenFile(const QString& path, QWidget* sender);
  QString GetOpenFileFilter() const;
  FileChooseItemType GetFileItemWidgetDataType() const;
  void DoAction(const FileChooseListItemWidgetOperate& operate);
  void ResetModel();

 public slots:
  void ReceiveScreenShotImageFile(const QString& path);
  void OnItemOperation(int operation, const QVariant& data);

 private:
  int m_maxCount = 5;
  QStringList m_files;
  FileChooseListWidgetDataType m_fileType = FileChooseAllFiles;
};

class UIBUSINESS_EXPORT FileChooseListDelegate : public zxListWidgetDelegate {
  Q_OBJECT

 public:
  explicit FileChooseListDelegate(QObject* parent = nullptr);
  CreateFun GetCreateFun(const QVariant& data) override;
  // The registered creator names, in registration order.
  QStringList FunNames() const { return m_names; }

 private:
  QStringList m_names;
  QList<CreateFun> m_creators;
};

class UIBUSINESS_EXPORT AddFileItemWidget : public zxViewItemWidget {
  Q_OBJECT

 public:
  AddFileItemWidget(QWidget* parent, int id, const QString& name);
  bool InitView(const QVariant& data) override;
  void RefreshData(const QVariant& data);
  void RefreshView(const QVariant& data) { RefreshData(data); }

 private:
  QPushButton* m_button = nullptr;
};

class UIBUSINESS_EXPORT ImageFileListItemWidget : public zxViewItemWidget {
  Q_OBJECT
  Q_PROPERTY(int pixmap_width READ pixmapWidth WRITE setPixmapWidth)
  Q_PROPERTY(int pixmap_height READ pixmapHeight WRITE setPixmapHeight)

 public:
  enum State { Loading, Failed, Done };

  ImageFileListItemWidget(QWidget* parent, int id, const QString& name);
  bool InitView(const QVariant& data) override;
  void RefreshData(const QVariant& data);
  void RefreshView(const QVariant& data) { RefreshData(data); }
  void ShowRemoveBtn(bool show);
  int pixmapWidth() const { return m_pixmapWidth; }
  void setPixmapWidth(int width) { m_pixmapWidth = width; }
  int pixmapHeight() const { return m_pixmapHeight; }
  void setPixmapHeight(int height) { m_pixmapHeight = height; }
  State state() const { return m_state; }
  QString filePath() const { return m_path; }
  // The picture's size once the style sheet set it.
  QSize sizeHint() const override;

 public slots:
  void OnLoadImageDataDone(const QString& key);
  void SlotOnHoverStateChange();
  void OpenFile();
  void SelectFile();
  void RemoveFile();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void RequestLoadImage();
  void LoadImage();
  void SetState(State state);
  QString Key() const;
  void Emit(FileChooseOperateType type, QWidget* sender);

  QWidget* m_loading = nullptr;
  QWidget* m_failed = nullptr;
  QLabel* m_picture = nullptr;
  QWidget* m_removeFrame = nullptr;
  QString m_path;
  int m_businessType = 0;
  int m_pixmapWidth = 0;
  int m_pixmapHeight = 0;
  CWidgetHoverHelper* m_hover = nullptr;
  CJugderUpdate m_openJudge;
  CJugderUpdate m_selectJudge;
  bool m_localFile = true;
  State m_state = Loading;
};

class UIBUSINESS_EXPORT DefaultImageFileItemWidget : public zxViewItemWidget {
  Q_OBJECT

 public:
  DefaultImageFileItemWidget(QWidget* parent, int id, const QString& name);
  bool InitView(const QVariant& data) override;
  void RefreshData(const QVariant& data);
  void RefreshView(const QVariant& data) { RefreshData(data); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* m_label = nullptr;
  bool m_vague = true;
  QString m_path;
  CJugderUpdate m_selectJudge;
};

// The number in a built-in picture's name "customization_top_<n>…", else -1.
UIBUSINESS_EXPORT int GetImageSortOrderNum(const QString& name);
