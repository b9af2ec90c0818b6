#pragma once
// TfProxysettings: the small warning window that asks for the HTTP proxy when
// a download of the site failed (the first-run wizard's skin page). Opening
// it resolves the proxy as usual, shows it, and switches the system settings
// off (UseIESettings = 0): from then on what the user enters here counts.
// OK saves host, port and the box and gives 1.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfProxysettings : public QDialog {
    Q_OBJECT
public:
    explicit TfProxysettings(QWidget* parent = nullptr);

    QLabel* Heading = nullptr;
    QLabel* Note = nullptr;
    QLineEdit* ProxyServer_edit = nullptr;
    QLineEdit* ProxyPort_edit = nullptr;
    QCheckBox* cbuseproxy = nullptr;
    QPushButton* OkButton = nullptr;

    void OkClick();
};
