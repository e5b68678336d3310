#include "KORADoc.h"

#include "ExportPaths.h"
#include "Messages.h"
#include "Paths.h"
#include "ReportTool.h"
#include "Settings.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Last-write time in whole seconds; false when the file can't be looked at.
bool WriteSeconds(const std::string& path, time_t& seconds) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    seconds = st.st_mtim.tv_sec;
    return true;
}

bool Readable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// A file the user may not change: one access() refuses, and one without any write permission bit
// (chmod a-w, the Linux form of the read-only attribute), which access() grants root regardless.
bool ReadOnlyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string ReportTemplatePath(const KORASettings& settings) {
    return AppendPath(settings.InstallDir, kReportTemplateName);
}

bool ReportIsCurrent(const std::string& reportPath, const std::string& testPath,
                     const std::string& templatePath) {
    time_t report = 0, test = 0, templ = 0;
    if (!WriteSeconds(reportPath, report) || !WriteSeconds(testPath, test) ||
        !WriteSeconds(templatePath, templ))
        return false;
    return report > test && report > templ;
}

std::string OverlayText(const std::string& firstName, const std::string* secondName) {
    std::string text = "Overlay #1 = " + firstName;
    if (secondName) text += ",  Overlay #2 = " + *secondName;
    return text;
}

KORADoc::KORADoc(const KORASettings& settings, DocumentUi ui) : m_settings(settings), m_ui(std::move(ui)) {}

std::string KORADoc::GetTitle() const {
    return FileNameOf(m_pathName);
}

bool KORADoc::OnOpenDocument(const std::string& path) {
    if (!m_test.LoadFromFile(path)) {
        Messages().message("Unable to load test");
        return false;
    }
    m_testPath = path;
    m_reportPath = SiblingPath(path, ".pdf", "Report");
    m_xmlPath = SiblingPath(path, ".xml", "Xml");
    m_mainReportPath = m_reportPath;
    m_pathName = path;
    m_modified = false;
    return true;
}

void KORADoc::runBusy(const std::function<void()>& work) {
    m_busy = true;
    if (m_ui.runWorking)
        m_ui.runWorking(kWorkingMessage, work);
    else
        work();
    m_busy = false;
}

ExportEnvironment KORADoc::MakeExportEnvironment() {
    ExportEnvironment env = ExportEnvironmentFrom(m_settings);
    // The report tool is waited for on the wait dialog's worker, which has no windows to serve.
    env.pump = nullptr;
    if (m_prepareExport) m_prepareExport(env);
    return env;
}

bool KORADoc::PrepareReport(bool force) {
    return prepareReport(force, nullptr);
}

bool KORADoc::prepareReport(bool force, const ExportEnvironment* given) {
    if (!force && ReportIsCurrent(m_reportPath, m_testPath, ReportTemplatePath(m_settings))) {
        m_reportReady = true;
        return true;
    }
    const ExportEnvironment env = given ? *given : MakeExportEnvironment();
    runBusy([this, &env] { BuildReport(env); });
    m_reportReady = true;
    m_regenerate = false;
    return true;
}

bool KORADoc::BuildReport(const ExportEnvironment& env) {
    const ExportResult exported = ExportTest(m_test, env);
    // The report is made from the XML data the export has just written. That is m_xmlPath, unless
    // the test was saved to another file since it was opened: its data then go beside the new file
    // and the data at m_xmlPath are those of before the save.
    const std::string xmlPath = exported.xmlWritten ? exported.xmlPath : m_xmlPath;
    // A report the tool could not make leaves no file: the view then shows none rather than the
    // report of before the change.
    std::remove(m_reportPath.c_str());
    if (!GenerateReport(env.reportTool, xmlPath, m_reportPath, {}, nullptr, env.reportWait)) {
        std::remove(m_reportPath.c_str());
        ShowWarning("Unable to generate report for test");
        return false;
    }
    return true;
}

void KORADoc::ApplyOverlays() {
    CloseAllPdfs();
    if (m_overlayCount > 0) {
        const std::string second = m_overlayTests[1].m_fileName;
        m_test.m_overlayInfo =
            OverlayText(m_overlayTests[0].m_fileName, m_overlayCount == 2 ? &second : nullptr);
        m_test.m_numOverlays = m_overlayCount;
        m_test.m_overlays = {&m_overlayTests[0], m_overlayCount == 2 ? &m_overlayTests[1] : nullptr};
        m_reportPath = SiblingPath(m_testPath, ".pdf", "Overlay");
        m_xmlPath = SiblingPath(m_testPath, ".xml", "Overlay");
        m_regenerate = true;
    }
    const ExportEnvironment env = MakeExportEnvironment();
    WriteXmlData(m_test, env);
    prepareReport(m_regenerate, &env);
    UpdateAllViews();
    if (m_overlayCount > 0) {
        // The overlay XML data kept beside the test name no overlay tests (the text stays).
        m_test.m_numOverlays = 0;
        WriteXmlData(m_test, env);
    }
}

int KORADoc::LoadOverlays(const std::vector<std::string>& paths) {
    m_overlayCount = 0;
    for (const std::string& path : paths) {
        if (m_overlayCount == int(m_overlayTests.size())) break;
        if (m_overlayTests[m_overlayCount].LoadFromFile(path)) ++m_overlayCount;
    }
    return m_overlayCount;
}

bool KORADoc::OnSaveDocument(const std::string& path) {
    std::string target = path;
    while (Readable(target)) {
        const SaveAnswer answer = m_ui.askOverwrite ? m_ui.askOverwrite(target) : SaveAnswer::Cancel;
        if (answer == SaveAnswer::Yes) break;
        if (answer == SaveAnswer::Cancel) return false;
        std::string chosen;
        if (!m_ui.chooseSavePath || !m_ui.chooseSavePath(m_settings.TestFolder, chosen)) return false;
        target = chosen;
    }

    CloseAllPdfs();
    if (!m_test.SaveToFile(target)) {
        // The test stays modified and the document keeps standing for its file.
        Messages().message(m_test.m_saveError.empty() ? std::string("Unable to save test")
                                                      : "Unable to save test: " + m_test.m_saveError);
        UpdateAllViews();
        return false;
    }
    m_reportPath = m_mainReportPath;
    PrepareReport(false);
    m_pathName = target;
    if (m_onPathChanged) m_onPathChanged();
    UpdateAllViews();
    m_modified = false;
    return true;
}

bool KORADoc::DoFileSave() {
    if (m_pathName.empty() || (Readable(m_pathName) && ReadOnlyFile(m_pathName))) return DoSaveAs();
    return OnSaveDocument(m_pathName);
}

bool KORADoc::DoSaveAs() {
    std::string chosen;
    if (!m_ui.chooseSavePath || !m_ui.chooseSavePath(m_settings.TestFolder, chosen)) return false;
    return OnSaveDocument(chosen);
}

bool KORADoc::SaveModified() {
    if (!m_modified) return true;
    const SaveAnswer answer = m_ui.askSaveChanges ? m_ui.askSaveChanges(GetTitle()) : SaveAnswer::No;
    if (answer == SaveAnswer::Cancel) return false;
    if (answer == SaveAnswer::No) return true;
    return DoFileSave();
}

ExportResult KORADoc::ExportMainTest() {
    CloseAllPdfs();
    const ExportEnvironment env = MakeExportEnvironment();
    ExportResult result;
    runBusy([this, &env, &result] { result = ExportTest(m_test, env); });
    UpdateAllViews();
    return result;
}

void KORADoc::AddView(KORADocView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void KORADoc::RemoveView(KORADocView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void KORADoc::UpdateAllViews() {
    for (KORADocView* view : std::vector<KORADocView*>(m_views))
        view->OnUpdate();
}

void KORADoc::CloseAllPdfs() {
    for (KORADocView* view : m_views)
        view->ClosePdf();
}
