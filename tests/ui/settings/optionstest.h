#pragma once
// A program tree for the options dialog's tests: the shipped language
// files, skins, avatars and sounds, an empty talvo.ini (every setting at its
// default), the desktop's config folder in the tree, and the dialog's hooks
// and boxes recording what they are asked.

#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "platform/platform.h"
#include "testtree.h"
#include "ui/settings/options_dlg.h"
#include "web/proxysettings.h"

#include "testpaths.h"
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFocusEvent>
#include <QWidget>

class OptionsTree : public TestTree {
public:
    OptionsTree() : savedConfigHome(qgetenv("XDG_CONFIG_HOME"))
    {
        SetPlatform(&Screen);
        for (const char* d : {"lang", "skins", "avatar", "media"})
            copy(QStringLiteral("data/") + QLatin1String(d), QLatin1String(d));
        for (const char* d : {"db", "files", "html", "modules"})
            mkdir(QLatin1String(d));
        write(QStringLiteral("talvo.ini"), "");
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("xdg")).toLocal8Bit());
        OpenLanguage(QStringLiteral("english"));
        OpenSkin(QStringLiteral("Talvo"));
        ResolveChatColors();
        // No proxy from the machine running the tests.
        TSystemProxySource none;
        none.Env = [](const char*) { return QString(); };
        SetSystemProxySource(none);
        Toptions_dlg::Hooks() = {};
        auto& h = Toptions_dlg::Hooks();
        h.IsOnline = [this] { return online; };
        h.LoginId = [this] { return loginId; };
        h.SendToServer = [this](const QString& line) { sent << line; };
        // The server as the main window hears it: a change it took is
        // stored, one it refused is not.
        h.ChangeAccount = [this](TAccountField field, const QString& value, TAccountAnswer done) {
            sent << AccountChangeLine(field, value);
            if (accountReply == QLatin1String("200")) {
                StoreAccountField(field, value);
                if (done)
                    done(true, QString());
                return;
            }
            const QString why = AccountChangeRefusal(field, accountReply, online);
            refusals << why;
            if (done)
                done(false, why);
        };
        h.ChangeSkin = [this](const QString& skin) {
            skinsChanged << skin;
            return true;
        };
        h.SetSounds = [this](bool on) { sounds << on; };
        h.SetSoundFiles = [this](const QString& m, const QString& c) { soundFiles << m + u'|' + c; };
        h.SetAutoConnect = [this](bool on) { autoConnect << on; };
    }
    ~OptionsTree()
    {
        delete Toptions_dlg::Instance();
        Toptions_dlg::Hooks() = {};
        SetSystemProxySource({});
        CloseSkin();
        CloseLanguage();
        SetPlatform(nullptr);
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    void copy(const QString& from, const QString& to)
    {
        const QString src = (TestSourceDir() + QStringLiteral("/")) + from;
        QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            QFile in(f);
            if (in.open(QIODevice::ReadOnly))
                write(to + f.mid(src.size()), in.readAll());
        }
    }
    // The dialog with its boxes recorded; shown, so every page can be shown.
    Toptions_dlg* open()
    {
        auto* d = Toptions_dlg::Open(nullptr, QString());
        d->Ui.Information = [this](const QString& t) { infos << t; };
        d->Ui.Error = [this](int n, const QString& t) {
            errors << n;
            infos << t;
            return errorAnswer;
        };
        d->Ui.OpenFileName = [this](const QString&, const QString&, const QString&) { return fileToOpen; };
        d->Ui.ChooseColour = [this](int, int* chosen) {
            *chosen = colourToChoose;
            return colourToChoose >= 0;
        };
        return d;
    }
    QString ini(const QString& section, const QString& key) const
    {
        return TIniFile(path(QStringLiteral("talvo.ini"))).ReadString(section, key, QStringLiteral("<missing>"));
    }
    static void leave(QWidget* w)
    {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(w, &out);
    }

    class BigScreen : public TPlatform {
    public:
        TScreenInfo Screen() const override { return {24, 1, 1280, 1024}; }
        int WaveOutDeviceCount() const override { return 0; }
    } Screen;
    bool online = false;
    QString loginId;
    QStringList sent, skinsChanged, soundFiles, infos;
    // The server's answer to CHG (200 takes it), and what the user was told
    // of refused changes.
    QString accountReply = QStringLiteral("200");
    QStringList refusals;
    QList<bool> sounds, autoConnect;
    QList<int> errors;
    int errorAnswer = 1;
    QString fileToOpen;
    int colourToChoose = -1;
    QByteArray savedConfigHome; // the run's own, back when the test ends
};
