#pragma once

#include <QString>

// A PostgreSQL database of a test's own on the server named by TARVELO_TEST_PG (and
// TARVELO_TEST_PG_LOOKUP, the same server as the lookup's login role): created empty
// (or as a copy of `templateName`) under a name that starts with `prefix`, and dropped again,
// whoever still holds a connection to it, when the object goes. When it cannot be made,
// `ok()` is false and `error()` says why (TARVELO_TEST_PG unset, the server's refusal).
class ScratchPgDatabase
{
public:
    explicit ScratchPgDatabase(const QString &prefix, const QString &templateName = {});
    ~ScratchPgDatabase();
    ScratchPgDatabase(const ScratchPgDatabase &) = delete;
    ScratchPgDatabase &operator=(const ScratchPgDatabase &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    QString connectionText() const { return m_connectionText; } // as the superuser that made it
    // As a lookup connects: the login role of TARVELO_TEST_PG_LOOKUP, which may only read.
    QString lookupConnectionText() const { return m_lookupConnectionText; }

private:
    QString m_name;
    QString m_connectionText;
    QString m_lookupConnectionText;
    QString m_error;
};
