// The installation check of an avatar reads a description from a package and
// rewrites it: the reading judgement must never touch a file, the check may
// only change the avatar's own folder, and what it leaves behind needs no
// further repair.
#include "config/appdir.h"
#include "config/checks.h"
#include "config/notify.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <cstdint>

namespace {
// Every file under a folder with its content.
QMap<QString, QByteArray> contents(const QString& dir)
{
    QMap<QString, QByteArray> out;
    const QDir d(dir);
    for (const QString& f : d.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(d.filePath(f));
        file.open(QIODevice::ReadOnly);
        out.insert(f, file.readAll());
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    static const QString folder = root.filePath(QStringLiteral("avatar/x"));
    static bool setup = [] {
        SetAppDir(root.path());
        SetNotifyHooks({[](const QString&) {}, [](int, const QString&, const QString&) {}, [](const QString&) {}});
        QDir().mkpath(folder);
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::green);
        for (const char* name : {"idle01.bmp", "idle02.bmp", "wave01.bmp", "a01.bmp", "a100.bmp"})
            img.save(folder + u'/' + QLatin1String(name), "BMP");
        QImage big(1025, 1, QImage::Format_Mono);
        big.fill(1);
        big.save(folder + QStringLiteral("/big01.bmp"), "BMP");
        img.save(root.filePath(QStringLiteral("avatar/out01.bmp")), "BMP");
        return true;
    }();
    (void)setup;
    const auto outside = contents(root.filePath(QStringLiteral("avatar")));

    for (const char* stale : {"/x.ta~", "/x.ta"})
        QFile::remove(folder + QLatin1String(stale));
    QFile f(folder + QStringLiteral("/x.tai"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(reinterpret_cast<const char*>(data), qsizetype(size));
    f.close();

    const auto before = contents(folder);
    const int verdict = VerifyAvatarFile(QStringLiteral("x"));
    if (contents(folder) != before || verdict < -2 || verdict > 1)
        abort();
    const int result = CheckAvatarFile(QStringLiteral("x"));
    if (result < -2 || result > 2 || contents(root.filePath(QStringLiteral("avatar"))) != outside)
        abort();
    // Where the verdict found nothing to repair, the check changed nothing.
    if (verdict == 0 &&
        (result != 0 || contents(folder).value(QStringLiteral("x.tai")) != before.value(QStringLiteral("x.tai"))))
        abort();
    // A repaired description leaves nothing to repair (though it may have
    // lost every section, or its idle animation).
    if ((result == 0 || result == 1) && VerifyAvatarFile(QStringLiteral("x")) == 1)
        abort();
    return 0;
}
