// The command line of pixlane-cli: commands, options, their checks and the help texts.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "frames/WireFormat.h"
#include "serial/SerialSettings.h"

enum class ECliCommand { None, Capture, Decode, Send, Presets, Log, Detect };
enum class EFrameFormat { Jpeg, Png, Raw };

struct CCliOptions {
    ECliCommand m_command = ECliCommand::None;
    bool m_bHelp = false;  // for m_command, or the overview when there is none
    bool m_bVersion = false;
    // Capture and send: port number (as in the window) or a device path, never both.
    int m_nPort = 0;
    QString m_strDevice;
    QString m_strSettings = QStringLiteral("115200,n,8,1");
    int m_nWidth = 0;
    int m_nHeight = 0;
    // Capture and decode: how frames are on the line, from --wire, --preset or --size (then
    // bare bgr565be frames), with --gap, --poll, --poll-at, --dtr and --rts applied.
    CWireFormat m_wire;
    // Capture
    int m_nCount = 0;  // 0: until interrupted or timed out
    QString m_strOutDir = QStringLiteral(".");
    EFrameFormat m_format = EFrameFormat::Jpeg;
    int m_nGapMs = 0;  // 0: DefaultGapMs of the settings (also in m_wire.m_nGapMs)
    bool m_bReconnect = false;  // a lost port is opened again when its device is back
    // Capture and send: 0 waits without end.
    int64_t m_nTimeoutMs = 0;
    bool m_bQuiet = false;
    // Decode FILE, send IMAGE
    QString m_strInput;
    // Decode
    QString m_strOutput;  // empty: FILE's name with ".png"
    int64_t m_nSkip = 0;
    bool m_bAll = false;
    // Log NAME, capture --log NAME: the session log's name (NAME.bin, NAME.times).
    QString m_strLogName;
    int64_t m_nLogMaxBytes = 0;  // --max-size, 0: no limit
    int64_t m_nLogMs = 0;        // log --seconds, 0: until interrupted
    // Detect: a port for m_dSeconds, or the dump m_strInput; --json for scripts
    double m_dSeconds = 3;
    bool m_bJson = false;
    bool m_bSweep = false;  // try the common rates, m_dSeconds each
};

// Reads the command line (without the program name). False with a message naming the
// offending argument in *pError when it is wrong.
bool ParseCliArgs(const QStringList& args, CCliOptions* pOptions, QString* pError);

// --help of a command, or the overview for ECliCommand::None.
QString CliHelpText(ECliCommand command);

// Output file of decode: strOutput (or strInput's name with ".png" when empty); with bAll
// the frame number nFrame (from 1) goes before the extension, "dump-0002.png".
QString DecodeOutputPath(const QString& strInput, const QString& strOutput, bool bAll, int nFrame);

// ".jpg", ".png" or ".raw".
const char* FrameFormatExtension(EFrameFormat format);
