#pragma once
// The four pages that edit the user's public profile, opened one at a time
// from the options dialog's Profile page: 1 identity and address,
// 2 description, 3 hobbies and interests, 4 technical data. Each is a
// template window shown modally; its confirm button compares every field
// with the store, writes each changed key and, once the stored profile has
// reached the server (Server/SPTS), sends the change at once (page 4
// always sends; a change that cannot reach the server goes with the whole
// profile after the next login). The account's nick, e-mail and password
// are changed on the server first and stored when it took them. Cancel and
// back close the page without saving.

#include "ui/widgets/vorlage.h"

#include <QList>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class TFlatButtonTalvo;

class TProfileWindow : public Tvorlage {
    Q_OBJECT
public:
    // number: 1..4, the language section wizard<number>.
    TProfileWindow(int number, QWidget* owner = nullptr);

    TFlatButtonTalvo* ConfirmButton = nullptr;
    TFlatButtonTalvo* CancelButton = nullptr;

    // Checks and saves; false (nothing stored) when a field is refused.
    virtual bool Save() = 0;
    void ConfirmClick();

    // How the page tells the user (tests replace these).
    std::function<void(const QString& text)> Information;
    std::function<void(const QString& text, const QString& title)> Message;

protected:
    QString T(int n) const;
    QString TKey(const QString& key) const;
    // The page's buttons below `body`.
    void Finish(QLayout* body);
    // Sends a command line to the account server through the options
    // dialog's hook.
    static void Send(const QString& line);
    static void SendField(const QString& field, const QString& value);
    int FNumber;
};

class TWizard_page1 : public TProfileWindow {
    Q_OBJECT
public:
    explicit TWizard_page1(QWidget* owner = nullptr);
    // The fields in the order shown; IrcNick is stored only.
    QLineEdit *EMail, *Nick, *Password, *Name, *FirstName, *Street, *ZIP, *City, *Country, *State, *PhonePrivat,
        *PhoneBusi, *FAX, *Handy, *Pager, *Homepage, *IrcNick;
    bool Save() override;
};

class TWizard_page2 : public TProfileWindow {
    Q_OBJECT
public:
    explicit TWizard_page2(QWidget* owner = nullptr);
    QLineEdit* Birthday = nullptr; // day.month.year
    QRadioButton* Female = nullptr;
    QRadioButton* Male = nullptr;
    QList<QRadioButton*> Marital; // single, in love, engaged, married, divorced, widowed
    QComboBox* HairColor = nullptr;
    QComboBox* EyeColor = nullptr;
    QSpinBox* BodySize = nullptr;
    QPlainTextEdit* Description = nullptr;
    QLineEdit* Job = nullptr;
    TFlatButtonTalvo* BackButton = nullptr;
    static constexpr int kResultBack = 4;
    bool Save() override;
    // False (with "Invalid date") unless the birthday is empty or a date.
    bool CheckBirthday();
};

class TWizard_page3 : public TProfileWindow {
    Q_OBJECT
public:
    explicit TWizard_page3(QWidget* owner = nullptr);
    // The 18 categories and "Other" (the last).
    QList<QCheckBox*> Boxes;
    QList<QComboBox*> Details;
    QList<QLineEdit*> Likes, Dislikes;
    bool Save() override;
};

class TWizard_page4 : public TProfileWindow {
    Q_OBJECT
public:
    explicit TWizard_page4(QWidget* owner = nullptr);
    QComboBox* Processor = nullptr;
    QLineEdit* CpuSpeed = nullptr;
    QLineEdit* MemorySize = nullptr;
    QLineEdit* VideoCard = nullptr;
    QComboBox* Resolution = nullptr;
    QLineEdit* VideoMemory = nullptr;
    QLineEdit* WinVersion = nullptr;
    QRadioButton* WebCamYes = nullptr;
    QRadioButton* WebCamNo = nullptr;
    QLineEdit* WebCamType = nullptr;
    QPlainTextEdit* OtherComp = nullptr;
    bool Save() override;
};

// Shows page 1..4 modally and frees it; its result.
int OpenProfilePage(int page);
