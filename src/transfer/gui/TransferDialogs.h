#pragma once
// The instrument dialogs of the desktop program: the device search ("Please Wait"), the
// "Device Directory" of stored tests and the "Transferring Test" dialog. The main window reaches
// them through the entry functions at the end.
#include "TestTransfer.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class KORADevice;
struct KORASettings;
class QLabel;
class QLineEdit;
class QMovie;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// "Please Wait": runs the session's ScanPorts, showing the link being tried every 500 ms.
class dlgDeviceDetect : public QDialog {
    Q_OBJECT
public:
    dlgDeviceDetect(QWidget* parent, KORADevice& device, const std::string& installDir);
    QString messageText() const;

protected:
    void reject() override {} // the session's search can't be cancelled

private:
    void onWork();
    void onRefresh();
    KORADevice& m_device;
    QLabel* m_message = nullptr;
    QTimer* m_refresh = nullptr;
    QMovie* m_movie = nullptr;
};

// "Transferring Test": downloads in one of the three modes, with the byte count, a progress bar
// (the total when the image header gives it, else a busy bar), "Test 2 of 5", the rate and Abort.
// When files were written it stays open at the end and says where they went; Close then ends it
// with the result of the work.
class CXferDlg : public QDialog {
    Q_OBJECT
public:
    CXferDlg(QWidget* parent, KORADevice& device, KORASettings& settings);
    TestTransfer& transfer() { return m_transfer; }
    // Stored-tests mode asks for the folder; a test sets it in advance to skip the chooser.
    QString m_folder;
    // The folder the stored tests went to (empty when the operator cancelled the chooser).
    QString chosenFolder() const { return m_chosen; }
    QString numberText() const;
    QString statusText() const;
    QString counterText() const; // "Test 2 of 5"
    QString rateText() const;
    QString noteText() const; // the hint while waiting after an abort; where the files went
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* button() const { return m_abort; } // Abort, and Close at the end
    // The work is over and the dialog shows where the files went.
    bool isFinished() const { return m_finished; }

protected:
    void reject() override; // Escape or closing the window while working means Abort

private:
    void onStart();
    void onAbort();
    void showStatus();
    void showProgress();
    void showResult(bool result);
    OverwriteAnswer askOverwrite(const std::string& question);

    KORASettings& m_settings;
    TestTransfer m_transfer;
    QLabel* m_number = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_rate = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_abort = nullptr;
    QString m_chosen;
    bool m_working = false;
    bool m_finished = false;
    bool m_result = false;
};

// "Device Directory": the stored tests, the file prefix and Download Test.
class CTestDlg : public QDialog {
    Q_OBJECT
public:
    CTestDlg(QWidget* parent, KORADevice& device, KORASettings& settings);
    // Set when a download succeeded: the prefix, the first test number and ".test".
    std::string m_fileName;
    // The first test's file with its folder.
    std::string m_filePath;
    // Called with each CXferDlg before it runs (tests answer its folder chooser).
    std::function<void(CXferDlg&)> m_prepareTransfer;
    QTreeWidget* list() const { return m_list; }
    QLineEdit* prefixEdit() const { return m_prefix; }
    void onDownload();

private:
    KORADevice& m_device;
    KORASettings& m_settings;
    QTreeWidget* m_list = nullptr;
    QLineEdit* m_prefix = nullptr;
};

// Lets Qt events through while the link waits (installed once at start-up).
void InstallQtPump();
// Makes the session's device search show the "Please Wait" dialog over parent.
void InstallDeviceSearchDialog(KORADevice& device, QWidget* parent, const KORASettings& settings);
// Retrieve: directory, selection and download. True when a test file is ready to open (firstFile:
// the first selected test's file with its folder).
bool RunRetrieve(QWidget* parent, KORADevice& device, KORASettings& settings, std::string* firstFile);
// Download Drying Run Log: "DryingRun.test" in the test folder. True when the dialog was accepted.
bool RunDryingLogDownload(QWidget* parent, KORADevice& device, KORASettings& settings);
