#pragma once
// Time as the account protocol writes it.

#include <QDateTime>
#include <QString>

// Internet time: the day divided into 1000 beats, counted in UTC+1 all year.
int InternetBeat(const QDateTime& when);

// Memo dates: days since 30 December 1899 00:00, the fraction being the time
// of day (a day count as the client's message store keeps it). The server
// writes its own local time, since the client shows the number as it is.
double DayCount(const QDate& date, const QTime& time);
// The wire text for a memo created at unixSeconds: the local day count with
// six decimals (about a tenth of a second) and '.' as decimal separator.
QString MemoDateText(qint64 unixSeconds);
