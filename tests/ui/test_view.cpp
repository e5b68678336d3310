// The report view in the main window: opening tests into tabs, the commands it takes, and what
// edits, overlays, saving, export and closing do to the document and its report.
#include "DocFixtures.h"
#include "DocManager.h"
#include "EditDlgs.h"
#include "KORAApp.h"
#include "KORAView.h"
#include "MainFrame.h"
#include "OpenTestDlg.h"
#include "OverlayInfoDlg.h"
#include "PDFViewer.h"
#include "RecordingSink.h"
#include "RegularFile.h"
#include "WorkingDlg.h"
#ifdef KORA_HAVE_GRAPH
#include "GraphPanel.h"
#endif

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Gives each test its own settings file, sample installation, message sink and main window. The
// members are destroyed in reverse order of declaration, so the folders in store and env and the
// sink outlive the application and the frame that work with them. Tests drive the frame through
// openDocument and runCommand, then look at the document, the viewer, the recorded tool runs and
// the collected messages.
struct ViewTest : ::testing::Test {
    QTemporaryDir store;
    docfx::Install env;
    RecordingSink sink;
    std::unique_ptr<KORAApp> app;
    std::unique_ptr<CMainFrame> frame;
    KORADocManager* docs = nullptr;

    // The order matters: the settings are loaded first and the paths of the sample installation
    // put over them, so that loading can't replace those paths. The frame comes after that,
    // because it takes the application with its settings already in place.
    void SetUp() override {
        // The settings live in a file of the temporary folder, so a test neither reads nor changes
        // the settings of the user who runs it.
        app = std::make_unique<KORAApp>(
            std::make_unique<QSettings>(store.path() + "/KORA.conf", QSettings::NativeFormat));
        app->LoadSettings(store.path() + "/bin/");
        KORASettings& s = app->settings();
        s.InstallDir = env.settings.InstallDir;
        s.ReportToolPath = env.settings.ReportToolPath;
        s.TempFolder = env.settings.TempFolder;
        s.TestFolder = env.settings.TestFolder;
        s.AppLogo = env.settings.AppLogo;
        frame = std::make_unique<CMainFrame>(*app);
        docs = new KORADocManager(*frame, *app);
        frame->show();
    }
    // A modified document asks on closing whether to save it, and no handler is waiting for that
    // question here, so the flags are cleared before the frame goes. The frame goes before the
    // application it refers to.
    void TearDown() override {
        for (KORAView* view : docs->views())
            view->GetDocument().SetModifiedFlag(false);
        frame.reset();
    }
    // Null when no tab is active or the active window is not a KORAView. Tests that use the result
    // directly do so after openDocument has succeeded.
    KORAView* activeView() { return dynamic_cast<KORAView*>(frame->activeTestWindow()); }
    // Clicks the button of a message box.
    static void Answer(QWidget* modal, QMessageBox::StandardButton button) {
        // The box must offer the given button, since button() returns null for one it doesn't
        // have. The type check comes first, so an unexpected dialog is reported by its class name.
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        box->button(button)->click();
    }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(ViewTest, OpeningShowsTheReportInATabAndEnablesTheCommandsOfTheTest) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    // Test and template are both dated 60 seconds back. Further down the report is dated 30
    // seconds back, which makes it newer than both and so fit for reuse.
    docfx::SetTime(path, std::time(nullptr) - 60);
    docfx::SetTime(env.templatePath(), std::time(nullptr) - 60);

    EXPECT_FALSE(frame->isCommandEnabled(ID_TEST_EDIT));
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    KORAView* view = activeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame->windowTitle(), "T1.test - KORA 2.21");
    // One report build is recorded as two runs. The other tests count the same way: each rebuild
    // adds 2 to the number taken beforehand.
    EXPECT_EQ(env.runs().size(), 2u); // no report yet: built
    EXPECT_NE(view->m_viewer->m_documentId, 0);
    EXPECT_EQ(view->m_viewer->pageCount(), 1);
    // With graph support a newly opened test shows its graph first; without it the report is what
    // is shown.
    EXPECT_EQ(view->m_graphShown, KORAView::HasGraphSupport());
    EXPECT_EQ(view->GetDocument().m_test.m_programVersion, "2.21");
    for (int id :
         {ID_VIEW_REPORT, ID_TEST_EDIT, ID_TEST_SAVE, ID_TEST_OVERLAY, ID_TEST_EXPORT, ID_EDIT_DATA_POINT,
          ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_REPORT, ID_FILE_SAVE, ID_FILE_SAVE_AS})
        EXPECT_TRUE(frame->isCommandEnabled(id)) << id;
    // Compared with HasGraphSupport() rather than with true, so the test holds in builds with and
    // without the graph.
    for (int id : {ID_VIEW_GRAPH, ID_GRAPH_MODE, ID_GRAPH_SCALE, ID_CHECK_MEASURE, ID_FILE_PRINT_GRAPH})
        EXPECT_EQ(frame->isCommandEnabled(id), KORAView::HasGraphSupport()) << id;
    // value(0) gives an empty string when the list is empty, so a missing entry fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(app->recentFiles().value(0).toStdString(), path);

    // The same file again shows its tab; the report is not built again.
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    EXPECT_EQ(frame->testWindows().size(), 1);
    EXPECT_EQ(env.runs().size(), 2u);

    // Closed and opened once more: the report made a minute after the test is reused.
    frame->mdiArea()->closeAllSubWindows();
    // The tabs go away while events are processed. Opening the path before that would only bring
    // up the old tab, as the check above shows, and would say nothing about reusing the report.
    ASSERT_TRUE(docfx::ProcessUntil([&] { return frame->testWindows().isEmpty(); }));
    docfx::SetTime(env.tests + "/Report/T1.pdf", std::time(nullptr) - 30);
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    EXPECT_EQ(env.runs().size(), 2u);
    EXPECT_NE(activeView()->m_viewer->m_documentId, 0);

    // A file that can't be read opens nothing.
    EXPECT_FALSE(frame->openDocument(QString::fromStdString(env.test("missing.test"))));
    // The whole list is compared, so this also shows that the earlier openings sent no message.
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Unable to load test"}));
    EXPECT_EQ(frame->testWindows().size(), 1);
}

TEST_F(ViewTest, EditedHeaderAndDataPointsRebuildTheReportAndCloseAsksToSave) {
    const std::string path = env.test("Dyn.tst-kora");
    docfx::WriteDynamicTest(path);
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    KORAView* view = activeView();
    KORADoc& doc = view->GetDocument();
    // Taken after opening, which may already have run the tool; the checks below count only what
    // the commands add.
    const std::size_t runs = env.runs().size();

    // The handler has to be set before the command runs, because the command opens the dialog
    // modally and comes back only once it is closed.
    docfx::OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dlgTestEdit*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->edit(319)->setText("A. Operator");
        dialog->accept();
    });
    ASSERT_TRUE(frame->runCommand(ID_TEST_EDIT));
    EXPECT_TRUE(doc.IsModified());
    // The two flags are separate: the rebuild has brought the report up to date, while the edit is
    // still not saved to the test file.
    EXPECT_FALSE(doc.m_regenerate);
    EXPECT_EQ(env.runs().size(), runs + 2);
    // The new operator in the XML shows that the rebuild took the edited test in memory, not the
    // one stored on disk.
    EXPECT_TRUE(Contains(docfx::ReadText(env.tests + "/Xml/Dyn.xml"), "A. Operator"));
    EXPECT_NE(view->m_viewer->m_documentId, 0);

    // A data point stored from the graph marks the report stale; Report rebuilds it first.
    doc.m_test.m_numDataPoints = 2;
    doc.m_test.m_dataPoints[0].m_comment = "keep";
    doc.m_test.m_dataPoints[1].m_comment = "drop";
    docfx::OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dlgDataPoints*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Selects the second of the two rows; onDelete works on the selection, and the count falls
        // from 2 to 1 once the dialog is accepted.
        dialog->list()->topLevelItem(1)->setSelected(true);
        dialog->onDelete();
        dialog->accept();
    });
    ASSERT_TRUE(frame->runCommand(ID_EDIT_DATA_POINT));
    EXPECT_EQ(doc.m_test.m_numDataPoints, 1);
    EXPECT_EQ(env.runs().size(), runs + 4);
    doc.m_regenerate = true;
    ASSERT_TRUE(frame->runCommand(ID_VIEW_REPORT));
    EXPECT_FALSE(view->m_graphShown);
    // The third rebuild of this test: header edit, deleted point and stale flag give 2, 4 and 6
    // runs over the starting count.
    EXPECT_EQ(env.runs().size(), runs + 6);

    // Closing asks about the changes: Cancel keeps the tab, No closes it without saving.
    const std::string before = docfx::ReadText(path);
    docfx::OnNextModal([](QWidget* modal) { Answer(modal, QMessageBox::Cancel); });
    frame->runCommand(ID_FILE_CLOSE);
    EXPECT_EQ(frame->testWindows().size(), 1);
    docfx::OnNextModal([](QWidget* modal) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(), "Save changes to Dyn.tst-kora?");
        Answer(modal, QMessageBox::No);
    });
    frame->runCommand(ID_FILE_CLOSE);
    // As with closing all tabs, the window is gone only after events have been processed, so the
    // test waits before it compares the file.
    ASSERT_TRUE(docfx::ProcessUntil([&] { return frame->testWindows().isEmpty(); }));
    EXPECT_EQ(docfx::ReadText(path), before);
}

TEST_F(ViewTest, SaveCommandAsksToOverwriteAndExportSaysWhereTheFilesWent) {
    const std::string path = env.test("Text.tst-kora");
    // The file starts out as the sample text. After saving it must begin with TTQT, which shows
    // that the save writes the program's own format whatever the file held before.
    fixtures::WriteFile(path, fixtures::SampleReportText());
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    KORADoc& doc = activeView()->GetDocument();
    doc.m_test.m_station = "South Yard";
    // The station was changed directly in the test data, not through a dialog, so the document has
    // to be told that it is modified.
    doc.SetModifiedFlag();

    docfx::OnNextModal([](QWidget* modal) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(), "Do you want to overwrite file");
        Answer(modal, QMessageBox::Yes);
    });
    ASSERT_TRUE(frame->runCommand(ID_TEST_SAVE));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(docfx::ReadText(path).substr(0, 4), "TTQT");

    ASSERT_TRUE(frame->runCommand(ID_TEST_EXPORT));
    if (KORAView::HasGraphSupport()) {
        EXPECT_TRUE(docfx::Exists(env.tests + "/Xml/Text.bmp"));
    }
    // Only the last message is compared, so messages sent before the export don't matter.
    EXPECT_EQ(sink.messages.back(),
              "Exported files are located in folders Xml, Pdf, and Excel at path " + env.tests + "/");
    // After the export the viewer must have a report open again.
    EXPECT_NE(activeView()->m_viewer->m_documentId, 0);
}

TEST_F(ViewTest, OverlayCommandTakesAtMostTwoTestsAndShowsItsInstructionsUntilTicked) {
    for (const char* name : {"Main.test", "A.test", "B.test", "C.test"})
        docfx::WriteStaticTest(env.test(name));
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(env.test("Main.test"))));
    KORADoc& doc = activeView()->GetDocument();

    // Picks the named rows in the overlay choice.
    auto choose = [](std::vector<std::string> names, std::function<void()> then = {}) {
        // Both arguments are captured by value, because the handler runs when the dialog opens,
        // after choose has returned and its parameters are gone.
        docfx::OnNextModal([names, then](QWidget* modal) {
            auto* dialog = qobject_cast<dlgOpenTest*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Select Test(s)");
            // The rows are looked up in the model, so the listing must have ended; a test not yet
            // listed would be passed over without a word.
            ASSERT_TRUE(docfx::ProcessUntil([&] { return !dialog->listing(); }));
            // Rows are found by file name, not by position, and each match is added to the
            // selection, so several tests can be picked in one go.
            for (int i = 0; i < dialog->model()->rowCount(); ++i)
                if (std::find(names.begin(), names.end(), dialog->model()->row(i).fileName) != names.end())
                    dialog->list()->selectionModel()->select(dialog->model()->index(i, 0),
                                                             QItemSelectionModel::Select |
                                                                 QItemSelectionModel::Rows);
            dialog->accept();
            // Runs after accept, so that a handler it sets is meant for the next dialog and not
            // for this one.
            if (then) then();
        });
    };

    // Three tests are one more than allowed. None is taken, not even the first two: the count
    // stays 0 and the report stays in the Report folder. The command itself still counts as
    // handled.
    choose({"A.test", "B.test", "C.test"});
    ASSERT_TRUE(frame->runCommand(ID_TEST_OVERLAY));
    EXPECT_EQ(sink.warnings, (std::vector<std::string>{"A maximum of 2 tests can be overlayed"}));
    EXPECT_EQ(doc.m_overlayCount, 0);
    EXPECT_EQ(doc.m_reportPath, env.tests + "/Report/Main.pdf");

    bool instructionsShown = false;
    // The instructions box follows the choice within the same command, so its handler is set from
    // inside the first one. Capturing by reference works because both dialogs have closed before
    // runCommand returns.
    choose({"B.test"}, [&] {
        docfx::OnNextModal([&](QWidget* modal) {
            auto* info = qobject_cast<dlgOverlayInfo*>(modal);
            ASSERT_NE(info, nullptr);
            // If the box never opened, the checks in this handler would not run at all; the flag
            // makes that case fail below.
            instructionsShown = true;
            EXPECT_EQ(info->windowTitle(), "Overlay Instructions");
            info->checkBox()->setChecked(true);
            info->accept();
        });
    });
    ASSERT_TRUE(frame->runCommand(ID_TEST_OVERLAY));
    EXPECT_EQ(doc.m_overlayCount, 1);
    EXPECT_EQ(doc.m_test.m_overlayInfo, "Overlay #1 = B.test");
    // With an overlay in place the report is built in the Overlay folder, apart from the test's
    // own report in the Report folder.
    EXPECT_EQ(doc.m_reportPath, env.tests + "/Overlay/Main.pdf");
    EXPECT_TRUE(docfx::Exists(env.tests + "/Overlay/Main.pdf"));
    EXPECT_TRUE(instructionsShown);
    EXPECT_EQ(app->settings().DontShowOverlayInfo, 1);
    // Read through a second settings object on the same file, so the tick must have been stored
    // and not merely set in the application's settings.
    EXPECT_EQ(QSettings(store.path() + "/KORA.conf", QSettings::NativeFormat)
                  .value("Settings/DontShowOverlayInfo")
                  .toInt(),
              1);
}

TEST(PdfViewer, OpensWhatItCanReadKeepsItsLayoutAndPrintsNothingWithoutADocument) {
    docfx::Install env;
    const QString layout = QString::fromStdString(env.install + "pdfControls.dat");
    // Declared before the viewers, which are given a pointer to it, so that it outlives them.
    QPrinter printer;
    tqPDFViewer viewer(nullptr, layout, &printer);
    // Nothing to open is no failure; a file that is no PDF is.
    EXPECT_TRUE(viewer.OpenPdf(QString()));
    EXPECT_TRUE(viewer.OpenPdf(QString::fromStdString(env.install + "missing.pdf")));
    EXPECT_EQ(viewer.m_documentId, 0);
    // Printing without a document also counts as success, since there is nothing to print.
    EXPECT_TRUE(viewer.PrintPdf(true));
    fixtures::WriteFile(env.install + "bad.pdf", std::string("not a pdf"));
    EXPECT_FALSE(viewer.OpenPdf(QString::fromStdString(env.install + "bad.pdf")));
    EXPECT_EQ(viewer.m_documentId, 0);

    // The document is read into memory: the file may be replaced while it is shown.
    const std::string shown = env.install + "shown.pdf";
    std::filesystem::copy_file(env.install + "fixture.pdf", shown);
    ASSERT_TRUE(viewer.OpenPdf(QString::fromStdString(shown)));
    EXPECT_NE(viewer.m_documentId, 0);
    EXPECT_EQ(viewer.pageCount(), 1);
    std::filesystem::remove(shown);
    // The file is already removed, so the page can only be drawn from what the viewer holds in
    // memory.
    EXPECT_EQ(viewer.document()->render(0, QSize(100, 140)).isNull(), false);
    viewer.ClosePdf();
    EXPECT_EQ(viewer.m_documentId, 0);

    // Printing to a PDF file: one page per page of the document.
    ASSERT_TRUE(viewer.OpenPdf(QString::fromStdString(env.install + "fixture.pdf")));
    // Output to a file lets the test print without a real printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(env.install + "printed.pdf"));
    EXPECT_TRUE(viewer.PrintPdf(true));
    // rfind with position 0 looks only at the start of the text, so this is a check for the
    // prefix.
    EXPECT_TRUE(docfx::ReadText(env.install + "printed.pdf").rfind("%PDF", 0) == 0);

    // The three values are ones the test can tell apart from the defaults: the second viewer
    // starts with FitInView after ApplySettings and has Custom, 1.5 and SinglePage only after
    // LoadLayout. The layout must be loaded after the settings are applied for it to win.
    viewer.view()->setZoomMode(QPdfView::ZoomMode::Custom);
    viewer.view()->setZoomFactor(1.5);
    viewer.view()->setPageMode(QPdfView::PageMode::SinglePage);
    viewer.SaveLayout();
    tqPDFViewer again(nullptr, layout, &printer);
    again.ApplySettings();
    EXPECT_EQ(again.view()->zoomMode(), QPdfView::ZoomMode::FitInView);
    again.LoadLayout();
    EXPECT_EQ(again.view()->zoomMode(), QPdfView::ZoomMode::Custom);
    EXPECT_DOUBLE_EQ(again.view()->zoomFactor(), 1.5);
    EXPECT_EQ(again.view()->pageMode(), QPdfView::PageMode::SinglePage);
    // A damaged layout file changes nothing.
    fixtures::WriteFile(env.install + "pdfControls.dat", std::string("zoomFactor=99\n"));
    // The zoom factor of 99 in the file doesn't take effect as a custom zoom: the viewer keeps the
    // FitInView that ApplySettings gave it.
    tqPDFViewer third(nullptr, layout, &printer);
    third.ApplySettings();
    third.LoadLayout();
    EXPECT_EQ(third.view()->zoomMode(), QPdfView::ZoomMode::FitInView);
}

// The layout file and the report are read only when they are regular files: a FIFO at either name
// (nothing ever writes to it) is refused at once with a warning instead of blocking the window, and
// the layout is never written over it.
TEST(PdfViewer, FifoAsLayoutOrReportIsRefusedWithoutBlocking) {
    docfx::Install env;
    const std::string layout = env.install + "pdfControls.dat", report = env.install + "report.pdf";
    ASSERT_EQ(mkfifo(layout.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    struct Deadline { // a read that blocks ends the test program instead of hanging it
        Deadline() { alarm(60); }
        // Runs on each way out of the test, a failed ASSERT included, so that the alarm can't end
        // a later test.
        ~Deadline() { alarm(0); }
    } deadline;
    RecordingSink sink;
    QPrinter printer;
    tqPDFViewer viewer(nullptr, QString::fromStdString(layout), &printer);
    viewer.ApplySettings();
    viewer.LoadLayout();
    EXPECT_FALSE(viewer.OpenPdf(QString::fromStdString(report)));
    EXPECT_EQ(viewer.m_documentId, 0);
    // One warning for each file, in the order of the calls: the layout when it is loaded, then the
    // report when it is opened.
    EXPECT_EQ(sink.warnings, (std::vector<std::string>{
                                 "The report viewer's layout " + layout + " is not read: " + kNotARegularFile,
                                 "The report " + report + " is not shown: " + kNotARegularFile}));
    // Opening a FIFO for writing would wait for a reader, and putting a new file in its place
    // would remove it. Saving must do neither, so the name still belongs to a FIFO afterwards.
    viewer.SaveLayout();
    EXPECT_TRUE(std::filesystem::is_fifo(layout));
}

TEST(WaitDialog, RunsTheWorkOffTheInterfaceThreadAndClosesItselfWhenItEnds) {
    std::atomic<bool> onOtherThread{false}, release{false};
    QString message;
    bool animated = false, escapeIgnored = false;
    // The timer fires once RunWorking runs its event loop, when the dialog is already the active
    // modal window. The work is held by release until then, so the dialog can't close before it
    // has been looked at.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<dlgWorking*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        message = dialog->messageText();
        animated = dialog->pictureAnimated();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Both ways a user could dismiss the dialog are tried, the Escape key and closing the
        // window, and only then is it checked that the dialog is still visible.
        QCoreApplication::sendEvent(dialog, &escape);
        dialog->close();
        escapeIgnored = dialog->isVisible();
        // The value is set before the notification. If the work has not reached its wait yet, it
        // finds true there and goes straight on, so no wake-up is lost.
        release = true;
        release.notify_one();
    });
    const auto ui = std::this_thread::get_id();
    // The work may capture local variables by reference because RunWorking returns only after the
    // work has ended.
    RunWorking(nullptr, KORA_BIN_DIR, "Processing Test, please wait.", [&] {
        onOtherThread = std::this_thread::get_id() != ui;
        release.wait(false); // held until the dialog has been looked at
    });
    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(message, "Processing Test, please wait.");
    EXPECT_TRUE(animated); // progress.gif of the installation folder
    EXPECT_TRUE(escapeIgnored);
}

#ifdef KORA_HAVE_GRAPH
TEST_F(ViewTest, GraphCommandsAndKeysReachTheGraphAndF8MarksTheReportStale) {
    const std::string path = env.test("Dyn.tst-kora");
    docfx::WriteDynamicTest(path);
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    KORAView* view = activeView();
    KORAGraphPanel* graph = view->graphPanel();
    KORADoc& doc = view->GetDocument();
    ASSERT_TRUE(graph->HasChart());
    EXPECT_TRUE(view->m_graphShown);
    // The test data points at the very chart the panel shows, not at a copy.
    EXPECT_EQ(doc.m_test.m_chart, graph->Chart());
    EXPECT_EQ(frame->comboBox(ID_GRAPH_MODE)->currentText(), "Linear");
    EXPECT_EQ(frame->comboBox(ID_GRAPH_SCALE)->currentText(), "100%");

    frame->comboBox(ID_GRAPH_MODE)->setCurrentIndex(0);
    // Setting the index from code doesn't send the signal of a user's choice, so the command is
    // run explicitly to make the graph take up the new mode.
    ASSERT_TRUE(frame->runCommand(ID_GRAPH_MODE));
    EXPECT_FALSE(graph->m_linear);
    frame->measureCheck()->click();
    EXPECT_TRUE(graph->MeasureMode());
    EXPECT_TRUE(frame->measureCheck()->isChecked());
    frame->measureCheck()->click();
    EXPECT_FALSE(graph->MeasureMode());

    // Keys go to the widget that has the keyboard.
    auto focusView = [&] {
        // A widget can get the keyboard only in the active window, and the change may need events
        // to be processed, so the result is waited for rather than assumed.
        QApplication::setActiveWindow(frame.get());
        view->setFocus();
        return docfx::ProcessUntil([&] { return QApplication::focusWidget() == view; });
    };
    ASSERT_TRUE(focusView());
    auto key = [](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier), release(QEvent::KeyRelease, k, Qt::NoModifier);
        // Sent to whichever widget has the focus instead of straight to the view, so the test also
        // covers where the keys go. The release follows at once, leaving no key held.
        QCoreApplication::sendEvent(QApplication::focusWidget(), &press);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &release);
    };
    // Stores one data point, which both modifies the document and makes its report out of date.
    key(Qt::Key_F8);
    EXPECT_EQ(doc.m_test.m_numDataPoints, 1);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.m_regenerate);

    // Report then rebuilds first, with the chart's picture beside the data.
    const std::size_t runs = env.runs().size();
    ASSERT_TRUE(frame->runCommand(ID_VIEW_REPORT));
    EXPECT_EQ(env.runs().size(), runs + 2);
    EXPECT_FALSE(doc.m_regenerate);
    EXPECT_TRUE(docfx::Exists(env.tests + "/Xml/Dyn.bmp"));
    EXPECT_NE(docfx::ReadText(env.tests + "/Xml/Dyn.xml").find("<datapoint>"), std::string::npos);

    // While the report is shown the keys are not the graph's.
    ASSERT_TRUE(focusView());
    // The view has the focus here too, so it is the page shown, not the focus, that keeps the
    // count at 1.
    key(Qt::Key_F8);
    EXPECT_EQ(doc.m_test.m_numDataPoints, 1);
    ASSERT_TRUE(frame->runCommand(ID_VIEW_GRAPH));
    ASSERT_TRUE(focusView());
    key(Qt::Key_F8);
    EXPECT_EQ(doc.m_test.m_numDataPoints, 2);
    // Not while overlays are laid over the test.
    doc.m_overlayCount = 1;
    key(Qt::Key_F8);
    EXPECT_EQ(doc.m_test.m_numDataPoints, 2);
    // Set back so that the arrow key below meets a test without overlays.
    doc.m_overlayCount = 0;

    // An arrow key held while the keyboard moves to the ribbon lets go there: its release goes
    // to the ribbon, and the overlay must not slide on by itself.
    ASSERT_TRUE(focusView());
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // Only the press is sent, so the key counts as held and the repeat timer runs. Losing the
    // focus has to stop it, as no release will reach the view.
    QCoreApplication::sendEvent(view, &right);
    EXPECT_TRUE(graph->RepeatTimerActive());
    frame->comboBox(ID_GRAPH_SCALE)->setFocus();
    ASSERT_TRUE(docfx::ProcessUntil([&] { return QApplication::focusWidget() != view; }));
    EXPECT_FALSE(graph->RepeatTimerActive());
}

#ifdef KORA_HAVE_GRAPH
TEST_F(ViewTest, QuickPrintToAFileKeepsTheReportAndPrintsTheGraphBesideIt) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(path)));
    ASSERT_NE(activeView()->m_viewer->pageCount(), 0);
    QPrinter& printer = app->printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString report = QString::fromStdString(env.install + "printed.pdf");
    printer.setOutputFileName(report);
    // The graph's print dialog proposes its own file; OK prints there.
    QString proposed;
    // The name proposed for the graph can be seen on the printer only while the dialog is open, so
    // it is noted here. For printed.pdf it is "printed graph.pdf"; after the command the printer
    // has the report's name again.
    docfx::OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        proposed = printer.outputFileName();
        dialog->accept();
    });
    ASSERT_TRUE(frame->runCommand(ID_FILE_PRINT_DIRECT));
    EXPECT_EQ(proposed, QString::fromStdString(env.install + "printed graph.pdf"));
    EXPECT_EQ(printer.outputFileName(), report); // Print Report and Print Setup still see the report's
    EXPECT_EQ(docfx::ReadText(env.install + "printed.pdf").rfind("%PDF", 0), 0u);
    // Both files begin as PDFs, so the graph went into a file of its own and did not take the
    // report's place.
    EXPECT_EQ(docfx::ReadText(env.install + "printed graph.pdf").rfind("%PDF", 0), 0u);
}
#endif

TEST_F(ViewTest, AnalysisBoxMarksTheEventsOnTheActiveTestsGraph) {
    docfx::WriteDynamicTest(env.test("A.tst-kora"));
    docfx::WriteDynamicTest(env.test("B.tst-kora"));
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(env.test("A.tst-kora"))));
    // The window is kept so that the test can return to it after the second one has become active.
    QMdiSubWindow* first = frame->mdiArea()->activeSubWindow();
    KORAGraphPanel* a = activeView()->graphPanel();
    ASSERT_TRUE(frame->openDocument(QString::fromStdString(env.test("B.tst-kora"))));
    QMdiSubWindow* second = frame->mdiArea()->activeSubWindow();
    KORAGraphPanel* b = activeView()->graphPanel();
    // Counts only the marks of events, leaving out annotations of other kinds the chart may hold;
    // each comparison adds 0 or 1.
    auto marks = [](const KORAGraphPanel* panel) {
        int n = 0;
        for (int k = 0; k < panel->Chart()->AnnotationCount(); ++k)
            n += panel->Chart()->AnnotationAt(k).kind == CChartCtrl::AnnotationKind::EventMark;
        return n;
    };

    QCheckBox* box = frame->analysisCheck();
    ASSERT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    box->click();
    // The click applies to the second test, which became active when it was opened.
    EXPECT_TRUE(b->AnalysisShown());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(marks(b), 1); // the recording's one tap change

    // Each test window keeps its own: the box shows the active one's.
    frame->mdiArea()->setActiveSubWindow(first);
    // Changing windows only updates the box to match the first test; it must not switch that
    // test's marks on, so its graph still has none.
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(a->AnalysisShown());
    EXPECT_EQ(marks(a), 0);
    frame->mdiArea()->setActiveSubWindow(second);
    EXPECT_TRUE(box->isChecked());
    // The box is checked again for the second test, so this click switches its analysis off and
    // takes the mark away.
    box->click();
    EXPECT_FALSE(b->AnalysisShown());
    EXPECT_EQ(marks(b), 0);
}
#endif
