#pragma once
// The about dialog: logo, version text, a fixed line, and a panel that
// scrolls the about text (language section About, keys L0, L1, ... up to the
// first empty or missing one) endlessly. A click on the logo scrolls the
// credits through once, then the about text returns. Fixed size 330 x 250;
// it never stores a placement.

#include "ui/widgets/vorlage.h"

#include <QStringList>
#include <QTimer>

class QLabel;
class TFlatButtonTalvo;
class TImageOver;

// A panel that scrolls its lines upwards one pixel per step (100 ms). With
// Cycle on it repeats endlessly; otherwise it stops once the last line has
// left the panel and fires OnStop.
class TSecretPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSecretPanel(QWidget* parent = nullptr);

    QStringList Lines;
    bool Cycle = true;
    void Start();
    void Stop();
    bool Active() const { return FTimer.isActive(); }
    int Offset() const { return FOffset; }
    // One scroll step, as the timer does it.
    void Step();

    std::function<void(TSecretPanel& sender)> OnStop;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textHeight() const;
    QTimer FTimer;
    int FOffset = 0;
};

class TAbout_dlg : public Tvorlage {
    Q_OBJECT
public:
    explicit TAbout_dlg(QWidget* owner = nullptr);
    ~TAbout_dlg() override;

    QWidget* Panel1 = nullptr;
    TImageOver* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    TSecretPanel* SecretPanel1 = nullptr;
    TFlatButtonTalvo* OkayButton = nullptr;

    void FormShow() override;
    void FormClose(TCloseAction& action) override;
    // Fills the scrolling panel with the about text.
    void LoadAboutText();
    void ShowCredits();
    bool CreditsShowing() const { return FCredits; }

    // The program's logo, drawn.
    static QPixmap Logo(int size = 33);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool FCredits = false;
};
