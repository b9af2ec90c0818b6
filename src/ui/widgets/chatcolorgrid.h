#pragma once
// The chat colour choice: TChatColorGrid shows the 16 chat colours in four
// rows of four (cell n = row * 4 + column) with the foreground choice marked
// "V" and the background choice "H"; a left click chooses the foreground, a
// right click the background (only while HColor is not negative).
// ChooseChatColors asks for a pair in a modal window of the template.

#include "ui/widgets/vorlage.h"

#include <QWidget>
#include <functional>

class TFlatButtonTalvo;

class TChatColorGrid : public QWidget {
    Q_OBJECT
public:
    explicit TChatColorGrid(QWidget* parent = nullptr);

    // Foreground colour number (default 1).
    int VColor() const { return FVColor; }
    void SetVColor(int n);
    // Background colour number (default 0); negative: no background choice.
    int HColor() const { return FHColor; }
    void SetHColor(int n);

    // The cell of colour n (0..15) and the colour under a point (-1: none).
    QRect CellRect(int n) const;
    int CellAt(const QPoint& p) const;

    std::function<void(TChatColorGrid& sender)> OnChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int FVColor = 1;
    int FHColor = 0;
};

struct TChatColorChoice {
    int Foreground = 1;
    int Background = 0;
    bool operator==(const TChatColorChoice&) const = default;
};

// The colour dialog: "Please choose a color", the grid on the skin's
// content colour, "Ok" and "Cancel".
class TChatColorDialog : public Tvorlage {
    Q_OBJECT
public:
    explicit TChatColorDialog(QWidget* owner = nullptr);

    TChatColorGrid* Grid = nullptr;
    TFlatButtonTalvo* OkButton = nullptr;
    TFlatButtonTalvo* CancelButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the dialog modally: Ok gives the grid's VColor and HColor, Cancel
// (or closing the window) gives 1 and 0.
TChatColorChoice ChooseChatColors();
