#pragma once

#include <QListWidgetItem>
#include <utility>

// A label-list row used as a map key: hashing and equality are by identity, so two rows
// with the same text are different keys. Maps key on the item's address.
class HashableQListWidgetItem : public QListWidgetItem {
public:
    template <typename... Args>
    explicit HashableQListWidgetItem(Args&&... args) : QListWidgetItem(std::forward<Args>(args)...)
    {
    }
};
