#include "Browser.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

WBrowser::WBrowser(QWidget *parent)
    : QWidget(parent)
    , m_view(new QWebEngineView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    QWebEngineSettings *settings = m_view->settings();
    // Chromium's own error pages are English and would be read as a reply; the status text
    // reports a failure instead.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    connect(m_view, &QWebEngineView::loadProgress, this, &WBrowser::onLoadProgress);
    connect(m_view->page(), &QWebEnginePage::linkHovered, this, &WBrowser::onLinkHovered);
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, &WBrowser::onLoadingChanged);
}

QString WBrowser::refusalReason(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("Dirección rechazada, no es una dirección web: %1").arg(address);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return QStringLiteral("Dirección rechazada, solo se admiten direcciones http y https: %1").arg(address);
    if (url.host().isEmpty())
        return QStringLiteral("Dirección rechazada, falta el servidor: %1").arg(address);
    return {};
}

void WBrowser::Navigate(const QString &address)
{
    m_requested = address;
    const QString refusal = refusalReason(address);
    if (!refusal.isEmpty()) {
        m_lastLoadFailed = true;
        setStatus(refusal);
        emit NavigateError(QUrl(address), refusal);
        return;
    }
    m_lastLoadFailed = false;
    m_view->load(QUrl(address, QUrl::TolerantMode));
}

void WBrowser::Refresh()
{
    // A page that never loaded has nothing to reload: ask for the address again.
    if (m_lastLoadFailed || m_view->url().isEmpty()) {
        if (!m_requested.isEmpty())
            Navigate(m_requested);
        return;
    }
    m_view->reload();
}

void WBrowser::documentText(QObject *context, std::function<void(const QString &)> receiver)
{
    const QPointer<QObject> alive(context);
    m_view->page()->toPlainText([alive, receiver = std::move(receiver)](const QString &text) {
        if (alive)
            receiver(text);
    });
}

void WBrowser::setStatus(const QString &text)
{
    m_statusText = text;
    emit StatusTextChange(text);
}

void WBrowser::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        setStatus(QStringLiteral("Conectando con %1…").arg(m_requested));
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_lastLoadFailed = false;
        setStatus(QStringLiteral("Listo"));
        emit NavigateComplete2(info.url());
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        m_lastLoadFailed = true;
        // A reply with an HTTP error status fails too: the server did not take the report.
        const QString failure = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
            ? QStringLiteral("No se pudo cargar la página (respuesta HTTP %1): %2").arg(info.errorCode()).arg(m_requested)
            : QStringLiteral("No se pudo cargar la página: %1").arg(m_requested);
        setStatus(failure);
        emit NavigateError(info.url(), failure);
        // A reply came all the same, and its own page is on show now: it is read and recorded
        // like any other. Without a reply the page before stays on show, which is no reply.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            emit NavigateComplete2(info.url());
        break;
    }
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Overtaken by a newer request: that one reports.
        break;
    }
}

void WBrowser::onLoadProgress(int percent)
{
    if (percent > 0 && percent < 100)
        setStatus(QStringLiteral("Cargando la página (%1 %)…").arg(percent));
}

void WBrowser::onLinkHovered(const QString &link)
{
    // Pointing at a link names it; leaving it shows the last status again.
    emit StatusTextChange(link.isEmpty() ? m_statusText : QStringLiteral("Vínculo: %1").arg(link));
}
