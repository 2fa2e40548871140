#pragma once

#include <QString>

class QSqlDatabase;

// SQLite's own LIKE folds ASCII letters only. This replaces it, on one open QSQLITE
// connection, with a LIKE that folds every letter ("ñ" finds "ÑANDÚ") and keeps accents
// apart ("a" does not find "Árbol"), as the suite's server compares. Returns false when the
// connection is not an open SQLite one.
bool installSqliteLike(const QSqlDatabase &db);

// The matching rule itself: `%` any run, `_` one character, `escape` (when not null) makes
// the next pattern character literal.
bool likeMatches(const QString &text, const QString &pattern, QChar escape = QChar());
