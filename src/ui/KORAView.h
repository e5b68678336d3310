#pragma once
// The view of an open test in a tab of the main window: the test's PDF report or its graph, and the
// ribbon commands that act on the open test (report or graph, printing, editing, overlays, export,
// saving, data points). It owns its document.
#include "Commands.h"
#include "KORADoc.h"

#include <QWidget>

#include <memory>

class CMainFrame;
class KORAApp;
class QStackedLayout;
class tqPDFViewer;
#ifdef KORA_HAVE_GRAPH
class KORAGraphPanel;
#endif

class KORAView : public QWidget, public CommandTarget, public KORADocView {
    Q_OBJECT
public:
    // frame: the main window whose Graph panel boxes the view reads and sets (may be null).
    KORAView(KORAApp& app, CMainFrame* frame, QWidget* parent = nullptr);
    ~KORAView() override;

    KORADoc& GetDocument() { return *m_doc; }
    // Once, when the view first shows its document: the graph first, then the report.
    void OnInitialUpdate();

    // KORADocView
    void ClosePdf() override;
    void OnUpdate() override;

    // CommandTarget
    bool handlesCommand(int id) const override;
    void onCommand(int id) override;
    bool isCommandChecked(int id) const override;
    void refreshViews(bool newReport) override;

    // Whether this program carries the graph (the report is shown in its place otherwise).
    static bool HasGraphSupport();
    bool m_graphShown = true;
    bool m_firstShow = true;
    tqPDFViewer* m_viewer = nullptr;
    tqPDFViewer* m_pageViewer = nullptr; // never shown; the graph page's viewer of exports
#ifdef KORA_HAVE_GRAPH
    KORAGraphPanel* graphPanel() const {
        return m_graph;
    }
#endif

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DocumentUi documentUi();
    void layOut();
    void showReport();
    void showGraph();
    void buildGraph();
    void print(bool direct);
    void printPreview();
    void editTest();
    void editDataPoints();
    void overlay();
    void exportTest();
    void commandStatesChanged();

    KORAApp& m_app;
    CMainFrame* m_frame;
    std::unique_ptr<KORADoc> m_doc;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_reportPage = nullptr;
    // The graph no longer matches the document (overlays, edits): rebuilt before its image is taken.
    bool m_graphStale = false;
#ifdef KORA_HAVE_GRAPH
    KORAGraphPanel* m_graph = nullptr;
#endif
};
