/*
 * Shows one opened test as two stacked pages, the PDF report and the graph, and carries out the
 * commands that act on it. The view owns the document and serves as its desktop: the document asks
 * its questions through the hooks from documentUi and calls back through ClosePdf and OnUpdate. An
 * edit made in a dialog sets the document's modified and regenerate flags and m_graphStale;
 * ApplyOverlays then takes a fresh chart image, rebuilds the report behind the wait dialog and
 * updates the views. Without KORA_HAVE_GRAPH only the report page exists.
 */
#include "KORAView.h"

#include "EditDlgs.h"
#include "KORAApp.h"
#include "MainFrame.h"
#include "Messages.h"
#include "OpenTestDlg.h"
#include "OverlayInfoDlg.h"
#include "PDFViewer.h"
#include "Paths.h"
#include "WorkingDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStackedLayout>
#include <QVBoxLayout>

#ifdef KORA_HAVE_GRAPH
#include "GraphExport.h"
#include "GraphPanel.h"
#endif

namespace {
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Any result other than Yes or No counts as Cancel, so a question closed without an answer neither
// overwrites a file nor closes the document.
SaveAnswer AskYesNoCancel(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QStringLiteral("KORA"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return SaveAnswer::Yes;
    case QMessageBox::No:
        return SaveAnswer::No;
    default:
        return SaveAnswer::Cancel;
    }
}
} // namespace

bool KORAView::HasGraphSupport() {
#ifdef KORA_HAVE_GRAPH
    return true;
#else
    return false;
#endif
}

// The document is made first because the graph is given pointers into its tests and the hooks set
// below reach it through m_doc.
KORAView::KORAView(KORAApp& app, CMainFrame* frame, QWidget* parent)
    : QWidget(parent), m_app(app), m_frame(frame) {
    setObjectName(QStringLiteral("KORAView"));
    setFocusPolicy(Qt::StrongFocus);
    m_doc = std::make_unique<KORADoc>(app.settings(), documentUi());
    m_doc->AddView(this);

    const QString layoutFile = Text(AppendPath(app.settings().InstallDir, "pdfControls.dat"));
    m_viewer = new tqPDFViewer(this, layoutFile, &app.printer());
    m_viewer->setObjectName(QStringLiteral("viewer_100"));
    // This viewer is handed to the test as m_graphViewer. It stays hidden and out of the stacked
    // layout, so it is no page of the view.
    m_pageViewer = new tqPDFViewer(this, QString(), &app.printer());
    m_pageViewer->setObjectName(QStringLiteral("viewer_101"));
    m_pageViewer->setGeometry(QRect());
    m_pageViewer->hide();

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_viewer);
#ifdef KORA_HAVE_GRAPH
    m_graph = new KORAGraphPanel(app.settings(), this);
    m_graph->SetPrinter(&app.printer());
    m_graph->SetTests(&m_doc->m_test, {&m_doc->m_overlayTests[0], &m_doc->m_overlayTests[1]},
                      m_doc->m_overlayCount);
    // A point added on the graph only sets flags; the rebuild waits until showReport or another
    // call of ApplyOverlays finds m_regenerate set.
    m_graph->onDataPointAdded = [this] {
        m_doc->SetModifiedFlag(true);
        m_doc->m_regenerate = true;
    };
    m_graph->onEditDataPoints = [this] { editDataPoints(); };
    m_graph->hasOverlays = [this] { return m_doc->m_overlayCount > 0; };
    m_stack->addWidget(m_graph);
#endif

    // Exports and report builds take the chart's image here, on this thread, before their worker
    // starts; the worker gets the picture, never the chart.
    m_doc->m_prepareExport = [this](ExportEnvironment& env) {
        KORATest& test = m_doc->m_test;
        test.m_programVersion = m_app.settings().AppVersion;
        test.m_graphViewer = m_pageViewer;
#ifdef KORA_HAVE_GRAPH
        if (m_graph->HasChart()) {
            // ApplyOverlays asks for the environment before it updates the views, so without this
            // rebuild the image exported after an edit would still show the old values.
            if (m_graphStale) buildGraph();
            AttachGraphExport(env, m_graph->RenderImage(), m_app.settings());
        }
#else
        (void)env;
#endif
    };
    m_doc->m_onPathChanged = [this] {
        setWindowTitle(Text(m_doc->GetTitle()));
        m_app.addRecentFile(Text(m_doc->GetPathName()));
    };
    // Keys reach the graph before the focused child sees them.
    qApp->installEventFilter(this);
}

// The order matters. The event filter goes first because it uses m_graph. Child widgets are
// otherwise deleted by the QWidget destructor, which runs after the members, m_doc among them, are
// gone; that is why the graph is deleted by hand here.
KORAView::~KORAView() {
    qApp->removeEventFilter(this);
    m_viewer->SaveLayout();
#ifdef KORA_HAVE_GRAPH
    // The graph refers to the document's tests: it goes before the document does.
    delete m_graph;
    m_graph = nullptr;
#endif
    m_doc->RemoveView(this);
    KORATest& test = m_doc->m_test;
    test.m_chart = nullptr;
    test.m_graphViewer = nullptr;
}

DocumentUi KORAView::documentUi() {
    DocumentUi ui;
    ui.askOverwrite = [this](const std::string&) {
        return AskYesNoCancel(this, QMessageBox::Question, QStringLiteral("Do you want to overwrite file"));
    };
    ui.chooseSavePath = [this](const std::string& startFolder, std::string& path) {
        QFileDialog dialog(this, QStringLiteral("Save As"), Text(startFolder),
                           QStringLiteral("Test (*.test)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("test"));
        // The document asks its own question before it replaces a file.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // The path is written only after acceptance; a cancelled dialog leaves the caller's string
        // as it was, and the document gives up the save on false.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        path = dialog.selectedFiles().first().toStdString();
        return true;
    };
    ui.askSaveChanges = [this](const std::string& title) {
        return AskYesNoCancel(this, QMessageBox::Warning,
                              QStringLiteral("Save changes to %1?").arg(Text(title)));
    };
    ui.runWorking = [this](const std::string& message, const std::function<void()>& work) {
        RunWorking(this, Text(m_app.settings().InstallDir), Text(message), work);
    };
    return ui;
}

void KORAView::OnInitialUpdate() {
    if (m_frame) {
        if (QComboBox* mode = m_frame->comboBox(ID_GRAPH_MODE)) mode->setCurrentIndex(1);
        if (QComboBox* scale = m_frame->comboBox(ID_GRAPH_SCALE)) scale->setCurrentIndex(0);
    }
    // The graph comes before PrepareReport because the export hook attaches an image only when a
    // chart already exists.
    showGraph();
    KORATest& test = m_doc->m_test;
    // The export hook sets these two as well, but PrepareReport returns without calling it when
    // the report on disk is still current.
    test.m_programVersion = m_app.settings().AppVersion;
    test.m_graphViewer = m_pageViewer;
    m_doc->PrepareReport(false);
    // PrepareReport does not notify the views, so the report is opened from here.
    OnUpdate();
    commandStatesChanged();
}

void KORAView::ClosePdf() {
    m_viewer->ClosePdf();
}

// Reopens the report and redraws the chart from the document's present state. m_reportReady is
// false until the first PrepareReport, so an update before that leaves the viewer closed.
void KORAView::OnUpdate() {
    m_viewer->ClosePdf();
    if (m_doc->m_reportReady) {
        m_viewer->OpenPdf(Text(m_doc->m_reportPath));
        // Settings and layout are applied with the first report only; later updates leave the
        // viewer's arrangement alone.
        if (m_firstShow) {
            m_viewer->ApplySettings();
            m_viewer->LoadLayout();
            m_firstShow = false;
        }
    }
#ifdef KORA_HAVE_GRAPH
    if (m_graph->HasChart()) {
        m_graph->ViewOneToOne();
        buildGraph();
        m_graph->update();
    }
#endif
}

// The tests are passed again on each build because m_overlayCount may have changed; the pointers
// lead into the document's own members and stay the same. Clearing m_graphStale spares the export
// hook a second rebuild.
void KORAView::buildGraph() {
#ifdef KORA_HAVE_GRAPH
    // Colours and series as Application Setup left them.
    m_graph->SetSettings(m_app.settings());
    m_graph->SetTests(&m_doc->m_test, {&m_doc->m_overlayTests[0], &m_doc->m_overlayTests[1]},
                      m_doc->m_overlayCount);
    m_graph->BuildGraph();
    m_graphStale = false;
#endif
}

void KORAView::layOut() {
#ifdef KORA_HAVE_GRAPH
    if (m_graphShown) {
        m_stack->setCurrentWidget(m_graph);
        return;
    }
#endif
    m_stack->setCurrentWidget(m_viewer);
}

// The page is switched first, then the report is rebuilt if a change is pending. The build clears
// m_regenerate, so going back and forth between the pages builds once per change.
void KORAView::showReport() {
    m_graphShown = false;
    layOut();
    if (m_doc->m_regenerate) m_doc->ApplyOverlays();
}

// The chart is built here only when there is none yet; later calls show the existing one as it was
// left.
void KORAView::showGraph() {
#ifdef KORA_HAVE_GRAPH
    m_graphShown = true;
    layOut();
    if (!m_graph->HasChart()) buildGraph();
    m_graph->update();
#else
    // Without the graph the report takes its place.
    m_graphShown = false;
    layOut();
#endif
}

// This list must match onCommand: the commands whose cases are compiled only with the graph, and
// ID_VIEW_GRAPH, are claimed only when HasGraphSupport is true.
bool KORAView::handlesCommand(int id) const {
    switch (id) {
    case ID_VIEW_REPORT:
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
    case ID_FILE_PRINT_REPORT:
    case ID_FILE_PRINT_PREVIEW:
    case ID_TEST_EDIT:
    case ID_TEST_OVERLAY:
    case ID_TEST_EXPORT:
    case ID_TEST_SAVE:
    case ID_FILE_SAVE:
    case ID_FILE_SAVE_AS:
    case ID_EDIT_DATA_POINT:
        return true;
    case ID_VIEW_GRAPH:
    case ID_FILE_PRINT_GRAPH:
    case ID_GRAPH_MODE:
    case ID_GRAPH_SCALE:
    case ID_GRAPH_UNZOOM:
    case ID_GRAPH_ZOOMOUT:
    case ID_CHECK_MEASURE:
    case ID_CHECK_ANALYSIS:
        return HasGraphSupport();
    default:
        return false;
    }
}

bool KORAView::isCommandChecked(int id) const {
#ifdef KORA_HAVE_GRAPH
    if (id == ID_CHECK_MEASURE) return m_graph->MeasureMode();
    if (id == ID_CHECK_ANALYSIS) return m_graph->AnalysisShown();
#endif
    (void)id;
    return false;
}

// Commands are dropped while a report is built or exported, because the wait dialog's worker reads
// the test during that time and an edit would change it underneath.
void KORAView::onCommand(int id) {
    if (m_doc->IsBusy()) return;
    switch (id) {
    case ID_VIEW_REPORT:
        showReport();
        break;
    case ID_VIEW_GRAPH:
        showGraph();
        break;
    case ID_FILE_PRINT:
        print(false);
        break;
    case ID_FILE_PRINT_DIRECT:
        print(true);
        break;
    case ID_FILE_PRINT_REPORT:
        m_viewer->PrintPdf();
        break;
    case ID_FILE_PRINT_PREVIEW:
        printPreview();
        break;
    case ID_TEST_EDIT:
        editTest();
        break;
    case ID_TEST_OVERLAY:
        overlay();
        break;
    case ID_TEST_EXPORT:
        exportTest();
        break;
    case ID_TEST_SAVE:
    case ID_FILE_SAVE:
        m_doc->DoFileSave();
        break;
    case ID_FILE_SAVE_AS:
        m_doc->DoSaveAs();
        break;
    case ID_EDIT_DATA_POINT:
        editDataPoints();
        break;
#ifdef KORA_HAVE_GRAPH
    case ID_FILE_PRINT_GRAPH:
        m_graph->PrintGraph();
        break;
    case ID_GRAPH_MODE: {
        const QComboBox* mode = m_frame ? m_frame->comboBox(ID_GRAPH_MODE) : nullptr;
        m_graph->SetLinear(mode && mode->currentText() == QStringLiteral("Linear"));
        break;
    }
    case ID_GRAPH_SCALE: {
        const QComboBox* scale = m_frame ? m_frame->comboBox(ID_GRAPH_SCALE) : nullptr;
        // The box can be typed in: a text that is none of its items counts as no selection.
        const int index = scale ? scale->findText(scale->currentText()) : -1;
        // An index of -1, from a missing frame or a text not in the list, falls back to item 0.
        m_graph->SetScale(index < 0 ? 0 : index);
        break;
    }
    case ID_GRAPH_UNZOOM:
        m_graph->ViewOneToOne();
        break;
    case ID_GRAPH_ZOOMOUT:
        m_graph->ZoomOut();
        break;
    case ID_CHECK_MEASURE:
        m_graph->SetMeasureMode(!m_graph->MeasureMode());
        break;
    case ID_CHECK_ANALYSIS:
        m_graph->SetAnalysisShown(!m_graph->AnalysisShown());
        break;
#endif
    default:
        break;
    }
    commandStatesChanged();
}

void KORAView::commandStatesChanged() {
    if (m_frame) m_frame->updateCommandStates();
}

// Setting m_regenerate makes ApplyOverlays build even if the report's file time says it is
// current. ApplyOverlays updates the views itself, so the plain update is needed only in the other
// branch.
void KORAView::refreshViews(bool newReport) {
    if (m_doc->IsBusy()) return;
    if (newReport) {
        m_doc->m_regenerate = true;
        m_doc->ApplyOverlays();
    } else {
        m_doc->UpdateAllViews();
    }
}

// Prints the report and then the graph on the application's shared printer. If PrintPdf returns
// false, the graph is not printed either.
void KORAView::print(bool direct) {
    if (!m_viewer->PrintPdf(direct)) return;
#ifdef KORA_HAVE_GRAPH
    if (!m_graph->HasChart()) buildGraph();
    // Printed to a file, the report is not to be overwritten by the graph: its print dialog
    // proposes a file of its own beside the report's.
    QPrinter& printer = m_app.printer();
    const QString reportFile = printer.outputFileName();
    if (!reportFile.isEmpty() && m_viewer->pageCount() > 0) {
        const QFileInfo info(reportFile);
        // With "run.1.pdf" the base name is "run.1" and the suffix ".pdf", which gives "run.1
        // graph.pdf" in the same folder. A name without a suffix gets no trailing dot.
        const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
        printer.setOutputFileName(info.dir().filePath(info.completeBaseName() + " graph" + suffix));
    }
    m_graph->PrintGraph();
    // The printer outlives this call and is shared, so the report's file name is put back for the
    // next print.
    if (!reportFile.isEmpty()) printer.setOutputFileName(reportFile);
#endif
}

// The pages are drawn on the printer that the signal passes in, each time the preview asks for
// them.
void KORAView::printPreview() {
    QPrintPreviewDialog preview(&m_app.printer(), this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* printer) { m_viewer->paintPages(printer); });
    preview.exec();
}

// The flags are set before ApplyOverlays because it reads them on the way: m_regenerate forces the
// build, and m_graphStale makes the export hook redraw the chart before its image is taken. A
// cancelled dialog leaves them alone.
void KORAView::editTest() {
    dlgTestEdit dialog(this, m_doc->m_test, m_app.settings().CodePage);
    if (dialog.exec() != QDialog::Accepted) return;
    m_doc->SetModifiedFlag(true);
    m_doc->m_regenerate = true;
    m_graphStale = true;
    m_doc->ApplyOverlays();
}

// Reached both from ID_EDIT_DATA_POINT and from the graph's onEditDataPoints hook; the steps after
// the dialog are those of editTest.
void KORAView::editDataPoints() {
    dlgDataPoints dialog(this, m_doc->m_test, m_app.settings().CodePage);
    if (dialog.exec() != QDialog::Accepted) return;
    m_doc->SetModifiedFlag(true);
    m_doc->m_regenerate = true;
    m_graphStale = true;
    m_doc->ApplyOverlays();
}

void KORAView::overlay() {
    KORADoc& doc = *m_doc;
    doc.m_overlayCount = 0;
    dlgOpenTest choice(this, m_app);
    choice.m_multiSelect = 1;
    choice.m_caption = QStringLiteral("Select Test(s)");
    if (choice.exec() != QDialog::Accepted) return;
    constexpr int kMaxOverlays = 2;
    // LoadOverlays would stop silently once the document's two overlay tests are filled. Checking
    // here tells the operator instead: with three tests chosen a warning appears and none is
    // loaded.
    if (choice.m_selectedCount > kMaxOverlays) {
        ShowWarning("A maximum of %d tests can be overlayed", kMaxOverlays);
        return;
    }
    doc.LoadOverlays(choice.m_selected);
    // The overlays are part of the chart, so it must be redrawn before ApplyOverlays takes its
    // image.
    m_graphStale = true;
    // The tab is not repainted half-way while the overlays are applied.
    setUpdatesEnabled(false);
    doc.ApplyOverlays();
    doc.UpdateAllViews();
    setUpdatesEnabled(true);

    KORASettings& settings = m_app.settings();
    if (!settings.DontShowOverlayInfo) {
        dlgOverlayInfo info(this);
        info.exec();
        // The choice is saved at once, so it does not depend on how the program ends.
        if (info.dontShowAgain()) {
            settings.DontShowOverlayInfo = 1;
            m_app.SaveSettings();
        }
    }
}

void KORAView::exportTest() {
#ifdef KORA_HAVE_GRAPH
    if (!m_graph->HasChart()) return;
#endif
    m_doc->ExportMainTest();
    // GetPathName follows a save to another file, while the document's m_testPath keeps the file
    // that was opened.
    const std::string folder = FolderOf(m_doc->GetPathName());
    Messages().message("Exported files are located in folders Xml, Pdf, and Excel at path " +
                       EnsureTrailingBackslash(folder));
}

void KORAView::closeEvent(QCloseEvent* event) {
    // A build in progress, or a cancelled save prompt, keeps the window.
    if (m_doc->IsBusy() || !m_doc->SaveModified()) {
        event->ignore();
        return;
    }
    event->accept();
}

void KORAView::contextMenuEvent(QContextMenuEvent* event) {
    // The edit pop-up; the view takes none of its commands.
    QMenu menu(this);
    menu.addAction(QStringLiteral("Cu&t\tCtrl+X"))->setEnabled(false);
    menu.addAction(QStringLiteral("&Copy\tCtrl+C"))->setEnabled(false);
    menu.addAction(QStringLiteral("&Paste\tCtrl+V"))->setEnabled(false);
    menu.exec(event->globalPos());
}

// Installed on the application, this sees the events of all its widgets, so each branch must first
// find out whether the event concerns this view. Returning true swallows the event; the others go
// on to their widget.
bool KORAView::eventFilter(QObject* watched, QEvent* event) {
#ifdef KORA_HAVE_GRAPH
    if (event->type() == QEvent::FocusOut && m_graph->m_keyHeld) {
        // The keyboard went elsewhere (the ribbon, another window) with an arrow key down.
        QWidget* to = QApplication::focusWidget();
        // Focus moving to a child of this view keeps the key held. Otherwise the release would go
        // to another widget and the graph would go on treating the key as down.
        if (!to || (to != this && !isAncestorOf(to))) m_graph->ReleaseHeldKey();
    }
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && m_graphShown &&
        !m_doc->IsBusy()) {
        // Once per key, at the widget that receives it first (not again as it travels to parents).
        auto* widget = qobject_cast<QWidget*>(watched);
        // Qt offers an ignored key event to each parent in turn, and the filter sees every one of
        // these deliveries. Accepting only the focus widget keeps one key press from being handled
        // several times.
        if (widget && widget == QApplication::focusWidget() && (widget == this || isAncestorOf(widget))) {
            auto* key = static_cast<QKeyEvent*>(event);
            return event->type() == QEvent::KeyPress ? m_graph->HandleKeyPress(key)
                                                     : m_graph->HandleKeyRelease(key);
        }
    }
#endif
    return QWidget::eventFilter(watched, event);
}
