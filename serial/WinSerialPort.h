// CWinSerialPort: a Windows COM port with the part of QSerialPort's interface CMSComm uses,
// driven by overlapped I/O and event notifiers on the owning thread.
#pragma once

#include <windows.h>

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTimer>

class QWinEventNotifier;

class CWinSerialPort : public QIODevice {
    Q_OBJECT
public:
    // Values as in QSerialPort, so settings code reads the same on both.
    enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };
    Q_DECLARE_FLAGS(Directions, Direction)
    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8, UnknownDataBits = -1 };
    enum Parity {
        NoParity = 0,
        EvenParity = 2,
        OddParity = 3,
        SpaceParity = 4,
        MarkParity = 5,
        UnknownParity = -1
    };
    enum StopBits { OneStop = 1, OneAndHalfStop = 3, TwoStop = 2, UnknownStopBits = -1 };
    enum FlowControl { NoFlowControl, HardwareControl, SoftwareControl, UnknownFlowControl = -1 };
    enum SerialPortError {
        NoError,
        DeviceNotFoundError,
        PermissionError,
        OpenError,
        ParityError,
        FramingError,
        BreakConditionError,
        WriteError,
        ReadError,
        ResourceError,
        UnsupportedOperationError,
        UnknownError,
        TimeoutError,
        NotOpenError
    };

    explicit CWinSerialPort(QObject* pParent = nullptr);
    ~CWinSerialPort() override;

    void setPortName(const QString& strName) { m_strPortName = strName; }
    QString portName() const { return m_strPortName; }

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    bool setBaudRate(qint32 nBaudRate);
    bool setDataBits(DataBits dataBits);
    bool setParity(Parity parity);
    bool setStopBits(StopBits stopBits);
    bool setFlowControl(FlowControl flowControl);
    // DTR and RTS as QSerialPort sets them: applied at once on an open port, kept for the next
    // open otherwise. RTS is the driver's under hardware flow control.
    bool setDataTerminalReady(bool bSet);
    bool isDataTerminalReady() const { return m_bDtr; }
    bool setRequestToSend(bool bSet);
    bool isRequestToSend() const { return m_bRts; }

    bool clear(Directions directions = AllDirections);
    // As QSerialPort's: at most this many received bytes are held (0: no bound); the rest
    // waits in the driver's queue, which drops what does not fit.
    void setReadBufferSize(qint64 nSize) { m_nReadBufferMax = nSize; }
    SerialPortError error() const { return m_error; }
    void clearError() { SetError(NoError, QString()); }

    qint64 bytesAvailable() const override {
        return m_readBuffer.size() + QIODevice::bytesAvailable();
    }
    qint64 bytesToWrite() const override { return m_writeBuffer.size(); }
    // Bytes the driver still holds for the line beyond bytesToWrite() (which counts a write
    // until it completes): its output queue (ClearCommError's cbOutQue) less the write in
    // flight. 0 once the line has them all; -1 when the driver cannot tell.
    qint64 systemOutputQueue() const;
    bool waitForReadyRead(int nMsecs) override;
    bool waitForBytesWritten(int nMsecs) override;

signals:
    void errorOccurred(CWinSerialPort::SerialPortError error);

protected:
    qint64 readData(char* pData, qint64 nMax) override;
    qint64 writeData(const char* pData, qint64 nSize) override;

private:
    bool ApplyState();
    void SetError(SerialPortError error, const QString& strText);
    void SetSystemError(SerialPortError error, DWORD dwCode);
    void StartCommEvent();
    void FinishCommEvent();
    void StartPolling();
    void Poll();
    bool ReadWaiting();
    void StartWrite();
    void FinishWrite();

    QString m_strPortName;
    qint32 m_nBaudRate = 9600;
    DataBits m_dataBits = Data8;
    Parity m_parity = NoParity;
    StopBits m_stopBits = OneStop;
    FlowControl m_flowControl = NoFlowControl;
    bool m_bDtr = true;
    bool m_bRts = true;
    SerialPortError m_error = NoError;

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    OVERLAPPED m_ovEvent{};
    OVERLAPPED m_ovRead{};
    OVERLAPPED m_ovWrite{};
    DWORD m_dwEventMask = 0;
    bool m_bEventPending = false;
    bool m_bWritePending = false;
    QWinEventNotifier* m_pEventNotifier = nullptr;
    QWinEventNotifier* m_pWriteNotifier = nullptr;
    // Set once the driver has shown it cannot wait for received bytes: the queue is looked at
    // on a short timer instead.
    QTimer m_pollTimer;
    QByteArray m_readBuffer;
    qint64 m_nReadBufferMax = 0;
    QByteArray m_writeBuffer;  // the front m_writeChunk.size() bytes are in flight
    QByteArray m_writeChunk;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CWinSerialPort::Directions)
