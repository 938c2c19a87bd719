#pragma once

#include <QWidget>
#include <optional>

#include "app/model/Bundle.h"

class QLabel;

namespace velmar::app {

class FeedbackLink;
class SoftwareUpdatePresentation;
class VelmarStore;

// The application's icon, name, version and build from its bundle, the feedback link and,
// where the build has an update provider, the update controls.
class AboutCard final : public QWidget {
    Q_OBJECT
public:
    AboutCard(VelmarStore& store, const Bundle& mainBundle, SoftwareUpdatePresentation* updates,
              QWidget* parent = nullptr);

private:
    void relabel();

    VelmarStore& store_;
    std::string shortVersion_;
    std::string build_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* version_;
    FeedbackLink* feedback_;
};

}  // namespace velmar::app
