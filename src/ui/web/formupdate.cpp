/*
 * Builds the Update window as a fixed-size form and drives its update flow through a TWebFileInfo
 * component. The constructor lays out caption and value label pairs, styles them from the skin
 * colours, gives the component its texts, interface object and update configuration, and registers
 * the window as the open instance. GetInfo applies the current proxy settings, reads the product
 * information and fills the value labels. ButtonUpdateClick runs GetInfo first, then closes the
 * session and starts the installer unless the program runs from a package. RunAutomaticUpdateCheck
 * checks reachability and availability before it opens or reuses the window.
 */
#include "ui/web/formupdate.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/web/webfileinfoui.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"
#include "web/proxysettings.h"
#include "web/sitepaths.h"
#include "web/webfileinfo.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace {
const QString kSection = QStringLiteral("Update");

QString T(int n)
{
    return LangText(kSection, n);
}

// Function-local static guarded pointer; it reads null once the window is destroyed, even if
// FormClose never ran.
QPointer<TFormUpdate>& instance()
{
    static QPointer<TFormUpdate> w;
    return w;
}

// Copies the effective proxy host and port onto the component before each request, so a changed
// setting applies at the next GetInfo.
void applyProxy(TWebFileInfo& info)
{
    const THttpProxy proxy = GetHttpProxySettings();
    info.ProxyHost = proxy.EffectiveHost();
    info.ProxyPort = proxy.EffectivePort();
}
} // namespace

TFormUpdate* TFormUpdate::Instance()
{
    return instance();
}

TFormUpdate::TFormUpdate(QWidget* owner) : Tvorlage(owner, QStringLiteral("FormUpdate"))
{
    // The newest window built becomes the instance, which RunAutomaticUpdateCheck reuses instead
    // of building another.
    instance() = this;
    SetUserResizable(false);
    max->hide();
    resize(340, 220);
    const TSkinColors& c = SkinColors();

    Panel1 = new QWidget(Panel);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    {
        QPalette pal = Panel1->palette();
        pal.setColor(QPalette::Window, TColorToQColor(c.WindowColor));
        pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
        Panel1->setPalette(pal);
    }
    const auto label = [this](const char* name) {
        auto* l = new QLabel(Panel1);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    LabelTitle = label("LabelTitle");
    {
        QFont f = LabelTitle->font();
        f.setBold(true);
        f.setPixelSize(14);
        LabelTitle->setFont(f);
    }
    LabelYourVersion = label("LabelYourVersion");
    LabelYourVers = label("LabelYourVers");
    LabelNewestVer = label("LabelNewestVer");
    LabelVersion = label("LabelVersion");
    LabelProdDate = label("LabelProdDate");
    LabelDate = label("LabelDate");
    LabelProdTitle = label("LabelProdTitle");
    LabelProdName = label("LabelProdName");
    // Only the caption labels are made bold; the value labels keep the normal font.
    for (QLabel* l : {LabelYourVersion, LabelNewestVer, LabelProdDate, LabelProdTitle}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }

    ButtonUpdate = new TFlatButtonTalvo(Panel1);
    ButtonUpdate->setObjectName(QStringLiteral("ButtonUpdate"));
    ButtonInfo = new TFlatButtonTalvo(Panel1);
    ButtonInfo->setObjectName(QStringLiteral("ButtonInfo"));
    // The info button starts hidden; GetInfo is reached through the update button and the
    // automatic check.
    ButtonInfo->hide();
    for (TFlatButtonTalvo* b : {ButtonUpdate, ButtonInfo}) {
        b->FaceColor = TColorToQColor(c.WindowColor);
        QPalette bp = b->palette();
        bp.setColor(QPalette::Button, TColorToQColor(c.WindowColor));
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff));
        b->setPalette(bp);
    }
    connect(ButtonUpdate, &QAbstractButton::clicked, this, &TFormUpdate::ButtonUpdateClick);
    connect(ButtonInfo, &QAbstractButton::clicked, this, &TFormUpdate::GetInfo);

    WebFileInfo = new TWebFileInfo(this);
    // The interface object is owned by the window and handed to the component as a raw pointer, so
    // the destructor deletes the component first.
    FUI = std::make_unique<TWebFileInfoUI>(this);
    FUI->ColorWait = Panel1->palette().color(QPalette::Window);
    FUI->ColorWaitFont = Panel1->palette().color(QPalette::WindowText);
    WebFileInfo->SetUI(FUI.get());
    WebFileInfo->sCheckUpdate = T(11);
    // The available-version message joins its two texts with a carriage return.
    WebFileInfo->sVersionAvailable = T(12) + u'\r' + T(13);
    WebFileInfo->sDownloadUpdateMsg = T(14);
    ConfigureUpdateCheck(*WebFileInfo);

    LabelYourVers->setText(QStringLiteral("Build ") + RunningBuild());
    LabelTitle->setText(T(1));
    ButtonInfo->setText(T(2));
    ButtonUpdate->setText(T(3));
    LabelYourVersion->setText(T(7));
    LabelNewestVer->setText(T(8));
    LabelProdDate->setText(T(9));
    LabelProdTitle->setText(T(10));
    SetWindowCaption(this, T(4));
    FormResize();
    layoutContent();
}

TFormUpdate::~TFormUpdate()
{
    // The component's windows go before the interface they use.
    delete WebFileInfo;
    WebFileInfo = nullptr;
}

void TFormUpdate::resizeEvent(QResizeEvent* event)
{
    Tvorlage::resizeEvent(event);
    layoutContent();
}

void TFormUpdate::layoutContent()
{
    // A resize can arrive before the constructor has created Panel1; this check keeps layout away
    // from widgets that do not exist yet.
    if (!Panel1)
        return;
    Panel1->setGeometry(Panel->rect());
    const int w = Panel1->width();
    LabelTitle->setGeometry(12, 10, w - 24, 22);
    // Captions take the first 130 pixels less a 16-pixel gap, and values run from x=130 to 12
    // pixels short of the right edge. The rows are 24 pixels apart from y=44, so they sit at 44,
    // 68, 92 and 116.
    const int col = 130;
    const QList<QPair<QLabel*, QLabel*>> rows = {{LabelYourVersion, LabelYourVers},
                                                 {LabelNewestVer, LabelVersion},
                                                 {LabelProdDate, LabelDate},
                                                 {LabelProdTitle, LabelProdName}};
    int y = 44;
    for (const auto& [caption, value] : rows) {
        caption->setGeometry(12, y, col - 16, 18);
        value->setGeometry(col, y, w - col - 12, 18);
        y += 24;
    }
    // The update button sits centred in the panel.
    ButtonUpdate->setGeometry((w - 110) / 2, Panel1->height() - 34, 110, 24);
    ButtonInfo->setGeometry(12, Panel1->height() - 34, 90, 24);
}

void TFormUpdate::GetInfo()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    applyProxy(*WebFileInfo);
    // On failure the value labels keep their earlier text. On both branches the wait cursor is
    // restored before the notification is shown.
    if (WebFileInfo->CheckInfo()) {
        LabelDate->setText(WebFileInfo->ProductDateStr);
        LabelVersion->setText(QStringLiteral("Build ") + WebFileInfo->ProductVersion);
        LabelProdName->setText(WebFileInfo->ProductName);
        QApplication::restoreOverrideCursor();
    } else {
        QApplication::restoreOverrideCursor();
        ShowNotification(QStringLiteral("Get Info failed due to:\n") + WebFileInfo->LastError);
    }
}

void TFormUpdate::ButtonUpdateClick()
{
    GetInfo();
    // When the component is not active after GetInfo, no installer is started.
    if (!WebFileInfo->Active())
        return;
    // A package is updated by the system's package manager, not by the
    // site's installer.
    if (RunningFromPackage()) {
        ShowTalvoBox(T(25), QString(), 0, T(4), biInfo);
        return;
    }
    // Installer switches: no start prompt, install into the program directory.
    QString dir = AppDir();
    // The directory is quoted so that a path with spaces stays one switch.
    WebFileInfo->RunParams = QStringLiteral(" /SP- /DIR=\"") + dir + u'"';
    // The session is closed before the installer starts; an unset callback is skipped.
    if (OnCloseSession)
        OnCloseSession();
    WebFileInfo->RunUpdate();
}

void TFormUpdate::FormClose(TCloseAction& action)
{
    Tvorlage::FormClose(action);
    // caFree has the window destroyed on close. The instance is cleared only while it still points
    // at this window, so a newer window keeps its registration.
    action = caFree;
    if (instance() == this)
        instance() = nullptr;
}

TFormUpdate* RunAutomaticUpdateCheck(std::function<void()> onCloseSession)
{
    const THttpProxy proxy = GetHttpProxySettings();
    // The reachability test uses the raw proxy host, port and use flag, while GetInfo uses the
    // effective values. On failure a five-second popup names the proxy host, the port and whether
    // the proxy is in use.
    if (!TWebFileInfo::ServerReachable(UpdateCheckUrl().toString(), proxy.Host, proxy.PortNumber(), proxy.Use)) {
        ShowTimedPopup(DFormat(LangText(QStringLiteral("console"), 95),
                               {proxy.Host, proxy.Port, LangText(QStringLiteral("console"), proxy.Use ? 96 : 97)}),
                       QStringLiteral("TALVO"), QString(), 5000, QString());
        return nullptr;
    }
    if (!UpdateAvailable())
        return nullptr;
    if (RunningFromPackage()) {
        ShowTalvoBox(T(25), QString(), 0, T(4), biInfo);
        return nullptr;
    }
    // Only a Yes answer opens the window.
    if (ShowTalvoBox(T(5), T(6), 1, T(4), biFrage) != Tvorlage::mrYes)
        return nullptr;
    // An open window is reused and gets the new callback; otherwise a window without a parent is
    // created. It is shown, centred and raised before GetInfo, so the labels fill in while the
    // window is visible.
    auto* form = TFormUpdate::Instance() ? TFormUpdate::Instance() : new TFormUpdate;
    form->OnCloseSession = std::move(onCloseSession);
    form->show();
    form->center();
    form->raise();
    form->GetInfo();
    return form;
}
