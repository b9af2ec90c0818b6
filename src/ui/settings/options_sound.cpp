// The options dialog's Sound and IRC DCC pages.
#include "config/appdir.h"
#include "config/settings.h"
#include "irc/dcc.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/notifications.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>

// --- Sound ----------------------------------------------------------------------

TSoundPage::TSoundPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "SoundPage", 3)
{
    // A missing key shows the switch off here, though the program starts
    // with sounds on.
    sound_check = AddSwitch("sound_check", 32, Settings::SoundOn, kPlaceOptions, false, [](bool on) {
        // Each toggle is passed straight to the SetSounds hook when one is set.
        if (Toptions_dlg::Hooks().SetSounds)
            Toptions_dlg::Hooks().SetSounds(on);
    });
    // Builds one sound-file row and hands the created widgets back through the references into the
    // caller's members.
    const auto fileRow = [this](const char* name, const TSetting& s, QLineEdit*& edit, QPushButton*& browse,
                                QPushButton*& listen) {
        edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        Bind(edit, s);
        // editingFinished fires on Return or when the field loses focus, and the new path then
        // goes through fileChanged.
        connect(edit, &QLineEdit::editingFinished, this, [this] { fileChanged(); });
        browse = new QPushButton(QStringLiteral("..."), this);
        browse->setFixedWidth(30);
        listen = new QPushButton(QStringLiteral("\u25B6"), this);
        listen->setObjectName(QLatin1String(name) + QStringLiteral("Listen"));
        listen->setFixedWidth(30);
        // edit is captured by value after it has been assigned, so the lambda holds the created
        // field. Cancelling the browse dialog leaves the field as it was.
        connect(browse, &QPushButton::clicked, this, [this, edit] {
            if (!Dialog().Ui.OpenFileName)
                return;
            const QString file =
                Dialog().Ui.OpenFileName(QString(), QStringLiteral("Wave (*.wav)"), AppDir() + QStringLiteral("media"));
            if (file.isEmpty())
                return;
            // setText emits no editingFinished, so fileChanged is called directly.
            edit->setText(file);
            fileChanged();
        });
        // Any playing sound stops first so two sounds don't overlap. The field's current text is
        // played, even before it is stored.
        connect(listen, &QPushButton::clicked, this, [edit] {
            if (Toptions_dlg::Hooks().StopSound)
                Toptions_dlg::Hooks().StopSound();
            if (Toptions_dlg::Hooks().PlaySound)
                Toptions_dlg::Hooks().PlaySound(edit->text());
        });
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        row->addWidget(listen);
        return row;
    };
    MsgLabel = new QLabel(this);
    ChatLabel = new QLabel(this);
    auto* msgRow = fileRow("feMsgWav", Settings::SoundMessages, feMsgWav, MsgBrowse, MsgListen);
    auto* chatRow = fileRow("feChatWav", Settings::SoundChat, feChatWav, ChatBrowse, ChatListen);
    // Desktop notifications while the program is in the background.
    NotifyGroup = new QGroupBox(this);
    NotifyGroup->setObjectName(QStringLiteral("NotifyGroup"));
    auto* notify = new QGridLayout(NotifyGroup);
    // One object name per notification kind, in kAllKinds order. kNames is indexed by position, so
    // each kind in kAllKinds needs an entry here.
    static const char* const kNames[] = {"cbNotifyChat",    "cbNotifyMemo",      "cbNotifyMention",
                                         "cbNotifyPrivate", "cbNotifyFileOffer", "cbNotifyBuddyOnline"};
    int n = 0;
    for (TNotifyKind kind : Notifications::kAllKinds) {
        // Caption numbers run from 1104, one per kind. The grid holds two per row, so n = 3 lands
        // in row 1, column 1.
        QCheckBox* box = AddSwitch(kNames[n], 1104 + n, Notifications::Switch(kind));
        notify->addWidget(box, n / 2, n % 2);
        NotifySwitches << box;
        ++n;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sound_check);
    layout->addWidget(MsgLabel);
    layout->addLayout(msgRow);
    layout->addWidget(ChatLabel);
    layout->addLayout(chatRow);
    layout->addWidget(NotifyGroup);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TSoundPage::Captions()
{
    SaveButton->setText(T(19));
    SaveButton->setToolTip(T(46));
    MsgLabel->setText(T(102));
    ChatLabel->setText(T(103));
    NotifyGroup->setTitle(T(1103));
    NotifyGroup->setToolTip(T(1110));
}

void TSoundPage::Load()
{
    LoadBindings();
    // A listen button is enabled only while its path names an existing file.
    MsgListen->setEnabled(QFileInfo(feMsgWav->text()).isFile());
    ChatListen->setEnabled(QFileInfo(feChatWav->text()).isFile());
}

// Stores each path that differs from its setting. Only when at least one was written does it pass
// both paths to the SetSoundFiles hook and mark the dialog changed.
void TSoundPage::fileChanged()
{
    bool changed = false;
    for (auto [edit, setting] :
         {std::pair{feMsgWav, &Settings::SoundMessages}, std::pair{feChatWav, &Settings::SoundChat}})
        if (edit->text() != setting->String()) {
            setting->WriteString(edit->text());
            changed = true;
        }
    // Listen states are refreshed even when nothing changed, since a file may have appeared or
    // vanished.
    MsgListen->setEnabled(QFileInfo(feMsgWav->text()).isFile());
    ChatListen->setEnabled(QFileInfo(feChatWav->text()).isFile());
    if (!changed)
        return;
    if (Toptions_dlg::Hooks().SetSoundFiles)
        Toptions_dlg::Hooks().SetSoundFiles(feMsgWav->text(), feChatWav->text());
    Changed();
}

// --- IRC DCC ----------------------------------------------------------------------

namespace {
// The folder a setting names when it exists; otherwise the default folder,
// which is then stored.
QString existingFolder(const TSetting& s)
{
    // Uses the trimmed stored value only if it names an existing folder. An empty value or a
    // missing folder makes the default be written back, so just loading the page can change the
    // setting.
    const QString stored = s.StringOr(QString()).trimmed();
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    const QString def = s.DefaultText();
    s.WriteString(def);
    return def;
}
} // namespace

TIrcDccPage::TIrcDccPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "IrcDccPage", 7)
{
    cbChannelLogging = AddSwitch("cbChannelLogging", 64, Settings::AutoTrack, nullptr, true);
    cbDccSendAhead = AddSwitch("cbDccSendAhead", 170, Settings::DccSendAhead);
    // Off by default: connecting to a chat offer shows a stranger this
    // computer's address.
    cbDccChatAutoAccept = AddSwitch("cbDccChatAutoAccept", 171, Settings::DccChatAutoAccept);
    packetsize_edit = new QSpinBox(this);
    packetsize_edit->setObjectName(QStringLiteral("packetsize_edit"));
    // The arrows step by 512 within 512..4096, so typed values outside that range are clamped.
    packetsize_edit->setRange(512, 4096);
    packetsize_edit->setSingleStep(512);
    Bind(packetsize_edit, Settings::DccPacketSize);
    ircdcc_directoryedit = new QLineEdit(this);
    ircdcc_directoryedit->setObjectName(QStringLiteral("ircdcc_directoryedit"));
    Bind(ircdcc_directoryedit, Settings::DccDownloadDirectory);
    // The address partners connect to for own offers, for a computer
    // behind a router: an IPv4 address as dotted digits, or empty for the
    // address the IRC connection goes out from.
    offeraddress_edit = AddField("offeraddress_edit", Settings::DccOfferAddress, [this](const QString& text) {
        // Accepts an empty field, or text that DottedAddress gives back unchanged. Any other text
        // puts T(1010) on the status bar and returns false to AddField.
        if (text.isEmpty() || TCustomDCC::DottedAddress(text) == text)
            return true;
        StatusBar->setText(T(1010));
        return false;
    });
    LogFileDirEdit1 = new QLineEdit(this);
    LogFileDirEdit1->setObjectName(QStringLiteral("LogFileDirEdit1"));
    Bind(LogFileDirEdit1, Settings::IrcLogFiles);
    // These three fields are filtered for Return-key moves and for committing on focus loss.
    for (QWidget* w : {static_cast<QWidget*>(packetsize_edit), static_cast<QWidget*>(ircdcc_directoryedit),
                       static_cast<QWidget*>(LogFileDirEdit1)})
        w->installEventFilter(this);

    SendGroup = new QGroupBox(this);
    auto* send = new QFormLayout(SendGroup);
    PacketLabel = new QLabel(this);
    DownloadLabel = new QLabel(this);
    send->addRow(PacketLabel, packetsize_edit);
    send->addRow(DownloadLabel, ircdcc_directoryedit);
    send->addRow(cbDccSendAhead);
    send->addRow(cbDccChatAutoAccept);
    OfferLabel = new QLabel(this);
    send->addRow(OfferLabel, offeraddress_edit);
    LogGroup = new QGroupBox(this);
    auto* log = new QFormLayout(LogGroup);
    LogLabel = new QLabel(this);
    log->addRow(LogLabel, LogFileDirEdit1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SendGroup);
    layout->addWidget(LogGroup);
    layout->addWidget(cbChannelLogging);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

void TIrcDccPage::Captions()
{
    SaveButton->setText(T(18));
    SaveButton->setToolTip(T(46));
    SendGroup->setTitle(T(33));
    PacketLabel->setText(T(30));
    DownloadLabel->setText(T(31));
    LogGroup->setTitle(T(139));
    LogLabel->setText(T(140));
    OfferLabel->setText(T(1009));
}

void TIrcDccPage::Load()
{
    LoadBindings();
    // The spin box keeps its value within 512..4096; the file may say 0.
    packetsize_edit->setValue(Settings::DccPacketSize.Integer());
    // A stored folder that no longer exists is replaced here by its default.
    ircdcc_directoryedit->setText(existingFolder(Settings::DccDownloadDirectory));
    LogFileDirEdit1->setText(existingFolder(Settings::IrcLogFiles));
}

void TIrcDccPage::PacketSizeLeft()
{
    // If the file holds 0, the box shows 512. Leaving the box then writes "512" and marks a
    // change.
    const QString text = QString::number(packetsize_edit->value());
    if (text == Settings::DccPacketSize.StringOr(QString()))
        return;
    Settings::DccPacketSize.WriteString(text);
    Changed();
}

bool TIrcDccPage::folderLeft(QLineEdit* edit, const TSetting& s)
{
    // Compares trimmed text to the stored value; unchanged text counts as valid and writes
    // nothing.
    const QString text = edit->text().trimmed();
    if (text == s.StringOr(QString()))
        return true;
    if (!text.isEmpty() && QFileInfo(text).isDir()) {
        s.WriteString(text);
        Changed();
        return true;
    }
    const QString stored = s.StringOr(QString());
    // Puts the stored value back, or the default followed by '/' when nothing is stored, and shows
    // T(83).
    edit->setText(stored.isEmpty() ? s.DefaultText() + u'/' : stored);
    StatusBar->setText(T(83));
    return false;
}

void TIrcDccPage::DownloadDirectoryLeft()
{
    folderLeft(ircdcc_directoryedit, Settings::DccDownloadDirectory);
}

void TIrcDccPage::SaveClick()
{
    // Saving is refused while the download folder is invalid, and the field then shows the
    // restored value.
    if (!folderLeft(ircdcc_directoryedit, Settings::DccDownloadDirectory))
        return;
    TOptionsPage::SaveClick();
}

bool TIrcDccPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return moves on: packet size, download folder, channel logging.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Moving focus away from the field commits it through the focus-out branch below
            // before the next widget takes over.
            if (watched == packetsize_edit) {
                ircdcc_directoryedit->setFocus();
                return true;
            }
            if (watched == ircdcc_directoryedit) {
                cbChannelLogging->setFocus();
                return true;
            }
        }
    }
    // Each listed field is committed when it loses focus. The event still goes to the base class,
    // so the focus change itself goes ahead.
    if (event->type() == QEvent::FocusOut) {
        if (watched == packetsize_edit)
            PacketSizeLeft();
        else if (watched == ircdcc_directoryedit)
            DownloadDirectoryLeft();
        else if (watched == LogFileDirEdit1)
            folderLeft(LogFileDirEdit1, Settings::IrcLogFiles);
    }
    return TOptionsPage::eventFilter(watched, event);
}
