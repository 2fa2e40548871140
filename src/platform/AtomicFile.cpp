#include "AtomicFile.h"

#include "VbError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &description)
{
    throw VbError::fileError(description);
}

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A new file at a fresh name beside `target`. QTemporaryFile would give it mode 0600, which
// readers under other accounts could not open; QFile with NewOnly creates it 0666 less the umask
// and never opens an existing name or a link.
QString createSibling(const QFileInfo &target, QFile &file)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral("%1/.%2.%3").arg(target.absolutePath(), target.fileName())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        if (file.error() != QFileDevice::OpenError || !QFileInfo::exists(name))
            break;
    }
    fail(QStringLiteral("No se puede escribir en %1: %2").arg(target.absolutePath(), file.errorString()));
}

} // namespace

void replaceFileContents(const QString &path, const QByteArray &contents)
{
    const QFileInfo target(path);
    QFile file;
    const QString temporary = createSibling(target, file);
    const auto discard = [&](const QString &description) {
        file.close();
        QFile::remove(temporary);
        fail(description);
    };
    if (target.exists() && !target.isSymLink())
        file.setPermissions(target.permissions());
    if (file.write(contents) != contents.size() || !file.flush())
        discard(QStringLiteral("No se puede escribir %1: %2").arg(path, file.errorString()));
    if (::fsync(file.handle()) != 0)
        discard(QStringLiteral("No se puede escribir %1: %2").arg(path, systemReason()));
    file.close();
    // rename(2) replaces the name itself, a link at it included; QFile::rename would refuse an
    // existing target.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = systemReason();
        QFile::remove(temporary);
        fail(QStringLiteral("No se puede reemplazar %1: %2").arg(path, reason));
    }
}

void saveFileContents(const QString &path, const QByteArray &contents)
{
    const QFileInfo existing(path);
    const QFileDevice::Permissions anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // Renaming over a read-only file would succeed (the folder is writable) and defeat the
    // read-only mark; root passes every access check, so the mode itself is looked at too.
    if (existing.exists() && (!existing.isWritable() || !(existing.permissions() & anyWrite)))
        fail(QStringLiteral("El archivo %1 es de solo lectura: no se ha modificado").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("No se puede escribir %1: %2").arg(path, file.errorString()));
    if (file.write(contents) != contents.size())
        fail(QStringLiteral("No se puede escribir %1: %2").arg(path, file.errorString()));
    if (!file.commit())
        fail(QStringLiteral("No se puede escribir %1: %2").arg(path, file.errorString()));
}
