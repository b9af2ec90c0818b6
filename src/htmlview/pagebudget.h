#pragma once
// What a page costs the HTML engine, counted before the engine does the
// work. Parsing costs time and memory by the elements and the words of the
// page (every word of text becomes a node of its own), and matching style
// rules by the rules times the elements; those are counted from the markup
// before the engine parses it. Markup can make the parser build far more
// elements than it has tags (formatting elements a page leaves open are
// made again for every paragraph after), so the count comes from an HTML
// parser's own reading, within a memory cap. Laying out costs by what the
// styles make of the nodes: boxes that float are placed against every float
// before them, and a table lays its cells out several times to find its
// column widths, so everything inside nested tables costs that many times
// more; those two are counted in the parsed page, before it is laid out.
//
// A page over the budget is not parsed (or not laid out) at all: the window
// shows a short notice instead. The budget holds for one window: the pages
// of a frame set share it.

#include <QByteArray>

struct TPageWeight {
    // Elements the parser makes of the markup.
    qint64 Elements = 0;
    // Bytes of text (UTF-8) in the parsed page.
    qint64 TextBytes = 0;
    // Boxes that float (from the parsed page's styles).
    qint64 Floats = 0;
    // Nodes of the parsed page, each weighted by the tables it sits in.
    qint64 LayoutCost = 0;
    // Style rules (an upper count: selectors and blocks) times elements.
    qint64 StyleCost = 0;
    // Form controls (input but hidden ones, select, textarea, button): the
    // window shows a widget for each.
    qint64 Controls = 0;

    TPageWeight& operator+=(const TPageWeight& other);
    // What is left of this budget once other is spent (never below 0).
    TPageWeight Minus(const TPageWeight& other) const;
    // Whether every part stays within room.
    bool FitsIn(const TPageWeight& room) const;
};

// One window's budget, so that no page it takes keeps the program busy for
// long: measured on a 2-core machine shared with other work (release
// build), a page of 10,000 paragraphs parses in 130-230 ms and takes about
// 20 MB, 64 KB of one-letter words (a node each, and one for each blank)
// about 130 ms; 500 floats lay out in 3-15 ms (4,000 take seconds: the time
// grows with their square and more); a layout cost of 400,000 (1,200 words
// in four nested tables) about 30-80 ms, and each table more three times
// that; matching 1,000 style rules against 10,000 elements takes 1.7 s, a
// style cost of 500,000 about 90 ms; 500 form controls become their widgets
// in well under a second. A page at every limit at once: see
// bench/htmlwindow_bench.
inline constexpr TPageWeight kPageBudget{10000, 64 * 1024, 500, 400000, 500000, 500};

// The parser's reading of a page (UTF-8) is cut off once it holds this
// much memory: far more than any page within the budget needs.
inline constexpr qint64 kMaxParseMemory = 32 * 1024 * 1024;

// Elements, TextBytes, Controls and the style rules of the page's own
// <style> elements (StyleCost: those rules times the elements; the other
// parts are 0). False when the parser's reading took more than kMaxParseMemory (the
// weight is then unknown and over any budget).
bool WeighMarkup(const QByteArray& utf8, TPageWeight* weight);

// An upper count of the style rules in a style sheet's text: every
// selector and every block.
qint64 StyleRuleCount(const QByteArray& css);

// How many times a node inside depth nested tables counts in LayoutCost.
qint64 TableLayoutFactor(int depth);
