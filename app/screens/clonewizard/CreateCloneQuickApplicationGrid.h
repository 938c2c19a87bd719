#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ApplicationDescriptor.h"

class QGridLayout;
class QLabel;

namespace velmar::app {

class CreateCloneQuickApplicationCard;

// The titled grid of quick picks: one card per application in the given order, as many
// columns of at least 190 points as fit, the selected source marked (bundle identifiers
// compared ignoring case). It changes nothing itself: a click calls `select`.
class CreateCloneQuickApplicationGrid final : public QWidget {
    Q_OBJECT
public:
    using IconLookup = std::function<std::optional<QImage>(const Uuid&)>;
    using Selection = std::function<void(const ApplicationDescriptor&)>;

    CreateCloneQuickApplicationGrid(IconLookup icon, Selection select, QWidget* parent = nullptr);

    // Builds the cards again only when the applications changed.
    void setApplications(const std::vector<ApplicationDescriptor>& applications,
                         const std::optional<std::string>& selectedBundleIdentifier, const QString& title,
                         const QString& selectedText, const QString& notSelectedText);
    const std::vector<CreateCloneQuickApplicationCard*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    IconLookup icon_;
    Selection select_;
    std::vector<ApplicationDescriptor> applications_;
    std::vector<CreateCloneQuickApplicationCard*> cards_;
    QLabel* title_ = nullptr;
    QGridLayout* grid_ = nullptr;
    int columns_ = 0;
};

}  // namespace velmar::app
