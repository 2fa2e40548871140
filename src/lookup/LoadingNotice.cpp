/*
 * Shows a wait cursor and a loading line, but only once a load has lasted long enough. The clock
 * starts at construction, and each progress callback from a query calls tick. tick does nothing
 * for the first 300 ms; on its first later call it sets the wait cursor, places the line across
 * the area, and then writes the row count each time. The destructor restores the cursor and hides
 * the line only if they were shown, so each override cursor that is set is restored exactly once.
 */
#include "LoadingNotice.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>

namespace {
constexpr qint64 QuietMs = 300;
}

QString loadingText(int rowsRead, const QLocale &locale)
{
    const QString waiting = QStringLiteral("Cargando…");
    // A count of zero or less, such as before the first row has been read, gives the bare waiting
    // text.
    if (rowsRead <= 0)
        return waiting;
    return waiting + QLatin1Char(' ') + locale.toString(rowsRead) + QStringLiteral(" filas");
}

LoadingNotice::LoadingNotice(QWidget *area, QLabel *line)
    : m_area(area)
    , m_line(line)
{
    m_clock.start();
}

LoadingNotice::~LoadingNotice()
{
    if (!m_shown)
        return;
    m_line->hide();
    QApplication::restoreOverrideCursor();
}

ReadProgress LoadingNotice::progress()
{
    // The callback captures this, so it must not be called after the notice has been destroyed.
    return [this](int rowsRead) { tick(rowsRead); };
}

void LoadingNotice::tick(int rowsRead)
{
    if (!m_clock.hasExpired(QuietMs))
        return;
    if (!m_shown) {
        m_shown = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Across the middle of the area (the line is its sibling).
        const QRect area = m_area->geometry();
        const int height = 2 * m_line->fontMetrics().height();
        m_line->setGeometry(area.x(), area.y() + (area.height() - height) / 2, area.width(), height);
        m_line->raise();
        m_line->show();
    }
    m_line->setText(loadingText(rowsRead, QLocale()));
    // Paint and timers only: a key or a click waits for the load to end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
