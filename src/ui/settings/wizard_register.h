#pragma once
// Tfwizard4: the registration window the avatar page opens for a new
// account. A progress bar steps once a second; at 5 it starts registering
// Profile/Nick, EMail and Password on the account server; at 44 (once per
// window) it reports that the server did not answer, offers the firewall
// dialog and then tries again from the start. The main window closes it when
// the server answers with the new account number.

#include "ui/widgets/vorlage.h"

class QLabel;
class QProgressBar;
class QTimer;

class Tfwizard4 : public Tvorlage {
    Q_OBJECT
public:
    explicit Tfwizard4(QWidget* owner = nullptr);
    ~Tfwizard4() override;

    QLabel* Label = nullptr;
    QProgressBar* Progress = nullptr;
    QTimer* Timer = nullptr;

    // One tick of the timer (tests call it directly).
    void Tick();
    bool TimeoutReported() const { return FReported; }
    void FormShow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool FReported = false;
};
