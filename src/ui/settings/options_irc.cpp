// The options dialog's IRC page (identity and the known servers of
// servers.ini) and IRC options page (features, flood protection, room
// events, chat colours, ident). IRC settings count from the next connect of
// the chat-room dialog.
#include "config/checks.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "irc/irctls.h"
#include "ui/settings/irc_securitybox.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/skincolor.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>

namespace {
// The servers.ini section with one key per known server, the port as its value.
const QString kServers = QStringLiteral("Servers");

// Each call makes a new TIniFile on the servers path.
TIniFile serversIni()
{
    return TIniFile(TIrcPage::ServersIniPath());
}

// The server drop-down reads the list again whenever it opens.
class TServerBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> OnPopup;
    // Refills the list before it opens, so servers added or deleted since show up.
    void showPopup() override
    {
        if (OnPopup)
            OnPopup();
        QComboBox::showPopup();
    }
};

// An IRC nick may not begin with '@' nor contain a blank.
class TIrcNickValidator : public TFieldGuard {
public:
    explicit TIrcNickValidator(QObject* parent) : TFieldGuard(TFieldRule::Ansi, parent) {}
    // Refuses a leading '@' or any blank before the base guard applies its Ansi rule to the rest.
    State validate(QString& input, int& pos) const override
    {
        if (input.startsWith(u'@') || input.contains(u' '))
            return Invalid;
        return TFieldGuard::validate(input, pos);
    }
};

// True only for a non-empty run of ASCII digits: "6667" passes, "", " 6667", "+1" and "66a7" fail.
// No range is checked; the port field's length limit bounds it.
bool isDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
} // namespace

// --- IRC ------------------------------------------------------------------------

QString TIrcPage::ServersIniPath()
{
    return IrcServerSecurity::ServersFile();
}

// The server names: the keys of the Servers section.
QStringList TIrcPage::KnownServers()
{
    return serversIni().ReadSection(kServers);
}

TIrcPage::TIrcPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "IrcPage", 2)
{
    auto* box = new TServerBox(this);
    // clear() drops the edit text, so it is saved and set back after the refill.
    box->OnPopup = [this, box] {
        const QString text = box->currentText();
        box->clear();
        box->addItems(KnownServers());
        box->setCurrentText(text);
    };
    IRCserver_edit = box;
    IRCserver_edit->setObjectName(QStringLiteral("IRCserver_edit"));
    IRCserver_edit->setEditable(true);
    // Typing does not add an item; only NewServerLeft puts a server into the list.
    IRCserver_edit->setInsertPolicy(QComboBox::NoInsert);
    Bind(IRCserver_edit, Settings::IrcServer);
    Server_Edit = new QLineEdit(this);
    Server_Edit->setObjectName(QStringLiteral("Server_Edit"));
    // The plain edit replaces the list only while a new server is being added.
    Server_Edit->hide();
    ircport_edit = new QLineEdit(this);
    ircport_edit->setObjectName(QStringLiteral("ircport_edit"));
    // Four digits at most, so the highest port that can be typed is 9999.
    ircport_edit->setMaxLength(4);
    Bind(ircport_edit, Settings::IrcPort);
    ircnick_edit = AddField("ircnick_edit", Settings::IrcNick);
    ircnick_edit->setMaxLength(9);
    auto* nickGuard = new TIrcNickValidator(ircnick_edit);
    // A refused character is named on the status line instead of vanishing silently.
    nickGuard->OnRefused = [this](const QString& c) { StatusBar->setText(NonAnsiMessage(c)); };
    ircnick_edit->setValidator(nickGuard);
    ircname_edit = AddField("ircname_edit", Settings::IrcRealName);
    // CheckEmailAddress returns 0 for an accepted address; anything else shows text 81 and, by
    // AddField's rule, brings back the stored address.
    ircemail_edit = AddField("ircemail_edit", Settings::IrcEMail, [this](const QString& text) {
        if (CheckEmailAddress(text) == 0)
            return true;
        StatusBar->setText(T(81));
        return false;
    });
    ircpassword_edit = AddField("ircpassword_edit", Settings::IrcPassword);
    ircpassword_edit->setEchoMode(QLineEdit::Password);
    // Inverted: checked while IrcNotice is false.
    cbShowNotices = AddSwitch("cbShowNotices", 105, Settings::IrcNotice, nullptr, true);
    AddServerButton = new QPushButton(this);
    AddServerButton->setObjectName(QStringLiteral("AddServerButton"));
    DeleteServerButton = new QPushButton(this);
    DeleteServerButton->setObjectName(QStringLiteral("DeleteServerButton"));
    // Focus-out writes the settings and Return moves through the fields, both in eventFilter.
    for (QWidget* w :
         {static_cast<QWidget*>(IRCserver_edit), static_cast<QWidget*>(Server_Edit),
          static_cast<QWidget*>(ircport_edit), static_cast<QWidget*>(ircnick_edit), static_cast<QWidget*>(ircname_edit),
          static_cast<QWidget*>(ircemail_edit), static_cast<QWidget*>(ircpassword_edit)})
        w->installEventFilter(this);
    // The combo is editable, so this runs on every keystroke as well as on picking an item; each
    // keystroke of an unlisted name clears the port.
    connect(IRCserver_edit, &QComboBox::currentTextChanged, this, [this](const QString& t) { ServerChanged(t); });
    connect(AddServerButton, &QPushButton::clicked, this, [this] { AddServerClick(); });
    connect(DeleteServerButton, &QPushButton::clicked, this, [this] { DeleteServerClick(); });

    Security = new TIrcSecurityBox(ServersIniPath(), this);
    Security->OnChanged = [this] { Changed(); };
    // When TLS is switched, an empty port or one equal to the other kind's usual port is replaced
    // by this kind's usual port and then stored through PortLeft as if the field had been left.
    Security->OnTlsToggled = [this](bool tls) {
        // The usual port of the other kind of connection, unless the user
        // gave a port of his own.
        const QString port = ircport_edit->text().trimmed();
        if (port.isEmpty() || port == QString::number(tls ? kIrcPlainPort : kIrcTlsPort)) {
            ircport_edit->setText(QString::number(tls ? kIrcTlsPort : kIrcPlainPort));
            PortLeft();
        }
    };

    ServerLabel = new QLabel(this);
    PortLabel = new QLabel(this);
    NickLabel = new QLabel(this);
    NameLabel = new QLabel(this);
    EMailLabel = new QLabel(this);
    PasswordLabel = new QLabel(this);
    auto* grid = new QGridLayout;
    auto* serverCell = new QHBoxLayout;
    serverCell->addWidget(IRCserver_edit, 1);
    serverCell->addWidget(Server_Edit, 1);
    grid->addWidget(ServerLabel, 0, 0);
    grid->addLayout(serverCell, 0, 1);
    grid->addWidget(PortLabel, 1, 0);
    grid->addWidget(ircport_edit, 1, 1);
    grid->addWidget(NickLabel, 2, 0);
    grid->addWidget(ircnick_edit, 2, 1);
    grid->addWidget(NameLabel, 3, 0);
    grid->addWidget(ircname_edit, 3, 1);
    grid->addWidget(EMailLabel, 4, 0);
    grid->addWidget(ircemail_edit, 4, 1);
    grid->addWidget(PasswordLabel, 5, 0);
    grid->addWidget(ircpassword_edit, 5, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AddServerButton);
    buttons->addWidget(DeleteServerButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(Security);
    layout->addWidget(cbShowNotices);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TIrcPage::Captions()
{
    SaveButton->setText(T(15));
    SaveButton->setToolTip(T(46));
    AddServerButton->setText(T(16));
    AddServerButton->setToolTip(T(52));
    DeleteServerButton->setText(T(17));
    DeleteServerButton->setToolTip(T(53));
    ServerLabel->setText(T(24));
    PortLabel->setText(T(25));
    NickLabel->setText(T(26));
    NameLabel->setText(T(27));
    EMailLabel->setText(T(28));
    PasswordLabel->setText(T(29));
    Security->Captions([this](int n) { return T(n); });
}

// normalLayout first ends an Add Server left half done. The signal blocker keeps filling the list
// from running ServerChanged, which would clear or overwrite the port.
void TIrcPage::Load()
{
    normalLayout();
    LoadBindings();
    const QString server = Settings::IrcServer.String();
    const QStringList known = KnownServers();
    const QSignalBlocker block(IRCserver_edit);
    IRCserver_edit->clear();
    IRCserver_edit->addItems(known);
    const int i = known.indexOf(server);
    // A known server shows its port from servers.ini; any other stored server is shown as typed
    // text with the stored IrcPort, and cannot be deleted.
    if (!server.isEmpty() && i >= 0) {
        IRCserver_edit->setCurrentIndex(i);
        ircport_edit->setText(serversIni().ReadString(kServers, server));
        DeleteServerButton->setEnabled(true);
    } else {
        IRCserver_edit->setCurrentIndex(-1);
        IRCserver_edit->setEditText(server);
        ircport_edit->setText(Settings::IrcPort.String());
        DeleteServerButton->setEnabled(false);
    }
    AddServerButton->setEnabled(true);
    Security->setServer(IRCserver_edit->currentText());
    StatusBar->clear();
}

// Back from the add mode: the list instead of the edit, the identity fields usable, Delete only
// for a listed server.
void TIrcPage::normalLayout()
{
    Server_Edit->hide();
    IRCserver_edit->show();
    identityEnabled(true);
    AddServerButton->setEnabled(true);
    DeleteServerButton->setEnabled(KnownServers().contains(IRCserver_edit->currentText()));
}

// Locked while a new server is typed, so Return and focus stay on server and port.
void TIrcPage::identityEnabled(bool on)
{
    for (QWidget* w : {ircnick_edit, ircname_edit, ircemail_edit, ircpassword_edit})
        w->setEnabled(on);
}

// Only updates the controls; nothing is written until the combo or the port field is left. A known
// server brings its port and its security switches; any other text clears the port and gives the
// security box no server.
void TIrcPage::ServerChanged(const QString& text)
{
    Security->setServer(KnownServers().contains(text) ? text : QString());
    if (KnownServers().contains(text)) {
        ircport_edit->setText(serversIni().ReadString(kServers, text));
        DeleteServerButton->setEnabled(true);
    } else {
        ircport_edit->clear();
        AddServerButton->setEnabled(true);
        DeleteServerButton->setEnabled(false);
    }
}

// Stores only a listed server, with the port now shown. Typed text that is not listed reaches the
// store through PortLeft, which also lists it in servers.ini.
void TIrcPage::ServerLeft()
{
    const QString server = IRCserver_edit->currentText();
    if (!KnownServers().contains(server))
        return;
    DeleteServerButton->setEnabled(true);
    Settings::IrcServer.WriteString(server);
    Settings::IrcPort.WriteString(ircport_edit->text());
    Changed();
}

// Swaps the list for the plain edit and locks everything else; NewServerLeft or PortLeft end this
// mode.
void TIrcPage::AddServerClick()
{
    IRCserver_edit->hide();
    Server_Edit->clear();
    Server_Edit->show();
    Server_Edit->setFocus();
    ircport_edit->clear();
    identityEnabled(false);
    AddServerButton->setEnabled(false);
    DeleteServerButton->setEnabled(false);
}

void TIrcPage::NewServerLeft()
{
    const QString server = Server_Edit->text().trimmed();
    // Hiding the edit below moves the focus away and sends a second FocusOut; the visibility test
    // makes that call return at once.
    if (!Server_Edit->isVisible())
        return;
    if (server.isEmpty()) {
        // Nothing typed: back to the list as it was.
        normalLayout();
        return;
    }
    // Writes the store and servers.ini first, so the server is known before it is put in the list;
    // an existing key gets the new port.
    Settings::IrcServer.WriteString(server);
    Settings::IrcPort.WriteString(ircport_edit->text());
    serversIni().WriteString(kServers, server, ircport_edit->text());
    // Blocked so setCurrentText does not run ServerChanged; the security box is set directly
    // below.
    const QSignalBlocker block(IRCserver_edit);
    // findText keeps a server from being listed twice.
    if (IRCserver_edit->findText(server) < 0)
        IRCserver_edit->addItem(server);
    IRCserver_edit->setCurrentText(server);
    Security->setServer(server);
    StatusBar->setText(T(85));
    Changed();
    Server_Edit->hide();
    IRCserver_edit->show();
    // Focus goes to the port with the identity still locked; PortLeft unlocks it.
    ircport_edit->setFocus();
}

void TIrcPage::PortLeft()
{
    const QString port = ircport_edit->text().trimmed();
    // A non-decimal port, empty included, puts the stored port back with text 82 and writes
    // nothing. A decimal one is stored together with the combo's text, and a non-empty server gets
    // its servers.ini entry, so a newly typed name becomes a known server with that port.
    if (!isDecimal(port)) {
        ircport_edit->setText(Settings::IrcPort.String());
        StatusBar->setText(T(82));
    } else {
        const QString server = IRCserver_edit->currentText().trimmed();
        Settings::IrcPort.WriteString(port);
        Settings::IrcServer.WriteString(server);
        if (!server.isEmpty())
            serversIni().WriteString(kServers, server, port);
        StatusBar->clear();
        Changed();
    }
    // Either way the add mode ends here.
    identityEnabled(true);
    AddServerButton->setEnabled(true);
}

void TIrcPage::DeleteServerClick()
{
    serversIni().DeleteKey(kServers, IRCserver_edit->currentText());
    // Its switches and login go with it.
    if (const QString section = IrcServerSecurity::SectionOf(IRCserver_edit->currentText()); !section.isEmpty())
        serversIni().EraseSection(section);
    // Blocked so emptying the selection does not run ServerChanged; IrcServer keeps the deleted
    // name in the store.
    const QSignalBlocker block(IRCserver_edit);
    const int i = IRCserver_edit->currentIndex();
    if (i >= 0)
        IRCserver_edit->removeItem(i);
    IRCserver_edit->setCurrentIndex(-1);
    IRCserver_edit->setEditText(QString());
    ircport_edit->clear();
    Server_Edit->clear();
    Security->setServer(QString());
    DeleteServerButton->setEnabled(false);
    Changed();
}

void TIrcPage::SaveClick()
{
    // A half-done Add Server is dropped without being stored.
    normalLayout();
    TOptionsPage::SaveClick();
}

bool TIrcPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == IRCserver_edit)
            ServerLeft();
        else if (watched == Server_Edit)
            NewServerLeft();
        else if (watched == ircport_edit)
            PortLeft();
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return moves on: server, port, nick, real name, e-mail, password.
            QWidget* const order[] = {IRCserver_edit, ircport_edit,  ircnick_edit,
                                      ircname_edit,   ircemail_edit, ircpassword_edit};
            // In the add mode Return on the new server's edit stores it, and Return on the port
            // ends the mode through PortLeft; both keep the key from going further.
            if (watched == Server_Edit) {
                NewServerLeft();
                return true;
            }
            if (watched == ircport_edit && !ircnick_edit->isEnabled()) {
                PortLeft();
                return true;
            }
            // i stops at 4, so Return on the password, the last field, is not taken here and goes
            // to the base filter. Moving the focus sends FocusOut, which writes the field left.
            for (int i = 0; i + 1 < 6; ++i)
                if (watched == order[i]) {
                    order[i + 1]->setFocus();
                    return true;
                }
        }
    }
    return TOptionsPage::eventFilter(watched, event);
}

// --- IRC options --------------------------------------------------------------------

TIrcOptionsPage::TIrcOptionsPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "IrcOptionsPage", 127)
{
    // Inverted: each box is checked when its feature's setting is false, i.e. the feature is off.
    CTCP_Disabled = AddSwitch("CTCP_Disabled", 107, Settings::IrcCtcp, nullptr, true);
    DCC_Disabled = AddSwitch("DCC_Disabled", 108, Settings::IrcDcc, nullptr, true);
    InviteIgnore = AddSwitch("InviteIgnore", 109, Settings::IrcInvite, nullptr, true);
    // Shown on by default here, off in the chat-room windows and on the IRC page.
    cbShowNotices = AddSwitch("cbShowNotices", 105, Settings::IrcNotice, kPlaceIrcOptions, true);
    static const char* const eventNames[] = {"Check_ru_Join",    "Check_ru_Part",     "Check_ru_GetOp",
                                             "Check_ru_LooseOp", "Check_ru_Kick",     "Check_ru_quit",
                                             "Check_ru_Nick",    "Check_ru_getvoice", "Check_ru_looseVoice"};
    // Box i gets caption 118 + i and the i-th room event setting, so the names above must keep the
    // order of IrcRoomEvents().
    for (int i = 0; i < 9; ++i)
        RoomEvents << AddSwitch(eventNames[i], 118 + i, *Settings::IrcRoomEvents()[i]);
    Floodlevel = new QSpinBox(this);
    Floodlevel->setObjectName(QStringLiteral("Floodlevel"));
    // 1 to 99; a stored value outside is shown clamped, e.g. 0 as 1, without being written back
    // while Load blocks signals.
    Floodlevel->setRange(1, 99);
    Bind(Floodlevel, Settings::IrcFlood);
    connect(Floodlevel, &QSpinBox::valueChanged, this, [this](int v) {
        // valueChanged also fires on setValue; the comparison writes only a value that differs
        // from the store.
        if (v != Settings::IrcFlood.Integer()) {
            Settings::IrcFlood.WriteInteger(v);
            Changed();
        }
    });
    IdentActivate =
        AddSwitch("IdentActivate", 113, Settings::IrcIdent, nullptr, false, [this](bool) { identEnabled(); });
    Ident_Edit = AddField("Ident_Edit", Settings::IrcIdentName);
    // Accepts 1 to 65535; "0", "65536" or non-numbers show text 82 and bring back the stored port.
    Port_edit = AddField("Port_edit", Settings::IrcIdentPort, [this](const QString& text) {
        bool ok = false;
        const int port = text.toInt(&ok);
        if (ok && port > 0 && port < 65536)
            return true;
        StatusBar->setText(T(82));
        return false;
    });
    System_Edit = AddField("System_Edit", Settings::IrcIdentSystem);
    IdentLabel = new QLabel(this);
    IdentPortLabel = new QLabel(this);
    IdentSystemLabel = new QLabel(this);

    ColourSample = new QLabel(this);
    ColourSample->setObjectName(QStringLiteral("ColourSample"));
    // Needed so the palette's Window colour is painted as the sample's background.
    ColourSample->setAutoFillBackground(true);
    ColourSample->setMinimumHeight(24);
    ColorBackgr = new QPushButton(this);
    ColorBackgr->setObjectName(QStringLiteral("ColorBackgr"));
    ColorForeGr = new QPushButton(this);
    ColorForeGr->setObjectName(QStringLiteral("ColorForeGr"));
    ColorSkin = new QPushButton(this);
    ColorSkin->setObjectName(QStringLiteral("ColorSkin"));
    Bind(ColorBackgr, Settings::ChatBackground);
    Bind(ColorForeGr, Settings::ChatForeground);
    Bind(ColorSkin, Settings::ChatEQSkinColor);
    connect(ColorBackgr, &QPushButton::clicked, this, [this] { ChooseBackground(); });
    connect(ColorForeGr, &QPushButton::clicked, this, [this] { ChooseForeground(); });
    connect(ColorSkin, &QPushButton::clicked, this, [this] { UseSkinColours(); });

    FeaturesGroup = new QGroupBox(this);
    FeaturesGroup->setObjectName(QStringLiteral("FeaturesGroup"));
    auto* features = new QVBoxLayout(FeaturesGroup);
    features->setSpacing(2);
    for (QCheckBox* b : {CTCP_Disabled, DCC_Disabled, InviteIgnore, cbShowNotices})
        features->addWidget(b);
    // Flood protection: one line under the features.
    FloodGroup = new QWidget(this);
    auto* flood = new QHBoxLayout(FloodGroup);
    flood->setContentsMargins(0, 4, 0, 0);
    FloodLabel1 = new QLabel(this);
    FloodLabel2 = new QLabel(this);
    flood->addWidget(FloodLabel1);
    flood->addWidget(Floodlevel);
    flood->addWidget(FloodLabel2, 1);
    features->addWidget(FloodGroup);
    IdentGroup = new QGroupBox(this);
    auto* ident = new QGridLayout(IdentGroup);
    ident->setVerticalSpacing(2);
    ident->addWidget(IdentActivate, 0, 0, 1, 2);
    ident->addWidget(IdentLabel, 1, 0);
    ident->addWidget(Ident_Edit, 1, 1);
    ident->addWidget(IdentPortLabel, 2, 0);
    ident->addWidget(Port_edit, 2, 1);
    ident->addWidget(IdentSystemLabel, 3, 0);
    ident->addWidget(System_Edit, 3, 1);
    EventsGroup = new QGroupBox(this);
    auto* events = new QGridLayout(EventsGroup);
    events->setVerticalSpacing(2);
    // Three per row: event i goes to row i / 3, column i % 3, e.g. i = 5 to row 1, column 2.
    for (int i = 0; i < 9; ++i)
        events->addWidget(RoomEvents[i], i / 3, i % 3);
    ColourGroup = new QGroupBox(this);
    auto* colours = new QHBoxLayout(ColourGroup);
    colours->addWidget(ColourSample, 1);
    colours->addWidget(ColorBackgr);
    colours->addWidget(ColorForeGr);
    colours->addWidget(ColorSkin);
    auto* top = new QHBoxLayout;
    // Features take three parts of the width, ident two.
    top->addWidget(FeaturesGroup, 3);
    top->addWidget(IdentGroup, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(EventsGroup);
    layout->addWidget(ColourGroup);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TIrcOptionsPage::Captions()
{
    SaveButton->setText(T(15));
    SaveButton->setToolTip(T(46));
    FeaturesGroup->setTitle(T(106));
    FloodGroup->setToolTip(T(110));
    FloodLabel1->setText(T(111));
    FloodLabel2->setText(T(112));
    EventsGroup->setTitle(T(117));
    ColourGroup->setTitle(T(130));
    ColorBackgr->setText(T(131));
    ColorForeGr->setText(T(132));
    ColourSample->setText(T(133));
    ColorSkin->setText(T(134));
    IdentGroup->setTitle(T(136));
    IdentLabel->setText(T(114));
    IdentPortLabel->setText(T(115));
    IdentSystemLabel->setText(T(116));
}

void TIrcOptionsPage::Load()
{
    LoadBindings();
    const QSignalBlocker block(Floodlevel);
    // Blocked so showing the stored level does not write it back.
    Floodlevel->setValue(Settings::IrcFlood.Integer());
    // After LoadBindings, so the ident fields follow the stored switch.
    identEnabled();
    showColours();
}

// The ident fields and their labels are usable only while the ident switch is checked.
void TIrcOptionsPage::identEnabled()
{
    const bool on = IdentActivate->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(Ident_Edit), static_cast<QWidget*>(Port_edit),
                       static_cast<QWidget*>(System_Edit), static_cast<QWidget*>(IdentLabel),
                       static_cast<QWidget*>(IdentPortLabel), static_cast<QWidget*>(IdentSystemLabel)})
        w->setEnabled(on);
}

// Shows the resolved chat colours from SkinColors, not the raw settings.
void TIrcOptionsPage::showColours()
{
    const TSkinColors& c = SkinColors();
    QPalette pal = ColourSample->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ChatBackground));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ChatForeground));
    ColourSample->setPalette(pal);
}

namespace {
// Resolves first, so whatever the hook notifies sees the new colours.
void coloursChanged()
{
    ResolveChatColors();
    if (Toptions_dlg::Hooks().ChatColorsChanged)
        Toptions_dlg::Hooks().ChatColorsChanged();
}
} // namespace

void TIrcOptionsPage::ChooseBackground()
{
    int chosen = 0;
    // No chooser or a cancelled one changes nothing; the chooser starts at the resolved
    // background.
    if (!Dialog().Ui.ChooseColour || !Dialog().Ui.ChooseColour(SkinColors().ChatBackground, &chosen))
        return;
    Settings::ChatBackground.WriteInteger(chosen);
    // A colour of one's own clears ChatEQSkinColor before the colours are resolved again.
    Settings::ChatEQSkinColor.WriteBool(false);
    coloursChanged();
    showColours();
    Changed();
}

void TIrcOptionsPage::ChooseForeground()
{
    int chosen = 0;
    // Like ChooseBackground, starting at the resolved foreground, with the same steps after it.
    if (!Dialog().Ui.ChooseColour || !Dialog().Ui.ChooseColour(SkinColors().ChatForeground, &chosen))
        return;
    Settings::ChatForeground.WriteInteger(chosen);
    Settings::ChatEQSkinColor.WriteBool(false);
    coloursChanged();
    showColours();
    Changed();
}

// Copies the skin's content colours into both chat colours and sets ChatEQSkinColor, then
// resolves, shows and enables save in the same order as the choosers.
void TIrcOptionsPage::UseSkinColours()
{
    const TSkinColors& c = SkinColors();
    Settings::ChatBackground.WriteInteger(c.ContentColor);
    Settings::ChatForeground.WriteInteger(c.ContentTextColor);
    Settings::ChatEQSkinColor.WriteBool(true);
    coloursChanged();
    showColours();
    Changed();
}
