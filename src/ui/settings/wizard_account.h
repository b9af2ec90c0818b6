#pragma once
// TfWizard1, the first page of the first-run wizard: a borderless window
// shaped as a 400 x 360 region (full-width top and bottom bars joined by a
// body inset 8 pixels on each side) where the user either types a new
// account (nick, e-mail, password twice) to register, or an existing
// account's number and password. Typing into one group disables the other.
// OK stores the account and gives result 1. The proxy and firewall buttons
// open their dialogs for a network that needs them before registering.

#include "ui/settings/wizard_pages.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class TfWizard1 : public TWizardPage {
    Q_OBJECT
public:
    explicit TfWizard1(const TResourceLibrary* resources = nullptr, QWidget* parent = nullptr);

    QLineEdit* NewNick = nullptr;
    QLineEdit* NewEMail = nullptr;
    QLineEdit* NewPassword = nullptr;
    QLineEdit* NewConfirm = nullptr;
    QLineEdit* OldTid = nullptr;
    QLineEdit* OldPassword = nullptr;
    TWizPicture* OkButton = nullptr;
    QPushButton* ProxyButton = nullptr;
    QPushButton* FirewallButton = nullptr;

    // Stores the account typed (result 1); nothing when OK is disabled.
    void OkClick();
    // The window's shape.
    static QRegion Shape();

    // The information box (tests replace it).
    std::function<void(const QString& text)> Information;
    // The user list changed (the main window reloads it).
    std::function<void()> OnUserListChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    bool checkLeft(QLineEdit* field);
};

// The product's mail domain of the generated IRC e-mail address.
inline constexpr const char* kTalvoMailDomain = "talvo.example";
