#pragma once
// How code below the windows reaches the user. The message boxes and popups
// live with the windows; at start-up they install these hooks. Until then
// (and in tools and tests that install nothing) each message goes to the
// diagnostic output.

#include <QString>
#include <functional>

struct TNotifyHooks {
    // A short message popup.
    std::function<void(const QString& text)> popup;
    // The numbered error box: number, text and the reporting location.
    std::function<void(int number, const QString& text, const QString& location)> error;
    // A plain message box.
    std::function<void(const QString& text)> message;
};

void SetNotifyHooks(TNotifyHooks hooks);
const TNotifyHooks& NotifyHooks();

void NotifyPopup(const QString& text);
void NotifyError(int number, const QString& text, const QString& location);
void NotifyMessage(const QString& text);
