/*
 * Keeps the class list and the three ways a new box can get its label without a question: the
 * default label, the single class and the class chosen by key. Nothing here decides between them;
 * each has its own getter, which gives no value when the question must be asked. Class numbers and
 * keys follow from a class's place in the list, so entries are added or removed at the end only.
 */
#include "workspace/label_policy.h"

#include <QFile>
#include <QTextStream>

LabelPolicy::LabelPolicy(QObject* parent) : QObject(parent)
{
}

bool LabelPolicy::load_classes_file(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const int before = classes_.size();
    while (!in.atEnd())
        classes_.append(in.readLine().trimmed());
    // One signal covers the whole file. An empty file adds nothing and sends none, yet still
    // counts as read.
    if (classes_.size() != before)
        emit classes_changed();
    return true;
}

void LabelPolicy::add_class(const QString& label)
{
    if (classes_.contains(label))
        return;
    classes_.append(label);
    emit classes_changed();
}

bool LabelPolicy::remove_last_class(const QString& label)
{
    if (classes_.isEmpty() || classes_.last() != label)
        return false;
    classes_.removeLast();
    emit classes_changed();
    return true;
}

void LabelPolicy::add_classes(const QStringList& labels)
{
    for (const QString& label : labels)
        add_class(label);
}

void LabelPolicy::choose_default_label(int index)
{
    if (index >= 0 && index < classes_.size())
        default_label_ = classes_.at(index);
}

std::optional<QString> LabelPolicy::usable_default_label() const
{
    if (default_label_ && !default_label_->isEmpty())
        return default_label_;
    return std::nullopt;
}

void LabelPolicy::set_single_class(bool on)
{
    if (on == single_class_)
        return;
    single_class_ = on;
    emit single_class_changed(on);
}

std::optional<QString> LabelPolicy::single_class_label() const
{
    if (single_class_ && last_label_ && !last_label_->isEmpty())
        return last_label_;
    return std::nullopt;
}

std::optional<QString> LabelPolicy::class_for_key(int key) const
{
    if (key < 0 || key > 9)
        return std::nullopt;
    // 0 sits after 9 on the keyboard, so it names the tenth class.
    const int index = key == 0 ? 9 : key - 1;
    // Key 3 looks at index 2 and key 0 at index 9, so 0 names nothing until there are ten classes.
    if (index >= classes_.size() || classes_.at(index).isEmpty())
        return std::nullopt;
    return classes_.at(index);
}

int LabelPolicy::key_for_class(const QString& label) const
{
    const int index = class_index(label);
    if (index < 0 || index >= class_key_count || label.isEmpty())
        return -1;
    // The reverse of class_for_key: index 0 gives 1, index 8 gives 9, and index 9 gives 10 % 10 =
    // 0.
    return (index + 1) % 10;
}

std::optional<QString> LabelPolicy::press_class_key(int key)
{
    const std::optional<QString> label = class_for_key(key);
    if (!label)
        return std::nullopt;
    // Single-class mode leaves chosen_class_ alone and sends no signal, so an earlier choice is
    // still there afterwards.
    if (single_class_) {
        last_label_ = label;
        return label;
    }
    if (chosen_class_ == label) {
        clear_chosen_class();
        return std::nullopt;
    }
    chosen_class_ = label;
    emit chosen_class_changed(chosen_class_);
    return chosen_class_;
}

void LabelPolicy::clear_chosen_class()
{
    if (!chosen_class_)
        return;
    chosen_class_.reset();
    emit chosen_class_changed(chosen_class_);
}
