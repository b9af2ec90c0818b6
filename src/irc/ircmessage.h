#pragma once
// One IRC protocol line, parsed once: the message tags (in order, values
// unescaped), the source without its colon, the verb and the parameters.
// Parameters are separated by one or more blanks; the last one may be a
// trailing parameter after " :", which keeps its blanks and may be empty.
//
// A parsed message refers to the bytes of the line it was parsed from
// (nothing is copied unless a tag value holds escapes): keep the line alive
// as long as the message. Built messages (SetVerb, AddParam, ...) own their
// bytes. ToLine writes a message back out: tag values escaped, a colon in
// front of the last parameter where it needs one.
//
// What a server can make us spend here is bounded: at most kMaxParams
// parameters (as RFC 1459 has it, what follows the fourteenth middle
// parameter is one last parameter), at most kMaxTags tags (further ones are
// ignored) and a tags section of at most kMaxTagBytes.

#include <QByteArray>
#include <QByteArrayView>

class IrcMessage {
public:
    static constexpr int kMaxParams = 15;
    static constexpr int kMaxTags = 32;
    static constexpr qsizetype kMaxTagBytes = 8191;
    static constexpr qsizetype kMaxLine = 1 << 20;

    enum ParseError {
        pe_None,
        pe_Empty,       // nothing but blanks
        pe_NoVerb,      // tags or a source, then nothing
        pe_TagsTooLong, // a tags section beyond kMaxTagBytes
        pe_TooLong      // a line beyond kMaxLine
    };

    struct Tag {
        QByteArrayView key, value;
    };

    IrcMessage() = default;

    // A line without its line end (CR and LF are data here: the caller
    // framed the line).
    static IrcMessage Parse(QByteArrayView line);
    bool IsValid() const { return FError == pe_None; }
    ParseError Error() const { return FError; }

    int TagCount() const { return FTagCount; }
    Tag TagAt(int i) const;
    // The value of the tag key (empty for a tag without value); present
    // tells whether the tag was there at all.
    QByteArrayView TagValue(QByteArrayView key, bool* present = nullptr) const;
    bool HasTag(QByteArrayView key) const;

    bool HasSource() const { return FSource.len >= 0; }
    QByteArrayView Source() const { return view(FSource); }
    // The nick of a nick!user@host source (all of it without '!').
    QByteArrayView SourceNick() const;
    QByteArrayView Verb() const { return view(FVerb); }
    // 0 to 999 for a verb of three digits; -1 otherwise.
    int Numeric() const { return FNumeric; }
    // The verb compared without regard to (ASCII) case.
    bool Is(QByteArrayView verb) const;

    int ParamCount() const { return FParamCount; }
    // Parameter i (from 0); empty when there are fewer.
    QByteArrayView Param(int i) const { return i >= 0 && i < FParamCount ? view(FParams[i]) : QByteArrayView(); }
    QByteArrayView LastParam() const { return Param(FParamCount - 1); }
    // The last parameter came after " :".
    bool HasTrailing() const { return FTrailing; }
    // The line as received from the start of parameter i on (its colon
    // included when it is the trailing one); empty when there is none.
    QByteArrayView RawFrom(int i) const;

    // Building a message to write.
    void Clear() { *this = IrcMessage(); }
    void AddTag(QByteArrayView key, QByteArrayView value = {});
    void SetSource(QByteArrayView source);
    void SetVerb(QByteArrayView verb);
    void AddParam(QByteArrayView param);

    // The message as a line (no line end). Empty when it cannot be written:
    // no verb, a tag key that is no key, a middle parameter that is empty,
    // holds a blank or starts with ':', or a line end or NUL anywhere.
    QByteArray ToLine() const;

    // Tag values on the wire: ';' ' ' '\' CR LF as \: \s \\ \r \n.
    static QByteArray EscapeTagValue(QByteArrayView value);
    static QByteArray UnescapeTagValue(QByteArrayView value);

private:
    // Where a piece lies: in the line parsed (FBase) or in FOwn.
    struct Span {
        qint32 off;
        qint32 len; // -1: absent
        bool own;
    };
    struct TagSpan {
        Span key, value;
    };
    QByteArrayView view(const Span& s) const
    {
        if (s.len <= 0)
            return QByteArrayView();
        return QByteArrayView((s.own ? FOwn.constData() : FBase) + s.off, s.len);
    }
    Span own(QByteArrayView v);
    Span base(const char* p, qsizetype n) const { return Span{qint32(p - FBase), qint32(n), false}; }
    void parseTags(const char* p, const char* end);

    const char* FBase = nullptr;
    QByteArray FOwn; // unescaped tag values, and every piece of a built message
    ParseError FError = pe_Empty;
    Span FSource{0, -1, false}, FVerb{0, 0, false};
    int FNumeric = -1;
    int FParamCount = 0, FTagCount = 0;
    bool FTrailing = false;
    qsizetype FLineEnd = 0; // the length of the line parsed
    Span FParams[kMaxParams];
    TagSpan FTags[kMaxTags];
};
