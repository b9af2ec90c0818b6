/*
 * Turns instants into the account protocol's time forms: a beat of the UTC+1 day, and a fractional
 * day count in local time.
 */
#include "server/servertime.h"

int InternetBeat(const QDateTime& when)
{
    const qint64 secs = when.toSecsSinceEpoch() + 3600;
    // The second modulo keeps times before 1970 in 0..86399; noon UTC+1, 43200 s, gives beat 500.
    const qint64 ofDay = ((secs % 86400) + 86400) % 86400;
    return int(ofDay * 10 / 864);
}

double DayCount(const QDate& date, const QTime& time)
{
    static const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(date)) + double(time.msecsSinceStartOfDay()) / 86400000.0;
}

QString MemoDateText(qint64 unixSeconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(unixSeconds).toLocalTime();
    return QString::number(DayCount(local.date(), local.time()), 'f', 6);
}
