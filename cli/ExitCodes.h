// Exit statuses of pixlane-cli, one for each way a run can end (docs/CLI.md and the man page list
// them too).
#pragma once

enum : int {
    kExitOk = 0,
    kExitBadArguments = 2,   // the command line is wrong, nothing was opened
    kExitPortOpen = 3,       // the port will not open or refuses the settings
    kExitPortLost = 4,       // the device vanished or stopped taking data mid-run
    kExitWriteFailed = 5,    // an output file or folder cannot be written
    kExitReadFailed = 6,     // an input file cannot be read or used (image, dump)
    kExitTimeout = 7,        // --timeout ran out first
    kExitInterrupted = 130,  // Ctrl-C (SIGINT); SIGTERM gives 143
};
