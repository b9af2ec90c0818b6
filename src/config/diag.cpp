#include "config/diag.h"

#include <QDebug>

namespace {
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}
}  // namespace

void DebugOut(const QString& line)
{
    qDebug().noquote() << line;
    if (auto& s = sink())
        s(line);
}

void SetDebugSink(std::function<void(const QString&)> s)
{
    sink() = std::move(s);
}
