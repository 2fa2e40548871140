/*
 * Reads and writes the masks file, a sequence of fixed-size records. Each record holds four
 * Windows-1252 text fields at fixed offsets, followed by a 16-bit little-endian value at offset
 * 1200. openMaskFile opens the path without blocking and accepts only a regular file. findMask
 * scans the records in file order and returns the first whose table matches. writeMaskFile encodes
 * every mask and hands the bytes to replaceFileContents in a single call.
 */
#include "MaskFile.h"

#include "AtomicFile.h"
#include "TextOps.h"
#include "Windows1252.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Span
{
    int offset;
    int size;
};
constexpr Span TextoSpan{0, 100};
constexpr Span TablaSpan{100, 100};
constexpr Span CamposSpan{200, 500};
constexpr Span FiltroSpan{700, 500};
constexpr int ValorOffset = 1200;

QString fieldOf(const QByteArray &record, Span span)
{
    return Windows1252::decode(record.mid(span.offset, span.size));
}

void putField(QByteArray &record, Span span, const QString &text)
{
    // The encoded text is cut to the span's size and written over the same number of bytes, so the
    // record keeps its length. Shorter text leaves the record's space fill after it.
    const QByteArray bytes = Windows1252::encodeOrMark(text).left(span.size);
    record.replace(span.offset, bytes.size(), bytes);
}

} // namespace

QString maskFieldText(const QString &field)
{
    // NUL characters are replaced with QChar(255) and the result is trimmed, so padding at the
    // ends of a field does not affect comparisons.
    return TextOps::replaceText(field, QChar(0), QChar(255)).trimmed();
}

MascaraConsulta MascaraConsulta::fromRecord(const QByteArray &record)
{
    MascaraConsulta mask;
    mask.Texto = fieldOf(record, TextoSpan);
    mask.Tabla = fieldOf(record, TablaSpan);
    mask.Campos = fieldOf(record, CamposSpan);
    mask.Filtro = fieldOf(record, FiltroSpan);
    // This reads two bytes at offset 1200, so the record must be at least 1202 bytes long.
    // findMask only passes records that are RecordSize long.
    mask.Valor = qFromLittleEndian<quint16>(record.constData() + ValorOffset);
    return mask;
}

QByteArray MascaraConsulta::toRecord() const
{
    // The record starts filled with spaces, which pad any text field shorter than its span.
    QByteArray record(RecordSize, ' ');
    putField(record, TextoSpan, Texto);
    putField(record, TablaSpan, Tabla);
    putField(record, CamposSpan, Campos);
    putField(record, FiltroSpan, Filtro);
    qToLittleEndian<quint16>(Valor, record.data() + ValorOffset);
    return record;
}

std::optional<QString> openMaskFile(const QString &path, QFile &file)
{
    if (path.isEmpty())
        return QStringLiteral("no se indicó el archivo de máscaras");
    // Opened without waiting (a FIFO would wait here for a writer), then looked at: what
    // is checked is what is read, whatever takes the path's place in between.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT ? QStringLiteral("no existe el archivo de máscaras %1").arg(path)
                               : QStringLiteral("no se puede leer el archivo de máscaras %1").arg(path);
    }
    struct stat status;
    // Directories, FIFOs and devices are refused. The descriptor is closed here because QFile does
    // not own it yet.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return QStringLiteral("el archivo de máscaras %1 no es un archivo común").arg(path);
    }
    // With AutoCloseHandle, the QFile takes ownership and closes the descriptor itself.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QStringLiteral("no se puede leer el archivo de máscaras %1").arg(path);
    return std::nullopt;
}

std::optional<MascaraConsulta> findMask(const QString &path, const QString &table)
{
    QFile file;
    // The error message is discarded, so a missing or unreadable file gives the same result as a
    // table with no record.
    if (openMaskFile(path, file))
        return std::nullopt;
    // The table name is trimmed and compared ignoring case. For example, " v_ma_articulos "
    // matches a record whose table is "V_MA_ARTICULOS".
    const QString wanted = table.trimmed();
    for (;;) {
        const QByteArray record = file.read(MascaraConsulta::RecordSize);
        if (record.size() < MascaraConsulta::RecordSize)
            return std::nullopt; // end of file, a read error or a partial record
        MascaraConsulta candidate = MascaraConsulta::fromRecord(record);
        if (maskFieldText(candidate.Tabla).compare(wanted, Qt::CaseInsensitive) == 0)
            return candidate;
    }
}

void writeMaskFile(const QString &path, const QList<MascaraConsulta> &masks)
{
    QByteArray contents;
    for (const MascaraConsulta &mask : masks)
        contents += mask.toRecord();
    replaceFileContents(path, contents);
}
