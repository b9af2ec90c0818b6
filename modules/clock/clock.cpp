// Clock: a sample Talvo module with an analogue clock beside a calendar of
// the month. A fixed-size module: the window takes exactly its size. The
// clock only ticks while the module is switched on.

#include "talvoplugin.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>

namespace {

// Fills one of the fixed 256-byte text fields; snprintf cuts longer text at 255 characters and
// always ends the field with a zero byte.
void copyText(char (&field)[256], const char* text)
{
    std::snprintf(field, sizeof field, "%s", text);
}

class ClockFace : public QWidget {
public:
    explicit ClockFace(QWidget* parent) : QWidget(parent)
    {
        FTimer.setInterval(1000);
        // A timeout only asks for a repaint; the hands are worked out from shown() in paintEvent
        // each time.
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { update(); });
    }
    void setTicking(bool on)
    {
        if (on)
            FTimer.start();
        else
            FTimer.stop();
        // Repaints at once, so the face is brought up to date when the clock is switched on or
        // off.
        update();
    }
    // Tests and screenshots may fix the time shown.
    QTime shown() const { return FFixed.isValid() ? FFixed : QTime::currentTime(); }
    // Invalid by default, and then shown() gives the current time.
    QTime FFixed;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The dial fills the smaller side less a 16-pixel margin: a 230 by 230 face gives 214, a
        // radius of 107.
        const int side = std::min(width(), height()) - 16;
        p.translate(width() / 2.0, height() / 2.0);
        p.setPen(QPen(QColor(0x20, 0x30, 0x50), 3));
        p.setBrush(QColor(0xF4, 0xF6, 0xFA));
        p.drawEllipse(QPointF(0, 0), side / 2.0, side / 2.0);
        // Twelve marks, 30 degrees apart; every third one (12, 3, 6, 9) is drawn 18 pixels long
        // instead of 12.
        for (int i = 0; i < 12; ++i) {
            p.save();
            p.rotate(i * 30.0);
            p.drawLine(QPointF(0, -side / 2.0 + 6), QPointF(0, -side / 2.0 + (i % 3 == 0 ? 18 : 12)));
            p.restore();
        }
        const QTime t = shown();
        auto hand = [&](double angle, double length, double widthPx, const QColor& c) {
            p.save();
            p.rotate(angle);
            p.setPen(QPen(c, widthPx, Qt::SolidLine, Qt::RoundCap));
            // Each hand is drawn upward from slightly past the centre, so an angle of 0 points at
            // twelve and positive angles turn clockwise.
            p.drawLine(QPointF(0, 8), QPointF(0, -length));
            p.restore();
        };
        // The hour hand moves 30 degrees per hour plus the fraction of the hour gone: at 3:30, 30
        // * (3 + 0.5) = 105 degrees.
        hand(30.0 * (t.hour() % 12 + t.minute() / 60.0), side * 0.25, 6, QColor(0x20, 0x30, 0x50));
        hand(6.0 * (t.minute() + t.second() / 60.0), side * 0.38, 4, QColor(0x20, 0x30, 0x50));
        // The second hand moves in whole steps of 6 degrees.
        hand(6.0 * t.second(), side * 0.42, 1.5, QColor(0xC0, 0x20, 0x20));
    }

private:
    QTimer FTimer;
};

// The reference count starts at 1 for whoever receives the object from TALVOPlugInCreate; Release
// deletes it when the count reaches zero.
class Clock final : public ITALVOPlugIn {
public:
    TALVO_HRESULT TALVO_STDCALL QueryInterface(const TALVO_GUID* iid, void** object) override
    {
        if (!object)
            return TALVO_E_POINTER;
        // Both interfaces give the same pointer, and each successful query adds a reference that
        // the caller must release.
        if (TalvoIsEqualGUID(iid, &IID_IUnknown) || TalvoIsEqualGUID(iid, &IID_ITALVOPlugIn)) {
            *object = static_cast<ITALVOPlugIn*>(this);
            AddRef();
            return TALVO_S_OK;
        }
        *object = nullptr;
        return TALVO_E_NOINTERFACE;
    }
    uint32_t TALVO_STDCALL AddRef() override { return ++FRefs; }
    uint32_t TALVO_STDCALL Release() override
    {
        const uint32_t left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

    void TALVO_STDCALL Initialize(TPlugInInitRec*) override {}
    void TALVO_STDCALL Finalize() override
    {
        // The QPointers become null once their widgets are deleted, so a later SetHostWindow
        // creates the widgets anew; deleting null does nothing.
        delete FFace.data();
        delete FCalendar.data();
    }
    void TALVO_STDCALL GetInfo(TPlugInInfoRec* info) override
    {
        copyText(info->Name, "Clock");
        copyText(info->ShortDescription, "The time and the month at a glance");
        copyText(info->Author, "The Talvo team");
        copyText(info->Company, "Talvo");
        copyText(info->Copyright, "Public domain sample");
        info->MajorVersion = 1;
        info->MinorVersion = 2;
    }
    TALVO_BOOL TALVO_STDCALL GetActive() override { return FActive; }
    void TALVO_STDCALL SetActive(int32_t active) override
    {
        // Called before a host window exists, the state is only stored; SetHostWindow applies it
        // when the face is made.
        FActive = active != 0;
        if (FFace)
            FFace->setTicking(FActive);
    }
    void TALVO_STDCALL SetHostWindow(TPlugInWindowRec* window) override
    {
        // The handle is looked up as a widget of this process; without one, error code 1 is set
        // and GetStatus reports failure until GetLastError clears it.
        QWidget* panel = window->Window ? QWidget::find(WId(window->Window)) : nullptr;
        if (!panel) {
            FErrorCode = 1;
            return;
        }
        // The widgets are made on the first usable host window only; later calls just lay them out
        // again.
        if (!FFace) {
            FFace = new ClockFace(panel);
            FFace->setObjectName(QStringLiteral("clockFace"));
            // The time must be hh:mm:ss; a value that fails to parse leaves an invalid time, so
            // the real time is shown.
            if (qEnvironmentVariableIsSet("TALVO_CLOCK_FIXED_TIME"))
                FFace->FFixed =
                    QTime::fromString(qEnvironmentVariable("TALVO_CLOCK_FIXED_TIME"), QStringLiteral("hh:mm:ss"));
            FCalendar = new QCalendarWidget(panel);
            FCalendar->setObjectName(QStringLiteral("clockCalendar"));
            FCalendar->setGridVisible(true);
            FCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
            FFace->setTicking(FActive);
            FFace->show();
            FCalendar->show();
        }
        const TPlugInRect& r = window->ClientRect;
        const int w = r.Right - r.Left, h = r.Bottom - r.Top;
        // The face takes half the width, at most the height, and the calendar the rest: in 460 by
        // 230, the face gets 230 and the calendar 230.
        const int faceWidth = std::min(w / 2, h);
        FFace->setGeometry(r.Left, r.Top, faceWidth, h);
        FCalendar->setGeometry(r.Left + faceWidth, r.Top, w - faceWidth, h);
    }
    TALVO_BOOL TALVO_STDCALL HandleMessage(uint32_t, uint32_t, int32_t, int32_t*) override { return 0; }
    int32_t TALVO_STDCALL GetWidth() override { return 460; }
    int32_t TALVO_STDCALL GetHeight() override { return 230; }
    TALVO_BOOL TALVO_STDCALL GetSizeable() override { return 0; }
    TALVO_BOOL TALVO_STDCALL GetStatus() override { return FErrorCode == 0; }
    // Reports the stored error and then resets it to 0, so a second call reports none.
    TALVO_BOOL TALVO_STDCALL GetLastError(TPlugInErrorRec* error) override
    {
        error->Code = FErrorCode;
        copyText(error->Text, FErrorCode ? "The module window has no panel." : "");
        FErrorCode = 0;
        return 1;
    }

private:
    uint32_t FRefs = 1;
    bool FActive = false;
    int32_t FErrorCode = 0;
    QPointer<ClockFace> FFace;
    QPointer<QCalendarWidget> FCalendar;
};

} // namespace

TALVO_EXPORT int32_t TALVO_STDCALL TALVOPlugInCreate(IUnknown** object)
{
    if (!object)
        return 0;
    *object = new Clock;
    return 1;
}
