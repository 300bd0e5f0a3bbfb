// Renders one of the relay's SVG drawings to the raster image that the program's resources carry.
//
//   skyrelay_svgtopng <input.svg> <output.png|output.jpg> <size>
//
// The image is size × size pixels; a JPEG gets a white background since it has no transparency.
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>

int main(int argc, char* argv[])
{
    // Raster rendering of shapes needs no application object and no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.size() != 4) {
        std::cerr << "usage: skyrelay_svgtopng <input.svg> <output.png|output.jpg> <size>" << std::endl;
        return 2;
    }
    bool sizeOk = false;
    const int size = arguments.at(3).toInt(&sizeOk);
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid() || !sizeOk || size <= 0) {
        std::cerr << "skyrelay_svgtopng: cannot render " << arguments.at(1).toStdString() << std::endl;
        return 1;
    }
    const bool opaque = arguments.at(2).endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
    QImage image(size, size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? Qt::white : Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    if (!image.save(arguments.at(2), nullptr, opaque ? 92 : -1)) {
        std::cerr << "skyrelay_svgtopng: cannot write " << arguments.at(2).toStdString() << std::endl;
        return 1;
    }
    return 0;
}
