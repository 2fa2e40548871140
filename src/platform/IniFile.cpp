#include "IniFile.h"

#include "AtomicFile.h"
#include "VbError.h"

#include <QFile>
#include <QLockFile>
#include <QStringConverter>

namespace {

struct Line
{
    qsizetype start;   // first character
    qsizetype length;  // without its line end
    qsizetype endSize; // 0, 1 ("\n") or 2 ("\r\n")
};

QList<Line> splitLines(const QByteArray &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype lf = text.indexOf('\n', start);
        if (lf < 0) {
            lines.append({start, n - start, 0});
            break;
        }
        const bool crlf = lf > start && text[lf - 1] == '\r';
        lines.append({start, lf - start - (crlf ? 1 : 0), crlf ? 2 : 1});
        start = lf + 1;
    }
    return lines;
}

QString decode(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

QByteArray encode(const QString &text)
{
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

QString lineText(const QByteArray &text, const Line &line)
{
    return decode(text.mid(line.start, line.length));
}

std::optional<QString> sectionName(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

struct KeyLine
{
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';'))
        return std::nullopt;
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq <= 0)
        return std::nullopt;
    QString value = trimmed.mid(eq + 1).trimmed();
    // Like Windows' profile functions, one pair of surrounding double quotes is taken off.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return KeyLine{trimmed.left(eq).trimmed(), value};
}

// Blanks at either end would be trimmed by every reader, so such a value is quoted.
QString storedValue(const QString &value)
{
    const bool quoted = value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
    if (value != value.trimmed() || quoted)
        return u'"' + value + u'"';
    return value;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray preferredLineEnd(const QList<Line> &lines)
{
    for (const Line &line : lines) {
        if (line.endSize == 2)
            return "\r\n";
        if (line.endSize == 1)
            return "\n";
    }
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

QByteArray readWholeFile(const QString &path, bool mustExistReadable)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (mustExistReadable)
            throw VbError(VbError::FileError,
                          QStringLiteral("No se puede leer %1: %2").arg(path, file.errorString()));
        return {};
    }
    return file.readAll();
}

} // namespace

namespace IniText {

std::optional<QString> value(const QByteArray &text, const QString &section, const QString &key)
{
    bool inSection = false;
    for (const Line &line : splitLines(text)) {
        const QString view = lineText(text, line);
        if (const auto name = sectionName(view)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(view); entry && sameName(entry->key, key))
            return entry->value;
    }
    return std::nullopt;
}

QByteArray withValue(const QByteArray &text, const QString &section, const QString &key, const QString &value)
{
    const QList<Line> lines = splitLines(text);
    const QByteArray eol = preferredLineEnd(lines);

    qsizetype sectionLine = -1;      // index of the matching section header
    qsizetype lastEntryOfSection = -1; // last non-blank line inside it
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString view = lineText(text, lines[i]);
        if (const auto name = sectionName(view)) {
            if (inSection)
                break;
            inSection = sameName(*name, section);
            if (inSection)
                sectionLine = lastEntryOfSection = i;
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(view); entry && sameName(entry->key, key)) {
            // Keep the key as it is written and the line's own end.
            const Line &l = lines[i];
            const QByteArray replacement = encode(entry->key + u'=' + storedValue(value));
            QByteArray result = text;
            result.replace(l.start, l.length, replacement);
            return result;
        }
        if (!view.trimmed().isEmpty())
            lastEntryOfSection = i;
    }

    if (sectionLine >= 0) {
        const Line &after = lines[lastEntryOfSection];
        QByteArray result = text;
        const qsizetype insertAt = after.start + after.length + after.endSize;
        QByteArray insertion = encode(key + u'=' + storedValue(value)) + eol;
        if (after.endSize == 0)
            insertion.prepend(eol);
        result.insert(insertAt, insertion);
        return result;
    }

    QByteArray result = text;
    if (!result.isEmpty() && !result.endsWith('\n'))
        result += eol;
    result += encode(u'[' + section + u']') + eol + encode(key + u'=' + storedValue(value)) + eol;
    return result;
}

} // namespace IniText

namespace IniFile {

std::optional<QString> read(const QString &path, const QString &section, const QString &key)
{
    return IniText::value(readWholeFile(path, false), section, key);
}

void write(const QString &path, const QString &section, const QString &key, const QString &value)
{
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(10000)) {
        if (lock.error() == QLockFile::LockFailedError)
            throw VbError(VbError::FileError,
                          QStringLiteral("El archivo %1 está bloqueado por otro programa").arg(path));
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede escribir en la carpeta de %1").arg(path));
    }
    const QByteArray before = readWholeFile(path, true);
    const QByteArray after = IniText::withValue(before, section, key, value);
    if (after != before || !QFile::exists(path))
        replaceFileContents(path, after);
}

} // namespace IniFile
