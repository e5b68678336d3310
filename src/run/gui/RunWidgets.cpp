/*
 * Gives run dialogs their shared widgets and hands a run's notices over to the UI thread. The
 * runui helpers style controls and carry the header texts between edits, settings and the run.
 * Refresh and stop notices are posted to the dialog's event queue, while the two message boxes
 * open directly in the caller's thread, so those calls belong on the UI thread. The run itself is
 * reached through baseRun(), first when the start timer fires.
 */
#include "RunWidgets.h"

#include "CodePage.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>

namespace runui {
QFont PaneFont(const QWidget* dialog) {
    QFont font = QApplication::font();
    font.setWeight(QFont::ExtraBold);
    const QFont own = dialog ? dialog->font() : QApplication::font();
    // Qt reports -1 for the unit a font was not sized in, so pixels are tried first, then points:
    // a 9-point dialog gives 18-point panes. Only the size comes from the dialog; the family is
    // the application's.
    if (own.pixelSize() > 0)
        font.setPixelSize(own.pixelSize() * 2);
    else if (own.pointSizeF() > 0)
        font.setPointSizeF(own.pointSizeF() * 2);
    else
        font.setPixelSize(20);
    return font;
}

void SetFace(QPushButton* button, const QColor& face, const QColor& pressed) {
    QString style =
        QStringLiteral("QPushButton { background-color: %1; color: black; border: 1px solid #6b6b6b;"
                       " border-radius: 3px; padding: 4px 10px; }"
                       "QPushButton:disabled { color: #8a8a8a; background-color: #dcdcdc; }")
            .arg(face.name());
    // An invalid colour, the default argument, leaves the pressed rule out, so the button keeps
    // its normal face while held down.
    if (pressed.isValid())
        style += QStringLiteral("QPushButton:pressed { background-color: %1; }").arg(pressed.name());
    button->setStyleSheet(style);
}

QString LinesOf(const std::string& text) {
    QString s = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // CR LF pairs must go first; replacing single CRs first would turn each pair into two line
    // breaks. "A\r\nB\rC" becomes three lines.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QGroupBox* MakeHeaderGroup(QWidget* dialog, HeaderEdits& edits, const std::function<void()>& edited) {
    static const char* const kLabels[kRunHeaderCount] = {"Company", "Circuit", "Model", "KVA",
                                                         "Station", "MFR",     "SN",    "Operator"};
    auto* group = new QGroupBox("Test Information", dialog);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < kRunHeaderCount; ++i) {
        // A reference into the caller's array, so the new edit is stored there for LoadHeaders,
        // StoreHeaders and HeaderTexts, which use the pointers unchecked.
        QLineEdit*& edit = edits[std::size_t(i)];
        edit = new QLineEdit(group);
        edit->setObjectName(QString("header_") + kRunHeaderKeys[i]);
        auto* label = new QLabel(QString(kLabels[i]) + ":", group);
        label->setBuddy(edit);
        // Each header takes two grid columns, label then edit: index 6 (SN) lands in row 1,
        // columns 4 and 5.
        grid->addWidget(label, i / 4, (i % 4) * 2);
        grid->addWidget(edit, i / 4, (i % 4) * 2 + 1);
        // textEdited fires for typing but not for setText, so LoadHeaders does not trigger the
        // callback. The lambda keeps its own copy of `edited`, which must not be empty.
        QObject::connect(edit, &QLineEdit::textEdited, dialog, [edited] { edited(); });
    }
    return group;
}

void LoadHeaders(const QSettings& store, const HeaderEdits& edits) {
    // A key absent from the store reads as an empty string and clears its edit.
    for (int i = 0; i < kRunHeaderCount; ++i)
        edits[std::size_t(i)]->setText(store.value(QString("Settings/") + kRunHeaderKeys[i]).toString());
}

void StoreHeaders(QSettings& store, const HeaderEdits& edits) {
    for (int i = 0; i < kRunHeaderCount; ++i)
        store.setValue(QString("Settings/") + kRunHeaderKeys[i], edits[std::size_t(i)]->text());
    // Writes the values out now instead of leaving it to a later event loop pass.
    store.sync();
}

std::array<std::string, kRunHeaderCount> HeaderTexts(const HeaderEdits& edits, const std::string& codePage) {
    std::array<std::string, kRunHeaderCount> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = Utf8ToCodePage(edits[i]->text().toStdString(), codePage);
    return texts;
}
} // namespace runui

RunPane::RunPane(QWidget* parent) : QLabel(parent) {
    // Without this the label would not paint the palette's Window colour that applyColors sets.
    setAutoFillBackground(true);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    applyColors();
}

void RunPane::setInverted(bool inverted) {
    if (inverted == m_inverted) return;
    m_inverted = inverted;
    applyColors();
    // Paints at once rather than on the next event loop pass, so a flash shows even if the UI
    // thread stays busy.
    repaint();
}

void RunPane::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Window, m_inverted ? Qt::black : runui::kPaneColor);
    p.setColor(QPalette::WindowText, m_inverted ? runui::kPaneColor : Qt::black);
    setPalette(p);
}

RunDialog::RunDialog(QWidget* parent, RunClock* clock)
    : QDialog(parent), m_ownClock(clock ? nullptr : std::make_unique<SteadyRunClock>()),
      m_clock(clock ? *clock : *m_ownClock) {}

QPushButton* RunDialog::button(const char* name) const {
    return findChild<QPushButton*>(name);
}

RunPane* RunDialog::pane(const char* name) const {
    return findChild<RunPane*>(name);
}

void RunDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events recur, for example after hiding, but the worker may be started only once.
    if (m_workerStarted) return;
    m_workerStarted = true;
    // The worker starts a quarter second after the dialog appears.
    QTimer::singleShot(250, this, [this] {
        // The dialog may have begun closing during the delay. If it was destroyed, the timer's
        // context object has already cancelled the call.
        if (!m_closing) baseRun().StartWorker();
    });
}

void RunDialog::runRefresh() {
    // Merges bursts: exchange returns the former value, so ten notices arriving before the UI
    // thread gets to them queue a single update.
    if (m_refreshQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the texts are read, so a notice arriving during the update queues
            // another one; clearing it afterwards could lose that change.
            m_refreshQueued = false;
            applyDisplay();
            applyControls();
        },
        Qt::QueuedConnection);
}

void RunDialog::runStopDue() {
    // Queued even when called on the UI thread, so onStop runs after the caller has returned, not
    // inside it.
    QMetaObject::invokeMethod(
        this, [this] { onStop(); }, Qt::QueuedConnection);
}

void RunDialog::runPrompt(const std::string& text) {
    QMessageBox::information(this, QApplication::applicationDisplayName(), runui::LinesOf(text));
}

bool RunDialog::runAskOkCancel(const std::string& question) {
    // Closing the box or pressing Escape counts as Cancel and gives false.
    return QMessageBox::question(this, QApplication::applicationDisplayName(), runui::LinesOf(question),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

RunPane* RunDialog::addPane(QBoxLayout* column, const char* name, int lines, const char* widest,
                            bool centred) {
    const QFont font = runui::PaneFont(this);
    auto* p = new RunPane(column->parentWidget());
    p->setObjectName(name);
    p->setFont(font);
    if (centred) p->setAlignment(Qt::AlignCenter);
    // Room for the lines plus 8 pixels: two lines of a 30-pixel font need at least 68.
    p->setMinimumHeight(QFontMetrics(font).height() * lines + 8);
    p->setMinimumWidth(QFontMetrics(font).horizontalAdvance(widest));
    p->setWordWrap(lines > 1);
    column->addWidget(p);
    return p;
}
