#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// Which label a new box gets and which classes are known: the class list (read from the
// predefined-classes file, then grown as labels are typed), the default label, single-class
// mode with the last label asked for, and the class number each label is shown with.
class LabelPolicy : public QObject {
    Q_OBJECT
public:
    explicit LabelPolicy(QObject* parent = nullptr);

    // The known classes in the order they became known. A blank line of the classes file
    // is kept as an empty class, so the numbers after it stay those of the file.
    const QStringList& classes() const { return classes_; }
    // Appends the trimmed lines of a classes file (UTF-8); a missing or unreadable file adds
    // nothing. False when nothing could be read.
    bool load_classes_file(const QString& path);
    // Adds a label typed for a box, unless it is known already.
    void add_class(const QString& label);
    // Forgets `label` when it is the last class of the list (a class typed and then taken
    // back); any other class keeps its place, so that the numbers after it stay.
    bool remove_last_class(const QString& label);
    // Adds each of `labels` that is not known yet, in their order.
    void add_classes(const QStringList& labels);
    // The class number `label` is shown with: its first place in the list, or -1.
    int class_index(const QString& label) const { return classes_.indexOf(label); }

    // The label given to every new box while "Use default label" is on; none until chosen.
    const std::optional<QString>& default_label() const { return default_label_; }
    void set_default_label(const std::optional<QString>& label) { default_label_ = label; }
    // Makes the class at `index` the default label; an index outside the list changes nothing.
    void choose_default_label(int index);
    // The default label, when one is set and not empty.
    std::optional<QString> usable_default_label() const;

    // Single-class mode: after the first label is asked for, every new box gets it.
    bool single_class() const { return single_class_; }
    void set_single_class(bool on);
    // The last answer of the label question (none when it was cancelled).
    const std::optional<QString>& last_label() const { return last_label_; }
    void set_last_label(const std::optional<QString>& label) { last_label_ = label; }
    // The label a new box gets without asking in single-class mode, or none (the question is
    // asked).
    std::optional<QString> single_class_label() const;

    // Class keys: 1 to 9 name the first nine classes of the list, 0 the tenth. The class
    // of a key (none past the list's end or for a blank line), and the key of a class
    // (-1 when it has none).
    static constexpr int class_key_count = 10;
    std::optional<QString> class_for_key(int key) const;
    int key_for_class(const QString& label) const;
    // A class key pressed with no box selected: the class every new box gets without the
    // question, until the same key is pressed again (which lets the question back in). In
    // single-class mode the key changes the single class instead. The class chosen, or
    // none when the key names no class or the choice was cleared.
    std::optional<QString> press_class_key(int key);
    // The class chosen by a class key for new boxes, if any.
    const std::optional<QString>& chosen_class() const { return chosen_class_; }
    void clear_chosen_class();

    // The label last given to a box, offered first by the next label question.
    const QString& previous_label() const { return previous_label_; }
    void set_previous_label(const QString& label) { previous_label_ = label; }

signals:
    // A class was added to the list.
    void classes_changed();
    void single_class_changed(bool on);
    // The class new boxes get by a class key changed (none: the question is asked again).
    void chosen_class_changed(const std::optional<QString>& label);

private:
    QStringList classes_;
    std::optional<QString> default_label_;
    std::optional<QString> last_label_;
    std::optional<QString> chosen_class_;
    QString previous_label_;
    bool single_class_ = false;
};
