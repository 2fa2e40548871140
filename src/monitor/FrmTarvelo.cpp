/*
 * Builds and runs the monitor window. It loads the settings into fields, points the embedded
 * browser at a report address built from them, refreshes on a timer and logs each refresh time. A
 * field is stored when the focus leaves it for another control of this window; changing the
 * interval restarts the timer and changing the address navigates again. Two seconds after each
 * navigation it may write the page text to a connection-state file, when the command line asks for
 * it. Form_Unload runs once and sets m_unloaded, so late callbacks do nothing, then emits
 * programEnded.
 */
#include "FrmTarvelo.h"

#include "AtomicFile.h"
#include "Browser.h"
#include "ErrorSteps.h"
#include "Espera.h"
#include "MonitorLogic.h"
#include "SettingsStore.h"
#include "SystemServices.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

using namespace MonitorLogic;

namespace {
// Every field setting is read and written under this application and section of the SettingsStore.
const QString SettingsApplication = QStringLiteral("tarvelo");
const QString SettingsSection = QStringLiteral("ip");
const QString OperatorTitle = QStringLiteral("Aviso al operador");

QString readSetting(const QString &key, const QString &defaultValue)
{
    return SettingsStore::instance().ReadSetting(SettingsApplication, SettingsSection, key, defaultValue);
}

// The integrity check failed: the program ends here, running no more of its own code.
[[noreturn]] void endProgramAtOnce()
{
    // std::_Exit skips atexit handlers and stream flushing, so the C streams are flushed by hand
    // first.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}
} // namespace

FrmTarvelo::FrmTarvelo(const QString &commandLine, QWidget *parent)
    : QWidget(parent)
    , m_commandLine(commandLine)
    , m_programFolder(QCoreApplication::applicationDirPath())
{
    setObjectName(QStringLiteral("FrmTarvelo"));
    setWindowTitle(QStringLiteral("Tarvelar"));
    setWindowIcon(QIcon(QStringLiteral(":/monitor/tarvelo.png")));
    // Must come before the connects below, because Timer1, the buttons and m_browser are created
    // there.
    createControls();

    // Focus changes anywhere in the application reach onFocusChanged, which keeps only moves
    // within this window.
    connect(qApp, &QApplication::focusChanged, this, &FrmTarvelo::onFocusChanged);
    connect(Timer1, &QTimer::timeout, this, &FrmTarvelo::Timer1_Timer);
    connect(CmdActualizar, &QToolButton::clicked, this, &FrmTarvelo::CmdActualizar_Click);
    connect(CmdCerrar, &QToolButton::clicked, this, &FrmTarvelo::CmdCerrar_Click);
    connect(ChkEjecutar, &QCheckBox::clicked, this, &FrmTarvelo::ChkEjecutar_Click);
    connect(m_browser, &WBrowser::StatusTextChange, this, &FrmTarvelo::WBrowser_StatusTextChange);
    connect(m_browser, &WBrowser::NavigateComplete2, this, &FrmTarvelo::WBrowser_NavigateComplete2);
}

FrmTarvelo::~FrmTarvelo()
{
    // QWidget's destructor still moves the focus and may deliver browser events: this part of
    // the window is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
    m_browser->disconnect(this);
}

void FrmTarvelo::place(QWidget *control, int left, int top, int width, int height)
{
    // Places are given in twips and converted with the window's horizontal DPI.
    control->setGeometry(twipsRect(left, top, width, height, logicalDpiX()));
}

void FrmTarvelo::createControls()
{
    const auto named = [](QWidget *control, const char *name) {
        control->setObjectName(QLatin1String(name));
        return control;
    };
    const double dpi = logicalDpiX();
    // The window has a fixed size, so the fixed twips places below never have to follow a resize.
    setFixedSize(twipsToPixels(8895, dpi), twipsToPixels(2730, dpi));
    // The layout was drawn for a narrow 8-point sans: the captions fit their places only so.
    QFont small = font();
    // Families later in the list are used when the earlier ones are not installed.
    small.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    small.setPointSize(8);
    setFont(small);

    Frame1 = new QGroupBox(QStringLiteral("Configuración"), this);
    place(named(Frame1, "Frame1"), 0, 0, 4335, 2655);
    Label1_0 = new QLabel(QStringLiteral("Base de Datos a Informar"), Frame1);
    place(named(Label1_0, "Label1_0"), 120, 360, 2055, 255);
    TxtBase = new QLineEdit(Frame1);
    place(named(TxtBase, "TxtBase"), 2280, 360, 1935, 285);
    Label1_1 = new QLabel(QStringLiteral("Servidor a Informar"), Frame1);
    place(named(Label1_1, "Label1_1"), 120, 720, 2055, 255);
    TxtServidor = new QLineEdit(Frame1);
    place(named(TxtServidor, "TxtServidor"), 2280, 720, 1935, 285);
    Label2 = new QLabel(QStringLiteral("Intervalo de actualización"), Frame1);
    place(named(Label2, "Label2"), 120, 1080, 2055, 255);
    TxtIntervalo = new QLineEdit(Frame1);
    place(named(TxtIntervalo, "TxtIntervalo"), 2280, 1080, 495, 285);
    Label3 = new QLabel(QStringLiteral("Segundos"), Frame1);
    place(named(Label3, "Label3"), 2880, 1080, 1215, 255);
    ChkEjecutar = new QCheckBox(QStringLiteral("&Ejecutar al Iniciar Windows"), Frame1);
    place(named(ChkEjecutar, "ChkEjecutar"), 120, 1440, 2655, 255);
    List1 = new QListWidget(Frame1);
    place(named(List1, "List1"), 0, 1800, 4335, 645);
    // Timer1 gets no interval here; VerIntervalo starts or stops it from the interval field.
    Timer1 = new QTimer(Frame1);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    CmdActualizar = new QToolButton(this);
    place(named(CmdActualizar, "CmdActualizar"), 4440, 0, 975, 615);
    CmdActualizar->setText(QStringLiteral("Actualizar"));
    CmdActualizar->setIcon(QIcon(QStringLiteral(":/monitor/actualizar.png")));
    CmdActualizar->setIconSize(QSize(16, 16));
    CmdActualizar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    CmdCerrar = new QToolButton(this);
    place(named(CmdCerrar, "CmdCerrar"), 5400, 0, 975, 615);
    CmdCerrar->setIcon(QIcon(QStringLiteral(":/monitor/cerrar.png")));
    CmdCerrar->setIconSize(QSize(24, 24));
    CmdCerrar->setToolTip(QStringLiteral("Cerrar"));
    for (QToolButton *button : {CmdActualizar, CmdCerrar}) {
        // A click takes the focus first, so the field being edited is stored before the click.
        button->setFocusPolicy(Qt::StrongFocus);
        // Space presses a focused tool button; Enter must too, as on any button of the suite.
        button->installEventFilter(this);
    }

    TxtDireccion = new QLineEdit(this);
    place(named(TxtDireccion, "TxtDireccion"), 4440, 600, 4455, 285);
    TxtDireccion->setToolTip(addressExample());
    LblStatus = new QLabel(this);
    place(named(LblStatus, "LblStatus"), 4440, 960, 4455, 255);
    m_browser = new WBrowser(this);
    place(named(m_browser, "WBrowser"), 4440, 1200, 4455, 1455);
}

void FrmTarvelo::Form_Load()
{
    // A default is used when the store has no value. The interval is kept under the key Minutos,
    // although the field's label says seconds and its default is DefaultIntervalSeconds.
    TxtBase->setText(readSetting(QStringLiteral("Base"), QStringLiteral("ORBEL")));
    TxtServidor->setText(readSetting(QStringLiteral("Server"), QStringLiteral("REDODARA")));
    TxtIntervalo->setText(readSetting(QStringLiteral("Minutos"), QString::number(DefaultIntervalSeconds)));
    TxtDireccion->setText(readSetting(QStringLiteral("Host"), defaultReportAddress()));
    // Shows the start of a long address instead of its end.
    TxtDireccion->setCursorPosition(0);
    // The reply size limit is set before the first navigation below.
    m_browser->setReplySizeLimit(replyLimitFromText(readSetting(QStringLiteral("LimiteRespuestaKB"), QString())));
    // The timer is set up before navigating, so the first refresh is counted from load.
    VerIntervalo();
    // The browser shows no theater mode of its own: nothing to switch off.
    Navegar();
}

void FrmTarvelo::VerIntervalo()
{
    // The text is parsed with the current locale. A period of zero or less stops the timer, so no
    // refresh runs until a valid interval is entered.
    const IntervalPeriod period = intervalFromText(TxtIntervalo->text(), QLocale());
    m_intervalSeconds = period.seconds;
    m_timerPeriodMs = period.periodMs;
    if (m_timerPeriodMs > 0)
        Timer1->start(m_timerPeriodMs);
    else
        Timer1->stop();
}

void FrmTarvelo::Navegar()
{
    // The address is built from the three fields as they are now. Editing only the base or the
    // server does not navigate again; a change to the address field, or the next load, does.
    m_browser->Navigate(reportRequestAddress(TxtDireccion->text(), TxtServidor->text(), TxtBase->text()));
}

void FrmTarvelo::onFocusChanged(QWidget *old, QWidget *now)
{
    // A field is validated when the focus goes to another control of this window, not when
    // the window loses the focus or closes.
    if (m_unloaded || !old || !now || old->window() != this || now->window() != this)
        return;
    // The validators ignore cancel, so the focus is never held back.
    bool cancel = false;
    if (old == TxtBase)
        TxtBase_Validate(cancel);
    else if (old == TxtServidor)
        TxtServidor_Validate(cancel);
    else if (old == TxtIntervalo)
        TxtIntervalo_Validate(cancel);
    else if (old == TxtDireccion)
        TxtDireccion_Validate(cancel);
}

bool FrmTarvelo::eventFilter(QObject *watched, QEvent *event)
{
    // Only the two tool buttons are handled; other objects and keys go on as usual.
    if (event->type() == QEvent::KeyPress && (watched == CmdActualizar || watched == CmdCerrar)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            static_cast<QToolButton *>(watched)->click();
            // Consuming the key keeps the button from also receiving the press.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FrmTarvelo::storeSetting(const QString &key, const QString &value)
{
    // The field keeps working with what was typed even when the store cannot be written; the
    // operator reads why in the status line, nothing modal stops the monitor.
    try {
        SettingsStore::instance().WriteSetting(SettingsApplication, SettingsSection, key, value);
    } catch (...) {
        LblStatus->setText(QStringLiteral("No se pudo guardar «%1»: %2").arg(key, VbError::fromCurrentException().description()));
    }
}

void FrmTarvelo::TxtBase_Validate(bool &)
{
    storeSetting(QStringLiteral("Base"), TxtBase->text());
}

void FrmTarvelo::TxtServidor_Validate(bool &)
{
    storeSetting(QStringLiteral("Server"), TxtServidor->text());
}

void FrmTarvelo::TxtIntervalo_Validate(bool &)
{
    storeSetting(QStringLiteral("Minutos"), TxtIntervalo->text());
    VerIntervalo();
}

void FrmTarvelo::TxtDireccion_Validate(bool &)
{
    storeSetting(QStringLiteral("Host"), TxtDireccion->text());
    Navegar();
}

void FrmTarvelo::CmdActualizar_Click()
{
    // Refresh, log entry and repaint are given as separate steps. repaint draws the new log entry
    // at once rather than at the next paint.
    runSkippingFailures({
        [&] { m_browser->Refresh(); },
        [&] { addToLog(timeOfDayText(QTime::currentTime(), QLocale())); },
        [&] { List1->repaint(); },
    });
}

void FrmTarvelo::addToLog(const QString &time)
{
    List1->addItem(time);
    // The log keeps at most MaxLogEntries times and drops the oldest first. takeItem hands the
    // item back to the caller, which is why it is deleted here.
    while (List1->count() > MaxLogEntries)
        delete List1->takeItem(0);
    // The newest time in view: the operator sees the refreshes going on.
    List1->scrollToBottom();
}

void FrmTarvelo::Timer1_Timer()
{
    // A timer tick does exactly what the button does.
    CmdActualizar_Click();
}

void FrmTarvelo::WBrowser_StatusTextChange(const QString &text)
{
    LblStatus->setText(text);
}

void FrmTarvelo::WBrowser_NavigateComplete2()
{
    // The wait is tied to this window, so a destroyed window never reads the reply. The m_unloaded
    // check covers a window that is closed but still exists.
    Espera(2, this, [this] { readReply(); });
}

void FrmTarvelo::readReply()
{
    if (m_unloaded)
        return;
    // replyHandled is emitted on every path that is not stopped by unloading, whether or not the
    // reply is recorded.
    if (!recordsReplies(m_commandLine)) {
        emit replyHandled();
        return;
    }
    // The page hands its text over later: record it then, unless the program has ended.
    m_browser->documentText(this, [this](const QString &reply) {
        if (m_unloaded)
            return;
        // A blank page writes nothing, so the last recorded state stays as it was.
        if (!reply.trimmed().isEmpty())
            GrabaEstadoConn(reply);
        emit replyHandled();
    });
}

void FrmTarvelo::GrabaEstadoConn(const QString &Contenido)
{
    runSkippingFailures({[&] {
        // The path is built from TEMP, the program folder and the command line. The file's
        // contents are replaced with the reply as formatted by connectionStateContents.
        const QString path = connectionStatePath(tempVariable(QProcessEnvironment::systemEnvironment()),
                                                 m_programFolder, m_commandLine);
        replaceFileContents(path, connectionStateContents(Contenido));
    }});
}

void FrmTarvelo::ChkEjecutar_Click()
{
    AccionaMonitor();
}

void FrmTarvelo::AccionaMonitor()
{
    QString path;
    QString command;
    runReportingFailures(OperatorTitle, {
        [&] { path = monitorExecutablePath(m_programFolder); },
        [&] {
            // When the monitor executable exists, the steps go on. When it does not, the operator
            // is told and the process ends at once.
            if (QFileInfo(path).isFile())
                return;
            UiServices::dialogs().showMessage(
                OperatorDialogs::Icon::Critical, QStringLiteral("Aviso al operador!!!"),
                QStringLiteral("Error en la integridad de los archivos del Sistema (Tarvelo), comuniquese con  soporte tecnico!!!"));
            // This call never returns, so no startup entry is written for a missing program.
            endProgramAtOnce();
        },
        [&] { command = startupCommand(path, m_commandLine); },
        [&] {
            SystemServices &system = SystemServices::instance();
            const QVariant scope = system.StartupEntryScope();
            bool isNumber = false;
            // The scope must read as an integer; anything else stops with a type mismatch before
            // the entry is written.
            const qint32 scopeNumber = scope.toInt(&isNumber);
            if (!isNumber)
                throw VbError::typeMismatch();
            // When the box is unchecked, an empty command is written for the entry named Tarvelo.
            system.SetStartupEntry(scopeNumber, QString(), QStringLiteral("Tarvelo"),
                                   ChkEjecutar->isChecked() ? command : QString(), system.StartupEntryValueKind());
        },
        [&] {
            SystemServices &system = SystemServices::instance();
            const bool checked = ChkEjecutar->isChecked();
            const QString part1 = system.StationIdPart1();
            const QString section = stationSection(part1, system.StationIdPart2());
            // The check box state is also stored for this station, as "1" or "0" under QvTarvelo,
            // in a section built from the two parts of the station id.
            SettingsStore::instance().WriteSetting(QStringLiteral("DE000re.INI"), section, QStringLiteral("QvTarvelo"),
                                                   checked ? QStringLiteral("1") : QStringLiteral("0"));
        },
    });
}

void FrmTarvelo::CmdCerrar_Click()
{
    bool cancel = false;
    // Form_Unload ignores cancel, so Cerrar always unloads.
    Form_Unload(cancel);
}

void FrmTarvelo::closeEvent(QCloseEvent *event)
{
    bool cancel = false;
    Form_Unload(cancel);
    // The close is always accepted; the window cannot refuse it.
    event->accept();
}

void FrmTarvelo::Form_Unload(bool &)
{
    if (m_unloaded)
        return;
    // The flag is set before close() so that the closeEvent it sends returns at the guard above.
    // It also makes pending reply reads and focus validation do nothing from here on.
    m_unloaded = true;
    runSkippingFailures({
        [&] { Timer1->stop(); },
        [&] { m_browser->disconnect(this); },
        [&] { close(); },
    });
    // Emitted only once, after the window has been asked to close.
    emit programEnded();
}
