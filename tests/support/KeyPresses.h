#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

// Keys as the operator presses them, sent to the widget that has the focus.
namespace KeyPresses {

// Each character with the key that types it; letters beyond Latin-1 carry only their text.
inline void typeInFocus(const QString &text)
{
    for (const QChar c : text) {
        const QChar upper = c.toUpper();
        const Qt::Key key = upper.unicode() < 0x100 ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), key, QString(c), Qt::NoModifier);
    }
}

inline void keyInFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

} // namespace KeyPresses
