#pragma once
// Theme overrides: the theme file ("Theme_Cfg_Color" and "Theme_Cfg_Img"
// objects of name -> text, any other member a custom text) and values set at
// run time rewrite the built-in style sheets' "/*name*/" colours and
// "\"name\"" pictures. Style sheets, pictures and reloads run on the UI
// thread; SetCustomData may run on any thread. Where both mutexes are taken
// the helper mutex comes first and is released last.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>

#include "uibusiness/oem_config/oem_config_helper.h"

class UIBUSINESS_EXPORT COemConfigThemeHelper : public QObject, public COemConfigHelper {
  Q_OBJECT

 public:
  // Registers TransJsonToColorMap as the UI base library's colour callback
  // (never unregistered: one helper per process).
  explicit COemConfigThemeHelper(OEM_CFG_TYPE type);

  // The path becomes qApp's property "theme_oem_path_config" (empty when
  // unset); without an application the path stays.
  void ReloadHelper() override;
  using COemConfigHelper::SetCustomData;
  // custom[group][name] = value under the custom-data mutex; 0.
  int SetCustomData(const QString& group, const QString& name, const QString& value) override;
  // Replaces every "/*name*/" of `sheet`: the file's names in key order (a
  // custom value wins), then the custom-only names.
  virtual void ApplyCfgDataColor(QJsonObject custom, QJsonObject file, QByteArray& sheet);
  // The same over "\"name\"" -> "\"value\"".
  virtual void ApplyCfgDataImg(QJsonObject custom, QJsonObject file, QByteArray& sheet);
  // Colours, then pictures, under both mutexes; unchanged when neither
  // document is an object.
  virtual void ApplyThemeCfgData(QByteArray& sheet);
  // The picture for `name`: custom, else file, else `name`.
  QString GetCfgDataTarget(const QString& name) override;
  // A top-level member of the file as text (true), else false.
  bool GetCfgCustomValue(const QString& key, QString& value) override;

  // The file's colours by name. No lock; UI thread.
  QMap<QString, QString> TransJsonToColorMap();

 private:
  std::mutex m_customMutex;
  QJsonDocument m_customJsonDoc;
};

// Holds (and owns) the theme helper, loads and reloads its file and
// re-applies the style sheets to the open windows. UI thread.
class UIBUSINESS_EXPORT COemConfigThemeMgr {
 public:
  COemConfigThemeMgr() = default;
  virtual ~COemConfigThemeMgr();
  COemConfigThemeMgr(const COemConfigThemeMgr&) = delete;
  COemConfigThemeMgr& operator=(const COemConfigThemeMgr&) = delete;

  void SetHelper(COemConfigHelper* helper);
  void ReleaseHelper();
  // 4 without helper; else reads and parses the file, refreshes the
  // library's colour map, 0.
  int LoadCfg();
  // ReloadHelper, LoadCfg, RefreshWindows; nothing without helper.
  void ReloadCfg();
  // Reloads the library's style sheets and re-applies them to every
  // top-level zxHighDpiInterface widget (two passes).
  void RefreshWindows();
  int SetCustomTheme(const QString& group, const QString& name, const QString& value);
  QString GetCfgDataImg(const QString& name);
  bool GetCfgCustomValue(const QString& key, QString& value);
  // The library's picture lookups go through GetCfgDataImg.
  void RegisterGetImgCallBack();

 private:
  COemConfigHelper* m_pHelper = nullptr;
};
