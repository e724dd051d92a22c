// CMSComm: the serial control's properties mapped onto QSerialPort.
#include "serial/MSComm.h"

#include <QMetaObject>

#include "serial/PortNaming.h"

CMSComm::CMSComm(QObject* pParent) : QObject(pParent) {
    connect(&m_port, &QSerialPort::readyRead, this, &CMSComm::HandleReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &CMSComm::HandleError);
}

CMSComm::~CMSComm() {
    // Disconnect first: closing must not raise events into a dialog that is going away.
    m_port.disconnect(this);
    m_port.close();
}

QString CMSComm::PortLabel() const {
    return m_port.portName().isEmpty()
               ? QStringLiteral("COM%1").arg(m_nCommPort)
               : QStringLiteral("COM%1 (%2)").arg(m_nCommPort).arg(m_port.portName());
}

void CMSComm::SetCommPort(short nPort) {
    if (m_port.isOpen())
        throw CCommException(QStringLiteral("串口 %1 已打开, 不能更改端口号。").arg(PortLabel()));
    QString strError;
    if (PortDeviceName(nPort, &strError).isEmpty()) throw CCommException(strError);
    m_nCommPort = nPort;
}

bool CMSComm::GetPortOpen() const {
    return m_port.isOpen();
}

void CMSComm::SetPortOpen(bool bOpen) {
    if (!bOpen) {
        m_port.close();
        return;
    }
    if (m_port.isOpen())
        throw CCommException(QStringLiteral("串口 %1 已经打开。").arg(PortLabel()));

    QString strError;
    const QString strDevice = PortDeviceName(m_nCommPort, &strError);
    if (strDevice.isEmpty()) throw CCommException(strError);
    m_port.setPortName(strDevice);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QString strReason = m_port.errorString();
        m_port.clearError();
        throw CCommException(QStringLiteral("无法打开串口 %1: %2").arg(PortLabel(), strReason));
    }
    try {
        ApplySettings(m_settings);
    } catch (...) {
        m_port.close();
        throw;
    }
}

void CMSComm::ApplySettings(const CSerialSettings& settings) {
    // Flow control stays off: a pseudo-terminal or a three-wire cable has no modem lines.
    const struct {
        bool bApplied;
        const char* pszItem;
    } steps[] = {
        {m_port.setBaudRate(settings.nBaudRate), "波特率"},
        {m_port.setParity(settings.parity), "校验位"},
        {m_port.setDataBits(settings.dataBits), "数据位"},
        {m_port.setStopBits(settings.stopBits), "停止位"},
        {m_port.setFlowControl(QSerialPort::NoFlowControl), "流控制"},
    };
    for (const auto& step : steps) {
        if (step.bApplied) continue;
        // Some drivers refuse without an error code (a pseudo-terminal is always 8 data bits).
        const QString strReason =
            m_port.error() == QSerialPort::NoError
                ? QStringLiteral("设备不支持这个%1").arg(QString::fromUtf8(step.pszItem))
                : m_port.errorString();
        m_port.clearError();
        throw CCommException(QStringLiteral("串口 %1 不接受设置 \"%2\": %3")
                                 .arg(PortLabel(), FormatSerialSettings(settings), strReason));
    }
}

void CMSComm::SetSettings(const QString& strSettings) {
    QString strError;
    const std::optional<CSerialSettings> settings = ParseSerialSettings(strSettings, &strError);
    if (!settings) throw CCommException(strError);
    if (m_port.isOpen()) {
        try {
            ApplySettings(*settings);
        } catch (const CCommException&) {
            // Nothing half-applied: put the line back as it was.
            try {
                ApplySettings(m_settings);
            } catch (const CCommException&) {
            }
            throw;
        }
    }
    m_settings = *settings;
}

void CMSComm::SetInputMode(long nMode) {
    if (nMode != 0 && nMode != 1)
        throw CCommException(QStringLiteral("输入模式 %1 无效 (只能是 0 或 1)。").arg(nMode));
    m_nInputMode = nMode;
}

void CMSComm::SetRThreshold(short nThreshold) {
    if (nThreshold < 0) throw CCommException(QStringLiteral("接收阈值 %1 无效。").arg(nThreshold));
    m_nRThreshold = nThreshold;
}

void CMSComm::SetInputLen(short nLen) {
    if (nLen < 0) throw CCommException(QStringLiteral("输入长度 %1 无效。").arg(nLen));
    m_nInputLen = nLen;
}

QByteArray CMSComm::GetInput() {
    if (!m_port.isOpen())
        throw CCommException(QStringLiteral("串口 %1 未打开, 无法读取。").arg(PortLabel()));
    if (m_port.bytesAvailable() == 0) {
        // Bytes the system holds but has not handed over yet are waiting too: fetch them
        // without raising an event for them.
        m_bFetching = true;
        while (m_port.waitForReadyRead(0)) {
        }
        m_bFetching = false;
    }
    return m_nInputLen == 0 ? m_port.readAll() : m_port.read(m_nInputLen);
}

void CMSComm::SetOutput(const QByteArray& bytes) {
    if (!m_port.isOpen())
        throw CCommException(QStringLiteral("串口 %1 未打开, 无法发送。").arg(PortLabel()));
    if (m_port.write(bytes) != bytes.size()) {
        const QString strReason = m_port.errorString();
        m_port.clearError();
        throw CCommException(QStringLiteral("向串口 %1 发送失败: %2").arg(PortLabel(), strReason));
    }
}

qint64 CMSComm::PendingOutput() const {
    return m_port.isOpen() ? m_port.bytesToWrite() : 0;
}

void CMSComm::HandleReadyRead() {
    if (m_nRThreshold <= 0 || m_bFetching) return;
    m_nCommEvent = comEvReceive;
    emit OnComm();
}

void CMSComm::HandleError(QSerialPort::SerialPortError error) {
    // Only faults that end the line count; modem-line calls refused by a pseudo-terminal
    // and time-outs are not worth losing the port over.
    const bool bFatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                        error == QSerialPort::WriteError;
    if (!m_port.isOpen()) return;  // a refused open or setting: the caller reports it
    if (!bFatal) {
        if (error != QSerialPort::NoError) m_port.clearError();
        return;
    }
    m_strLastFault =
        QStringLiteral("串口 %1 出错, 已关闭: %2").arg(PortLabel(), m_port.errorString());
    m_port.clearError();
    // Close outside QSerialPort's own notifier callback; one event per fault.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_port.isOpen()) return;
            m_port.close();
            m_nCommEvent = comEventPortLost;
            emit OnComm();
        },
        Qt::QueuedConnection);
}
