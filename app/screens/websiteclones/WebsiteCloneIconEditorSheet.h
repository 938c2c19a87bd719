#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "app/model/CloneDraft.h"
#include "platform/values/Bytes.h"

class QPushButton;

namespace velmar::app {

class CloneIconEditor;
class SheetHeader;
class VelmarStore;

// The icon editor of a website clone: the clone icon editor over the site's own icon (the
// "network" tile without one), on a copy of the opener's icon draft. Apply hands the copy
// back; cancel, or closing in any other way, drops it.
class WebsiteCloneIconEditorSheet final : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(const CloneIconDraft& draft)>;

    WebsiteCloneIconEditorSheet(VelmarStore& store, std::optional<Bytes> sourceIconData, CloneIconDraft draft,
                                Apply onApply, QWidget* parent = nullptr);

    const CloneIconDraft& draft() const { return draft_; }
    CloneIconEditor* editor() const { return editor_; }
    // A badge needs a symbol or a text that is not blank; a custom icon needs its picture.
    static bool canApply(const CloneIconDraft& draft);

public slots:
    void apply();

private:
    void relabel();
    void refresh();

    VelmarStore& store_;
    CloneIconDraft draft_;
    Apply onApply_;
    SheetHeader* header_;
    CloneIconEditor* editor_;
    QPushButton* cancel_;
    QPushButton* apply_;
};

}  // namespace velmar::app
