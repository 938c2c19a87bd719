#pragma once

#include <QWidget>
#include <vector>

#include "app/model/CloneBadgeEditorState.h"
#include "app/screens/clonelibrary/CloneScreenText.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velmar::app {

class BadgePositionControls;

// The badge half of the icon editor: text or symbol, the text or the symbol grid, the colour
// swatches with a custom colour, and the position controls. It shows a state it is given and
// reports every edit as the whole new state; the editor keeps the state.
class CloneBadgeControls final : public QWidget {
    Q_OBJECT
public:
    // Preset colours, in the order of the swatches.
    static const std::vector<BadgeColor>& presetColors();

    CloneBadgeControls(CloneBadgeEditorState state, ScreenText text, QWidget* parent = nullptr);
    void setState(const CloneBadgeEditorState& state);
    void setText(const ScreenText& text);

signals:
    void stateEdited(const velmar::app::CloneBadgeEditorState& state);
    void moveRequested(velmar::app::BadgeMoveDirection direction);
    void resizeRequested(velmar::app::BadgeScaleDirection direction);
    void resetRequested();

private:
    QWidget* makeKindPicker();
    QWidget* makeSymbolGrid();
    QWidget* makeColorRow();
    void edit(const std::function<void(CloneBadgeEditorState&)>& change);
    void relabel();
    void showState();

    CloneBadgeEditorState state_;
    ScreenText text_;
    QPushButton* textKind_ = nullptr;
    QPushButton* symbolKind_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLineEdit* textField_ = nullptr;
    std::vector<QToolButton*> symbolButtons_;
    std::vector<QToolButton*> swatches_;
    QToolButton* customColor_ = nullptr;
    BadgePositionControls* position_ = nullptr;
};

}  // namespace velmar::app
