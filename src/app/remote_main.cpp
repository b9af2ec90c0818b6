// talvo-remote: sends requests to a running client of a program directory.
//
//   talvo-remote [--appdir DIR] buddies          print the buddy records, one per line
//   talvo-remote [--appdir DIR] messenger [PAGE] open the messenger (1 receive .. 6 search)
//
// (Scripted end-to-end runs also send "hook ..." requests to a client started
// with TALVO_TEST_HOOKS=1; they are not for users and not listed in the usage.)
//
// Without --appdir the directory of this program (or TALVO_APPDIR) is used.
// Exit status: 0 done, 1 no client answered, 2 bad arguments.

#include "config/appdir.h"
#include "platform/remotecontrol.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
int usage()
{
    std::fprintf(stderr,
                 "usage: talvo-remote [--appdir DIR] buddies          print the buddy records of a running client\n"
                 "       talvo-remote [--appdir DIR] messenger [PAGE] open its messenger (1 receive, 2 send, 3 file,\n"
                 "                                                    4 chat, 5 user info, 6 search)\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = InitAppDir(app.arguments()).mid(1);
    if (!AppDirProblem().isEmpty()) {
        std::fprintf(stderr, "talvo-remote: %s\n", qPrintable(AppDirProblem()));
        return 1;
    }
    if (args.isEmpty())
        return usage();
    TRemoteRequest req;
    const QString verb = args.first();
    if (verb == QLatin1String("buddies")) {
        req = {kMsgCopyData, 0, 1, {}};
    } else if (verb == QLatin1String("messenger")) {
        bool ok = true;
        const uint page = args.size() > 1 ? args[1].toUInt(&ok) : 1;
        if (!ok || page > 255)
            return usage();
        req = {kMsgOpenMessenger, page, 0, {}};
    } else if (verb == QLatin1String("hook") && args.size() >= 2) {
        const QString what = args[1];
        const QString tid = args.value(2);
        if (what == QLatin1String("chat") && !tid.isEmpty())
            req = {0x7001, 0, 0, tid.toLatin1()};
        else if (what == QLatin1String("type") && args.size() >= 4)
            req = {0x7002, 0, 0, (tid + QChar(1) + args.mid(3).join(u' ')).toLatin1()};
        else if (what == QLatin1String("read") && !tid.isEmpty())
            req = {0x7003, 0, 0, tid.toLatin1()};
        else if (what == QLatin1String("ok"))
            req = {0x7004, 0, 0, {}};
        else
            return usage();
    } else {
        return usage();
    }
    TRemoteAnswer answer;
    QString error;
    if (!SendRemoteRequest(AppDir(), req, &answer, 5000, &error)) {
        std::fprintf(stderr, "talvo-remote: %s\n", qPrintable(error));
        return 1;
    }
    if (verb == QLatin1String("hook")) {
        std::printf("%u %s\n", answer.DwData,
                    QString::fromLatin1(answer.Data).replace(QChar(1), u'|').toLocal8Bit().constData());
        return answer.DwData ? 0 : 1;
    }
    if (verb == QLatin1String("buddies")) {
        if (answer.DwData != 257) {
            std::fprintf(stderr, "talvo-remote: unexpected answer\n");
            return 1;
        }
        QByteArray data = answer.Data;
        if (data.endsWith('\0'))
            data.chop(1);
        for (const QByteArray& rec : data.split(';'))
            if (!rec.isEmpty())
                std::printf("%s\n", rec.constData());
    }
    return 0;
}
