/*
 * Records what a TTalvoDCCSend reports, in order, so a test can check the sequence afterwards.
 * attach overwrites the sender's handlers. The new handlers add one word per event to log, with
 * the file name after "cantopen", and keep each progress report's done count in progress. They
 * capture this, so the DccEvents must outlive the sender's reports.
 */
#pragma once
// The events of a file transfer, recorded in order for tests.

#include "session/talvodccsend.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

struct DccEvents {
    QStringList log;
    QList<qint64> progress;
    void attach(TTalvoDCCSend& d)
    {
        d.OnConnect = [this](TTalvoCustomDCC&) { log << QStringLiteral("connect"); };
        d.OnDisconnect = [this](TTalvoCustomDCC&) { log << QStringLiteral("disconnect"); };
        d.Oncancel = [this](TTalvoCustomDCC&) { log << QStringLiteral("cancel"); };
        d.OnCantOpenFile = [this](TTalvoDCCSend&, const QString& f) { log << QStringLiteral("cantopen ") + f; };
        d.OnComplete = [this](TTalvoDCCSend&) { log << QStringLiteral("complete"); };
        // Every progress report is also checked on arrival: done never above total, elapsed never
        // negative.
        d.OnProgress = [this](TTalvoDCCSend&, qint64 total, qint64 done, qint64 elapsed) {
            EXPECT_GE(total, done);
            EXPECT_GE(elapsed, 0);
            progress << done;
        };
    }
    bool has(const char* e) const { return log.contains(QLatin1String(e)); }
    // The kinds of events, without their arguments: "connect|complete|…".
    QString kinds() const
    {
        QStringList k;
        for (const QString& e : log)
            k << e.section(u' ', 0, 0);
        return k.join(u'|');
    }
};
