#pragma once
// The program's own message box: an icon, an upper text beside it, a lower
// text below, and one of the button sets (texts from language section
// NDialog). Enter answers OK (1), Escape Cancel (2), whatever the set.
//
//   set 0: OK                      set 1: Yes, No
//   set 2: OK, Cancel              set 3: Retry, Cancel
//   set 5: Abort, Retry, Cancel    other sets: OK, and the texts say that the
//                                  set is unknown (with its number)
//
// Results are the usual modal results: OK 1, Cancel 2, Abort 3, Retry 4,
// Yes 6, No 7. Boxes are top-level, application-modal windows centred over
// the console, and never store a placement.
//
// Numbered error reports (ShowError) choose the box from the number's
// digits: the hundreds digit (at most 5) is the button set and the header
// (errors/Header<n>), the thousands digit (at most 4) the icon. The upper
// text is errors/<number>; a number without a text gets errors/T1 followed
// by the number, and the OK/Cancel set with Header2.

#include "ui/widgets/vorlage.h"

#include <QList>

class QLabel;
class TFlatButtonTalvo;

enum TBoxIcon {
    biFrage = 0, // question
    biFrage2 = 1,
    biWarnung = 2,
    biFehler = 3,
    biFehlerKritisch = 4,
    biSuccessful = 5,
    biInfo = 6,
};
// The picture names of the seven icons: FRAGE, FRAGE, WARNUNG, FEHLER,
// FEHLER_KRITISCH, SUCCESSFUL, INFO.
QString BoxIconName(int index);
// The 57 x 57 icon; indexes outside 0..6 give the information icon.
QPixmap BoxIcon(int index);

class TTalvoBox : public Tvorlage {
    Q_OBJECT
public:
    TTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon);

    QLabel* Image = nullptr;
    QLabel* UpperText = nullptr;
    QLabel* LowerText = nullptr;
    // The visible buttons, left to right.
    QList<TFlatButtonTalvo*> Buttons;
    // The modal result of each button in Buttons.
    QList<int> ButtonResults;

    int ButtonSet() const { return FButtonSet; }
    int IconIndex() const { return FIcon; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int FButtonSet;
    int FIcon;
};

// The box filled and ready, not shown; the caller owns it.
TTalvoBox* CreateTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon);
// Shows the box modally and returns its result.
int ShowTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon);

// Button set and icon for an error number.
struct TErrorBoxChoice {
    int ButtonSet = 0;
    int Icon = 0;
};
TErrorBoxChoice ErrorBoxChoice(int number);
// The error box for a number, not shown; the caller owns it.
TTalvoBox* CreateErrorBox(int number, const QString& text, const QString& location);
int ShowError(int number, const QString& text, const QString& location);

// Routes the core's notifications (config/notify.h) to these boxes and popups.
void InstallNotifyHooks();
