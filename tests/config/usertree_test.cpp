// The user's own program directory made from, and kept up to date with, an
// installed package's read-only tree.
#include "config/userfiles.h"
#include "config/usertree.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {
struct Tree {
    QTemporaryDir dir;
    QString path(const QString& rel) const { return dir.filePath(rel); }
    void put(const QString& rel, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QByteArray read(const QString& rel) const
    {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool has(const QString& rel) const { return QFileInfo::exists(path(rel)); }
};

// An installed tree of the given version: program files, shipped data and
// defaults of the user's files.
void ship(const Tree& t, const QByteArray& version, const QByteArray& flavour)
{
    t.put(QStringLiteral("packaged-version"), version);
    t.put(QStringLiteral("userfiles.txt"), "talvo.ini\nservers.ini\ndb/\n");
    t.put(QStringLiteral("talvo"), "ELF program " + flavour);
    t.put(QStringLiteral("libTalvoRes.so"), "ELF library " + flavour);
    t.put(QStringLiteral("talvo.ini"), "[Client]\nDefault=" + flavour + "\n");
    t.put(QStringLiteral("servers.ini"), "servers " + flavour);
    t.put(QStringLiteral("db/Messages/welcome.mes"), "welcome " + flavour);
    t.put(QStringLiteral("lang/english.tli"), "english " + flavour);
    t.put(QStringLiteral("skins/Default/skin.ini"), "skin " + flavour);
}
} // namespace

TEST(UserTree, TheMarkTellsAPackagesTreeAndTheUserDirectoryFollowsXdg)
{
    Tree installed;
    EXPECT_FALSE(IsPackagedTree(installed.dir.path()));
    EXPECT_TRUE(PackagedVersion(installed.dir.path()).isEmpty());
    ship(installed, "3.2.0-1\n", "a");
    EXPECT_TRUE(IsPackagedTree(installed.dir.path()));
    EXPECT_EQ(PackagedVersion(installed.dir.path()), QStringLiteral("3.2.0-1"));

    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(PackagedUserDir(), QStringLiteral("/srv/data/talvo"));
    // A relative value is not a base directory (the XDG rules): home's.
    qputenv("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(PackagedUserDir(), QDir::homePath() + QStringLiteral("/.local/share/talvo"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(PackagedUserDir(), QDir::homePath() + QStringLiteral("/.local/share/talvo"));
    if (!saved.isNull())
        qputenv("XDG_DATA_HOME", saved);
}

TEST(UserTree, FirstStartCopiesTheDataAndLeavesTheProgramInstalled)
{
    Tree installed, home;
    ship(installed, "1", "a");
    const QString user = home.path(QStringLiteral("share/talvo"));
    QString error;
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();
    const Tree& u = home;
    for (const char* rel : {"talvo.ini", "servers.ini", "db/Messages/welcome.mes", "lang/english.tli",
                            "skins/Default/skin.ini", "userfiles.txt"})
        EXPECT_EQ(u.read(QStringLiteral("share/talvo/") + QLatin1String(rel)), installed.read(QLatin1String(rel)))
            << rel;
    for (const char* rel : {"talvo", "libTalvoRes.so", "packaged-version"})
        EXPECT_FALSE(u.has(QStringLiteral("share/talvo/") + QLatin1String(rel))) << rel;
    EXPECT_TRUE(u.has(QStringLiteral("share/talvo/") + QLatin1String(UserFiles::kShippedFiles)));
    // Settings and keys: the owner's alone; copies are writable although
    // the installed tree is not.
    EXPECT_EQ(QFile::permissions(user) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_TRUE(QFile::permissions(user + QStringLiteral("/lang/english.tli")) & QFile::WriteOwner);
}

TEST(UserTree, AnUpgradeReplacesWhatTheUserLeftAloneAndKeepsTheRest)
{
    Tree installed, home;
    ship(installed, "1", "a");
    const QString user = home.path(QStringLiteral("talvo"));
    QString error;
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();

    // The user changes settings, a message, a shipped skin file, and adds
    // a file of their own.
    home.put(QStringLiteral("talvo/talvo.ini"), "[Client]\nMine=1\n");
    home.put(QStringLiteral("talvo/db/Messages/welcome.mes"), "read and kept");
    home.put(QStringLiteral("talvo/skins/Default/skin.ini"), "my colours");
    home.put(QStringLiteral("talvo/db/buddies.dat"), "bob");

    // The same version again: nothing is touched (even a file the user
    // removed stays removed until the next version).
    QFile::remove(user + QStringLiteral("/lang/english.tli"));
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error));
    EXPECT_FALSE(home.has(QStringLiteral("talvo/lang/english.tli")));

    ship(installed, "2", "b");
    installed.put(QStringLiteral("lang/deutsch.tli"), "deutsch b");
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();
    struct Row {
        const char* rel;
        QByteArray expected;
    };
    const Row rows[] = {
        {"talvo.ini", "[Client]\nMine=1\n"},          // the user's file
        {"db/Messages/welcome.mes", "read and kept"}, // inside the user's folder
        {"db/buddies.dat", "bob"},                    // the user's own
        {"servers.ini", "servers a"},                 // the user's file, unchanged: still theirs
        {"skins/Default/skin.ini", "my colours"},     // shipped, but changed by the user
        {"lang/english.tli", "english b"},            // shipped, missing: the new one
        {"lang/deutsch.tli", "deutsch b"},            // new in this version
        {"userfiles.txt", "talvo.ini\nservers.ini\ndb/\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(home.read(QStringLiteral("talvo/") + QLatin1String(r.rel)), r.expected) << r.rel;

    // A shipped file the user left as it was is replaced by the next one.
    ship(installed, "3", "c");
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error));
    EXPECT_EQ(home.read(QStringLiteral("talvo/lang/english.tli")), "english c");
    EXPECT_EQ(home.read(QStringLiteral("talvo/skins/Default/skin.ini")), "my colours");
}

TEST(UserTree, ALinkIsNotWrittenThroughAndAFailureKeepsWhatIsThere)
{
    Tree installed, home, elsewhere;
    ship(installed, "1", "a");
    const QString user = home.path(QStringLiteral("talvo"));
    QString error;
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error));

    // A shipped file the user left alone was made a link to a file
    // elsewhere: the upgrade does not write through it.
    elsewhere.put(QStringLiteral("target"), "precious");
    QFile::remove(user + QStringLiteral("/lang/english.tli"));
    ASSERT_TRUE(QFile::link(elsewhere.path(QStringLiteral("target")), user + QStringLiteral("/lang/english.tli")));
    ship(installed, "2", "b");
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error));
    EXPECT_EQ(elsewhere.read(QStringLiteral("target")), "precious");

    // A new shipped file that cannot be written (a file of the user's stands
    // where its folder goes; permissions would not stop root): a clear
    // reason, and nothing already there is lost.
    home.put(QStringLiteral("talvo/skins/New"), "the user's own file");
    ship(installed, "3", "c");
    installed.put(QStringLiteral("skins/New/skin.ini"), "new skin");
    EXPECT_FALSE(PrepareUserTree(installed.dir.path(), user, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("skins/New"))) << error.toStdString();
    EXPECT_EQ(home.read(QStringLiteral("talvo/skins/New")), "the user's own file");
    EXPECT_EQ(home.read(QStringLiteral("talvo/servers.ini")), "servers a");
    // A program directory that cannot be made at all.
    home.put(QStringLiteral("blocker"), "a file");
    EXPECT_FALSE(PrepareUserTree(installed.dir.path(), home.path(QStringLiteral("blocker/talvo")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("blocker"))) << error.toStdString();
}

TEST(UserTree, WhatIsNoLongerShippedGoesUnlessTheUserChangedIt)
{
    Tree installed, home, elsewhere;
    ship(installed, "1", "a");
    installed.put(QStringLiteral("modules/old.so"), "old module");
    installed.put(QStringLiteral("lang/old.tli"), "old language");
    const QString user = home.path(QStringLiteral("talvo"));
    QString error;
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();
    home.put(QStringLiteral("talvo/lang/old.tli"), "my translation");

    // The list names a file outside the directory (the user can edit it),
    // with the digest of what is there: it is not the list's to remove.
    elsewhere.put(QStringLiteral("outside.txt"), "old module");
    QFile list(user + QLatin1String("/") + QLatin1String(UserFiles::kShippedFiles));
    ASSERT_TRUE(list.open(QIODevice::Append));
    const QString outside = elsewhere.path(QStringLiteral("outside.txt"));
    const QString rel = QDir(user).relativeFilePath(outside);
    ASSERT_TRUE(rel.startsWith(QStringLiteral("../")));
    list.write(QCryptographicHash::hash("old module", QCryptographicHash::Sha256).toHex() + ' ' + rel.toUtf8() + '\n');
    list.close();

    QFile::remove(installed.path(QStringLiteral("modules/old.so")));
    QFile::remove(installed.path(QStringLiteral("lang/old.tli")));
    ship(installed, "2", "b");
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();
    EXPECT_FALSE(home.has(QStringLiteral("talvo/modules/old.so")));
    EXPECT_EQ(home.read(QStringLiteral("talvo/lang/old.tli")), "my translation");
    EXPECT_EQ(elsewhere.read(QStringLiteral("outside.txt")), "old module");
    EXPECT_EQ(home.read(QStringLiteral("talvo/lang/english.tli")), "english b");
}

TEST(UserTree, ADirectoryAnotherUserOwnsOrMayWriteIsNotTaken)
{
    Tree installed, home;
    ship(installed, "1", "a");
    const QString user = home.path(QStringLiteral("talvo"));
    QString error;
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();

    // Others could write into it (a module planted there would run): the
    // next start, even of the same version, makes it the user's alone.
    ASSERT_TRUE(QFile::setPermissions(user, QFile::Permissions(0x7777)));
    ASSERT_TRUE(PrepareUserTree(installed.dir.path(), user, &error)) << error.toStdString();
    EXPECT_EQ(QFile::permissions(user) & (QFile::WriteGroup | QFile::WriteOther), 0);

    // Another user's directory (made for them, or a link to theirs).
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a directory to another user needs root";
    ASSERT_EQ(::chown(QFile::encodeName(user).constData(), 65534, 65534), 0);
    for (const QByteArray& version : {QByteArray("1"), QByteArray("2")}) {
        ship(installed, version, "b");
        error.clear();
        EXPECT_FALSE(PrepareUserTree(installed.dir.path(), user, &error)) << version.constData();
        EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
    }
    EXPECT_EQ(home.read(QStringLiteral("talvo/lang/english.tli")), "english a");
    const QString link = home.path(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(user, link));
    EXPECT_FALSE(PrepareUserTree(installed.dir.path(), link, &error));
}
