#pragma once
// TPasswdChange: asked by the main window when the account server refuses
// the stored password. The user types the new password twice; OK stores it
// (scrambled) for the next login and gives mrOk, "New Account" gives
// kResultNewAccount so the main window runs the first-run wizard instead.
// The password is never written anywhere else (no log, no diagnostic).

#include "ui/widgets/vorlage.h"

#include <functional>

class QLabel;
class QLineEdit;
class TFlatButtonTalvo;

class TPasswdChange : public Tvorlage {
    Q_OBJECT
public:
    static constexpr int kResultNewAccount = 4;

    // userName: the session's user name; tid: the account number of the
    // refused login.
    TPasswdChange(const QString& userName, const QString& tid, QWidget* owner = nullptr);

    QLabel* UserLabel = nullptr;
    QLabel* TidLabel = nullptr;
    QLabel* MessageLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QLineEdit* Password1 = nullptr;
    QLineEdit* Password2 = nullptr;
    TFlatButtonTalvo* OkButton = nullptr;
    TFlatButtonTalvo* NewAccountButton = nullptr;

    void FormShow() override;
    void OkClick();

    // How the dialog tells the user (tests replace these): a message window
    // and an information box.
    std::function<void(const QString& text, const QString& title)> Message;
    std::function<void(const QString& text)> Information;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mismatch();
    void startOver();
};

// Shows the dialog modally for a refused login; its result.
int AskNewPassword(const QString& userName, const QString& tid);
