#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class QToolButton;
class WBrowser;

// The monitor window: the four settings, the refresh timer, the publish cycle through the
// browser and the start-with-the-session check box.
class FrmTarvelo : public QWidget
{
    Q_OBJECT

public:
    // `commandLine`: the arguments after the program's name, joined by single blanks.
    explicit FrmTarvelo(const QString &commandLine, QWidget *parent = nullptr);
    ~FrmTarvelo() override;

    // Reads the settings, applies the interval and sends the first report request.
    void Form_Load();

    // The folder the monitor looks for its own executable in (and writes the connection-state
    // file in when "temp" is not set); the program's folder unless set.
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }
    qint32 intervalSeconds() const { return m_intervalSeconds; }
    qint32 timerPeriodMs() const { return m_timerPeriodMs; }

signals:
    // The window has been unloaded: the program ends.
    void programEnded();
    // A completed navigation has been handled to its end: waited for, read, recorded.
    void replyHandled();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void place(QWidget *control, int left, int top, int width, int height);
    void onFocusChanged(QWidget *old, QWidget *now);

    void VerIntervalo();
    void Navegar();
    void GrabaEstadoConn(const QString &Contenido);
    void AccionaMonitor();
    void storeSetting(const QString &key, const QString &value);

    void TxtBase_Validate(bool &cancel);
    void TxtServidor_Validate(bool &cancel);
    void TxtIntervalo_Validate(bool &cancel);
    void TxtDireccion_Validate(bool &cancel);
    void CmdActualizar_Click();
    void addToLog(const QString &time);
    void CmdCerrar_Click();
    void ChkEjecutar_Click();
    void Timer1_Timer();
    void WBrowser_StatusTextChange(const QString &text);
    void WBrowser_NavigateComplete2();
    void readReply();
    void Form_Unload(bool &cancel);

    QString m_commandLine;
    QString m_programFolder;
    qint32 m_intervalSeconds = 0;
    qint32 m_timerPeriodMs = 0;
    bool m_unloaded = false;

    QGroupBox *Frame1 = nullptr;
    QLabel *Label1_0 = nullptr;
    QLineEdit *TxtBase = nullptr;
    QLabel *Label1_1 = nullptr;
    QLineEdit *TxtServidor = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *TxtIntervalo = nullptr;
    QLabel *Label3 = nullptr;
    QCheckBox *ChkEjecutar = nullptr;
    QListWidget *List1 = nullptr;
    QTimer *Timer1 = nullptr;
    QToolButton *CmdActualizar = nullptr;
    QToolButton *CmdCerrar = nullptr;
    QLineEdit *TxtDireccion = nullptr;
    QLabel *LblStatus = nullptr;
    WBrowser *m_browser = nullptr; // WBrowser
};
