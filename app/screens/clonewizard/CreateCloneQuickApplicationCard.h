#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <optional>

#include "app/model/ApplicationDescriptor.h"

namespace velmar::app {

// One quick pick: the application's icon and own name, and a filled check when it is the
// wizard's source. A click asks the grid to choose it, selected or not.
class CreateCloneQuickApplicationCard final : public QAbstractButton {
    Q_OBJECT
public:
    CreateCloneQuickApplicationCard(ApplicationDescriptor application, std::optional<QImage> applicationIcon,
                                    QWidget* parent = nullptr);

    const ApplicationDescriptor& application() const { return application_; }
    void setSelected(bool selected, const QString& selectedText, const QString& notSelectedText);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return {220, 66}; }
    QSize minimumSizeHint() const override { return {190, 66}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ApplicationDescriptor application_;
    std::optional<QImage> icon_;
    QPixmap picture_;  // the icon, drawn once
    bool selected_ = false;
};

}  // namespace velmar::app
