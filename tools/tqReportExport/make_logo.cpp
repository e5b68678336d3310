// Draws the report logo (report_logo.bmp) at build time: a wide banner with the maker's and the
// program's names, as a palette BMP that the report tool, the graph page and viewers all read.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_logo OUT.bmp\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QImage image(1400, 140, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QColor navy(0x1f, 0x3a, 0x5f), steel(0x8a, 0x9b, 0xb0), amber(0xe0, 0x8a, 0x1e);
    QLinearGradient band(0, 0, 1400, 0);
    band.setColorAt(0, navy);
    band.setColorAt(1, QColor(0x35, 0x5c, 0x8a));
    p.fillRect(QRect(0, 0, 420, 140), band);

    // A stylised winding: three coils over a core bar.
    p.setPen(QPen(amber, 7));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QRectF(32 + i * 38, 38, 44, 64));
    p.setPen(QPen(Qt::white, 5));
    p.drawLine(24, 70, 160, 70);

    QFont brand("DejaVu Sans", 44, QFont::Bold);
    p.setFont(brand);
    p.setPen(Qt::white);
    p.drawText(QRect(175, 0, 245, 140), Qt::AlignVCenter | Qt::AlignLeft, "KORA");

    QFont maker("DejaVu Sans", 30, QFont::Bold);
    p.setFont(maker);
    p.setPen(navy);
    p.drawText(QRect(460, 14, 920, 70), Qt::AlignVCenter | Qt::AlignLeft, "Talvoric Instruments Inc.");
    QFont line("DejaVu Sans", 17);
    p.setFont(line);
    p.setPen(steel);
    p.drawText(QRect(460, 78, 920, 44), Qt::AlignVCenter | Qt::AlignLeft,
               "Transformer Test Instruments  \u00b7  Winding Resistance  \u00b7  Tap Changer Analysis");
    p.fillRect(QRect(420, 132, 980, 8), amber);
    p.end();

    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (!indexed.save(QString::fromLocal8Bit(argv[1]), "BMP")) {
        std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
