#pragma once

#include "SharedInstance.h"

#include <QString>

// Settings by application, section and key. An application whose name ends in ".INI"
// (any letter case) is that INI file in the suite's folder; any other application is the
// per-user file <application>.ini in the user's configuration folder ($XDG_CONFIG_HOME, by
// default ~/.config).
class SettingsStore : public SharedInstance<SettingsStore>
{
public:
    virtual ~SettingsStore() = default;

    virtual QString ReadSetting(const QString &application, const QString &section, const QString &key,
                                const QString &defaultValue = {});
    // Throws VbError when the value cannot be stored.
    virtual void WriteSetting(const QString &application, const QString &section, const QString &key,
                              const QString &value);

    static bool namesIniFile(const QString &application);
    static QString fileFor(const QString &application);
    // TARVELO_SUITE_DIR, else the program's folder.
    static QString suiteFolder();
};
