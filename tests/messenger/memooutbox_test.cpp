// The memo outbox: a memo is on disk as a draft before it leaves, its draft
// goes only when the server stored the memo, a memo not sent keeps it, and
// only names the outbox wrote are read back as drafts.
#include "messenger/memooutbox.h"
#include "session/talvo.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

TEST(Outbox, DraftsAreWrittenBeforeTheMemoGoesAndRemovedOnlyWhenStored)
{
    TestTree tree;
    TTalvo session; // not logged in: every memo comes back at once
    TMemoOutbox outbox(session);
    QStringList notSent;
    session.OnMemoNotSent = [&](TTalvo& s, const QString& tid, const QString& subject, const QStringList& lines) {
        EXPECT_EQ(s.MemoFailure(), TTalvo::mf_NotLoggedIn);
        // The draft is on disk while the session tells of it.
        EXPECT_EQ(outbox.Drafts().size(), 1);
        notSent << outbox.NotSent(tid, subject) + u'|' + lines.join(u'/');
    };
    TMemoDraft d{QString(),
                 QStringLiteral("100002"),
                 QStringLiteral("Gr\u00fc\u00dfe"),
                 {QStringLiteral("  indented"), QString(), QStringLiteral("last")}};
    ASSERT_TRUE(outbox.Send(d));
    ASSERT_FALSE(d.Id.isEmpty());
    EXPECT_EQ(notSent, QStringList{d.Id + QStringLiteral("|  indented//last")});
    EXPECT_FALSE(outbox.UnderWay(d.Id));
    // The file as it stands on disk: Windows-1252, CR LF.
    QFile f(TMemoOutbox::DraftPath(d.Id));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("TO:100002\r\nSUBJECT:Gr\xfc\xdf"
                                      "e\r\n---\r\n  indented\r\n\r\nlast\r\n"));
    const TMemoDraft back = outbox.Waiting();
    EXPECT_EQ(back.Id, d.Id);
    EXPECT_EQ(back.Tid, d.Tid);
    EXPECT_EQ(back.Subject, d.Subject);
    EXPECT_EQ(back.Lines, d.Lines);

    // Sent again with the same draft, and a second memo behind it: the
    // session's answers take them in order, each draft goes only when its
    // memo was stored.
    TMemoDraft e{QString(), QStringLiteral("100003"), QStringLiteral("Second"), {QStringLiteral("x")}};
    session.OnMemoNotSent = nullptr;
    ASSERT_TRUE(outbox.Send(d));
    ASSERT_TRUE(outbox.Send(e));
    EXPECT_NE(d.Id, e.Id);
    EXPECT_TRUE(outbox.UnderWay(d.Id));
    EXPECT_TRUE(outbox.Waiting().Id.isEmpty());
    outbox.Sent(d.Tid, d.Subject);
    EXPECT_FALSE(QFile::exists(TMemoOutbox::DraftPath(d.Id)));
    EXPECT_TRUE(QFile::exists(TMemoOutbox::DraftPath(e.Id)));
    EXPECT_EQ(outbox.NotSent(e.Tid, e.Subject), e.Id);
    EXPECT_EQ(outbox.Waiting().Id, e.Id);
    EXPECT_TRUE(outbox.Remove(e.Id));
    EXPECT_TRUE(outbox.Drafts().isEmpty());
}

TEST(Outbox, OnlyItsOwnNamesAreReadAndTheyComeOldestFirst)
{
    TestTree tree;
    TTalvo session;
    TMemoOutbox outbox(session);
    tree.write(QStringLiteral("db/Drafts/20.draft"), "TO:2\r\nSUBJECT:b\r\n---\r\nbody\r\n");
    tree.write(QStringLiteral("db/Drafts/3.draft"), "TO:1\r\nSUBJECT:a\r\n---\r\n");
    tree.write(QStringLiteral("db/Drafts/x3.draft"), "TO:9\r\nSUBJECT:not ours\r\n---\r\n");
    tree.write(QStringLiteral("db/Drafts/4.txt"), "TO:9\r\nSUBJECT:not ours\r\n---\r\n");
    tree.write(QStringLiteral("db/Drafts/5.draft"), "no draft at all");
    tree.write(QStringLiteral("outside.draft"), "TO:9\r\nSUBJECT:outside\r\n---\r\n");
    const QList<TMemoDraft> drafts = outbox.Drafts();
    ASSERT_EQ(drafts.size(), 2);
    EXPECT_EQ(drafts[0].Subject, QStringLiteral("a"));
    EXPECT_TRUE(drafts[0].Lines.isEmpty());
    EXPECT_EQ(drafts[1].Subject, QStringLiteral("b"));
    EXPECT_EQ(drafts[1].Lines, QStringList{QStringLiteral("body")});
    // A name that is not a draft's never becomes a path.
    TMemoDraft d;
    for (const char* id : {"../outside", "../../talvo", "/etc/passwd", "3/../20", "", "x3", "12345678901234567890"}) {
        EXPECT_TRUE(TMemoOutbox::DraftPath(QLatin1String(id)).isEmpty()) << id;
        EXPECT_FALSE(outbox.Load(QLatin1String(id), d)) << id;
        EXPECT_FALSE(outbox.Remove(QLatin1String(id))) << id;
    }
    EXPECT_TRUE(QFile::exists(tree.path(QStringLiteral("outside.draft"))));
    // A new draft sorts after every one there is.
    TMemoDraft fresh{QString(), QStringLiteral("3"), QStringLiteral("c"), {}};
    ASSERT_TRUE(outbox.Save(fresh));
    EXPECT_EQ(outbox.Drafts().last().Subject, QStringLiteral("c"));
    // A line break in a field cannot make another line of the file.
    TMemoDraft evil{
        QString(), QStringLiteral("1\r\nSUBJECT:forged"), QStringLiteral("s\r\n---"), {QStringLiteral("a\rb")}};
    ASSERT_TRUE(outbox.Save(evil));
    ASSERT_TRUE(outbox.Load(evil.Id, d));
    EXPECT_EQ(d.Subject, QStringLiteral("s  ---"));
    EXPECT_EQ(d.Lines, QStringList{QStringLiteral("a b")});
}
