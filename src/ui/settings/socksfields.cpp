/*
 * Builds a group box of SOCKS proxy fields bound to their stored settings. Load copies the
 * settings into the widgets and sets which fields are enabled. Each of the five value widgets
 * reports losing focus through the event filter, which calls StoreField; StoreField writes the
 * matching setting only when the value changed. The authentication box writes its setting at once
 * on a click. settingOf maps a widget to its setting, and OnChanged is called after every write.
 */
#include "ui/settings/socksfields.h"

#include "config/settings.h"
#include "ui/widgets/vorlage.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {
// Returns null for the check box and any widget not listed, so StoreField ignores those.
const TSetting* settingOf(const TSocksFields& f, QWidget* field)
{
    if (field == f.SockServer_edit)
        return &Settings::SockServer;
    if (field == f.SockPort_edit)
        return &Settings::SockPort;
    if (field == f.SockUserCode_edit)
        return &Settings::SockUserCode;
    if (field == f.SockPasswd_edit)
        return &Settings::SockPasswd;
    if (field == f.SockLevel_edit)
        return &Settings::SockLevel;
    return nullptr;
}
} // namespace

TSocksFields::TSocksFields(QWidget* parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("SocksGroup"));
    cbSocksAuth = new QCheckBox(this);
    cbSocksAuth->setObjectName(QStringLiteral("cbSocksAuth"));
    SockLevel_edit = new QSpinBox(this);
    SockLevel_edit->setObjectName(QStringLiteral("SockLevel_edit"));
    // The spin box allows only levels 4 and 5.
    SockLevel_edit->setRange(4, 5);
    SockServer_edit = new QLineEdit(this);
    SockServer_edit->setObjectName(QStringLiteral("SockServer_edit"));
    SockPort_edit = new QLineEdit(this);
    SockPort_edit->setObjectName(QStringLiteral("SockPort_edit"));
    // Five characters are enough for any port number up to 65535.
    SockPort_edit->setMaxLength(5);
    SockUserCode_edit = new QLineEdit(this);
    SockUserCode_edit->setObjectName(QStringLiteral("SockUserCode_edit"));
    SockPasswd_edit = new QLineEdit(this);
    SockPasswd_edit->setObjectName(QStringLiteral("SockPasswd_edit"));
    SockPasswd_edit->setEchoMode(QLineEdit::Password);
    LevelLabel = new QLabel(QStringLiteral("SOCKS"), this);
    ServerLabel = new QLabel(QStringLiteral("Server"), this);
    PortLabel = new QLabel(QStringLiteral("Port"), this);
    UserLabel = new QLabel(this);
    PasswordLabel = new QLabel(this);
    auto* form = new QFormLayout(this);
    form->addRow(cbSocksAuth);
    form->addRow(LevelLabel, SockLevel_edit);
    form->addRow(ServerLabel, SockServer_edit);
    form->addRow(PortLabel, SockPort_edit);
    form->addRow(UserLabel, SockUserCode_edit);
    form->addRow(PasswordLabel, SockPasswd_edit);
    // Only the value fields are filtered; the check box writes on its click instead.
    for (QWidget* w : {static_cast<QWidget*>(SockLevel_edit), static_cast<QWidget*>(SockServer_edit),
                       static_cast<QWidget*>(SockPort_edit), static_cast<QWidget*>(SockUserCode_edit),
                       static_cast<QWidget*>(SockPasswd_edit)})
        w->installEventFilter(this);
    // clicked fires only on a user action, not on setChecked, so the check box does not write back
    // the value Load has just read.
    connect(cbSocksAuth, &QCheckBox::clicked, this, [this](bool on) {
        Settings::SockAuth.WriteInteger(on ? 1 : 0);
        enableAuthFields();
        if (OnChanged)
            OnChanged();
    });
}

void TSocksFields::Load()
{
    cbSocksAuth->setChecked(Settings::SockAuth.Integer() != 0);
    SockLevel_edit->setValue(Settings::SockLevel.Integer());
    SockServer_edit->setText(Settings::SockServer.String());
    SockPort_edit->setText(Settings::SockPort.String());
    SockUserCode_edit->setText(Settings::SockUserCode.String());
    SockPasswd_edit->setText(Settings::SockPasswd.String());
    // Done last, so the enabled state matches the loaded check box.
    enableAuthFields();
}

void TSocksFields::enableAuthFields()
{
    for (QWidget* w : {static_cast<QWidget*>(SockUserCode_edit), static_cast<QWidget*>(SockPasswd_edit)}) {
        // The user code and password stay editable only while authentication is checked.
        if (cbSocksAuth->isChecked())
            EnableField(w);
        else
            DisableField(w);
    }
}

void TSocksFields::StoreField(QWidget* field)
{
    const TSetting* s = settingOf(*this, field);
    if (!s)
        return;
    // The spin box is compared as an integer and the rest as text. The cast below holds because
    // settingOf returns non-null only for this spin box and the four line edits.
    if (field == SockLevel_edit) {
        if (SockLevel_edit->value() == s->Integer())
            return;
        s->WriteInteger(SockLevel_edit->value());
    } else {
        const QString text = static_cast<QLineEdit*>(field)->text();
        // An unchanged value writes nothing and does not call OnChanged.
        if (text == s->String())
            return;
        s->WriteString(text);
    }
    if (OnChanged)
        OnChanged();
}

bool TSocksFields::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        StoreField(static_cast<QWidget*>(watched));
    // The event is not consumed, so the field still gets its focus-out.
    return QGroupBox::eventFilter(watched, event);
}
