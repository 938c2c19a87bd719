#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace velmar::app {

class VelmarStore;

// Tells the user, once, which of their files went back to their home folder from clones' old
// homes: for each, the clone it came from and where it lies now. Window-modal over the main
// window; closing it in any way (OK, Escape) forgets them in the store. Follows the store while
// it is open: entries returned meanwhile join the list.
class ReturnedHomeEntriesPrompt final : public QDialog {
    Q_OBJECT
public:
    explicit ReturnedHomeEntriesPrompt(VelmarStore& store, QWidget* parent = nullptr);

    QTreeWidget* entries() const { return entries_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    void refresh();
    void relabel();

    VelmarStore& store_;
    QLabel* title_;
    QLabel* message_;
    QTreeWidget* entries_;
    QPushButton* confirm_;
};

}  // namespace velmar::app
