/*
 * Shows the registration window: a template window whose progress bar, from 0 to 45, advances once
 * a second after it is shown. At 5 it goes on-line and starts registering a wanted new account; at
 * 44, once per window, it reports that the server did not answer, offers the firewall dialog and
 * counts again from 0. Hooks are told when it opens and closes.
 */
#include "ui/settings/wizard_register.h"

#include "config/accountserver.h"
#include "config/diag.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/settings/wizard_pages.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/skincolor.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

Tfwizard4::Tfwizard4(QWidget* owner) : Tvorlage(owner, QStringLiteral("Tfwizard4"))
{
    setObjectName(QStringLiteral("Tfwizard4"));
    // The window deletes itself when closed, since FinishWizard creates it without an owner.
    setAttribute(Qt::WA_DeleteOnClose);
    MakeTopLevel();
    min->hide();
    max->hide();
    PlacementMemory = false;
    formcaption->setText(LangText(QStringLiteral("NewWiz4"), 1));
    setWindowTitle(LangText(QStringLiteral("NewWiz4"), 1));
    // The skin's content colours, as on the other template windows' pages.
    UseContentColors(Panel);
    Label = new QLabel(LangText(QStringLiteral("NewWiz4"), 3), Panel);
    Progress = new QProgressBar(Panel);
    Progress->setObjectName(QStringLiteral("Progress"));
    // At one tick a second, the range gives 5 seconds before registering and a timeout at 44.
    Progress->setRange(0, 45);
    Progress->setValue(0);
    auto* layout = new QVBoxLayout(Panel);
    layout->addWidget(Label);
    layout->addWidget(Progress);
    resize(360, 120);
    Timer = new QTimer(this);
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { Tick(); });
    if (WizardHooks().RegistrationOpened)
        WizardHooks().RegistrationOpened(this);
}

Tfwizard4::~Tfwizard4() = default;

void Tfwizard4::FormShow()
{
    Tvorlage::FormShow();
    center();
    // The count starts only once the window is shown.
    Timer->start();
}

void Tfwizard4::Tick()
{
    const TWizardHooks& h = WizardHooks();
    Progress->setValue(std::min(Progress->maximum(), Progress->value() + 1));
    if (h.ShowConsole)
        h.ShowConsole();
    const int v = Progress->value();
    // The timer stops while GoOnline may ask its modal question; cancelling closes the window. If
    // StartRegistration is missing or fails, the bar jumps to 43 so the next tick reaches 44 and
    // reports at once.
    if (v == 5) {
        Timer->stop();
        Settings::ProfileToSend.WriteBool(false);
        if (!TWizardPage::GoOnline()) {
            close();
            return;
        }
        // The password is never part of this trace.
        DebugOut(QStringLiteral("Used Talvo Server: \r\nIP: ") + GetServerAddress() + QStringLiteral(" Port: ") +
                 GetServerPort());
        if (NewAccountWanted() && !(h.StartRegistration && h.StartRegistration()))
            Progress->setValue(43);
        Timer->start();
    } else if (v >= 44 && !FReported) {
        FReported = true;
        Timer->stop();
        if (h.Information)
            h.Information(LangText(QStringLiteral("NewWiz4"), 2));
        if (h.FirewallDialog)
            h.FirewallDialog();
        Progress->setValue(0);
        Timer->start();
    }
}

void Tfwizard4::closeEvent(QCloseEvent* event)
{
    // The timer stops before closing; RegistrationClosed is called only if the close was accepted.
    Timer->stop();
    Tvorlage::closeEvent(event);
    if (event->isAccepted() && WizardHooks().RegistrationClosed)
        WizardHooks().RegistrationClosed();
}
