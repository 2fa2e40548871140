#pragma once

#include <QStringList>

class QCoreApplication;

// Qt's own texts (standard buttons, context menus, the browser's menus) in Spanish, like the
// rest of the suite, from the translations installed with Qt (Debian's qt6-translations-l10n).
// `catalogues`: "qtbase", "qtwebengine"… Returns the catalogues that could not be loaded.
QStringList installQtSpanish(QCoreApplication &application, const QStringList &catalogues);
