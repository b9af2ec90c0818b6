// Avatar descriptions arrive in packages from anywhere, and keyword search
// runs on every chat line: loading must throw the avatar errors or succeed,
// never crash, never read a frame from outside the avatar's folder, and
// stay within what one avatar may cost; a loaded avatar must search any text
// and find what the plain rule finds.
#include "avatar/avatarkwparser.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>

namespace {
// For each keyword in index order its occurrences, each search continuing
// behind the previous one; those standing as whole words, by position (at
// one position in index order).
QStringList plainRule(const QStringList& index, const QString& text)
{
    const QString t = text.toUpper();
    QList<std::pair<qsizetype, qsizetype>> hits;
    for (qsizetype i = 0; i < index.size(); ++i) {
        const QString& k = index[i];
        if (k.isEmpty())
            continue;
        for (qsizetype from = 0, p; (p = t.indexOf(k, from)) >= 0; from = p + k.size()) {
            const qsizetype end = p + k.size();
            if ((p == 0 || IsAvatarKeywordDelimiter(t[p - 1])) && (end == t.size() || IsAvatarKeywordDelimiter(t[end])))
                hits.append({p, i});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& h : hits)
        out << index[h.second];
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    static const QString dir = root.filePath(QStringLiteral("av"));
    static bool frames = [] {
        QDir().mkpath(dir);
        // A few frames the descriptions may name.
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::green);
        for (const char* name : {"idle01.bmp", "idle02.bmp", "wave01.bmp", "a01.bmp", "a100.bmp"})
            img.save(dir + u'/' + QLatin1String(name), "BMP");
        // One too large, and one outside the folder.
        QImage big(1025, 1, QImage::Format_Mono);
        big.fill(1);
        big.save(dir + QStringLiteral("/big01.bmp"), "BMP");
        img.save(root.filePath(QStringLiteral("out01.bmp")), "BMP");
        QFile bad(dir + QStringLiteral("/bad01.bmp"));
        bad.open(QIODevice::WriteOnly);
        bad.write("BM not really");
        return true;
    }();
    (void)frames;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The description, then after a line "----" a chat line to search.
    const qsizetype cut = bytes.indexOf("\n----\n");
    QFile f(dir + QStringLiteral("/x.tai"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(cut < 0 ? bytes : bytes.left(cut));
    f.close();
    try {
        TAvatarKwParser p(dir, QStringLiteral("x.tai"));
        QStringList found;
        const QString text = QString::fromLatin1(cut < 0 ? bytes : bytes.mid(cut + 6));
        p.FindKeywords(text, found);
        for (const QString& k : found)
            if (!p.AnimationForKeyword(k))
                abort();
        QStringList upper;
        for (const QString& k : found)
            upper << k.toUpper();
        if (upper != plainRule(p.IndexedKeywords(), text))
            abort();
        for (int i = 0; i < p.AnimationCount(); ++i) {
            const TAvatarAnim* a = p.Animation(i);
            // The name is a plain name (so its frames came from the folder),
            // the frames are within bounds, the interval is not too short.
            if (!IsPlainAvatarName(a->Name()) || a->Interval() < kAvatarMinInterval)
                abort();
            if (a->FrameSize().width() > kAvatarMaxFrameSide || a->FrameSize().height() > kAvatarMaxFrameSide)
                abort();
            for (int s = 0; s < a->FrameCount(); ++s)
                (void)a->ImageAt(s);
        }
    } catch (const EAvatarAnim&) {
    } catch (const EAvatarKwParser&) {
    }
    return 0;
}
