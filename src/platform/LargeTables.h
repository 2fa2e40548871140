#pragma once

#include <QSqlDatabase>

// Large tables for benchmarks and for tests of big lists and trees, generated inside the
// database (SQLite or PostgreSQL) on a connection that holds the demo schema
// (DemoDatabase::load, or TestDatabases::open in a test). The rows depend only on the counts.
// Each function replaces the table's rows in one transaction; throws VbError.
namespace LargeTables {

// `count` articles in MA_ARTICULOS (so also V_MA_ARTICULOS and STK_MA_ARTICULOS): ID 1..count,
// CODIGO "G" + (10000000 + ID), Spanish descriptions with ñ and accents, eight prices,
// stock, reorder point, one in 50 suspended.
void fillArticles(QSqlDatabase &db, int count);

// `count` families in TA_FAMILIAS (and V_TA_FAMILIAS): codes of two digits per level
// ("01", "0101", "010101", ...), each level full before the next one starts, with as few
// levels as the count allows at up to 99 children a group.
void fillFamilies(QSqlDatabase &db, int count);

} // namespace LargeTables
