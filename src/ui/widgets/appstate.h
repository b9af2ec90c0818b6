#pragma once
// Program-wide values the windows read and start-up fills in: the version
// text, the error-location switch, the background start, the sound switch
// and the main window the console sits beside.

#include <QPointer>
#include <QString>
#include <QWidget>

struct TUiState {
    // Shown by the console and the about dialog.
    QString VersionText;
    // Error boxes prefix the reporting location to their text.
    bool ShowLocations = false;
    // The program was started with /background: the console starts minimised.
    bool BackgroundStart = false;
    // Skinned buttons play their sounds.
    bool SoundsEnabled = true;
    // The small shaped main window; the console glues itself to its left edge
    // and closing the console closes it.
    QPointer<QWidget> MainWindow;
};

TUiState& UiState();

// "Version 3.2.0 - build 1 en" from the build's version numbers and the
// first two letters of Client/Language ("Beta Phase <release> - build <n> <lang>"
// while the major version is 0).
QString ComputeVersionText();
