#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/model/TextKey.h"

class QLabel;

// One state of the list area: a progress indicator or a symbol, a title, an optional detail
// and an optional rescan button, centred on the list's panel surface.
namespace velmar::app {

class ApplicationListButton;
class VelmarStore;

class ApplicationListStatePanel final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        std::optional<std::string> symbol;  // none: a progress indicator
        TextKey title;
        std::optional<TextKey> detail{};
        bool rescan = false;
    };

    ApplicationListStatePanel(const VelmarStore& store, Content content, std::function<void()> rescan,
                              QWidget* parent = nullptr);
    void relabel();
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const VelmarStore& store_;
    Content content_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    ApplicationListButton* rescan_ = nullptr;
};

}  // namespace velmar::app
