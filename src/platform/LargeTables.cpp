/*
 * Fills the demo database's article and family tables with many generated rows, building one SQL
 * script for each table and running it through DemoDatabase::runScriptsInTransaction. Each script
 * creates temporary helper tables (a number sequence and word lists keyed from 0), clears the
 * target table, inserts rows worked out from the numbers with modulo arithmetic, then drops the
 * helpers. No randomness is used, so the same count gives the same rows.
 */
#include "LargeTables.h"

#include "DemoDatabase.h"

#include <QStringList>

namespace {

const QStringList Products = {
    "Aceite de oliva extra virgen 500 ml", "Aceite de girasol 900 ml", "Vinagre de manzana 500 ml",
    "Harina de trigo 000 1 kg", "Harina leudante 1 kg", "Pan lactal integral 550 g", "Fideos tallarín 500 g",
    "Ñoquis de papa 500 g", "Atún al natural 170 g", "Tomate perita pelado 400 g", "Azúcar común 1 kg",
    "Agua mineral sin gas 1,5 l", "Gaseosa lima limón 2,25 l", "Vino tinto Malbec 750 ml",
    "Vino blanco Torrontés 750 ml", "Jugo de durazno 1 l", "Cerveza rubia 1 l", "Leche entera 1 l",
    "Queso rallado 150 g", "Queso cremoso 1 kg", "Yogur bebible frutilla 1 l", "Manteca 200 g",
    "Dulce de leche 400 g", "Detergente limón 750 ml", "Lavandina 2 l", "Jabón en polvo 800 g",
    "Papel higiénico x4", "Champú anticaspa 400 ml", "Jabón de tocador glicerina 90 g",
    "Desodorante en aerosol 150 ml", "Crema dental 90 g", "Destornillador plano 5 mm",
    "Pinza universal 8\"", "Tornillo autorroscante 8 x 1\" (100 u.)", "Látex interior blanco 4 l",
    "Esmalte sintético negro 1 l", "Lámpara LED 9 W", "Cinta aisladora 20 m", "Medialunas de manteca (docena)",
    "Pastafrola de membrillo", "Manzana roja (kg)", "Naranja de jugo (kg)", "Lechuga mantecosa (kg)",
    "Papa (kg)", "Cebolla (kg)", "Ñame (kg)", "Pimiento morrón (kg)", "Café molido 250 g",
    "Yerba mate 1 kg", "Galletitas de agua 300 g", "Arroz largo fino 1 kg", "Lentejas 400 g",
    "Mermelada de durazno 454 g", "Sal fina 500 g", "Pimentón dulce 25 g", "Orégano 25 g",
    "Caldo de verdura x12", "Mayonesa 500 g", "Mostaza 250 g", "Pañales talle G x36"};

const QStringList Brands = {"La Serenísima", "Doña Ñata", "El Ñandú", "Añejo Criollo", "San Andrés",
                            "Los Álamos", "La Campiña", "Güemes", "Don Ángel", "Puñado",
                            "El Ombú", "Montaña Azul", "Cóndor", "Santa Inés", "La Española"};

const QStringList FamilyWords = {"Almacén", "Bebidas", "Lácteos", "Limpieza", "Perfumería", "Ferretería",
                                 "Panadería", "Verdulería", "Fiambrería", "Carnicería", "Bazar", "Jardín"};

QString quoted(const QString &text)
{
    // Single quotes are doubled so that a name such as a brand with an apostrophe stays one SQL
    // string literal.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// A temporary table K -> TXT holding a word list, for joining by number.
QString wordTable(const QString &name, const QStringList &words)
{
    QString script = QStringLiteral("CREATE TEMPORARY TABLE %1 (K INTEGER PRIMARY KEY, TXT VARCHAR(80));\n"
                                    "INSERT INTO %1 (K, TXT) VALUES ")
                         .arg(name);
    // Keys run from 0 to size - 1, which is what the modulo joins in the callers land on.
    for (int i = 0; i < words.size(); ++i)
        script += QStringLiteral("%1(%2, %3)").arg(i ? QStringLiteral(", ") : QString()).arg(i).arg(quoted(words[i]));
    return script + QStringLiteral(";\n");
}

// Numbers 1..count in LT_N.
QString numbersTable(int count)
{
    // A recursive query produces 1..count in one INSERT, for example 1, 2, 3 for count 3.
    return QStringLiteral("CREATE TEMPORARY TABLE LT_N (I INTEGER PRIMARY KEY);\n"
                          "INSERT INTO LT_N (I) WITH RECURSIVE S(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM S WHERE I < %1) "
                          "SELECT I FROM S;\n")
        .arg(count);
}

} // namespace

namespace LargeTables {

void fillArticles(QSqlDatabase &db, int count)
{
    const int products = int(Products.size());
    const int brands = int(Brands.size());
    // The numbers table holds one row per article; each row becomes one article.
    QString script = numbersTable(count) + wordTable(QStringLiteral("LT_PRODUCTOS"), Products)
                     + wordTable(QStringLiteral("LT_MARCAS"), Brands);
    script += QStringLiteral("DELETE FROM MA_ARTICULOS;\n");
    // Product index is I % products and brand index is (I / products) % brands, so combinations
    // repeat only after products times brands rows: with 60 products, I = 61 takes product 1 and
    // brand 1. The code is 'G' followed by 10000000 + I, for example G10000042 for I = 42. The
    // family is '01' plus the two last digits of 100 + I % 12, so I = 5 gives 0105. Stock ranges
    // from -3 to 93 and every fiftieth article is suspended.
    script += QStringLiteral(
                  "INSERT INTO MA_ARTICULOS (ID, CODIGO, DESCRIPCION, IDFAMILIA, UNIDAD, PRECIO1, PRECIO2, PRECIO3, "
                  "PRECIO4, PRECIO5, PRECIO6, PRECIO7, PRECIO8, PUNTOPEDIDO, Stock, SUSPENDIDO, FECHAHORA_GRABACION) "
                  "SELECT n.I, 'G' || CAST(10000000 + n.I AS VARCHAR(12)), p.TXT || ' ' || m.TXT, "
                  "'01' || SUBSTR(CAST(100 + n.I % 12 AS VARCHAR(3)), 2, 2), 'un', "
                  "100 + (n.I % 9973) * 1.25, 100 + (n.I % 9973) * 1.10, 100 + (n.I % 9973) * 1.20, "
                  "100 + (n.I % 9973) * 1.35, 100 + (n.I % 9973) * 1.30, 100 + (n.I % 9973) * 1.05, "
                  "100 + (n.I % 9973) * 1.15, 100 + (n.I % 9973) * 0.80, "
                  "(n.I % 5) * 10, (n.I * 7) % 97 - 3, CASE WHEN n.I % 50 = 0 THEN 1 ELSE 0 END, "
                  "'2025-06-01 10:00:00' "
                  "FROM LT_N n JOIN LT_PRODUCTOS p ON p.K = n.I % %1 JOIN LT_MARCAS m ON m.K = (n.I / %1) % %2;\n")
                  .arg(products)
                  .arg(brands);
    // The helpers are dropped inside the same script, after the INSERT that reads them.
    script += QStringLiteral("DROP TABLE LT_N;\nDROP TABLE LT_PRODUCTOS;\nDROP TABLE LT_MARCAS;\n");
    DemoDatabase::runScriptsInTransaction(db, {script});
}

void fillFamilies(QSqlDatabase &db, int count)
{
    // As few levels as 99 children a group allow, then the smallest fan-out that holds them.
    auto capacity = [](int fanOut, int levels) {
        // capacity(f, L) is f + f² + ... + fᴸ, the rows a tree of L levels with f children per
        // node holds; qint64 keeps the powers from overflowing.
        qint64 total = 0, level = 1;
        for (int i = 0; i < levels; ++i) {
            level *= fanOut;
            total += level;
        }
        return total;
    };
    int levels = 1;
    // For example, count 500: 99 < 500 but 99 + 9801 ≥ 500, so 2 levels; then fan-out 21 holds
    // only 462 and 22 holds 506, so 22.
    while (capacity(99, levels) < count)
        ++levels;
    int fanOut = 1;
    while (capacity(fanOut, levels) < count)
        ++fanOut;
    QString script = numbersTable(fanOut) + wordTable(QStringLiteral("LT_PALABRAS"), FamilyWords);
    script += QStringLiteral("DELETE FROM TA_FAMILIAS;\n");
    qint64 remaining = count;
    // Levels are inserted in order because each INSERT after the first reads the previous level's
    // rows: those whose code is 2 × (level - 1) characters long.
    for (int level = 1; level <= levels && remaining > 0; ++level) {
        const QString parent = level == 1 ? QString() : QStringLiteral("p.IDFAMILIA || ");
        const QString from = level == 1 ? QStringLiteral("LT_N n")
                                        : QStringLiteral("TA_FAMILIAS p JOIN LT_N n ON 1 = 1");
        const QString where = level == 1 ? QString()
                                         : QStringLiteral(" WHERE LENGTH(p.IDFAMILIA) = %1").arg(2 * (level - 1));
        // ORDER BY with LIMIT fills parents in code order, so when the count runs out the last
        // parents of the deepest level get fewer children or none. Each description is a word
        // chosen by I % the word count, followed by the code.
        script += QStringLiteral("INSERT INTO TA_FAMILIAS (IDFAMILIA, Descripcion) "
                                 "SELECT c.CODIGO, w.TXT || ' ' || c.CODIGO FROM ("
                                 "SELECT %1SUBSTR(CAST(100 + n.I AS VARCHAR(3)), 2, 2) AS CODIGO, n.I AS I FROM %2%3"
                                 ") c JOIN LT_PALABRAS w ON w.K = c.I % %4 ORDER BY c.CODIGO LIMIT %5;\n")
                      .arg(parent, from, where)
                      .arg(FamilyWords.size())
                      .arg(remaining);
        // Each level has room for fanOut to the power of level rows; with 500, level 1 takes 22,
        // leaving 478 as the LIMIT of level 2. A count of 0 inserts nothing after the DELETE.
        remaining -= qMin<qint64>(remaining, capacity(fanOut, level) - capacity(fanOut, level - 1));
    }
    script += QStringLiteral("DROP TABLE LT_N;\nDROP TABLE LT_PALABRAS;\n");
    DemoDatabase::runScriptsInTransaction(db, {script});
}

} // namespace LargeTables
