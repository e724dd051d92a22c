// Opening the serial port for capture and send through the window's serial control.
#include "cli/Commands.h"
#include "serial/MSComm.h"

QString OpenCliPort(CMSComm& comm, const CCliOptions& options) {
    try {
        if (options.m_strDevice.isEmpty()) {
            comm.SetCommPort(static_cast<short>(options.m_nPort));
        } else {
            comm.SetCommDevice(options.m_strDevice);
        }
        // Modem lines as asked, from the moment the port opens (some boards hold still or reset
        // until DTR/RTS are right).
        if (options.m_wire.m_bDtr) comm.SetDTREnable(*options.m_wire.m_bDtr);
        if (options.m_wire.m_bRts) comm.SetRTSEnable(*options.m_wire.m_bRts);
        // The order of 打开: open, then the settings text decides.
        comm.SetPortOpen(true);
        comm.SetSettings(options.m_strSettings);
        comm.SetInputMode(1);
        comm.SetRThreshold(1);
        comm.SetInputLen(0);
        comm.GetInput();  // what waited before the port was ours is not part of a frame
    } catch (const CCommException& e) {
        if (comm.GetPortOpen()) comm.SetPortOpen(false);
        return e.Description();
    }
    return {};
}

QString CliPortLabel(const CMSComm& comm, const CCliOptions& options) {
    if (!options.m_strDevice.isEmpty()) return options.m_strDevice;
    const QString strDevice = comm.PortDevice();
    return strDevice.isEmpty() ? QStringLiteral("COM%1").arg(options.m_nPort)
                               : QStringLiteral("COM%1 (%2)").arg(options.m_nPort).arg(strDevice);
}
