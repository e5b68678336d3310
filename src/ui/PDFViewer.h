#pragma once
// The PDF viewer of the report view: a QPdfView with a small bar (pages, zoom, find) over a
// document held in memory, so the file itself stays free to be rewritten while it is shown.
#include <QBuffer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPainter;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QToolBar;

class tqPDFViewer : public QWidget {
    Q_OBJECT
public:
    // layoutFile: the viewer's layout ("pdfControls.dat" in the installation folder); printer: the
    // printer chosen with Print Setup.
    tqPDFViewer(QWidget* parent, const QString& layoutFile, QPrinter* printer);
    ~tqPDFViewer() override;

    // Opens the PDF at path. Does nothing and succeeds when the path is empty or the file can't be
    // read; false when the file is no PDF.
    bool OpenPdf(const QString& path);
    void ClosePdf();
    // Prints every page through the print dialog (none when direct). True also when no document is
    // open (nothing is printed); false when the dialog was cancelled or printing failed.
    bool PrintPdf(bool direct = false);
    // The viewer's first settings: bars shown, whole page, pages one after another.
    void ApplySettings();
    // The zoom and page mode kept in the layout file; failures are ignored.
    void LoadLayout();
    void SaveLayout();

    // Draws every page of the document, one per sheet, on a printer that has begun (print preview).
    bool paintPages(QPrinter* printer);

    int m_documentId = 0;
    QPdfDocument* document() const { return m_document; }
    QPdfView* view() const { return m_view; }
    int pageCount() const;
    QString path() const { return m_path; }

private:
    void updatePageLabel();
    void findNext();

    QString m_layoutFile;
    QPrinter* m_printer;
    QPdfDocument* m_document;
    QPdfView* m_view;
    QToolBar* m_bar;
    QLabel* m_pageLabel;
    QLineEdit* m_find;
    QBuffer m_bytes;
    QString m_path;
    int m_findPage = -1; // page of the last match
    static int s_nextId;
};
