#pragma once
// Lines of the account-server and peer protocols: CR LF framing, the line
// cipher, and the split into verb and tail. Shared by the client's session,
// its peer connections and the account server.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The line cipher: each line (without its CR LF) is transformed byte by byte
// with a 16-bit state that restarts at 587 for every line, so the same text
// always gives the same bytes.
QByteArray EncipherLine(const QByteArray& plain);
QByteArray DecipherLine(const QByteArray& cipher);

// The bytes to send for one line: line breaks inside the line become blanks,
// then (when crypt) the line is enciphered and followed by a plain CR LF.
// An enciphered line whose bytes would contain CR LF would be split by every
// receiver; such a line is changed where receivers do not see a difference
// until its enciphered bytes hold no CR LF: first the letter case of its
// verb (verbs are compared in upper case), for a reply code leading zeros
// (codes are read as numbers), and only then blanks after the verb (tails
// are trimmed). The text after the verb stays exact as long as possible.
QByteArray EncodeWireLine(const QByteArray& plain, bool crypt);
// The padded plain line EncodeWireLine enciphers (for tests and tools).
QByteArray PadForCipher(const QByteArray& plain);

// Verb: the text before the first blank (all of it when there is none), in
// upper case; a reply code without leading zeros. Tail: the text after the first blank with leading and trailing
// characters of code 0 to 32 removed.
void SplitVerbTail(const QString& line, QString& verb, QString& tail);
QString TrimControls(const QString& s);
// The tail of a chat message line: the text after the blanks that follow
// the verb, with trailing characters of code 0 to 32 removed. Unlike the
// usual tail it keeps a leading formatting code (colour, bold, …).
QString MessageTail(const QString& line);
// The text after the single blank that follows the verb, exactly as sent
// (memo lines keep their leading blanks and formatting codes); empty when
// the line has no blank.
QString ExactTail(const QString& line);

// Splits received bytes into lines. The separator is CR LF (account server
// and peers) or LF with an optional CR before it (IRC). A line longer than
// maxLine bytes is dropped up to its end and counted, so a peer that never
// sends a line break cannot grow the buffer without limit.
class TLineFramer {
public:
    enum Mode { CrLf, Lf };
    explicit TLineFramer(qsizetype maxLine = 64 * 1024, Mode mode = CrLf);

    void Append(const QByteArray& data);
    // The next complete line without its separator; false when none is
    // complete. Empty lines are returned too (callers skip them).
    bool Next(QByteArray& line);
    // The same without a copy: the view stays valid until the next Append,
    // Next, NextView or Clear.
    bool NextView(QByteArrayView& line);
    // Over-long lines dropped since construction (or Clear).
    int Dropped() const { return FDropped; }
    // Bytes held for an incomplete line.
    qsizetype Pending() const { return FBuf.size() - FPos; }
    void Clear();

private:
    QByteArray FBuf;
    qsizetype FPos = 0;
    qsizetype FScan = 0;  // where the search for the next separator resumes
    qsizetype FMax;
    Mode FMode;
    bool FDiscarding = false;
    int FDropped = 0;
};
