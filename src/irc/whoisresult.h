#pragma once
// What the session learned about one nick from WHOIS replies. The owner sets
// Nick before asking; replies for that nick (compared exactly) fill the
// fields. Each answer's first line (311) clears what the last answer said,
// so a field the new answer leaves out is empty, not another user's.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class TTomIRC;

class TWhoisResult : public QObject {
public:
    explicit TWhoisResult(QObject* parent = nullptr);
    ~TWhoisResult() override;

    // Setting the session registers the record with it.
    TTomIRC* IRC() const { return FIRC; }
    void setIRC(TTomIRC* irc);

    const QString& Nick() const { return FNick; }
    void setNick(const QString& s) { FNick = s; }
    const QString& IdName() const { return FIdName; } // nick!user@host
    const QString& Realname() const { return FRealname; }
    const QString& Addr() const { return FAddr; } // user@host
    const QString& IP() const { return FIP; }     // the host's address, once looked up
    const QString& InRooms() const { return FInRooms; }
    bool IsAway() const { return FIsAway; }
    bool IsOperator() const { return FIsOperator; }
    const QString& AwayMsg() const { return FAwayMsg; }
    const QString& lastMsg() const { return FLastMsg; }   // idle time text
    const QString& loggedin() const { return FLoggedIn; } // sign-on time text
    const QString& Server() const { return FServer; }
    const QString& Account() const { return FAccount; } // the account logged in to, if the server says
    bool LookupPending() const { return FLookupPending; }

    std::function<void(TWhoisResult& sender)> OnChanges;

private:
    friend class TTomIRC;
    void changed();

    QPointer<TTomIRC> FIRC;
    QString FNick, FIdName, FRealname, FAddr, FIP, FInRooms, FAwayMsg, FLastMsg, FLoggedIn, FServer, FAccount;
    bool FIsAway = false, FIsOperator = false;
    bool FLookupPending = false;
    int FLookupId = -1;
};
