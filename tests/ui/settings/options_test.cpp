// The options dialog's pages: what each control shows on an empty store,
// which key it writes, what takes effect at once, and the rules of the
// fields (nick, password, e-mail, ports, folders).
#include "config/accountserver.h"
#include "config/settings.h"
#include "net/certpins.h"
#include "optionstest.h"
#include "ui/settings/options_pages.h"
#include "ui/settings/socksfields.h"
#include "ui/widgets/avataranimator.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSslCertificate>
#include <QTabWidget>

namespace {
// Shows the page first and then takes it from Pages() at the enum's integer value, so callers get
// the page as it stands after being shown. This relies on Pages() being ordered like TPage.
TOptionsPage* pageOf(Toptions_dlg* d, Toptions_dlg::TPage page)
{
    d->ShowPage(page);
    return d->Pages()[int(page)];
}

// Searches the page's bindings one by one for the one whose Control is this widget. It returns
// nullptr when no binding names the control, and the callers assert against that before using the
// result.
const TOptionsPage::TBinding* bindingOf(TOptionsPage* page, QWidget* control)
{
    for (const TOptionsPage::TBinding& b : page->Bindings())
        if (b.Control == control)
            return &b;
    return nullptr;
}

// Opens the file anew on every call, so it reads what is on disk at that moment. The "<missing>"
// default tells an absent key apart from a key stored empty, which matters where a test expects an
// empty string rather than "<missing>".
QString fileValue(const QString& file, const char* section, const char* key)
{
    return TIniFile(file).ReadString(QLatin1String(section), QLatin1String(key), QStringLiteral("<missing>"));
}
} // namespace

// Every switch of every page: on an empty store it shows what the settings
// table says for its place (the expectations here are written out, not
// looked up), one click writes its key, and a value in the store shows after
// the page is shown again.
TEST(OptionsDialog, EverySwitchShowsItsDefaultAndWritesItsKey)
{
    OptionsTree t;
    // One dialog serves every row below, so the same page objects are reused and reloaded row
    // after row.
    Toptions_dlg* d = t.open();
    using P = Toptions_dlg;
    // One row per check box. shownOnEmpty is the checked state on an empty store, and
    // writtenByClick is the text one click writes to file/section/key. For example, cbShowNews
    // shows checked and a click writes "0", while cbChannelLogging shows checked yet a click
    // writes Autotrack "1", because that box is shown inverted.
    struct Case {
        P::TPage page;
        // The widget's objectName, looked up with findChild, so it must match the name the page
        // gives the control.
        const char* control;
        bool shownOnEmpty;
        const char* file; // in the program directory
        const char* section;
        const char* key;
        // Always "0" or "1", which the reload step below turns into the opposite value.
        const char* writtenByClick;
    } cases[] = {
        {P::pgGeneral, "cbShowNews", true, "talvo.ini", "Client", "ShowNews", "0"},
        {P::pgGeneral, "cbShowMessages", false, "talvo.ini", "Client", "ShowMessages", "1"},
        {P::pgGeneral, "cbBackground", false, "talvo.ini", "Client", "AutoStart", "1"},
        {P::pgGeneral, "cbRemoveTaskbarButton", false, "talvo.ini", "Client", "RemoveTaskbarButton", "1"},
        {P::pgGeneral, "cbAutoConnect", false, "talvo.ini", "Client", "AutoConnect", "1"},
        {P::pgGeneral, "cbBringToFront", false, "talvo.ini", "Client", "RestoreTalvo", "1"},
        {P::pgGeneral, "cbAllowPlain", true, "talvo.ini", "Client", "AllowPlain", "0"},
        // "Do not log": a missing AutoTrack (false) shows the box checked.
        {P::pgGeneral, "cbChannelLogging", true, "channels.ini", "AutoTrack", "Autotrack", "1"},
        {P::pgSound, "sound_check", false, "talvo.ini", "Sound", "Sound", "1"},
        {P::pgSound, "cbNotifyChat", true, "talvo.ini", "Notify", "Chat", "0"},
        {P::pgSound, "cbNotifyMemo", true, "talvo.ini", "Notify", "Memo", "0"},
        {P::pgSound, "cbNotifyMention", true, "talvo.ini", "Notify", "Mention", "0"},
        {P::pgSound, "cbNotifyPrivate", true, "talvo.ini", "Notify", "Private", "0"},
        {P::pgSound, "cbNotifyFileOffer", true, "talvo.ini", "Notify", "FileOffer", "0"},
        // Buddies coming on-line only when asked for.
        {P::pgSound, "cbNotifyBuddyOnline", false, "talvo.ini", "Notify", "BuddyOnline", "1"},
        {P::pgGeneral, "cbSpellCheck", true, "talvo.ini", "Spell", "Check", "0"},
        {P::pgIrc, "cbShowNotices", true, "talvo.ini", "IRC", "Notice", "1"},
        {P::pgIrcOptions, "CTCP_Disabled", false, "talvo.ini", "IRC", "CTCP", "0"},
        {P::pgIrcOptions, "DCC_Disabled", false, "talvo.ini", "IRC", "DCC", "0"},
        {P::pgIrcOptions, "InviteIgnore", false, "talvo.ini", "IRC", "Invite", "0"},
        // The same key shows the other way on this page: Notice is true here.
        {P::pgIrcOptions, "cbShowNotices", false, "talvo.ini", "IRC", "Notice", "0"},
        {P::pgIrcOptions, "Check_ru_Join", true, "talvo.ini", "IRC", "Join", "0"},
        {P::pgIrcOptions, "Check_ru_Part", true, "talvo.ini", "IRC", "Part", "0"},
        {P::pgIrcOptions, "Check_ru_GetOp", true, "talvo.ini", "IRC", "GetOp", "0"},
        {P::pgIrcOptions, "Check_ru_LooseOp", true, "talvo.ini", "IRC", "LooseOp", "0"},
        {P::pgIrcOptions, "Check_ru_Kick", true, "talvo.ini", "IRC", "Kick", "0"},
        {P::pgIrcOptions, "Check_ru_quit", true, "talvo.ini", "IRC", "Quit", "0"},
        {P::pgIrcOptions, "Check_ru_Nick", true, "talvo.ini", "IRC", "NickChange", "0"},
        {P::pgIrcOptions, "Check_ru_getvoice", true, "talvo.ini", "IRC", "GetVoice", "0"},
        {P::pgIrcOptions, "Check_ru_looseVoice", true, "talvo.ini", "IRC", "LooseVoice", "0"},
        {P::pgIrcOptions, "IdentActivate", false, "talvo.ini", "IRC", "Ident", "1"},
        {P::pgIrcDcc, "cbChannelLogging", true, "channels.ini", "AutoTrack", "Autotrack", "1"},
        {P::pgIrcDcc, "cbDccSendAhead", false, "talvo.ini", "DCC", "SendAhead", "1"},
        {P::pgProxy, "cbStandleitung", false, "talvo.ini", "Client", "PermanentNet", "1"},
        {P::pgProxy, "cbUseIESettings", true, "talvo.ini", "Client", "UseIESettings", "0"},
        {P::pgProxy, "cbSocksAuth", false, "talvo.ini", "Client", "SockAuth", "1"},
    };
    // For each row: empty the store, reload the page, find the box and its binding, check the
    // shown state, click, check the write, then write the opposite of the click's value and
    // reload.
    for (const Case& c : cases) {
        // Names the control and page number in any failure, since one loop covers every row.
        SCOPED_TRACE(std::string(c.control) + " on page " + std::to_string(int(c.page)));
        // Each row starts from an empty store.
        t.write(QStringLiteral("talvo.ini"), "");
        // channels.ini is removed rather than emptied, so the AutoTrack key is truly missing and
        // its false default applies.
        QFile::remove(t.path(QStringLiteral("channels.ini")));
        TOptionsPage* page = pageOf(d, c.page);
        // Rereads the store that was just reset. Without this the page would still show the
        // previous row's state, because the dialog is never reopened.
        page->Load();
        // Every row needs a real check box of that name on that page; a missing one stops only
        // this row's checks.
        auto* box = page->findChild<QCheckBox*>(QLatin1String(c.control));
        ASSERT_NE(box, nullptr);
        // The control is declared against the key the row names.
        const TOptionsPage::TBinding* b = bindingOf(page, box);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Setting->SectionName(), QLatin1String(c.section));
        EXPECT_EQ(b->Setting->KeyName(), QLatin1String(c.key));
        EXPECT_EQ(box->isChecked(), c.shownOnEmpty);

        // A click writes at once: the value is on disk with no save step, and the save button
        // still becomes enabled.
        box->click();
        const QString file = t.path(QLatin1String(c.file));
        EXPECT_EQ(fileValue(file, c.section, c.key), QLatin1String(c.writtenByClick));
        EXPECT_TRUE(page->SaveButton->isEnabled());

        // Written from elsewhere: the page shows it the next time.
        TIniFile(file).WriteString(QLatin1String(c.section), QLatin1String(c.key),
                                   QLatin1String(*c.writtenByClick == '1' ? "0" : "1"));
        page->Load();
        EXPECT_EQ(box->isChecked(), c.shownOnEmpty);
    }
}

TEST(OptionsDialog, FieldsShowTheirDefaultsOnAnEmptyStore)
{
    OptionsTree t;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgIrcOptions);
    const TIrcOptionsPage* o = d->IrcOptions;
    EXPECT_EQ(o->Floodlevel->value(), 5);
    EXPECT_EQ(o->Ident_Edit->text(), QStringLiteral("user"));
    EXPECT_EQ(o->Port_edit->text(), QStringLiteral("113"));
    EXPECT_EQ(o->System_Edit->text(), QStringLiteral("UNIX"));
    // Ident off: its fields wait.
    EXPECT_FALSE(o->Ident_Edit->isEnabled());
    // Ident is off on an empty store. Switching it on is what enables its fields.
    d->IrcOptions->IdentActivate->click();
    EXPECT_TRUE(o->Ident_Edit->isEnabled());

    d->ShowPage(Toptions_dlg::pgIrcDcc);
    // The file says nothing (0); the spin box keeps to its range.
    EXPECT_EQ(d->IrcDcc->packetsize_edit->value(), 512);
    // Showing the clamped value writes nothing: the key stays absent.
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("PacketSize")), QStringLiteral("<missing>"));
    // Missing folders are shown and written as the program's files folder.
    EXPECT_EQ(d->IrcDcc->ircdcc_directoryedit->text(), t.path(QStringLiteral("files")));
    // Folders, unlike the packet size, are written when shown. After the IRC option and DCC pages
    // have been shown, both the download folder and the log folder hold the tree's files folder.
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory")), t.path(QStringLiteral("files")));
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("LogFiles")), t.path(QStringLiteral("files")));

    d->ShowPage(Toptions_dlg::pgSound);
    EXPECT_EQ(d->Sound->feMsgWav->text(), t.path(QStringLiteral("media/pop.wav")));
    EXPECT_EQ(d->Sound->feChatWav->text(), t.path(QStringLiteral("media/knock.wav")));
    // The message sound's test button is enabled with the default file.
    // ChangesThatTakeEffectAtOnce below expects ChatListen to turn off once the chat sound is set
    // to a file named none.wav.
    EXPECT_TRUE(d->Sound->MsgListen->isEnabled());

    d->ShowPage(Toptions_dlg::pgProxy);
    // UseIESettings missing: checked, and the HTTP fields greyed.
    EXPECT_TRUE(d->Proxy->cbUseIESettings->isChecked());
    EXPECT_FALSE(d->Proxy->ProxyServer_edit->isEnabled());
    EXPECT_FALSE(d->Proxy->cbuseproxy->isEnabled());
    EXPECT_EQ(d->Proxy->Socks->SockLevel_edit->value(), 5);
    // The SOCKS password waits because cbSocksAuth is unchecked on an empty store, as the switch
    // table says.
    EXPECT_FALSE(d->Proxy->Socks->SockPasswd_edit->isEnabled());

    d->ShowPage(Toptions_dlg::pgGeneral);
    // Index 1 of this box is "Deutsch", as ChangesThatTakeEffectAtOnce shows, so the box holds
    // more than one language.
    EXPECT_EQ(d->General->cbLanguage->currentText(), QStringLiteral("English"));
}

// The account server's remembered certificate can be forgotten from the
// General page (a renewed self-signed certificate must not lock the user
// out); that the server spoke TLS is not forgotten with it.
TEST(OptionsDialog, TheAccountServersCertificateCanBeForgottenButNotItsTls)
{
    OptionsTree t;
    // The page looks for a pin under this address and port, so they must match the host and port
    // trusted below.
    Settings::ServerAddress.WriteString(QStringLiteral("accounts.example.net"));
    Settings::ServerPort.WriteString(QStringLiteral("20000"));
    const QString host = QStringLiteral("accounts.example.net");
    // Pins are written through a store on AccountCertificatesFile(). The later checks ask the same
    // store what remains.
    TCertPinStore store(AccountCertificatesFile());
    // A self-signed certificate, as a small server would have.
    const QSslCertificate cert(QByteArray("-----BEGIN CERTIFICATE-----\n"
                                          "MIIBlTCCATugAwIBAgIUKazRb6rag1KNMQRRXQIiRHlc6sswCgYIKoZIzj0EAwIw\n"
                                          "HzEdMBsGA1UEAwwUYWNjb3VudHMuZXhhbXBsZS5uZXQwIBcNMjYxMjE0MDcyNTA3\n"
                                          "WhgPMjEyNjExMjAwNzI1MDdaMB8xHTAbBgNVBAMMFGFjY291bnRzLmV4YW1wbGUu\n"
                                          "bmV0MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/hHjLeuaQhzjoBjVuXtYgorN\n"
                                          "bVnYEz4nVNEzFPfjKeHF0Qc8we47T0pnHf13ucyokIb34c8xg0T8FdH4cXMkRqNT\n"
                                          "MFEwHQYDVR0OBBYEFIHM+YCaaQfXJHDEp9ZRIPCpZX1QMB8GA1UdIwQYMBaAFIHM\n"
                                          "+YCaaQfXJHDEp9ZRIPCpZX1QMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID\n"
                                          "SAAwRQIgIZWDVxc9MJ+mbDiWQjTSJD/Xsf6OD+DqE+eYKDZJ+AoCIQDpAMebAzx8\n"
                                          "gkwLMe257Zvcrg9qGnf8gvoxjLV0ldcdWQ==\n"
                                          "-----END CERTIFICATE-----\n"),
                               QSsl::Pem);
    // Without a parsed certificate, Trust and every check after it would test nothing.
    ASSERT_FALSE(cert.isNull());
    ASSERT_TRUE(store.Trust(host, 20000, cert));
    // Both the pin and the "spoke TLS" mark are stored for the same host and port, so the click's
    // effect on each can be told apart.
    ASSERT_TRUE(store.MarkEncrypted(host, 20000));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgGeneral);
    // isVisibleTo(d) asks whether the button would show within the dialog. It does not depend on
    // the window itself being on screen.
    ASSERT_TRUE(d->General->ForgetCertButton->isVisibleTo(d));
    d->General->ForgetCertButton->click();
    EXPECT_TRUE(store.Remembered(host, 20000).isEmpty());
    // The encrypted mark outlives the forgotten pin.
    EXPECT_TRUE(store.WasEncrypted(host, 20000));
    EXPECT_FALSE(d->General->CertNote->text().isEmpty());
    const QString forgotten = d->General->CertNote->text();
    // Nothing left to forget: said so, differently.
    d->General->ForgetCertButton->click();
    // A second click with no pin left must change the note, so the two cases read differently.
    EXPECT_NE(d->General->CertNote->text(), forgotten);
}

TEST(OptionsDialog, ChangesThatTakeEffectAtOnce)
{
    OptionsTree t;
    Toptions_dlg* d = t.open();

    // Auto-connect reaches the internet detector; sounds reach the buttons.
    d->ShowPage(Toptions_dlg::pgGeneral);
    d->General->cbAutoConnect->click();
    // cbAutoConnect is off on an empty store. One click reports exactly one value, true, to the
    // tree's recorder.
    EXPECT_EQ(t.autoConnect, QList<bool>{true});
    d->ShowPage(Toptions_dlg::pgSound);
    d->Sound->sound_check->click();
    EXPECT_EQ(t.sounds, QList<bool>{true});
    d->Sound->feMsgWav->setText(t.path(QStringLiteral("media/knock.wav")));
    // setText does not emit editingFinished (Qt emits it on Return or focus loss), so the signal
    // is sent by hand to make the page store the path.
    emit d->Sound->feMsgWav->editingFinished();
    EXPECT_EQ(t.ini(QStringLiteral("Sound"), QStringLiteral("Messages")), t.path(QStringLiteral("media/knock.wav")));
    // The new path is reported once to the sound player as well as written.
    ASSERT_EQ(t.soundFiles.size(), 1);
    d->Sound->feChatWav->setText(t.path(QStringLiteral("media/none.wav")));
    emit d->Sound->feChatWav->editingFinished();
    // Pointing the chat sound at a file named none.wav leaves its test button disabled.
    EXPECT_FALSE(d->Sound->ChatListen->isEnabled());

    // The desktop autostart entry follows the switch.
    d->ShowPage(Toptions_dlg::pgGeneral);
    // Off on an empty store, so this click switches autostart on and writes the desktop entry.
    d->General->cbBackground->click();
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The entry is written under the tree's xdg folder.
    EXPECT_TRUE(AutostartEntryPath().startsWith(t.path(QStringLiteral("xdg"))));
    const QString text = QString::fromUtf8(entry.readAll());
    // The tree is not the test program's folder: the entry names it.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + QApplication::applicationFilePath() +
                              QStringLiteral("\" /background --appdir \"") + QDir::cleanPath(t.path()) +
                              QStringLiteral("\"\n")))
        << qPrintable(text);
    entry.close();
    // The second click deletes the entry file and writes AutoStart "0".
    d->General->cbBackground->click();
    EXPECT_FALSE(QFileInfo::exists(AutostartEntryPath()));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("AutoStart")), QStringLiteral("0"));

    // The language counts from the next start: only the key changes.
    d->General->cbLanguage->setCurrentIndex(1);
    // setCurrentIndex does not emit activated (Qt emits it only on user choice), so the signal is
    // sent by hand.
    emit d->General->cbLanguage->activated(1);
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("Language")), QStringLiteral("Deutsch"));
    // The texts already loaded stay English: the new language is only stored.
    EXPECT_EQ(LangText(QStringLiteral("options"), 13), QStringLiteral("Options"));

    // Chat colours: own colours, then the skin's again.
    d->ShowPage(Toptions_dlg::pgIrcOptions);
    // The chooser answers with this value. The sample's colour shows its byte order: the low byte
    // 0x56 is red, then 0x34 green and 0x12 blue.
    t.colourToChoose = 0x00123456;
    d->IrcOptions->ColorBackgr->click();
    // Choosing an own colour turns ChatEQSkinColor off and changes the live chat background.
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("ChatEQSkinColor")), QStringLiteral("0"));
    EXPECT_EQ(SkinColors().ChatBackground, 0x00123456);
    EXPECT_EQ(d->IrcOptions->ColourSample->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
    // With -1 the chooser reports a cancel. No Foreground key is written.
    t.colourToChoose = -1; // cancelled: nothing changes
    d->IrcOptions->ColorForeGr->click();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("Foreground")), QStringLiteral("<missing>"));
    // Going back to the skin's colours sets ChatEQSkinColor to "1", and the chat background
    // becomes the skin's content colour again.
    d->IrcOptions->ColorSkin->click();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("ChatEQSkinColor")), QStringLiteral("1"));
    EXPECT_EQ(SkinColors().ChatBackground, SkinColors().ContentColor);
}

// A desktop reads the entry's Exec value as a string (its escapes undone)
// and then splits it into arguments (the quoting undone): a program path
// with quotes, dollars, backslashes or a line break comes back unchanged,
// and adds no line to the entry.
namespace {
// Undoes string escapes: a backslash followed by n, t, r or s gives a line break, tab, carriage
// return or blank, and any other character after a backslash is kept as itself. For example, the
// text a\sb becomes "a b". A lone trailing backslash is kept.
QString unescapeString(const QString& v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] != u'\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        // Skips the backslash and reads the escaped character in one step.
        const QChar n = v[++i];
        out += n == u'n'   ? QChar(u'\n')
               : n == u't' ? QChar(u'\t')
               : n == u'r' ? QChar(u'\r')
               : n == u's' ? QChar(u' ')
                           : n;
    }
    return out;
}

// Splits at blanks outside double quotes and drops the quotes. Inside quotes a backslash takes the
// next character literally. For example, the text "x y" z gives two arguments, x y and z, and a
// pair of empty quotes gives one empty argument.
QStringList execArguments(const QString& exec)
{
    QStringList args;
    QString cur;
    // any marks that quotes were seen in the current argument, so an empty quoted argument is
    // still kept.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Only inside quotes does a backslash escape. Outside them it is kept like any character.
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            cur += exec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c == u' ') {
            // Runs of blanks give no empty arguments unless quotes were seen.
            if (any || !cur.isEmpty())
                args << cur;
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    if (any || !cur.isEmpty())
        args << cur;
    for (QString& a : args)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}
} // namespace

TEST(OptionsDialog, AutostartEntryCarriesAnyProgramPath)
{
    OptionsTree t;
    // The path holds a quote pair, a dollar sign, backticks, a percent sign, a backslash, a line
    // break followed by text shaped like a desktop key, and a tab.
    const QString program = QStringLiteral("/opt/a \"b\" $HOME `id` 50% c:\\d\nHidden=true\tx/talvo");
    // The folder also holds a backslash and a line break followed by a key-like line.
    const QString dir = QStringLiteral("/srv/e\\f\nX=1");
    ASSERT_TRUE(WriteAutostartEntry(program, dir));
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Exactly five non-empty lines: the line breaks inside the path and folder must not have
    // started new lines in the entry.
    EXPECT_EQ(lines.size(), 5) << qPrintable(lines.join(u'|'));
    const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
    ASSERT_EQ(exec.size(), 1);
    // mid(5) drops "Exec=". The value is then unescaped and split, and must give back the exact
    // path, both switches and the folder.
    EXPECT_EQ(execArguments(unescapeString(exec[0].mid(5))),
              (QStringList{program, QStringLiteral("/background"), QStringLiteral("--appdir"), dir}));
}

TEST(OptionsDialog, ProfileFieldsFollowTheirRules)
{
    OptionsTree t;
    // The nick is written straight into the Profile section of talvo.ini, not through Settings.
    TIniFile(t.path(QStringLiteral("talvo.ini")))
        .WriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("oldnick"));
    Settings::ProfilePassword.WriteString(QStringLiteral("secret1"));
    Settings::ProfileEMail.WriteString(QStringLiteral("me@example.org"));
    // On-line, so the profile fields are enabled.
    t.online = true;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    EXPECT_EQ(p->password_edit->text(), QStringLiteral("secret1"));
    // The confirmation field stays hidden until a new password has been typed.
    EXPECT_FALSE(p->Password_edit2->isVisible());
    EXPECT_TRUE(p->TalvoNick->isEnabled());
    // Sent lines separate the command from its value with character 1.
    const QString sep(QChar(1));

    // From the rows: one or two characters are refused with a message and the stored nick comes
    // back; three or four characters stay in the field but are neither stored nor sent, with no
    // message; five or more are stored and sent.
    struct Nick {
        const char* typed;
        const char* stored;
        bool sent;
        bool tooShort;
    } nicks[] = {
        {"ab", "oldnick", false, true},    {"a", "oldnick", false, true},   {"abc", "oldnick", false, false},
        {"abcd", "oldnick", false, false}, {"abcde", "abcde", true, false}, {"abcdefghij", "abcdefghij", true, false},
    };
    for (const Nick& n : nicks) {
        SCOPED_TRACE(n.typed);
        t.sent.clear();
        p->StatusBar->clear();
        const QString before = Settings::ProfileNick.String();
        p->TalvoNick->setText(QLatin1String(n.typed));
        // setText clears Qt's modified flag. Setting it back makes NickLeft treat the text as
        // typed, which PassingThroughTheProfileFieldsChangesNothing shows is required before
        // anything is sent.
        p->TalvoNick->setModified(true); // typed
        p->NickLeft();
        EXPECT_EQ(Settings::ProfileNick.String(), n.sent ? QLatin1String(n.stored) : before);
        // An accepted nick goes out as two lines in this order: CHG USERNAME, then PROFCHG
        // USERNAME.
        const QStringList expected =
            n.sent ? QStringList({QStringLiteral("CHG USERNAME") + sep + QLatin1String(n.typed),
                                  QStringLiteral("PROFCHG USERNAME") + sep + QLatin1String(n.typed)})
                   : QStringList();
        EXPECT_EQ(t.sent, expected);
        // Too short: the stored nick comes back with the message.
        EXPECT_EQ(p->TalvoNick->text(), n.tooShort ? before : QLatin1String(n.typed));
        EXPECT_EQ(p->StatusBar->text(),
                  n.tooShort ? QStringLiteral("The nick is too short: at least 3 characters.") : QString());
    }

    // A new password is asked twice; a different confirmation sends nothing
    // and stores nothing.
    t.sent.clear();
    p->password_edit->setText(QStringLiteral("newpass1"));
    p->password_edit->setModified(true);
    p->PasswordLeft();
    EXPECT_TRUE(p->Password_edit2->isVisible());
    p->Password_edit2->setText(QStringLiteral("newpass2"));
    // A confirmation that differs from the new password sends nothing, keeps the stored password
    // and hides the confirmation again.
    p->ConfirmationLeft();
    EXPECT_TRUE(t.sent.isEmpty());
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("secret1"));
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("The two passwords differ. Please type the password again."));
    EXPECT_FALSE(p->Password_edit2->isVisible());
    // Leaving the password field again brings back the confirmation for the next try.
    p->PasswordLeft();
    // The server refuses it: nothing is stored, the field shows the stored
    // password again and the status line says why.
    t.accountReply = QStringLiteral("499");
    p->Password_edit2->setText(QStringLiteral("newpass1"));
    p->ConfirmationLeft();
    // The change is still sent once. Only the refusal keeps it from being stored.
    EXPECT_EQ(t.sent, QStringList{QStringLiteral("CHG PASSWD") + sep + QStringLiteral("newpass1")});
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("secret1"));
    EXPECT_EQ(p->password_edit->text(), QStringLiteral("secret1"));
    // The status line uses the shared refusal text for a password, and that text includes the
    // server's code.
    EXPECT_EQ(p->StatusBar->text(), AccountChangeRefusal(TAccountField::Password, QStringLiteral("499")));
    EXPECT_TRUE(p->StatusBar->text().contains(QStringLiteral("499")));
    t.accountReply = QStringLiteral("200");
    t.sent.clear();
    p->password_edit->setText(QStringLiteral("newpass1"));
    p->password_edit->setModified(true);
    p->PasswordLeft();
    p->Password_edit2->setText(QStringLiteral("newpass1"));
    p->ConfirmationLeft();
    EXPECT_EQ(t.sent, QStringList{QStringLiteral("CHG PASSWD") + sep + QStringLiteral("newpass1")});
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("newpass1"));
    // The stored password differs from what was typed: the file holds no plain copy of it.
    EXPECT_FALSE(t.ini(QStringLiteral("Profile"), QStringLiteral("Password")).contains(QStringLiteral("newpass")));

    // E-mail: an implausible address is refused and the stored one restored.
    struct Mail {
        const char* typed;
        bool ok;
    } mails[] = {{"a@b.cd", true}, {"@example.org", false}, {"no-at.example", false}, {"a b@c.de", false}};
    for (const Mail& m : mails) {
        SCOPED_TRACE(m.typed);
        t.sent.clear();
        const QString before = Settings::ProfileEMail.String();
        p->EMail_Edit->setText(QLatin1String(m.typed));
        p->EMail_Edit->setModified(true);
        p->EMailLeft();
        EXPECT_EQ(Settings::ProfileEMail.String(), m.ok ? QLatin1String(m.typed) : before);
        // An accepted address sends exactly one line.
        EXPECT_EQ(t.sent.size(), m.ok ? 1 : 0);
        if (!m.ok) {
            EXPECT_EQ(p->EMail_Edit->text(), before);
            EXPECT_EQ(p->StatusBar->text(), QStringLiteral("This e-mail address is not valid."));
        }
    }

    // An address the server refuses is not kept.
    t.accountReply = QStringLiteral("499");
    t.sent.clear();
    const QString kept = Settings::ProfileEMail.String();
    p->EMail_Edit->setText(QStringLiteral("x@y.example"));
    p->EMail_Edit->setModified(true);
    p->EMailLeft();
    // Refused by the server after sending: the field and the store keep the last accepted address.
    EXPECT_EQ(t.sent, QStringList{QStringLiteral("CHG EMAIL") + sep + QStringLiteral("x@y.example")});
    EXPECT_EQ(Settings::ProfileEMail.String(), kept);
    EXPECT_EQ(p->EMail_Edit->text(), kept);
    t.accountReply = QStringLiteral("200");

    // The TID: the user is asked; cancelling empties the field, OK stores.
    p->tid_Edit->setReadOnly(false);
    p->tid_Edit->setText(QStringLiteral("123456"));
    // 2 answers the question as a cancel: the field is emptied and no TID key is written.
    t.errorAnswer = 2;
    p->TidLeft();
    EXPECT_EQ(t.errors.last(), 140201);
    EXPECT_EQ(p->tid_Edit->text(), QString());
    EXPECT_EQ(t.ini(QStringLiteral("Profile"), QStringLiteral("TID")), QStringLiteral("<missing>"));
    p->tid_Edit->setText(QStringLiteral("123456"));
    // 1 answers it as OK, and the TID is stored.
    t.errorAnswer = 1;
    p->TidLeft();
    EXPECT_EQ(t.ini(QStringLiteral("Profile"), QStringLiteral("TID")), QStringLiteral("123456"));
}

// A stored nick and password longer than ten characters are shown whole,
// and passing through the fields (Tab, Return, a click elsewhere) sends and
// changes nothing: only what the user typed goes to the server.
TEST(OptionsDialog, PassingThroughTheProfileFieldsChangesNothing)
{
    OptionsTree t;
    const QString nick = QStringLiteral("averylongnick42");
    const QString password = QStringLiteral("fifteenchars123");
    // Both values are longer than ten characters and must be shown whole.
    Settings::ProfileNick.WriteString(nick);
    Settings::ProfilePassword.WriteString(password);
    Settings::ProfileEMail.WriteString(QStringLiteral("me@example.org"));
    t.online = true;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    EXPECT_EQ(p->TalvoNick->text(), nick);
    EXPECT_EQ(p->password_edit->text(), password);
    for (QWidget* w : {static_cast<QWidget*>(p->TalvoNick), static_cast<QWidget*>(p->password_edit),
                       static_cast<QWidget*>(p->EMail_Edit)})
        t.leave(w);
    // The leave handlers are also called directly. With the modified flags unset they must still
    // send nothing.
    p->NickLeft();
    p->PasswordLeft();
    p->EMailLeft();
    EXPECT_TRUE(t.sent.isEmpty()) << qPrintable(t.sent.join(u'|'));
    EXPECT_FALSE(p->Password_edit2->isVisible());
    EXPECT_EQ(Settings::ProfileNick.String(), nick);
    EXPECT_EQ(Settings::ProfilePassword.String(), password);
}

TEST(OptionsDialog, ProfileIsLockedOfflineAndWhenLoggedInWithTheNumber)
{
    OptionsTree t;
    // The stored nick is the same number used as the login below.
    Settings::ProfileNick.WriteString(QStringLiteral("100001"));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    // Off-line: the fields and the address button are disabled, and the status line says why.
    d->OnlineStateChanged(false);
    EXPECT_FALSE(p->TalvoNick->isEnabled());
    EXPECT_FALSE(p->AddressButton->isEnabled());
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("You are offline: connect to change your profile."));
    // Logged in with the number: the nick stays locked, and the warning line tells the user to log
    // in with the nick.
    t.loginId = QStringLiteral("100001");
    d->OnlineStateChanged(true);
    EXPECT_FALSE(p->TalvoNick->isEnabled());
    EXPECT_EQ(p->WarningLine->text(), QStringLiteral("Log in with your nick to change your profile."));
    // Logged in under another name: the fields open and the status line is cleared.
    t.loginId = QStringLiteral("999");
    d->OnlineStateChanged(true);
    EXPECT_TRUE(p->TalvoNick->isEnabled());
    EXPECT_TRUE(p->EMail_Edit->isEnabled());
    EXPECT_EQ(p->StatusBar->text(), QString());
}

// What the account server cannot carry is refused where it is typed, with
// a message naming the character; nothing is stored or sent.
TEST(OptionsDialog, CharactersOutsideWindows1252AreRefusedWhereTyped)
{
    OptionsTree t;
    Settings::ProfileNick.WriteString(QStringLiteral("oldnick"));
    t.online = true;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    // Rows of a field, the text typed into it, what the field must hold afterwards, and the
    // refused character the message must name (empty when no message is expected). For example, ü
    // is accepted in an e-mail address, while a CJK character at the start leaves the field empty.
    struct Case {
        QLineEdit* field;
        QString typed;
        QString kept;
        QString refused; // the character the message names
    } cases[] = {
        {p->TalvoNick, QStringLiteral("ab\u0142cde"), QStringLiteral("ab"), QStringLiteral("\u0142")},
        // The euro sign is Windows-1252 but no password character: left out quietly.
        {p->password_edit, QStringLiteral("pass\u20ACword"), QStringLiteral("password"), QString()},
        {p->password_edit, QStringLiteral("pw\U0001F600"), QStringLiteral("pw"), QStringLiteral("\U0001F600")},
        {p->EMail_Edit, QStringLiteral("m\u00FCller@example.org"), QStringLiteral("m\u00FCller@example.org"),
         QString()},
        {p->EMail_Edit, QStringLiteral("\u4E2D@example.org"), QString(), QStringLiteral("\u4E2D")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each row starts from an empty field and an empty status line.
        c.field->clear();
        p->StatusBar->clear();
        // Typed (or pasted) character by character, as the field receives it.
        for (qsizetype i = 0; i < c.typed.size(); ++i) {
            // A surrogate pair is inserted as one unit, so an emoji reaches the field whole rather
            // than as two halves.
            const qsizetype n = c.typed[i].isHighSurrogate() ? 2 : 1;
            c.field->insert(c.typed.mid(i, n));
            // Moves past the low surrogate too, so the loop's own ++i lands on the next character.
            i += n - 1;
            // Typing stops right after the refused character, so kept is what stood before it. For
            // "ab" followed by ł and "cde", the field holds "ab" and "cde" is never typed.
            if (!c.refused.isEmpty() && c.typed.mid(i - n + 1, n) == c.refused)
                break;
        }
        EXPECT_EQ(c.field->text(), c.kept);
        if (c.refused.isEmpty()) {
            EXPECT_EQ(p->StatusBar->text(), QString());
        } else {
            // The message begins with the refused character itself.
            EXPECT_TRUE(p->StatusBar->text().startsWith(c.refused + QStringLiteral(" cannot be used here")))
                << qPrintable(p->StatusBar->text());
        }
    }
    // Across all rows, nothing was sent.
    EXPECT_TRUE(t.sent.isEmpty());
}

// A stored nick or password may hold characters the field would not let
// anyone type ("Jürgen" from the server, a password set elsewhere). The
// field still refuses what the wire cannot carry, and a value that slipped
// past it is neither sent nor stored.
TEST(OptionsDialog, StoredValuesOutsideTheTypedRuleStillKeepBadCharactersOffTheWire)
{
    OptionsTree t;
    // The stored nick has a character the typing rule would refuse.
    Settings::ProfileNick.WriteString(QStringLiteral("J\u00FCrgen"));
    Settings::ProfilePassword.WriteString(QStringLiteral("pa!ss-1"));
    t.online = true;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    ASSERT_EQ(p->TalvoNick->text(), QStringLiteral("J\u00FCrgen"));

    // Typed at the end of the stored nick: refused where typed.
    p->TalvoNick->end(false);
    p->TalvoNick->insert(QStringLiteral("\u0142"));
    EXPECT_EQ(p->TalvoNick->text(), QStringLiteral("J\u00FCrgen"));
    // A colon is refused here just as ł is, while a digit is accepted.
    p->TalvoNick->insert(QStringLiteral(":"));
    EXPECT_EQ(p->TalvoNick->text(), QStringLiteral("J\u00FCrgen"));
    p->TalvoNick->insert(QStringLiteral("2"));
    EXPECT_EQ(p->TalvoNick->text(), QStringLiteral("J\u00FCrgen2"));

    // Each value is set whole rather than typed, past the per-keystroke refusal shown above, to
    // test that the leave handlers still refuse it.
    struct Case {
        QLineEdit* field;
        QString value; // in the field however it got there
        bool password;
    } cases[] = {
        {p->TalvoNick, QStringLiteral("J\u00FCrgen\u0142"), false},
        {p->TalvoNick, QStringLiteral("J\u00FCrgen|x"), false},
        {p->TalvoNick, QStringLiteral(" J\u00FCrgen"), false},
        {p->password_edit, QStringLiteral("pa!ss-1\u0142"), true},
        {p->password_edit, QStringLiteral("pa!ss-1\U0001F600"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        t.sent.clear();
        p->StatusBar->clear();
        c.field->setText(c.value);
        c.field->setModified(true);
        // A password only goes out after confirmation, so both steps are run with the same value.
        if (c.password) {
            p->PasswordLeft();
            p->Password_edit2->setText(c.value);
            p->ConfirmationLeft();
        } else {
            p->NickLeft();
        }
        EXPECT_TRUE(t.sent.isEmpty()) << qPrintable(t.sent.join(u'|'));
        // Neither stored value changes in any row, and a message is shown each time.
        EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("J\u00FCrgen"));
        EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("pa!ss-1"));
        EXPECT_FALSE(p->StatusBar->text().isEmpty());
    }
}

TEST(OptionsDialog, IrcServersAndIdentity)
{
    OptionsTree t;
    t.write(QStringLiteral("servers.ini"), "[Servers]\r\nirc.one.example=6667\r\nirc.two.example=7000\r\n");
    Settings::IrcServer.WriteString(QStringLiteral("irc.two.example"));
    Settings::IrcNick.WriteString(QStringLiteral("nicky"));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgIrc);
    TIrcPage* p = d->Irc;
    EXPECT_EQ(p->IRCserver_edit->currentText(), QStringLiteral("irc.two.example"));
    // The port shown is the chosen server's entry in servers.ini.
    EXPECT_EQ(p->ircport_edit->text(), QStringLiteral("7000"));
    EXPECT_TRUE(p->DeleteServerButton->isEnabled());
    EXPECT_EQ(p->ircnick_edit->text(), QStringLiteral("nicky"));

    // A port that is no number puts the stored one back.
    Settings::IrcPort.WriteString(QStringLiteral("6667"));
    p->ircport_edit->setText(QStringLiteral("66a"));
    p->PortLeft();
    EXPECT_EQ(p->ircport_edit->text(), QStringLiteral("6667"));
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("The port must be a number."));

    // Adding a server: the identity waits while the server is typed.
    p->AddServerClick();
    EXPECT_FALSE(p->ircnick_edit->isEnabled());
    p->Server_Edit->setText(QStringLiteral("irc.new.example"));
    // Leaving the new server's name stores it as the chosen server at once.
    p->NewServerLeft();
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("Server")), QStringLiteral("irc.new.example"));
    p->ircport_edit->setText(QStringLiteral("6697"));
    // Leaving its port enters the server in servers.ini, stores the port, and enables the identity
    // again.
    p->PortLeft();
    EXPECT_TRUE(p->ircnick_edit->isEnabled());
    EXPECT_EQ(fileValue(TIrcPage::ServersIniPath(), "Servers", "irc.new.example"), QStringLiteral("6697"));
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("Port")), QStringLiteral("6697"));

    // Deletes the current (new) server, leaving the two it started with.
    p->DeleteServerClick();
    EXPECT_EQ(fileValue(TIrcPage::ServersIniPath(), "Servers", "irc.new.example"), QStringLiteral("<missing>"));
    EXPECT_EQ(TIrcPage::KnownServers().size(), 2);

    // The nick: no '@' first, no blank; the e-mail must be plausible.
    p->ircnick_edit->clear();
    // An '@' is refused as the first character but allowed after one.
    p->ircnick_edit->insert(QStringLiteral("@"));
    EXPECT_EQ(p->ircnick_edit->text(), QString());
    p->ircnick_edit->insert(QStringLiteral("a@"));
    EXPECT_EQ(p->ircnick_edit->text(), QStringLiteral("a@"));
    // Leaving the nick field writes it as it stands.
    OptionsTree::leave(p->ircnick_edit);
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("Nick")), QStringLiteral("a@"));
    p->ircemail_edit->setText(QStringLiteral("@bad"));
    // An address with nothing before the '@' is cleared and not written, and the status line says
    // why.
    OptionsTree::leave(p->ircemail_edit);
    EXPECT_EQ(p->ircemail_edit->text(), QString());
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("EMail")), QStringLiteral("<missing>"));
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("This e-mail address is not valid."));
}

TEST(OptionsDialog, IrcOptionFieldsAndFolders)
{
    OptionsTree t;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgIrcOptions);
    // The flood level is written on change, with no leave needed.
    d->IrcOptions->Floodlevel->setValue(12);
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("Flood")), QStringLiteral("12"));
    d->IrcOptions->Ident_Edit->setText(QStringLiteral("me"));
    OptionsTree::leave(d->IrcOptions->Ident_Edit);
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("IdentName")), QStringLiteral("me"));
    d->IrcOptions->Port_edit->setText(QStringLiteral("x"));
    OptionsTree::leave(d->IrcOptions->Port_edit);
    // A port that is not a number goes back to the default 113, and nothing is written.
    EXPECT_EQ(d->IrcOptions->Port_edit->text(), QStringLiteral("113"));
    EXPECT_EQ(t.ini(QStringLiteral("IRC"), QStringLiteral("IdentPort")), QStringLiteral("<missing>"));

    d->ShowPage(Toptions_dlg::pgIrcDcc);
    TIrcDccPage* p = d->IrcDcc;
    p->packetsize_edit->setValue(2048);
    // The packet size is written only when the field is left.
    p->PacketSizeLeft();
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("PacketSize")), QStringLiteral("2048"));
    // A folder that does not exist is not stored.
    p->ircdcc_directoryedit->setText(t.path(QStringLiteral("nowhere")));
    // An unknown folder puts the shown folder back to the files folder, with a message.
    p->DownloadDirectoryLeft();
    EXPECT_EQ(p->ircdcc_directoryedit->text(), t.path(QStringLiteral("files")));
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("This folder does not exist."));
    t.mkdir(QStringLiteral("downloads"));
    p->ircdcc_directoryedit->setText(t.path(QStringLiteral("downloads")));
    p->DownloadDirectoryLeft();
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory")), t.path(QStringLiteral("downloads")));
    // The address in own offers: dotted IPv4 or empty (automatic).
    EXPECT_EQ(p->offeraddress_edit->text(), QString());
    for (const char* bad : {"router.example", "203.0.113", "203.0.113.5 ", "3405803781", "0.0.0.0", "::1"}) {
        p->offeraddress_edit->setText(QLatin1String(bad));
        OptionsTree::leave(p->offeraddress_edit);
        EXPECT_EQ(p->offeraddress_edit->text(), QString()) << bad;
        EXPECT_EQ(p->StatusBar->text(), QStringLiteral("This is no IPv4 address (like 203.0.113.5).")) << bad;
    }
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("OfferAddress")), QStringLiteral("<missing>"));
    p->offeraddress_edit->setText(QStringLiteral("203.0.113.5"));
    OptionsTree::leave(p->offeraddress_edit);
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("OfferAddress")), QStringLiteral("203.0.113.5"));
    p->offeraddress_edit->setText(QString());
    OptionsTree::leave(p->offeraddress_edit);
    // Clearing the field writes an empty value rather than removing the key: empty means
    // automatic.
    EXPECT_EQ(t.ini(QStringLiteral("DCC"), QStringLiteral("OfferAddress")), QString());
}

TEST(OptionsDialog, ProxyPage)
{
    OptionsTree t;
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgProxy);
    TProxyPage* p = d->Proxy;
    // UseIESettings is checked on an empty store, so this click turns it off, writes "0", and
    // enables the proxy switch.
    p->cbUseIESettings->click();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("UseIESettings")), QStringLiteral("0"));
    EXPECT_TRUE(p->cbuseproxy->isEnabled());
    EXPECT_FALSE(p->ProxyServer_edit->isEnabled()); // not before "use proxy"
    p->cbuseproxy->click();
    EXPECT_TRUE(p->ProxyServer_edit->isEnabled());
    p->ProxyServer_edit->setText(QStringLiteral("proxy.example"));
    p->ProxyPort_edit->setText(QStringLiteral("3128"));
    // Leaving the port field stores the server and port, and UseProxy holds "1" after the earlier
    // click.
    OptionsTree::leave(p->ProxyPort_edit);
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("ProxyServer")), QStringLiteral("proxy.example"));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("ProxyPort")), QStringLiteral("3128"));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("UseProxy")), QStringLiteral("1"));
    // Shown again: the stored proxy, not the system's.
    p->Load();
    EXPECT_EQ(p->ProxyServer_edit->text(), QStringLiteral("proxy.example"));

    // SOCKS fields are written when left, the password as typed.
    p->Socks->cbSocksAuth->click();
    EXPECT_TRUE(p->Socks->SockPasswd_edit->isEnabled());
    p->Socks->SockServer_edit->setText(QStringLiteral("socks.example"));
    OptionsTree::leave(p->Socks->SockServer_edit);
    p->Socks->SockPasswd_edit->setText(QStringLiteral("fw-secret"));
    OptionsTree::leave(p->Socks->SockPasswd_edit);
    p->Socks->SockLevel_edit->setValue(4);
    OptionsTree::leave(p->Socks->SockLevel_edit);
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockServer")), QStringLiteral("socks.example"));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockPasswd")), QStringLiteral("fw-secret"));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockLevel")), QStringLiteral("4"));

    // setChecked does not emit clicked, so nothing is written until Save.
    p->cbStandleitung->setChecked(true); // without the click's own write
    // Save writes PermanentNet, reports that the settings are saved, and disables the Save button
    // again.
    p->SaveClick();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("PermanentNet")), QStringLiteral("1"));
    EXPECT_EQ(p->StatusBar->text(), QStringLiteral("The settings are saved."));
    EXPECT_FALSE(p->SaveButton->isEnabled());
}

TEST(OptionsDialog, SkinsAreCheckedBeforeTheyCanBeChosen)
{
    OptionsTree t;
    // A skin whose bitmap is missing is listed but cannot be chosen.
    t.copy(QStringLiteral("data/skins/Ember"), QStringLiteral("skins/broken"));
    // The renamed .tsi gives the copied skin the folder's name, "broken".
    QFile::rename(t.path(QStringLiteral("skins/broken/Ember.tsi")), t.path(QStringLiteral("skins/broken/broken.tsi")));
    const QString bmp = TIniFile(t.path(QStringLiteral("skins/broken/broken.tsi")))
                            .ReadString(QStringLiteral("Client"), QStringLiteral("BMP"));
    ASSERT_FALSE(bmp.isEmpty());
    // Removes the bitmap the skin file names, so only that file is missing.
    QFile::remove(t.path(QStringLiteral("skins/broken/") + bmp));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgSkins);
    TSkinsPage* p = d->Skins;
    QStringList shown;
    for (int i = 0; i < p->list_skins->count(); ++i)
        shown << p->list_skins->item(i)->text();
    // The broken skin is still listed, capitalised and sorted with the others.
    EXPECT_EQ(shown, QStringList({QStringLiteral("Broken"), QStringLiteral("Ember"), QStringLiteral("Talvo")}));
    p->list_skins->setCurrentRow(0);
    // Choosing the broken skin disables Change and shows the console text 8 from the language
    // file.
    EXPECT_FALSE(p->ChangeButton->isEnabled());
    EXPECT_EQ(p->StatusBar->text(), LangText(QStringLiteral("console"), 8));
    p->list_skins->setCurrentRow(1);
    // A whole skin enables Change and loads a preview.
    EXPECT_TRUE(p->ChangeButton->isEnabled());
    EXPECT_FALSE(p->Preview->pixmap().isNull());
    p->ChangeButton->click();
    // Changing reports the chosen skin's name once.
    EXPECT_EQ(t.skinsChanged, QStringList{QStringLiteral("Ember")});

    // An imported archive's skin is listed and selected.
    t.fileToOpen = t.path(QStringLiteral("Fresh.tsa"));
    // Stands in for the archive import: it checks that the file chosen is the one offered, creates
    // the skin folder, and reports success.
    Toptions_dlg::Hooks().ImportFile = [&t](const QString& file) {
        EXPECT_EQ(file, t.fileToOpen);
        t.mkdir(QStringLiteral("skins/Fresh"));
        return true;
    };
    p->ImportFromFile();
    ASSERT_NE(p->list_skins->currentItem(), nullptr);
    // After a successful import the new skin is listed and selected.
    EXPECT_EQ(p->list_skins->currentItem()->text(), QStringLiteral("Fresh"));
    // A failed import leaves the list alone.
    Toptions_dlg::Hooks().ImportFile = [](const QString&) { return false; };
    p->list_skins->setCurrentRow(0);
    p->ImportFromFile();
    EXPECT_EQ(p->list_skins->currentRow(), 0);
}

TEST(OptionsDialog, AvatarsAreCheckedListedAndChosen)
{
    OptionsTree t;
    // No idle emotion: refused and taken off the list.
    t.write(QStringLiteral("avatar/aaa/aaa.tai"), "[wave]\r\nFrames=1\r\nKeywords=hi\r\nInterval=100\r\n");
    QFile::copy(t.path(QStringLiteral("avatar/Sunny/idle01.bmp")), t.path(QStringLiteral("avatar/aaa/wave01.bmp")));
    // Stored capitalised, while the list shows lower-case names. The checks below show the own
    // avatar is still found.
    Settings::AvatarSelf.WriteString(QStringLiteral("Kitty"));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgAvatar);
    TAvatarPage* p = d->Avatar;
    QStringList shown;
    for (int i = 0; i < p->AvatarListBox->count(); ++i)
        shown << p->AvatarListBox->item(i)->text();
    EXPECT_EQ(shown, QStringList({QStringLiteral("blob"), QStringLiteral("kitty"), QStringLiteral("robo"),
                                  QStringLiteral("sunny")}));
    // The refused avatar is reported through the tree's error recorder and left off the list.
    EXPECT_TRUE(t.errors.contains(144002));
    // The own avatar is selected and playing its idle emotion.
    EXPECT_EQ(p->AvatarListBox->currentItem()->text(), QStringLiteral("kitty"));
    EXPECT_EQ(p->PreviewAnimator->AvatarName().toLower(), QStringLiteral("kitty"));
    ASSERT_NE(p->EmotionList->currentItem(), nullptr);
    EXPECT_EQ(p->EmotionList->currentItem()->text().toLower(), QStringLiteral("idle"));
    // Another emotion shows its keywords.
    for (int i = 0; i < p->EmotionList->count(); ++i)
        if (p->EmotionList->item(i)->text().compare(QLatin1String("idle"), Qt::CaseInsensitive) != 0) {
            p->SelectEmotion(p->EmotionList->item(i)->text());
            break;
        }
    EXPECT_GT(p->KeywordList->count(), 0);
    p->AvatarListBox->setCurrentRow(2);
    // Row 2 is robo. Changing stores it as the own avatar and shows the options text 62.
    p->ChangeAvatarClick();
    EXPECT_EQ(t.ini(QStringLiteral("Avatar"), QStringLiteral("Self")), QStringLiteral("robo"));
    EXPECT_EQ(p->StatusBar->text(), LangText(QStringLiteral("options"), 62));
}

TEST(OptionsDialog, OneInstanceBroughtToTheFront)
{
    OptionsTree t;
    Toptions_dlg* a = t.open();
    // A second open returns the same dialog rather than a new one.
    EXPECT_EQ(t.open(), a);
    EXPECT_EQ(Toptions_dlg::Instance(), a);
    // The dialog has nine pages and opens on General.
    EXPECT_EQ(a->PageControl->count(), 9);
    EXPECT_EQ(a->PageControl->currentIndex(), int(Toptions_dlg::pgGeneral));
    a->close();
    QApplication::processEvents();
    // Runs the deferred deletions, so the destroyed dialog clears the instance pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Toptions_dlg::Instance(), nullptr);
}
