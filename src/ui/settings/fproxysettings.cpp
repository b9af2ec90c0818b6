/*
 * Builds a frameless dialog for the HTTP proxy with host and port fields, a use-proxy box and
 * captions from the ProxyForm language section. The constructor fills the fields from
 * GetHttpProxySettings and writes UseProxy and UseIESettings = 0 straight away, before the user
 * does anything. Each click on the box writes UseProxy at once. OK passes the trimmed host, the
 * trimmed port and the box state to SaveHttpProxySettings and ends the dialog with result 1.
 */
#include "ui/settings/fproxysettings.h"

#include "config/lang.h"
#include "config/settings.h"
#include "ui/widgets/skincolor.h"
#include "web/proxysettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Caption number n from the ProxyForm section of the language file.
QString PT(int n)
{
    return LangText(QStringLiteral("ProxyForm"), n);
}
// The window colour, in the form TColorToQColor converts.
constexpr int kBackground = 0x562830;
} // namespace

TfProxysettings::TfProxysettings(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    setObjectName(QStringLiteral("fProxysettings"));
    setWindowTitle(QStringLiteral("Warning"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TColorToQColor(kBackground));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Heading = new QLabel(PT(1), this);
    Heading->setObjectName(QStringLiteral("Heading"));
    Heading->setWordWrap(true);
    QFont f = Heading->font();
    f.setBold(true);
    Heading->setFont(f);
    ProxyServer_edit = new QLineEdit(this);
    ProxyServer_edit->setObjectName(QStringLiteral("ProxyServer_edit"));
    ProxyPort_edit = new QLineEdit(this);
    ProxyPort_edit->setObjectName(QStringLiteral("ProxyPort_edit"));
    // Five characters hold any port up to 65535; nothing else about the text is checked here.
    ProxyPort_edit->setMaxLength(5);
    cbuseproxy = new QCheckBox(PT(2), this);
    cbuseproxy->setObjectName(QStringLiteral("cbuseproxy"));
    Note = new QLabel(PT(3), this);
    Note->setObjectName(QStringLiteral("Note"));
    Note->setWordWrap(true);
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Proxy"), ProxyServer_edit);
    form->addRow(QStringLiteral("Port"), ProxyPort_edit);
    form->addRow(cbuseproxy);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(Heading);
    layout->addLayout(form);
    layout->addWidget(Note);
    layout->addWidget(OkButton, 0, Qt::AlignHCenter);
    resize(360, 240);
    // Centres the dialog on the primary screen; when there is none, the position is left alone.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    const THttpProxy proxy = GetHttpProxySettings();
    ProxyServer_edit->setText(proxy.Host);
    ProxyPort_edit->setText(proxy.Port);
    cbuseproxy->setChecked(proxy.Use);
    // These writes happen as soon as the dialog is built, so they stand even if OK is never
    // pressed.
    Settings::UseProxy.WriteBool(proxy.Use);
    Settings::UseIESettings.WriteInteger(0);
    // The box is stored on every click; OK later stores it again together with host and port.
    connect(cbuseproxy, &QCheckBox::clicked, this, [](bool on) { Settings::UseProxy.WriteBool(on); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
}

void TfProxysettings::OkClick()
{
    SaveHttpProxySettings(ProxyServer_edit->text().trimmed(), ProxyPort_edit->text().trimmed(),
                          cbuseproxy->isChecked());
    done(1);
}
