#pragma once
// TFormUpdate: the Update window. It shows the running build and, after
// its get-info step, the newest build, its date and product name from the
// product site's check page (only a page signed with the program tree's
// update key is shown; another is refused with a message); "Update Now!"
// downloads the installer, checks it against the signed page and starts it
// over the program directory (closing the account-server session first),
// then ends the program. Texts: language section Update.
//
// RunAutomaticUpdateCheck is the check the main window runs once per run:
// an unreachable update server gives a timed notice; a newer build asks the
// user and opens this window.

#include "ui/widgets/vorlage.h"

#include <functional>
#include <memory>

class QLabel;
class TFlatButtonTalvo;
class TWebFileInfo;
class TWebFileInfoUI;

class TFormUpdate : public Tvorlage {
    Q_OBJECT
public:
    explicit TFormUpdate(QWidget* owner = nullptr);
    ~TFormUpdate() override;

    QWidget* Panel1 = nullptr;
    QLabel* LabelTitle = nullptr;
    QLabel* LabelYourVersion = nullptr;
    QLabel* LabelYourVers = nullptr;
    QLabel* LabelNewestVer = nullptr;
    QLabel* LabelVersion = nullptr;
    QLabel* LabelProdDate = nullptr;
    QLabel* LabelDate = nullptr;
    QLabel* LabelProdTitle = nullptr;
    QLabel* LabelProdName = nullptr;
    TFlatButtonTalvo* ButtonUpdate = nullptr;
    TFlatButtonTalvo* ButtonInfo = nullptr;
    TWebFileInfo* WebFileInfo = nullptr;
    TWebFileInfoUI& UI() { return *FUI; }

    // Reads the check page and fills the labels; a failure is told with a
    // notification.
    void GetInfo();
    void ButtonUpdateClick();

    // Closes the account-server session (its QUIT) before the installer
    // runs; set by the main window.
    std::function<void()> OnCloseSession;

    // The window that is open, if any.
    static TFormUpdate* Instance();

    void FormClose(TCloseAction& action) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    std::unique_ptr<TWebFileInfoUI> FUI;
};

// The once-per-run check: reachability of the check page (a timed notice
// when it fails), then UpdateAvailable; on a newer build the user is asked
// and the Update window opens and reads its information. Returns the
// window when one was opened. onCloseSession goes to the window.
TFormUpdate* RunAutomaticUpdateCheck(std::function<void()> onCloseSession = {});
