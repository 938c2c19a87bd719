#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace velmar::app {

class VelmarStore;

// The window colour and the interface language, written to the store as they are chosen.
class AppearanceCard final : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceCard(VelmarStore& store, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void tintSymbols();
    void refresh();

    VelmarStore& store_;
    QLabel* appearanceTitle_;
    QLabel* languageTitle_;
    QComboBox* appearancePicker_;
    QComboBox* languagePicker_;
};

}  // namespace velmar::app
