#pragma once

#include "sync/http_exchange.h"
#include "sync/outcome.h"

#include <QDialog>
#include <QString>
#include <QThread>
#include <optional>

class DialogHost;
class QPushButton;

// A download the user waits for (the server's label file for Replace or Merge). It runs
// on a thread of its own while a modal dialog shows that it is going on and offers
// Cancel: the window keeps painting, and nothing stays blocked longer than the user
// wants. The destination is replaced only when the whole body arrived within the limits
// (see download_to_file); a cancelled or failed download leaves it as it was.
class DownloadDialog : public QDialog {
    Q_OBJECT
public:
    DownloadDialog(QWidget* parent, const QString& what);
    ~DownloadDialog() override;

    // Starts the download; the dialog accepts itself when it is over. Call once.
    void start(const QString& download_url, const QString& rel_path, const QString& dest_path, HttpLimits limits);
    // True once the download has reported (success or failure).
    bool transfer_over() const;
    // Ends a download still running (Cancel does this too) and waits for its thread;
    // the destination stays as it was.
    void abandon();
    // What happened: success, the failure, or DOWNLOAD_CANCELLED.
    Outcome<void> outcome() const;

    QPushButton* cancel_button() const { return cancel_; }

    void reject() override;

    // Runs the download with the dialog shown through `host`; returns once it is over or
    // cancelled.
    static Outcome<void> run(DialogHost& host, QWidget* parent, const QString& what, const QString& download_url,
                             const QString& rel_path, const QString& dest_path, HttpLimits limits);

    static const QString DOWNLOAD_CANCELLED;

private:
    class Transfer;
    Transfer* transfer_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
