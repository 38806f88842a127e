/*
 * Builds one row per usable action in the constructor, and afterwards only hides or shows those
 * rows. Each edit of the search field runs apply_search over the whole table, so clearing the
 * field brings every row back without reading the actions again. shown_rows reports, in table
 * order, what the hidden flags leave.
 */
#include "ui/shortcut_sheet.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// "&Open Dir..." -> "Open Dir"
QString plain_text(const QAction& action)
{
    QString text = action.text();
    // Drops each & that no other & follows. In "R&&D" that is the second one, which leaves "R&D";
    // "&&&Open" becomes "&&Open" here and "&Open" after the next step.
    text.remove(QRegExp(QStringLiteral("&(?!&)")));
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (text.endsWith(QStringLiteral("...")))
        text.chop(3);
    return text.trimmed();
}

} // namespace

ShortcutSheet::ShortcutSheet(const QList<QAction*>& actions, QWidget* parent)
    : QDialog(parent), search_(new QLineEdit), table_(new QTreeWidget)
{
    setWindowTitle(tr("Keyboard shortcuts"));
    search_->setPlaceholderText(tr("Search commands and keys"));
    search_->setClearButtonEnabled(true);
    table_->setColumnCount(2);
    table_->setHeaderLabels({tr("Command"), tr("Keys")});
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    for (const QAction* action : actions) {
        // Null entries and actions without keys get no row.
        if (!action || action->shortcuts().isEmpty())
            continue;
        QStringList keys;
        for (const QKeySequence& sequence : action->shortcuts())
            keys << sequence.toString(QKeySequence::NativeText);
        // Constructing the item with the table as parent appends it and gives the table ownership.
        new QTreeWidgetItem(table_, {plain_text(*action), keys.join(QStringLiteral("  or  "))});
    }
    table_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(search_, &QLineEdit::textChanged, this, &ShortcutSheet::apply_search);
    // The search field, table and buttons were created without a parent; adding them to this
    // layout makes the dialog own them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(search_);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    resize(520, 560);
    search_->setFocus();
}

QStringList ShortcutSheet::shown_rows() const
{
    QStringList rows;
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table_->topLevelItem(i);
        if (!item->isHidden())
            rows << item->text(0) + QLatin1Char('\t') + item->text(1);
    }
    return rows;
}

void ShortcutSheet::apply_search(const QString& text)
{
    // Trimming makes a search of only spaces count as empty, which shows all rows.
    const QString needle = text.trimmed();
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table_->topLevelItem(i);
        const bool match = needle.isEmpty() || item->text(0).contains(needle, Qt::CaseInsensitive) ||
                           item->text(1).contains(needle, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
}
