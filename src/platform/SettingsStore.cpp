/*
 * Maps an application name to an INI file, either in the suite folder or in the per-user
 * configuration folder, and reads or writes one key there through IniFile.
 */
#include "SettingsStore.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool SettingsStore::namesIniFile(const QString &application)
{
    return application.endsWith(QStringLiteral(".INI"), Qt::CaseInsensitive);
}

QString SettingsStore::suiteFolder()
{
    // A variable that is empty or only blanks counts as unset.
    const QString configured = qEnvironmentVariable("TARVELO_SUITE_DIR").trimmed();
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath();
}

QString SettingsStore::fileFor(const QString &application)
{
    // For example, "X.ini" is the file X.ini in the suite folder, while "X" is X.ini in the user's
    // configuration folder.
    if (namesIniFile(application))
        return QDir(suiteFolder()).filePath(application);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(application + QStringLiteral(".ini"));
}

QString SettingsStore::ReadSetting(const QString &application, const QString &section, const QString &key,
                                   const QString &defaultValue)
{
    // A missing file, section or key yields defaultValue.
    return IniFile::read(fileFor(application), section, key).value_or(defaultValue);
}

void SettingsStore::WriteSetting(const QString &application, const QString &section, const QString &key,
                                 const QString &value)
{
    const QString path = fileFor(application);
    // The per-user folder may not exist yet; a missing suite folder (a share that is not
    // there) must fail rather than be created locally.
    if (!namesIniFile(application))
        QDir().mkpath(QFileInfo(path).absolutePath());
    IniFile::write(path, section, key, value);
}
