/*
 * Ties a WHOIS record to a session: setIRC moves its registration between sessions, the destructor
 * unregisters it, and changed reports updates to OnChanges.
 */
#include "irc/whoisresult.h"

#include "irc/tomirc.h"

TWhoisResult::TWhoisResult(QObject* parent) : QObject(parent) {}

TWhoisResult::~TWhoisResult()
{
    setIRC(nullptr);
}

void TWhoisResult::setIRC(TTomIRC* irc)
{
    if (FIRC == irc)
        return;
    if (FIRC)
        FIRC->unregisterWhois(this);
    FIRC = irc;
    if (irc)
        irc->registerWhois(this);
}

void TWhoisResult::changed()
{
    if (OnChanges)
        OnChanges(*this);
}
