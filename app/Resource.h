// Control and resource numbers of the main window.
#pragma once

enum : int {
    IDD_MAIN = 102,
    IDR_MAINFRAME = 128,
    IDC_LABEL_PORT = 1000,
    IDC_LABEL_SETTINGS = 1001,
    IDC_SETTINGS = 1002,
    IDC_PORT = 1003,
    IDC_HEX = 1004,
    IDC_RECEIVE = 1005,
    IDC_OPEN = 1006,
    IDC_SEND = 1007,
    IDC_SAVE = 1008,
    IDC_COMM = 1009,
    IDC_WIDTH = 1010,
    IDC_HEIGHT = 1011,
};
