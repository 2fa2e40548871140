#include "AtomicFile.h"

#include "VbError.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

void replaceFileContents(const QString &path, const QByteArray &contents)
{
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                             + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede escribir en %1: %2").arg(target.absolutePath(), temporary.errorString()));
    if (target.exists() && !target.isSymLink())
        temporary.setPermissions(target.permissions());
    if (temporary.write(contents) != contents.size() || !temporary.flush())
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede escribir %1: %2").arg(path, temporary.errorString()));
    temporary.close();

    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(temporary.fileName()).toStdString()),
                            std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede reemplazar %1: %2").arg(path, QString::fromLocal8Bit(error.message())));
    temporary.setAutoRemove(false);
}
