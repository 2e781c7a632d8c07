/*
 * Builds, fills and refreshes the about dialog, with object names as the link between the steps.
 * InitUI creates the widgets and names them, InitData finds them by name to set their texts, and
 * UpdateVersionState finds the update row's widgets again to switch them. Where labels share a
 * name, their order of creation tells them apart, so moving a widget in InitUI can move its text.
 * The pairing mode is read once at construction and decides which first row is built.
 */
#include "main_window/about_dialog.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFrame>
#include <QPixmap>
#include <QPointer>

#include "main_window/app_frame.h"
#include "main_window/dialog_high_dpi.h"
#include "marlui/log.h"
#include "marlui/theme_helper.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "services/update_dialog.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/package_info/package_version.h"

namespace {

constexpr char kLogTag[] = "AboutDialog";
constexpr char kCopyrightKey[] = "common.Copyright © %1 Beamora. All rights reserved.";

// Set by ShowAboutDialog and cleared by the destructor; a dialog constructed directly is not
// recorded here.
AboutDialog* s_instance = nullptr;

using marlui::Tr;

// Labels start without text; InitData looks them up by this name and fills them.
zxLabel* Label(QWidget* parent, const char* name) {
  auto* label = new zxLabel(parent, {}, -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

zxPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new zxPushButton(parent, {}, -1, QStringLiteral("zxPushButton"));
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  return button;
}

QFrame* Frame(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

zxHBoxLayout* Row(QWidget* parent) {
  auto* row = new zxHBoxLayout(parent);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return row;
}

void OpenLicence(const char* file) { OpenSpecificFile(GetQtLicenceDir(), QString::fromLatin1(file)); }

}  // namespace

// InitUI has to come before InitData, which looks up the widgets made there. Pod mode is the
// default when the profile has no such key.
AboutDialog::AboutDialog(QWidget* parent)
    : RoundShadowSimpleDialog(parent, false, QStringLiteral("AboutDialog"), true, true, false, true, true),
      m_podMode(PublicEnv::Instance()->GetProfile(QStringLiteral("cast.device_pairing.enable"), true)) {
  JoinDialogHighDpi(this, this, QStringLiteral("AboutDialog"), {QStringLiteral("MessageDialog")});
  MARLUI_LOG_INFO(kLogTag, "New Modal Window: {}", static_cast<const void*>(this));
  setObjectName(QStringLiteral("AboutDialog"));
  InitUI();
  InitData();
  ensurePolished();
  if (UpgradeService* upgrade = UpgradeService::GetInstance()) {
    connect(upgrade, &UpgradeService::NotifyNewVersion, this, &AboutDialog::UpdateVersionState);
  }
  // The signal reports only what happens from now on, so a state already known is applied once by
  // hand.
  UpdateVersionState();
}

AboutDialog::~AboutDialog() {
  MARLUI_LOG_INFO(kLogTag, "Delete Modal Window: {}", static_cast<const void*>(this));
  // The test keeps the death of an unrecorded dialog from dropping the pointer to the recorded
  // one.
  if (s_instance == this) s_instance = nullptr;
}

AboutDialog* AboutDialog::Instance() { return s_instance; }

QString AboutDialog::VersionText(const QString& version) { return ShownVersionText(version); }

void AboutDialog::InitUI() {
  if (!Box()) return;
  showSeperateLine(true);
  auto* main = new zxVBoxLayout(Box());
  main->setContentsMargins(24, 16, 24, 16);
  main->setSpacing(8);

  main->addWidget(Label(Box(), "Logo"), 0, Qt::AlignHCenter);

  auto* product = new zxHBoxLayout;
  product->addStretch(1);
  product->addWidget(Label(Box(), "Product"), 0, Qt::AlignHCenter);
  product->addWidget(Label(Box(), "Version"), 0, Qt::AlignHCenter);
  product->addStretch(1);
  main->addLayout(product);

  if (m_podMode) {
    auto* pod = new zxHBoxLayout;
    pod->addStretch(1);
    // Two labels share one name: InitData puts the caption into the first and the version into the
    // second.
    pod->addWidget(Label(Box(), "DpxVersion"), 0, Qt::AlignHCenter);
    pod->addWidget(Label(Box(), "DpxVersion"), 0, Qt::AlignHCenter);
    pod->addStretch(1);
    main->addLayout(pod);
  }
  auto* empty = new zxHBoxLayout;
  empty->setAlignment(Qt::AlignHCenter);
  main->addLayout(empty);
  AddVSpecing(main, QStringLiteral("pV24Space"));

  QFrame* first = Frame(Box(), "ItemFrame");
  auto* firstRow = Row(first);
  if (m_podMode) {
    firstRow->addWidget(Label(first, "SeriesText"));
    firstRow->addStretch(1);
    auto* serial = Label(first, "SeriesNumber");
    // The number comes from the device. Without this QLabel would guess the format and could
    // render markup in it.
    serial->setTextFormat(Qt::PlainText);
    firstRow->addWidget(serial);
  } else {
    firstRow->addWidget(Label(first, "ItemFrameLeftLabel"));
    auto* hasNew = Label(first, "HasNewVersion");
    // This label and the install button stay hidden until UpdateVersionState sees state 1.
    hasNew->hide();
    firstRow->addWidget(hasNew);
    firstRow->addStretch(1);
    auto* install = Button(first, "InstallBtn", {});
    install->hide();
    firstRow->addWidget(install);
    firstRow->addWidget(Label(first, "ItemFrameRightLabel"));
    firstRow->addWidget(Label(first, "ItemFrameRightIcon"));
    // Without an upgrade service nothing was checked: no row claims a state.
    if (!UpgradeService::GetInstance()) first->hide();
    connect(install, &QAbstractButton::clicked, this, [this] { ShowUpdateDialog(this); });
  }
  main->addWidget(first, 0, Qt::AlignHCenter);

  QFrame* qt = Frame(Box(), "ItemFrame");
  auto* qtRow = Row(qt);
  qtRow->addWidget(Label(qt, "ItemFrameLeftLabel"));
  auto* qtLogo = Label(qt, "QtLogoIcon");
  // The picture is built into Qt's widget library. It is fitted into 20 by 20 pixels with its
  // proportions kept.
  qtLogo->setPixmap(QPixmap(QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png"))
                        .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  qtRow->addWidget(qtLogo);
  qtRow->addStretch(1);
  auto* aboutQt = Button(qt, "ItemFrameRightBtn", Tr("common.About Qt"));
  qtRow->addWidget(aboutQt);
  qtRow->addWidget(Label(qt, "QtLicenceSplit"));
  auto* lgpl = Button(qt, "ItemFrameRightBtn", QStringLiteral("LGPL"));
  qtRow->addWidget(lgpl);
  qtRow->addWidget(Label(qt, "ItemFrameRightIcon"));
  main->addWidget(qt, 0, Qt::AlignHCenter);
  main->addStretch(1);

  QFrame* bottom = Frame(Box(), "BottomBar");
  auto* bottomRow = Row(bottom);
  bottomRow->setAlignment(Qt::AlignHCenter);
  bottomRow->addStretch(1);
  auto* agreement = Button(bottom, "BottomBarBtn", {});
  bottomRow->addWidget(agreement);
  auto* middle = new QWidget(bottom);
  middle->setObjectName(QStringLiteral("MiddleWidget"));
  bottomRow->addWidget(middle);
  auto* privacy = Button(bottom, "BottomBarBtn", {});
  bottomRow->addWidget(privacy);
  main->addWidget(bottom, 0, Qt::AlignHCenter);

  auto* copyright = Label(Box(), "CopyRight");
  copyright->setWordWrap(true);
  copyright->setAlignment(Qt::AlignHCenter);
  main->addWidget(copyright, 0, Qt::AlignHCenter);
  setProperty("feature", QStringLiteral("6"));

  // Passing the dialog as context ends the connection with it, although the function captures
  // nothing.
  connect(aboutQt, &QAbstractButton::clicked, this, [] { OpenLicence("about_qt.txt"); });
  connect(lgpl, &QAbstractButton::clicked, this, [] { OpenLicence("LICENSE.LGPLv3.txt"); });
  connect(agreement, &QAbstractButton::clicked, this, [] {
    // Get() is null once the main window is closing, and the click then does nothing.
    if (auto* window = AppFrame::Get()) window->ShowAgreementText(true);
  });
  connect(privacy, &QAbstractButton::clicked, this, [] {
    if (auto* window = AppFrame::Get()) window->ShowAgreementText(false);
  });
}

void AboutDialog::InitData() {
  auto* env = PublicEnv::Instance();
  auto* tr = zxTranslateMgr::GetInstance();
  setWindowTitle(Tr("common.About"));
  const QString version = VersionText(QCoreApplication::applicationVersion());
  // Sets the text of the index-th label of that name, in order of creation, and skips a label that
  // does not exist. One list of calls can thus serve both layouts: in pod mode no "HasNewVersion"
  // label is found, 0 < 0 fails and nothing happens.
  auto set = [this](const char* name, int index, const QString& text) {
    const auto labels = Box()->findChildren<zxLabel*>(QString::fromLatin1(name));
    if (index < labels.size()) labels[index]->setText(text);
  };
  set("Product", 0, tr->GetTranslateSource(env->GetProfile(QStringLiteral("general.product_name"), "Beamora Helper")));
  // A non-empty profile value replaces the version text as it stands, without going through
  // VersionText.
  const QString aboutVersion = env->GetProfile(QStringLiteral("general.about_version"), "");
  set("Version", 0, aboutVersion.isEmpty() ? version : aboutVersion);
  set("ItemFrameLeftLabel", 0, m_podMode ? Tr("common.Powered by ") : Tr("modules.Check Update"));
  // With the update row there are two such labels, 0 in that row and 1 in the Qt row. In pod mode
  // the Qt row's label is the only one and has index 0.
  if (!m_podMode) set("ItemFrameLeftLabel", 1, Tr("common.Powered by "));
  set("HasNewVersion", 0, Tr("modules.New Version"));
  set("ItemFrameRightLabel", 0, Tr("modules.Already latest"));
  set("QtLicenceSplit", 0, QStringLiteral(" / "));
  // The label fills the year into each language's line as the language changes.
  if (auto* copyright = Box()->findChild<zxLabel*>(QStringLiteral("CopyRight"))) {
    copyright->setText(Tr(kCopyrightKey), QStringLiteral("%1").arg(QDate::currentDate().year(), 4, 10, QLatin1Char('0')));
  }
  if (auto* install = Box()->findChild<zxPushButton*>(QStringLiteral("InstallBtn"))) install->setText(Tr("modules.Update Now"));
  const auto docs = Box()->findChildren<zxPushButton*>(QStringLiteral("BottomBarBtn"));
  // The order is that of InitUI: the agreement button first, the privacy button second.
  if (docs.size() == 2) {
    docs[0]->setText(Tr("common.User Agreement"));
    docs[1]->setText(Tr("common.Privacy Policy"));
  }
  if (m_podMode && AppFrame::Get()) {
    // A copy of the record as it is now; a pod that connects later does not change an open dialog.
    const DpxInfo pod = AppFrame::Get()->GetDpxInfo();
    set("DpxVersion", 0, Tr("modules.Software Version"));
    set("DpxVersion", 1, QStringLiteral(" ") + pod.softwareVersion);
    set("SeriesText", 0, Tr("modules.Serial number"));
    set("SeriesNumber", 0, pod.serialNumber);
  }
  // The version text comes from the pod too, so it is shown literally and not as markup.
  for (auto* label : Box()->findChildren<QLabel*>(QStringLiteral("DpxVersion"))) label->setTextFormat(Qt::PlainText);
}

void AboutDialog::UpdateVersionState() {
  const UpgradeService* upgrade = UpgradeService::GetInstance();
  // Without a service the state counts as "no new version"; the row itself was already hidden by
  // InitUI.
  const int state = upgrade ? upgrade->GetState() : UpgradeService::kNoNewVersion;
  auto* right = Box()->findChild<QLabel*>(QStringLiteral("ItemFrameRightLabel"));
  auto* hasNew = Box()->findChild<QLabel*>(QStringLiteral("HasNewVersion"));
  auto* install = Box()->findChild<QPushButton*>(QStringLiteral("InstallBtn"));
  const auto icons = Box()->findChildren<QLabel*>(QStringLiteral("ItemFrameRightIcon"));
  // In pod mode the update widgets are missing and the method ends here. Going on would hide the
  // wrong icon, as the first one found would then be the Qt row's.
  if (!right || !hasNew || !install || icons.isEmpty()) return;
  right->setVisible(state != 1);
  hasNew->setVisible(state == 1);
  install->setVisible(state == 1);
  // The first icon belongs to the update row, which is built before the Qt row; the Qt row's icon
  // stays visible.
  icons.first()->hide();
}

void ShowAboutDialog() {
  if (!s_instance) s_instance = new AboutDialog(nullptr);
  SetForegroundWidget(s_instance);
}

QString GetQtLicenceDir() {
  // With a drawing folder /r/a/b/c the result is /r/qt_licence; cleanPath removes the three ".."
  // steps together with the folders they cancel.
  return QDir::cleanPath(QDir(ThemeHelper::GetDrawPath()).absoluteFilePath(QStringLiteral("../../../qt_licence")));
}
