// The buttons that open other dialogs, wired as the running program wires
// them: the options dialog's Profile page opens the four profile pages, and
// the first wizard page's Proxy and Firewall buttons open those settings.
#include "clienttree.h"
#include "config/settings.h"
#include "ui/main/form_main.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/settings/wizard_account.h"
#include "ui/settings/wizard_pages.h"
#include "ui/widgets/vorlage.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

namespace {
// Clicks a button and returns the class of the modal window it opened (which
// is then closed again), or nothing.
QString OpenedBy(QAbstractButton* button)
{
    QString opened;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !opened.isEmpty())
            return;
        opened = QLatin1String(modal->metaObject()->className());
        if (auto* t = qobject_cast<Tvorlage*>(modal))
            t->setModalResult(Tvorlage::mrCancel);
        else if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
    });
    closer.start();
    QTimer::singleShot(0, button, &QAbstractButton::click);
    WaitFor([&] { return !opened.isEmpty() && !QApplication::activeModalWidget(); }, 5000);
    return opened;
}
} // namespace

TEST(DialogButtons, TheProfileButtonsOpenTheProfilePagesAndTheWizardsButtonsTheProxyAndFirewall)
{
    ClientTree tree;
    Settings::ProfileTid.WriteString(QStringLiteral("100001"));
    Settings::ProfileNick.WriteString(QStringLiteral("Alice"));
    Tform_main form;
    form.InstallOptionsHooks();
    WizardHooks() = {};
    form.InstallWizardHooks();
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    // The profile pages are for an account that is on-line.
    form.Online = true;
    Toptions_dlg* d = Toptions_dlg::Open(nullptr, QString());
    d->ShowPage(Toptions_dlg::pgProfile);
    TfWizard1 account;
    account.show();
    struct Case {
        QAbstractButton* button;
        const char* opens;
    } cases[] = {
        {d->Profile->AddressButton, "TWizard_page1"}, {d->Profile->DescriptionButton, "TWizard_page2"},
        {d->Profile->HobbiesButton, "TWizard_page3"}, {d->Profile->TechnicalButton, "TWizard_page4"},
        {account.ProxyButton, "TfProxysettings"},     {account.FirewallButton, "TFWOptions_dlg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenedBy(c.button), QLatin1String(c.opens)) << qPrintable(c.button->objectName());
    delete Toptions_dlg::Instance();
    Toptions_dlg::Hooks() = {};
    WizardHooks() = {};
}
