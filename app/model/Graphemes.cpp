#include "app/model/Graphemes.h"

#include <set>
#include <vector>

#include <QString>
#include <QTextBoundaryFinder>

#include "app/model/QtText.h"

namespace velmar::app {

namespace {

bool isRegionalIndicator(const QString& text, qsizetype at) {
    if (at < 0 || at + 1 >= text.size() || !text[at].isHighSurrogate()) return false;
    char32_t codePoint = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

// The end of every user-perceived character, as UTF-16 positions. Regional indicators
// pair up into flags counted from the start of their run; Qt's segmenter loses that count
// after an emoji, so between two of them the count decides.
std::vector<qsizetype> boundaries(const QString& text) {
    std::set<qsizetype> segmenterEnds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) segmenterEnds.insert(at);

    std::vector<qsizetype> ends;
    qsizetype regionalRun = 0;  // regional indicators up to and including the one at `at`
    for (qsizetype at = 0; at < text.size();) {
        bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        qsizetype next = at + (pair ? 2 : 1);
        regionalRun = isRegionalIndicator(text, at) ? regionalRun + 1 : 0;
        bool boundary = next == text.size() ||
                        (regionalRun > 0 && isRegionalIndicator(text, next) ? regionalRun % 2 == 0
                                                                            : segmenterEnds.contains(next));
        if (boundary) ends.push_back(next);
        at = next;
    }
    return ends;
}


}  // namespace

std::size_t graphemeCount(std::string_view text) { return boundaries(qText(text)).size(); }

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    QString qtext = qText(text);
    auto ends = boundaries(qtext);
    if (count >= ends.size()) return qtext.toStdString();
    return qtext.left(ends[count - 1]).toStdString();
}

}  // namespace velmar::app
