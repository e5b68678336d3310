#pragma once
// The Run command: the set-up dialogs, then the run dialog with its parameters, then the saved
// test opened (a static run's test read back and exported first).
#include "RunSetup.h"

#include <QString>

#include <functional>

class KORADevice;
class QSettings;
class QWidget;
struct KORASettings;

struct RunEntryContext {
    QWidget* parent = nullptr;
    KORADevice* device = nullptr;
    KORASettings* settings = nullptr;
    QSettings* store = nullptr; // the header texts of the run dialog (group "Settings")
    // Opens a saved test as a document; empty while documents can't be opened yet.
    std::function<bool(const QString& path)> openDocument;
    // Keeps the window alive while the report tool runs.
    std::function<void()> pump;
};

void RunEntry(const RunEntryContext& context);

// After a save: the test read back and exported; then opened as a document, or, when documents
// can't be opened, the operator is told where the files are.
void FinishSavedTest(const RunEntryContext& context, const QString& path);
// After a dynamic run's recording was downloaded: opened as a document (which makes its report),
// or, when documents can't be opened, the operator is told where it was saved.
void FinishSavedRecording(const RunEntryContext& context, const QString& path);
