#include "htmlview/pagebudget.h"

#include <gumbo.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace {
// The parser's memory: every block is counted and linked, so a reading cut
// off in the middle (the allocator jumps out of the parser) frees all of it.
struct TBlock {
    TBlock* Prev;
    TBlock* Next;
    size_t Size;
};

struct TArena {
    std::jmp_buf Jump;
    TBlock* First = nullptr;
    qint64 Held = 0;
};

// What a block takes from the heap: its header and the heap's own.
qint64 cost(size_t size)
{
    return qint64(size + sizeof(TBlock)) + 16;
}

void* arenaAlloc(void* userdata, size_t size)
{
    auto* arena = static_cast<TArena*>(userdata);
    if (arena->Held + cost(size) > kMaxParseMemory)
        std::longjmp(arena->Jump, 1);
    auto* b = static_cast<TBlock*>(std::malloc(sizeof(TBlock) + size));
    if (!b)
        std::longjmp(arena->Jump, 1);
    b->Prev = nullptr;
    b->Next = arena->First;
    b->Size = size;
    if (arena->First)
        arena->First->Prev = b;
    arena->First = b;
    arena->Held += cost(size);
    return b + 1;
}

void arenaFree(void* userdata, void* ptr)
{
    if (!ptr)
        return;
    auto* arena = static_cast<TArena*>(userdata);
    TBlock* b = static_cast<TBlock*>(ptr) - 1;
    if (b->Prev)
        b->Prev->Next = b->Next;
    else
        arena->First = b->Next;
    if (b->Next)
        b->Next->Prev = b->Prev;
    arena->Held -= cost(b->Size);
    std::free(b);
}

void freeArena(TArena& arena)
{
    for (TBlock* b = arena.First; b;) {
        TBlock* next = b->Next;
        std::free(b);
        b = next;
    }
    arena.First = nullptr;
    arena.Held = 0;
}

// Plain C data only between the jump and its target.
GumboOutput* parseWithin(TArena* arena, const GumboOptions* options, const char* data, size_t size)
{
    if (setjmp(arena->Jump) != 0)
        return nullptr;
    return gumbo_parse_with_options(options, data, size);
}

bool isText(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

void weigh(const GumboNode* root, TPageWeight& w, qint64& rules)
{
    // By hand, not by recursion: the parser nests as deep as the page says.
    std::vector<const GumboNode*> todo{root};
    while (!todo.empty()) {
        const GumboNode* node = todo.back();
        todo.pop_back();
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            ++w.Elements;
            const GumboElement& e = node->v.element;
            if (e.tag == GUMBO_TAG_SELECT || e.tag == GUMBO_TAG_TEXTAREA || e.tag == GUMBO_TAG_BUTTON) {
                ++w.Controls;
            } else if (e.tag == GUMBO_TAG_INPUT) {
                const GumboAttribute* type = gumbo_get_attribute(&e.attributes, "type");
                if (!type || qstricmp(type->value, "hidden") != 0)
                    ++w.Controls;
            }
            // A style sheet's or a script's text is one string to the
            // engine, not words: the sheet counts by its rules.
            const bool style = e.tag == GUMBO_TAG_STYLE;
            const bool script = e.tag == GUMBO_TAG_SCRIPT;
            for (unsigned i = 0; i < e.children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
                if ((style || script) && isText(child)) {
                    if (style)
                        rules += StyleRuleCount(
                            QByteArray::fromRawData(child->v.text.text, qsizetype(qstrlen(child->v.text.text))));
                    continue;
                }
                todo.push_back(child);
            }
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            for (unsigned i = 0; i < node->v.document.children.length; ++i)
                todo.push_back(static_cast<const GumboNode*>(node->v.document.children.data[i]));
            break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            w.TextBytes += qint64(qstrlen(node->v.text.text));
            break;
        default:
            break;
        }
    }
}
} // namespace

TPageWeight& TPageWeight::operator+=(const TPageWeight& other)
{
    Elements += other.Elements;
    TextBytes += other.TextBytes;
    Floats += other.Floats;
    LayoutCost += other.LayoutCost;
    StyleCost += other.StyleCost;
    Controls += other.Controls;
    return *this;
}

TPageWeight TPageWeight::Minus(const TPageWeight& other) const
{
    return {qMax<qint64>(0, Elements - other.Elements),   qMax<qint64>(0, TextBytes - other.TextBytes),
            qMax<qint64>(0, Floats - other.Floats),       qMax<qint64>(0, LayoutCost - other.LayoutCost),
            qMax<qint64>(0, StyleCost - other.StyleCost), qMax<qint64>(0, Controls - other.Controls)};
}

bool TPageWeight::FitsIn(const TPageWeight& room) const
{
    return Elements <= room.Elements && TextBytes <= room.TextBytes && Floats <= room.Floats &&
           LayoutCost <= room.LayoutCost && StyleCost <= room.StyleCost && Controls <= room.Controls;
}

bool WeighMarkup(const QByteArray& utf8, TPageWeight* weight)
{
    *weight = TPageWeight();
    TArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &arenaAlloc;
    options.deallocator = &arenaFree;
    options.userdata = &arena;
    // Parse errors are not wanted, and each would take memory.
    options.max_errors = 0;
    GumboOutput* out = parseWithin(&arena, &options, utf8.constData(), size_t(utf8.size()));
    if (!out) {
        freeArena(arena);
        return false;
    }
    qint64 rules = 0;
    weigh(out->document, *weight, rules);
    weight->StyleCost = rules * weight->Elements;
    gumbo_destroy_output(&options, out);
    freeArena(arena);
    return true;
}

qint64 StyleRuleCount(const QByteArray& css)
{
    return css.count('{') + css.count(',');
}

qint64 TableLayoutFactor(int depth)
{
    // Three layout passes a table level, as measured; this deep is more
    // than any budget already.
    qint64 f = 1;
    for (int d = 0; d < qBound(0, depth, 24); ++d)
        f *= 3;
    return f;
}
