#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "app/model/InterfaceSettings.h"
#include "core/WebsitePreset.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace velmar::app {

class VelmarStore;

// The built-in websites as a grid of four columns under a small heading; the Chinese ones
// first in Chinese. Pressing one hands it to the owner, which fills its form.
class WebsiteClonePresetPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnCount = 4;

    explicit WebsiteClonePresetPicker(VelmarStore& store, QWidget* parent = nullptr);
    const std::vector<core::WebsitePreset>& presets() const { return presets_; }
    // The presets in the order a language shows them.
    static std::vector<core::WebsitePreset> presetsFor(const VelmarStore& store);

signals:
    void presetChosen(const core::WebsitePreset& preset);

private:
    void rebuild();

    VelmarStore& store_;
    std::vector<core::WebsitePreset> presets_;
    QLabel* heading_;
    QGridLayout* grid_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace velmar::app
