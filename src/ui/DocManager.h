#pragma once
// The document templates and the opening of test files: the Open Test dialog of the Open commands,
// the recent-document list, files dropped on the window, the command line, Retrieve's first file
// and saved runs all end in KORADocManager::OpenDocumentFile.
#include <QList>
#include <QObject>
#include <QString>

#include <string>

class CMainFrame;
class KORAApp;
class KORAView;

struct KORADocTemplate {
    int resourceId;
    // Window title, document name, new-file name, filter name, extensions, file type id and name.
    const char* text;
};
inline constexpr KORADocTemplate kDocTemplates[2] = {
    {130, "\nKORA\nKORA\nKORA Files (*.tst-kora;.tst-hpz)\n.tst-kora;.tst-hpz\nKORA.Document\nKORA.Document"},
    {311,
     "KORAGraph\nKORAGraph\nKORAGraph\nKORA Files (*.kora)\n.kora\nKORAGraph.Document\nKORAGraph Document"},
};
// The template that opens a file: the second serves only ".kora" files, the first every test file.
int DocTemplateFor(const std::string& path);

class KORADocManager : public QObject {
    Q_OBJECT
public:
    // Becomes the frame's document opener and handles the Open commands.
    KORADocManager(CMainFrame& frame, KORAApp& app);

    // Opens the file as a document in a new tab, or shows the tab that has it open already. False
    // (after the document's message) when it can't be read.
    bool OpenDocumentFile(const QString& path);
    // The Open commands: the Open Test dialog, then the chosen file.
    void OnTestOpen();
    QList<KORAView*> views() const;

private:
    CMainFrame& m_frame;
    KORAApp& m_app;
};
