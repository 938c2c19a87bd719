#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The Full Disk Access guide, a sheet over the confirmation: two steps, each with its button
// (show the cleanup component in the file manager, open the privacy settings), and a warning
// box that follows the store's feedback: the component is missing (with a reinstall of the
// helper), the settings cannot be opened, or access is still missing. It checks nothing
// itself; Escape skips it like the skip button.
namespace velmar::app {

class VelmarStore;

class ApplicationUninstallAuthorizationGuide final : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize guideSize{520, 500};

    explicit ApplicationUninstallAuthorizationGuide(VelmarStore& store, QWidget* parent = nullptr);

    // Reads the store again: the texts and the warning box.
    void refresh();
    QWidget* feedbackBox() const { return feedback_; }

private:
    QWidget* makeHeader();
    QWidget* makeStep(int number, const char* symbol, QLabel*& title, QLabel*& detail, QPushButton*& button);
    void reveal();
    void reinstall();

    VelmarStore& store_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* step1Title_ = nullptr;
    QLabel* step1Detail_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QLabel* step2Title_ = nullptr;
    QLabel* step2Detail_ = nullptr;
    QPushButton* settings_ = nullptr;
    QWidget* feedback_ = nullptr;
    QLabel* feedbackSymbol_ = nullptr;
    QLabel* feedbackMessage_ = nullptr;
    QPushButton* reinstall_ = nullptr;
    QPushButton* skip_ = nullptr;
};

}  // namespace velmar::app
