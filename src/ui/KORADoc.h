#pragma once
// The document of one opened test file: the main test, up to two overlay tests, where the test's
// PDF report and XML report data lie, whether the report must be built again, and saving in the
// program's own test data format.
//
// The document shows no window itself. What it asks of the desktop (the overwrite question, the
// Save dialog, the modal wait while a report is built) goes through DocumentUi, so the document
// runs the same under a test as under the main window. Its views implement KORADocView.
#include "Export.h"
#include "KORATest.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

struct KORASettings;

enum class SaveAnswer { Yes, No, Cancel };

// A view of the document (the report view): it closes the PDF it shows so that the report and data
// files can be rewritten, and shows the document anew on update.
class KORADocView {
public:
    virtual ~KORADocView() = default;
    virtual void ClosePdf() = 0;
    virtual void OnUpdate() = 0;
};

struct DocumentUi {
    // "Do you want to overwrite file" (Yes/No/Cancel) about the file at path.
    std::function<SaveAnswer(const std::string& path)> askOverwrite;
    // The Save dialog ("Test (*.test)", default extension ".test") starting in startFolder; false
    // when cancelled.
    std::function<bool(const std::string& startFolder, std::string& path)> chooseSavePath;
    // "Save changes to %s?" (Yes/No/Cancel) when a modified document closes.
    std::function<SaveAnswer(const std::string& title)> askSaveChanges;
    // The modal wait dialog with the message; `work` runs on a worker thread and the call returns
    // when it has ended. Without a hook the work runs at once on the calling thread.
    std::function<void(const std::string& message, const std::function<void()>& work)> runWorking;
};

class KORADoc {
public:
    static constexpr const char* kWorkingMessage = "Processing Test, please wait.";

    explicit KORADoc(const KORASettings& settings, DocumentUi ui = {});
    KORADoc(const KORADoc&) = delete;
    KORADoc& operator=(const KORADoc&) = delete;

    // Loads the test; "Unable to load test" and false when it can't be read.
    bool OnOpenDocument(const std::string& path);
    // Writes the test to path in the test data format, asking before a file is replaced. False when
    // nothing was written (cancelled, or the write failed: "Unable to save test", still modified).
    bool OnSaveDocument(const std::string& path);
    // The Save command: the document's own file, or the Save dialog first when that file can't be
    // written.
    bool DoFileSave();
    // Save As: the Save dialog, then OnSaveDocument.
    bool DoSaveAs();
    // Before the document closes: true when it may close (saved, or the operator said No).
    bool SaveModified();

    // Makes sure a current report exists at m_reportPath; builds it behind the wait dialog when it
    // is older than the test file or the template, or when force is set. Always true.
    bool PrepareReport(bool force);
    // The work of the wait dialog (any thread; touches no widget): the export sequence, then the
    // report of the view. False when the report tool failed.
    bool BuildReport(const ExportEnvironment& env);
    // Brings the report and the XML data in line with the overlays (and rebuilds when stale).
    void ApplyOverlays();
    // The Overlay command's loading step: each path in turn into overlay test 1 and 2; those that
    // don't load are skipped. Sets and returns m_overlayCount.
    int LoadOverlays(const std::vector<std::string>& paths);

    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    bool IsModified() const { return m_modified; }
    // The file the document stands for (changes with a save to another file) and its name.
    const std::string& GetPathName() const { return m_pathName; }
    std::string GetTitle() const;
    // A report is being built or exported: the document must not close.
    bool IsBusy() const { return m_busy; }

    void AddView(KORADocView* view);
    void RemoveView(KORADocView* view);
    const std::vector<KORADocView*>& Views() const { return m_views; }
    void UpdateAllViews();
    void CloseAllPdfs();

    // The Export command's sequence on the main test behind the wait dialog (the view sets the
    // chart and viewer links first). Closes and reopens the views' PDFs.
    ExportResult ExportMainTest();
    // The export environment from the settings, with the views' chart image attached.
    ExportEnvironment MakeExportEnvironment();

    // Called on the user-interface thread before a report is built or the test exported: the view
    // renders its chart there and attaches it to the environment.
    std::function<void(ExportEnvironment& env)> m_prepareExport;
    // The document now stands for another file (after a save to it).
    std::function<void()> m_onPathChanged;

    bool m_regenerate = false;
    int m_overlayCount = 0;
    bool m_reportReady = false;
    std::string m_testPath;
    std::string m_reportPath;
    std::string m_mainReportPath;
    std::string m_xmlPath;
    KORATest m_test;
    std::array<KORATest, 2> m_overlayTests;

private:
    void runBusy(const std::function<void()>& work);
    bool prepareReport(bool force, const ExportEnvironment* env);

    const KORASettings& m_settings;
    DocumentUi m_ui;
    std::string m_pathName;
    bool m_modified = false;
    bool m_busy = false;
    std::vector<KORADocView*> m_views;
};

// The template of the report (installation folder joined with "korareport.mrt").
std::string ReportTemplatePath(const KORASettings& settings);
// True when the report's last-write time is later, in whole seconds, than both the test file's and
// the template's; false when any of the three times can't be read.
bool ReportIsCurrent(const std::string& reportPath, const std::string& testPath,
                     const std::string& templatePath);
// The overlay text of the report: "Overlay #1 = %s", with ",  Overlay #2 = %s" for a second one.
std::string OverlayText(const std::string& firstName, const std::string* secondName);
