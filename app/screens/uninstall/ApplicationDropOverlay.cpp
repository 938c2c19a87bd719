/*
 * Paints the frame and the prompt capsule, and keeps nothing but the store it reads the text from.
 * It starts hidden and takes no part in the drag, so showing, hiding and placing it is up to its
 * owner. The prompt is read again at each paint.
 */
#include "app/screens/uninstall/ApplicationDropOverlay.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/UninstallScreenText.h"

namespace velmar::app {

ApplicationDropOverlay::ApplicationDropOverlay(const VelmarStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("applicationUninstall.dropOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAcceptDrops(false);
    // Qt shows child widgets along with their parent unless they were hidden explicitly.
    hide();
}

QString ApplicationDropOverlay::prompt() const { return uninstallText(store_, "application_uninstall.drop_prompt"_key); }

void ApplicationDropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = uninstallAccent();
    QPainterPath frame;
    // The 2 px pen is centred on the path, so an inset of 1 px keeps the outer half of the stroke
    // inside the widget.
    frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    painter.fillPath(frame, withOpacity(accent, 0.1));
    QPen dash(withOpacity(accent, 0.72), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dash.setDashPattern({3.5, 2.5});  // 7 drawn, 5 blank, in pen widths
    dash.setMiterLimit(10);
    painter.setPen(dash);
    painter.drawPath(frame);

    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QString text = prompt();
    const int symbolSide = 16;
    QFontMetrics metrics(font);
    // Takes off the capsule's padding, the symbol, the gap and 24 px of free space around the
    // capsule. At a width of 300 the text gets at most 300 - 36 - 16 - 8 - 24 = 216 px, and a
    // longer prompt is elided when drawn.
    int textWidth = std::min(metrics.horizontalAdvance(text), width() - 2 * 18 - symbolSide - 8 - 24);
    QSizeF capsuleSize(textWidth + symbolSide + 8 + 2 * 18, metrics.height() + 2 * 11);
    QRectF capsule(QPointF((width() - capsuleSize.width()) / 2, (height() - capsuleSize.height()) / 2), capsuleSize);
    QPainterPath pill;
    pill.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(pill, withOpacity(Palette::cardBackground(palette()), 0.92));
    auto symbol = cachedSymbolIcon("arrow.down.app", accent, symbolSide).pixmap(symbolSide, symbolSide);
    painter.drawPixmap(QPointF(capsule.left() + 18, capsule.center().y() - symbolSide / 2.0), symbol);
    painter.setPen(accent);
    painter.drawText(QRectF(capsule.left() + 18 + symbolSide + 8, capsule.top(), textWidth, capsule.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text, Qt::ElideRight, textWidth));
}

}  // namespace velmar::app
