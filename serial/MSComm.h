// CMSComm: the serial control of the main window, a property interface over QSerialPort.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "serial/LineTime.h"
#include "serial/SerialPort.h"
#include "serial/SerialSettings.h"

class CPortReader;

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

// What the port keeps of received bytes nobody takes (a refused settings text leaves the port
// open with receive events off): beyond this the line's own buffer fills and then drops.
constexpr qint64 kInputBufferBytes = 16 * 1024 * 1024;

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
    // When the bytes the last GetInput returned arrived, piece by piece (ends are offsets into
    // them). Taken as they came off the line, on the port's own thread, so a window thread
    // that was busy does not show as a pause in them.
    const std::vector<CArrival>& InputArrivals() const { return m_arrivals; }
    // Queues bytes for transmission; they drain while the event loop runs.
    void SetOutput(const QByteArray& bytes);

    short GetCommEvent() const { return m_nCommEvent; }

    // The modem lines DTR and RTS: raised (true) or dropped. Applied when the port opens and at
    // once on an open port; until one is set, the port keeps what the system gives it on open.
    // A port without modem lines (a pseudo-terminal) ignores them.
    bool GetDTREnable() const { return m_bDTREnable; }
    void SetDTREnable(bool bEnable);
    bool GetRTSEnable() const { return m_bRTSEnable; }
    void SetRTSEnable(bool bEnable);
    // The modem lines as the open port reads them now (bRead false on a closed port or one
    // without modem lines). Cheap enough to ask a few times a second; never throws.
    CModemLines GetModemLines() const;

    // Bytes handed to Output that have not left yet: our buffer and the system's output queue,
    // also while a closed port still drains them.
    qint64 PendingOutput() const;
    // A closed port still holds its device until the system's output queue is empty.
    bool Draining() const { return m_bClosing; }
    // How long PendingOutput takes on the line at the set baud rate and character frame.
    qint64 PendingOutputMs() const;
    // Bytes ever handed to Output: with PendingOutput, how much of a send is out.
    qint64 OutputTotal() const { return m_nOutputTotal; }
    // Bytes handed to Output that were thrown away instead of sent: left over when a fault
    // closed the port or a closing port gave up, or dropped by DiscardOutput.
    qint64 OutputDropped() const { return m_nOutputDropped; }
    // Drops the output not sent yet; a closed port that was still draining lets go now.
    // The device then has only part of what was sent.
    void DiscardOutput();
    // The device behind the open port, and why the port was last lost (comEventPortLost).
    QString PortDevice() const { return m_port.portName(); }
    // Received bytes the port holds that nobody has taken (at most kInputBufferBytes).
    qint64 BufferedInput() const;
    const QString& LastFault() const { return m_strLastFault; }
    // Receive errors on the line since the port opened, in the units the driver counts them
    // (characters or reports; bCounted false where it counts none: a pseudo-terminal, most USB
    // CDC drivers on Linux).
    CLineErrors GetLineErrors() const;

signals:
    void OnComm();
    // Output took bytes (after they are counted in PendingOutput and OutputTotal).
    void OutputQueued();
    // What passed through, for a session log: bytes GetInput handed out, bytes given to Output,
    // a modem line set ('D' for DTR, 'R' for RTS), the port opened or closed for the caller.
    void InputTaken(const QByteArray& bytes);
    void OutputGiven(const QByteArray& bytes);
    void ModemLineSet(char cLine, bool bOn);
    void OpenChanged(bool bOpen);

private:
    void HandleReadyRead();
    // Bytes or a fault from the port's reading thread.
    void HandleReaderNotice();
    // Hands the open port's reading to its thread; throws CCommException when it cannot.
    void StartReading();
    void HandleError(CSerialPort::SerialPortError error);
    void HandleBytesWritten();
    void ClosePort();
    // Closes the port and raises comEventPortLost; m_strLastFault says why.
    void ReportPortLost();
    int DrainStallMs() const;
    // Bytes the system still holds for the line; -1 when the driver cannot tell.
    qint64 SystemOutputQueue() const;
    // Closes the port once the system reports its output queue empty.
    void CheckDrained();
    // Waits for the transmitter itself (tcdrain) once the queue is empty.
    void WaitLineIdle();
    // Milliseconds that nBytes take on the line with the current settings, rounded up.
    int64_t LineMs(int64_t nBytes) const;
    void ApplySettings(const CSerialSettings& settings);
    // Sets the lines asked for (bDtr, bRts) that a caller has given a value.
    void ApplyModemLines(bool bDtr, bool bRts);
    QString PortLabel() const;

    CSerialPort m_port;
    short m_nCommPort = 1;
    QString m_strCommDevice;
    CSerialSettings m_settings;
    long m_nInputMode = 0;
    short m_nRThreshold = 0;
    short m_nInputLen = 0;
    short m_nCommEvent = 0;
    // Both raised: what the system does when it opens a port.
    bool m_bDTREnable = true;
    bool m_bRTSEnable = true;
    bool m_bDTRGiven = false;
    bool m_bRTSGiven = false;
    bool m_bFetching = false;
    // Closed for the caller, but the device stays open until what Output queued is out.
    bool m_bClosing = false;
    QTimer m_timerDrainStall;
    QTimer m_timerDrainPoll;
    qint64 m_nDrainLeft = 0;
    QString m_strLastFault;
    qint64 m_nOutputTotal = 0;
    qint64 m_nOutputDropped = 0;
    CLineErrors m_lineErrorsAtOpen;
    std::vector<CArrival> m_arrivals;
#ifndef PIXLANE_OWN_SERIAL_PORT
    // Reads the open port on a thread of its own, as CWinSerialPort does on Windows.
    std::unique_ptr<CPortReader> m_pReader;
    bool m_bDelivering = false;  // inside the OnComm of a receive event
    bool m_bSliceLeft = false;   // that event's take left bytes for the next
#endif
};
