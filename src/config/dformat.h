#pragma once
// Format strings of the language databases and built-in messages:
// %s, %d, %u, %x, %X, %f, %e, %g, %%, with optional index ("%1:s"), '-',
// width and precision ("%5.2f", "%1.2x", "%.3d"). A missing argument or a
// wrong type leaves the directive as it stands instead of failing.

#include <QString>
#include <QVariant>
#include <QVariantList>

QString DFormat(const QString& format, const QVariantList& args);
