// The options dialog's General and Proxy pages.
#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/settings.h"
#include "net/certpins.h"
#include "ui/settings/options_pages.h"
#include "ui/settings/socksfields.h"
#include "ui/widgets/spellchecker.h"
#include "ui/widgets/vorlage.h"
#include "web/proxysettings.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

// --- General --------------------------------------------------------------------

TGeneralPage::TGeneralPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "GeneralPage", 96)
{
    cbShowNews = AddSwitch("cbShowNews", 97, Settings::ShowNews);
    cbShowMessages = AddSwitch("cbShowMessages", 98, Settings::ShowMessages);
    cbRemoveTaskbarButton = AddSwitch("cbRemoveTaskbarButton", 99, Settings::RemoveTaskbarButton);
    cbBringToFront = AddSwitch("cbBringToFront", 104, Settings::RestoreTalvo);
    // Inverted: the box is checked when AutoTrack is false, and a click stores the opposite of the
    // check state.
    cbChannelLogging = AddSwitch("cbChannelLogging", 64, Settings::AutoTrack, nullptr, true);
    // The hook applies auto-connect at once after the key is written; while the main window has
    // not set it, the choice is only stored.
    cbAutoConnect = AddSwitch("cbAutoConnect", 101, Settings::AutoConnect, nullptr, false, [](bool on) {
        if (Toptions_dlg::Hooks().SetAutoConnect)
            Toptions_dlg::Hooks().SetAutoConnect(on);
    });
    // On the desktop the program starts at login through an autostart entry.
    cbBackground = AddSwitch("cbBackground", 143, Settings::AutoStart, nullptr, false, [](bool on) {
        // Checking writes the autostart entry for this executable and the program directory;
        // unchecking removes it. The results of both calls are not looked at, so AutoStart is
        // stored either way.
        if (on)
            WriteAutostartEntry(QApplication::applicationFilePath(), AppDir());
        else
            RemoveAutostartEntry();
    });
    cbLanguage = new QComboBox(this);
    cbLanguage->setObjectName(QStringLiteral("cbLanguage"));
    cbLanguage->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
    Bind(cbLanguage, Settings::Language);
    // activated fires only on a choice by the user, so setting the index in Load does not write
    // the language back; the stored text is the item's caption, English or Deutsch.
    connect(cbLanguage, &QComboBox::activated, this, [this](int) {
        Settings::Language.WriteString(cbLanguage->currentText());
        Changed();
    });
    LanguageNote = new QLabel(this);
    LanguageNote->setWordWrap(true);
    // cbSpellLanguage is created only below, but this runs on a click, after the constructor has
    // finished. The checker reloads so the change counts at once.
    cbSpellCheck = AddSwitch("cbSpellCheck", 1100, Settings::SpellCheck, nullptr, false, [this](bool on) {
        cbSpellLanguage->setEnabled(on);
        TSpellChecker::ReloadProgram();
    });
    cbSpellLanguage = new QComboBox(this);
    cbSpellLanguage->setObjectName(QStringLiteral("cbSpellLanguage"));
    // Stores the item's data, the dictionary name, not the shown caption; the first item carries
    // an empty name.
    connect(cbSpellLanguage, &QComboBox::activated, this, [this](int i) {
        Settings::SpellLanguage.WriteString(cbSpellLanguage->itemData(i).toString());
        Changed();
        TSpellChecker::ReloadProgram();
    });

    StartGroup = new QGroupBox(this);
    auto* start = new QVBoxLayout(StartGroup);
    for (QCheckBox* b :
         {cbShowNews, cbShowMessages, cbRemoveTaskbarButton, cbBringToFront, cbAutoConnect, cbBackground})
        start->addWidget(b);
    cbAllowPlain = AddSwitch("cbAllowPlain", 1011, Settings::AllowPlain);
    PlainWarning = new QLabel(this);
    PlainWarning->setObjectName(QStringLiteral("PlainWarning"));
    PlainWarning->setWordWrap(true);
    ForgetCertButton = new QPushButton(this);
    ForgetCertButton->setObjectName(QStringLiteral("ForgetCertButton"));
    connect(ForgetCertButton, &QPushButton::clicked, this, [this] { ForgetCertificate(); });
    CertNote = new QLabel(this);
    CertNote->setObjectName(QStringLiteral("CertNote"));
    CertNote->setWordWrap(true);
    SecurityGroup = new QGroupBox(this);
    auto* security = new QVBoxLayout(SecurityGroup);
    security->addWidget(cbAllowPlain);
    security->addWidget(PlainWarning);
    auto* forgetRow = new QHBoxLayout;
    forgetRow->addWidget(ForgetCertButton);
    forgetRow->addWidget(CertNote, 1);
    security->addLayout(forgetRow);

    LanguageGroup = new QGroupBox(this);
    auto* lang = new QVBoxLayout(LanguageGroup);
    // The spelling beside the language: the page has no room for a row more.
    auto* langRow = new QHBoxLayout;
    langRow->addWidget(cbLanguage, 1);
    langRow->addWidget(cbSpellCheck);
    langRow->addWidget(cbSpellLanguage, 1);
    lang->addLayout(langRow);
    lang->addWidget(LanguageNote);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StartGroup);
    layout->addWidget(cbChannelLogging);
    layout->addWidget(LanguageGroup);
    layout->addWidget(SecurityGroup);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TGeneralPage::Captions()
{
    SaveButton->setText(T(15));
    SaveButton->setToolTip(T(46));
    StartGroup->setTitle(T(100));
    LanguageGroup->setTitle(T(128));
    LanguageNote->setText(T(129));
    SecurityGroup->setTitle(T(1016));
    PlainWarning->setText(T(1012));
    ForgetCertButton->setText(T(1013));
}

// Forgets the certificate remembered for the account server's host and port. Nothing is forgotten,
// and text 1015 is shown, when the port is not a number, lies above 65535 or has no remembered
// certificate. The range test comes before the cast to quint16, which would turn 70000 into 4464
// and forget some other port's entry.
void TGeneralPage::ForgetCertificate()
{
    bool ok = false;
    const uint port = GetServerPort().trimmed().toUInt(&ok);
    TCertPinStore store(AccountCertificatesFile());
    const QString host = GetServerAddress().trimmed();
    if (!ok || port > 65535 || store.Remembered(host, quint16(port)).isEmpty()) {
        CertNote->setText(T(1015));
        return;
    }
    store.Forget(host, quint16(port));
    // Reads the store again: text 1014 only when the entry is really gone, otherwise the note
    // stays empty.
    CertNote->setText(store.Remembered(host, quint16(port)).isEmpty() ? T(1014) : QString());
}

void TGeneralPage::Load()
{
    LoadBindings();
    // A note from an earlier Forget press does not survive a new showing of the page.
    CertNote->clear();
    // MatchFixedString compares without case, so a stored "deutsch" still selects Deutsch; a
    // language not in the list gives -1 and an empty box.
    const int i = cbLanguage->findText(Settings::Language.String(), Qt::MatchFixedString);
    cbLanguage->setCurrentIndex(i);
    // The dictionaries as the system has them now.
    cbSpellLanguage->clear();
    // Item 0 is the choice of no dictionary; each found dictionary follows with its display name
    // as caption and its name as data.
    cbSpellLanguage->addItem(T(1101), QString());
    const QList<TDictionaryInfo> found = TSpellChecker::FindDictionaries();
    for (const TDictionaryInfo& d : found)
        cbSpellLanguage->addItem(TSpellChecker::DisplayName(d.Name), d.Name);
    if (found.isEmpty())
        cbSpellLanguage->setToolTip(T(1102));
    const int chosen = cbSpellLanguage->findData(Settings::SpellLanguage.String().trimmed());
    // A stored name with no installed dictionary falls back to item 0; the store is not rewritten.
    cbSpellLanguage->setCurrentIndex(chosen < 0 ? 0 : chosen);
    // Follows the spell check box, which LoadBindings has just set.
    cbSpellLanguage->setEnabled(cbSpellCheck->isChecked());
}

// --- Proxy ----------------------------------------------------------------------

TProxyPage::TProxyPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "ProxyPage", 86)
{
    cbUseIESettings = new QCheckBox(this);
    cbUseIESettings->setObjectName(QStringLiteral("cbUseIESettings"));
    Bind(cbUseIESettings, Settings::UseIESettings);
    cbuseproxy = new QCheckBox(this);
    cbuseproxy->setObjectName(QStringLiteral("cbuseproxy"));
    Bind(cbuseproxy, Settings::UseProxy);
    ProxyServer_edit = new QLineEdit(this);
    ProxyServer_edit->setObjectName(QStringLiteral("ProxyServer_edit"));
    Bind(ProxyServer_edit, Settings::ProxyServer);
    ProxyPort_edit = new QLineEdit(this);
    ProxyPort_edit->setObjectName(QStringLiteral("ProxyPort_edit"));
    ProxyPort_edit->setMaxLength(5);
    Bind(ProxyPort_edit, Settings::ProxyPort);
    // The HTTP fields are written on leaving, by this page's eventFilter, not through AddField.
    for (QLineEdit* e : {ProxyServer_edit, ProxyPort_edit})
        e->installEventFilter(this);
    cbStandleitung = AddSwitch("cbStandleitung", 137, Settings::PermanentNet);
    Socks = new TSocksFields(this);
    // An edit in the SOCKS group only enables the save button here.
    Socks->OnChanged = [this] { Changed(); };
    // The SOCKS fields are bound through their own group.
    Bind(Socks->cbSocksAuth, Settings::SockAuth);

    // Checking copies the system's resolved proxy into the fields and stores them at once, so the
    // store matches what is shown; unchecking leaves the fields as they were and only unlocks
    // them.
    connect(cbUseIESettings, &QCheckBox::clicked, this, [this](bool on) {
        Settings::UseIESettings.WriteInteger(on ? 1 : 0);
        if (on) {
            const THttpProxy p = GetHttpProxySettings();
            ProxyServer_edit->setText(p.Host);
            ProxyPort_edit->setText(p.Port);
            cbuseproxy->setChecked(p.Use);
            StoreHttpFields();
        }
        enableHttpFields();
        Changed();
    });
    connect(cbuseproxy, &QCheckBox::clicked, this, [this](bool on) {
        Settings::UseProxy.WriteBool(on);
        enableHttpFields();
        Changed();
    });

    auto* http = new QGroupBox(this);
    http->setObjectName(QStringLiteral("HttpGroup"));
    auto* form = new QFormLayout(http);
    form->addRow(cbUseIESettings);
    form->addRow(cbuseproxy);
    ServerLabel = new QLabel(this);
    PortLabel = new QLabel(this);
    form->addRow(ServerLabel, ProxyServer_edit);
    form->addRow(PortLabel, ProxyPort_edit);
    HttpGroup = http;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(http);
    layout->addWidget(Socks);
    layout->addWidget(cbStandleitung);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TProxyPage::Captions()
{
    SaveButton->setText(T(18));
    SaveButton->setToolTip(T(46));
    HttpGroup->setTitle(T(91));
    cbUseIESettings->setText(T(88));
    cbuseproxy->setText(T(89));
    ServerLabel->setText(T(93));
    PortLabel->setText(T(94));
    Socks->setTitle(T(90));
    Socks->cbSocksAuth->setText(T(87));
    Socks->PasswordLabel->setText(T(92));
    Socks->UserLabel->setText(T(95));
}

void TProxyPage::Load()
{
    LoadBindings();
    Socks->Load();
    // Resolving may copy the system's settings into the store.
    const THttpProxy p = GetHttpProxySettings();
    // After LoadBindings and Socks->Load, the HTTP controls are overwritten with the resolved
    // values rather than the bound keys as loaded.
    cbUseIESettings->setChecked(Settings::UseIESettings.Integer() != 0);
    cbuseproxy->setChecked(p.Use);
    ProxyServer_edit->setText(p.Host);
    ProxyPort_edit->setText(p.Port);
    enableHttpFields();
}

// Use-proxy is editable only when the system settings are off; server and port only when, besides,
// use-proxy is checked. With the system settings on, all three are locked whatever is stored.
void TProxyPage::enableHttpFields()
{
    const bool manual = !cbUseIESettings->isChecked();
    cbuseproxy->setEnabled(manual);
    for (QLineEdit* e : {ProxyServer_edit, ProxyPort_edit}) {
        if (manual && cbuseproxy->isChecked())
            EnableField(e);
        else
            DisableField(e);
    }
}

// Writes server, port (both trimmed) and the use flag together, whichever field was left.
void TProxyPage::StoreHttpFields()
{
    SaveHttpProxySettings(ProxyServer_edit->text().trimmed(), ProxyPort_edit->text().trimmed(),
                          cbuseproxy->isChecked());
}

bool TProxyPage::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving either field stores all three HTTP values; the event is then passed on, so the base
    // filter still sees it.
    if (event->type() == QEvent::FocusOut && (watched == ProxyServer_edit || watched == ProxyPort_edit)) {
        StoreHttpFields();
        Changed();
    }
    return TOptionsPage::eventFilter(watched, event);
}

// Writes the HTTP fields and PermanentNet from the controls before the base confirms and disables
// the button; a field that still has focus is stored here too.
void TProxyPage::SaveClick()
{
    StoreHttpFields();
    Settings::PermanentNet.WriteBool(cbStandleitung->isChecked());
    TOptionsPage::SaveClick();
}
