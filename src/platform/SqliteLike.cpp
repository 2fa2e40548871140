/*
 * Replaces SQLite's LIKE with one that compares case-folded code points. The pattern is folded
 * once per statement and cached as SQLite auxiliary data. Each row's text is decoded and folded
 * into a per-thread buffer, and matchFolded walks the two. installSqliteLike registers sqlLike for
 * the two- and three-argument forms, and likeMatches runs the same folding and matching on Qt
 * strings without SQLite.
 */
#include "SqliteLike.h"

#include "DriverHandles.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <string>

namespace {

// Folds case through Qt and returns UTF-32, so each element is one code point; the pattern and the
// escape character take this path.
std::u32string folded(const QString &text)
{
    const QList<uint> ucs4 = text.toCaseFolded().toUcs4();
    return std::u32string(ucs4.cbegin(), ucs4.cend());
}

// Decodes UTF-8 and folds letter case in one pass, into a reused buffer: the row side of a
// LIKE runs once per row of a possibly large table. A malformed byte stands for itself.
void foldUtf8(const unsigned char *bytes, int size, std::u32string &out)
{
    out.clear();
    int i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead >= 'A' && lead <= 'Z' ? char32_t(lead + 32) : char32_t(lead));
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. A continuation byte (0x80 to 0xBF) gives length
        // 1, which never counts as valid, so that byte is kept as itself.
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t codePoint = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
        // A sequence cut off by the end of the text, or one with a byte not shaped 10xxxxxx, emits
        // the lead byte alone and resumes at the next byte.
        bool valid = length > 1 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (!valid) {
            out.push_back(lead);
            ++i;
            continue;
        }
        out.push_back(QChar::toCaseFolded(codePoint));
        i += length;
    }
}

// Iterative wildcard match with a single backtrack point per `%`: linear for the patterns the
// suite builds ('%text%', 'text%').
bool matchFolded(const std::u32string &text, const std::u32string &pattern, char32_t escape)
{
    size_t t = 0, p = 0;
    size_t starP = std::u32string::npos, starT = 0;
    // On a mismatch the last % takes one more text character and matching resumes just after it.
    // For "abcx" against "%cx", the % takes "a", then "ab", and then "cx" matches.
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char32_t pc = pattern[p];
            // An escape before another pattern character matches that character literally, even %
            // or _. An escape at the very end is compared as an ordinary character.
            if (escape && pc == escape && p + 1 < pattern.size()) {
                if (pattern[p + 1] == text[t]) {
                    p += 2;
                    ++t;
                    continue;
                }
            } else if (pc == U'%') {
                starP = p++;
                starT = t;
                continue;
            } else if (pc == U'_' || pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (starP == std::u32string::npos)
            return false;
        p = starP + 1;
        t = ++starT;
    }
    // Once the text is used up, only trailing % may remain in the pattern, so "ab" matches "ab%%"
    // but not "ab_".
    while (p < pattern.size() && pattern[p] == U'%')
        ++p;
    return p == pattern.size();
}

QString textArgument(sqlite3_value *value)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return QString::fromUtf8(bytes, sqlite3_value_bytes(value));
}

void deleteFoldedPattern(void *pattern)
{
    delete static_cast<std::u32string *>(pattern);
}

// like(pattern, text [, escape]), the argument order SQLite uses for `text LIKE pattern`.
void sqlLike(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    char32_t escape = 0;
    if (argc == 3) {
        const std::u32string e = folded(textArgument(argv[2]));
        if (e.size() != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = e[0];
    }
    // The pattern is the same for every row of a statement: fold it once.
    auto *pattern = static_cast<std::u32string *>(sqlite3_get_auxdata(context, 0));
    if (!pattern) {
        pattern = new std::u32string(folded(textArgument(argv[0])));
        sqlite3_set_auxdata(context, 0, pattern, deleteFoldedPattern);
        // Reading the slot back shows whether SQLite kept the folded pattern; a null answer fails
        // the statement as out of memory.
        pattern = static_cast<std::u32string *>(sqlite3_get_auxdata(context, 0));
        if (!pattern) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    thread_local std::u32string text;
    const unsigned char *bytes = sqlite3_value_text(argv[1]); // before _bytes, as SQLite asks
    foldUtf8(bytes, sqlite3_value_bytes(argv[1]), text);
    sqlite3_result_int(context, matchFolded(text, *pattern, escape) ? 1 : 0);
}

} // namespace

// A null escape becomes 0, which matchFolded reads as no escape. The text goes through UTF-8 so it
// folds exactly as row values do inside SQLite.
bool likeMatches(const QString &text, const QString &pattern, QChar escape)
{
    const std::u32string e = escape.isNull() ? std::u32string() : folded(QString(escape));
    const QByteArray utf8 = text.toUtf8();
    std::u32string foldedText;
    foldUtf8(reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), foldedText);
    return matchFolded(foldedText, folded(pattern), e.empty() ? 0 : e[0]);
}

bool installSqliteLike(const QSqlDatabase &db)
{
    sqlite3 *connection = sqliteHandle(db);
    if (!connection)
        return false;
    // Returns true only when both arities register; if the second fails, the first stays in place.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function(connection, "like", 2, flags, nullptr, sqlLike, nullptr, nullptr) == SQLITE_OK
           && sqlite3_create_function(connection, "like", 3, flags, nullptr, sqlLike, nullptr, nullptr) == SQLITE_OK;
}
