#pragma once
// TDemoIrcPeer: the demo buddy in an IRC room. It joins one room of a
// server, greets everyone who joins, and answers lines that name it, so a
// new user who joins the room sees somebody there. It connects again by
// itself when the connection is lost.

#include <QObject>
#include <QTimer>
#include <functional>

class TTomIRC;

class TDemoIrcPeer : public QObject {
public:
    explicit TDemoIrcPeer(QObject* parent = nullptr);
    ~TDemoIrcPeer() override;

    // "host:port"; false with a reason when it cannot be used.
    bool Configure(const QString& hostPort, const QString& nick, const QString& room, QString* why);
    void Start();
    TTomIRC& Session() { return *FIRC; }

    static QString Greeting(const QString& nick, const QString& room);
    // The answer to a room line from nick that names us; empty when the
    // line does not.
    QString AnswerTo(const QString& nick, const QString& text) const;

    std::function<void(const QString& line)> Log;
    static constexpr int kReconnectMs = 5000;

private:
    void onLine(const QString& sender, const QString& command, const QString& target, const QString& values);
    void say(const QString& text);

    TTomIRC* FIRC = nullptr;
    QString FRoom;
    QTimer FReconnect;
    int FNextAnswer = 0;
};
