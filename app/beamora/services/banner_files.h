#pragma once
// Where a downloaded banner picture is kept: names made from what the server
// sends never leave the banner's own folder. Qt Core only.

#include <QDir>
#include <QString>
#include <QUrl>

// The message id when it is 1 to 64 of [A-Za-z0-9_-], else its SHA-1 in hex.
QString BannerStoreName(const QString& messageId);

// The picture kind from the file name of the URL's path, lower case: png,
// jpg, jpeg, gif or webp; "png" for anything else.
QString BannerSuffix(const QUrl& url);

// The partial download (store name + ".dl") and the finished picture
// (prefix + suffix), both plain names.
struct BannerFileNames {
  QString partial;
  QString final;
};
BannerFileNames MakeBannerFileNames(const QString& messageId, const QUrl& url, const QString& prefix);

// True when `name` is a plain entry of `folder`: neither empty, "." nor
// "..", and its cleaned absolute path sits directly in the folder.
bool IsInsideFolder(const QDir& folder, const QString& name);
