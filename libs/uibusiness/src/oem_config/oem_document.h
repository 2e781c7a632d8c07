#pragma once
// Pieces the OEM helpers and managers share.

#include <QJsonDocument>
#include <QString>

class COemConfigHelper;

namespace uibusiness::oem {

// doc[outer][inner] = value; a missing or non-object doc[outer] becomes an
// object with that one member.
void SetNestedText(QJsonDocument& doc, const QString& outer, const QString& inner, const QString& value);

// Reads the helper's file into an empty text and parses it (results ignored:
// an unreadable file leaves the document null).
void LoadHelperFile(COemConfigHelper& helper);

}  // namespace uibusiness::oem
