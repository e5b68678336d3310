#pragma once
// The program's icons, drawn at start-up (no image files to ship).
#include <QIcon>
#include <QString>

// name: "new", "open", "save", "print", "quickprint", "report", "graph", "windows", "run",
// "retrieve", "edit", "overlay", "export", "settings", "utilities", "datapoint", "unzoom", "zoomout",
// "about", "dryingrun", "close", "exit", "app". Unknown names give an empty icon.
QIcon CommandIcon(const QString& name);
