/*
 * Helpers that template windows with pages call while they are built. The content panel takes the
 * skin's content colours, and a page control fills it with tabs that keep the application palette.
 * Pages are added with a tag, and flat buttons get the caption colour.
 */
#include "ui/widgets/pagedwindow.h"

#include "config/skinconfig.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QTabBar>
#include <QTabWidget>

void UseContentColors(QWidget* panel)
{
    const TSkinColors& colors = SkinColors();
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(colors.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(colors.ContentTextColor));
    panel->setPalette(pal);
    // Without auto-fill, the Window colour set above would not be painted behind the panel.
    panel->setAutoFillBackground(true);
}

QTabWidget* CreatePageControl(QWidget* panel)
{
    auto* pages = new QTabWidget(panel);
    pages->setObjectName(QStringLiteral("PageControl"));
    pages->setDocumentMode(true);
    // Every role set, so that none comes from the window's palette.
    const QPalette app = QApplication::palette();
    // A palette with every role of every group set explicitly inherits none of them from the
    // parent window's skin palette.
    QPalette tabs;
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            tabs.setColor(group, role, app.color(group, role));
        }
    pages->tabBar()->setPalette(tabs);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);
    return pages;
}

QWidget* AddPage(QTabWidget* pages, const char* name, int tag)
{
    auto* w = new QWidget;
    w->setObjectName(QLatin1String(name));
    SetTag(w, tag);
    pages->addTab(w, QString());
    return w;
}

void UseCaptionColorOnFlatButtons(QWidget* panel)
{
    const QColor text = TColorToQColor(SkinColors().CloseOff);
    // findChildren searches the whole subtree, so buttons inside nested pages are included;
    // buttons made after this call are not.
    for (TFlatButtonTalvo* b : panel->findChildren<TFlatButtonTalvo*>()) {
        QPalette bp = b->palette();
        bp.setColor(QPalette::ButtonText, text);
        b->setPalette(bp);
    }
}
