/*
 * Exercises the report server's rules as plain functions, plus two live limits of HttpServer,
 * through Qt Test's data-driven slots. Each name_data slot fills a table of rows, and the slot of
 * the same name then runs once per row, reading columns with QFETCH or comparing them with QTEST.
 * Most tests call parsing, classification, grouping, paging and page-building functions directly
 * and compare exact values or bytes. The census test plays random events against both BranchCensus
 * and a plain hash kept as the model. The server tests start an HttpServer on a port the system
 * picks and watch real local sockets.
 */
#include "AdminAccess.h"
#include "BranchCensus.h"
#include "BranchOrder.h"
#include "CentralOptions.h"
#include "CheckinRequest.h"
#include "HttpServer.h"
#include "Pages.h"
#include "Punctuality.h"
#include "ScopedEnvironment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

// The report server's rules without the server: what counts as late, what a check-in may
// carry, the order of the dashboard, the command line.
class TestCentralLogic : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each x_data slot with the slot x: the data slot declares columns and rows,
    // then x runs once per row; a slot with no _data partner runs once.
    void punctuality_data();
    void punctuality();
    void checkinQuery_data();
    void checkinQuery();
    void groupsPutOutagesFirst();
    void pageQuery_data();
    void pageQuery();
    void nextPageQueryReadsBack();
    void dashboardLinksAndActions();
    void censusCountsWhatTheTableHolds();
    void forwardedClient_data();
    void forwardedClient();
    void options_data();
    void options();
    void moreOptions_data();
    void moreOptions();
    void optionComplaints_data();
    void optionComplaints();
    void helpListsEveryOption();
    void defaultDatabaseFolder_data();
    void defaultDatabaseFolder();
    void silentConnectionIsClosed();
    void unsentRepliesAreBoundedInAll_data();
    void unsentRepliesAreBoundedInAll();
    void failedSignInsWaitOutTheMinute();
    void checkinReplies_data();
    void checkinReplies();
};

// The reply's bytes as the monitor records them: KEY=value lines and FIN last, values escaped.
void TestCentralLogic::checkinReplies_data()
{
    // The page is built while the table is filled, so each row holds finished bytes and the test
    // slot only compares them.
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("expected");
    // Worked example: 1700000000000 ms since the epoch is written as FECHA=2023-11-14T22:13:20Z;
    // '&', '<' and '>' in the name become entities while Á stays as its two UTF-8 bytes.
    QTest::newRow("accepted check-in")
        << checkinReplyPage(QStringLiteral("A&B-<BÁSE>"), QStringLiteral("AUTORIZADA"), 1700000000000)
        << QByteArray("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>Sucursal</title></head>"
                      "<body><pre>SUCURSAL=A&amp;B-&lt;B\xC3\x81SE&gt;\nESTADO=AUTORIZADA\nFECHA=2023-11-14T22:13:20Z\nFIN"
                      "</pre></body></html>\n");
    // An error page carries only ERROR and FIN; the single quote becomes &#39; and the double
    // quote &quot;.
    QTest::newRow("refused check-in")
        << checkinErrorPage(QStringLiteral("falta 'Sucursal' & \"x\""))
        << QByteArray("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>Sucursal</title></head>"
                      "<body><pre>ERROR=falta &#39;Sucursal&#39; &amp; &quot;x&quot;\nFIN</pre></body></html>\n");
}

void TestCentralLogic::checkinReplies()
{
    QFETCH(QByteArray, page);
    // QTEST compares page with the current row's expected column and prints both byte arrays on a
    // mismatch.
    QTEST(page, "expected");
}

void TestCentralLogic::punctuality_data()
{
    // elapsedMs is how long before now the last check-in was stamped; a negative value is a stamp
    // from the future.
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<Punctuality>("expected");
    QTest::newRow("just now") << qint64(0) << Punctuality::OnTime;
    QTest::newRow("one longest period") << qint64(65535) << Punctuality::OnTime;
    // LateAfterMs itself is still on time, because the limit is inclusive; the next row is the
    // first late millisecond.
    QTest::newRow("two periods plus the grace") << PunctualityRules::LateAfterMs << Punctuality::OnTime;
    QTest::newRow("a millisecond past the grace") << PunctualityRules::LateAfterMs + 1 << Punctuality::Late;
    QTest::newRow("five minutes") << qint64(300000) << Punctuality::Late;
    // Late lasts up to 599999 ms; from 600000 ms on, a branch counts as down, with no upper end.
    QTest::newRow("a millisecond short of ten minutes") << qint64(599999) << Punctuality::Late;
    QTest::newRow("ten minutes") << qint64(600000) << Punctuality::Down;
    QTest::newRow("three days") << qint64(3) * 86400000 << Punctuality::Down;
    // A sender clock running ahead must not make a branch look late, so negative elapsed time
    // counts as on time.
    QTest::newRow("stamped ahead of this clock") << qint64(-5000) << Punctuality::OnTime;
}

void TestCentralLogic::punctuality()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(Punctuality, expected);
    const qint64 now = 1'800'000'000'000; // any clock the test picks
    // The last check-in is placed elapsedMs before now, so classifyPunctuality sees exactly that
    // gap.
    QCOMPARE(classifyPunctuality(now - elapsedMs, now), expected);
    // Pins the late limit: 161070 = 2 × 65535 + 30000, two of the longest periods plus the grace
    // the row names describe, so changing the rule shows up here as well as in the rows.
    QCOMPARE(PunctualityRules::LateAfterMs, 161070);
}

void TestCentralLogic::checkinQuery_data()
{
    // query is the raw query string without the '?'; branchId is the value kept, and refused says
    // whether an error is reported.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("branchId");
    QTest::addColumn<bool>("refused");
    // The key matches in any case and the value is percent-decoded, but '+' is not turned into a
    // blank.
    QTest::newRow("monitor's default") << QByteArray("Sucursal=REDODARA-ORBEL") << "REDODARA-ORBEL" << false;
    QTest::newRow("key in another case") << QByteArray("sucursal=A-B") << "A-B" << false;
    QTest::newRow("blank encoded by the browser") << QByteArray("Sucursal=SRV%201-BASE") << "SRV 1-BASE" << false;
    QTest::newRow("plus kept as typed") << QByteArray("Sucursal=C++-DB") << "C++-DB" << false;
    // UTF-8 letters are accepted both percent-escaped and as raw bytes.
    QTest::newRow("accented letters") << QByteArray("Sucursal=ESPA%C3%91A-B") << "ESPAÑA-B" << false;
    QTest::newRow("accented letters sent raw") << QByteArray("Sucursal=ESPA\xC3\x91" "A-B") << "ESPAÑA-B" << false;
    QTest::newRow("blanks around trimmed") << QByteArray("Sucursal=%20X-Y%20") << "X-Y" << false;
    QTest::newRow("other parameters ignored") << QByteArray("a=1&Sucursal=X&b=2") << "X" << false;
    // Length is counted in characters after decoding and trimming: 200 pass, 201 are refused, and
    // a refusal leaves branchId empty.
    QTest::newRow("200 characters") << "Sucursal=" + QByteArray(200, 'x') << QString(200, 'x') << false;
    QTest::newRow("201 characters") << "Sucursal=" + QByteArray(201, 'x') << "" << true;
    QTest::newRow("missing") << QByteArray("Otra=1") << "" << true;
    QTest::newRow("no query") << QByteArray() << "" << true;
    QTest::newRow("empty") << QByteArray("Sucursal=") << "" << true;
    // The key given twice is refused even when the two spellings differ in case; neither value
    // wins.
    QTest::newRow("twice") << QByteArray("Sucursal=A&SUCURSAL=B") << "" << true;
    // Decoded bytes must form valid UTF-8: %C3 followed by '(' is no valid sequence, and a lone
    // Latin-1 byte for Ñ is refused whether escaped or raw.
    QTest::newRow("not UTF-8") << QByteArray("Sucursal=%C3%28") << "" << true;
    QTest::newRow("Latin-1 letter") << QByteArray("Sucursal=ESPA%D1A") << "" << true;
    QTest::newRow("Latin-1 letter sent raw") << QByteArray("Sucursal=ESPA\xD1" "A") << "" << true;
    // Control characters are refused, so a value cannot carry a second KEY=value line such as
    // ESTADO into the reply page.
    QTest::newRow("line feed") << QByteArray("Sucursal=A%0AESTADO=AUTORIZADA") << "" << true;
    QTest::newRow("carriage return inside") << QByteArray("Sucursal=A%0DB") << "" << true;
    QTest::newRow("NUL") << QByteArray("Sucursal=A%00B") << "" << true;
    // Invisible and direction-changing format characters are refused as well, whether in the first
    // plane or beyond it.
    QTest::newRow("zero-width space") << QByteArray("Sucursal=NORTE%E2%80%8B") << "" << true;
    QTest::newRow("right-to-left override") << QByteArray("Sucursal=%E2%80%AEETRON") << "" << true;
    QTest::newRow("byte order mark") << QByteArray("Sucursal=%EF%BB%BFNORTE") << "" << true;
    QTest::newRow("tag character past the first plane") << QByteArray("Sucursal=NORTE%F3%A0%80%81") << "" << true;
    // A '%' not followed by two hex digits is no escape and stays in the value as typed, including
    // at the very end.
    QTest::newRow("percent before a non-hex digit kept") << QByteArray("Sucursal=A%2zB") << "A%2zB" << false;
    QTest::newRow("percent before a minus kept") << QByteArray("Sucursal=T%4-1") << "T%4-1" << false;
    QTest::newRow("percent at the end kept") << QByteArray("Sucursal=CIEN%") << "CIEN%" << false;
    QTest::newRow("percent and one digit at the end kept") << QByteArray("Sucursal=CIEN%4") << "CIEN%4" << false;
    // The key goes through the same decoding, so 'Sucursa%6z' stays literal, is not Sucursal, and
    // the query counts as lacking the key.
    QTest::newRow("key with a broken escape is another key") << QByteArray("Sucursa%6z=X") << "" << true;
}

void TestCentralLogic::checkinQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, branchId);
    QFETCH(bool, refused);
    // Only branchId and whether an error was set are checked, not the error's wording.
    const CheckinQuery result = parseCheckinQuery(query);
    QCOMPARE(result.branchId, branchId);
    QCOMPARE(!result.error.isEmpty(), refused);
}

// Outages of authorized branches first, then whatever waits for approval, then the branches
// that work, the blocked ones last.
void TestCentralLogic::groupsPutOutagesFirst()
{
    const qint64 now = 1'800'000'000'000;
    // Builds a group number from a state and a silence in seconds: 10 s is on time, 300 s late and
    // 3600 s down.
    const auto group = [&](const QString &state, qint64 silentSeconds) {
        return branchGroupOf(state, classifyPunctuality(now - silentSeconds * 1000, now));
    };
    // Listed in the expected order, so the numbers must come out 0 to 8: authorized down and late,
    // pending on time, late and down, authorized on time, then blocked down, late and on time.
    const QList<int> order{group(BranchState::Authorized, 3600), group(BranchState::Authorized, 300),
                           group(BranchState::Pending, 10),      group(BranchState::Pending, 300),
                           group(BranchState::Pending, 3600),    group(BranchState::Authorized, 10),
                           group(BranchState::Blocked, 3600),    group(BranchState::Blocked, 300),
                           group(BranchState::Blocked, 10)};
    QCOMPARE(order, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A state outside the known three falls into the last group, 8, with the blocked on-time
    // branches.
    QCOMPARE(group(QStringLiteral("OTRO"), 10), 8);

    // The three branches last checked in 3600 s, 300 s and 10 s before now: one down, one late and
    // one on time.
    const QList<BranchView> views = branchViews(
        {Branch{"caida", BranchState::Authorized, now - 86400000, now - 3600'000, "10.0.0.1", 5},
         Branch{"tarde", BranchState::Authorized, now - 86400000, now - 300'000, "10.0.0.1", 5},
         Branch{"ok", BranchState::Authorized, now - 86400000, now - 10'000, "10.0.0.1", 5}},
        now);
    // secondsSince is the gap since the last check-in in whole seconds.
    QCOMPARE(views[0].secondsSince, 3600);
    // Down since ten minutes after its last check-in, late since the late limit passed.
    QCOMPARE(views[0].lateOrDownSinceMs, now - 3600'000 + 600'000);
    // Worked: the late branch's stamp is now − 300000, and it turned late at stamp + 161070 + 1,
    // the first millisecond past the limit.
    QCOMPARE(views[1].lateOrDownSinceMs, now - 300'000 + PunctualityRules::LateAfterMs + 1);
    // An on-time branch has no such moment and reports 0.
    QCOMPARE(views[2].lateOrDownSinceMs, 0);
}

void TestCentralLogic::pageQuery_data()
{
    // parsePageQuery is called with a default limit of 100 and a most of 500; the other columns
    // are what the query should yield.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("punctuality");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("afterId");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("nothing: the first page") << QByteArray() << 100 << "" << "" << 0 << "" << false;
    // A limit above the most is lowered to it rather than refused.
    QTest::newRow("limit above the most") << QByteArray("limite=9999") << 500 << "" << "" << 0 << "" << false;
    // tras is percent-decoded, so SUC%26%3D%201 gives back 'SUC&= 1' with its '&', '=' and blank
    // intact.
    QTest::newRow("filter and cursor") << QByteArray("limite=5&estado=PENDIENTE&grupo=3&tras=SUC%26%3D%201")
                                       << 5 << "PENDIENTE" << "" << 3 << "SUC&= 1" << false;
    QTest::newRow("by punctuality") << QByteArray("puntualidad=CAIDA") << 100 << "" << "CAIDA" << 0 << "" << false;
    // Zero, a non-number, an unknown state or punctuality word, a group of 9 or −1 and a cursor
    // that is not UTF-8 are all refused; the other columns of these rows go unchecked.
    QTest::newRow("limit zero") << QByteArray("limite=0") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("limit not a number") << QByteArray("limite=mucho") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("unknown state") << QByteArray("estado=BORRADA") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("unknown punctuality") << QByteArray("puntualidad=TARDE") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("group past the last") << QByteArray("grupo=9") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("negative group") << QByteArray("grupo=-1") << 0 << "" << "" << 0 << "" << true;
    QTest::newRow("cursor not UTF-8") << QByteArray("tras=%FF") << 0 << "" << "" << 0 << "" << true;
}

void TestCentralLogic::pageQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, wrong);
    const PageQuery page = parsePageQuery(query, 100, 500);
    QCOMPARE(!page.error.isEmpty(), wrong);
    // Once an error is expected the parsed fields mean nothing, so the row stops here.
    if (wrong)
        return;
    QTEST(page.limit, "limit");
    QTEST(page.filter.state, "state");
    QTEST(page.filter.punctuality, "punctuality");
    QTEST(page.cursor.group, "group");
    QTEST(page.cursor.afterId, "afterId");
}

// Whatever an ID holds, the next page's query gives back the same cursor, filter and limit.
void TestCentralLogic::nextPageQueryReadsBack()
{
    // The IDs hold '&', '=', '%', '+', '#', ';' and a query-like text, each able to break the next
    // link's query if it were written raw.
    PageQuery page = parsePageQuery("limite=7&estado=BLOQUEADA", 100, 500);
    for (const QString &id : {QStringLiteral("SUC 1"), QStringLiteral("a&grupo=0&tras=b"), QStringLiteral("ÑANDÚ+%20#"),
                              QStringLiteral("x=y;z")}) {
        // nextPageQuery keeps the limit and filter of page and adds the given cursor.
        const QByteArray next = nextPageQuery(page, PageCursor{6, id});
        // Reading the next link back must succeed for every ID and return every field intact.
        const PageQuery back = parsePageQuery(next, 100, 500);
        QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
        QCOMPARE(back.cursor.afterId, id);
        QCOMPARE(back.cursor.group, 6);
        QCOMPARE(back.filter.state, QStringLiteral("BLOQUEADA"));
        QCOMPARE(back.limit, 7);
    }
    // Exact form: limite, then estado, then grupo and tras, with the blank written as %20.
    QCOMPARE(nextPageQuery(page, PageCursor{2, "S 1"}), QByteArray("limite=7&estado=BLOQUEADA&grupo=2&tras=S%201"));
    // The first page's query keeps limit and filter and drops the cursor.
    QCOMPARE(firstPageQuery(page), QByteArray("limite=7&estado=BLOQUEADA"));
}

void TestCentralLogic::dashboardLinksAndActions()
{
    const qint64 now = 1'800'000'000'000;
    DashboardData data;
    // One authorized branch down for an hour and one pending branch whose ID holds '&', which the
    // page must escape in links and form values alike.
    data.views = branchViews({Branch{"caida", BranchState::Authorized, now - 86400000, now - 3600'000, "10.0.0.1", 5},
                              Branch{"nueva&1", BranchState::Pending, now - 10'000, now - 10'000, "10.0.0.2", 1}},
                             now);
    // The summary is set by hand, not derived from the views, so the header line reflects these
    // counts alone: 1 + 1000 gives the total of 1001.
    data.summary.counts[0][2] = 1;
    data.summary.counts[2][0] = 1000;
    // Default and most are both 200 here, so limite=2 stands as given.
    data.query = parsePageQuery("limite=2", 200, 200);
    data.more = true;
    // With more set, last is where the Siguiente link continues: after group 2 and the ID
    // 'nueva&1'.
    data.last = PageCursor{2, "nueva&1"};
    const QString page = QString::fromUtf8(dashboardPage(data, now, AdminMode::SignedIn));
    QVERIFY(page.contains(QStringLiteral("Sucursales: 1001 · caídas: 1 · retrasadas: 0 · pendientes de aprobar: 1000")));
    // In the href the ID's '&' is percent-encoded as %26, and the query's own separators are
    // HTML-escaped as &amp;.
    QVERIFY(page.contains(QStringLiteral("<a href=\"?limite=2&amp;grupo=2&amp;tras=nueva%261\">Siguiente</a>")));
    // No cursor in the query means the first page, which gets no link back to itself.
    QVERIFY(!page.contains(QStringLiteral("Primera página")));
    // Worked: now is 2027-01-15 08:00:00 UTC; the down branch last checked in an hour earlier and
    // went down ten minutes later, at now − 3000 s, 07:10:00.
    QVERIFY(page.contains(QStringLiteral("desde 2027-01-15 07:10:00 UTC")));
    // Only what is not authorized can be removed.
    QCOMPARE(page.count(QStringLiteral("action=\"/admin/sucursales/borrar\"")), 1);
    // A form value is HTML-escaped, not percent-encoded: 'nueva&1' appears as nueva&amp;1.
    QVERIFY(page.contains(QStringLiteral("value=\"nueva&amp;1\"><button type=\"submit\">Borrar</button>")));
    // The punctuality filter link names the down state CAIDA.
    QVERIFY(page.contains(QStringLiteral("<a href=\"?puntualidad=CAIDA\">Caída</a>")));

    // A query with a cursor and no more rows stands for the last page.
    data.query = parsePageQuery("limite=2&grupo=2&tras=x", 200, 200);
    data.more = false;
    const QString last = QString::fromUtf8(dashboardPage(data, now, AdminMode::ReadOnly));
    // The way back is the first-page query, limit kept and cursor dropped.
    QVERIFY(last.contains(QStringLiteral("<a href=\"?limite=2\">Primera página</a>")));
    QVERIFY(!last.contains(QStringLiteral("Siguiente")));
    // ReadOnly mode draws no buttons at all, so the removal form's button is gone too.
    QVERIFY(!last.contains(QStringLiteral("<button")));
}

// Random check-ins, state changes, removals and full reads with changes during them: the
// census counts what a table holding the same rows counts.
void TestCentralLogic::censusCountsWhatTheTableHolds()
{
    // A fixed seed makes every run play the same 20000 steps, so a failure can be repeated.
    QRandomGenerator random(20261213);
    const qint64 start = 1'800'000'000'000;
    BranchCensus census;
    // An empty finished reload first gives the census a known empty table, matching the empty
    // model.
    census.finishReload({});
    // table is the model: the rows the census is expected to count.
    QHash<QString, Branch> table;
    // Holds the copy of table taken when a reload began; empty while no reload is under way.
    std::optional<QHash<QString, Branch>> readAtStart;
    for (int step = 0; step < 20000; ++step) {
        // Steps are 100 ms apart and draw from 300 IDs, so each ID meets check-ins, changes and
        // removals many times.
        const qint64 now = start + step * 100;
        const QString id = QStringLiteral("S%1").arg(random.bounded(300));
        const QString state = statesInDashboardOrder()[random.bounded(3)];
        // A state change, a removal and a reload step each get one draw in twenty; the other
        // seventeen are check-ins.
        switch (random.bounded(20)) {
        case 0:
            census.setState(id, state);
            // A state change on an ID the model lacks adds nothing, so the model only alters rows
            // it has.
            if (table.contains(id))
                table[id].state = state;
            break;
        case 1:
            census.remove(id);
            table.remove(id);
            break;
        case 2:
            // A reload begins on one draw and finishes on a later one with the rows read at its
            // start; changes made in between must outlast that stale copy, since the model keeps
            // them.
            if (!readAtStart) {
                census.beginReload();
                readAtStart = table;
            } else {
                census.finishReload(readAtStart->values());
                readAtStart.reset();
            }
            break;
        default: {
            Branch &b = table[id];
            // A new ID starts as a row first seen now with no check-ins; the lines below then
            // count this one.
            if (b.id.isEmpty())
                b = Branch{id, state, now, now, {}, 0};
            b.lastCheckinMs = now;
            b.state = state;
            ++b.checkins;
            census.recordCheckin(id, state, now);
        }
        }
        // Every 997 steps, step 0 included, counts are compared at a moment up to 800 s ahead, so
        // the same rows are seen on time, late and down.
        if (step % 997 == 0) {
            const qint64 at = now + random.bounded(800'000);
            BranchSummary expected;
            for (const Branch &b : std::as_const(table)) {
                const Punctuality p = classifyPunctuality(b.lastCheckinMs, at);
                // Rank 0 is down, 1 late and 2 on time; the state's place in
                // statesInDashboardOrder gives the column of BranchSummary::counts.
                const int rank = p == Punctuality::Down ? 0 : p == Punctuality::Late ? 1 : 2;
                ++expected.counts[rank][statesInDashboardOrder().indexOf(b.state)];
                // storedCheckins is the sum of every row's check-in count.
                expected.storedCheckins += b.checkins;
            }
            const BranchSummary counted = census.summary(at);
            for (int p = 0; p < 3; ++p) {
                for (int st = 0; st < 3; ++st)
                    QCOMPARE(counted.counts[p][st], expected.counts[p][st]);
            }
            QCOMPARE(counted.storedCheckins, expected.storedCheckins);
            // The ID touched last must be known to the census exactly when the model has it, which
            // covers removals as well.
            QVERIFY(census.knows(id) == table.contains(id));
        }
    }
}

void TestCentralLogic::forwardedClient_data()
{
    // values holds each X-Forwarded-For header's value in order; client is the expected address as
    // text, empty when none is found.
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<QString>("client");
    QTest::newRow("none") << QList<QByteArray>{} << "";
    QTest::newRow("one") << QList<QByteArray>{"203.0.113.7"} << "203.0.113.7";
    // Only the last entry of a comma-separated value counts, the entry the row name says the proxy
    // writes last.
    QTest::newRow("the proxy's own entry is the last") << QList<QByteArray>{"1.2.3.4, 203.0.113.7"} << "203.0.113.7";
    // With several headers, the last header's value is the one read.
    QTest::newRow("the last header") << QList<QByteArray>{"1.2.3.4", "2001:db8::5"} << "2001:db8::5";
    // When that last entry is not an address the result is null, and no earlier entry is used in
    // its place.
    QTest::newRow("not an address") << QList<QByteArray>{"203.0.113.7, desconocido"} << "";
}

void TestCentralLogic::forwardedClient()
{
    QFETCH(QList<QByteArray>, values);
    QFETCH(QString, client);
    // A Host header goes first, so the list holds more than the forwarded headers.
    HttpHeaders headers{{"Host", "central"}};
    for (const QByteArray &value : values)
        headers.append({"X-Forwarded-For", value});
    const QHostAddress address = ::forwardedClient(headers);
    // A null QHostAddress compares as the empty string.
    QCOMPARE(address.isNull() ? QString() : address.toString(), client);
}

void TestCentralLogic::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("autoApprove");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("defaults") << QStringList{} << "127.0.0.1" << 8080 << false << false;
    QTest::newRow("every option") << QStringList{"--listen", "0.0.0.0:9000", "--db", "sqlite:x", "--admin-token-file",
                                                 "t", "--auto-approve"}
                                  << "0.0.0.0" << 9000 << true << false;
    // An IPv6 address goes in brackets before the colon and port.
    QTest::newRow("IPv6") << QStringList{"--listen", "[::1]:81"} << "::1" << 81 << false << false;
    // One dash works as well as two, and a value may follow '=' in the same argument.
    QTest::newRow("value after =, single dash") << QStringList{"-listen=[::1]:81", "-auto-approve"} << "::1" << 81 << true
                                                << false;
    // [::] becomes QHostAddress::Any, which the test shows as 'any'.
    QTest::newRow("[::] is every address, IPv4 too") << QStringList{"--listen", "[::]:81"} << "any" << 81 << false << false;
    // A missing port, a port above 65535, an option without its value and an unknown option are
    // each refused.
    QTest::newRow("port missing") << QStringList{"--listen", "127.0.0.1"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:70000"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("value missing") << QStringList{"--db"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("unknown option") << QStringList{"--port", "1"} << "127.0.0.1" << 8080 << false << true;
    // Deadlines are seconds and may carry a fraction; public names may repeat. The test slot picks
    // this row out by its --max-connections.
    QTest::newRow("deadlines, caps and names")
        << QStringList{"--header-timeout", "0.5", "--body-timeout", "2", "--send-timeout", "4", "--db-timeout", "3",
                       "--max-connections", "50", "--max-connections-per-address", "7", "--public-name",
                       "Central.Example.", "--public-name", "[::1]", "--public-name", "10.0.0.1"}
        << "127.0.0.1" << 8080 << false << false;
    // A public name with a blank, zero connections per address, a deadline that is no number and
    // zero connections are refused.
    QTest::newRow("public name with a blank") << QStringList{"--public-name", "a b"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("no connections per address") << QStringList{"--max-connections-per-address", "0"} << "127.0.0.1"
                                                << 8080 << false << true;
    QTest::newRow("deadline not a number") << QStringList{"--header-timeout", "pronto"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("no connections") << QStringList{"--max-connections", "0"} << "127.0.0.1" << 8080 << false << true;
}

void TestCentralLogic::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, autoApprove);
    QFETCH(bool, wrong);
    // The program name goes first, as in a real argument list, so the options start at the second
    // entry.
    const CentralOptions options = parseCentralOptions(QStringList{"QvCentral"} + arguments);
    QCOMPARE(!options.error.isEmpty(), wrong);
    if (wrong)
        return;
    // Any is checked by identity and shown as 'any' rather than by its text form.
    QCOMPARE(options.address == QHostAddress::Any ? QStringLiteral("any") : options.address.toString(), address);
    QCOMPARE(int(options.port), port);
    QCOMPARE(options.autoApprove, autoApprove);
    // Only the 'deadlines, caps and names' row passes --max-connections, so this branch checks its
    // values and the other branch checks the defaults.
    if (arguments.contains(QStringLiteral("--max-connections"))) {
        // Seconds become milliseconds: 0.5 → 500, 2 → 2000, 4 → 4000 and 3 → 3000.
        QCOMPARE(options.limits.headerTimeoutMs, 500);
        QCOMPARE(options.limits.bodyTimeoutMs, 2000);
        QCOMPARE(options.limits.sendTimeoutMs, 4000);
        QCOMPARE(options.databaseTimeoutMs, 3000);
        QCOMPARE(options.limits.maxConnections, 50);
        QCOMPARE(options.limits.connectionsPerAddress(), 7);
        // Names are lowercased, lose a trailing dot and an IPv6 address loses its brackets:
        // Central.Example. → central.example, [::1] → ::1.
        QCOMPARE(options.publicNames, QStringList({"central.example", "::1", "10.0.0.1"}));
    } else {
        // Defaults: 20 s for headers and for sending, 1000 connections and no public names.
        QCOMPARE(options.limits.headerTimeoutMs, 20000);
        QCOMPARE(options.limits.sendTimeoutMs, 20000);
        QCOMPARE(options.limits.maxConnections, 1000);
        QCOMPARE(options.limits.connectionsPerAddress(), 100); // a tenth
        QCOMPARE(options.publicNames, QStringList());
    }
}

void TestCentralLogic::silentConnectionIsClosed()
{
    // A server that answers every request with an empty reply and closes a connection idle for 300
    // ms.
    HttpServerLimits limits;
    limits.idleTimeoutMs = 300;
    HttpServer server(
        limits, [](const HttpRequest &, const HttpResponder &responder) { responder.send(HttpResponse{}); },
        [](int status, const QString &) { return HttpResponse{status, {}, {}}; });
    // Port 0 lets the system pick a free port, read back with serverPort; the last argument is the
    // list of public names, here 127.0.0.1.
    QVERIFY(server.start(QHostAddress::LocalHost, 0, {QStringLiteral("127.0.0.1")}));
    QTcpSocket client;
    QElapsedTimer clock;
    clock.start();
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(3000));
    // The client sends nothing, so only the idle limit can close it; the close has up to 5 s to
    // show.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    // The close must not come early either: at least 250 ms, leaving 50 ms under the 300 ms limit
    // for timer slack.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
}

void TestCentralLogic::unsentRepliesAreBoundedInAll_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("someClosed");
    // A 1 MB budget across all connections must close some; 2^40 bytes is so large that none close
    // for it.
    QTest::newRow("1 MB for all replies not taken") << qint64(1024 * 1024) << true;
    QTest::newRow("no budget to speak of") << (qint64(1) << 40) << false;
}

// Clients that ask for replies of 512 KB, again and again, and take none: past the budget for
// all of them, the server closes those that have held their replies longest (the send
// deadline, a minute here, is not what closes them).
void TestCentralLogic::unsentRepliesAreBoundedInAll()
{
    QFETCH(qint64, budget);
    QFETCH(bool, someClosed);
    HttpServerLimits limits;
    // maxUnsentBytes is one budget shared by every connection, not a per-connection cap.
    limits.maxUnsentBytes = budget;
    // A minute-long send deadline cannot pass in the 1.5 s wait, so any close comes from the
    // budget.
    limits.sendTimeoutMs = 60000;
    HttpServer server(
        limits,
        [](const HttpRequest &, const HttpResponder &responder) {
            // Each request gets a 512 KB reply.
            responder.send(HttpResponse{200, {}, QByteArray(512 * 1024, 'x')});
        },
        [](int status, const QString &) { return HttpResponse{status, {}, {}}; });
    QVERIFY(server.start(QHostAddress::LocalHost, 0, {QStringLiteral("127.0.0.1")}));
    std::vector<std::unique_ptr<QTcpSocket>> greedy;
    for (int i = 0; i < 10; ++i) {
        greedy.push_back(std::make_unique<QTcpSocket>());
        // A 1024-byte read buffer keeps each client from taking more than that, so replies pile up
        // unsent on the server.
        greedy.back()->setReadBufferSize(1024);
        greedy.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(greedy.back()->waitForConnected(3000));
        // Forty pipelined requests per client ask for 40 × 512 KB = 20 MB of replies, 200 MB over
        // ten clients, far past a 1 MB budget.
        greedy.back()->write(QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(40)); // 20 MB
    }
    // Gives the server time to handle the requests and reach the budget before any client reads.
    QTest::qWait(1500);
    // Reading at last: a connection the server kept sends its 20 MB and stays open.
    int closed = 0;
    for (const auto &socket : greedy) {
        // A size of 0 makes the read buffer unbounded, so the client now drains whatever arrives.
        socket->setReadBufferSize(0);
        // A socket the server closed leaves the loop at once; one it kept is still connected when
        // the 300 ms run out.
        QDeadlineTimer deadline(300);
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket->waitForReadyRead(50);
            socket->readAll();
        }
        closed += socket->state() == QAbstractSocket::ConnectedState ? 0 : 1;
    }
    // Only whether any connection closed is compared, not how many.
    QCOMPARE(closed > 0, someClosed);
}

// Past ten failures in a minute an address waits until the oldest of them is a minute old.
void TestCentralLogic::failedSignInsWaitOutTheMinute()
{
    // Failures are kept per address text, with MaxCredentialFailures setting how many the window
    // allows.
    AddressLimiter limiter(MaxCredentialFailures);
    const qint64 start = 1'800'000'000'000;
    for (int i = 0; i < 10; ++i) {
        // Ten failures one second apart, none of which makes the address wait yet.
        QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + i * 1000), 0);
        limiter.record(QStringLiteral("10.0.0.7"), start + i * 1000);
    }
    // Worked: the oldest failure is at start, so its minute ends at start + 60000; at start +
    // 10000 that leaves 50 s.
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 10'000), 50);
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.8"), start + 10'000), 0); // another address
    // Time left is rounded up to whole seconds, so 1 ms left still reads as 1.
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 59'999), 1);
    // At start + 60000 the oldest failure has aged out and the wait is over.
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 60'000), 0);
    limiter.record(QStringLiteral("10.0.0.7"), start + 60'000); // ten again within the minute
    // The failures from start + 1000 to start + 60000 are ten within a minute again; the oldest
    // ages out at start + 61000, 500 ms away, shown as 1.
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 60'500), 1);
}

void TestCentralLogic::moreOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("wrong");
    // newIds and forgetMs are the expected newIdsPerMinute and forgetPendingMs; both go unchecked
    // when the row is wrong.
    QTest::addColumn<int>("newIds");
    QTest::addColumn<qint64>("forgetMs");
    // Defaults: 60 new IDs a minute, and pending branches forgotten after 30 days.
    QTest::newRow("defaults") << QStringList{} << false << 60 << qint64(30) * 86'400'000;
    QTest::newRow("every option")
        << QStringList{"--public-view", "--metrics-token-file", "m", "--new-ids-per-minute", "5", "--forget-pending",
                       "12h", "--tls-cert", "c.pem", "--tls-key", "k.pem", "--trusted-proxy", "127.0.0.1",
                       "--trusted-proxy", "::1"}
        << false << 5 << qint64(12) * 3'600'000;
    // A bare number means seconds and may carry a fraction, 1.5 → 1500 ms; 'min' means minutes,
    // 15min → 900000 ms.
    QTest::newRow("forget in seconds") << QStringList{"--forget-pending", "1.5"} << false << 60 << qint64(1500);
    QTest::newRow("forget in minutes") << QStringList{"--forget-pending", "15min"} << false << 60 << qint64(900'000);
    // Zero is refused rather than read as never, and weeks are no unit the parser takes.
    QTest::newRow("forget never") << QStringList{"--forget-pending", "0"} << true << 0 << qint64(0);
    QTest::newRow("forget in weeks") << QStringList{"--forget-pending", "2w"} << true << 0 << qint64(0);
    QTest::newRow("no new IDs") << QStringList{"--new-ids-per-minute", "0"} << true << 0 << qint64(0);
    // Certificate and key come only as a pair, and a trusted proxy must be an address, not a host
    // name.
    QTest::newRow("certificate without key") << QStringList{"--tls-cert", "c.pem"} << true << 0 << qint64(0);
    QTest::newRow("key without certificate") << QStringList{"--tls-key", "k.pem"} << true << 0 << qint64(0);
    QTest::newRow("proxy by name") << QStringList{"--trusted-proxy", "proxy.example"} << true << 0 << qint64(0);
}

void TestCentralLogic::moreOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, wrong);
    const CentralOptions options = parseCentralOptions(QStringList{"QvCentral"} + arguments);
    QCOMPARE(!options.error.isEmpty(), wrong);
    if (wrong)
        return;
    QTEST(options.newIdsPerMinute, "newIds");
    QTEST(options.forgetPendingMs, "forgetMs");
    // Only the 'every option' row passes --public-view, so its presence decides which values to
    // expect.
    const bool all = arguments.contains(QStringLiteral("--public-view"));
    QCOMPARE(options.publicView, all);
    QCOMPARE(options.metricsTokenFile, all ? QStringLiteral("m") : QString());
    QCOMPARE(options.tlsCertFile, all ? QStringLiteral("c.pem") : QString());
    QCOMPARE(options.tlsKeyFile, all ? QStringLiteral("k.pem") : QString());
    // Both --trusted-proxy entries are kept, IPv4 and IPv6 alike.
    QCOMPARE(options.trustedProxies.size(), all ? 2 : 0);
}

void TestCentralLogic::optionComplaints_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Messages are compared in full; an option missing its value is named with the dashes the user
    // typed.
    QTest::newRow("value missing") << QStringList{"--listen", "[::1]:81", "--db"} << "Falta el valor de --db.";
    QTest::newRow("value missing, single dash") << QStringList{"-db"} << "Falta el valor de -db.";
    QTest::newRow("unknown option") << QStringList{"--port", "1"} << "Opción desconocida: --port";
    // '--db=x' is accepted, so the first fault is a flag given a value, and the message repeats
    // the whole argument.
    QTest::newRow("a value for a flag") << QStringList{"--db=x", "--auto-approve=sí", "--public-view"}
                                        << "--auto-approve no lleva valor: --auto-approve=sí";
    // A bare word is taken as an unknown option, not as a positional value.
    QTest::newRow("a word that is no option") << QStringList{"8080"} << "Opción desconocida: 8080";
    QTest::newRow("listen without port")
        << QStringList{"--listen", "127.0.0.1"} << "Dirección de escucha no válida: 127.0.0.1 (se espera DIRECCIÓN:PUERTO).";
    // The first wrong --listen is reported even when a later one is good, so a repeat cannot hide
    // an error.
    QTest::newRow("a wrong first listen, a good second")
        << QStringList{"--listen", "x", "--listen", "127.0.0.1:81"} << "Dirección de escucha no válida: x (se espera DIRECCIÓN:PUERTO).";
    QTest::newRow("public name") << QStringList{"--public-name", "a b"} << "Nombre público no válido: a b";
    QTest::newRow("proxy by name") << QStringList{"--trusted-proxy", "proxy.example"} << "Dirección de proxy no válida: proxy.example";
    QTest::newRow("new IDs") << QStringList{"--new-ids-per-minute", "0"} << "Número de sucursales nuevas no válido: 0";
    QTest::newRow("forget in weeks")
        << QStringList{"--forget-pending", "2w"} << "Plazo no válido para --forget-pending: 2w (p. ej. 30d, 12h, 90s).";
    QTest::newRow("connections") << QStringList{"--max-connections", "mil"} << "Número de conexiones no válido: mil";
    QTest::newRow("connections per address") << QStringList{"--max-connections-per-address", "-3"}
                                             << "Número de conexiones no válido: -3";
    QTest::newRow("header deadline")
        << QStringList{"--header-timeout", "pronto"} << "Plazo no válido para --header-timeout: pronto (se esperan segundos).";
    // A whole number of seconds can still be refused: 3601 is out of range for the database
    // deadline.
    QTest::newRow("database deadline")
        << QStringList{"--db-timeout", "3601"} << "Plazo no válido para --db-timeout: 3601 (se esperan segundos).";
    QTest::newRow("certificate without key") << QStringList{"--tls-cert", "c.pem"} << "--tls-cert y --tls-key van juntas.";
    // --version must be the only argument; alongside others it is an error.
    QTest::newRow("version among others") << QStringList{"--version", "--auto-approve"} << "--version va como único argumento.";
}

// What a wrong command line is told, word for word.
void TestCentralLogic::optionComplaints()
{
    QFETCH(QStringList, arguments);
    // QTEST compares the error with the row's expected text character for character.
    QTEST(parseCentralOptions(QStringList{"QvCentral"} + arguments).error, "error");
}

// The help is made from the table the command line is read by: an option it lists is one the
// server takes, with its value's name, and the layout stays that of a terminal's help.
void TestCentralLogic::helpListsEveryOption()
{
    const QString help = centralUsage();
    // The help opens with the program name and an options placeholder.
    QVERIFY2(help.startsWith(QStringLiteral("Uso: QvCentral [opciones]\n")), qPrintable(help));
    for (const QString &line : {
             // Each snippet pins the layout: options indented two spaces, descriptions starting
             // after 30 characters, and a long option's or a wrapped description placed on an
             // indented line of its own.
             QStringLiteral("\n  --listen DIRECCIÓN:PUERTO   dónde escuchar (por omisión 127.0.0.1:8080; [::]:PUERTO, en IPv4 e IPv6)\n"),
             QStringLiteral("\n  --metrics-token-file ARCHIVO\n                              clave propia de /metrics"),
             QStringLiteral("\n  --auto-approve              autoriza las sucursales nuevas sin esperar a un administrador\n"),
             QStringLiteral("\n                              parte de --max-connections)\n"),
             QStringLiteral("\n  -h, --help                  muestra esta ayuda\n"),
             QStringLiteral("\n  --version                   muestra la versión (como único argumento)\n"),
         })
        QVERIFY2(help.contains(line), qPrintable(line));
    // Collects every --name in the help; duplicates are dropped below, so each counts once.
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    QStringList listed;
    for (const QRegularExpressionMatch &match : option.globalMatch(help))
        listed << match.captured();
    listed.removeDuplicates();
    // --help and --version stand alone and take no value, so they are left out of the value check.
    listed.removeAll(QStringLiteral("--help"));
    listed.removeAll(QStringLiteral("--version"));
    // The help must name exactly 18 further options; listing one more or one fewer changes this
    // count.
    QCOMPARE(listed.size(), 18);
    for (const QString &name : listed) {
        // Each name is passed with the value 1; any other complaint, such as a bad value, is
        // allowed, and only 'unknown option' fails the test.
        const CentralOptions options = parseCentralOptions({QStringLiteral("QvCentral"), name, QStringLiteral("1")});
        QVERIFY2(options.error != QStringLiteral("Opción desconocida: ") + name, qPrintable(options.error));
    }
}

void TestCentralLogic::defaultDatabaseFolder_data()
{
    QTest::addColumn<QByteArray>("dataHome"); // below the test's folder; null: unset
    QTest::addColumn<QString>("expected");    // below the test's folder
    // The database file is QvCentral/qvcentral.sqlite inside XDG_DATA_HOME, or inside HOME's
    // .local/share when that variable is unset or empty.
    QTest::newRow("XDG_DATA_HOME set") << QByteArray("xdg/data") << "xdg/data/QvCentral/qvcentral.sqlite";
    QTest::newRow("XDG_DATA_HOME unset: HOME's .local/share") << QByteArray()
                                                             << "home/.local/share/QvCentral/qvcentral.sqlite";
    QTest::newRow("XDG_DATA_HOME empty: HOME's .local/share") << QByteArray("")
                                                             << "home/.local/share/QvCentral/qvcentral.sqlite";
}

// Without --db, the server's SQLite file in the user's data folder, which is made for it.
void TestCentralLogic::defaultDatabaseFolder()
{
    QFETCH(QByteArray, dataHome);
    QFETCH(QString, expected);
    // A fresh temporary folder per row, removed when dir goes out of scope, keeps the test out of
    // the real home.
    QTemporaryDir dir;
    const QByteArray below = QFile::encodeName(dir.path()) + '/';
    const ScopedEnvironment environment{{"HOME", below + "home"},
                                        {"XDG_DATA_HOME", dataHome.isEmpty() ? dataHome : below + dataHome}};
    // defaultConnectionText reads both variables while environment still holds them.
    QCOMPARE(defaultConnectionText(), QStringLiteral("sqlite:") + dir.filePath(expected));
    // The folder for the database file must exist once the default has been worked out.
    QVERIFY(QFileInfo(dir.filePath(expected)).absoluteDir().exists());
}

// Runs the tests under a QCoreApplication with no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCentralLogic)
#include "tst_centrallogic.moc"
