// Spell checking while the user works: how long the event loop stands still
// when 100,000 characters are pasted into a chat input (one paragraph, as
// in the one-line inputs) and into a memo body (a thousand lines), with the
// system's en_US dictionary, against the same paste with checking off; how
// long until every word is checked; and a keystroke in the long paragraph
// afterwards. The longest stall is measured with a 1 ms timer whose ticks
// are late by the time the loop was held up.
#include "config/appdir.h"
#include "config/ini.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/spellchecker.h"
#include "ui/widgets/spellhighlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kPasteChars = 100000;
constexpr int kLimitMs = 50;

// Chat prose with a misspelt word now and then (about one word in seven).
QString pasteText(bool lines)
{
    static const char* const words[] = {"hello", "there",   "how",     "are",   "you",     "today",   "meeting",
                                        "fine",  "thanks",  "tonight", "great", "idea",    "tomorow", "weather",
                                        "sunny", "recieve", "message", "frend", "station", "coffee",  "definately"};
    QString s;
    s.reserve(kPasteChars + 32);
    int i = 0;
    while (s.size() < kPasteChars) {
        s += QLatin1String(words[(i * 7 + i / 5) % std::size(words)]);
        // Made-up words too, so not every word is one already asked.
        if (i % 3 == 0) {
            s += u' ';
            for (int n = i + 700; n > 0; n /= 26)
                s += QChar(u'a' + n % 26);
        }
        ++i;
        s += (lines && i % 15 == 0) ? u'\n' : u' ';
    }
    s.truncate(kPasteChars);
    return s;
}

struct Result {
    qint64 longestStallMs = 0;
    qint64 pasteCallMs = 0;
    qint64 allCheckedMs = 0;
    qint64 keystrokeMs = 0;
    int marked = 0;
};

Result run(bool lines, bool checking)
{
    IniWriteBool(QStringLiteral("Spell"), QStringLiteral("Check"), checking);
    TSpellChecker::ReloadProgram();
    TAvatarMemo memo;
    if (!lines)
        memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.resize(600, lines ? 300 : 30);
    memo.show();
    QCoreApplication::processEvents();
    TSpellHighlighter* h = TSpellHighlighter::Of(&memo);
    const QString text = pasteText(lines);

    Result r;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            r.longestStallMs = std::max(r.longestStallMs, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start();
    bool pasted = false;
    QElapsedTimer total;
    QTimer::singleShot(5, [&] {
        total.start();
        QElapsedTimer paste;
        paste.start();
        memo.insertPlainText(text);
        r.pasteCallMs = paste.elapsed();
        pasted = true;
    });
    // Until every word is checked.
    while (!pasted || h->Pending())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    r.allCheckedMs = total.elapsed();
    // The loop runs on a little, and the stall is taken over all of it.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    for (QTextBlock b = memo.document()->firstBlock(); b.isValid(); b = b.next())
        r.marked += int(b.layout()->formats().size());

    // One more letter in the long paragraph.
    QElapsedTimer key;
    key.start();
    QTextCursor c(memo.document());
    c.setPosition(kPasteChars / 2);
    c.insertText(QStringLiteral("z"));
    QCoreApplication::processEvents();
    r.keystrokeMs = key.elapsed();
    return r;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SetAppDir(dir.path());
    IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("english"));
    IniWriteString(QStringLiteral("Spell"), QStringLiteral("Language"), QStringLiteral("en_US"));
    TSpellChecker::ReloadProgram();
    if (!TSpellChecker::Program().Loaded()) {
        std::printf("no en_US dictionary (Debian: hunspell-en-us)\n");
        return 1;
    }
    bool within = true;
    std::printf("%-28s %-9s %10s %10s %12s %10s %8s\n", "paste of 100,000 characters", "checking", "stall ms",
                "paste ms", "checked ms", "key ms", "marked");
    for (bool lines : {false, true}) {
        for (bool checking : {false, true}) {
            const Result r = run(lines, checking);
            std::printf("%-28s %-9s %10lld %10lld %12lld %10lld %8d\n",
                        lines ? "memo, 1000 lines" : "chat input, one paragraph", checking ? "on" : "off",
                        qint64(r.longestStallMs), qint64(r.pasteCallMs), qint64(r.allCheckedMs), qint64(r.keystrokeMs),
                        r.marked);
            if (checking && r.longestStallMs >= kLimitMs)
                within = false;
        }
    }
    std::printf("longest stall with checking %s %d ms\n", within ? "under" : "NOT under", kLimitMs);
    return within ? 0 : 1;
}
