#include "ui/file_list_panel.h"

#include "ui/file_list_delegate.h"
#include "ui/file_list_filter.h"
#include "ui/file_list_model.h"

#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

FileListPanel::FileListPanel(QWidget* parent)
    : QWidget(parent), model_(new FileListModel(this)), filter_(new FileListFilter(this)), counts_(new QLabel),
      filter_field_(new QLineEdit), view_(new QListView)
{
    filter_->setSourceModel(model_);
    filter_field_->setPlaceholderText(tr("Filter by path"));
    filter_field_->setClearButtonEnabled(true);
    connect(filter_field_, &QLineEdit::textChanged, this, [this](const QString& text) { set_filter_text(text); });
    filter_field_->installEventFilter(this);

    // A folder can hold 100,000 images: uniform rows let the view lay them out without
    // asking every row for its size.
    view_->setUniformItemSizes(true);
    view_->setModel(filter_);
    view_->setItemDelegate(new FileListDelegate(view_));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(view_, &QListView::activated, this, [this](const QModelIndex& index) {
        const QModelIndex source = filter_->mapToSource(index);
        if (source.isValid())
            emit row_activated(source.row());
    });

    // The counts change many times a second while the marks arrive; their width must not
    // resize the dock, which would lay out every row of the list again each time.
    counts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(model_, &FileListModel::counts_changed, this, &FileListPanel::update_counts);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { window_row_ = -1; });
    update_counts();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(counts_);
    layout->addWidget(filter_field_);
    layout->addWidget(view_);
}

namespace {

// The keys a text field edits with; every other key with Ctrl or Alt is the window's.
bool is_editing_key(const QKeyEvent& key)
{
    static const QKeySequence::StandardKey editing[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Delete,
        QKeySequence::Backspace,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
    };
    for (const QKeySequence::StandardKey standard : editing)
        if (key.matches(standard))
            return true;
    return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

bool FileListPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filter_field_) {
        auto* key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress
                        ? static_cast<QKeyEvent*>(event)
                        : nullptr;
        if (key && event->type() == QEvent::ShortcutOverride && !is_editing_key(*key)) {
            // Not the field's key (Ctrl+U would clear the field): the window's command runs.
            event->ignore();
            return true;
        }
        if (key && event->type() == QEvent::KeyPress &&
            (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            emit filter_done();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int FileListPanel::count() const
{
    return model_->rowCount();
}

QString FileListPanel::text(int row) const
{
    return model_->relative_path(row);
}

void FileListPanel::set_current_row(int row)
{
    window_row_ = row;
    const QModelIndex shown = row >= 0 && row < model_->rowCount() ? filter_->mapFromSource(model_->index(row))
                                                                   : QModelIndex();
    if (!shown.isValid()) {
        view_->selectionModel()->clear();
        return;
    }
    view_->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
    view_->scrollTo(shown);
}

int FileListPanel::current_row() const
{
    const QModelIndex source = filter_->mapToSource(view_->currentIndex());
    return source.isValid() ? source.row() : -1;
}

void FileListPanel::set_filter_text(const QString& text)
{
    if (filter_field_->text() != text) {
        filter_field_->setText(text); // comes back here through textChanged
        return;
    }
    filter_->set_text(text);
    // The image on show is the current row again whenever the filter shows it.
    set_current_row(window_row_);
}

QString FileListPanel::counts_text() const
{
    return counts_->text();
}

void FileListPanel::update_counts()
{
    QString text = tr("%1 of %2 annotated, %3 verified")
                       .arg(model_->annotated_count())
                       .arg(model_->rowCount())
                       .arg(model_->verified_count());
    if (model_->unknown_count() > 0)
        text += tr(" (checking...)");
    counts_->setText(text);
}
