/*
 * Implements the avatar folder rules: frame file names, which names may become file-name prefixes,
 * and Frames parsing. It also keeps a running budget per avatar, which the installation check
 * feeds with sizes read from picture headers, so the limits are judged before any picture is
 * decoded.
 */
#include "config/avatarfiles.h"

#include <QImageReader>

QString AvatarFrameFileName(const QString& animation, int frame)
{
    return animation + QString::number(frame).rightJustified(2, u'0') + QStringLiteral(".bmp");
}

bool IsPlainAvatarName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(u'.') || name.contains(QLatin1String("..")))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'.'))
            return false;
    return name.trimmed() == name;
}

bool ParseAvatarFrames(const QString& value, QList<int>& frames)
{
    frames.clear();
    const QString f = value.trimmed();
    if (f.isEmpty() || f.startsWith(u',') || f.endsWith(u',') || f.contains(QLatin1String(",,")))
        return false;
    // Only ASCII digits and commas pass, so signs, blanks inside the list and digits of other
    // scripts are refused before toInt sees them.
    for (QChar c : f)
        if (!(c >= u'0' && c <= u'9') && c != u',')
            return false;
    QList<int> out;
    for (const QString& part : f.split(u',')) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 1 || n > 9999)
            return false;
        out << n;
    }
    // frames is assigned only on success, so a failed parse leaves it empty from the clear above.
    frames = out;
    return true;
}

QSize AvatarFrameHeaderSize(const QString& path)
{
    QImageReader reader(path);
    return reader.canRead() ? reader.size() : QSize();
}

QString TAvatarBudget::Take(QSize size)
{
    if (size.width() > kAvatarMaxFrameSide || size.height() > kAvatarMaxFrameSide)
        return QStringLiteral("%1 x %2 pixels, larger than %3 x %3")
            .arg(size.width())
            .arg(size.height())
            .arg(kAvatarMaxFrameSide);
    if (FFrames >= kAvatarMaxFrames)
        return QStringLiteral("more than %1 frame pictures in one avatar").arg(kAvatarMaxFrames);
    // Negative sides count as zero, and qint64 keeps the product from overflowing. A 1024 x 1024
    // frame costs 4 MB, so sixteen of them exactly reach the 64 MB limit and a seventeenth is
    // refused.
    const qint64 bytes = qint64(std::max(0, size.width())) * std::max(0, size.height()) * 4;
    if (FBytes + bytes > kAvatarMaxDecodedBytes)
        return QStringLiteral("the frame pictures of one avatar would take more than %1 MB")
            .arg(kAvatarMaxDecodedBytes / (1024 * 1024));
    ++FFrames;
    FBytes += bytes;
    return QString();
}
