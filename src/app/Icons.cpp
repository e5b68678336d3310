/*
 * Paints the program's icons as vector shapes and hands them out as QIcon objects. A table maps
 * each icon name to a small function that draws on a QPainter, mostly by combining shared shapes
 * such as a page, a folder, an arrow or a magnifier. CommandIcon looks the name up, paints onto a
 * transparent pixmap, adds a greyed copy for the disabled state and caches the result. Shapes are
 * painted back to front, and the shared ones leave their pen and brush set on the painter, so a
 * drawing function must set its own before it goes on.
 */
#include "Icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace {
// Everything is drawn on a 64 x 64 canvas and scaled by QIcon.
constexpr int kSize = 64;
const QColor kInk(0x33, 0x3a, 0x44);
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kBlue(0x2f, 0x6f, 0xc4);
const QColor kGreen(0x2e, 0x9e, 0x4f);
const QColor kRed(0xd0, 0x3e, 0x32);
const QColor kAmber(0xe8, 0xa3, 0x2b);
const QColor kFolder(0xf2, 0xc0, 0x4c);

// The round cap matters beyond looks: a single point drawn with a wide pen of this kind comes out
// as a round dot, which the "about" icon uses for the dot of its letter.
QPen Ink(qreal width = 3, QColor color = kInk) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The outline leaves out the top right corner. With the default rectangle it runs (14,6), (40,6),
// (50,16), (50,56), (14,56) and back.
void Page(QPainter& p, QRectF r = QRectF(14, 6, 36, 50)) {
    QPainterPath path;
    const qreal fold = 10;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(Ink(2.5));
    p.setBrush(kPaper);
    p.drawPath(path);
    // These two strokes complete the folded corner, from (40,6) down to (40,16) and across to
    // (50,16) for the default rectangle.
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Lines lie 7 units apart and those with an odd index end 6 units short, like a ragged margin.
// Left 20, top 22, width 24 and count 4 give y = 22, 29, 36, 43 with right ends at 44, 38, 44, 38.
void TextLines(QPainter& p, qreal left, qreal top, qreal width, int count) {
    p.setPen(Ink(2.5, QColor(0x8a, 0x93, 0x9e)));
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(left, top + i * 7), QPointF(left + width - (i % 2) * 6, top + i * 7));
}

void Folder(QPainter& p, QRectF r = QRectF(6, 16, 52, 38)) {
    p.setPen(Ink(2.5));
    p.setBrush(kFolder.darker(115));
    // The tab is drawn first and reaches 6 units below the top of the body, so the body painted
    // next hides its lower rounded corners.
    p.drawRoundedRect(QRectF(r.left(), r.top() - 6, r.width() * 0.42, 12), 3, 3);
    p.setBrush(kFolder);
    p.drawRoundedRect(r, 4, 4);
}

void Arrow(QPainter& p, QPointF from, QPointF to, QColor color) {
    p.setPen(Ink(6, color));
    p.drawLine(from, to);
    // The line is built from the tip back to the start, so its angle gives the direction in which
    // the two barbs leave the tip.
    const QLineF line(to, from);
    const qreal angle = qDegreesToRadians(line.angle());
    QPolygonF head;
    // QLineF measures angles counter-clockwise while y grows downwards on the canvas, hence the
    // minus before the sine. Each barb is 12 long and 0.6 radians off the shaft. An arrow from
    // (32,46) to (32,24) has a back angle of 270 degrees and gets barbs near (38.8,33.9) and
    // (25.2,33.9).
    head << to << to + QPointF(qCos(angle + 0.6) * 12, -qSin(angle + 0.6) * 12)
         << to + QPointF(qCos(angle - 0.6) * 12, -qSin(angle - 0.6) * 12);
    p.setPen(Ink(3, color));
    p.setBrush(color);
    p.drawPolygon(head);
}

void Axes(QPainter& p) {
    p.setPen(Ink(3));
    p.drawLine(QPointF(10, 8), QPointF(10, 54));
    p.drawLine(QPointF(10, 54), QPointF(58, 54));
}

// The shift is subtracted from y, so a positive one raises the curve and a negative one lowers it;
// the "overlay" icon uses 8, 0 and -6 to keep its three curves apart.
void Curve(QPainter& p, QColor color, qreal shift) {
    QPainterPath path(QPointF(12, 44 - shift));
    path.cubicTo(QPointF(24, 10 - shift), QPointF(34, 56 - shift), QPointF(56, 18 - shift));
    p.setPen(Ink(4, color));
    // Without this the open path would be filled with whatever brush the painter still holds.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void Magnifier(QPainter& p, const QString& mark) {
    p.setPen(Ink(7, kInk));
    // The handle starts at (38,38), just inside the lens rim, and is drawn first so that the lens
    // covers its upper end.
    p.drawLine(QPointF(38, 38), QPointF(56, 56));
    p.setPen(Ink(4));
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(26, 26), 18, 18);
    QFont font = p.font();
    // A pixel size is in canvas units, so the mark fits the lens whatever the screen's resolution;
    // a point size would depend on it.
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kBlue);
    p.drawText(QRectF(8, 8, 36, 36), Qt::AlignCenter, mark);
}

void Printer(QPainter& p) {
    p.setPen(Ink(2.5));
    p.setBrush(kPaper);
    p.drawRect(QRectF(18, 6, 28, 20));
    p.setBrush(QColor(0xb8, 0xc0, 0xca));
    p.drawRoundedRect(QRectF(6, 24, 52, 24), 5, 5);
    p.setBrush(kPaper);
    p.drawRect(QRectF(18, 40, 28, 18));
    TextLines(p, 22, 46, 20, 2);
    // TextLines has left its grey pen on the painter; the lamp is drawn without an outline.
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(50, 32), 3, 3);
}

void Gear(QPainter& p, QPointF centre, qreal radius, QColor color) {
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a = M_PI * i / teeth;
        // Sixteen points alternate between the full radius and 78 percent of it, which gives eight
        // teeth. For radius 20 the points lie at 20 and 15.6 from the centre.
        const qreal r = (i % 2) ? radius * 0.78 : radius;
        const QPointF pt(centre.x() + r * qCos(a), centre.y() + r * qSin(a));
        i ? path.lineTo(pt) : path.moveTo(pt);
    }
    path.closeSubpath();
    // QPainterPath fills by the odd-even rule, so this inner circle becomes a hole that shows what
    // lies beneath. The outline has to be closed before it is added.
    path.addEllipse(centre, radius * 0.32, radius * 0.32);
    p.setPen(Ink(2.5));
    p.setBrush(color);
    p.drawPath(path);
}

using Painter = std::function<void(QPainter&)>;

// The table is built at the first call and the same object is returned afterwards, so iterators
// obtained from separate calls can be compared with one another.
const QHash<QString, Painter>& Painters() {
    static const QHash<QString, Painter> painters = {
        {"new", [](QPainter& p) { Page(p); }},
        {"open",
         [](QPainter& p) {
             Folder(p);
             Arrow(p, QPointF(32, 46), QPointF(32, 24), kBlue);
         }},
        {"save",
         [](QPainter& p) {
             p.setPen(Ink(2.5));
             p.setBrush(kBlue);
             p.drawRoundedRect(QRectF(8, 8, 48, 48), 5, 5);
             p.setBrush(kPaper);
             p.drawRect(QRectF(18, 8, 28, 18));
             p.setBrush(QColor(0xd8, 0xde, 0xe6));
             p.drawRect(QRectF(16, 36, 32, 20));
             p.setBrush(kInk);
             p.drawRect(QRectF(36, 12, 6, 10));
         }},
        {"print", [](QPainter& p) { Printer(p); }},
        {"quickprint",
         [](QPainter& p) {
             Printer(p);
             p.setPen(Ink(2, kAmber.darker(130)));
             p.setBrush(kAmber);
             QPolygonF bolt;
             bolt << QPointF(44, 2) << QPointF(34, 20) << QPointF(42, 20) << QPointF(36, 34)
                  << QPointF(54, 14) << QPointF(45, 14) << QPointF(52, 2);
             p.drawPolygon(bolt);
         }},
        {"report",
         [](QPainter& p) {
             Page(p);
             TextLines(p, 20, 22, 24, 4);
         }},
        {"graph",
         [](QPainter& p) {
             Axes(p);
             Curve(p, kRed, 0);
         }},
        {"overlay",
         [](QPainter& p) {
             Axes(p);
             Curve(p, kBlue, 8);
             Curve(p, kRed, 0);
             Curve(p, kGreen, -6);
         }},
        {"windows",
         [](QPainter& p) {
             for (int i = 0; i < 3; ++i) {
                 // Each frame is set 9 units further right and down and partly covers the one
                 // before; the last spans (24,24) to (58,52).
                 const QRectF r(6 + i * 9, 6 + i * 9, 34, 28);
                 p.setPen(Ink(2.5));
                 p.setBrush(kPaper);
                 p.drawRect(r);
                 p.setBrush(kBlue);
                 p.drawRect(QRectF(r.left(), r.top(), r.width(), 7));
             }
         }},
        {"run",
         [](QPainter& p) {
             p.setPen(Ink(3, kGreen.darker(130)));
             p.setBrush(kGreen);
             p.drawEllipse(QRectF(6, 6, 52, 52));
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             QPolygonF play;
             play << QPointF(25, 18) << QPointF(46, 32) << QPointF(25, 46);
             p.drawPolygon(play);
         }},
        {"retrieve",
         [](QPainter& p) {
             p.setPen(Ink(2.5));
             p.setBrush(QColor(0xb8, 0xc0, 0xca));
             p.drawRoundedRect(QRectF(6, 40, 52, 16), 4, 4);
             p.setBrush(kGreen);
             p.setPen(Qt::NoPen);
             p.drawEllipse(QPointF(48, 48), 3, 3);
             Arrow(p, QPointF(32, 4), QPointF(32, 34), kBlue);
         }},
        {"dryingrun",
         [](QPainter& p) {
             QPainterPath drop(QPointF(32, 6));
             drop.cubicTo(QPointF(44, 24), QPointF(52, 34), QPointF(52, 42));
             // The arc begins at angle 0, the rightmost point (52,42) where the curve above ended,
             // and sweeps clockwise through the bottom to (12,42), where the next curve starts.
             drop.arcTo(QRectF(12, 22, 40, 40), 0, -180);
             drop.cubicTo(QPointF(12, 34), QPointF(20, 24), QPointF(32, 6));
             p.setPen(Ink(2.5));
             p.setBrush(QColor(0x4f, 0xa6, 0xe0));
             p.drawPath(drop);
             p.setPen(Ink(3, Qt::white));
             p.drawLine(QPointF(24, 46), QPointF(40, 46));
         }},
        {"edit",
         [](QPainter& p) {
             Page(p);
             TextLines(p, 20, 22, 20, 3);
             // The pencil is drawn upright around the origin, then moved and turned 45 degrees:
             // its tip (0,16) lands near (22.7,45.3). The changed transform need not be restored,
             // since CommandIcon makes a new painter for each icon.
             p.translate(34, 34);
             p.rotate(45);
             p.setPen(Ink(2.5));
             p.setBrush(kAmber);
             p.drawRect(QRectF(-5, -26, 10, 34));
             p.setBrush(kInk);
             QPolygonF tip;
             tip << QPointF(-5, 8) << QPointF(5, 8) << QPointF(0, 16);
             p.drawPolygon(tip);
         }},
        {"export",
         [](QPainter& p) {
             Page(p, QRectF(8, 12, 32, 44));
             TextLines(p, 13, 28, 20, 3);
             Arrow(p, QPointF(30, 30), QPointF(58, 30), kGreen);
         }},
        {"settings",
         [](QPainter& p) {
             Gear(p, QPointF(26, 26), 20, QColor(0x9a, 0xa4, 0xb0));
             Gear(p, QPointF(46, 46), 14, kBlue);
         }},
        {"utilities",
         [](QPainter& p) {
             Folder(p);
             // The scale comes first, so the shift that follows is scaled too: the lens centre 26
             // ends at (26 + 44) * 0.55 = 38.5 and the handle's end 56 at 55, still on the canvas.
             p.scale(0.55, 0.55);
             p.translate(44, 44);
             Magnifier(p, "");
         }},
        {"datapoint",
         [](QPainter& p) {
             Axes(p);
             Curve(p, kBlue, 0);
             p.setPen(Ink(3, kRed));
             p.setBrush(Qt::NoBrush);
             // The ring sits close to the middle of the curve, whose halfway point is
             // (30.25,32.5).
             p.drawEllipse(QPointF(31, 33), 8, 8);
             p.drawLine(QPointF(31, 19), QPointF(31, 47));
             p.drawLine(QPointF(17, 33), QPointF(45, 33));
         }},
        {"unzoom", [](QPainter& p) { Magnifier(p, "1:1"); }},
        {"zoomout", [](QPainter& p) { Magnifier(p, QStringLiteral("\u2212")); }},
        {"about",
         [](QPainter& p) {
             p.setPen(Ink(3, kBlue.darker(130)));
             p.setBrush(kBlue);
             p.drawEllipse(QRectF(6, 6, 52, 52));
             p.setPen(Ink(7, Qt::white));
             p.drawPoint(QPointF(32, 20));
             p.drawLine(QPointF(32, 30), QPointF(32, 46));
         }},
        {"close",
         [](QPainter& p) {
             Page(p);
             p.setPen(Ink(5, kRed));
             p.drawLine(QPointF(24, 26), QPointF(40, 42));
             p.drawLine(QPointF(40, 26), QPointF(24, 42));
         }},
        {"exit",
         [](QPainter& p) {
             p.setPen(Ink(3));
             p.setBrush(QColor(0xb8, 0xc0, 0xca));
             p.drawRect(QRectF(8, 6, 26, 52));
             Arrow(p, QPointF(24, 32), QPointF(58, 32), kRed);
         }},
        {"app",
         [](QPainter& p) {
             QLinearGradient fill(0, 0, 0, kSize);
             fill.setColorAt(0, kBlue.lighter(130));
             fill.setColorAt(1, kBlue.darker(130));
             p.setPen(Ink(2.5, kBlue.darker(160)));
             p.setBrush(fill);
             p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
             QPainterPath wave(QPointF(10, 40));
             wave.lineTo(20, 40);
             wave.lineTo(26, 18);
             wave.lineTo(34, 50);
             wave.lineTo(40, 30);
             wave.lineTo(54, 30);
             p.setPen(Ink(5, Qt::white));
             p.setBrush(Qt::NoBrush);
             p.drawPath(wave);
         }},
    };
    return painters;
}
// The style would lighten a disabled icon, which on a dark palette makes it brighter than the
// enabled ones; a faded copy in middle greys reads as disabled on light and dark palettes alike
// (dark ink kept dark would vanish on the dark look).
QPixmap DisabledPixmap(const QPixmap& pixmap) {
    // This format keeps colour and alpha independent and gives 32 bits per pixel, as the QRgb
    // access below needs. In a premultiplied format a grey greater than the reduced alpha would be
    // an invalid pixel.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Brightness 0 to 255 is squeezed into 112 to 208: the ink colour has a grey value of
            // 57 and becomes 133, white becomes 208.
            const int grey = 112 + qGray(line[x]) * 96 / 255;
            // Alpha drops to 45 percent, so 255 becomes 114, while fully transparent pixels stay
            // transparent.
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 9 / 20);
        }
    }
    return QPixmap::fromImage(image);
}
} // namespace

// Needs a running GUI application, as QPixmap does, and the cache has no lock, so calls belong on
// the GUI thread.
QIcon CommandIcon(const QString& name) {
    static QHash<QString, QIcon> cache;
    if (const auto it = cache.constFind(name); it != cache.constEnd()) return *it;
    const auto painter = Painters().constFind(name);
    // An unknown name is not cached. The look commands rely on this result: they pass an empty
    // name and get an action without a picture.
    if (painter == Painters().constEnd()) return {};
    QPixmap pixmap(kSize, kSize);
    // A new pixmap has undefined contents until it is filled; the transparent fill also gives it
    // an alpha channel.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the icon and converted
        // to an image.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        (*painter)(p);
    }
    QIcon icon(pixmap);
    icon.addPixmap(DisabledPixmap(pixmap), QIcon::Disabled);
    cache.insert(name, icon);
    return icon;
}
