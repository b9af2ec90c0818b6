// The four profile pages: which field goes to which key and which command,
// the checks that keep a page open, and the technical data read from the
// platform layer.
#include "config/ini.h"
#include "config/settings.h"
#include "optionstest.h"
#include "ui/settings/profilepages.h"
#include "ui/settings/profilesync.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <sched.h>
#include <sys/resource.h>

namespace {
const QString S1 = QStringLiteral("\1");
const QString B6 = QString(QChar(kProfileItemSep));

// A complete, valid first page.
void storeAccount()
{
    Settings::ProfileNick.WriteString(QStringLiteral("alice"));
    Settings::ProfileEMail.WriteString(QStringLiteral("alice@example.org"));
    Settings::ProfilePassword.WriteString(QStringLiteral("alice1"));
    Settings::IrcNick.WriteString(QStringLiteral("alice"));
}
} // namespace

// Each field of page 1: its key, and the line sent once the profile has
// reached the server; before that only the store changes (the password
// always goes).
TEST(ProfilePages, PageOneStoresAndSendsEachChangedField)
{
    struct Case {
        QLineEdit* TWizard_page1::*Field;
        const char* Section;
        const char* Key;
        const char* Typed;
        QStringList Sent; // with SPTS on
    };
    const Case cases[] = {
        {&TWizard_page1::City, "Profile", "City", "Potsdam", {"PROFCHG City\1Potsdam"}},
        {&TWizard_page1::Homepage, "Profile", "Homepage", "http://a.example", {"PROFCHG Homepage\1http://a.example"}},
        {&TWizard_page1::PhonePrivat,
         "Profile",
         "PhonePrivat",
         "0331 1",
         {"PROFCHG PhonePrivat\1"
          "0331 1"}},
        {&TWizard_page1::EMail,
         "Profile",
         "EMail",
         "ally@example.net",
         {"CHG EMAIL\1ally@example.net", "PROFCHG EMail\1ally@example.net"}},
        {&TWizard_page1::Nick, "Profile", "Nick", "ally", {"CHG USERNAME\1ally", "PROFCHG Username\1ally"}},
        {&TWizard_page1::IrcNick, "IRC", "Nick", "ally_", {}},
    };
    for (bool spts : {true, false}) {
        for (const Case& c : cases) {
            OptionsTree tree;
            storeAccount();
            Settings::ProfileToSend.WriteBool(spts);
            TWizard_page1 page;
            (page.*c.Field)->setText(QString::fromUtf8(c.Typed));
            ASSERT_TRUE(page.Save()) << c.Key;
            EXPECT_EQ(IniReadString(QLatin1String(c.Section), QLatin1String(c.Key)), QString::fromUtf8(c.Typed))
                << c.Key;
            EXPECT_EQ(tree.sent, spts ? c.Sent : QStringList()) << c.Key << " spts " << spts;
        }
    }
    // The e-mail is the IRC one too; the name fills an empty real name and
    // the first name joins it; the password goes even before the upload.
    OptionsTree tree;
    storeAccount();
    Settings::ProfileToSend.WriteBool(false);
    TWizard_page1 page;
    page.EMail->setText(QStringLiteral("ally@example.net"));
    page.Name->setText(QStringLiteral("Smith"));
    page.FirstName->setText(QStringLiteral("Ally"));
    page.Password->setText(QStringLiteral("secret9"));
    ASSERT_TRUE(page.Save());
    EXPECT_EQ(Settings::IrcEMail.String(), QStringLiteral("ally@example.net"));
    EXPECT_EQ(Settings::IrcRealName.String(), QStringLiteral("Smith,Ally"));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("secret9"));
    EXPECT_NE(tree.ini(QStringLiteral("Profile"), QStringLiteral("Password")), QStringLiteral("secret9"));
    EXPECT_EQ(tree.sent, QStringList{QStringLiteral("CHG PASSWD\1secret9")});
}

// Nick, e-mail and password belong to the account: once the profile is on
// the server a change is stored only when the server took it, and the user
// is told otherwise (off-line, or refused); a field the user did not touch
// is not sent, however long the stored value.
TEST(ProfilePages, PageOneStoresAccountChangesOnlyWhenTheServerTookThem)
{
    const struct {
        const char* reply; // the server's answer; empty: off-line
        bool online;
        bool taken;
    } answers[] = {{"200", true, true}, {"499", true, false}, {"", false, false}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.reply);
        OptionsTree tree;
        storeAccount();
        Settings::ProfileToSend.WriteBool(true);
        tree.online = a.online;
        tree.accountReply = QLatin1String(a.reply);
        TWizard_page1 page;
        page.EMail->setText(QStringLiteral("ab.c@"));
        page.Nick->setText(QStringLiteral("J\u00fcrgen"));
        page.Password->setText(QStringLiteral("secret9"));
        ASSERT_TRUE(page.Save());
        EXPECT_EQ(tree.sent.filter(QRegularExpression(QStringLiteral("^CHG "))),
                  (QStringList{QStringLiteral("CHG EMAIL\1ab.c@"), QStringLiteral("CHG USERNAME\1J\u00fcrgen"),
                               QStringLiteral("CHG PASSWD\1secret9")}));
        EXPECT_EQ(Settings::ProfileEMail.String(),
                  a.taken ? QStringLiteral("ab.c@") : QStringLiteral("alice@example.org"));
        EXPECT_EQ(Settings::IrcEMail.String(), a.taken ? QStringLiteral("ab.c@") : QString());
        EXPECT_EQ(Settings::ProfileNick.String(), a.taken ? QStringLiteral("J\u00fcrgen") : QStringLiteral("alice"));
        EXPECT_EQ(Settings::ProfilePassword.String(), a.taken ? QStringLiteral("secret9") : QStringLiteral("alice1"));
        EXPECT_EQ(tree.refusals.size(), a.taken ? 0 : 3);
        // The public fields follow only what the server took.
        EXPECT_EQ(tree.sent.contains(QStringLiteral("PROFCHG EMail\1ab.c@")), a.taken);
    }

    // A stored password and nick longer than ten characters are shown whole;
    // confirming the page for another field sends neither.
    OptionsTree tree;
    storeAccount();
    Settings::ProfileNick.WriteString(QStringLiteral("averylongnick"));
    Settings::ProfilePassword.WriteString(QStringLiteral("fifteenchars123"));
    Settings::ProfileToSend.WriteBool(true);
    tree.online = true;
    TWizard_page1 page;
    EXPECT_EQ(page.Nick->text(), QStringLiteral("averylongnick"));
    EXPECT_EQ(page.Password->text(), QStringLiteral("fifteenchars123"));
    page.City->setText(QStringLiteral("Potsdam"));
    ASSERT_TRUE(page.Save());
    EXPECT_EQ(tree.sent, QStringList{QStringLiteral("PROFCHG City\1Potsdam")});
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("fifteenchars123"));
    EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("averylongnick"));
}

// The confirm checks, in order: the page stays, the field named gets the
// focus back and nothing is stored.
TEST(ProfilePages, PageOneRefusesBadFieldsAndStoresNothing)
{
    struct Case {
        QLineEdit* TWizard_page1::*Field;
        const char* Typed;
        const char* Message;
    } cases[] = {
        {&TWizard_page1::Nick, "ab", "The nick must be longer than 2 characters."},
        {&TWizard_page1::Password, "abc", "The password must be longer than 3 characters."},
        {&TWizard_page1::EMail, "@example.org", "Please enter a valid e-mail address."},
        {&TWizard_page1::EMail, "alice@example", "Please enter a valid e-mail address."},
        {&TWizard_page1::IrcNick, "a", "The IRC nick must have at least 2 characters."},
        {&TWizard_page1::IrcNick, "1ally", "The IRC nick must begin with a letter."},
    };
    for (const Case& c : cases) {
        OptionsTree tree;
        storeAccount();
        Settings::ProfileToSend.WriteBool(true);
        TWizard_page1 page;
        QStringList messages;
        page.Message = [&](const QString& t, const QString&) { messages << t; };
        page.City->setText(QStringLiteral("Potsdam"));
        (page.*c.Field)->setText(QLatin1String(c.Typed));
        EXPECT_FALSE(page.Save()) << c.Typed;
        EXPECT_EQ(messages, QStringList{QLatin1String(c.Message)}) << c.Typed;
        EXPECT_TRUE(tree.sent.isEmpty());
        EXPECT_EQ(tree.ini(QStringLiteral("Profile"), QStringLiteral("City")), QStringLiteral("<missing>"));
    }
}

// Page 1 with a stored nick and password the fields would not let anyone
// type: a changed value the wire cannot carry keeps the page, with the
// reason, and nothing is stored or sent, whether or not the profile has
// reached the server yet.
TEST(ProfilePages, PageOneChecksChangedAccountValuesBeforeStoringThem)
{
    struct Case {
        QLineEdit* TWizard_page1::*Field;
        const char* Typed; // UTF-8, appended to the stored value
    } cases[] = {
        {&TWizard_page1::Nick, "\u0142"},
        {&TWizard_page1::Nick, "@x"},
        {&TWizard_page1::Password, "\u0142"},
        {&TWizard_page1::EMail, "\u0142"},
    };
    for (bool toSend : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Typed) + (toSend ? " sent" : " stored"));
            OptionsTree tree;
            tree.online = true;
            storeAccount();
            Settings::ProfileNick.WriteString(QStringLiteral("J\u00FCrgen"));
            Settings::ProfilePassword.WriteString(QStringLiteral("pa!ss-1"));
            Settings::ProfileToSend.WriteBool(toSend);
            TWizard_page1 page;
            QStringList messages;
            page.Message = [&](const QString& t, const QString&) { messages << t; };
            page.Information = [](const QString&) {};
            QLineEdit* field = page.*c.Field;
            const QString before = field->text();
            field->setText(before + QString::fromUtf8(c.Typed));
            EXPECT_FALSE(page.Save());
            EXPECT_EQ(messages.size(), 1);
            EXPECT_TRUE(tree.sent.isEmpty()) << qPrintable(tree.sent.join(u'|'));
            EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("J\u00FCrgen"));
            EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("pa!ss-1"));
            EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("alice@example.org"));
        }
    }
    // Typed into the stored nick, the character is refused where typed.
    OptionsTree tree;
    storeAccount();
    Settings::ProfileNick.WriteString(QStringLiteral("J\u00FCrgen"));
    TWizard_page1 page;
    QStringList told;
    page.Information = [&](const QString& t) { told << t; };
    page.Nick->end(false);
    page.Nick->insert(QStringLiteral("\u0142"));
    EXPECT_EQ(page.Nick->text(), QStringLiteral("J\u00FCrgen"));
    EXPECT_EQ(told.size(), 1);
}

// The birthday: an impossible date keeps the page (save and back alike), the
// empty mask saves without a check.
TEST(ProfilePages, PageTwoChecksTheBirthdayAndSendsChanges)
{
    OptionsTree tree;
    Settings::ProfileToSend.WriteBool(true);
    {
        TWizard_page2 page;
        QStringList infos;
        page.Information = [&](const QString& t) { infos << t; };
        EXPECT_EQ(page.Birthday->text(), QStringLiteral("01.01.70"));
        page.Birthday->setText(QStringLiteral("31.02.1980"));
        page.Job->setText(QStringLiteral("Baker"));
        EXPECT_FALSE(page.Save());
        page.BackButton->click();
        EXPECT_EQ(infos, (QStringList{QStringLiteral("Invalid date"), QStringLiteral("Invalid date")}));
        EXPECT_TRUE(tree.sent.isEmpty());
        EXPECT_EQ(tree.ini(QStringLiteral("Profile"), QStringLiteral("Job")), QStringLiteral("<missing>"));

        page.Birthday->setText(QStringLiteral("29.02.1980"));
        page.Female->setChecked(true);
        page.Marital[2]->setChecked(true);
        page.BodySize->setValue(170);
        page.HairColor->setCurrentText(QStringLiteral("red"));
        ASSERT_TRUE(page.Save());
    }
    EXPECT_EQ(tree.sent, (QStringList{QStringLiteral("PROFCHG Birthday\1"
                                                     "29.02.1980"),
                                      QStringLiteral("PROFCHG Sex\1"
                                                     "female"),
                                      QStringLiteral("PROFCHG MaritalStatus\1"
                                                     "engaged"),
                                      QStringLiteral("PROFCHG HairColor\1"
                                                     "red"),
                                      QStringLiteral("PROFCHG BodySize\1"
                                                     "170"),
                                      QStringLiteral("PROFCHG Job\1"
                                                     "Baker")}));
    EXPECT_EQ(tree.ini(QStringLiteral("Profile"), QStringLiteral("MaritalStatus")), QStringLiteral("engaged"));
    // Shown again: as stored; an empty mask saves.
    tree.sent.clear();
    TWizard_page2 again;
    EXPECT_TRUE(again.Female->isChecked());
    EXPECT_TRUE(again.Marital[2]->isChecked());
    EXPECT_EQ(again.BodySize->value(), 170);
    again.Birthday->clear();
    EXPECT_TRUE(again.Save());
    EXPECT_EQ(tree.sent, QStringList{QStringLiteral("PROFCHG Birthday\1")});
}

// Hobbies: checked without a detail is "X" and adds only its key and ":";
// the interests string goes once for all changed categories.
TEST(ProfilePages, PageThreeStoresHobbiesAndSendsTheInterests)
{
    OptionsTree tree;
    Settings::ProfileToSend.WriteBool(true);
    {
        TWizard_page3 page;
        const int music = HobbyCategories().indexOf(QStringLiteral("MUSIC"));
        const int arts = HobbyCategories().indexOf(QStringLiteral("ARTS"));
        EXPECT_FALSE(page.Details[music]->isEnabled());
        page.Boxes[music]->setChecked(true);
        EXPECT_TRUE(page.Details[music]->isEnabled());
        page.Details[music]->setCurrentText(QString());
        page.Boxes[arts]->setChecked(true);
        page.Details[arts]->setCurrentText(QStringLiteral("Painting"));
        page.Likes[0]->setText(QStringLiteral("Tea"));
        page.Likes[2]->setText(QStringLiteral("Cats"));
        ASSERT_TRUE(page.Save());
    }
    EXPECT_EQ(IniReadString(QStringLiteral("Hobbies"), QStringLiteral("MUSIC")), QStringLiteral("X"));
    EXPECT_EQ(IniReadString(QStringLiteral("Hobbies"), QStringLiteral("ARTS")), QStringLiteral("Painting"));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Likes")),
              QStringLiteral("Tea") + B6 + B6 + QStringLiteral("Cats"));
    EXPECT_EQ(tree.sent,
              (QStringList{QStringLiteral("PROFCHG Interests\1ARTS:Painting") + B6 + QStringLiteral("MUSIC:") + B6,
                           QStringLiteral("PROFCHG Likes\1Tea") + B6 + B6 + QStringLiteral("Cats")}));
    // Unchanged: nothing sent; shown again as stored.
    tree.sent.clear();
    TWizard_page3 again;
    const int music = HobbyCategories().indexOf(QStringLiteral("MUSIC"));
    EXPECT_TRUE(again.Boxes[music]->isChecked());
    EXPECT_EQ(again.Details[music]->currentText(), QString());
    EXPECT_EQ(again.Likes[2]->text(), QStringLiteral("Cats"));
    ASSERT_TRUE(again.Save());
    EXPECT_TRUE(tree.sent.isEmpty());
}

namespace {
class FakeMachine : public TPlatform {
public:
    TScreenInfo Screen() const override { return {24, 1, 1024, 768}; }
    int WaveOutDeviceCount() const override { return 0; }
    QByteArray MemInfo() const override { return "MemTotal:          65024 kB\nMemFree:  100 kB\n"; }
    QByteArray CpuInfo() const override
    {
        return "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Pentium(R) III\ncpu MHz\t\t: 733.1\n";
    }
    int MeasureCpuMHz() const override
    {
        ++measured;
        return 733;
    }
    QString SystemVersion() const override { return QStringLiteral("Linux Version 6.1 Build 0"); }
    mutable int measured = 0;
};
} // namespace

// Technical data from the machine where nothing is stored: 63.5 MiB of
// memory shows as 64; stored values win; page 4 sends without the upload.
TEST(ProfilePages, PageFourReadsTheMachineAndAlwaysSends)
{
    OptionsTree tree;
    FakeMachine machine;
    SetPlatform(&machine);
    Settings::ProfileToSend.WriteBool(false);
    {
        TWizard_page4 page;
        EXPECT_EQ(page.MemorySize->text(), QStringLiteral("64"));
        EXPECT_EQ(page.Processor->currentText(), QStringLiteral("GenuineIntel Intel(R) Pentium(R) III"));
        EXPECT_EQ(page.CpuSpeed->text(), QStringLiteral("733"));
        EXPECT_EQ(page.Resolution->currentText(), QStringLiteral("1024 x 768"));
        EXPECT_EQ(page.WinVersion->text(), QStringLiteral("Linux Version 6.1 Build 0"));
        EXPECT_TRUE(page.WebCamNo->isChecked());
        EXPECT_FALSE(page.WebCamType->isEnabled());
        page.WebCamYes->setChecked(true);
        page.VideoCard->setText(QStringLiteral("Voodoo"));
        page.VideoMemory->setText(QStringLiteral("16"));
        ASSERT_TRUE(page.Save());
    }
    EXPECT_EQ(machine.measured, 1);
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG MemorySize\1"
                                                  "64")));
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG CPUSpeed\1"
                                                  "733")));
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG WebCam\1X")));
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG VIDEODISPLAY\1Voodoo") + B6 + QStringLiteral("1024 x 768") +
                                   B6 + QStringLiteral("16")));
    EXPECT_TRUE(tree.sent.filter(QStringLiteral("WinVersion")).isEmpty());
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("WinVersion")),
              QStringLiteral("Linux Version 6.1 Build 0"));
    // Stored now: shown as stored, nothing measured, nothing sent again.
    tree.sent.clear();
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("MemorySize"), QStringLiteral("128"));
    {
        TWizard_page4 page;
        EXPECT_EQ(page.MemorySize->text(), QStringLiteral("128"));
        EXPECT_TRUE(page.WebCamYes->isChecked());
        ASSERT_TRUE(page.Save());
    }
    EXPECT_EQ(machine.measured, 1);
    EXPECT_TRUE(tree.sent.isEmpty()) << qPrintable(tree.sent.join(u'|'));
    SetPlatform(nullptr);
}

// The real measurement leaves the process's and the thread's scheduling as
// it found them.
TEST(ProfilePages, MeasuringTheProcessorChangesNoPriority)
{
    TPlatform real;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    const int policy = sched_getscheduler(0);
    const int mhz = real.MeasureCpuMHz();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
    EXPECT_EQ(sched_getscheduler(0), policy);
    EXPECT_GT(mhz, 0);
    EXPECT_EQ(MemTotalBytes("MemTotal:       65024 kB\n"), qint64(65024) * 1024);
    EXPECT_EQ(MemTotalBytes("MemFree: 1 kB\n"), 0);
    EXPECT_GT(MemTotalBytes(real.MemInfo()), 0);
}

// Every field of pages 2 and 4 goes to the account server, so the lists one
// may type into and the texts of several lines refuse what it cannot carry,
// as the single-line fields do; line breaks and Windows-1252 stay.
namespace {
void typeInto(QWidget* w, const QString& text)
{
    w->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

QString textOf(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return qobject_cast<QPlainTextEdit*>(w)->toPlainText();
}
} // namespace

TEST(ProfilePages, EveryFieldRefusesWhatTheServerCannotCarry)
{
    OptionsTree tree;
    FakeMachine machine;
    SetPlatform(&machine);
    Settings::ProfileToSend.WriteBool(true);
    QStringList infos;
    TWizard_page2 two;
    two.Information = [&](const QString& t) { infos << t; };
    TWizard_page4 four;
    four.Information = [&](const QString& t) { infos << t; };
    two.show();
    four.show();
    const QList<QWidget*> fields = {two.HairColor->lineEdit(), two.EyeColor->lineEdit(), two.Description,
                                    four.Processor->lineEdit(), four.OtherComp};
    for (QWidget* field : fields) {
        if (auto* e = qobject_cast<QLineEdit*>(field))
            e->clear();
        else
            qobject_cast<QPlainTextEdit*>(field)->clear();
        infos.clear();
        typeInto(field, QStringLiteral("ab\u0142c\u20ac"));
        EXPECT_EQ(textOf(field), QStringLiteral("abc\u20ac")) << qPrintable(field->objectName());
        EXPECT_EQ(infos, QStringList(NonAnsiMessage(QStringLiteral("\u0142")))) << qPrintable(field->objectName());
    }
    // Pasted text of several lines: the refused characters go, line breaks
    // stay, and an emoji is one character to the user.
    infos.clear();
    two.Description->clear();
    two.Description->insertPlainText(QStringLiteral("first\nsecond \U0001F600\u00e4"));
    EXPECT_EQ(two.Description->toPlainText(), QStringLiteral("first\nsecond \u00e4"));
    EXPECT_EQ(infos.size(), 1);
    EXPECT_EQ(infos.value(0), NonAnsiMessage(QStringLiteral("\U0001F600")));
    ASSERT_TRUE(two.Save());
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG HairColor\1"
                                                  "abc\u20ac")));
    for (const QString& line : tree.sent)
        EXPECT_FALSE(line.contains(u'\u0142')) << qPrintable(line);
    SetPlatform(nullptr);
}

// Fields with a rule of their own (no blank in an IRC nick, no separator in
// the texts joined by it) keep refusing what the server cannot carry.
TEST(ProfilePages, FieldsWithTheirOwnRulesStillRefuseWhatTheServerCannotCarry)
{
    OptionsTree tree;
    QStringList infos;
    TWizard_page1 one;
    one.Information = [&](const QString& t) { infos << t; };
    TWizard_page3 three;
    three.Information = [&](const QString& t) { infos << t; };
    one.show();
    three.show();
    three.Boxes[0]->setChecked(true);
    const struct {
        QLineEdit* field;
        QString typed, kept;
        bool told;
    } cases[] = {
        {one.IrcNick, QStringLiteral("a b\u0142c"), QStringLiteral("abc"), true},
        {one.IrcNick, QStringLiteral("j\u00f6rg"), QStringLiteral("j\u00f6rg"), false},
        {three.Likes[0], QStringLiteral("x") + B6 + QStringLiteral("y\u0142"), QStringLiteral("xy"), true},
        {three.Dislikes[2], QStringLiteral("r\u00e4in") + B6, QStringLiteral("r\u00e4in"), false},
        {three.Details[0]->lineEdit(), QStringLiteral("a") + B6 + QStringLiteral("b\u0142"), QStringLiteral("ab"),
         true},
    };
    for (const auto& c : cases) {
        c.field->clear();
        infos.clear();
        typeInto(c.field, c.typed);
        EXPECT_EQ(c.field->text(), c.kept) << qPrintable(c.typed);
        EXPECT_EQ(infos, c.told ? QStringList(NonAnsiMessage(QStringLiteral("\u0142"))) : QStringList())
            << qPrintable(c.typed);
    }
}

// The description and the other-hardware text keep one line in the store and
// on the wire: what is sent is what is stored, and an unchanged text is not
// sent again.
TEST(ProfilePages, TextsOfSeveralLinesAreSentOnceAsTheyAreStored)
{
    OptionsTree tree;
    FakeMachine machine;
    SetPlatform(&machine);
    Settings::ProfileToSend.WriteBool(true);
    {
        TWizard_page2 two;
        two.Description->setPlainText(QStringLiteral("line one\nline two"));
        ASSERT_TRUE(two.Save());
        TWizard_page4 four;
        four.OtherComp->setPlainText(QStringLiteral("scanner\r\nprinter"));
        ASSERT_TRUE(four.Save());
    }
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG Description\1"
                                                  "line one line two")))
        << qPrintable(tree.sent.join(u'|'));
    EXPECT_TRUE(tree.sent.contains(QStringLiteral("PROFCHG OtherComp\1"
                                                  "scanner printer")))
        << qPrintable(tree.sent.join(u'|'));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Description")),
              QStringLiteral("line one line two"));
    tree.sent.clear();
    {
        TWizard_page2 two;
        ASSERT_TRUE(two.Save());
        TWizard_page4 four;
        ASSERT_TRUE(four.Save());
    }
    EXPECT_TRUE(tree.sent.isEmpty()) << qPrintable(tree.sent.join(u'|'));
    SetPlatform(nullptr);
}
