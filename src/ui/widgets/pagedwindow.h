#pragma once
// What the template windows with pages share: the content in the skin's
// content colours, a page control whose tabs keep the usual colours, pages
// named by language tag, and flat buttons writing in the caption colour.

class QTabWidget;
class QWidget;

// Fills `panel` with the skin's content colours.
void UseContentColors(QWidget* panel);
// A page control filling `panel`; its tabs keep the application's colours
// (skins with dark content would otherwise write light text on light tabs).
QTabWidget* CreatePageControl(QWidget* panel);
// A new page of `pages`, named and carrying a language tag for its tab.
QWidget* AddPage(QTabWidget* pages, const char* name, int tag);
// The flat buttons inside `panel`, whose face is the window colour, write in
// the caption colour.
void UseCaptionColorOnFlatButtons(QWidget* panel);
