#pragma once
// TAvatarAnimator: the control that shows one avatar (default 50 x 50,
// opaque). The player behind it loads the avatar, runs the animations on its
// timer and keeps the picture in a back buffer; the control paints that
// buffer at its top left corner and the rest in the background colour.

#include "avatar/avatarplayer.h"

#include <QWidget>

class TAvatarAnimator : public QWidget {
    Q_OBJECT
public:
    explicit TAvatarAnimator(QWidget* parent = nullptr);
    ~TAvatarAnimator() override;

    const QString& AvatarName() const { return FPlayer.AvatarName(); }
    // Loads avatar/<name>/<name>.tai and plays idle; an unchanged name does
    // nothing. Throws EAvatarAnim or EAvatarKwParser; after an error the
    // control is empty.
    void SetAvatarName(const QString& name);
    const QString& AvatarPath() const { return FPlayer.AvatarPath(); }
    QColor BackgroundColor() const { return FPlayer.BackgroundColor(); }
    void SetBackgroundColor(const QColor& color);

    void Play(const QString& name) { FPlayer.Play(name); }
    void ReactTo(const QString& text) { FPlayer.ReactTo(text); }

    TAvatarPlayer& Player() { return FPlayer; }
    const TAvatarPlayer& Player() const { return FPlayer; }

    QSize sizeHint() const override { return {50, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TAvatarPlayer FPlayer;
};
