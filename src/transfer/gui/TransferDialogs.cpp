/*
 * Gives the user Qt windows for searching for the device, listing its tests and watching a
 * transfer. RunRetrieve reads the directory and opens CTestDlg; its selection and prefix go to a
 * CXferDlg, which owns a TestTransfer and runs it from a timer once its event loop is going.
 * Search and transfer both run in the GUI thread, so clicks and timers get through during the work
 * by way of the pump callback, which has to be installed beforehand. The transfer reports back
 * through hooks, and m_working and m_finished decide what the one button and Escape do meanwhile.
 */
#include "TransferDialogs.h"

#include "CodePage.h"
#include "KORADevice.h"
#include "Messages.h"
#include "Pump.h"
#include "Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Text from the device is in its own code page, while fromStdString expects UTF-8, so it is
// converted first.
QString fromDevice(const std::string& bytes) {
    return QString::fromStdString(CodePageToUtf8(bytes));
}
} // namespace

// ---------------------------------------------------------------------------------------------
void InstallQtPump() {
    SetPumpCallback([] {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there are no events to process, and in another thread they
        // are not this callback's to handle; in both cases pumping does nothing.
        if (!app || QThread::currentThread() != app->thread()) return; // a worker has no windows
        // One pass over the events waiting now; Qt has no per-event count to stop at 12.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    });
}

// ---------------------------------------------------------------------------------------------
dlgDeviceDetect::dlgDeviceDetect(QWidget* parent, KORADevice& device, const std::string& installDir)
    : QDialog(parent), m_device(device) {
    setWindowTitle("Please Wait");
    setModal(true);
    auto* row = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    // The folder and file name are joined as they are, so installDir has to end with its
    // separator. When the picture can't be loaded the label stays empty.
    m_movie = new QMovie(QString::fromStdString(installDir) + "progress.gif", QByteArray(), this);
    if (m_movie->isValid()) {
        picture->setMovie(m_movie);
        m_movie->start();
    }
    row->addWidget(picture);
    m_message = new QLabel("Searching for Device ...", this);
    m_message->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QString(48, 'M')) / 2);
    m_message->setWordWrap(true);
    row->addWidget(m_message, 1);
    // The session's search can't be cancelled: no Cancel button, and Escape does nothing.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(500);
    connect(m_refresh, &QTimer::timeout, this, &dlgDeviceDetect::onRefresh);
    m_refresh->start();
    // The search starts from the event loop of exec, after the constructor has returned and the
    // window has had a chance to appear.
    QTimer::singleShot(20, this, &dlgDeviceDetect::onWork);
}

QString dlgDeviceDetect::messageText() const {
    return m_message->text();
}

void dlgDeviceDetect::onRefresh() {
    m_message->setText(
        QString("Searching for Device on %1 ...").arg(QString::fromStdString(m_device.m_portName)));
    // Paints at once, because the running search may not return to the event loop soon.
    m_message->repaint();
}

// ScanPorts holds this call until the search is over; m_refresh can fire meanwhile only if events
// are pumped. The dialog then closes as accepted whatever was found, so callers must ask the
// device for the outcome.
void dlgDeviceDetect::onWork() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_device.ScanPorts();
    QApplication::restoreOverrideCursor();
    m_refresh->stop();
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
CXferDlg::CXferDlg(QWidget* parent, KORADevice& device, KORASettings& settings)
    : QDialog(parent), m_settings(settings), m_transfer(device) {
    setWindowTitle("Transferring Test");
    setModal(true);
    const QFontMetrics metrics(font());
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetMinimumSize); // grows with a wrapped status or the summary
    column->addWidget(new QLabel("Status:", this));
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    m_number = new QLabel(this);
    m_counter = new QLabel(this);
    m_status = new QLabel(this);
    // The longest status line fits unwrapped (a wrapping label does not make a dialog taller).
    m_status->setMinimumWidth(
        metrics.horizontalAdvance("Waiting for the device to finish sending (2097152 bytes discarded)"));
    m_rate = new QLabel(this);
    for (QLabel* right : {m_counter, m_rate})
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_number, 0, 0);
    grid->addWidget(m_counter, 0, 1);
    grid->addWidget(m_status, 1, 0);
    grid->addWidget(m_rate, 1, 1, Qt::AlignTop);
    column->addLayout(grid);
    m_progress = new QProgressBar(this);
    // Range 0 to 1 at value 0 draws an empty bar; a range of 0 to 0 would show the busy animation
    // used when the size is unknown.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    column->addWidget(m_progress);
    m_note = new QLabel(this);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_note->hide();
    column->addWidget(m_note);
    m_abort = new QPushButton("Abort", this);
    connect(m_abort, &QPushButton::clicked, this, &CXferDlg::onAbort);
    column->addWidget(m_abort, 0, Qt::AlignHCenter);
    // Wide enough for the caption beside the title bar's icon and buttons, and for a bar that moves.
    QFont titleFont = font();
    titleFont.setBold(true);
    setMinimumWidth(std::max(metrics.averageCharWidth() * 46,
                             QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 160));
    m_transfer.onStatus = [this] { showStatus(); };
    m_transfer.onProgress = [this] { showProgress(); };
    m_transfer.askOverwrite = [this](const std::string& q) { return askOverwrite(q); };
    // The delay leaves the creator time to fill transfer() before exec; the mode flags, numbers
    // and prefix are read only when onStart runs.
    QTimer::singleShot(100, this, &CXferDlg::onStart);
}

QString CXferDlg::numberText() const {
    return m_number->text();
}
QString CXferDlg::statusText() const {
    return m_status->text();
}
QString CXferDlg::counterText() const {
    return m_counter->text();
}
QString CXferDlg::rateText() const {
    return m_rate->text();
}
QString CXferDlg::noteText() const {
    return m_note->text();
}

void CXferDlg::showStatus() {
    const TestTransfer& t = m_transfer;
    m_number->setText(QString::fromStdString(t.m_numberText));
    m_status->setText(QString::fromStdString(t.m_statusText));
    // Only a run of several stored tests is counted, as in "Test 2 of 5".
    m_counter->setText(t.m_count > 1 && !t.m_lastTest && !t.m_dryingRun
                           ? QString("Test %1 of %2").arg(t.m_index).arg(t.m_count)
                           : QString());
    // A kilobyte is 1000 bytes here: 11520 bytes per second reads 11.5 kB/s. A zero rate leaves
    // the field blank.
    m_rate->setText(t.m_rate > 0 ? QString("%1 kB/s").arg(t.m_rate / 1000, 0, 'f', 1) : QString());
    m_note->setVisible(t.m_waitingForQuiet);
    if (t.m_waitingForQuiet) {
        m_note->setText("Press Abort again to stop waiting.");
        m_progress->setRange(0, 0);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_number, m_counter, m_status, m_rate, m_note})
        w->repaint();
}

// Picks one of three bar states. With 1000 bytes expected and 250 received it stands at a quarter;
// with bytes received but no expected size it runs as busy; with both zero, as at the start of
// each transfer, it is empty again.
void CXferDlg::showProgress() {
    const TestTransfer& t = m_transfer;
    if (t.m_expected > 0) {
        m_progress->setRange(0, int(t.m_expected));
        m_progress->setValue(int(std::min(t.m_received, t.m_expected)));
    } else if (t.m_received > 0) {
        m_progress->setRange(0, 0); // the data do not say how long they are
    } else {
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
    }
}

OverwriteAnswer CXferDlg::askOverwrite(const std::string& question) {
    const auto answer =
        QMessageBox::question(this, QApplication::applicationDisplayName(), QString::fromStdString(question),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) return OverwriteAnswer::Yes;
    if (answer == QMessageBox::No) return OverwriteAnswer::No;
    return OverwriteAnswer::Cancel;
}

// The one button has two jobs. While a transfer runs it only raises the abort flags, and the
// window stays until the transfer returns; a second press during the wait for quiet raises them
// again, which ends the wait. After the summary it closes the dialog with the stored result.
void CXferDlg::onAbort() {
    if (m_finished) {
        done(m_result ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    m_transfer.Abort();
}

// Escape and the title bar's close button arrive here. During work the dialog must not close,
// because onStart is still on the stack using it; after the summary, closing must still return the
// real result rather than Rejected.
void CXferDlg::reject() {
    if (m_working || m_finished) {
        onAbort();
        return;
    }
    QDialog::reject();
}

void CXferDlg::showResult(bool result) {
    m_result = result;
    const std::vector<std::string>& written = m_transfer.m_written;
    // With nothing written there is nothing to list, so the dialog closes by itself; this covers
    // failures as well as a cancelled folder choice.
    if (written.empty()) {
        done(result ? QDialog::Accepted : QDialog::Rejected);
        return;
    }
    // Where the files went: the folder (its middle cut to fit) and the names in it, in lines as wide
    // as the dialog.
    const QString folder = QFileInfo(QString::fromStdString(written.front())).absolutePath();
    const QFontMetrics metrics = m_note->fontMetrics();
    const int room = std::max(m_progress->width(), 200);
    QStringList lines;
    QString line;
    bool oneFolder = true;
    for (const std::string& path : written) {
        const QFileInfo file(QString::fromStdString(path));
        oneFolder = oneFolder && file.absolutePath() == folder;
        const QString name = file.fileName();
        // A name starts a new line when it no longer fits after the others; the check for an empty
        // line lets a name wider than the dialog stand alone instead of leaving a blank line
        // before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + ", " + name) > room) {
            lines << line + ",";
            line.clear();
        }
        line += (line.isEmpty() ? "" : ", ") + name;
    }
    lines << line;
    QString text;
    if (oneFolder) {
        // m_count is the number asked for: three saved out of five reads "3 of 5 files", while
        // five out of five reads "5 files".
        const int count = int(written.size()), wanted = std::max(count, m_transfer.m_count);
        const QString files = count < wanted ? QString("%1 of %2 files").arg(count).arg(wanted)
                              : count == 1   ? QString("1 file")
                                             : QString("%1 files").arg(count);
        text = QString("Saved %1 in\n%2:\n%3")
                   .arg(files, metrics.elidedText(folder, Qt::ElideMiddle, room), lines.join('\n'));
        // The folder may be cut in the text, so the tooltip carries it whole.
        m_note->setToolTip(folder);
    } else {
        QStringList paths;
        for (const std::string& path : written)
            paths << metrics.elidedText(QString::fromStdString(path), Qt::ElideMiddle, room);
        text = QString("Saved:\n%1").arg(paths.join('\n'));
    }
    m_note->setText(text);
    m_note->show();
    m_progress->setRange(0, 1);
    m_progress->setValue(1);
    m_abort->setText("Close");
    m_abort->setDefault(true);
    m_abort->setFocus();
    // From here on onAbort and reject close the dialog instead of aborting.
    m_finished = true;
}

void CXferDlg::onStart() {
    m_working = true;
    bool result = false;
    if (m_transfer.m_lastTest) {
        result = m_transfer.RunLastTest();
    } else if (m_transfer.m_dryingRun) {
        result = m_transfer.RunDryingRun(m_settings.TestFolder);
    } else {
        QString folder = m_folder;
        if (folder.isEmpty())
            folder = QFileDialog::getExistingDirectory(this, "Select Folder to store files",
                                                       QString::fromStdString(m_settings.TestFolder),
                                                       QFileDialog::ShowDirsOnly);
        m_chosen = folder;
        // A cancelled chooser is not a failure: the dialog ends as accepted with m_chosen empty,
        // and no transfer is started.
        result = folder.isEmpty() ? true : m_transfer.RunStoredTests(folder.toStdString());
    }
    m_working = false;
    showResult(result);
}

// ---------------------------------------------------------------------------------------------
CTestDlg::CTestDlg(QWidget* parent, KORADevice& device, KORASettings& settings)
    : QDialog(parent), m_device(device), m_settings(settings) {
    setWindowTitle("Device Directory");
    auto* column = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    // Rows stay in directory order, which is also the order of download.
    m_list->setSortingEnabled(false);
    const QStringList headings{"Test", "Type", "Date", "Company", "Station", "Circuit"};
    const QStringList samples{"Test Num",
                              "V1/V2/V3 KORA VOLTAGE REG",
                              "04/44/99 12:12:23 ",
                              "TALVORIC INSTRUMENTS COMPANY 1",
                              "ABCDEFGHIJKLMNOPQRST",
                              "ABCDEFGHIJKLMNOPQRST"};
    m_list->setHeaderLabels(headings);
    const QFontMetrics metrics(font());
    m_list->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    for (const DirEntry& e : device.m_dir) {
        auto* row = new QTreeWidgetItem(m_list);
        // Test 7 shows as 0007; the plain number is kept as item data below, so onDownload has no
        // text to parse.
        row->setText(0, QString("%1").arg(e.number, 4, 10, QChar('0')));
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(1, fromDevice(e.type));
        row->setText(2, fromDevice(e.date));
        row->setText(3, fromDevice(e.company));
        row->setText(4, fromDevice(e.station));
        row->setText(5, fromDevice(e.circuit));
        row->setData(0, Qt::UserRole, e.number);
    }
    // Each column as wide as its widest entry or heading (an empty list takes the width of a sample
    // text), and the dialog wide enough to show every column, Circuit too, without scrolling.
    int columnsWidth = 0;
    for (int c = 0; c < headings.size(); ++c) {
        if (device.m_dir.empty()) {
            m_list->setColumnWidth(c, metrics.horizontalAdvance(samples[c]) + 12);
        } else {
            m_list->resizeColumnToContents(c);
            m_list->setColumnWidth(c, m_list->columnWidth(c) + 12); // a gap before the next column
        }
        columnsWidth += m_list->columnWidth(c);
    }
    column->addWidget(m_list, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("File Prefix:", this));
    m_prefix = new QLineEdit("Test", this);
    m_prefix->setMaxLength(255);
    bottom->addWidget(m_prefix);
    bottom->addStretch(1);
    auto* download = new QPushButton("Download Test", this);
    download->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    bottom->addWidget(download);
    bottom->addWidget(cancel);
    column->addLayout(bottom);
    connect(download, &QPushButton::clicked, this, &CTestDlg::onDownload);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Everything beside the columns: list frame, room for a vertical scroll bar, layout margins
    // and 4 pixels to spare.
    const int chrome = 2 * m_list->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       column->contentsMargins().left() + column->contentsMargins().right() + 4;
    int width = columnsWidth + chrome;
    // At most 95 percent of the usable screen width: 1824 of 1920 pixels.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 19 / 20);
    resize(std::max(width, metrics.horizontalAdvance(QString(60, 'M'))), metrics.height() * 22);
}

void CTestDlg::onDownload() {
    std::vector<int> numbers;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->isSelected()) numbers.push_back(row->data(0, Qt::UserRole).toInt());
    }
    if (numbers.empty()) {
        ShowWarning("Please select test first");
        return;
    }
    // Checked before the transfer window opens, so the user can correct the prefix with the
    // selection still in place; RunStoredTests would refuse it too.
    const std::string prefix = m_prefix->text().left(255).toStdString();
    if (!TestTransfer::IsFileNamePrefix(prefix)) {
        ShowWarning("The file prefix %s must not contain '/'", prefix.c_str());
        return;
    }
    CXferDlg xfer(this, m_device, m_settings);
    xfer.transfer().m_prefix = prefix;
    xfer.transfer().m_numbers = numbers;
    if (m_prepareTransfer) m_prepareTransfer(xfer);
    // A rejected run leaves the directory open for another try.
    if (xfer.exec() != QDialog::Accepted) return;
    // Names the first selected test, whether or not it was saved; RunRetrieve checks that the file
    // is there.
    m_fileName = xfer.transfer().FileNameFor(numbers.front());
    m_filePath = xfer.chosenFolder().isEmpty()
                     ? std::string()
                     : TestTransfer::PathIn(xfer.chosenFolder().toStdString(), m_fileName);
    accept();
}

// ---------------------------------------------------------------------------------------------
void InstallDeviceSearchDialog(KORADevice& device, QWidget* parent, const KORASettings& settings) {
    // Copied into the callback, which outlives this call; parent is kept as a bare pointer and
    // must live as long as searches may run.
    const std::string installDir = settings.InstallDir;
    device.m_searchUi = [parent, installDir](KORADevice& d) {
        dlgDeviceDetect dlg(parent, d, installDir);
        dlg.exec();
    };
}

bool RunRetrieve(QWidget* parent, KORADevice& device, KORASettings& settings, std::string* firstFile) {
    if (!device.GetDirectory()) return false;
    CTestDlg dlg(parent, device, settings);
    if (dlg.exec() != QDialog::Accepted) return false;
    // A folder chooser that was cancelled downloads nothing: there is no file to open then.
    if (dlg.m_filePath.empty() || !TestTransfer::PathExists(dlg.m_filePath)) return false;
    if (firstFile) *firstFile = dlg.m_filePath;
    return true;
}

bool RunDryingLogDownload(QWidget* parent, KORADevice& device, KORASettings& settings) {
    CXferDlg dlg(parent, device, settings);
    // Must be set before exec, as onStart reads it to choose the mode. A Cancel at the overwrite
    // question also ends as accepted, so true does not prove that a log was saved.
    dlg.transfer().m_dryingRun = 1;
    return dlg.exec() == QDialog::Accepted;
}
