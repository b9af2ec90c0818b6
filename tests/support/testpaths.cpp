/*
 * Returns the paths compiled in as the three TALVO_* macros.
 */
#include "testpaths.h"

QString TestSourceDir()
{
    return QStringLiteral(TALVO_SOURCE_DIR);
}
QString TestBinaryDir()
{
    return QStringLiteral(TALVO_BINARY_DIR);
}
QString TestBinDir()
{
    return QStringLiteral(TALVO_BIN_DIR);
}
