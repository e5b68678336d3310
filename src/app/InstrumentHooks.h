#pragma once
// Hangs the instrument commands (Retrieve, Download Drying Run Log) and the session's search
// dialog and caption banner into the main window.
class CMainFrame;
class KORAApp;
class KORADevice;

void ConnectInstrument(CMainFrame& frame, KORAApp& app, KORADevice& device);
