/*
 * Shows how far a folder run has come and takes the user's wish to stop it. Progress comes in
 * through set_progress() and the end through finish(). Until then reject() just records the
 * request and emits cancelled(), leaving the dialog open.
 */
#include "ui/detect_progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

QString duration_text(double seconds)
{
    const int s = int(std::ceil(seconds));
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

} // namespace

DetectProgressDialog::DetectProgressDialog(QWidget* parent)
    : QDialog(parent), text_(new QLabel), bar_(new QProgressBar), cancel_(new QPushButton(QStringLiteral("Cancel")))
{
    setWindowTitle(QStringLiteral("Detect Boxes in Folder"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &DetectProgressDialog::reject);
    setMinimumWidth(380);
    clock_.start();
    set_progress(0, 0, 0);
}

void DetectProgressDialog::set_progress(int done, int total, int boxes)
{
    // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 counts as 1.
    bar_->setRange(0, std::max(total, 1));
    bar_->setValue(done);
    QString left = QStringLiteral("estimating...");
    // The average time so far is applied to the rest: 4 of 20 images in 10 s gives 2.5 s each, so
    // 40 s for the other 16.
    if (done > 0 && total >= done)
        left = duration_text(clock_.elapsed() / 1000.0 / done * (total - done));
    const QString state = cancel_requested_ ? QStringLiteral("Stopping after this image...")
                                            : QStringLiteral("Time left: %1").arg(left);
    text_->setText(QStringLiteral("Images: %1 of %2\nBoxes found: %3\n%4").arg(done).arg(total).arg(boxes).arg(state));
}

void DetectProgressDialog::finish()
{
    // Set before closing, so that a reject() from here on closes the dialog instead of asking for
    // a stop.
    over_ = true;
    done(cancel_requested_ ? QDialog::Rejected : QDialog::Accepted);
}

QString DetectProgressDialog::text() const
{
    return text_->text();
}

void DetectProgressDialog::reject()
{
    if (over_) {
        QDialog::reject();
        return;
    }
    if (!cancel_requested_) {
        // Set before the signal, so a slot that calls finish() at once already gets Rejected, and
        // a second Escape emits nothing.
        cancel_requested_ = true;
        cancel_->setEnabled(false);
        text_->setText(text_->text().section(QLatin1Char('\n'), 0, 1) +
                       QStringLiteral("\nStopping after this image..."));
        emit cancelled();
    }
}
