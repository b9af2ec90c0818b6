/*
 * Builds a window holding only the SOCKS fields of TSocksFields on a Tvorlage panel, with a port
 * hint and an Okay button, using captions from the options and wizard sections. Showing the window
 * centres it and loads the fields from their settings. Okay passes the focused widget to
 * StoreField before setting modal result 1, so an edit that is still open is kept.
 */
#include "ui/settings/fwoptions_dlg.h"

#include "config/lang.h"
#include "ui/settings/socksfields.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/pagedwindow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>

TFWOptions_dlg::TFWOptions_dlg(QWidget* owner) : Tvorlage(owner, QStringLiteral("FWOptions_dlg"))
{
    const auto O = [](int n) { return LangText(QStringLiteral("options"), n); };
    // The default size applies only when no stored placement exists.
    if (!HasStoredPlacement(this))
        resize(260, 375);
    max->hide();
    SetWindowCaption(this, LangText(QStringLiteral("wizard"), 22));
    UseContentColors(Panel);
    Socks = new TSocksFields(Panel);
    Socks->setTitle(O(90));
    Socks->cbSocksAuth->setText(O(87));
    Socks->PasswordLabel->setText(O(92));
    Socks->UserLabel->setText(O(95));
    PortHint = new QLabel(O(138), Panel);
    PortHint->setObjectName(QStringLiteral("PortHint"));
    PortHint->setWordWrap(true);
    OkayButton = new TFlatButtonTalvo(Panel);
    OkayButton->setObjectName(QStringLiteral("OkayButton"));
    OkayButton->setText(QStringLiteral("Okay"));
    OkayButton->setFixedSize(90, 24);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Socks);
    layout->addWidget(PortHint, 1);
    layout->addWidget(OkayButton, 0, Qt::AlignHCenter);
    UseCaptionColorOnFlatButtons(Panel);
    connect(OkayButton, &QAbstractButton::clicked, this, [this] {
        // The field being edited counts too.
        if (QWidget* w = focusWidget())
            Socks->StoreField(w);
        setModalResult(1);
    });
}

void TFWOptions_dlg::FormShow()
{
    // The base class runs first, then the window is centred and the fields are reloaded, so every
    // showing starts from the stored values.
    Tvorlage::FormShow();
    center();
    Socks->Load();
}
