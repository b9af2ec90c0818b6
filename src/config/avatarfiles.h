#pragma once
// The rules an avatar folder follows, shared by the installation check and
// the loader so that both judge the same files the same way: how frames are
// named, which animation names may become file names, how a Frames value
// reads, and what one avatar may cost. Avatars come in packages from anywhere
// and are decoded into memory whole.

#include <QList>
#include <QSize>
#include <QString>

// One frame picture at most this wide and high.
inline constexpr int kAvatarMaxFrameSide = 1024;
// At most this many distinct frame pictures in one avatar.
inline constexpr int kAvatarMaxFrames = 300;
// All frame pictures of one avatar decoded (4 bytes a pixel) at most this big.
inline constexpr qint64 kAvatarMaxDecodedBytes = 64 * 1024 * 1024;
// Shorter frame intervals are taken as this many milliseconds.
inline constexpr int kAvatarMinInterval = 20;

// The file name of frame f of an animation: name + f with at least two
// digits + ".bmp" (Wave03.bmp, Wave12.bmp, Wave100.bmp).
QString AvatarFrameFileName(const QString& animation, int frame);

// True when a name may become a folder or file-name prefix in the avatar
// tree: letters, digits, blank, '-', '_' and '.', not starting with a dot, no
// "..", no blank at either end, at most 64 characters. Used for avatar names
// received from peers and for animation (section) names.
bool IsPlainAvatarName(const QString& name);

// Reads a Frames value: decimal frame numbers 1..9999 separated by single
// commas, blanks around the whole value ignored. False (and nothing in
// frames) when the value is empty or malformed ("1,,2", ",1", "1a", "0").
bool ParseAvatarFrames(const QString& value, QList<int>& frames);

// The size a picture file declares in its header, read without decoding it;
// invalid when the file is missing or its header unreadable.
QSize AvatarFrameHeaderSize(const QString& path);

// What the frames of one avatar cost so far. Take() counts a frame picture
// when it fits within the limits above.
class TAvatarBudget {
public:
    // Empty when the picture fits (it is counted then); otherwise why not.
    QString Take(QSize size);
    int Frames() const { return FFrames; }
    qint64 Bytes() const { return FBytes; }

private:
    int FFrames = 0;
    qint64 FBytes = 0;
};
