/*
 * For each named catalogue, loads its Spanish translation from Qt's translations folder and
 * installs it for the whole application. Returns the catalogues that failed to load.
 */
#include "QtSpanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QStringList installQtSpanish(QCoreApplication &application, const QStringList &catalogues)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList missing;
    for (const QString &catalogue : catalogues) {
        // Parented to the application, so an installed translator lives as long as it does; a
        // failed one is deleted at once.
        auto *translator = new QTranslator(&application);
        if (translator->load(catalogue + QStringLiteral("_es"), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
            missing.append(catalogue);
        }
    }
    return missing;
}
