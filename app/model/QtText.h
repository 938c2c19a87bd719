#pragma once

#include <string_view>

#include <QString>

namespace velmar::app {

// UTF-8 text as a QString, for the few places the model asks Qt about text or files.
inline QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace velmar::app
