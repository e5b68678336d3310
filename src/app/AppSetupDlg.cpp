/*
 * Builds the settings form, fills it from the application's settings and writes back only on OK,
 * so a canceled dialog changes nothing. The series controls show one graph set at a time while
 * m_sets holds the working copies of all of them. Hence the controls must be stored into their set
 * before another one is shown or the settings are saved. The analysis limits are driven by a
 * table, and each box is tied to the settings member it edits.
 */
#include "AppSetupDlg.h"

#include "CodePageList.h"
#include "ColorButton.h"
#include "KORAApp.h"
#include "PathEdit.h"
#include "Paths.h"
#include "SettingsIO.h"
#include "Shell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {
// Control numbers of each series in GraphSet order (R1, R1S, R2, R2S, R3, R3S, Motor, Test).
constexpr int kShownIds[kNumGraphSeries] = {1025, 1039, 1037, 1041, 1036, 1040, 1038, 1047};
constexpr int kColorIds[kNumGraphSeries] = {1026, 1030, 1027, 1035, 1028, 1034, 1029, 1046};
// Where each series sits in the two-column grid: plain series left, their "S" twins right.
constexpr int kGridRow[kNumGraphSeries] = {0, 0, 1, 1, 2, 2, 3, 3};
// Column of the check box; its color button takes the next one, so R1 fills columns 0 and 1 and
// R1S fills 2 and 3.
constexpr int kGridColumn[kNumGraphSeries] = {0, 2, 0, 2, 0, 2, 0, 2};
// The least number of ports listed; a stored port beyond it lengthens the list.
constexpr int kComPortEntries = 100;

// A static inside a function is made on first use, so the namer can be set before any dialog
// exists. It is empty until then.
dlgAppSetup::PortNamer& Namer() {
    static dlgAppSetup::PortNamer namer;
    return namer;
}

// Returns the same typed pointer, so a widget can be created, named and assigned in one
// expression.
template <typename W> W* Tagged(W* widget, int id) {
    widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
    return widget;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
// Trims both ends before converting to UTF-8, so stray blanks around a typed path are not stored.
std::string S(const QString& text) {
    return text.trimmed().toStdString();
}
} // namespace

// Affects only dialogs created afterwards, because the port labels are composed once in the
// constructor.
void dlgAppSetup::setPortNamer(PortNamer namer) {
    Namer() = std::move(namer);
}

// Qt parents own the widgets, so the members are plain pointers that need no delete. The settings
// are only read here; accept writes them.
dlgAppSetup::dlgAppSetup(KORAApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Application Setup"));
    const KORASettings& s = m_app.settings();

    // Device
    auto* device = new QGroupBox(QStringLiteral("Device"), this);
    m_autoDetect = Tagged(new QCheckBox(QStringLiteral("Auto Detect Device"), device), 1072);
    m_useUsb = Tagged(new QCheckBox(QStringLiteral("Use USB Port"), device), 1018);
    m_comPort = Tagged(new QComboBox(device), 1019);
    // A scrolling list of 16 rows: the style's own popup would open as a column of all 100 entries
    // (it ignores the visible-rows limit).
    m_comPort->setMaxVisibleItems(16);
    m_comPort->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // Indexes count from 0 and labels from 1, so index 4 reads COM5. A stored index of 120 gives
    // 121 entries, which lets the lookup further down find it.
    for (int i = 0; i < std::max(kComPortEntries, s.ComPort + 1); ++i) {
        QString label = QStringLiteral("COM%1:").arg(i + 1);
        if (Namer()) {
            const QString path = Namer()(i);
            if (!path.isEmpty()) label += QStringLiteral("  ") + path;
        }
        // The index is kept as item data, so accept needn't parse a label that may carry a device
        // path.
        m_comPort->addItem(label, i);
    }
    auto* deviceLayout = new QFormLayout(device);
    deviceLayout->addRow(m_autoDetect);
    deviceLayout->addRow(m_useUsb);
    deviceLayout->addRow(QStringLiteral("COM Port:"), m_comPort);

    // Graph
    auto* graph = new QGroupBox(QStringLiteral("Graph"), this);
    auto* graphLayout = new QGridLayout(graph);
    m_foreground = Tagged(new ColorButton(graph), 1021);
    m_background = Tagged(new ColorButton(graph), 1020);
    graphLayout->addWidget(new QLabel(QStringLiteral("Foreground:"), graph), 0, 0);
    graphLayout->addWidget(m_foreground, 0, 1);
    graphLayout->addWidget(new QLabel(QStringLiteral("Background:"), graph), 0, 2);
    graphLayout->addWidget(m_background, 0, 3);
    m_graph = Tagged(new QComboBox(graph), 1023);
    // The position in this list is used as the index into m_sets, so the names must keep the order
    // of the sets.
    for (const char* name : kGraphSetNames)
        m_graph->addItem(QString::fromLatin1(name));
    graphLayout->addWidget(new QLabel(QStringLiteral("Graph:"), graph), 1, 0);
    graphLayout->addWidget(m_graph, 1, 1, 1, 3);
    // Rows 0 and 1 are taken, so series start at row 2: R3S, index 5, gets row 4 with its box in
    // column 2 and its color in column 3. The last pair ends in row 5.
    for (int i = 0; i < kNumGraphSeries; ++i) {
        m_seriesShown[i] =
            Tagged(new QCheckBox(QString::fromLatin1(kGraphSeriesLabels[i]), graph), kShownIds[i]);
        m_seriesColor[i] = Tagged(new ColorButton(graph), kColorIds[i]);
        graphLayout->addWidget(m_seriesShown[i], 2 + kGridRow[i], kGridColumn[i]);
        graphLayout->addWidget(m_seriesColor[i], 2 + kGridRow[i], kGridColumn[i] + 1);
    }
    m_dateFormat = Tagged(new QComboBox(this), 1031);
    m_dateFormat->addItems({QStringLiteral("(US) MM/DD/YY"), QStringLiteral("(EU) DD/MM/YY")});
    graphLayout->addWidget(new QLabel(QStringLiteral("Date Format:"), graph), 6, 0);
    graphLayout->addWidget(m_dateFormat, 6, 1, 1, 3);

    // Folders and export
    auto folderBrowser = [](QWidget* parent, const QString& current) {
        // The browser function returns the path itself, so a false result from BrowseForFolder
        // becomes an empty string.
        QString folder;
        return BrowseForFolder(parent, current, folder) ? folder : QString();
    };
    auto* testFolder = new QGroupBox(QStringLiteral("Test Folder"), this);
    m_testFolder = Tagged(new PathEdit(testFolder), 1032);
    m_testFolder->setBrowser(folderBrowser);
    (new QVBoxLayout(testFolder))->addWidget(m_testFolder);

    auto* logo = new QGroupBox(QStringLiteral("Application Logo"), this);
    m_appLogo = Tagged(new PathEdit(logo), 1042);
    // Starts in the folder of the current logo; canceling returns an empty string.
    m_appLogo->setBrowser([](QWidget* parent, const QString& current) {
        return QFileDialog::getOpenFileName(
            parent, QStringLiteral("Application Logo"), QFileInfo(current).path(),
            QStringLiteral("Images (*.bmp *.png *.jpg *.jpeg);;All files (*)"));
    });
    (new QVBoxLayout(logo))->addWidget(m_appLogo);

    auto* exportGroup = new QGroupBox(QStringLiteral("Export"), this);
    m_exportExcel = Tagged(new QCheckBox(QStringLiteral("Export to Excel"), exportGroup), 1033);
    m_exportXml = Tagged(new QCheckBox(QStringLiteral("Export to Xml"), exportGroup), 1044);
    m_exportPdf = Tagged(new QCheckBox(QStringLiteral("Export to PDF"), exportGroup), 1045);
    m_exportFolder = Tagged(new PathEdit(exportGroup), 1043);
    m_exportFolder->setBrowser(folderBrowser);
    auto* exportLayout = new QVBoxLayout(exportGroup);
    exportLayout->addWidget(m_exportExcel);
    exportLayout->addWidget(m_exportXml);
    exportLayout->addWidget(m_exportPdf);
    exportLayout->addWidget(m_exportFolder);

    // The code page the instruments write the texts of tests in (company, station ...).
    auto* texts = new QGroupBox(QStringLiteral("Test Texts"), this);
    m_codePage = new QComboBox(texts);
    m_codePage->setObjectName(QStringLiteral("CodePage"));
    m_codePage->setMaxVisibleItems(16);
    m_codePage->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // Only the bare name is the item's data, and that is what accept stores; the description is
    // just for reading.
    for (const CodePageChoice& page : SingleByteCodePages())
        m_codePage->addItem(Q(page.name + "  " + page.description), Q(page.name));
    auto* textsLayout = new QFormLayout(texts);
    textsLayout->addRow(QStringLiteral("Code Page:"), m_codePage);

    for (PathEdit* edit : {m_testFolder, m_appLogo, m_exportFolder})
        edit->lineEdit()->setMinimumWidth(300);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &dlgAppSetup::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &dlgAppSetup::reject);

    // This group fills its own controls, unlike the others, whose values are set at the end of the
    // constructor.
    QWidget* analysis = makeAnalysisGroup(s);

    auto* left = new QVBoxLayout;
    left->addWidget(device);
    left->addWidget(graph);
    left->addWidget(analysis);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(testFolder);
    right->addWidget(logo);
    right->addWidget(exportGroup);
    right->addWidget(texts);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns);
    outer->addWidget(buttons);

    // Fill from the settings.
    m_foreground->setColorRef(s.colorForeground);
    m_background->setColorRef(s.colorBackground);
    m_testFolder->setText(Q(s.TestFolder));
    m_appLogo->setText(Q(s.AppLogo));
    m_exportFolder->setText(Q(s.AutoExportFolder));
    m_exportExcel->setChecked(s.AutoExportExcel != 0);
    m_exportXml->setChecked(s.AutoExportXml != 0);
    m_exportPdf->setChecked(s.AutoExportPdf != 0);
    m_autoDetect->setChecked(s.DeviceAutoDetect != 0);
    m_useUsb->setChecked(s.USBEnabled != 0);
    m_comPort->setCurrentIndex(m_comPort->findData(s.ComPort));
    // A stored page that is not offered (another name iconv knows) stays choosable as it is.
    int page = m_codePage->findData(Q(s.CodePage), Qt::UserRole, Qt::MatchFixedString);
    // The lookup ignores letter case, so a page spelled differently only in case selects the
    // listed entry. With no match and an empty stored name the index stays -1, and accept then
    // leaves the setting alone.
    if (page < 0 && !s.CodePage.empty()) {
        m_codePage->insertItem(0, Q(s.CodePage), Q(s.CodePage));
        page = 0;
    }
    m_codePage->setCurrentIndex(page);
    // showSet reads from this copy, so it has to be filled first.
    m_sets = s.graphSets;
    showSet(0);
    // Connected last on purpose: adding the first name already changed the current index, at a
    // time when the series controls did not exist yet.
    connect(m_graph, &QComboBox::currentIndexChanged, this, &dlgAppSetup::graphChoiceChanged);
}

namespace {
// How the Analysis group shows each limit (by its setting name).
struct LimitField {
    // Must match a name in kAnalysisLimitSettings exactly, or the row is left out of the form; it
    // also becomes the box's object name.
    const char* name;
    const char* label;
    const char* suffix;
    // The box rounds to this many places, which is why the value it shows is remembered beside it.
    int decimals;
};
constexpr LimitField kLimitFields[] = {
    {"AnalysisTransitionMinMs", "Transition time from:", " ms", 1},
    {"AnalysisTransitionMaxMs", "Transition time to:", " ms", 1},
    {"AnalysisRippleMaxPct", "Ripple at most:", " %", 1},
    {"AnalysisStepDeviationMaxPct", "Tap step deviation at most:", " %", 1},
    {"AnalysisImbalanceMaxPct", "Phase imbalance at most:", " %", 2},
    {"AnalysisDropPct", "Event begins at a current drop of:", " %", 2},
};

// Compares the text, since equal literals need not share an address. Returns null for an unknown
// name.
const AnalysisLimitSetting* LimitSetting(const char* name) {
    for (const AnalysisLimitSetting& setting : kAnalysisLimitSettings)
        if (std::strcmp(setting.name, name) == 0) return &setting;
    return nullptr;
}
} // namespace

// "Analysis": the limits the automatic analysis judges by, and whether exported PDF reports get
// its page. Every control is named by its setting.
QWidget* dlgAppSetup::makeAnalysisGroup(const KORASettings& s) {
    auto* group = new QGroupBox(QStringLiteral("Analysis"), this);
    auto* layout = new QFormLayout(group);
    for (const LimitField& field : kLimitFields) {
        const AnalysisLimitSetting* setting = LimitSetting(field.name);
        // The value is a pointer to a member of the limits, which lets one loop read and write
        // different fields; without it there is nothing to edit.
        if (!setting || !setting->value) continue;
        auto* box = new QDoubleSpinBox(group);
        box->setObjectName(QString::fromLatin1(field.name));
        // Decimals and range must come before the value, because setValue rounds and clamps at
        // once: under the default maximum of 99.99, a limit of 150 would turn into 99.99.
        box->setDecimals(field.decimals);
        box->setRange(setting->min, setting->max);
        box->setSuffix(QString::fromLatin1(field.suffix));
        box->setValue(s.analysisLimits.*(setting->value));
        layout->addRow(QString::fromLatin1(field.label), box);
        // Reads the value back from the box to get the rounded one. With one decimal, 12.34 shows
        // as 12.3; if left alone it still equals 12.3 later, and the stored 12.34 survives.
        m_limitBoxes.push_back({setting, box, box->value()});
    }
    m_openCircuitFails = new QCheckBox(QStringLiteral("An open circuit is out of limits"), group);
    m_openCircuitFails->setObjectName(QStringLiteral("AnalysisOpenCircuitFails"));
    m_openCircuitFails->setChecked(s.analysisLimits.openCircuitFails != 0);
    layout->addRow(m_openCircuitFails);
    m_analysisPdfPage = new QCheckBox(QStringLiteral("Add the analysis page to PDF reports"), group);
    m_analysisPdfPage->setObjectName(QStringLiteral("AnalysisPdfPage"));
    m_analysisPdfPage->setChecked(s.AnalysisPdfPage != 0);
    layout->addRow(m_analysisPdfPage);

    // The transition window can't be turned inside out: each end bounds the other.
    auto* from = group->findChild<QDoubleSpinBox*>(QStringLiteral("AnalysisTransitionMinMs"));
    auto* to = group->findChild<QDoubleSpinBox*>(QStringLiteral("AnalysisTransitionMaxMs"));
    // With 30 and 80, the first box stops at 80 and the second at 30. A stored pair of 90 and 80
    // is pulled to 80 and 80; the first box then differs from its remembered value, so OK stores
    // 80.
    if (from && to) {
        from->setMaximum(to->value());
        to->setMinimum(from->value());
        connect(from, &QDoubleSpinBox::valueChanged, to, &QDoubleSpinBox::setMinimum);
        connect(to, &QDoubleSpinBox::valueChanged, from, &QDoubleSpinBox::setMaximum);
    }
    return group;
}

// Comparing doubles exactly works here because both values come from the same box. A limit changed
// and then set back to the shown figure counts as untouched.
void dlgAppSetup::storeAnalysis(KORASettings& s) const {
    for (const LimitBox& limit : m_limitBoxes)
        if (limit.box->value() != limit.shown) s.analysisLimits.*(limit.setting->value) = limit.box->value();
    s.analysisLimits.openCircuitFails = m_openCircuitFails->isChecked() ? 1 : 0;
    s.AnalysisPdfPage = m_analysisPdfPage->isChecked() ? 1 : 0;
}

// Overwrites the controls, so edits in them must have been stored before. The index is not checked
// here; callers pass a valid one.
void dlgAppSetup::showSet(int set) {
    m_shownSet = set;
    // m_shownSet already names the new set while the controls still hold the old one. A signal now
    // would run graphChoiceChanged and store the old values into the new set.
    const QSignalBlocker block(m_graph);
    m_graph->setCurrentIndex(set);
    for (int i = 0; i < kNumGraphSeries; ++i) {
        m_seriesShown[i]->setChecked(m_sets[set].shown[i] != 0);
        m_seriesColor[i]->setColorRef(m_sets[set].color[i]);
    }
}

// Writes to the set named by m_shownSet, so it must run before showSet changes that.
void dlgAppSetup::storeShownSet() {
    for (int i = 0; i < kNumGraphSeries; ++i) {
        m_sets[m_shownSet].shown[i] = m_seriesShown[i]->isChecked() ? 1 : 0;
        m_sets[m_shownSet].color[i] = m_seriesColor[i]->colorRef();
    }
}

void dlgAppSetup::graphChoiceChanged(int set) {
    // A combo box without a selection reports -1, which must not index the sets.
    if (set < 0 || set >= kNumGraphSets) return;
    // The combo box has moved on, but m_shownSet still names the set being left: going from 0 to 3
    // stores the controls into set 0, then loads set 3.
    storeShownSet();
    showSet(set);
}

// Writes straight into the live settings, so after a failed save the operator is warned, the new
// values still apply in memory and the dialog closes.
void dlgAppSetup::accept() {
    KORASettings& s = m_app.settings();
    // Copied before the assignments below so the change can be detected afterwards.
    const std::string oldLogo = s.AppLogo;

    s.colorForeground = m_foreground->colorRef();
    s.colorBackground = m_background->colorRef();
    // An emptied path field keeps the folder in use rather than leaving the program without one.
    if (!m_testFolder->text().trimmed().isEmpty()) s.TestFolder = S(m_testFolder->text());
    if (!m_appLogo->text().trimmed().isEmpty()) s.AppLogo = S(m_appLogo->text());
    if (!m_exportFolder->text().trimmed().isEmpty()) s.AutoExportFolder = S(m_exportFolder->text());
    s.AutoExportExcel = m_exportExcel->isChecked() ? 1 : 0;
    s.AutoExportXml = m_exportXml->isChecked() ? 1 : 0;
    s.AutoExportPdf = m_exportPdf->isChecked() ? 1 : 0;
    s.ComPort = m_comPort->currentData().toInt();
    s.USBEnabled = m_useUsb->isChecked() ? 1 : 0;
    s.DeviceAutoDetect = m_autoDetect->isChecked() ? 1 : 0;
    if (m_codePage->currentIndex() >= 0) s.CodePage = S(m_codePage->currentData().toString());
    // Set to 1 on every OK, whatever it held before.
    s.PlotDataPoints = 1;
    storeAnalysis(s);
    // Sets are otherwise stored only when switching, so without this call the edits to the set on
    // screen would be lost.
    storeShownSet();
    s.graphSets = m_sets;
    // Passing the message through "%s" keeps a percent sign in it from being read as a format.
    if (!m_app.SaveSettings()) ShowWarning("%s", m_app.error().toLocal8Bit().constData());

    // Compares the values as stored, so an emptied field or added blanks don't count as a change.
    m_logoChanged = s.AppLogo != oldLogo;
    if (m_logoChanged) TouchFile(AppendPath(s.InstallDir, kReportTemplateName));
    // Comes last because it closes the dialog; logoChanged must be settled by then.
    QDialog::accept();
}
