/*
 * Shows a card in the document area with command buttons, the recent tests and the instrument last
 * seen. The constructor builds the fixed widgets once, and refresh then fills in what can change,
 * asking the main frame about commands and the application for recent files and the instrument.
 * Clicks go straight to the main frame, so no command is carried out here. The page listens for no
 * changes itself: refresh must be called again when any of these states change.
 */
#include "StartPage.h"

#include "Commands.h"
#include "Icons.h"
#include "KORAApp.h"
#include "MainFrame.h"
#include "Styles.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The card in the middle of the page: the window colour with a frame and the accent along its top,
// as the ribbon has it.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("StartCard")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel frame on pixel centres; on whole coordinates
        // antialiasing would smear it over two rows.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        p.fillPath(shape, palette().color(QPalette::Window));
        // Clipping to the rounded shape makes the accent strip follow the top corners instead of
        // sticking out of them.
        p.setClipPath(shape);
        p.fillRect(QRectF(0, 0, width(), 4), palette().color(QPalette::Highlight));
        // The clip must go before the frame is drawn, or it would cut away the outer half of the
        // line.
        p.setClipping(false);
        p.setPen(palette().color(QPalette::Mid));
        p.drawPath(shape);
    }
};

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}
} // namespace

CStartPage::CStartPage(CMainFrame& frame, KORAApp& app, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_app(app) {
    setObjectName(QStringLiteral("StartPage"));
    m_card = new Card(this);
    auto* outer = new QGridLayout(this);
    outer->addWidget(m_card, 1, 1);
    // The empty rows share the spare height 1 to 2, so the card sits above the middle: of 300
    // spare pixels, 100 lie above it and 200 below. The equal column stretches centre it sideways.
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 2);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);

    // Made without a parent: the card takes ownership when the row's layout is added to the card's
    // layout.
    auto* title =
        new QLabel(QStringLiteral("KORA %1").arg(QString::fromStdString(app.settings().AppVersion)));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    title->setFont(titleFont);
    auto* icon = new QLabel;
    icon->setPixmap(CommandIcon(QStringLiteral("app")).pixmap(40, 40));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(icon);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    column->addWidget(new QLabel(tr("No test is open. Open a test file, retrieve the tests stored in the "
                                    "instrument, or run a test on it.")));

    auto* commands = new QHBoxLayout;
    commands->setSpacing(8);
    const struct {
        int id;
        const char* icon;
        QString label, text;
    } buttons[] = {
        {ID_TEST_OPEN, "open", tr("Open Test"), tr("A test file from the test folder")},
        {ID_TEST_DOWNLOAD, "retrieve", tr("Retrieve"), tr("Tests stored in the instrument")},
        {ID_TEST_RUN, "run", tr("Run"), tr("A test on the instrument")},
    };
    for (const auto& b : buttons) {
        auto* button = new QToolButton(m_card);
        button->setObjectName(QStringLiteral("start_%1").arg(b.id));
        button->setIcon(CommandIcon(QString::fromLatin1(b.icon)));
        button->setIconSize(QSize(32, 32));
        button->setText(b.label + QLatin1Char('\n') + b.text);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A copy for the lambda, which outlives both the loop variable and the local table.
        const int id = b.id;
        connect(button, &QToolButton::clicked, this, [this, id] { m_frame.runCommand(id); });
        commands->addWidget(button);
        m_commands.insert(id, button);
    }
    column->addLayout(commands);

    auto* lower = new QGridLayout;
    lower->setHorizontalSpacing(32);
    lower->setVerticalSpacing(4);
    lower->addWidget(Heading(tr("Recent Tests"), m_card), 0, 0);
    lower->addWidget(Heading(tr("Instrument"), m_card), 0, 1);
    m_recentLayout = new QVBoxLayout;
    m_recentLayout->setSpacing(0);
    m_noRecent = new QLabel(tr("None yet"), m_card);
    // Disabled only to draw it in the weaker colour of disabled text.
    m_noRecent->setEnabled(false);
    m_recentLayout->addWidget(m_noRecent);
    lower->addLayout(m_recentLayout, 1, 0, Qt::AlignTop);
    m_instrument = new QLabel(m_card);
    // Keeps QLabel from taking version or link text that looks like markup for rich text.
    m_instrument->setTextFormat(Qt::PlainText);
    m_instrument->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lower->addWidget(m_instrument, 1, 1, Qt::AlignTop);
    lower->setColumnStretch(0, 3);
    lower->setColumnStretch(1, 2);
    column->addSpacing(6);
    column->addLayout(lower);
    m_card->setMinimumWidth(560);
    m_card->setMaximumWidth(820);
    // Comes last because it uses the widgets made above. It also queries the frame, which must
    // therefore be able to answer about its commands before this page is constructed.
    refresh();
}

QString CStartPage::instrumentText() const {
    return m_instrument->text();
}

void CStartPage::refresh() {
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it) {
        const bool enabled = m_frame.isCommandEnabled(it.key());
        it.value()->setEnabled(enabled);
        // The ribbon's tooltip of the command, which says why a disabled one is.
        const QList<QAction*> actions = m_frame.commandActions(it.key());
        // The first action's tooltip stands for all actions of the command; with no action, the
        // empty text clears the tooltip.
        it.value()->setToolTip(actions.isEmpty() ? QString() : actions.first()->toolTip());
    }
    fillRecent();
    const KORAApp::InstrumentSeen seen = m_app.lastInstrument();
    // An empty version means no instrument has been seen. Otherwise the link and the time each add
    // a line only when known.
    if (seen.version.isEmpty()) {
        m_instrument->setText(tr("None seen yet: Retrieve and Run look for it."));
    } else {
        QString text = seen.version;
        if (!seen.link.isEmpty()) text += QLatin1Char('\n') + tr("on %1").arg(seen.link);
        if (seen.when.isValid())
            text +=
                QLatin1Char('\n') +
                tr("last seen %1").arg(QLocale().toString(seen.when, QStringLiteral("d MMM yyyy, hh:mm")));
        m_instrument->setText(text);
    }
}

// Rebuilds the recent buttons only when the files or the permission to open them have changed, so
// an ordinary refresh leaves the existing buttons alone. With no files and opening not allowed,
// the first call returns at once and "None yet" stays as the constructor left it.
void CStartPage::fillRecent() {
    const QStringList files = m_app.recentFiles();
    const bool openable = m_frame.canOpenDocuments();
    if (files == m_shownFiles && openable == m_shownOpenable && !m_recent.isEmpty() == !files.isEmpty())
        return;
    m_shownFiles = files;
    m_shownOpenable = openable;
    // Frees the buttons but leaves their pointers in the list, so the clear must follow. A
    // destroyed widget drops out of its layout by itself.
    qDeleteAll(m_recent);
    m_recent.clear();
    m_noRecent->setVisible(files.isEmpty());
    for (const QString& path : files) {
        const QFileInfo file(path);
        auto* button = new QToolButton(m_card);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const QString folder = QDir::toNativeSeparators(file.absolutePath());
        // '&' would mark a shortcut letter: a file name shows its own.
        const QString text = file.fileName() + QStringLiteral("   ") +
                             button->fontMetrics().elidedText(folder, Qt::ElideMiddle, 260);
        // Done after the folder is shortened, so the doubled characters neither count towards the
        // 260 pixels nor get split: "R&D" is set as "R&&D" and shows as "R&D".
        button->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setEnabled(openable);
        // Gives the full path, since the button may show the folder with its middle left out.
        button->setToolTip(openable ? path
                                    : path + QLatin1Char('\n') +
                                          tr("Opening test files is not available in this version yet."));
        connect(button, &QToolButton::clicked, this, [this, path] { m_frame.openDocument(path); });
        // The alignment keeps the button at its own width instead of stretching it across the
        // column.
        m_recentLayout->addWidget(button, 0, Qt::AlignLeft);
        m_recent << button;
    }
}

// Asks for the colour at each paint, so a changed look shows at the next repaint. The card is a
// child widget and paints itself on top.
void CStartPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), DocumentAreaColor());
}
