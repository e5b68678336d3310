/*
 * Turns a file path into a tab. The path is made absolute, compared with the paths of the
 * documents already open and, if none matches, read into a new window whose class follows from the
 * extension. The window joins the frame only once its document has been read, so a failed read
 * leaves no tab behind. The constructor gives the frame callbacks into the manager, which looks
 * through the frame's windows when it needs the open documents and keeps no list of its own.
 */
#include "DocManager.h"

#include "Commands.h"
#include "KORAApp.h"
#include "KORAView.h"
#include "MainFrame.h"
#include "OpenTestDlg.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVBoxLayout>
#include <cctype>
#include <memory>

#ifdef KORA_HAVE_GRAPH
#include "KORAGraph.h"
#endif

namespace {
// Only text is lowered, so end must be given in lower case: "RUN.KORA" ends with ".kora", but no
// text would match ".KORA".
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

#ifdef KORA_HAVE_GRAPH
// The window of the second template: the document and its simple graph.
class KORAGraphWindow : public QWidget {
public:
    KORAGraphWindow(KORAApp& app, QWidget* parent = nullptr)
        : QWidget(parent), m_app(app), m_doc(std::make_unique<KORADoc>(app.settings())) {}
    // The graph refers to the document's test: it goes first.
    ~KORAGraphWindow() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    KORADoc& document() { return *m_doc; }
    // Call it once, after the document is read: it installs the window's layout, and a widget
    // takes only one.
    void showGraph() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new KORAGraph(m_doc->m_test, this, &m_app.settings()));
    }

private:
    KORAApp& m_app;
    std::unique_ptr<KORADoc> m_doc;
};
#endif

// Returns a reference, so the empty path for other kinds of window is a static that outlives the
// call.
const std::string& PathOf(QWidget* window) {
    static const std::string none;
    if (auto* view = dynamic_cast<KORAView*>(window)) return view->GetDocument().GetPathName();
#ifdef KORA_HAVE_GRAPH
    if (auto* graph = dynamic_cast<KORAGraphWindow*>(window)) return graph->document().GetPathName();
#endif
    return none;
}
} // namespace

int DocTemplateFor(const std::string& path) {
    return EndsWith(path, ".kora") ? 1 : 0;
}

KORADocManager::KORADocManager(CMainFrame& frame, KORAApp& app)
    : QObject(&frame), m_frame(frame), m_app(app) {
    frame.setDocumentOpener([this](const QString& path) { return OpenDocumentFile(path); });
    frame.setCommandHandler(ID_TEST_OPEN, [this] { OnTestOpen(); });
}

QList<KORAView*> KORADocManager::views() const {
    QList<KORAView*> views;
    for (QWidget* window : m_frame.testWindows())
        if (auto* view = dynamic_cast<KORAView*>(window)) views << view;
    return views;
}

bool KORADocManager::OpenDocumentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::string file = absolute.toStdString();
    // A file open already is shown, not opened twice.
    for (QMdiSubWindow* sub : m_frame.mdiArea()->subWindowList()) {
        // The comparison is exact, case included, which is why the path was made absolute first.
        if (sub->widget() && PathOf(sub->widget()) == file) {
            m_frame.mdiArea()->setActiveSubWindow(sub);
            return true;
        }
    }
    const QString title = QFileInfo(absolute).fileName();
#ifdef KORA_HAVE_GRAPH
    if (DocTemplateFor(file) == 1) {
        auto* window = new KORAGraphWindow(m_app);
        if (!window->document().OnOpenDocument(file)) {
            delete window;
            return false;
        }
        window->showGraph();
        m_frame.addTestWindow(window, title);
        return true;
    }
#endif
    // Without KORA_HAVE_GRAPH, .kora files come here as well.
    auto* view = new KORAView(m_app, &m_frame);
    if (!view->GetDocument().OnOpenDocument(file)) {
        delete view;
        return false;
    }
    m_frame.addTestWindow(view, title);
    view->OnInitialUpdate();
    return true;
}

void KORADocManager::OnTestOpen() {
    dlgOpenTest dialog(&m_frame, m_app);
    if (dialog.exec() != QDialog::Accepted) return;
    m_frame.openDocument(QString::fromStdString(dialog.m_selectedPath));
}
