#pragma once
// TForm_Join: the small window that asks for a room to join (a drop-down of
// known rooms, editable), also used to ask for another nick.

#include "ui/widgets/vorlage.h"

#include <functional>

class QComboBox;
class QLabel;
class TFlatButtonTalvo;

class TForm_Join : public Tvorlage {
    Q_OBJECT
public:
    explicit TForm_Join(QWidget* owner = nullptr);

    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    TFlatButtonTalvo *ok_button = nullptr, *cancel_button = nullptr;

    void SetTexts(const QString& caption, const QString& label);
    // The rooms of the drop-down (sorted) and the text in its edit.
    void FillRooms(const QStringList& rooms, const QString& text);

    // Enter or OK. Unset, they close the window with mrOk (modal use).
    std::function<void(TForm_Join& sender)> OnEnter;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enter();
};
