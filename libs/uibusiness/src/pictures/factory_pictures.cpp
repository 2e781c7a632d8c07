#include "uibusiness/pictures/factory_pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

#include "uibusiness/pictures/msg_notice_common_helper.h"

namespace {

const QSet<QString>& BuiltInNames() {
  static const QSet<QString> names = [] {
    QSet<QString> set;
    for (int i = 1; i <= 9; ++i) set.insert(QStringLiteral("defaultBCI%1.png").arg(i));
    return set;
  }();
  return names;
}

QString ResourceFolder(const QString& relative) {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  dir.cd(relative);
  return dir.path();
}

const int kNoticeMetaType = qRegisterMetaType<MsgNoticeCommonData>("MsgNoticeCommonData");

}  // namespace

bool IsFactoryBuiltPicture(const QString& fileName) { return BuiltInNames().contains(fileName); }

QString GetFactoryBuiltPicturePath(const QString& fileName) {
  return ResourceFolder(QStringLiteral("Resources/CameraBlurCoverImg")) + QLatin1Char('/') + fileName;
}

QString GetFilterImagePathFromFileName(const QString& folder, const QString& fileName) {
  return ResourceFolder(QStringLiteral("Resources/FilterImage/")) + QLatin1Char('/') + folder + QLatin1Char('/') +
         fileName;
}

MsgNoticeCommonHelper::MsgNoticeCommonHelper(QObject* parent) : QObject(parent) { (void)kNoticeMetaType; }
