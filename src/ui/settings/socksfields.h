#pragma once
// The SOCKS firewall fields (Client/SockAuth, SockLevel, SockServer,
// SockPort, SockUserCode, SockPasswd) as the options dialog's proxy page and
// the firewall dialog show them: filled from the store on Load, each field
// written when left with a changed value, the authentication box written at
// once and enabling the user code and password fields.

#include <QGroupBox>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TSocksFields : public QGroupBox {
    Q_OBJECT
public:
    explicit TSocksFields(QWidget* parent = nullptr);

    QCheckBox* cbSocksAuth = nullptr;
    QSpinBox* SockLevel_edit = nullptr;
    QLineEdit* SockServer_edit = nullptr;
    QLineEdit* SockPort_edit = nullptr;
    QLineEdit* SockUserCode_edit = nullptr;
    QLineEdit* SockPasswd_edit = nullptr;
    QLabel *LevelLabel = nullptr, *ServerLabel = nullptr, *PortLabel = nullptr;
    QLabel *UserLabel = nullptr, *PasswordLabel = nullptr;

    void Load();
    // Writes the field's key when its value differs from the stored one.
    void StoreField(QWidget* field);
    // Told after a key was written.
    std::function<void()> OnChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enableAuthFields();
};
