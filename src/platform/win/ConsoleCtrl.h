#pragma once
// Stand-in for the console control handlers. Linux has no console control
// events; a hang-up (SIGHUP), which a terminal or session manager sends at
// log-off, arrives as the log-off event. Handlers run on a thread of their own,
// as the system's handler thread calls them, never inside the signal handler.
#include "WinTypes.h"

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD event);

// Adds (add TRUE) or removes a handler; the newest handler is asked first, and
// the first that returns TRUE ends the event. When all decline, the signal takes
// its default action; an event that finds every handler removed is dropped. The first handler added takes SIGHUP and starts the
// handler thread; removing the last one ends the thread and gives SIGHUP back
// its previous disposition. A SIGHUP ignored at start stays ignored. FALSE
// (with errno) when the signal or the thread cannot be set up, or when the
// handler to remove is not there.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
