/*
 * Builds every text the server sends: the check-in reply and error pages, short message pages, the
 * dashboard with its sign-in and removal-confirmation pages, the JSON branch list and the metrics
 * text. Each public function builds a QString from fixed markup and the values passed in, escaping
 * values through htmlEscape where they land in HTML, and returns it as UTF-8. branchViews turns
 * stored branches into views at one clock reading, and the dashboard, JSON and metrics builders
 * read those views and a BranchSummary. No state is kept between calls.
 */
#include "Pages.h"

#include "ReplyContract.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Unknown states fall through unchanged, so a state not named here still shows as its raw value.
QString stateLabel(const QString &state)
{
    if (state == BranchState::Authorized)
        return QStringLiteral("Autorizada");
    if (state == BranchState::Pending)
        return QStringLiteral("Pendiente");
    if (state == BranchState::Blocked)
        return QStringLiteral("Bloqueada");
    return state;
}

// Human-facing UTC stamp with a literal UTC suffix; the JSON and check-in replies use isoUtc
// instead.
QString readableUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// Opens the document and leaves head open so callers can append styles before closing it. A
// refreshSeconds of 0 or less adds no refresh tag; only the dashboard passes 30, which its footer
// text repeats.
QString pageHead(const QString &title, int refreshSeconds)
{
    QString head = QStringLiteral("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">");
    if (refreshSeconds > 0)
        head += QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">").arg(refreshSeconds);
    head += QStringLiteral("<title>%1</title>").arg(htmlEscape(title));
    return head;
}

// The row rules key on the punctuality codes (CAIDA, RETRASADA, AL_DIA) that dashboardRow puts on
// each tr. The s- rules key on the raw state written into the state cell's class, so a state
// spelled otherwise gets no colour.
const char *DashboardStyle =
    "<style>"
    "body{font-family:sans-serif;font-size:15px;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid #ccc;padding:.35em .6em;text-align:left;white-space:nowrap}"
    "th{background:#eee}"
    "td.num{text-align:right}"
    "tr.CAIDA td.p{background:#f4c7c3;font-weight:bold}"
    "tr.RETRASADA td.p{background:#fce8b2}"
    "tr.AL_DIA td.p{background:#d9ead3}"
    "td.s-PENDIENTE{color:#a15c00;font-weight:bold}"
    "td.s-BLOQUEADA{color:#a00;font-weight:bold}"
    "form{display:inline;margin:0}"
    ".aviso{color:#555}"
    ".aviso-bd{background:#f4c7c3;padding:.4em}"
    "</style>";

// Builds one POST button to /admin/sucursales/ plus the action, carrying the branch id in a hidden
// field. Only the id is escaped; action, label and extra go in as given. The four-argument arg
// fills %1 to %4 in one pass, so a percent sequence inside the id is not expanded again. Extra
// lands just before the button, which confirmRemovalPage uses for its confirmation field.
QString actionForm(const QString &action, const QString &branchId, const QString &label, const QString &extra = {})
{
    return QStringLiteral("<form method=\"post\" action=\"/admin/sucursales/%1\">"
                          "<input type=\"hidden\" name=\"Sucursal\" value=\"%2\">%4"
                          "<button type=\"submit\">%3</button></form> ")
        .arg(action, htmlEscape(branchId), label, extra);
}

const char *SignInForm = "<form method=\"post\" action=\"/admin/entrar\">"
                         "<label>Clave de administrador: <input type=\"password\" name=\"clave\" "
                         "autocomplete=\"current-password\"></label> "
                         "<button type=\"submit\">Entrar</button></form>";

// ReadOnly shows a notice, SignedOut the sign-in form, SignedIn a sign-out button; the empty
// return after the switch covers a value outside the three.
QString adminBar(AdminMode mode)
{
    switch (mode) {
    case AdminMode::ReadOnly:
        return QStringLiteral("<p class=\"aviso\">Solo lectura: este servidor no tiene clave de administrador.</p>");
    case AdminMode::SignedOut:
        return QString::fromLatin1(SignInForm);
    case AdminMode::SignedIn:
        return QStringLiteral("<form method=\"post\" action=\"/admin/salir\">"
                              "<span class=\"aviso\">Administrador. </span>"
                              "<button type=\"submit\">Salir</button></form>");
    }
    return {};
}

// Punctuality rank 0 is down and rank 1 late, the same pairing metricsText uses; state 0 is
// counted as awaiting approval.
QString summaryLine(const BranchSummary &summary)
{
    return QStringLiteral("<p>Sucursales: %1 · caídas: %2 · retrasadas: %3 · pendientes de aprobar: %4</p>")
        .arg(summary.total())
        .arg(summary.withPunctuality(0))
        .arg(summary.withPunctuality(1))
        .arg(summary.withState(0));
}

// An entry is bold text instead of a link when it matches the current filter, and only a single
// filter matches, so a query carrying both a state and a punctuality highlights nothing. Each href
// is a bare query with just its one filter, so picking one starts again from the first page and
// drops the other filter.
QString filterLinks(const PageQuery &query)
{
    const auto link = [&](const QString &label, const QByteArray &filter, bool current) {
        if (current)
            return QStringLiteral("<b>%1</b>").arg(label);
        return QStringLiteral("<a href=\"?%1\">%2</a>").arg(QString::fromLatin1(filter), label);
    };
    const BranchFilter &f = query.filter;
    QStringList links{link(QStringLiteral("Todas"), "", f.state.isEmpty() && f.punctuality.isEmpty())};
    for (const Punctuality p : {Punctuality::Down, Punctuality::Late, Punctuality::OnTime}) {
        const QString code = punctualityCode(p);
        links << link(punctualityLabel(p), "puntualidad=" + code.toLatin1(), f.state.isEmpty() && f.punctuality == code);
    }
    for (const QString &state : {BranchState::Pending, BranchState::Blocked, BranchState::Authorized})
        links << link(stateLabel(state), "estado=" + state.toLatin1(), f.punctuality.isEmpty() && f.state == state);
    return QStringLiteral("<p class=\"filtro\">Mostrar: %1</p>").arg(links.join(QStringLiteral(" · ")));
}

// Shown above and below the table. The first-page link appears once the cursor has left the start
// (a group past 0 or an id to continue after), the next link only when more rows follow, built
// from the cursor where this page ended. On a lone page it returns empty and adds nothing.
QString pageLinks(const DashboardData &data)
{
    QStringList links;
    if (data.query.cursor.group > 0 || !data.query.cursor.afterId.isEmpty())
        links << QStringLiteral("<a href=\"?%1\">Primera página</a>").arg(QString::fromLatin1(firstPageQuery(data.query)));
    // The next query is HTML-escaped before it goes into the href attribute.
    if (data.more)
        links << QStringLiteral("<a href=\"?%1\">Siguiente</a>")
                     .arg(htmlEscape(QString::fromLatin1(nextPageQuery(data.query, data.last))));
    if (links.isEmpty())
        return {};
    return QStringLiteral("<p class=\"paginas\">%1</p>").arg(links.join(QStringLiteral(" · ")));
}

// Empty for an on-time branch, whose since value is 0.
QString sinceText(const BranchView &view)
{
    if (view.lateOrDownSinceMs == 0)
        return {};
    return QStringLiteral("desde %1").arg(readableUtc(view.lateOrDownSinceMs));
}

// Action buttons appear only for a signed-in admin and depend on the state: an authorized branch
// gets only Bloquear, a blocked one Aprobar and Borrar, any other state all three.
QString dashboardRow(const BranchView &view, AdminMode mode)
{
    const Branch &b = view.branch;
    const QString code = punctualityCode(view.punctuality);
    QString actions;
    if (mode == AdminMode::SignedIn) {
        if (b.state != BranchState::Authorized)
            actions += actionForm(QStringLiteral("aprobar"), b.id, QStringLiteral("Aprobar"));
        if (b.state != BranchState::Blocked)
            actions += actionForm(QStringLiteral("bloquear"), b.id, QStringLiteral("Bloquear"));
        if (b.state != BranchState::Authorized)
            actions += actionForm(QStringLiteral("borrar"), b.id, QStringLiteral("Borrar"));
    }
    // The row class is the punctuality code and the state cell's class the raw state, both feeding
    // the style rules.
    QString row = QStringLiteral("<tr class=\"%1\"><td>%2</td><td class=\"s-%3\">%4</td>")
                      .arg(code, htmlEscape(b.id), htmlEscape(b.state), htmlEscape(stateLabel(b.state)));
    // Chained arg calls fill the lowest placeholders left: the first fills %1 and %2, the count
    // then takes %3, and the last pair %4 and %5.
    row += QStringLiteral("<td>%1</td><td>%2</td><td class=\"num\">%3</td><td class=\"p\">%4</td><td>%5</td>")
               .arg(htmlEscape(readableUtc(b.lastCheckinMs)), elapsedText(view.secondsSince))
               .arg(b.checkins)
               .arg(punctualityLabel(view.punctuality), sinceText(view));
    row += QStringLiteral("<td>%1</td><td>%2</td></tr>\n").arg(htmlEscape(b.lastAddress), actions);
    return row;
}

// Machine-facing fields: ISO UTC stamps and the punctuality code, with puntualidadDesde as JSON
// null for an on-time branch instead of an epoch-zero stamp.
QJsonObject branchJson(const BranchView &view)
{
    const Branch &b = view.branch;
    return QJsonObject{
        {QStringLiteral("sucursal"), b.id},
        {QStringLiteral("estado"), b.state},
        {QStringLiteral("puntualidad"), punctualityCode(view.punctuality)},
        {QStringLiteral("primerRegistro"), isoUtc(b.firstCheckinMs)},
        {QStringLiteral("ultimoRegistro"), isoUtc(b.lastCheckinMs)},
        {QStringLiteral("segundosDesdeUltimo"), view.secondsSince},
        {QStringLiteral("puntualidadDesde"), view.lateOrDownSinceMs ? QJsonValue(isoUtc(view.lateOrDownSinceMs)) : QJsonValue()},
        {QStringLiteral("registros"), b.checkins},
        {QStringLiteral("direccion"), b.lastAddress},
    };
}

} // namespace

// Qt's toHtmlEscaped covers less-than, greater-than, ampersand and double quote; the single quote
// is added so the result also holds inside single-quoted attributes.
QString htmlEscape(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Shows only the two largest units and truncates the rest: 192 gives 3 min 12 s; 3725 gives 1 h 2
// min (3725 / 3600 = 1, the 125 s left make 2 min); 97200 gives 1 d 3 h. Negative input takes the
// first branch unchanged.
QString elapsedText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

// The id and state are escaped so the page renders them as their original text; the date needs no
// escaping, being an ISO stamp.
QByteArray checkinReplyPage(const QString &branchId, const QString &state, qint64 nowMs)
{
    QString page = pageHead(QStringLiteral("Sucursal"), 0);
    page += QStringLiteral("</head><body><pre>")
            + ReplyContract::lines({{QStringLiteral("SUCURSAL"), htmlEscape(branchId)},
                                    {QStringLiteral("ESTADO"), htmlEscape(state)},
                                    {QStringLiteral("FECHA"), isoUtc(nowMs)}})
            + QStringLiteral("</pre></body></html>\n");
    return page.toUtf8();
}

QByteArray checkinErrorPage(const QString &reason)
{
    QString page = pageHead(QStringLiteral("Sucursal"), 0);
    page += QStringLiteral("</head><body><pre>") + ReplyContract::lines({{QStringLiteral("ERROR"), htmlEscape(reason)}})
            + QStringLiteral("</pre></body></html>\n");
    return page.toUtf8();
}

QByteArray messagePage(const QString &title, const QString &message)
{
    QString page = pageHead(title, 0);
    page += QStringLiteral("</head><body><h1>%1</h1><p>%2</p></body></html>\n")
                .arg(htmlEscape(title), htmlEscape(message));
    return page.toUtf8();
}

// Every branch is classified against the same nowMs. The since value is the first millisecond at
// which the class holds: late means elapsed > 161070, so a branch last seen at t became late at t
// + 161071; down means elapsed >= 600000, so t + 600000. Elapsed seconds floor at 0 for future
// stamps and truncate, so 1999 ms shows as 1 s.
QList<BranchView> branchViews(const QList<Branch> &branches, qint64 nowMs)
{
    QList<BranchView> views;
    views.reserve(branches.size());
    for (const Branch &b : branches) {
        const Punctuality punctuality = classifyPunctuality(b.lastCheckinMs, nowMs);
        const qint64 since = punctuality == Punctuality::Down ? b.lastCheckinMs + PunctualityRules::DownAfterMs
                             : punctuality == Punctuality::Late ? b.lastCheckinMs + PunctualityRules::LateAfterMs + 1
                                                                : 0;
        views.append(BranchView{b, punctuality, qMax<qint64>(0, nowMs - b.lastCheckinMs) / 1000, since});
    }
    return views;
}

// Layout: admin bar, a stale-data warning when staleSeconds is 0 or more, the summary, filter and
// page links, the table, the page links again and a footer with the thresholds. LateAfterMs 161070
// becomes 161 s and reads 2 min 41 s; DownAfterMs gives 10 min 0 s.
QByteArray dashboardPage(const DashboardData &data, qint64 nowMs, AdminMode mode)
{
    QString page = pageHead(QStringLiteral("Sucursales — QvCentral"), 30);
    page += QString::fromLatin1(DashboardStyle);
    page += QStringLiteral("</head><body><h1>Sucursales</h1>");
    page += adminBar(mode);
    if (data.staleSeconds >= 0)
        page += QStringLiteral("<p class=\"aviso-bd\">La base de datos no responde: estos datos son de hace %1.</p>")
                    .arg(elapsedText(data.staleSeconds));
    page += summaryLine(data.summary);
    page += filterLinks(data.query);
    page += pageLinks(data);
    page += QStringLiteral("<table><thead><tr><th>Sucursal</th><th>Estado</th><th>Último registro</th>"
                           "<th>Hace</th><th>Registros</th><th>Puntualidad</th><th></th>"
                           "<th>Dirección</th><th></th></tr></thead><tbody>\n");
    for (const BranchView &view : data.views)
        page += dashboardRow(view, mode);
    page += QStringLiteral("</tbody></table>") + pageLinks(data);
    page += QStringLiteral("<p class=\"aviso\">Actualizado %1. La página se actualiza sola "
                           "cada 30 s. Retrasada: sin registro en más de %2; caída: sin registro en %3.</p>"
                           "</body></html>\n")
                .arg(readableUtc(nowMs), elapsedText(PunctualityRules::LateAfterMs / 1000),
                     elapsedText(PunctualityRules::DownAfterMs / 1000));
    return page.toUtf8();
}

// Same title and style as the dashboard, with no refresh tag and no branch data, only the sign-in
// form.
QByteArray signInPage()
{
    QString page = pageHead(QStringLiteral("Sucursales — QvCentral"), 0);
    page += QString::fromLatin1(DashboardStyle);
    page += QStringLiteral("</head><body><h1>Sucursales</h1><p>Hace falta la clave de administrador para ver "
                           "las sucursales.</p>");
    page += QString::fromLatin1(SignInForm) + QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

// Posts back to the same borrar action as the dashboard's button, adding a hidden confirmar=si
// field; the escaped id also appears in the question.
QByteArray confirmRemovalPage(const QString &branchId)
{
    QString page = pageHead(QStringLiteral("Borrar sucursal — QvCentral"), 0);
    page += QString::fromLatin1(DashboardStyle);
    page += QStringLiteral("</head><body><h1>Borrar sucursal</h1><p>¿Borrar la sucursal %1? Si vuelve a registrarse, "
                           "aparecerá de nuevo como pendiente.</p>")
                .arg(htmlEscape(branchId));
    page += actionForm(QStringLiteral("borrar"), branchId, QStringLiteral("Borrar"),
                       QStringLiteral("<input type=\"hidden\" name=\"confirmar\" value=\"si\">"));
    page += QStringLiteral("<a href=\"/admin/sucursales\">Volver</a></body></html>\n");
    return page.toUtf8();
}

// Compact JSON with the generation time, the total passed in (not the number of views on this
// page) and the branches in the order given. The siguiente key is left out entirely when nextQuery
// is empty, which marks the last page.
QByteArray branchesJson(const QList<BranchView> &views, qint64 nowMs, qint64 total, const QByteArray &nextQuery)
{
    QJsonArray list;
    for (const BranchView &view : views)
        list.append(branchJson(view));
    QJsonObject root{{QStringLiteral("generado"), isoUtc(nowMs)},
                     {QStringLiteral("total"), total},
                     {QStringLiteral("sucursales"), list}};
    if (!nextQuery.isEmpty())
        root.insert(QStringLiteral("siguiente"), QStringLiteral("/api/sucursales?") + QString::fromLatin1(nextQuery));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Prometheus text exposition format: a HELP and a TYPE line before each metric's samples. The
// database flag and the process's two counters always come first; with a null summary the text
// stops after those three.
QByteArray metricsText(const BranchSummary *summary, qint64 acceptedCheckins, qint64 failedCheckins, bool databaseUp)
{
    QString text;
    text += QStringLiteral("# HELP qvcentral_database_up Whether the database answered this process's last statement.\n"
                           "# TYPE qvcentral_database_up gauge\n"
                           "qvcentral_database_up %1\n").arg(databaseUp ? 1 : 0);
    text += QStringLiteral("# HELP qvcentral_checkins_total Check-ins recorded by this process.\n"
                           "# TYPE qvcentral_checkins_total counter\n"
                           "qvcentral_checkins_total %1\n").arg(acceptedCheckins);
    text += QStringLiteral("# HELP qvcentral_checkins_failed_total Check-ins refused with 503 because the database failed.\n"
                           "# TYPE qvcentral_checkins_failed_total counter\n"
                           "qvcentral_checkins_failed_total %1\n").arg(failedCheckins);
    if (!summary)
        return text.toUtf8();
    text += QStringLiteral("# HELP qvcentral_checkins_stored Check-ins stored in the database, every instance together.\n"
                           "# TYPE qvcentral_checkins_stored gauge\n"
                           "qvcentral_checkins_stored %1\n").arg(summary->storedCheckins);
    // Listed by name, as before: AUTORIZADA, BLOQUEADA, PENDIENTE.
    text += QStringLiteral("# HELP qvcentral_branches Branches by state.\n# TYPE qvcentral_branches gauge\n");
    // Index 2 prints AUTORIZADA, 1 BLOQUEADA and 0 PENDIENTE, with withState taking the same
    // index.
    for (const int state : {2, 1, 0}) {
        text += QStringLiteral("qvcentral_branches{estado=\"%1\"} %2\n")
                    .arg(statesInDashboardOrder()[state])
                    .arg(summary->withState(state));
    }
    text += QStringLiteral("# HELP qvcentral_branches_punctuality Branches on time, late or down.\n"
                           "# TYPE qvcentral_branches_punctuality gauge\n");
    // Each punctuality is paired with its rank in the summary's counts, listed so the codes come
    // out as AL_DIA, CAIDA, RETRASADA.
    const std::pair<Punctuality, int> byName[] = {{Punctuality::OnTime, 2}, {Punctuality::Down, 0}, {Punctuality::Late, 1}};
    for (const auto &[punctuality, rank] : byName) {
        text += QStringLiteral("qvcentral_branches_punctuality{puntualidad=\"%1\"} %2\n")
                    .arg(punctualityCode(punctuality))
                    .arg(summary->withPunctuality(rank));
    }
    text += QStringLiteral("# HELP qvcentral_authorized_branches_punctuality Authorized branches on time, late or down.\n"
                           "# TYPE qvcentral_authorized_branches_punctuality gauge\n");
    // Column 2 of counts is state index 2, AUTORIZADA in the loop above, so each punctuality is
    // counted among authorized branches only.
    for (const auto &[punctuality, rank] : byName) {
        text += QStringLiteral("qvcentral_authorized_branches_punctuality{puntualidad=\"%1\"} %2\n")
                    .arg(punctualityCode(punctuality))
                    .arg(summary->counts[rank][2]);
    }
    return text.toUtf8();
}
