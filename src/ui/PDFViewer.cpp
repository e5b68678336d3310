/*
 * Shows a PDF report from a copy in memory and prints it. OpenPdf reads the file into m_bytes,
 * loads the document from that buffer and gives it a new id; an id of 0 means that nothing is
 * open. The bar's page buttons and findNext move the view through its page navigator, whose page
 * changes come back to updatePageLabel. Printing renders each page of the chosen range to an image
 * and fits it on a sheet. LoadLayout and SaveLayout carry zoom, page mode and the bar's visibility
 * through a small text file.
 */
#include "PDFViewer.h"

#include "Messages.h"
#include "OutputFile.h"
#include "RegularFile.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSelection>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

// Counted up before use, so the first document gets 1 and 0 stays free for none open.
int tqPDFViewer::s_nextId = 0;

namespace {
constexpr const char* kLayoutMagic = "KORA pdfControls 1";
constexpr double kZoomStep = 1.25;
constexpr std::size_t kLayoutFileLimit = 64 * 1024; // a few lines of text
} // namespace

tqPDFViewer::tqPDFViewer(QWidget* parent, const QString& layoutFile, QPrinter* printer)
    : QWidget(parent), m_layoutFile(layoutFile), m_printer(printer), m_document(new QPdfDocument(this)),
      m_view(new QPdfView(this)), m_bar(new QToolBar(this)), m_pageLabel(new QLabel(this)),
      m_find(new QLineEdit(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    column->addWidget(m_view, 1);
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
    m_view->setObjectName(QStringLiteral("pdfView"));
    m_view->setBackgroundRole(QPalette::Dark);

    m_bar->setObjectName(QStringLiteral("pdfBar"));
    m_bar->setIconSize(QSize(16, 16));
    QPdfPageNavigator* navigator = m_view->pageNavigator();
    m_bar
        ->addAction(QStringLiteral("\u25c0"), this,
                    [this, navigator] {
                        // Pages count from 0 here and from 1 in the label; the current zoom is
                        // passed along so that the jump doesn't change it.
                        if (navigator->currentPage() > 0)
                            navigator->jump(navigator->currentPage() - 1, {}, navigator->currentZoom());
                    })
        ->setToolTip(tr("Previous page"));
    m_bar->addWidget(m_pageLabel);
    m_bar
        ->addAction(QStringLiteral("\u25b6"), this,
                    [this, navigator] {
                        if (navigator->currentPage() + 1 < pageCount())
                            navigator->jump(navigator->currentPage() + 1, {}, navigator->currentZoom());
                    })
        ->setToolTip(tr("Next page"));
    m_bar->addSeparator();
    m_bar
        ->addAction(QStringLiteral("\u2212"), this,
                    [this] {
                        // A zoom factor has effect only in Custom mode, so a fit mode is left
                        // here. Each click divides by 1.25, 1.0 to 0.8 for example, down to 0.1;
                        // the limits 0.1 and 8.0 are also those LoadLayout accepts.
                        m_view->setZoomMode(QPdfView::ZoomMode::Custom);
                        m_view->setZoomFactor(std::max(0.1, m_view->zoomFactor() / kZoomStep));
                    })
        ->setToolTip(tr("Zoom out"));
    m_bar
        ->addAction(QStringLiteral("+"), this,
                    [this] {
                        m_view->setZoomMode(QPdfView::ZoomMode::Custom);
                        m_view->setZoomFactor(std::min(8.0, m_view->zoomFactor() * kZoomStep));
                    })
        ->setToolTip(tr("Zoom in"));
    m_bar->addAction(tr("Fit Page"), this, [this] { m_view->setZoomMode(QPdfView::ZoomMode::FitInView); });
    m_bar->addAction(tr("Fit Width"), this, [this] { m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
    m_bar->addSeparator();
    m_find->setPlaceholderText(tr("Find"));
    m_find->setClearButtonEnabled(true);
    m_find->setMaximumWidth(200);
    m_find->setObjectName(QStringLiteral("pdfFind"));
    m_bar->addWidget(m_find);
    connect(m_find, &QLineEdit::returnPressed, this, &tqPDFViewer::findNext);
    connect(m_find, &QLineEdit::textChanged, this, [this] { m_findPage = -1; });
    connect(navigator, &QPdfPageNavigator::currentPageChanged, this, &tqPDFViewer::updatePageLabel);
    updatePageLabel();
}

tqPDFViewer::~tqPDFViewer() = default;

int tqPDFViewer::pageCount() const {
    return m_documentId ? m_document->pageCount() : 0;
}

bool tqPDFViewer::OpenPdf(const QString& path) {
    if (path.isEmpty()) return true;
    // Read only when it is a regular file: a FIFO at the name would block the window for ever.
    std::string bytes, why;
    if (!ReadRegularFile(QFile::encodeName(path).toStdString(), bytes, &why)) {
        // Only a wrong kind of file is reported and fails; other read errors return true and leave
        // the document shown before open.
        if (why != kNotARegularFile) return true;
        ShowWarning("The report %s is not shown: %s", QFile::encodeName(path).constData(), why.c_str());
        return false;
    }
    ClosePdf();
    m_bytes.setData(QByteArray(bytes.data(), qsizetype(bytes.size())));
    m_bytes.open(QIODevice::ReadOnly);
    // The document reads from m_bytes without owning it, so the buffer must stay open and
    // unchanged until the document is closed.
    m_document->load(&m_bytes);
    if (m_document->status() != QPdfDocument::Status::Ready) {
        // ClosePdf would return at once, as the id is still 0, so the document and the buffer are
        // released here.
        m_document->close();
        m_bytes.close();
        m_bytes.setData(QByteArray());
        return false;
    }
    m_documentId = ++s_nextId;
    m_path = path;
    m_findPage = -1;
    updatePageLabel();
    return true;
}

void tqPDFViewer::ClosePdf() {
    if (!m_documentId) return;
    // The document goes first, as it reads from the buffer; the buffer must then be closed before
    // its data can be replaced.
    m_document->close();
    m_bytes.close();
    m_bytes.setData(QByteArray());
    m_documentId = 0;
    m_path.clear();
    updatePageLabel();
}

void tqPDFViewer::updatePageLabel() {
    const int count = pageCount();
    m_pageLabel->setText(
        count ? tr(" Page %1 of %2 ").arg(m_view->pageNavigator()->currentPage() + 1).arg(count)
              : tr(" No report "));
}

void tqPDFViewer::findNext() {
    const QString text = m_find->text().trimmed();
    const int count = pageCount();
    if (text.isEmpty() || !count) return;
    // Whole pages are searched, so several matches on one page are one stop. A fresh search
    // includes the page in view; a repeated one starts after the last match. With 5 pages and
    // m_findPage 3 the order is 4, 0, 1, 2, 3, so a sole match is found again at the end.
    const int start = m_findPage < 0 ? m_view->pageNavigator()->currentPage() : m_findPage + 1;
    for (int step = 0; step < count; ++step) {
        const int page = (start + step) % count;
        const QPdfSelection all = m_document->getAllText(page);
        if (all.text().contains(text, Qt::CaseInsensitive)) {
            m_findPage = page;
            m_view->pageNavigator()->jump(page, {}, m_view->pageNavigator()->currentZoom());
            m_find->setStyleSheet(QString());
            return;
        }
    }
    m_find->setStyleSheet(QStringLiteral("background: #f6d5d5"));
}

bool tqPDFViewer::paintPages(QPrinter* printer) {
    if (!m_documentId) return true;
    QPainter painter;
    if (!painter.begin(printer)) return false;
    int first = 0, last = pageCount() - 1;
    // The printer's range counts from 1 and the document's pages from 0: pages 2 to 3 of 5 give
    // first 1 and last 2. An end past the document is cut to its last page.
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = std::max(0, printer->fromPage() - 1);
        last = std::min(last, printer->toPage() - 1);
    }
    // Bounds the size of the page image: 612 by 792 points at 300 dpi become 2550 by 3300 pixels,
    // which a 1200 dpi printer gets enlarged.
    const int dpi = std::min(printer->resolution(), 300);
    for (int page = first; page <= last; ++page) {
        // The painter already starts on a sheet, so a new one is needed only from the second
        // printed page on.
        if (page > first && !printer->newPage()) return false;
        const QSizeF points = m_document->pagePointSize(page);
        const QSize pixels = (points * dpi / 72.0).toSize();
        const QImage image = m_document->render(page, pixels);
        // The sheet stays blank if its page can't be rendered; the pages after it are still
        // printed.
        if (image.isNull()) continue;
        const QRect sheet = painter.viewport();
        // The largest size that fits the sheet in the page's proportions, centred across and set
        // at the top.
        QSize fitted = image.size().scaled(sheet.size(), Qt::KeepAspectRatio);
        const QRect target(sheet.x() + (sheet.width() - fitted.width()) / 2, sheet.y(), fitted.width(),
                           fitted.height());
        painter.drawImage(target, image);
    }
    return painter.end();
}

bool tqPDFViewer::PrintPdf(bool direct) {
    if (!m_documentId) return true;
    QPrinter& printer = *m_printer;
    printer.setDocName(QFileInfo(m_path).fileName());
    if (!direct) {
        QPrintDialog dialog(&printer, this);
        dialog.setMinMax(1, pageCount());
        if (dialog.exec() != QDialog::Accepted) return false;
    } else {
        // The printer object is kept between jobs and may still hold a page range from an earlier
        // dialog.
        printer.setPrintRange(QPrinter::AllPages);
    }
    return paintPages(&printer);
}

void tqPDFViewer::ApplySettings() {
    m_bar->setVisible(true);
    m_find->setVisible(true);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
}

void tqPDFViewer::LoadLayout() {
    if (m_layoutFile.isEmpty()) return;
    // Only a regular file is read (a FIFO would block the window for ever); a missing one is the
    // first start.
    const std::string path = QFile::encodeName(m_layoutFile).toStdString();
    std::string bytes, why;
    if (!ReadRegularFile(path, bytes, &why, kLayoutFileLimit)) {
        if (why == kNotARegularFile)
            ShowWarning("The report viewer's layout %s is not read: %s", path.c_str(), why.c_str());
        return;
    }
    const QList<QByteArray> lines = QByteArray(bytes.data(), qsizetype(bytes.size())).split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != kLayoutMagic) return;
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        // This passes over the first line too, as it holds no '='. Unknown keys and mode names
        // leave the setting as it is.
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key == "zoomMode") {
            if (value == "FitInView") m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
            if (value == "FitToWidth") m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
            if (value == "Custom") m_view->setZoomMode(QPdfView::ZoomMode::Custom);
        } else if (key == "zoomFactor") {
            bool ok = false;
            const double zoom = value.toDouble(&ok);
            // A damaged number, NaN or one out of range leaves the zoom factor alone.
            if (ok && zoom >= 0.1 && zoom <= 8.0) m_view->setZoomFactor(zoom);
        } else if (key == "pageMode") {
            if (value == "SinglePage") m_view->setPageMode(QPdfView::PageMode::SinglePage);
            if (value == "MultiPage") m_view->setPageMode(QPdfView::PageMode::MultiPage);
        } else if (key == "bar") {
            m_bar->setVisible(value != "0");
        }
    }
}

void tqPDFViewer::SaveLayout() {
    if (m_layoutFile.isEmpty()) return;
    const char* zoom = m_view->zoomMode() == QPdfView::ZoomMode::FitInView    ? "FitInView"
                       : m_view->zoomMode() == QPdfView::ZoomMode::FitToWidth ? "FitToWidth"
                                                                              : "Custom";
    QByteArray text = QByteArray(kLayoutMagic) + "\n";
    text += QByteArray("zoomMode=") + zoom + "\n";
    text += "zoomFactor=" + QByteArray::number(m_view->zoomFactor(), 'g', 6) + "\n";
    text += QByteArray("pageMode=") +
            (m_view->pageMode() == QPdfView::PageMode::SinglePage ? "SinglePage" : "MultiPage") + "\n";
    // isVisibleTo asks whether the bar would show if this viewer were shown, so saving from a
    // hidden viewer doesn't record the bar as hidden.
    text += QByteArray("bar=") + (m_bar->isVisibleTo(this) ? "1" : "0") + "\n";
    // Whole or not at all, whichever program writes last; only a regular file is replaced.
    WriteOutputFile(QFile::encodeName(m_layoutFile).toStdString(),
                    std::string_view(text.constData(), std::size_t(text.size())));
}
