#pragma once
// Helpers of the chat widget tests: the shipped avatars in a test tree, the
// formatted fragments of a chat view, and answering modal windows.

#include "uitest.h"

#include "testpaths.h"
#include <QApplication>
#include <QDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTimer>
#include <functional>

// Copies data/avatar/<name> into the tree as avatar/<as>.
inline void InstallShippedAvatar(const TestTree& t, const QString& name, const QString& as = QString())
{
    const QString target = as.isEmpty() ? name : as;
    const QDir src((TestSourceDir() + QStringLiteral("/data/avatar/")) + name);
    for (const QString& f : src.entryList(QDir::Files)) {
        QFile in(src.filePath(f));
        in.open(QIODevice::ReadOnly);
        QString out = f;
        if (f.compare(name + QStringLiteral(".tai"), Qt::CaseInsensitive) == 0)
            out = target + QStringLiteral(".tai");
        t.write(QStringLiteral("avatar/") + target + u'/' + out, in.readAll());
    }
}

struct Fragment {
    QString text;
    QTextCharFormat format;
};

inline QList<Fragment> Fragments(const QTextBlock& block)
{
    QList<Fragment> out;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().isValid())
            out.append({it.fragment().text(), it.fragment().charFormat()});
    return out;
}

inline QTextBlock LastBlock(const QTextDocument* doc)
{
    return doc->lastBlock();
}

template <typename T>
T* VisibleTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Runs `answer` on the first visible window of type T once it shows.
template <typename T>
void WhenShown(std::function<void(T&)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (T* w = VisibleTopLevel<T>()) {
            timer->stop();
            timer->deleteLater();
            answer(*w);
        }
    });
    timer->start();
}
