#pragma once
// Avatars: a folder avatar/<name>/ with a description <name>.tai (one INI
// section per animation: Frames, Keywords, Interval) and frame bitmaps
// <Animation><NN>.bmp. TAvatarAnim is one animation with its frames,
// TAvatarKwParser the loaded avatar with its keyword index.

#include "avatar/avatarkeywordindex.h"
#include "config/avatarfiles.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

class TIniFile;

// Loading errors. Kind 1: the description is invalid (also: an animation
// name that is no plain name); 2: a frame bitmap is missing, invalid, of
// another size, larger than a frame may be, or beyond the frames or memory
// one avatar may take; 3: a frame index out of range.
class EAvatarAnim : public std::runtime_error {
public:
    EAvatarAnim(int kind, const QString& message)
        : std::runtime_error(message.toStdString()), FKind(kind), FMessage(message)
    {
    }
    int Kind() const { return FKind; }
    const QString& Message() const { return FMessage; }

private:
    int FKind;
    QString FMessage;
};

// Kind 1: the description file does not exist.
class EAvatarKwParser : public std::runtime_error {
public:
    EAvatarKwParser(int kind, const QString& message)
        : std::runtime_error(message.toStdString()), FKind(kind), FMessage(message)
    {
    }
    int Kind() const { return FKind; }
    const QString& Message() const { return FMessage; }

private:
    int FKind;
    QString FMessage;
};

// Splits a Keywords value: blanks separate keywords, §…§ quotes a keyword
// with blanks, and every § is removed afterwards.
QStringList SplitAvatarKeywords(const QString& value);

class TAvatarAnim {
public:
    // Reads the animation `name` from the open description; the frames come
    // from `folder` (with a trailing '/'). The frames are counted against the
    // avatar's budget (without one, against this animation's own). An
    // Interval below kAvatarMinInterval is taken as that. Throws EAvatarAnim.
    TAvatarAnim(const QString& folder, const QString& name, const TIniFile* description,
                TAvatarBudget* budget = nullptr);

    const QString& Name() const { return FName; }
    int Interval() const { return FInterval; }
    int FrameCount() const { return int(FSequence.size()); }
    const QStringList& Keywords() const { return FKeywords; }
    QSize FrameSize() const { return FSize; }
    // The frame number at a step of the sequence, minus one. Throws kind 3
    // outside 0 .. FrameCount() - 1.
    int FrameAt(int step) const;
    // The picture shown at a step.
    const QImage& ImageAt(int step) const;

private:
    [[noreturn]] void fail(int kind, const QString& extra = QString()) const;

    QString FFolder, FName, FDescription;
    QList<int> FSequence;
    QStringList FKeywords;
    int FInterval = 0;
    QMap<int, QImage> FImages; // frame number -> picture
    QSize FSize;
};

class TAvatarKwParser {
public:
    // Loads every section of the description as an animation, all frames
    // within one budget. A file name without a directory is taken in the
    // folder. Throws EAvatarKwParser (missing file) or EAvatarAnim.
    TAvatarKwParser(const QString& folder, const QString& descriptionFile);
    ~TAvatarKwParser();

    const QString& Folder() const { return FFolder; }
    const QString& DescriptionFile() const { return FDescription; }
    int AnimationCount() const { return int(FAnims.size()); }
    const TAvatarAnim* Animation(int i) const { return FAnims.value(i).get(); }
    // The first animation of that name (without regard to case), or null.
    const TAvatarAnim* FindAnimation(const QString& name) const;
    // Appends the keywords found in text as whole words, ordered by their
    // position in the text.
    void FindKeywords(const QString& text, QStringList& list) const;
    const TAvatarAnim* AnimationForKeyword(const QString& keyword) const;
    // The keyword index: keywords in insertion order (upper case).
    QStringList IndexedKeywords() const;

private:
    QString FFolder, FDescription;
    QList<std::shared_ptr<TAvatarAnim>> FAnims;
    QList<QPair<QString, const TAvatarAnim*>> FIndex; // upper-case keyword, animation
    // Matching runs on every chat line, so the index is prepared for it:
    // the spelling of each entry in the description, and all entries in one
    // automaton.
    QStringList FSpelled;
    TAvatarKeywordIndex FMatcher;
};
