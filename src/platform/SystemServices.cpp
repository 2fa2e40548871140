/*
 * Supplies the station's identity, which is the host name and the effective user's name. It also
 * writes or removes an entry that starts a command with the user's session. On Windows that entry
 * is a value under the user's Run registry key; elsewhere it is a desktop entry file in the
 * autostart folder. The entry name is checked before either path. Every failure is thrown as
 * VbError, so SetStartupEntry returns true whenever it returns.
 */
#include "SystemServices.h"

#include "AtomicFile.h"
#include "DesktopEntry.h"
#include "VbError.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QSettings>
#endif
#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {
// The only scope and kind this platform knows: the signed-in user's own autostart entries,
// kept as desktop entry files.
constexpr qint32 UserScope = 1;
constexpr qint32 DesktopEntryKind = 1;

#ifndef Q_OS_WIN
// The autostart folder under the user's generic configuration location.
QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}
#endif

void checkEntryName(const QString &entryName)
{
    // The name becomes a file name: it must stay inside the autostart folder.
    if (entryName.isEmpty() || entryName == QLatin1String(".") || entryName == QLatin1String("..")
        || entryName.contains(QLatin1Char('/')) || entryName.contains(QChar(0)))
        throw VbError::general(QStringLiteral("Nombre de entrada de inicio no válido: %1").arg(entryName));
}
} // namespace

QString SystemServices::StationIdPart1()
{
    return QSysInfo::machineHostName();
}

QString SystemServices::StationIdPart2()
{
#ifdef Q_OS_UNIX
    // The account of the effective user id comes first. The USER and then USERNAME environment
    // variables are used only when it has no password entry, or on systems without one.
    if (const passwd *user = getpwuid(geteuid()))
        return QString::fromLocal8Bit(user->pw_name);
#endif
    const QString fromEnvironment = qEnvironmentVariable("USER");
    return fromEnvironment.isEmpty() ? qEnvironmentVariable("USERNAME") : fromEnvironment;
}

QVariant SystemServices::StartupEntryScope()
{
    return UserScope;
}

qint32 SystemServices::StartupEntryValueKind()
{
    return DesktopEntryKind;
}

// Scope, location and value kind are accepted but not used; only the name and the command decide
// what is written.
bool SystemServices::SetStartupEntry(qint32, const QString &, const QString &entryName, const QString &command,
                                     qint32)
{
    checkEntryName(entryName);
#ifdef Q_OS_WIN
    // The signed-in user's Run values of the registry.
    QSettings run(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    if (command.isEmpty())
        run.remove(entryName);
    else
        run.setValue(entryName, command);
    // Syncing writes pending changes now, so status() reports a failed write here.
    run.sync();
    if (run.status() != QSettings::NoError)
        throw VbError::general(QStringLiteral("No se puede escribir la entrada de inicio %1").arg(entryName));
    return true;
#else
    const QString folder = autostartFolder();
    // For an entry named "backup" the file is backup.desktop inside the autostart folder;
    // checkEntryName has already kept the name from leaving that folder.
    const QString path = folder + QLatin1Char('/') + entryName + QStringLiteral(".desktop");
    if (command.isEmpty()) {
        QFile entry(path);
        // Removing an entry that does not exist succeeds.
        if (entry.exists() && !entry.remove())
            throw VbError::fileError(
                QStringLiteral("No se puede quitar %1: %2").arg(path, entry.errorString()));
        return true;
    }
    if (!QDir().mkpath(folder))
        throw VbError::fileError(QStringLiteral("No se puede crear la carpeta %1").arg(folder));
    const QString exec = DesktopEntry::execLineOfCommand(command);
    replaceFileContents(path, DesktopEntry::applicationEntry(entryName, exec).toUtf8());
    return true;
#endif
}
