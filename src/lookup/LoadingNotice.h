#pragma once

#include "Recordset.h"

#include <QElapsedTimer>
#include <QString>

class QLabel;
class QLocale;
class QWidget;

// The line a lookup window shows while a load takes time: "Cargando…", then with the rows
// read so far ("Cargando… 12.345 filas", in the locale's digits).
QString loadingText(int rowsRead, const QLocale &locale);

// While it lives, a load that takes more than 0.3 s shows the wait cursor and the loading
// line across `area` (`line` is its sibling), and the window keeps being painted; both go
// when it ends.
class LoadingNotice
{
public:
    LoadingNotice(QWidget *area, QLabel *line);
    ~LoadingNotice();
    LoadingNotice(const LoadingNotice &) = delete;
    LoadingNotice &operator=(const LoadingNotice &) = delete;

    // For DataServices::query.
    ReadProgress progress();

private:
    void tick(int rowsRead);

    QWidget *m_area;
    QLabel *m_line;
    QElapsedTimer m_clock;
    bool m_shown = false;
};
