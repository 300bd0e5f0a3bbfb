#include <QApplication>
#include <QLabel>

// The setup program is a bare window until its own work lands.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label(QObject::tr("Orvane Skyrelay plug-in settings"));
    label.setMinimumSize(360, 120);
    label.setAlignment(Qt::AlignCenter);
    label.show();
    return app.exec();
}
