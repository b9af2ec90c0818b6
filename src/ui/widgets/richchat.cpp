#include "ui/widgets/richchat.h"

#include "chat/chattext.h"
#include "config/codec.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

namespace {
// What the symbol code page shows for 0x20..0x7E and 0xA0..0xFE; 0 keeps the
// character as it is.
constexpr char16_t kSymbolLow[0x7F - 0x20] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C,
};
constexpr char16_t kSymbolHigh[0xFF - 0xA0] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x27E8, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x27E9, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD,
};

// Web addresses as the view detects them: a scheme or "www." not glued to a
// word before it, up to a blank or a character that cannot end an address.
const QRegularExpression& linkPattern()
{
    static const QRegularExpression re(QStringLiteral(R"((?<![\w@.])(?:(?:https?|ftp)://|www\.)[^\s<>"]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString trimLinkEnd(QString s)
{
    static const QString trailing = QStringLiteral(".,;:!?)]}'\"");
    while (!s.isEmpty() && trailing.contains(s.back()))
        s.chop(1);
    return s;
}

bool isBareLinkStart(const QString& s)
{
    return s.endsWith(QLatin1String("://")) || s.compare(QLatin1String("www."), Qt::CaseInsensitive) == 0;
}

QString fixedFamily()
{
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}
} // namespace

QString SymbolFontText(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const int b = UnicodeToAnsi(c.unicode());
        char16_t mapped = 0;
        if (b >= 0x20 && b < 0x7F)
            mapped = kSymbolLow[b - 0x20];
        else if (b >= 0xA0 && b < 0xFF)
            mapped = kSymbolHigh[b - 0xA0];
        if (mapped)
            c = QChar(mapped);
    }
    return out;
}

TRichChat::TRichChat(QWidget* parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(false);
    // Paragraphs run in the widget's direction, as in the chat windows'
    // edit controls; the layout need not look for it in every line.
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(layoutDirection());
    document()->setDefaultTextOption(option);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FScrollTimer = new QTimer(this);
    FScrollTimer->setSingleShot(true);
    FScrollTimer->setInterval(0);
    connect(FScrollTimer, &QTimer::timeout, this,
            [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
    connect(this, &QTextBrowser::anchorClicked, this, &TRichChat::onAnchorClicked);
}

TRichChat::~TRichChat() = default;

QTextCharFormat TRichChat::BaseFormat() const
{
    QTextCharFormat f;
    f.setFont(font());
    // Latin chat text needs no shaping (ligatures, kerning); scripts that
    // need it still get it. Views with many lines lay out much faster.
    f.setFontStyleStrategy(QFont::StyleStrategy(font().styleStrategy() | QFont::PreferNoShaping));
    f.setForeground(palette().color(QPalette::Text));
    return f;
}

QString TRichChat::LinkTarget(const QString& address)
{
    if (address.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return QStringLiteral("http://") + address;
    return address;
}

void TRichChat::Clear()
{
    clear();
    FHasLines = false;
}

void TRichChat::insertRuns(QTextCursor& cursor, const QString& text, const QTextCharFormat& base)
{
    for (const TChatRun& run : RenderChatText(text)) {
        QTextCharFormat f = base;
        const TChatStyle& s = run.Style;
        if (s.Bold)
            f.setFontWeight(QFont::Bold);
        if (s.Italic)
            f.setFontItalic(true);
        if (s.Underline)
            f.setFontUnderline(true);
        if (s.Foreground >= 0)
            f.setForeground(ChatColor(s.Foreground));
        if (s.Background >= 0) {
            const QColor bg = ChatColor(s.Background, true);
            if (bg.isValid())
                f.setBackground(bg);
            else
                f.clearBackground();
        }
        QString shown = run.Text;
        if (s.Font == TChatFont::Symbol) {
            shown = SymbolFontText(shown);
            f.setProperty(SymbolFontProperty, true);
        } else if (s.Font == TChatFont::Courier) {
            f.setFontFamilies(QStringList{QStringLiteral("Courier New"), fixedFamily()});
            f.setFontFixedPitch(true);
            f.setFontStyleHint(QFont::TypeWriter);
        }
        cursor.insertText(shown, f);
    }
}

void TRichChat::markLinks(int from)
{
    QTextDocument* doc = document();
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        const QString text = b.text();
        // Cheap test first: most lines hold no address.
        if (!text.contains(QLatin1String("://")) && !text.contains(QLatin1String("www."), Qt::CaseInsensitive))
            continue;
        auto it = linkPattern().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString address = trimLinkEnd(m.captured());
            if (address.isEmpty() || isBareLinkStart(address))
                continue;
            QTextCursor c(doc);
            c.setPosition(b.position() + int(m.capturedStart()));
            c.setPosition(b.position() + int(m.capturedStart() + address.size()), QTextCursor::KeepAnchor);
            QTextCharFormat link;
            link.setAnchor(true);
            link.setAnchorHref(LinkTarget(address));
            link.setFontUnderline(true);
            c.mergeCharFormat(link);
        }
    }
}

void TRichChat::RenderLine(const QString& text)
{
    QTextCursor cursor(document());
    // One edit block per line: the view lays the line out once, not once
    // per run (and moving the cursor does not ask the layout for its place).
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat base = BaseFormat();
    if (FHasLines)
        cursor.insertBlock(QTextBlockFormat(), base);
    else
        cursor.setBlockCharFormat(base);
    FHasLines = true;
    const int start = cursor.position();
    insertRuns(cursor, text, base);
    markLinks(start);
    cursor.endEditBlock();
    dropOldestLines();
    scheduleScrollToEnd();
}

void TRichChat::dropOldestLines()
{
    QTextDocument* doc = document();
    const int lines = doc->blockCount();
    const int characters = doc->characterCount();
    if (lines <= kMaxLines && characters <= kMaxCharacters)
        return;
    // Whole lines from the top, many at once, so that a flood does not
    // prune on every line; the newest line always stays.
    QTextBlock keep = doc->firstBlock();
    if (lines > kMaxLines)
        keep = doc->findBlockByNumber(std::min(lines - 1, std::max(kDropLines, lines - kMaxLines)));
    if (characters > kMaxCharacters) {
        const int target = kMaxCharacters - kMaxCharacters / 4;
        while (characters - keep.position() > target && keep.next().isValid())
            keep = keep.next();
    }
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(keep.position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.endEditBlock();
}

void TRichChat::AddChatLine(const QString& nick, const QString& text)
{
    const QString line = u'<' + nick + QStringLiteral("> ") + text;
    RenderLine(line);
    if (OnLineAdded)
        OnLineAdded(*this, line);
}

void TRichChat::AddText(const QString& text)
{
    QTextDocument* doc = document();
    // characterCount() counts the final paragraph separator as well.
    if (doc->characterCount() - 1 > kPruneLimit) {
        QTextCursor c(doc);
        c.beginEditBlock();
        c.setPosition(kPruneKeepFrom - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        // What is kept stays as plain text in the view's style; addresses
        // in it remain clickable.
        c.select(QTextCursor::Document);
        c.setCharFormat(BaseFormat());
        c.setBlockCharFormat(BaseFormat());
        markLinks(0);
        c.endEditBlock();
    }
    RenderLine(text);
}

void TRichChat::scheduleScrollToEnd()
{
    // Once per batch of lines: the layout of a burst is not forced per line.
    if (!FScrollTimer->isActive())
        FScrollTimer->start();
}

void TRichChat::onAnchorClicked(const QUrl& url)
{
    const QString address = url.toString();
    if (OnURLClick)
        OnURLClick(*this, address);
    else
        QDesktopServices::openUrl(QUrl(address));
}
