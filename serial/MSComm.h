// CMSComm: the serial control of the main window, a property interface over QSerialPort.
#pragma once

#include <QByteArray>
#include <QObject>
#include "serial/SerialPort.h"
#include <QString>
#include <QTimer>
#include <cstdint>
#include <stdexcept>

#include "serial/SerialSettings.h"

// A property call that the control refuses. Carries a description for the user.
class CCommException : public std::runtime_error {
public:
    explicit CCommException(const QString& strDescription)
        : std::runtime_error(strDescription.toStdString()), m_strDescription(strDescription) {}
    const QString& Description() const { return m_strDescription; }

private:
    QString m_strDescription;
};

// CommEvent values.
enum : short {
    comEvReceive = 2,
    // The port failed under us (device unplugged, line hung up, write failed), or a closed
    // port's device stopped taking the output it still had to drain; it is closed.
    comEventPortLost = 1100,
};

// Property accessors follow the control's names; every refused call throws CCommException.
// OnComm is emitted on the thread that owns the object (the UI thread).
class CMSComm : public QObject {
    Q_OBJECT
public:
    explicit CMSComm(QObject* pParent = nullptr);
    ~CMSComm() override;

    short GetCommPort() const { return m_nCommPort; }
    void SetCommPort(short nPort);
    // A device path to open instead of the port number's device (pixlane-cli --device);
    // empty goes back to the number.
    QString GetCommDevice() const { return m_strCommDevice; }
    void SetCommDevice(const QString& strDevice);

    bool GetPortOpen() const;
    void SetPortOpen(bool bOpen);

    QString GetSettings() const { return FormatSerialSettings(m_settings); }
    void SetSettings(const QString& strSettings);

    long GetInputMode() const { return m_nInputMode; }
    void SetInputMode(long nMode);

    short GetRThreshold() const { return m_nRThreshold; }
    void SetRThreshold(short nThreshold);

    short GetInputLen() const { return m_nInputLen; }
    void SetInputLen(short nLen);

    // Takes the waiting bytes (all of them when InputLen is 0) out of the control.
    QByteArray GetInput();
    // Queues bytes for transmission; they drain while the event loop runs.
    void SetOutput(const QByteArray& bytes);

    short GetCommEvent() const { return m_nCommEvent; }

    // Bytes handed to Output that have not reached the line yet, also while a closed port
    // still drains them.
    qint64 PendingOutput() const;
    // How long PendingOutput takes on the line at the set baud rate and character frame.
    qint64 PendingOutputMs() const;
    // Bytes ever handed to Output: with PendingOutput, how much of a send is out.
    qint64 OutputTotal() const { return m_nOutputTotal; }
    // Drops the output not sent yet; a closed port that was still draining lets go now.
    // The device then has only part of what was sent.
    void DiscardOutput();
    // The device behind the open port, and why the port was last lost (comEventPortLost).
    QString PortDevice() const { return m_port.portName(); }
    const QString& LastFault() const { return m_strLastFault; }
    // Bytes lost or damaged on the line since the port opened, as the driver counts them
    // (bCounted false where it does not: a pseudo-terminal, most USB CDC drivers on Linux).
    CLineErrors GetLineErrors() const;

signals:
    void OnComm();
    // Output took bytes (after they are counted in PendingOutput and OutputTotal).
    void OutputQueued();

private:
    void HandleReadyRead();
    void HandleError(CSerialPort::SerialPortError error);
    void HandleBytesWritten();
    void ClosePort();
    // Closes the port and raises comEventPortLost; m_strLastFault says why.
    void ReportPortLost();
    int DrainStallMs() const;
    // Milliseconds that nBytes take on the line with the current settings, rounded up.
    int64_t LineMs(int64_t nBytes) const;
    void ApplySettings(const CSerialSettings& settings);
    QString PortLabel() const;

    CSerialPort m_port;
    short m_nCommPort = 1;
    QString m_strCommDevice;
    CSerialSettings m_settings;
    long m_nInputMode = 0;
    short m_nRThreshold = 0;
    short m_nInputLen = 0;
    short m_nCommEvent = 0;
    bool m_bFetching = false;
    // Closed for the caller, but the device stays open until what Output queued is out.
    bool m_bClosing = false;
    QTimer m_timerDrainStall;
    QString m_strLastFault;
    qint64 m_nOutputTotal = 0;
    CLineErrors m_lineErrorsAtOpen;
};
