// pixlane-cli: capture, decode and send Pixlane frames from the command line.
#include <QCoreApplication>

#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/ConsoleLine.h"
#include "cli/ExitCodes.h"
#include "frames/DllSearch.h"

// Sets up the process, parses the arguments and hands over to one command, whose return value
// becomes the exit status. The DLL search is restricted before anything else so that later loads
// obey it, and the image module is dealt with before a command can open a port. Bad arguments,
// --version and --help return before the console exists.
int main(int argc, char** argv) {
    RestrictDllSearch();
    QCoreApplication app(argc, argv);
    LoadImageModuleBeforeAnyPort();
    QCoreApplication::setApplicationName(QStringLiteral("pixlane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIXLANE_VERSION));

    CCliOptions options;
    QString strError;
    // mid(1) drops the program's own name.
    if (!ParseCliArgs(QCoreApplication::arguments().mid(1), &options, &strError)) {
        CStatusLine line(false);
        line.Print(QStringLiteral("pixlane-cli: ") + strError);
        line.Print(QStringLiteral("用 pixlane-cli --help 查看用法。"));
        return kExitBadArguments;
    }
    // Tested before help, so version wins when both are given.
    if (options.m_bVersion) {
        CStatusLine(false).PrintResult(QStringLiteral("pixlane-cli " PIXLANE_VERSION));
        return kExitOk;
    }
    if (options.m_bHelp) {
        CStatusLine(false).PrintResult(CliHelpText(options.m_command).chopped(1));
        return kExitOk;
    }

    // Capture and send end Ctrl-C in their own time; decode may simply stop.
    if (options.m_command != ECliCommand::Decode) CatchInterrupts();
    CCliConsole console(options.m_bQuiet);
    switch (options.m_command) {
        case ECliCommand::Capture:
            return RunCapture(options, console);
        case ECliCommand::Decode:
            return RunDecode(options, console);
        case ECliCommand::Send:
            return RunSend(options, console);
        case ECliCommand::Presets:
            return RunPresets(options, console);
        case ECliCommand::Log:
            return RunLog(options, console);
        case ECliCommand::Detect:
            return RunDetect(options, console);
        case ECliCommand::None:
            break;
    }
    // Reached when no command was chosen, which counts as a wrong command line.
    return kExitBadArguments;
}
