// The layering check of the window code (cmake/UiLayering.cmake) run as a
// script on small source trees: each tree breaks one rule, or none.
#include "testpaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// One parameter of the suite. name becomes the test's name, so it must be unique and hold only
// letters, digits and underscores. files are written on top of the base tree. When holds is false,
// message must appear in the check's output.
struct TLayeringCase {
    const char* name;
    // "path=include" pairs: the file (below src/) and the one line it holds.
    std::vector<std::pair<const char*, const char*>> files;
    // True when the check must accept the tree and exit with 0.
    bool holds;
    const char* message; // a part of the failure text naming the offence
};

// exitCode stays -1 when the script times out or crashes, so a case that expects success fails in
// both events.
struct TRun {
    int exitCode = -1;
    QString output;
};

TRun runCheck(const QString& srcDir)
{
    // The cmake binary comes from TALVO_CMAKE, or else from "cmake" on the PATH. The -D definition
    // has to come before -P, since cmake in script mode takes only the definitions given ahead of
    // the script.
    const QString cmake = qEnvironmentVariable("TALVO_CMAKE", QStringLiteral("cmake"));
    QProcess p;
    // Merged channels put the failure text into output, whether the script writes it to stdout or
    // to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(cmake, {QStringLiteral("-DSRC_DIR=") + srcDir, QStringLiteral("-P"),
                    TestSourceDir() + QStringLiteral("/cmake/UiLayering.cmake")});
    TRun run;
    // On a 60 second timeout the result keeps -1 and an empty output.
    if (!p.waitForFinished(60000))
        return run;
    // An exit code after a crash has no meaning, so a crash counts as -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromLocal8Bit(p.readAll());
    return run;
}

// A tree of the families the program has, one clean file each, so that every
// case starts from a tree the check accepts.
void writeBaseTree(const QString& src)
{
    // Each of the seven families gets a base.h that includes only ui/widgets/base.h and Qt. The
    // session folder is created empty so that core code has a place to live.
    for (const char* family : {"widgets", "peer", "irc", "web", "modules", "settings", "main"}) {
        QDir().mkpath(src + QStringLiteral("/ui/") + QLatin1String(family));
        QFile f(src + QStringLiteral("/ui/") + QLatin1String(family) + QStringLiteral("/base.h"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#pragma once\n#include \"ui/widgets/base.h\"\n#include <QString>\n");
    }
    QDir().mkpath(src + QStringLiteral("/session"));
}

const TLayeringCase kCases[] = {
    {"CleanTree", {}, true, ""},
    {"FamilyUsesWidgets", {{"ui/irc/a.cpp", "#include \"ui/widgets/vorlage.h\""}}, true, ""},
    {"FamilyUsesItself", {{"ui/irc/a.cpp", "#include \"ui/irc/base.h\""}}, true, ""},
    {"MainUsesEveryFamily",
     {{"ui/main/a.cpp", "#include \"ui/irc/base.h\""}, {"ui/main/b.cpp", "#include \"ui/web/base.h\""}},
     true,
     ""},
    {"StartUpUsesEveryFamily", {{"app/main.cpp", "#include \"ui/main/base.h\""}}, true, ""},
    {"SiblingInclude",
     {{"ui/irc/chat.cpp", "#include \"ui/peer/base.h\""}},
     false,
     "ui/irc/chat.cpp: includes ui/peer/base.h (sibling family peer of irc)"},
    {"SiblingIncludeInAHeader",
     {{"ui/settings/page.h", "  #  include \"ui/irc/base.h\""}},
     false,
     "ui/settings/page.h: includes ui/irc/base.h"},
    {"SiblingIncludeInAngleBrackets",
     {{"ui/web/w.cpp", "#include <ui/modules/base.h>"}},
     false,
     "ui/web/w.cpp: includes ui/modules/base.h"},
    {"WidgetsIncludeAFamily",
     {{"ui/widgets/box.cpp", "#include \"ui/main/base.h\""}},
     false,
     "ui/widgets/box.cpp: includes ui/main/base.h (ui/widgets includes no window family)"},
    {"CoreIncludesWindows",
     {{"session/talvo.cpp", "#include \"ui/widgets/base.h\""}},
     false,
     "session/talvo.cpp: includes ui/widgets/base.h (core code includes no window code)"},
    {"ClimbingOutOfTheFolder",
     {{"ui/irc/chat.cpp", "#include \"../peer/base.h\""}},
     false,
     "ui/irc/chat.cpp: includes ../peer/base.h (climbs out of its folder)"},
    {"IncludeWithoutAFamily",
     {{"ui/irc/chat.cpp", "#include \"ui/vorlage.h\""}},
     false,
     "ui/irc/chat.cpp: includes ui/vorlage.h (no window family)"},
    {"FileOutsideAFamily",
     {{"ui/loose.cpp", "#include <QString>"}},
     false,
     "ui/loose.cpp: window code outside a family folder"},
};

class UiLayering : public testing::TestWithParam<TLayeringCase> {};

TEST_P(UiLayering, HoldsOrNamesTheOffendingLine)
{
    const TLayeringCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.path() + QStringLiteral("/src");
    // The base tree goes in first, so the case's files are the only thing that can make the check
    // fail.
    writeBaseTree(src);
    for (const auto& [path, line] : c.files) {
        const QString file = src + u'/' + QLatin1String(path);
        // Paths such as app/main.cpp lie outside the base folders, so their parent folders are
        // created here.
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The include is written between a comment line and a declaration. The check must
        // therefore find it in the middle of a file. A leading-space form such as "  #  include"
        // is kept as written.
        f.write(QByteArray("// a file\n") + line + "\nint x;\n");
    }
    const TRun run = runCheck(src);
    if (c.holds) {
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    } else {
        EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
        // simplified() folds line breaks and runs of spaces into single spaces, so a message that
        // the script wraps still matches.
        EXPECT_TRUE(run.output.simplified().contains(QLatin1String(c.message)))
            << "expected: " << c.message << "\nreported: " << run.output.toStdString();
    }
}

// The case's name is used as the test's name instead of its index.
INSTANTIATE_TEST_SUITE_P(Trees, UiLayering, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TLayeringCase>& info) { return info.param.name; });

TEST(UiLayeringOfTheProgram, HoldsForTheSourceTree)
{
    // The real source tree must pass the check and report the success phrase. An exit code of 0
    // alone does not pass this test.
    const TRun run = runCheck(TestSourceDir() + QStringLiteral("/src"));
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("Window layering holds")));
}

} // namespace
