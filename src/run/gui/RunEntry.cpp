/*
 * Leads the operator from choosing a test to its finished file: set-up dialogs collect the
 * choices, one of three run dialogs performs the test, and a saved path is passed on for opening
 * or reporting. Cancelling a set-up dialog ends the command with nothing run. The run dialogs are
 * local objects whose prepare must return true before exec. Only the static test is exported here
 * after saving.
 */
#include "RunEntry.h"

#include "DegaussTestDlg.h"
#include "DynamicTestDlg.h"
#include "Export.h"
#include "KORADevice.h"
#include "RunTestDlg.h"
#include "Settings.h"
#include "SetupDialogs.h"
#include "StaticSave.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

void RunEntry(const RunEntryContext& c) {
    KORADevice& device = *c.device;
    device.EnsureConnected(true); // the dialogs check again; the choices follow the model found

    dlgTestSelect select(c.parent, device, RunKindsAvailable{true, true});
    if (select.exec() != QDialog::Accepted) return;
    // A reference into select, which lives until the function returns, so the choice stays valid
    // after the dialog has closed.
    const TestSelectChoice& choice = select.m_choice;
    if (choice.testKind == kDemagnetise) {
        DegaussRunParams p;
        p.degaussCurrent = choice.degaussCurrent;
        if (device.m_isDRX403) {
            dlgDRX403 dlg(c.parent, false, false);
            if (dlg.exec() != QDialog::Accepted) return;
            // The position counts from 0 and the tap number from 1: position 0 gives tap 1,
            // position 5 gives tap 6.
            p.tapNumber = dlg.m_choice.tapPosition + 1;
            p.tapText = dlg.m_tapText;
            p.connection = dlg.m_choice.connection;
        }
        dlgDegaussTest run(c.parent, device, p);
        if (run.prepare()) run.exec();
        return;
    }
    if (choice.testKind == kDynamicResistance) {
        int tapNumber = 0;
        if (device.m_isDRX403) {
            dlgDRX403 dlg(c.parent, true, false);
            if (dlg.exec() != QDialog::Accepted) return;
            tapNumber = dlg.m_choice.tapPosition + 1;
        }
        dlgDynamicTest run(c.parent, device, *c.settings, *c.store, tapNumber);
        if (!run.prepare()) return;
        run.exec();
        // The path is empty when the operator left without saving; then there is nothing to
        // finish.
        if (!run.savedPath().isEmpty()) FinishSavedRecording(c, run.savedPath());
        return;
    }

    TestCurrentChoice current;
    // Only a regulator resistance test on an instrument other than KORA skips the current dialog;
    // current then keeps its default values.
    const bool automaticCurrent = !device.m_isKORA && choice.testKind == kRegulatorResistance;
    if (!automaticCurrent) {
        // This time the result counts: without a connection the current dialog is not shown.
        if (!device.EnsureConnected(true)) return;
        dlgTestCurrent dlg(c.parent, device, choice.testKind == kRegulatorResistance);
        if (dlg.exec() != QDialog::Accepted) return;
        current = dlg.m_choice;
    }
    Drx403Choice drx403;
    if (device.m_isDRX403) {
        // Has to follow the current dialog, because the chosen current decides whether only single
        // connections are offered.
        dlgDRX403 dlg(c.parent, Drx403SingleOnly(current), Drx403AllowAuto(choice));
        if (dlg.exec() != QDialog::Accepted) return;
        drx403 = dlg.m_choice;
    }

    dlgRunTest run(c.parent, device, *c.settings, *c.store,
                   MakeStaticParams(device, choice, current, drx403));
    if (!run.prepare()) return;
    run.exec();
    if (!run.savedPath().isEmpty()) FinishSavedTest(c, run.savedPath());
}

void FinishSavedTest(const RunEntryContext& c, const QString& path) {
    ExportEnvironment env = ExportEnvironmentFrom(*c.settings);
    env.pump = c.pump;
    // The override cursor is a stack in Qt, so the restore below must match it and come before any
    // message box.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ExportResult result;
    const bool exported = ReloadAndExport(path.toStdString(), env, &result);
    QApplication::restoreOverrideCursor();
    // The document is opened whether or not the export succeeded; the result is used only for the
    // message.
    if (c.openDocument) {
        c.openDocument(path);
        return;
    }
    QString text = QString("The test was saved as\n%1").arg(QDir::toNativeSeparators(path));
    // Each file is named only if the export succeeded and that part was made, so the message may
    // consist of the saved path alone.
    if (exported && result.xmlWritten)
        text += QString("\n\nXML report data: %1").arg(QString::fromStdString(result.xmlPath));
    if (exported && result.reportMade)
        text += QString("\nPDF report: %1").arg(QString::fromStdString(result.pdfPath));
    if (exported && result.excelWritten)
        text += QString("\nExcel workbook: %1").arg(QString::fromStdString(result.excelPath));
    QMessageBox::information(c.parent, QApplication::applicationDisplayName(), text);
}

void FinishSavedRecording(const RunEntryContext& c, const QString& path) {
    // The recording goes on as downloaded, with no export step before it.
    if (c.openDocument) {
        c.openDocument(path);
        return;
    }
    QMessageBox::information(c.parent, QApplication::applicationDisplayName(),
                             QString("The test was saved as\n%1").arg(QDir::toNativeSeparators(path)));
}
