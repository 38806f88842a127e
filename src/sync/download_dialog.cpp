#include "sync/download_dialog.h"

#include "sync/http_support.h"
#include "sync/remote_ops.h"
#include "ui/dialog_host.h"
#include "workspace/thread_handoff.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

const QString DownloadDialog::DOWNLOAD_CANCELLED = QStringLiteral("The download was cancelled");

// The thread of one download: its own network manager and event loop. Ending the loop
// early (quit) destroys the manager, which aborts the request and drops the temporary
// file.
class DownloadDialog::Transfer : public QThread {
public:
    QUrl url;
    QString dest_path;
    HttpLimits limits;

    std::optional<Outcome<void>> result() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_;
    }

protected:
    void run() override
    {
        handoff_receive(this);
        QNetworkAccessManager manager;
        download_to_file(&manager, url, dest_path, limits, [this](const Outcome<void>& outcome) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                result_ = outcome;
            }
            quit();
        });
        exec();
        handoff_send(this); // seen by whoever waits for the thread's end
    }

private:
    mutable std::mutex mutex_;
    std::optional<Outcome<void>> result_;
};

DownloadDialog::DownloadDialog(QWidget* parent, const QString& what) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Downloading"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(what, this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // busy: the size is not known in advance
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &DownloadDialog::reject);
    layout->addWidget(buttons);
}

DownloadDialog::~DownloadDialog()
{
    abandon();
    delete transfer_;
}

void DownloadDialog::start(const QString& download_url, const QString& rel_path, const QString& dest_path,
                           HttpLimits limits)
{
    if (transfer_)
        return;
    transfer_ = new Transfer;
    transfer_->setObjectName(QStringLiteral("boxwright-download"));
    transfer_->url = download_request_url(download_url, rel_path);
    transfer_->dest_path = dest_path;
    transfer_->limits = limits;
    // Queued to this (GUI) thread: the dialog closes itself when the download is over.
    connect(transfer_, &QThread::finished, this, [this] {
        if (transfer_over())
            accept();
    });
    handoff_send(transfer_);
    transfer_->start();
}

bool DownloadDialog::transfer_over() const
{
    return transfer_ && transfer_->result().has_value();
}

void DownloadDialog::abandon()
{
    if (!transfer_)
        return;
    transfer_->quit();
    transfer_->wait();
    handoff_receive(transfer_);
}

void DownloadDialog::reject()
{
    abandon();
    QDialog::reject();
}

Outcome<void> DownloadDialog::outcome() const
{
    const std::optional<Outcome<void>> result = transfer_ ? transfer_->result() : std::nullopt;
    return result ? *result : Outcome<void>::failure(DOWNLOAD_CANCELLED);
}

Outcome<void> DownloadDialog::run(DialogHost& host, QWidget* parent, const QString& what, const QString& download_url,
                                  const QString& rel_path, const QString& dest_path, HttpLimits limits)
{
    try {
        ensure_http_available();
    } catch (const SyncError& e) {
        return Outcome<void>::failure(e.text());
    }
    DownloadDialog dialog(parent, what);
    dialog.start(download_url, rel_path, dest_path, limits);
    host.run(dialog);
    // However the dialog ended (also closed by its window button), the transfer ends here.
    dialog.abandon();
    return dialog.outcome();
}
