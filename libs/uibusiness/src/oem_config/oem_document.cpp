#include "oem_config/oem_document.h"

#include <QJsonObject>

#include "uibusiness/oem_config/oem_config_helper.h"

namespace uibusiness::oem {

void SetNestedText(QJsonDocument& doc, const QString& outer, const QString& inner, const QString& value) {
  QJsonObject object = doc.object();
  const QJsonValue current = object.value(outer);
  QJsonObject members = current.isObject() ? current.toObject() : QJsonObject();
  members.insert(inner, value);
  object.insert(outer, members);
  doc.setObject(object);
}

void LoadHelperFile(COemConfigHelper& helper) {
  QString text;
  helper.ReadCfgFile(text);
  helper.ParseCfgData(text);
}

}  // namespace uibusiness::oem
