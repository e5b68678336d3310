#pragma once
// Command numbers of the main window's ribbon and menus, and the interface through which a test
// window takes the commands routed to it.

enum CommandId : int {
    ID_WINDOW_MANAGER = 131,

    // Visual styles; the Style menu offers 215 to 219, the others may still be stored.
    ID_VIEW_APPLOOK_WIN_2000 = 205,
    ID_VIEW_APPLOOK_OFF_XP = 206,
    ID_VIEW_APPLOOK_WIN_XP = 207,
    ID_VIEW_APPLOOK_OFF_2003 = 208,
    ID_VIEW_APPLOOK_VS_2005 = 209,
    ID_VIEW_APPLOOK_VS_2008 = 210,
    ID_VIEW_APPLOOK_OFF_2007_BLUE = 215,
    ID_VIEW_APPLOOK_OFF_2007_BLACK = 216,
    ID_VIEW_APPLOOK_OFF_2007_SILVER = 217,
    ID_VIEW_APPLOOK_OFF_2007_AQUA = 218,
    ID_VIEW_APPLOOK_WINDOWS_7 = 219,

    ID_TEST_RUN = 32771,
    ID_TEST_DOWNLOAD = 32772,
    ID_TEST_OPEN = 32773,
    ID_VIEW_REPORT = 32775,
    ID_VIEW_GRAPH = 32776,
    ID_APPSETTINGS = 32778,
    ID_EDIT_DATA_POINT = 32785,
    ID_GRAPH_MODE = 32788,
    ID_TEST_EDIT = 32790,
    ID_FILE_PRINT_GRAPH = 32792,
    ID_FILE_PRINT_REPORT = 32793,
    ID_GRAPH_UNZOOM = 32794,
    ID_GRAPH_ZOOMOUT = 32795,
    ID_TEST_OVERLAY = 32796,
    ID_TEST_EXPORT = 32799,
    // One number for two commands: a test window saves its test, the main window downloads the
    // drying-run log when no test window takes it.
    ID_TEST_SAVE = 32800,
    ID_DRYINGRUN = 32800,
    ID_CHECK_MEASURE = 32801,
    ID_GRAPH_SCALE = 32802,
    ID_FILE_EXPLORE = 32805,
    ID_CHECK_ANALYSIS = 32806, // the graph's analysis markers

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

// A test window (the widget inside a tab of the main window) implements this to take the commands
// of the active window: the main window asks it first and falls back to its own handlers.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the window carries out the command now (the button is then enabled).
    virtual bool handlesCommand(int id) const = 0;
    virtual void onCommand(int id) = 0;
    // The check mark of a checkable command (Measure Mode) while this window is active.
    virtual bool isCommandChecked(int id) const {
        (void)id;
        return false;
    }
    // After Application Setup was confirmed: redraw with the new settings; newReport is true when
    // the report must be made anew (the logo changed).
    virtual void refreshViews(bool newReport) { (void)newReport; }
};
