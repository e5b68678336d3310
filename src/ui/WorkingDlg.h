#pragma once
// "Please Wait ...": the modal wait dialog of a report build. It shows its message and the
// animated "progress.gif" of the installation folder, runs the work on a worker thread and closes
// itself 10 ms after the work has ended. It has no buttons: the work can't be cancelled, and
// Escape or closing the window does nothing.
#include <QDialog>
#include <QString>

#include <functional>
#include <thread>

class QLabel;
class QMovie;

class dlgWorking : public QDialog {
    Q_OBJECT
public:
    dlgWorking(QWidget* parent, const QString& installDir, const QString& message,
               std::function<void()> work);
    ~dlgWorking() override;

    QString messageText() const;
    bool pictureAnimated() const;
    // True once the work has ended (the dialog then closes on its timer).
    bool workDone() const { return m_done; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}
    void timerEvent(QTimerEvent* event) override;

private:
    void onWorkDone();

    std::function<void()> m_work;
    std::thread m_worker;
    QLabel* m_message = nullptr;
    QMovie* m_movie = nullptr;
    int m_closeTimer = 0;
    bool m_done = false;
};

// Runs work behind the wait dialog over parent; returns when the work has ended.
void RunWorking(QWidget* parent, const QString& installDir, const QString& message,
                const std::function<void()>& work);
